// The status text slots of the launcher window, shared between the patch
// worker (writer) and the UI thread's refresh timer (reader).
//
// Five lines: 0, 1, 2 and 4, with 3 an alias of 0. A write copies the text
// under the lock and then raises the changed flag; the timer clears the flag
// before it reads, so a write racing with a tick shows at the next tick at
// the latest. Callable from any thread.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>

class StatusSlots {
public:
    StatusSlots();

    // Puts back the initial texts: "", "Current File", "Total", "",
    // "Patch Server :". Does not touch the changed flag.
    void Reset();
    // Slot 0 or 3 writes line 0; 1, 2, 4 their own line; any other index
    // writes nothing. The changed flag is raised in every case.
    void Set(int slot, const char* text);
    std::string Get(int slot) const;

    // True (and cleared) when something was written since the last call.
    bool TakeChanged() { return m_changed.exchange(0) != 0; }
    void ClearChanged() { m_changed = 0; }

    // Runs `fn(lines)` with the lock held, for a consistent copy of all
    // lines (the window's data exchange). `fn` must not call back into this.
    template <class Fn> void WithLines(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_lines);
    }

private:
    mutable std::mutex m_mutex;
    std::array<std::string, 5> m_lines;
    std::atomic<int> m_changed{0};
};
