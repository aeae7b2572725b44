/*
 * A loopback HTTP/1.1 test server that can answer on purpose with short, slow, stalled or reset
 * replies. The constructor binds a kernel-chosen port and starts an accept thread; each accepted
 * connection gets its own thread running Serve. Serve reads one request head, records it, then
 * either sends a scripted Reply or serves a file through ServeFile. All shared state (replies,
 * counters, heads, byte totals, the stall generation and the count of answers under way) is
 * guarded by one mutex. Stop wakes the accept loop through an eventfd, shuts down open connections
 * and joins every thread.
 */
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace {

// Reading a head stops here even if no blank line has arrived, so a client that never ends its
// head cannot grow memory without bound.
constexpr size_t kMaxRequestHead = 64 * 1024;

// Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a hung-up peer into a false
// return instead of SIGPIPE.
bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void SetTimeout(int fd, int option, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Makes the next close send a reset instead of an orderly end.
void ArmReset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Accepts either case of a to f; -1 marks a non-hex character.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// The query is cut off before decoding, so "/a%20b.txt?x=1" becomes "/a b.txt". A '%' not followed
// by two hex digits, as in "%zz", is copied unchanged.
std::string Decoded(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 &&
            HexValue(path[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// Splits on '/' and reports a segment that is exactly "..", so "/a/../b" matches but "/a..b" does
// not. The pos <= size bound also checks the segment after a trailing slash.
bool HasDotDot(const std::string& path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(pos, end - pos, "..") == 0 && end - pos == 2)
            return true;
        pos = end + 1;
    }
    return false;
}

// Any code not listed still gets a status line, with the text "Status".
const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 416:
        return "Range Not Satisfiable";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The value of a request header, trimmed; empty when absent.
std::string RequestHeader(const std::string& head, const char* name) {
    // The search starts after each CRLF, so the request line is never taken for a header. Because
    // names must match at the start of a line, "Range" cannot match inside "If-Range". Names are
    // compared without regard to case.
    size_t pos = 0;
    const size_t n = std::strlen(name);
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (head.size() >= pos + n + 1 && strncasecmp(head.c_str() + pos, name, n) == 0 &&
            head[pos + n] == ':') {
            size_t begin = head.find_first_not_of(" \t", pos + n + 1);
            size_t end = head.find("\r\n", pos);
            if (begin == std::string::npos || begin >= end)
                return std::string();
            return head.substr(begin, end - begin);
        }
    }
    return std::string();
}

// Formats t in UTC as, for example, "Sun, 06 Nov 1994 08:49:37 GMT". This is the exact text an
// If-Range date must equal.
std::string HttpDate(time_t t) {
    char text[64];
    tm parts;
    gmtime_r(&t, &parts);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// "bytes=N-" or "bytes=N-M" within a file of `size` bytes: [first, last].
// 1 = satisfiable, 0 = not satisfiable (416), -1 = not understood (ignore).
int ParseRange(const std::string& range, long long size, long long& first, long long& last) {
    // Multi-range requests and suffix ranges such as "bytes=-500" are not understood, so they
    // return -1 and the whole file is sent. For a 100-byte file, "bytes=10-" gives [10,99] and
    // "bytes=10-200" is clamped to [10,99], both returning 1. "bytes=150-" and "bytes=10-5" return
    // 0.
    if (range.compare(0, 6, "bytes=") != 0 || range.find(',') != std::string::npos)
        return -1;
    char* end = nullptr;
    const char* text = range.c_str() + 6;
    if (*text < '0' || *text > '9')
        return -1;
    first = std::strtoll(text, &end, 10);
    if (!end || *end != '-')
        return -1;
    last = size - 1;
    if (end[1] != '\0') {
        char* end2 = nullptr;
        last = std::strtoll(end + 1, &end2, 10);
        if (!end2 || *end2 != '\0')
            return -1;
        if (last > size - 1)
            last = size - 1;
    }
    if (first >= size || first > last)
        return 0;
    return 1;
}

// For a 404 the title, and also the h1, reads "404 Not Found".
std::string ErrorPage(int status) {
    std::string title = std::to_string(status) + " " + Reason(status);
    return "<html><head><title>" + title + "</title></head><body><h1>" + title +
           "</h1></body></html>\n";
}

} // namespace

TestHttpServer::Reply TestHttpServer::Body(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
}

TestHttpServer::Reply TestHttpServer::Error(int status) {
    Reply r;
    r.status = status;
    return r;
}

TestHttpServer::Reply TestHttpServer::Announcing(std::string body, long long announce) {
    Reply r = Body(std::move(body));
    r.announce = announce;
    return r;
}

TestHttpServer::Reply TestHttpServer::NoLength(std::string body) {
    // The value -2 tells Serve to leave out Content-Length, so the client sees the body end only
    // when the connection closes.
    return Announcing(std::move(body), -2);
}

TestHttpServer::Reply TestHttpServer::StallAfter(std::string body, long long sent) {
    Reply r = Body(std::move(body));
    r.cutAfter = sent;
    r.after = Reply::After::Stall;
    return r;
}

TestHttpServer::Reply TestHttpServer::ResetAfter(std::string body, long long sent) {
    Reply r = Body(std::move(body));
    r.cutAfter = sent;
    r.after = Reply::After::Reset;
    return r;
}

TestHttpServer::Reply TestHttpServer::Trickle(std::string body, size_t bytes, int millis) {
    Reply r = Body(std::move(body));
    r.trickleBytes = bytes;
    r.trickleMillis = millis;
    return r;
}

TestHttpServer::TestHttpServer() {
    // Port 0 lets the kernel pick a free port; getsockname then reads back which port it chose.
    // Only the loopback address is bound.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("test server: socket failed");
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 64) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Non-blocking, so the poll in the accept loop can report it readable without anything ever
    // reading it.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread is started last, once the socket, port and eventfd are all ready for AcceptLoop
    // to use.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    Stop();
}

std::string TestHttpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

void TestHttpServer::ServeDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_directory = dir;
    // A trailing slash is removed because Choose appends paths that already begin with '/'.
    if (!m_directory.empty() && m_directory.back() == '/')
        m_directory.pop_back();
}

