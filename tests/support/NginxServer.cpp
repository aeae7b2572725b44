#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace {

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool Answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

NginxServer::NginxServer(std::string root, std::string serverConfig)
    : m_root(std::move(root)), m_serverConfig(std::move(serverConfig)) {}

NginxServer::~NginxServer() {
    Stop();
}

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
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portTaken = false;
        if (StartOnce(FreePort(), portTaken))
            return true;
        if (!portTaken)
            return false;
    }
    m_problem = "no free port for nginx";
    return false;
}

bool NginxServer::StartOnce(int port, bool& portTaken) {
    const std::string dir = m_dir.path();
    // One process, no workers: it serves as the user running the test and
    // ends with its parent's signal.
    std::string config =
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid " +
        dir + "nginx.pid;\nerror_log " + dir +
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
    WriteFile(dir + "nginx.conf", config);
    WriteFile(dir + "error.log", "");

    const std::string program = Program();
    pid_t child = ::fork();
    if (child == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execl(program.c_str(), program.c_str(), "-p", dir.c_str(), "-e",
                (dir + "error.log").c_str(), "-c", (dir + "nginx.conf").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child < 0) {
        m_problem = "fork failed";
        return false;
    }
    // Up when it answers on its port; failed when it has ended.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::string log = ReadFile(dir + "error.log");
            portTaken = log.find("Address already in use") != std::string::npos;
            m_problem = "nginx ended at start: " + log;
            return false;
        }
        if (Answers(port)) {
            m_pid = child;
            m_port = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    m_problem = "nginx did not answer";
    return false;
}

void NginxServer::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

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

std::vector<NginxServer::LogLine> NginxServer::LogOfAtLeast(size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<LogLine> log = Log();
    while (log.size() < lines && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = Log();
    }
    return log;
}

int NginxServer::ConnectionCount() const {
    std::set<long long> connections;
    for (const LogLine& line : Log())
        connections.insert(line.connection);
    return static_cast<int>(connections.size());
}
