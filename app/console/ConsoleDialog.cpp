/*
 * The worker thread only stores texts in the slot store and sets atomics through WriteStatus,
 * WorkerEnded and the outcome calls. All printing happens in main-thread methods that take m_mutex
 * and share m_lastProgress as the one rate-limit clock. Pump drains the slot journal. In Terminal
 * mode it then feeds the amount texts into the two transfer rates and redraws a five-row block; in
 * Lines and Json mode it prints the journalled entries, then any progress texts and bar positions
 * that are due. Finish does the same without the rate limit and then adds the closing result.
 */
#include "app/console/ConsoleDialog.h"

#include "app/console/JsonText.h"
#include "platform/MessageBox.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRefreshPeriod = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;
constexpr int kShownSlots[] = {0, 1, 2, 4};

// Clamps the position into the bar's range before scaling, so the 40 cells never overflow. With
// ConsoleBar's 0..441 range and position 220, 220*40/441 gives 19 filled cells and 22000/441 gives
// 49%. An empty or reversed range shows an empty bar at 0%.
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
    // "%3d%%" right-aligns the percent in three columns, so the line keeps its width from 0% to
    // 100%.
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

// Feeds the newest text of a line into `rate`: an amount adds a sample,
// anything else ends the measurement.
void TrackAmount(TransferRate& rate, const std::string& text, StatusKind kind,
                 Clock::time_point now) {
    long long done = 0, of = 0;
    if (kind == StatusKind::Progress && ParseAmountText(text, done, of))
        rate.Add(done, of, now);
    else
        rate.Reset();
}

} // namespace

ConsoleDialog::ConsoleDialog(FILE* out, FILE* err, Mode mode)
    : m_out(out), m_err(err), m_mode(mode), m_slots(StatusSlots::Journal::Steps) {}

void ConsoleDialog::WriteStatus(int slot, const char* text, StatusKind kind) {
    m_slots.Set(slot, text, kind);
}

void ConsoleDialog::WorkerEnded(bool wake) {
    m_slots.EndWriting(wake);
}

bool ConsoleDialog::workerEnded() const {
    return m_slots.writingEnded();
}

void ConsoleDialog::CannotStart() {
    // The window asks whether to cancel launching; here the answer is yes.
    m_versionRecordUnusable = true;
    AfxMessageBox("Do you want to cancel launching?", MB_YESNO);
}

void ConsoleDialog::ShowUpdateComplete() {
    SetStatusText(0, "Update Complete");
    m_outcome = Outcome::Completed;
}

void ConsoleDialog::EndDialogCancel() {
    Outcome running = Outcome::Running;
    // Only a Running outcome becomes Closed. A cancel after ShowUpdateComplete leaves Completed in
    // place, and a repeated cancel changes nothing.
    m_outcome.compare_exchange_strong(running, Outcome::Closed);
}

std::string ConsoleDialog::StatusRecord(int slot, const std::string& text) const {
    // Json mode escapes the text with JsonString; the other modes print the raw bytes.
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
        // Terminal mode erases the drawn block first, so the message on the error stream does not
        // land inside it. With m_drawnLines at 0, the next draw starts fresh below the message.
        EraseBlockLocked();
        break;
    case Mode::Lines:
        // Pending step texts are printed before the message, so the output keeps the order in
        // which the worker reported them.
        PrintJournalLocked(m_slots.TakeJournal());
        break;
    case Mode::Json:
        PrintJournalLocked(m_slots.TakeJournal());
        // In Json mode the message becomes its own record on the output stream and nothing goes to
        // the error stream.
        std::fprintf(m_out, "{\"type\":\"message\",\"text\":%s}\n", JsonString(text).c_str());
        std::fflush(m_out);
        return;
    }
    std::fprintf(m_err, "message: %s\n", text.c_str());
    std::fflush(m_err);
}

void ConsoleDialog::PrintJournalLocked(const std::vector<StatusSlots::Entry>& entries) {
    bool printed = false;
    for (const StatusSlots::Entry& entry : entries) {
        if (entry.kind == StatusKind::Progress) {
            // A progress text that a step text followed: printed in its
            // place when the rate allows, else dropped, never printed late.
            if (entry.at - m_lastProgress < kRefreshPeriod)
                continue;
            m_lastProgress = entry.at;
        }
        std::fprintf(m_out, "%s\n", StatusRecord(entry.line, entry.text).c_str());
        printed = true;
    }
    if (printed)
        std::fflush(m_out);
}