void TestHttpServer::SetReply(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = std::move(reply);
}

void TestHttpServer::QueueReply(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued[path].push_back(std::move(reply));
}

void TestHttpServer::SetFileValidators(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileValidators = on;
}

void TestHttpServer::SetFileRanges(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileRanges = on;
}

void TestHttpServer::CutFileAt(const std::string& path, std::vector<long long> positions,
                               Reply::After after) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cuts[path] = std::move(positions);
    // The after mode is shared by every cut path; a later call replaces it for all of them.
    m_cutAfter = after;
}

long long TestHttpServer::BodyBytesSent(const std::string& path) const {
    // A client may have read an answer to its end before the thread that
    // sent it has counted it: wait for every answer under way to come to
    // its end or to its stall.
    std::unique_lock<std::mutex> lock(m_mutex);
    // Serve and WaitStall decrement m_answering when an answer ends or begins to stall. The wait
    // is bounded at 30 s, so a stuck answer cannot hang the test forever.
    m_rested.wait_for(lock, std::chrono::seconds(30), [&] { return m_answering == 0; });
    auto it = m_bodyBytes.find(path);
    return it == m_bodyBytes.end() ? 0 : it->second;
}

int TestHttpServer::RequestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

std::vector<std::string> TestHttpServer::RequestPaths() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paths;
}

std::string TestHttpServer::LastRequestHead(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_heads.find(path);
    return it == m_heads.end() ? std::string() : it->second;
}

std::vector<std::string> TestHttpServer::RequestHeads(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_allHeads.find(path);
    return it == m_allHeads.end() ? std::vector<std::string>() : it->second;
}

