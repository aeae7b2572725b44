// HTTP transfers for the update engine, over libcurl.
//
// Two ways in, both plain GET requests:
//   - CInternetSession::OpenURL returns a CInternetFile once the response
//     headers are in; Read pulls the body on demand in pieces of at most the
//     asked size, so memory stays flat whatever the size of the file.
//   - InternetOpenUrlA / HttpQueryInfoA / InternetCloseHandle: a separate
//     HEAD request (a GET that ends after the headers when the server
//     answers HEAD with 405 or 501) that answers header queries such as the
//     announced Content-Length.
//
// Network failures (no connection, reset, stall) throw CInternetException
// from OpenURL and Read. An HTTP error status is not a network failure: it
// is reported by CInternetFile::GetStatusCode / HTTP_QUERY_STATUS_CODE and the
// caller decides. A body cut short by the server (fewer bytes than its
// Content-Length) reads as a normal end of data.
//
// Every request says "Accept-Encoding: identity": the bytes that arrive are
// the file's own, so sizes, ranges and digests agree with the file.
//
// Redirects are followed (at most 10); only http:// and https:// are allowed,
// also as redirect targets. Proxies come from the usual environment variables
// (http_proxy, https_proxy, no_proxy), as curl reads them.
//
// URLs are percent-encoded in their path and query before use: a space
// becomes %20, a '#' becomes %23 (a file name may hold one; a fragment is
// never sent to a server anyway), a byte outside printable ASCII becomes
// %XX, and an existing valid %XX escape is kept as it is.
//
// Time-outs: connecting gives up after 30 s; a transfer that moves less than
// 1 byte/s for 60 s (headers or body) fails as a network failure. Both can be
// changed process-wide with SetInternetTimeouts or, at start-up, with the
// environment variables LAUNCHER_HTTP_CONNECT_TIMEOUT and
// LAUNCHER_HTTP_STALL_TIMEOUT (seconds).
//
// Connections: a connection whose answer has been read to its end stays open
// and serves the next request of the same thread to the same server (HTTP
// keep-alive), whatever session it is made through.
//
// Threads: a session and the objects it returns belong to the thread that
// made them. Different threads may use different sessions at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using BOOL = int;
using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using HINTERNET = void*;

enum : DWORD {
    INTERNET_FLAG_TRANSFER_ASCII = 0x00000001,
    INTERNET_FLAG_TRANSFER_BINARY = 0x00000002,
    INTERNET_FLAG_DONT_CACHE = 0x04000000,
    INTERNET_FLAG_RELOAD = 0x80000000,
};

// HttpQueryInfoA information levels and modifier.
enum : DWORD {
    HTTP_QUERY_CONTENT_LENGTH = 5,
    HTTP_QUERY_STATUS_CODE = 19,
    HTTP_QUERY_FLAG_NUMBER = 0x20000000,
};

// Error numbers carried by CInternetException and InternetGetLastError.
enum : DWORD {
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INTERNET_TIMEOUT = 12002,
    ERROR_INTERNET_INTERNAL_ERROR = 12004,
    ERROR_INTERNET_INVALID_URL = 12005,
    ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
    ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
    ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018,
    ERROR_INTERNET_CANNOT_CONNECT = 12029,
    ERROR_INTERNET_CONNECTION_ABORTED = 12030,
    ERROR_INTERNET_CONNECTION_RESET = 12031,
    ERROR_HTTP_HEADER_NOT_FOUND = 12150,
    ERROR_HTTP_REDIRECT_FAILED = 12156,
};

// The process-wide set-up of the HTTP layer, done once; later calls return
// the first answer. Start-up calls it on the main thread before any other
// thread runs (the network library's set-up is not safe to race) and stops
// when it fails; transfers call it themselves for programs that skip it.
bool InitInternetSession();

// Time-outs in seconds for every transfer started after the call; 0 keeps
// the current value.
void SetInternetTimeouts(long connectSeconds, long stallSeconds);
void GetInternetTimeouts(long& connectSeconds, long& stallSeconds);

// The URL as it goes on the wire: path and query percent-encoded where
// needed, everything else unchanged.
std::string EscapeUrl(const std::string& url);

// A network failure. Thrown by value; catch by reference.
class CInternetException : public std::exception {
public:
    CInternetException(DWORD error, std::string message)
        : m_dwError(error), m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    DWORD m_dwError;

private:
    std::string m_message;
};

