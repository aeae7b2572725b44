// The console launcher's dialog: the engine's reporting surface kept in
// memory and printed by the main thread.
//
// The worker thread stores texts and bar positions under one mutex; the main
// thread prints them (Pump) at most ten times a second, so per-chunk progress
// texts never wait for the output. Three forms of output:
//   - Terminal: the status block (lines 0, 1, 2, 4 and both bars, with the
//     transfer speed and time left beside the bars) is redrawn in place.
//   - Lines: every step text becomes one "line N: TEXT" line, in order;
//     progress texts at most ten times a second, never after a step text
//     that came later; message boxes go to the error stream as
//     "message: TEXT".
//   - Json: the same events as Lines, plus the bar positions, as one JSON
//     object per line on the output stream (schema in JsonRecord below).
#pragma once

#include "app/console/TransferRate.h"
#include "platform/StatusSlots.h"
#include "update/PatchDialog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class ConsoleBar : public IProgressBar {
public:
    int SetPos(int pos) override { return m_pos.exchange(pos); }
    int GetPos() const override { return m_pos.load(); }
    void GetRange(int& lower, int& upper) const override {
        lower = 0;
        upper = kUpper;
    }
    static constexpr int kUpper = 441;

private:
    std::atomic<int> m_pos{0};
};

class ConsoleDialog : public PatchDialogBase {
public:
    enum class Outcome { Running, Completed, Closed };
    enum class Mode { Lines, Terminal, Json };

    ConsoleDialog(FILE* out, FILE* err, Mode mode);

    IProgressBar& CurrentFileBar() override { return m_currentBar; }
    IProgressBar& TotalBar() override { return m_totalBar; }
    void ShowUpdateComplete() override;
    void EndDialogCancel() override;

    // Prints a message-box text (worker or main thread).
    void PrintMessage(const std::string& text);
    // Waits up to `wait` for news (a step text, or the worker's end), then
    // prints what is due. Main thread only.
    void Pump(std::chrono::milliseconds wait);
    // The worker has returned. With `wake`, a waiting Pump comes back at
    // once, so the program ends without waiting out the rest of its tick;
    // without, the end shows at the next tick.
    void WorkerEnded(bool wake = true);
    bool workerEnded() const;
    // Prints everything still pending (progress texts included) and the
    // final result: "result: RESULT", or in Json mode the result object,
    // which carries `exitCode` and, unless the update completed, a reason:
    // `reason` when given, else the last message-box text, else the last
    // text of status line 0. Main thread only, after the worker has ended.
    void Finish(const char* result, int exitCode = 0, const std::string& reason = "");

    Outcome outcome() const { return m_outcome.load(); }
    // StartUpdate found no usable version record.
    bool versionRecordUnusable() const { return m_versionRecordUnusable; }

protected:
    void WriteStatus(int slot, const char* text, StatusKind kind) override;
    void CannotStart() override;

private:
    std::string StatusRecord(int slot, const std::string& text) const;
    // Prints the journal's entries; progress texts among them only while
    // the rate allows one.
    void PrintJournalLocked(const std::vector<StatusSlots::Entry>& entries);
    bool PrintProgressLocked();
    bool PrintBarsLocked();
    void TrackRatesLocked(const std::vector<StatusSlots::Entry>& entries,
                          std::chrono::steady_clock::time_point now);
    void DrawBlockLocked();
    void EraseBlockLocked();

    FILE* m_out;
    FILE* m_err;
    const Mode m_mode;
    // Terminal: the newest texts only; Lines and Json: every step text in
    // order, with the progress texts that came before them.
    StatusSlots m_slots;
    ConsoleBar m_currentBar;
    ConsoleBar m_totalBar;
    std::atomic<Outcome> m_outcome{Outcome::Running};
    bool m_versionRecordUnusable = false;

    std::mutex m_mutex; // the output and everything below
    int m_drawnLines = 0;
    std::chrono::steady_clock::time_point m_lastProgress{};
    int m_printedBars[2] = {0, 0}; // Json: positions last printed (bars start at 0)
    std::string m_lastMessage;
    TransferRate m_fileRate;  // Terminal: from the amounts in line 0
    TransferRate m_totalRate; // Terminal: from the amounts in line 2
};