void TestHttpServer::ReleaseStalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each stalled answer remembers the generation it began under; bumping the counter ends all of
    // those stalls, while stalls that start later are unaffected.
    ++m_stallGeneration;
    m_wake.notify_all();
}

void TestHttpServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call, including the one from the destructor after an explicit Stop, returns at
        // once.
        if (m_stopping)
            return;
        m_stopping = true;
        m_wake.notify_all();
    }
    uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0) {
        // the accept loop also wakes on its own within 200 ms
    }
    // The accept thread is joined before connections are shut down, so no new connection can be
    // added after the loop below.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // shutdown, not close, unblocks threads waiting in recv, send or sendfile. Their fd is
        // still closed by Serve under the lock, so it is never closed twice.
        for (auto& c : m_connections)
            if (c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
    }
    // Must follow the shutdowns; otherwise joining a thread still blocked on its socket could wait
    // up to the socket timeouts.
    ReapFinished(true);
    ::close(m_listenFd);
    ::close(m_wakeFd);
}

void TestHttpServer::ReapFinished(bool all) {
    // Finished connections are moved out under the lock and joined outside it. Serve takes the
    // same lock as its last step, so joining while holding the lock could deadlock.
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished)
        c->thread.join();
}

void TestHttpServer::AcceptLoop() {
    while (true) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, 200);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
        }
        ReapFinished(false);
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The lock is held until the thread handle is stored. Serve cannot mark itself done before
        // that, so ReapFinished never joins a thread object that has not been assigned yet.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

bool TestHttpServer::WaitStall(int fd, int seconds) {
    // The stall begins once the client's side holds every byte sent before
    // it, so that a test seeing the stall knows what the client has.
    const auto acked = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int unacked = 0;
    // SIOCOUTQ reports bytes in the send queue not yet acknowledged by the peer. The polling stops
    // after 10 s even if the queue has not drained.
    while (::ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked > 0 &&
           std::chrono::steady_clock::now() < acked)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::unique_lock<std::mutex> lock(m_mutex);
    unsigned generation = m_stallGeneration;
    // While stalled, this answer no longer counts as under way, so BodyBytesSent can return during
    // the stall. The count is raised again when the stall ends, to balance the decrement in Serve.
    --m_answering;
    m_rested.notify_all();
    m_wake.wait_for(lock, std::chrono::seconds(seconds),
                    [&] { return m_stopping || m_stallGeneration != generation; });
    ++m_answering;
    return !m_stopping;
}

bool TestHttpServer::WaitMillis(int millis) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A trickle pause ends early only on Stop; false then aborts the rest of the body.
    m_wake.wait_for(lock, std::chrono::milliseconds(millis), [&] { return m_stopping; });
    return !m_stopping;
}

TestHttpServer::Reply TestHttpServer::Choose(const std::string& path, std::string& filePath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto queued = m_queued.find(path);
    if (queued != m_queued.end() && !queued->second.empty()) {
        Reply reply = std::move(queued->second.front());
        // Queued replies are used once, oldest first. A standing reply is returned as a copy and
        // stays in place.
        queued->second.erase(queued->second.begin());
        return reply;
    }
    auto standing = m_replies.find(path);
    if (standing != m_replies.end())
        return standing->second;
    // Only absolute paths without a ".." segment may reach the directory, and only regular files
    // are served. The default Reply returned with filePath set sends Serve to ServeFile.
    if (!m_directory.empty() && !path.empty() && path[0] == '/' && !HasDotDot(path)) {
        struct stat st;
        std::string candidate = m_directory + path;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            filePath = candidate;
            return Reply{};
        }
    }
    return Error(404);
}

