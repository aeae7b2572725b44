// The five status text slots of the reporting surface, with their rules in
// one place for every front-end: the window, the console launcher and the
// tests' recording surfaces.
//
// Lines 0, 1, 2 and 4; slot 3 writes line 0; any other slot writes nothing.
// Each line holds its newest text and the kind it was written with (a step
// of the update, or a progress text that follows a transfer chunk by chunk).
// A write copies the text under the lock and then raises the changed flag,
// also for a slot that writes nothing; a reader clears the flag before it
// reads, so a write racing with a read shows at the next read at the latest.
//
// A journal, when asked for, keeps writes in order for a reader that must
// see them all, not only the newest text of each line:
//   Journal::Steps - every step text; a progress text only when a step text
//                    comes while it is still the newest, unread text of its
//                    line, just before that step (so it keeps its place);
//                    the newest progress texts otherwise wait as pending.
//   Journal::Every - every text, progress texts included.
//
// Callable from any thread (the worker, the 7-Zip decoder's threads, the UI
// thread, the console's main thread).
#pragma once

#include "platform/StatusSurface.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class StatusSlots {
public:
    using Clock = std::chrono::steady_clock;
    enum class Journal { None, Steps, Every };

    struct Entry {
        int line; // 0, 1, 2 or 4
        std::string text;
        StatusKind kind;
        Clock::time_point at; // when it was written
    };

    explicit StatusSlots(Journal journal = Journal::None);

    // The line a slot writes: 0..4 with 3 as 0; -1 for any other slot.
    static int LineOf(int slot);

    // Puts back the initial texts: "", "Current File", "Total", "",
    // "Patch Server :", all steps. Does not touch the changed flag or the
    // journal.
    void Reset();
    void Set(int slot, const char* text, StatusKind kind = StatusKind::Step);
    std::string Get(int slot) const;
    StatusKind KindOf(int slot) const;
    // Set calls so far, including those for slots that write nothing.
    long writes() const;

    // True (and cleared) when something was written since the last call.
    bool TakeChanged() { return m_changed.exchange(0) != 0; }
    void ClearChanged() { m_changed = 0; }

    // Runs `fn(lines)` with the lock held, for a consistent copy of all
    // lines. `fn` must not call back into this object.
    template <class Fn> void WithLines(Fn&& fn) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_lines);
    }

    // The journal so far, in order (it stays).
    std::vector<Entry> JournalCopy() const;
    // Waits up to `wait` for an entry (or for EndWriting to wake it), then
    // hands over and forgets the journal so far (possibly empty).
    std::vector<Entry> TakeJournal(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // The writer is done. With `wakeReader`, a waiting TakeJournal returns
    // at once, and later ones do not wait. Both happen under the lock, so a
    // reader that sees writingEnded() may destroy this object: the writer
    // touches it no more.
    void EndWriting(bool wakeReader = true);
    bool writingEnded() const;
    // Journal::Steps: hands over the newest progress texts that are neither
    // taken nor entered in the journal, in line order, and marks them read.
    std::vector<Entry> TakePendingProgress();

private:
    // Moves the unread progress texts, in line order, to `into`; m_mutex held.
    void MovePendingProgressLocked(std::vector<Entry>& into);

    const Journal m_journalMode;
    mutable std::mutex m_mutex;
    std::condition_variable m_entered;
    std::array<std::string, 5> m_lines;
    std::array<StatusKind, 5> m_kinds{};
    std::array<bool, 5> m_pending{}; // Steps: unread progress text
    std::array<Clock::time_point, 5> m_pendingAt{};
    std::vector<Entry> m_journal;
    bool m_writingEnded = false;
    bool m_wakeReader = false;
    long m_writes = 0;
    std::atomic<int> m_changed{0};
};
