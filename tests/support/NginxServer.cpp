/*
 * Runs a real nginx as a child process for tests. Start binds a kernel-chosen loopback port,
 * writes a configuration into the temporary folder, forks and execs nginx with the listening
 * socket passed as fd 3 through the NGINX environment variable, then waits until a probe
 * connection has been accepted. Stop sends SIGTERM and reaps the child, and the destructor calls
 * it. Log parses the access log written in the "conns" format; LogOfAtLeast polls it and
 * ConnectionCount counts the distinct connection numbers in it.
 */
#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// A socket bound to a port the kernel picks on 127.0.0.1, listening; -1 on failure.
int ListeningSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is left at zero, so bind gets a free port from the kernel and getsockname reads it
    // back; on any failure the socket is closed and port is left untouched.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 511) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A blocking connect to the loopback port, -1 when the socket or the connect fails; on Linux it
// completes into the accept queue before anyone calls accept, which the probe in Start relies on.
int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Connections on the listening socket `fd` that nobody has accepted yet.
int WaitingToBeAccepted(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // -1 when the option cannot be read; Start only compares with 0, so that counts as not yet
    // serving.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return static_cast<int>(info.tcpi_unacked); // the accept queue, on a listening socket
}

} // namespace

NginxServer::NginxServer(std::string root, std::string serverConfig)
    : m_root(std::move(root)), m_serverConfig(std::move(serverConfig)) {}

NginxServer::~NginxServer() {
    Stop();
}

// The fixed paths are tried in order and the first executable one wins; Start calls this twice,
// once to bail out early and once for argv.
std::string NginxServer::Program() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return std::string();
}

std::string NginxServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

bool NginxServer::Start() {
    if (Program().empty()) {
        m_problem = "nginx is not installed";
        return false;
    }
    // The kernel picks the port, and the socket holding it is handed to
    // nginx as it is (nginx takes listening sockets from the NGINX variable),
    // so no other program can take the port in between.
    int port = 0;
    const int listening = ListeningSocket(port);
    if (listening < 0) {
        m_problem = "cannot listen on 127.0.0.1";
        return false;
    }
    // The folder path ends with '/', so every file name below is simply appended to it.
    const std::string dir = m_dir.path();
    // A master that takes the inherited socket and one worker that serves,
    // both as the user running the test; both end on Stop's signal.
    std::string config =
        "daemon off;\nmaster_process on;\nworker_processes 1;\n" +
        std::string(::geteuid() == 0 ? "user root;\n" : "") + "pid " + dir +
        "nginx.pid;\nerror_log " + dir +
        "error.log;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  log_format conns '$connection $bytes_sent $status \"$request\" \"$http_range\"';\n"
        "  access_log " +
        dir +
        "access.log conns;\n"
        "  client_body_temp_path " +
        dir +
        "tmp-body;\n"
        "  proxy_temp_path " +
        dir +
        "tmp-proxy;\n"
        "  fastcgi_temp_path " +
        dir +
        "tmp-fastcgi;\n"
        "  uwsgi_temp_path " +
        dir +
        "tmp-uwsgi;\n"
        "  scgi_temp_path " +
        dir +
        "tmp-scgi;\n"
        "  default_type application/octet-stream;\n"
        "  keepalive_requests 10000;\n"
        "  server {\n    listen 127.0.0.1:" +
        std::to_string(port) +
        ";\n"
        "    root " +
        m_root + ";\n    " + m_serverConfig + "\n  }\n}\n";
    // The pid file, logs and every temp path point into the temporary folder, so nginx writes
    // nothing outside it; the log format's fields, in order, are what Log parses: connection,
    // bytes sent, status, the quoted request line and the quoted Range header.
    WriteFile(dir + "nginx.conf", config);
    // The error log exists, empty, before nginx starts, so the failure messages below can read it
    // even when nginx wrote nothing.
    WriteFile(dir + "error.log", "");

    // Everything the child needs is made before fork: it only calls
    // async-signal-safe functions before exec.
    const std::string program = Program();
    const std::string errorLog = dir + "error.log";
    const std::string configFile = dir + "nginx.conf";
    std::vector<const char*> argv = {program.c_str(),  "-p", dir.c_str(),        "-e",
                                     errorLog.c_str(), "-c", configFile.c_str(), nullptr};
    constexpr int kInheritedFd = 3;
    // "NGINX=3;" names the inherited descriptor, in the semicolon-separated form nginx reads.
    const std::string inherit = "NGINX=" + std::to_string(kInheritedFd) + ";";
    std::vector<const char*> envp;
    // Any NGINX entry of this process's environment is dropped so that only this one reaches the
    // child.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NGINX=", 6) != 0)
            envp.push_back(*e);
    envp.push_back(inherit.c_str());
    envp.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        // nginx's standard output and error go to /dev/null so they do not mix with the test
        // output.
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // dup2 onto fd 3 yields a copy without close-on-exec; if the socket already is fd 3, dup2
        // would change nothing and SOCK_CLOEXEC would close it at exec, so the flag is cleared
        // directly instead.
        if (listening == kInheritedFd)
            ::fcntl(listening, F_SETFD, 0);
        else
            ::dup2(listening, kInheritedFd);
        ::execve(program.c_str(), const_cast<char* const*>(argv.data()),
                 const_cast<char* const*>(envp.data()));
        ::_exit(127);
    }
    if (child < 0) {
        ::close(listening);
        m_problem = "fork failed";
        return false;
    }
    // Serving once a worker accepts connections: a probe connection has
    // left the accept queue. Failed when nginx has ended.
    const int probe = Connect(port);
    bool serving = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (probe >= 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child has ended and is already reaped, so it is marked -1 to skip the kill below.
        if (::waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            break;
        }
        if (WaitingToBeAccepted(listening) == 0) {
            serving = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Both the probe and this process's copy of the listening socket are closed; nginx keeps its
    // own inherited copy.
    if (probe >= 0)
        ::close(probe);
    ::close(listening);
    if (serving) {
        m_pid = child;
        m_port = port;
        return true;
    }
    // On a timeout or a failed probe the child still runs, so it is killed and reaped; both
    // messages append the error log's text.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        m_problem = "nginx did not answer: " + ReadFile(errorLog);
    } else {
        m_problem = "nginx ended at start: " + ReadFile(errorLog);
    }
    return false;
}