struct InternetTransfer; // one curl transfer; InternetSession.cpp

// The kept-alive connections of a thread (see CInternetSession).
class InternetConnections;
// The calling thread's, to lend to a session of another thread.
std::shared_ptr<InternetConnections> ThisThreadConnections();
// Lets go of the calling thread's connections now rather than when the
// thread ends (they close once no session holds them), for a thread that
// reports its end to someone who may then end the program.
void ReleaseThisThreadConnections();

// The body of an opened URL, read front to back.
class CInternetFile {
public:
    ~CInternetFile();
    CInternetFile(const CInternetFile&) = delete;
    CInternetFile& operator=(const CInternetFile&) = delete;

    // Copies up to `count` bytes of the body into `buffer` and returns how
    // many; fewer than `count` only at the end of the data, 0 once it has
    // ended. Throws CInternetException on a network failure; bytes that
    // arrived before the failure are returned first.
    unsigned Read(void* buffer, unsigned count);
    // Like Read, but returns as soon as some data is there: between 1 and
    // `count` bytes, 0 once the data has ended. Network data goes straight
    // into `buffer` when it is large enough, so big buffers save a copy.
    // Throws like Read, after the bytes that arrived before the failure.
    unsigned ReadSome(void* buffer, unsigned count);
    // Ends the transfer; Read gives 0 afterwards.
    void Close();

    // The final response's status (after redirects), e.g. 200 or 404.
    long GetStatusCode() const;
    // The announced Content-Length, or -1 when the response had none.
    long long GetContentLength() const;
    // The value of a header of the final response, trimmed; empty when the
    // response had none. `name` is given in lower case ("etag").
    std::string GetHeader(const char* name) const;

private:
    friend class CInternetSession;
    explicit CInternetFile(std::unique_ptr<InternetTransfer> transfer);
    std::unique_ptr<InternetTransfer> m_transfer;
    std::vector<std::string> m_headers; // header lines of the final response
    long m_closedStatus = 0;
    long long m_closedLength = -1;
};

class CInternetSession {
public:
    // The arguments of the original interface are kept for the callers'
    // sake; none of them changes a transfer here.
    explicit CInternetSession(const char* agent = nullptr, DWORD_PTR context = 1,
                              DWORD accessType = 0, const char* proxyName = nullptr,
                              const char* proxyBypass = nullptr, DWORD flags = 0);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Sends a GET for `url` and waits for the final response headers.
    // Throws CInternetException when no response comes (bad URL, no
    // connection, reset, stall). The file is the caller's to delete.
    CInternetFile* OpenURL(const char* url, DWORD_PTR context = 1,
                           DWORD flags = INTERNET_FLAG_TRANSFER_ASCII,
                           const char* headers = nullptr, DWORD headersLength = 0);
    void Close();
    // Files opened through this session after the call end as a network
    // failure (OpenURL and Read throw) within about a second of *stop
    // becoming true, which another thread may do; even while the server
    // is silent. Null: never.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // Files opened through this session after the call go over the kept-
    // alive connections of another thread (ThisThreadConnections there), so
    // a request can be sent on one thread and read on the other. The two
    // threads must take turns: no transfer of one may run while one of the
    // other does. Null: this thread's own.
    void UseConnections(std::shared_ptr<InternetConnections> connections) {
        m_connections = std::move(connections);
    }

    // The session handle for InternetOpenUrlA.
    operator HINTERNET() const;

private:
    std::uint32_t m_handleTag = 0x53455353; // what a session handle points at
    bool m_open = true;
    const std::atomic<bool>* m_stop = nullptr;
    std::shared_ptr<InternetConnections> m_connections;
};

// A header-only request on an open session. Returns a request handle, or
// nullptr on failure (InternetGetLastError tells why). The handle must be
// closed with InternetCloseHandle.
HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR context);
// HTTP_QUERY_CONTENT_LENGTH copies the header's text with a NUL; with
// HTTP_QUERY_FLAG_NUMBER the value goes into a DWORD. *bufferLength holds
// the buffer's size on entry and the length written (without the NUL) on
// success, or the size needed on ERROR_INSUFFICIENT_BUFFER. Fails on a null
// handle or a header the response did not have.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* index);
BOOL InternetCloseHandle(HINTERNET handle);
// The error of the last failed call above on this thread.
DWORD InternetGetLastError();