void TestHttpServer::Serve(Connection* connection) {
    // sendfile has no MSG_NOSIGNAL: a client that hangs up mid-file must not
    // kill the process with SIGPIPE. Blocked here, it stays with this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask is per thread, so it has to be set in each connection thread.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    const int fd = connection->fd;
    // Bounds the wait for the request head at 10 s and each blocked send at 30 s.
    SetTimeout(fd, SO_RCVTIMEO, 10);
    SetTimeout(fd, SO_SNDTIMEO, 30);

    // The request head, up to the empty line.
    std::string head;
    char buffer[4096];
    // The loop ends on a complete head, the size limit, end of stream or a receive error or
    // timeout. A partial head is still parsed below.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buffer, static_cast<size_t>(n));
    }
    const bool headOnly = head.compare(0, 5, "HEAD ") == 0;
    std::string target;
    size_t space = head.find(' ');
    if (space != std::string::npos) {
        size_t end = head.find(' ', space + 1);
        // The target is the text between the first two spaces; with no second space it stays empty
        // and the connection is closed without an answer.
        if (end != std::string::npos)
            target = head.substr(space + 1, end - space - 1);
    }

    if (!target.empty()) {
        std::string path = Decoded(target);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts[path];
            // Only this list keeps the raw target; counts and heads are keyed by the decoded path.
            m_paths.push_back(target);
            m_heads[path] = head.substr(0, head.find("\r\n\r\n"));
            m_allHeads[path].push_back(m_heads[path]);
            // Raised before the reply is chosen, so BodyBytesSent waits for this answer from this
            // point on.
            ++m_answering;
        }
        std::string filePath;
        Reply reply = Choose(path, filePath);

        // The reply kinds are checked in this fixed order, so a reply with several of them set
        // uses only the first.
        if (reply.resetBeforeHeaders) {
            // Nothing is sent; the close below then resets the connection.
            ArmReset(fd);
        } else if (reply.stallBeforeHeaders) {
            WaitStall(fd, reply.stallSeconds);
        } else if (!reply.raw.empty()) {
            SendAll(fd, reply.raw.data(), reply.raw.size());
        } else if (!filePath.empty()) {
            ServeFile(fd, path, filePath, head, headOnly);
        } else {
            if (reply.status >= 400 && reply.body.empty())
                reply.body = ErrorPage(reply.status);
            std::string header =
                "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
            header += reply.status >= 400 ? "Content-Type: text/html\r\n"
                                          : "Content-Type: application/octet-stream\r\n";
            // announce -1 sends the real body size, and any value of 0 or more is announced as
            // given. The body itself is sent in full either way, unless it is cut.
            if (reply.announce != -2) {
                long long length = reply.announce >= 0 ? reply.announce
                                                       : static_cast<long long>(reply.body.size());
                header += "Content-Length: " + std::to_string(length) + "\r\n";
            }
            for (const auto& extra : reply.extraHeaders)
                header += extra + "\r\n";
            header += "Connection: close\r\n\r\n";

            size_t toSend = headOnly ? 0 : reply.body.size();
            // For example, StallAfter of a 6-byte body with 4 announces 6 and sends 4. A cut at or
            // past the body size sends all of it, but the after action still runs.
            if (reply.cutAfter >= 0 && static_cast<size_t>(reply.cutAfter) < toSend)
                toSend = static_cast<size_t>(reply.cutAfter);
            bool ok = SendAll(fd, header.data(), header.size());
            size_t sent = 0;
            while (ok && sent < toSend) {
                size_t piece = toSend - sent;
                // With trickleBytes 4 and a 10-byte body, pieces of 4, 4 and 2 bytes go out, with
                // a pause only between pieces.
                if (reply.trickleBytes > 0 && piece > reply.trickleBytes)
                    piece = reply.trickleBytes;
                ok = SendAll(fd, reply.body.data() + sent, piece);
                sent += piece;
                if (ok && reply.trickleBytes > 0 && sent < toSend)
                    ok = WaitMillis(reply.trickleMillis);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The total is recorded before any stall, so BodyBytesSent can report it while the
                // answer is stalled.
                m_bodyBytes[path] += static_cast<long long>(sent);
            }
            if (ok && reply.cutAfter >= 0 && !headOnly) {
                if (reply.after == Reply::After::Stall)
                    WaitStall(fd, reply.stallSeconds);
                else if (reply.after == Reply::After::Reset)
                    ArmReset(fd);
            }
        }
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    ::close(fd);
    connection->fd = -1;
    connection->done = true;
    if (!target.empty()) {
        --m_answering;
        m_rested.notify_all();
    }
}

