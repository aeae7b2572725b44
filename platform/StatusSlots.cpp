/*
 * Keeps the five status lines, their kinds and an optional journal under one mutex, for writer
 * threads that call Set and readers that poll or drain them. Set maps the slot to a line, stores
 * the text, and either appends a journal entry and wakes a waiting TakeJournal, or, in Steps mode,
 * only marks a progress text pending with its time. Pending texts leave in line order when the
 * next step arrives or through TakePendingProgress. The changed flag is an atomic raised after the
 * lock is dropped, so TakeChanged never waits on the mutex.
 */
#include "platform/StatusSlots.h"

namespace {
constexpr int kLines[] = {0, 1, 2, 4};
} // namespace

StatusSlots::StatusSlots(Journal journal) : m_journalMode(journal) {
    Reset();
}

int StatusSlots::LineOf(int slot) {
    if (slot == 3)
        return 0;
    return slot >= 0 && slot <= 4 ? slot : -1;
}

void StatusSlots::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines = {"", "Current File", "Total", "", "Patch Server :"};
    m_kinds.fill(StatusKind::Step);
    m_pending.fill(false);
}

void StatusSlots::Set(int slot, const char* text, StatusKind kind) {
    const int line = LineOf(slot);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the line check, so writes to slots that map to -1 count too.
        ++m_writes;
        if (line >= 0) {
            const auto index = static_cast<size_t>(line);
            const auto now = Clock::now();
            bool entered = false;
            if (m_journalMode == Journal::Steps && kind == StatusKind::Step) {
                // Progress texts still unread keep their place before it.
                MovePendingProgressLocked(m_journal);
                m_pending[index] = false;
            }
            // A null text is stored as an empty string.
            m_lines[index] = text ? text : "";
            m_kinds[index] = kind;
            if (m_journalMode == Journal::Steps && kind == StatusKind::Progress) {
                m_pending[index] = true;
                m_pendingAt[index] = now;
            } else if (m_journalMode != Journal::None) {
                m_journal.push_back({line, m_lines[index], kind, now});
                entered = true;
            }
            // Only a journal append wakes the reader, so a pending-only progress write leaves a
            // waiting TakeJournal asleep.
            if (entered)
                m_entered.notify_all();
        }
    }
    // Raised outside the lock and even for a slot that writes nothing.
    m_changed = 1;
}

void StatusSlots::MovePendingProgressLocked(std::vector<Entry>& into) {
    for (int line : kLines) {
        const auto index = static_cast<size_t>(line);
        if (!m_pending[index])
            continue;
        into.push_back({line, m_lines[index], StatusKind::Progress, m_pendingAt[index]});
        m_pending[index] = false;
    }
}

std::string StatusSlots::Get(int slot) const {
    const int line = LineOf(slot);
    if (line < 0)
        return std::string();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines[static_cast<size_t>(line)];
}

StatusKind StatusSlots::KindOf(int slot) const {
    const int line = LineOf(slot);
    if (line < 0)
        return StatusKind::Step;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kinds[static_cast<size_t>(line)];
}

long StatusSlots::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<StatusSlots::Entry> StatusSlots::JournalCopy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

std::vector<StatusSlots::Entry> StatusSlots::TakeJournal(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A zero wait returns at once; the predicate covers spurious wakeups, and m_wakeReader is
    // never cleared, so after EndWriting every later wait ends at once.
    if (wait.count() > 0)
        m_entered.wait_for(lock, wait, [&] { return !m_journal.empty() || m_wakeReader; });
    std::vector<Entry> taken;
    // The swap leaves the journal empty for the next writes.
    taken.swap(m_journal);
    return taken;
}

void StatusSlots::EndWriting(bool wakeReader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writingEnded = true;
    if (wakeReader) {
        m_wakeReader = true;
        m_entered.notify_all();
    }
}

bool StatusSlots::writingEnded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writingEnded;
}

// Outside Steps mode nothing is ever marked pending, so this returns an empty list.
std::vector<StatusSlots::Entry> StatusSlots::TakePendingProgress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> taken;
    MovePendingProgressLocked(taken);
    return taken;
}
