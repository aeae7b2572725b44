// Benchmark driver for bench_download.sh.
//
//   download_bench serve <dir>            serves <dir> on 127.0.0.1, prints
//                                         "port <n>", runs until stdin closes
//   download_bench get <base-url> <install-dir> <name> <batch-total>
//                                         DownloadArchive of <name> into
//                                         <install-dir>, prints the seconds taken
//                                         and the resident set before the download
//
// The surface keeps only the newest text per slot and counts calls, the way
// a window would: a million chunks must not pile up in memory here.
#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "support/LastValueSurface.h"
#include "support/TestHttpServer.h"
#include "update/AutoUpgrade.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int Serve(const std::string& dir) {
    TestHttpServer server;
    server.ServeDirectory(dir);
    std::cout << "port " << server.port() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}

int Get(const std::string& base, const std::string& install, const std::string& name,
        int batchTotal) {
    SetInstallDirectory(install.back() == '/' ? install : install + "/");
    SetMessageBoxHandler([](const std::string& text, unsigned) {
        std::cerr << "message: " << text << "\n";
        return 1;
    });
    LastValueSurface surface;
    CAutoUpgrade helper;
    long before = ResidentKb();
    auto start = std::chrono::steady_clock::now();
    int result = helper.DownloadArchive(base.c_str(), name.c_str(), &surface, &surface.m_current,
                                        &surface.m_total, batchTotal);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("result %d\nseconds %.3f\nrss_before_kb %ld\ntexts %ld\nline0 %s\nline2 %s\n",
                result, seconds, before, surface.texts(), surface.Line(0).c_str(),
                surface.Line(2).c_str());
    return result == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return Serve(argv[2]);
    if (argc == 6 && std::strcmp(argv[1], "get") == 0)
        return Get(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    std::cerr << "usage: download_bench serve <dir> | get <base-url> <install-dir> <name> "
                 "<batch-total>\n";
    return 2;
}
