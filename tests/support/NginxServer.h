// A real nginx on 127.0.0.1 for tests, run as a child process from a
// configuration written into a temporary folder.
//
//   NginxServer nginx(root.path(), "gzip on; gzip_types *; gzip_min_length 1;");
//   if (!nginx.Start()) GTEST_SKIP() << nginx.Problem();
//   ... client code against nginx.BaseUrl() ...
//   nginx.Log();   // one LogLine per finished request
//
// `serverConfig` is put inside the server block as it stands. The port comes
// from the kernel: a socket bound to port 0 is handed to nginx, listening,
// so the port is never free for another program to take. The destructor
// stops nginx and waits for it. Not thread-safe; one thread uses it.
#pragma once

#include "support/Recorder.h"

#include <sys/types.h>

#include <string>
#include <vector>

class NginxServer {
public:
    struct LogLine {
        long long connection = 0; // nginx's connection serial number
        long long bytesSent = 0;  // bytes sent, headers included
        int status = 0;
        std::string method;
        std::string path;
        std::string range; // the request's Range header, "-" when none
    };

    NginxServer(std::string root, std::string serverConfig = "");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // The nginx program, or empty when it is not installed.
    static std::string Program();
    // Starts nginx and waits until it answers; false (see Problem) when it
    // is not installed or does not come up.
    bool Start();
    void Stop();
    const std::string& Problem() const { return m_problem; }

    int port() const { return m_port; }
    std::string BaseUrl() const; // "http://127.0.0.1:<port>/"
    std::vector<LogLine> Log() const;
    // The log once it holds at least `lines` lines, or after 30 s. nginx
    // writes a request's line just after the last byte went out, so a client
    // may be done before the line of its last request is there.
    std::vector<LogLine> LogOfAtLeast(size_t lines) const;
    // Distinct connections in the log.
    int ConnectionCount() const;

private:
    std::string m_root;
    std::string m_serverConfig;
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_problem;
};
