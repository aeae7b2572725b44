// patchtool serve SERVER_DIR [--port P]
//
// Serves a published patch tree over plain HTTP on 127.0.0.1, for demos,
// tests and benchmarks: GET and HEAD of the files below SERVER_DIR, each with
// its Content-Length, streamed from disk in pieces. Port 0 (the default)
// takes any free port. Prints the base URL, then runs until interrupted.
#include "tools/patchtool/Commands.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

constexpr size_t kPieceSize = 256 * 1024;

httplib::Server* g_server = nullptr;

void StopServer(int) {
    if (g_server)
        g_server->stop();
}

// The request path as a file below the root, or "" when it would leave the
// root (a ".." part) or names nothing servable.
std::string MapPath(const std::string& root, const std::string& requestPath) {
    if (requestPath.empty() || requestPath[0] != '/')
        return "";
    size_t start = 1;
    while (start <= requestPath.size()) {
        size_t end = requestPath.find('/', start);
        if (end == std::string::npos)
            end = requestPath.size();
        if (requestPath.compare(start, end - start, "..") == 0)
            return "";
        start = end + 1;
    }
    if (requestPath.find('\0') != std::string::npos)
        return "";
    return root + requestPath;
}

// Pages and text files get their own type so a notice page served from the
// patch tree renders in a browser; everything else is plain bytes.
const char* ContentTypeFor(const std::string& path) {
    static const struct {
        const char* suffix;
        const char* type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".txt", "text/plain"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
    };
    for (const auto& entry : kTypes) {
        const size_t n = std::strlen(entry.suffix);
        if (path.size() >= n && strcasecmp(path.c_str() + path.size() - n, entry.suffix) == 0)
            return entry.type;
    }
    return "application/octet-stream";
}

struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { close(fd); }
    int fd;
};

void ServeFile(const std::string& root, const httplib::Request& req, httplib::Response& res) {
    const std::string path = MapPath(root, req.path);
    struct stat info {};
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            close(fd);
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    auto file = std::make_shared<OpenFile>(fd);
    res.set_content_provider(static_cast<size_t>(info.st_size), ContentTypeFor(path),
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::unique_ptr<char[]> piece(new char[kPieceSize]);
                                 size_t want = length < kPieceSize ? length : kPieceSize;
                                 ssize_t got =
                                     pread(file->fd, piece.get(), want, static_cast<off_t>(offset));
                                 if (got <= 0)
                                     return false;
                                 return sink.write(piece.get(), static_cast<size_t>(got));
                             });
}

} // namespace

int CmdServe(int argc, char** argv) {
    std::string root;
    int port = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (root.empty() && argv[i][0] != '-') {
            root = argv[i];
        } else {
            std::fprintf(stderr, "usage: patchtool serve SERVER_DIR [--port P]\n");
            return 2;
        }
    }
    char resolved[PATH_MAX];
    struct stat info {};
    if (root.empty() || !realpath(root.c_str(), resolved) || stat(resolved, &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "serve: %s is not a directory\n", root.c_str());
        return 2;
    }
    root = resolved;

    httplib::Server server;
    // A small answer goes out at once: without this its body waits behind
    // its headers until the client's delayed acknowledgement (40 ms), for
    // every control file of an update.
    server.set_tcp_nodelay(true);
    server.Get(".*", [&root](const httplib::Request& req, httplib::Response& res) {
        ServeFile(root, req, res);
    });
    int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                         : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "serve: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    g_server = &server;
    std::signal(SIGINT, StopServer);
    std::signal(SIGTERM, StopServer);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("serving %s at http://127.0.0.1:%d/\n", root.c_str(), bound);
    std::fflush(stdout);
    bool ok = server.listen_after_bind();
    g_server = nullptr;
    return ok ? 0 : 1;
}
