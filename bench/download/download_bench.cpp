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
#include "support/TestHttpServer.h"
#include "update/AutoUpgrade.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

namespace {

class LastValueBar : public IProgressBar {
public:
    int SetPos(int pos) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        int previous = m_pos;
        m_pos = pos;
        ++m_calls;
        return previous;
    }
    int GetPos() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pos;
    }
    void GetRange(int& lower, int& upper) const override {
        lower = 0;
        upper = 441;
    }
    long calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    int m_pos = 0;
    long m_calls = 0;
};

class LastTextSurface : public IStatusSurface {
public:
    void SetStatusText(int slot, const char* text) override {
        if (slot == 3)
            slot = 0;
        if (slot < 0 || slot > 4)
            return;
        size_t length = strnlen(text, sizeof m_lines[slot] - 1);
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(m_lines[slot], text, length);
        m_lines[slot][length] = '\0';
        ++m_texts;
    }
    IProgressBar& CurrentFileBar() override { return m_current; }
    IProgressBar& TotalBar() override { return m_total; }

    std::string Line(int slot) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines[slot];
    }
    long texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

    LastValueBar m_current;
    LastValueBar m_total;

private:
    mutable std::mutex m_mutex;
    char m_lines[5][256] = {};
    long m_texts = 0;
};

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
    LastTextSurface surface;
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
