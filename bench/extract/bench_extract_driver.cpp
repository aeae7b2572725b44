// bench_extract_driver <archive> <target directory>
// Unpacks one archive through CArchiveExtractor the way the patch worker
// does, with every progress call going to a surface that keeps what it is
// given (like the window's status slots and bar), and prints
// "extract_seconds <s>" and the last status text. Exit status = the code.
#include "archive/ArchiveExtractor.h"
#include "platform/MessageBox.h"
#include "platform/StatusSlots.h"
#include "platform/StatusSurface.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

class KeepingBar : public IProgressBar {
public:
    int SetPos(int pos) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int previous = m_pos;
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

class KeepingSurface : public IStatusSurface {
public:
    IProgressBar& CurrentFileBar() override { return m_current; }
    IProgressBar& TotalBar() override { return m_total; }
    std::string line0() const { return m_slots.Get(0); }
    long texts() const { return m_slots.writes(); }
    KeepingBar m_current, m_total;

protected:
    void WriteStatus(int slot, const char* text, StatusKind kind) override {
        m_slots.Set(slot, text, kind);
    }

private:
    StatusSlots m_slots;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive> <target directory>\n", argv[0]);
        return 2;
    }
    SetMessageBoxHandler([](const std::string& text, unsigned) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return IDOK;
    });
    KeepingSurface surface;

    const auto start = std::chrono::steady_clock::now();
    CArchiveExtractor extractor(&surface);
    int code = extractor.Initialize();
    if (code == 0)
        code = extractor.ExtractArchive(argv[1], argv[2]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("extract_seconds %.3f code %d status \"%s\" texts %ld bar_calls %ld bar %d\n",
                seconds, code, surface.line0().c_str(), surface.texts(), surface.m_current.calls(),
                surface.m_current.GetPos());
    return code;
}