bool ConsoleDialog::PrintProgressLocked() {
    // Each pending entry is printed without a rate check; the caller decides whether this tick
    // allows it.
    const std::vector<StatusSlots::Entry> pending = m_slots.TakePendingProgress();
    for (const StatusSlots::Entry& entry : pending)
        std::fprintf(m_out, "%s\n", StatusRecord(entry.line, entry.text).c_str());
    if (!pending.empty())
        std::fflush(m_out);
    return !pending.empty();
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
        // Only a bar that moved is printed. Both m_printedBars and ConsoleBar start at 0, so
        // nothing is printed until a bar first leaves 0.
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

void ConsoleDialog::TrackRatesLocked(const std::vector<StatusSlots::Entry>& entries,
                                     Clock::time_point now) {
    // A step text on an amount line since the last tick ends its transfer,
    // even when progress texts came again after it.
    for (const StatusSlots::Entry& entry : entries) {
        if (entry.kind == StatusKind::Step && (entry.line == 0 || entry.line == 2))
            (entry.line == 0 ? m_fileRate : m_totalRate).Reset();
    }
    // The current text of each amount line then decides: a progress amount adds a sample, and
    // anything else resets the rate.
    TrackAmount(m_fileRate, m_slots.Get(0), m_slots.KindOf(0), now);
    TrackAmount(m_totalRate, m_slots.Get(2), m_slots.KindOf(2), now);
}

void ConsoleDialog::EraseBlockLocked() {
    if (m_drawnLines == 0)
        return;
    // ESC[nA moves the cursor up over the n drawn rows and ESC[J clears to the end of the screen,
    // leaving the cursor where the block began.
    std::fprintf(m_out, "\x1b[%dA\x1b[J", m_drawnLines);
    std::fflush(m_out);
    m_drawnLines = 0;
}

void ConsoleDialog::DrawBlockLocked() {
    const auto now = Clock::now();
    std::string block;
    // On the first draw, or after an erase, nothing is moved up, so the block starts at the
    // current cursor line.
    if (m_drawnLines > 0)
        block += "\x1b[" + std::to_string(m_drawnLines) + "A";
    // Each row returns to column 0 and clears the old line with ESC[2K before writing, so a
    // shorter new text leaves nothing of a longer old one.
    auto row = [&block](const std::string& text) { block += "\r\x1b[2K" + text + "\n"; };
    std::array<std::string, 5> lines;
    // All five rows are built from this one copy of the texts.
    m_slots.WithLines([&lines](const std::array<std::string, 5>& current) { lines = current; });
    row(lines[1] + "    " + lines[0]);
    row(BarWithRate(m_currentBar, m_fileRate, now));
    row("Total    " + lines[2]);
    row(BarWithRate(m_totalBar, m_totalRate, now));
    row(lines[4]);
    // The whole block is assembled first, then written with one fputs and one flush.
    std::fputs(block.c_str(), m_out);
    std::fflush(m_out);
    // Matches the five row() calls; the next draw or erase moves up by this count.
    m_drawnLines = 5;
}

void ConsoleDialog::Pump(std::chrono::milliseconds wait) {
    // Waiting happens without the output lock, so message boxes print freely.
    // A step text (journalled) or the worker's end ends the wait; progress
    // texts wait for the next tick.
    const std::vector<StatusSlots::Entry> entries = m_slots.TakeJournal(wait);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto now = Clock::now();
    if (m_mode == Mode::Terminal) {
        // Rates are fed on every pass, even when no redraw is due, so a step text that ends a
        // transfer is taken into account between redraws.
        TrackRatesLocked(entries, now);
        if (now - m_lastProgress < kRefreshPeriod)
            return;
        // Bars move without text changes, so the block is redrawn every tick.
        DrawBlockLocked();
        m_lastProgress = now;
        return;
    }
    PrintJournalLocked(entries);
    if (now - m_lastProgress < kRefreshPeriod)
        return;
    // The rate limit counts printed progress texts only, so one that comes
    // after a quiet spell can go out at once.
    if (m_mode == Mode::Lines) {
        if (PrintProgressLocked())
            m_lastProgress = now;
    } else if (PrintProgressLocked() | PrintBarsLocked()) {
        m_lastProgress = now;
    }
}

void ConsoleDialog::Finish(const char* result, int exitCode, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_mode) {
    case Mode::Terminal:
        // One last draw, outside the rate limit and with rates fed from the remaining journal,
        // leaves the final state on screen.
        TrackRatesLocked(m_slots.TakeJournal(), Clock::now());
        DrawBlockLocked();
        break;
    case Mode::Lines:
    case Mode::Json:
        PrintJournalLocked(m_slots.TakeJournal());
        // Remaining progress texts are printed regardless of the 100 ms limit, so the last amount
        // is not dropped.
        PrintProgressLocked();
        break;
    }
    if (m_mode != Mode::Json) {
        std::fprintf(m_out, "result: %s\n", result);
        std::fflush(m_out);
        return;
    }
    // Final bar positions go out before the result record, which is the last Json line.
    PrintBarsLocked();
    std::string record = "{\"type\":\"result\",\"result\":" + JsonString(result) +
                         ",\"exit\":" + std::to_string(exitCode) +
                         ",\"status\":" + JsonString(m_slots.Get(0));
    // For example, result "stopped" with an empty reason and a last message "X" gives
    // ,"reason":"X"; with no message either, the last line-0 text is used.
    if (std::strcmp(result, "completed") != 0) {
        const std::string why = !reason.empty()          ? reason
                                : !m_lastMessage.empty() ? m_lastMessage
                                                         : m_slots.Get(0);
        record += ",\"reason\":" + JsonString(why);
    }
    record += "}\n";
    std::fputs(record.c_str(), m_out);
    std::fflush(m_out);
}