// m_pid becomes -1 after the first call, so calling Stop again, or the destructor after an
// explicit Stop, does nothing.
void NginxServer::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

// The first three fields are read as numbers and the quoted request and Range by the positions of
// the first four quotes; e.g. 5 320 206 "GET /a.7z HTTP/1.1" "bytes=0-99" gives connection 5,
// bytesSent 320, status 206, method GET, path /a.7z, range bytes=0-99. Lines with fewer than four
// quotes are skipped.
std::vector<NginxServer::LogLine> NginxServer::Log() const {
    std::vector<LogLine> lines;
    std::istringstream in(ReadFile(m_dir.path() + "access.log"));
    std::string text;
    while (std::getline(in, text)) {
        LogLine line;
        std::istringstream fields(text);
        std::string request, range;
        fields >> line.connection >> line.bytesSent >> line.status;
        size_t q1 = text.find('"');
        size_t q2 = text.find('"', q1 + 1);
        size_t q3 = text.find('"', q2 + 1);
        size_t q4 = text.find('"', q3 + 1);
        if (q1 == std::string::npos || q4 == std::string::npos)
            continue;
        std::istringstream requestFields(text.substr(q1 + 1, q2 - q1 - 1));
        requestFields >> line.method >> line.path;
        line.range = text.substr(q3 + 1, q4 - q3 - 1);
        lines.push_back(line);
    }
    return lines;
}

// The log is re-read every 10 ms; after 30 s it is returned as it is, possibly with fewer than
// `lines` lines.
std::vector<NginxServer::LogLine> NginxServer::LogOfAtLeast(size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<LogLine> log = Log();
    while (log.size() < lines && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = Log();
    }
    return log;
}

// A set keeps each connection number once, so requests on one keep-alive connection count as one.
int NginxServer::ConnectionCount() const {
    std::set<long long> connections;
    for (const LogLine& line : Log())
        connections.insert(line.connection);
    return static_cast<int>(connections.size());
}
