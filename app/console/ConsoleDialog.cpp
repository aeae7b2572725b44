#include "app/console/ConsoleDialog.h"

#include "app/console/JsonText.h"

#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRefreshPeriod = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;
constexpr int kShownSlots[] = {0, 1, 2, 4};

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
    char shown[8];
    std::snprintf(shown, sizeof shown, "%3d%%", percent);
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + shown;
}

// A bar with the speed and time left of its transfer beside it, if known.
std::string BarWithRate(const IProgressBar& bar, const TransferRate& rate, Clock::time_point now) {
    std::string text = BarText(bar);
    const std::string beside = rate.Text(now);
    if (!beside.empty())
        text += "  " + beside;
    return text;
}

// Feeds an amount text into `rate`; any other text ends the measurement.
void TrackAmount(TransferRate& rate, const std::string& text, Clock::time_point now) {
    long long done = 0, of = 0;
    if (ParseAmountText(text, done, of))
        rate.Add(done, of, now);
    else
        rate.Reset();
}

} // namespace

ConsoleDialog::ConsoleDialog(FILE* out, FILE* err, Mode mode)
    : m_out(out), m_err(err), m_mode(mode) {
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
    long long done = 0, of = 0;
    return ParseAmountText(text, done, of);
}

void ConsoleDialog::SetStatusText(int slot, const char* text) {
    if (slot == 3)
        slot = 0;
    if (slot < 0 || slot > 4)
        return;
    std::string value = text ? text : "";
    const bool progress = IsProgressText(value);
    const bool terminal = m_mode == Mode::Terminal;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keep the printed order: progress texts still waiting for their
        // tick go out before this change when the rate allows it, and are
        // dropped otherwise rather than printed late, after it.
        if (!progress && !terminal)
            QueueProgressBeforeChangeLocked();
        if (terminal && (slot == 0 || slot == 2))
            TrackAmount(slot == 0 ? m_fileRate : m_totalRate, value, Clock::now());
        m_lines[slot] = value;
        m_progressPending[slot] = progress;
        if (!progress && !terminal)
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

std::string ConsoleDialog::StatusRecord(int slot, const std::string& text) const {
    if (m_mode == Mode::Json)
        return "{\"type\":\"status\",\"line\":" + std::to_string(slot) +
               ",\"text\":" + JsonString(text) + "}";
    return "line " + std::to_string(slot) + ": " + text;
}

void ConsoleDialog::PrintMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastMessage = text;
    switch (m_mode) {
    case Mode::Terminal:
        EraseBlockLocked();
        break;
    case Mode::Lines:
        PrintChangesLocked();
        break;
    case Mode::Json:
        PrintChangesLocked();
        std::fprintf(m_out, "{\"type\":\"message\",\"text\":%s}\n", JsonString(text).c_str());
        std::fflush(m_out);
        return;
    }
    std::fprintf(m_err, "message: %s\n", text.c_str());
    std::fflush(m_err);
}

void ConsoleDialog::PrintChangesLocked() {
    for (const Change& change : m_changes)
        std::fprintf(m_out, "%s\n", StatusRecord(change.slot, change.text).c_str());
    if (!m_changes.empty())
        std::fflush(m_out);
    m_changes.clear();
}

bool ConsoleDialog::PrintProgressLocked() {
    bool printed = false;
    for (int slot : kShownSlots) {
        if (!m_progressPending[slot])
            continue;
        std::fprintf(m_out, "%s\n", StatusRecord(slot, m_lines[slot]).c_str());
        m_progressPending[slot] = false;
        printed = true;
    }
    if (printed)
        std::fflush(m_out);
    return printed;
}

bool ConsoleDialog::PrintBarsLocked() {
    struct Named {
        const char* name;
        const IProgressBar& bar;
    };
    const Named bars[2] = {{"file", m_currentBar}, {"total", m_totalBar}};
    bool printed = false;
    for (int i = 0; i < 2; ++i) {
        const int pos = bars[i].bar.GetPos();
        if (pos == m_printedBars[i])
            continue;
        int lower = 0, upper = 0;
        bars[i].bar.GetRange(lower, upper);
        std::fprintf(
            m_out, "{\"type\":\"progress\",\"bar\":\"%s\",\"pos\":%d,\"lower\":%d,\"upper\":%d}\n",
            bars[i].name, pos, lower, upper);
        m_printedBars[i] = pos;
        printed = true;
    }
    if (printed)
        std::fflush(m_out);
    return printed;
}

void ConsoleDialog::QueueProgressBeforeChangeLocked() {
    auto now = Clock::now();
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
    const auto now = Clock::now();
    std::string block;
    if (m_drawnLines > 0)
        block += "\x1b[" + std::to_string(m_drawnLines) + "A";
    auto row = [&block](const std::string& text) { block += "\r\x1b[2K" + text + "\n"; };
    row(m_lines[1] + "    " + m_lines[0]);
    row(BarWithRate(m_currentBar, m_fileRate, now));
    row("Total    " + m_lines[2]);
    row(BarWithRate(m_totalBar, m_totalRate, now));
    row(m_lines[4]);
    std::fputs(block.c_str(), m_out);
    std::fflush(m_out);
    m_drawnLines = 5;
}

void ConsoleDialog::Pump(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_news.wait_for(lock, wait, [&] { return !m_changes.empty(); });
    PrintChangesLocked();
    auto now = Clock::now();
    if (now - m_lastProgress < kRefreshPeriod)
        return;
    switch (m_mode) {
    case Mode::Terminal:
        // Bars move without text changes, so the block is redrawn every tick.
        DrawBlockLocked();
        m_lastProgress = now;
        break;
    case Mode::Lines:
        // The rate limit counts printed progress texts only, so one that
        // comes after a quiet spell can go out at once.
        if (PrintProgressLocked())
            m_lastProgress = now;
        break;
    case Mode::Json:
        if (PrintProgressLocked() | PrintBarsLocked())
            m_lastProgress = now;
        break;
    }
}

void ConsoleDialog::Finish(const char* result, int exitCode, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_mode) {
    case Mode::Terminal:
        DrawBlockLocked();
        break;
    case Mode::Lines:
    case Mode::Json:
        PrintChangesLocked();
        PrintProgressLocked();
        break;
    }
    if (m_mode != Mode::Json) {
        std::fprintf(m_out, "result: %s\n", result);
        std::fflush(m_out);
        return;
    }
    PrintBarsLocked();
    std::string record = "{\"type\":\"result\",\"result\":" + JsonString(result) +
                         ",\"exit\":" + std::to_string(exitCode) +
                         ",\"status\":" + JsonString(m_lines[0]);
    if (std::strcmp(result, "completed") != 0) {
        const std::string& why = !reason.empty()          ? reason
                                 : !m_lastMessage.empty() ? m_lastMessage
                                                          : m_lines[0];
        record += ",\"reason\":" + JsonString(why);
    }
    record += "}\n";
    std::fputs(record.c_str(), m_out);
    std::fflush(m_out);
}
