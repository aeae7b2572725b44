// A real HTTP/1.1 server on 127.0.0.1 for tests, able to misbehave on purpose.
//
//   TestHttpServer server;                        // listens on a free port at once
//   server.ServeDirectory(dir.path());            // GET /a/b.txt -> <dir>/a/b.txt
//   server.SetReply("/7version.txt", TestHttpServer::Body("1003"));
//   server.QueueReply("/1.7z", TestHttpServer::Short(data, 10000)); // next request only
//   ... client code against server.BaseUrl() ("http://127.0.0.1:<port>/") ...
//   EXPECT_EQ(server.RequestCount("/1.7z"), 2);
//
// Which answer a request gets, first match wins:
//   1. the oldest queued reply for its path (QueueReply; used once),
//   2. the standing reply for its path (SetReply),
//   3. a file under the served directory (ServeDirectory),
//   4. 404 with an HTML page.
// Paths are matched after %XX decoding; RequestPaths records them as they
// came on the wire (still encoded), in order of arrival.
//
// Files of the served directory are answered like a static web server does:
// an ETag and a Last-Modified header, and a "Range: bytes=N-" request (also
// "N-M") answered with 206 and Content-Range, unless an If-Range names
// another validator, in which case the whole file comes with 200. Both can be
// switched off (SetFileValidators, SetFileRanges). CutFileAt makes the next
// GETs of a file stop at given byte positions of the file. HEAD requests get
// the headers of the same answer and no body.
//
// Every connection gets its own thread and is closed after one answer
// ("Connection: close"). Misbehaviours are bounded: a stall ends after
// Reply::stallSeconds, on ReleaseStalls() or on Stop(); trickling ends with
// the body. Stop() (also run by the destructor) unblocks and joins everything.
// All members may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body; // for status >= 400 and an empty body: a small HTML page
        // Content-Length to announce: -1 = the body's real size, -2 = no
        // header at all (the body ends when the connection closes).
        long long announce = -1;
        // Bytes of the body sent before the misbehaviour below; -1 = all.
        long long cutAfter = -1;
        enum class After { Close, Stall, Reset } after = After::Close;
        int stallSeconds = 20;           // upper bound of a stall
        bool stallBeforeHeaders = false; // say nothing at all after the request
        bool resetBeforeHeaders = false; // reset the connection instead of answering
        // Trickle: this many bytes per piece, a pause between pieces (0 = off).
        size_t trickleBytes = 0;
        int trickleMillis = 0;
        std::string raw; // when set: these bytes verbatim instead of an HTTP answer
        std::vector<std::string> extraHeaders; // e.g. "Location: /other"
    };

    // Shorthands for the usual replies.
    static Reply Body(std::string body);
    static Reply Error(int status); // 404, 500 ... with an HTML page
    // Announces `announce` bytes, sends all of `body`, closes.
    static Reply Announcing(std::string body, long long announce);
    static Reply NoLength(std::string body);
    // Sends `sent` bytes of an announced `body`, then stalls until released.
    static Reply StallAfter(std::string body, long long sent);
    static Reply ResetAfter(std::string body, long long sent);
    static Reply Trickle(std::string body, size_t bytes, int millis);

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return m_port; }
    std::string BaseUrl() const; // "http://127.0.0.1:<port>/"

    void ServeDirectory(const std::string& dir);
    void SetReply(const std::string& path, Reply reply);
    void QueueReply(const std::string& path, Reply reply);

    // Served files: ETag and Last-Modified headers; answers to Range requests.
    void SetFileValidators(bool on);
    void SetFileRanges(bool on);
    // The next GETs of the served file `path` end after the file's byte
    // `positions[i]` (absolute positions), one position per request, with
    // `after` (Close, Reset, or Stall until ReleaseStalls); later requests
    // are whole.
    void CutFileAt(const std::string& path, std::vector<long long> positions,
                   Reply::After after = Reply::After::Close);
    // Body bytes sent so far for a path (all requests), once every answer
    // under way has been sent to its end or to its stall: an answer the
    // client has read in full is counted.
    long long BodyBytesSent(const std::string& path) const;

    int RequestCount(const std::string& path) const; // decoded path, e.g. "/1.7z"
    std::vector<std::string> RequestPaths() const;   // as sent, e.g. "/a%20b.txt"
    // The request headers of the latest request for a path, lines as sent.
    std::string LastRequestHead(const std::string& path) const;
    // Every request head for a path, in order of arrival.
    std::vector<std::string> RequestHeads(const std::string& path) const;

    // Ends every stall now (the stalled answers then close their connection).
    void ReleaseStalls();
    void Stop();

private:
    struct Connection {
        std::thread thread;
        int fd = -1;
        bool done = false;
    };

    void AcceptLoop();
    void Serve(Connection* connection);
    Reply Choose(const std::string& path, std::string& filePath);
    void ServeFile(int fd, const std::string& path, const std::string& filePath,
                   const std::string& head, bool headOnly);
    // Stalls the answer on `fd` once the client has acknowledged every byte
    // sent; false when the server is stopping.
    bool WaitStall(int fd, int seconds);
    bool WaitMillis(int millis);
    void ReapFinished(bool all);

    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd: tells the accept loop to stop
    int m_port = 0;
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    mutable std::condition_variable m_rested; // an answer ended or stalled
    int m_answering = 0;                      // answers being sent, not stalled
    bool m_stopping = false;
    unsigned m_stallGeneration = 0;
    std::string m_directory;
    std::map<std::string, Reply> m_replies;
    std::map<std::string, std::vector<Reply>> m_queued;
    std::map<std::string, int> m_counts;
    std::map<std::string, std::string> m_heads;
    std::map<std::string, std::vector<std::string>> m_allHeads;
    std::vector<std::string> m_paths;
    std::vector<std::unique_ptr<Connection>> m_connections;
    bool m_fileValidators = true;
    bool m_fileRanges = true;
    std::map<std::string, std::vector<long long>> m_cuts;
    Reply::After m_cutAfter = Reply::After::Close;
    std::map<std::string, long long> m_bodyBytes;
};
