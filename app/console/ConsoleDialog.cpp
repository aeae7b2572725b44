#include "app/console/ConsoleDialog.h"

#include <cstring>

namespace {

constexpr auto kRefreshPeriod = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;
constexpr int kShownSlots[] = {0, 1, 2, 4};

bool IsNumberWithCommas(const std::string& text, size_t begin, size_t end) {
    if (begin >= end)
        return false;
    for (size_t i = begin; i < end; ++i)
        if (!(text[i] == ',' || (text[i] >= '0' && text[i] <= '9')))
            return false;
    return true;
}

std::string BarText(const IProgressBar& bar) {
    int lower = 0, upper = 0;
    bar.GetRange(lower, upper);
    long span = upper - lower;
    long pos = bar.GetPos();
    if (pos < 0)
        pos = 0;
    if (span > 0 && pos > span)
        pos = span;
    int filled = span > 0 ? static_cast<int>(pos * kBarWidth / span) : 0;
    int percent = span > 0 ? static_cast<int>(pos * 100 / span) : 0;
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
           std::to_string(percent) + "%";
}

} // namespace

ConsoleDialog::ConsoleDialog(FILE* out, FILE* err, bool terminal)
    : m_out(out), m_err(err), m_terminal(terminal) {
    m_lines[1] = "Current File";
    m_lines[2] = "Total";
    m_lines[4] = "Patch Server :";
}

bool ConsoleDialog::IsProgressText(const std::string& text) {
    // "Unzip... [%d/%d]"
    static const char kUnzip[] = "Unzip... [";
    if (text.compare(0, sizeof kUnzip - 1, kUnzip) == 0 && !text.empty() && text.back() == ']')
        return true;
    // "%s / %s kb" with comma-grouped numbers
    static const char kKb[] = " kb";
    if (text.size() < 8 || text.compare(text.size() - 3, 3, kKb) != 0)
        return false;
    size_t slash = text.find(" / ");
    return slash != std::string::npos && IsNumberWithCommas(text, 0, slash) &&
           IsNumberWithCommas(text, slash + 3, text.size() - 3);
}

void ConsoleDialog::SetStatusText(int slot, const char* text) {
    if (slot == 3)
        slot = 0;
    if (slot < 0 || slot > 4)
        return;
    std::string value = text ? text : "";
    const bool progress = IsProgressText(value);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keep the printed order: progress texts still waiting for their
        // tick go out before this change when the rate allows it, and are
        // dropped otherwise rather than printed late, after it.
        if (!progress && !m_terminal)
            QueueProgressBeforeChangeLocked();
        m_lines[slot] = value;
        m_dirty = true;
        m_progressPending[slot] = progress;
        if (!progress && !m_terminal)
            m_changes.push_back({slot, std::move(value)});
    }
    if (!progress)
        m_news.notify_one();
}

void ConsoleDialog::ShowUpdateComplete() {
    SetStatusText(0, "Update Complete");
    m_outcome = Outcome::Completed;
}

void ConsoleDialog::EndDialogCancel() {
    Outcome running = Outcome::Running;
    m_outcome.compare_exchange_strong(running, Outcome::Closed);
    Wake();
}

void ConsoleDialog::Wake() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_news.notify_all();
}

void ConsoleDialog::PrintMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_terminal) {
        EraseBlockLocked();
    } else {
        PrintChangesLocked();
    }
    std::fprintf(m_err, "message: %s\n", text.c_str());
    std::fflush(m_err);
}

void ConsoleDialog::PrintChangesLocked() {
    for (const Change& change : m_changes)
        std::fprintf(m_out, "line %d: %s\n", change.slot, change.text.c_str());
    if (!m_changes.empty())
        std::fflush(m_out);
    m_changes.clear();
}

bool ConsoleDialog::PrintProgressLocked() {
    bool printed = false;
    for (int slot : kShownSlots) {
        if (!m_progressPending[slot])
            continue;
        std::fprintf(m_out, "line %d: %s\n", slot, m_lines[slot].c_str());
        m_progressPending[slot] = false;
        printed = true;
    }
    if (printed)
        std::fflush(m_out);
    return printed;
}

void ConsoleDialog::QueueProgressBeforeChangeLocked() {
    auto now = std::chrono::steady_clock::now();
    const bool due = now - m_lastProgress >= kRefreshPeriod;
    bool queued = false;
    for (int slot : kShownSlots) {
        if (!m_progressPending[slot])
            continue;
        if (due) {
            m_changes.push_back({slot, m_lines[slot]});
            queued = true;
        }
        m_progressPending[slot] = false;
    }
    if (queued)
        m_lastProgress = now;
}

void ConsoleDialog::EraseBlockLocked() {
    if (m_drawnLines == 0)
        return;
    std::fprintf(m_out, "\x1b[%dA\x1b[J", m_drawnLines);
    std::fflush(m_out);
    m_drawnLines = 0;
}

void ConsoleDialog::DrawBlockLocked() {
    std::string block;
    if (m_drawnLines > 0)
        block += "\x1b[" + std::to_string(m_drawnLines) + "A";
    auto row = [&block](const std::string& text) { block += "\r\x1b[2K" + text + "\n"; };
    row(m_lines[1] + "    " + m_lines[0]);
    row(BarText(m_currentBar));
    row("Total    " + m_lines[2]);
    row(BarText(m_totalBar));
    row(m_lines[4]);
    std::fputs(block.c_str(), m_out);
    std::fflush(m_out);
    m_drawnLines = 5;
    m_dirty = false;
}

void ConsoleDialog::Pump(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_news.wait_for(lock, wait, [&] { return !m_changes.empty(); });
    PrintChangesLocked();
    auto now = std::chrono::steady_clock::now();
    if (now - m_lastProgress < kRefreshPeriod)
        return;
    if (m_terminal) {
        // Bars move without text changes, so the block is redrawn every tick.
        DrawBlockLocked();
        m_lastProgress = now;
        return;
    }
    // The rate limit counts printed progress texts only, so one that comes
    // after a quiet spell can go out at once.
    if (PrintProgressLocked())
        m_lastProgress = now;
}

void ConsoleDialog::Finish(const char* result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_terminal) {
        DrawBlockLocked();
    } else {
        PrintChangesLocked();
        PrintProgressLocked();
    }
    std::fprintf(m_out, "result: %s\n", result);
    std::fflush(m_out);
}