void TestHttpServer::ServeFile(int fd, const std::string& path, const std::string& filePath,
                               const std::string& head, bool headOnly) {
    // If the file can no longer be opened, no answer at all is sent, and the connection is simply
    // closed.
    int file = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file < 0 || ::fstat(file, &st) != 0) {
        if (file >= 0)
            ::close(file);
        return;
    }
    bool validators, ranges;
    long long cut = -1;
    Reply::After after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        validators = m_fileValidators;
        ranges = m_fileRanges;
        after = m_cutAfter;
        auto it = m_cuts.find(path);
        // A HEAD request does not use up a cut position; each GET takes the next one.
        if (!headOnly && it != m_cuts.end() && !it->second.empty()) {
            cut = it->second.front();
            it->second.erase(it->second.begin());
        }
    }
    const long long size = st.st_size;
    // The tag changes when the size, inode or modification time changes, so a replaced file no
    // longer matches an old If-Range.
    const std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(st.st_ino) + "-" +
                             std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec) + "\"";
    const std::string modified = HttpDate(st.st_mtim.tv_sec);

    int status = 200;
    long long first = 0, last = size - 1;
    std::string range = RequestHeader(head, "Range");
    if (ranges && !range.empty()) {
        std::string ifRange = RequestHeader(head, "If-Range");
        // With validators off, any If-Range is treated as stale and the whole file comes back with
        // 200.
        bool current = ifRange.empty() || (validators && (ifRange == etag || ifRange == modified));
        if (current) {
            int parsed = ParseRange(range, size, first, last);
            if (parsed == 1)
                status = 206;
            else if (parsed == 0)
                status = 416;
            else
                first = 0, last = size - 1;
        }
    }

    std::string header = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                         "\r\nContent-Type: application/octet-stream\r\n";
    if (validators)
        header += "ETag: " + etag + "\r\nLast-Modified: " + modified + "\r\n";
    if (ranges)
        header += "Accept-Ranges: bytes\r\n";
    long long length = last - first + 1;
    if (status == 206)
        header += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                  "/" + std::to_string(size) + "\r\n";
    if (status == 416) {
        header += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
        // For 416, first may lie past the file end, so the body length is forced to zero.
        length = 0;
    }
    header += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";

    long long end = first + length; // one past the last byte to send
    // For a 1000-byte file with "bytes=100-" and a cut at 400, the headers announce 900 bytes but
    // only 300 are sent. A cut below first sends nothing.
    if (cut >= 0 && cut < end)
        end = cut > first ? cut : first;
    long long sent = 0;
    if (SendAll(fd, header.data(), header.size()) && !headOnly) {
        off_t offset = first;
        while (offset < end) {
            // sendfile advances offset itself, so the loop continues from wherever the last call
            // stopped.
            ssize_t n = ::sendfile(fd, file, &offset, static_cast<size_t>(end - offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += n;
        }
        if (cut >= 0 && after == Reply::After::Reset)
            ArmReset(fd);
        if (cut >= 0 && after == Reply::After::Stall) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The bytes are counted before the stall and sent is zeroed, so the addition at
                // the end does not count them twice. This stall always lasts at most 60 s,
                // whatever the Reply settings.
                m_bodyBytes[path] += sent;
                sent = 0;
            }
            WaitStall(fd, 60);
        }
    }
    ::close(file);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodyBytes[path] += sent;
}
