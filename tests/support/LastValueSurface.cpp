/*
 * Keeps only the newest position of each bar and the newest text of each slot, with a SetPos call
 * counter, so a long run uses constant memory; each bar guards itself with its own mutex and the
 * texts live in a StatusSlots.
 */
#include "support/LastValueSurface.h"

#include <cstring>

int LastValueBar::SetPos(int pos) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int previous = m_pos;
    m_pos = pos;
    ++m_calls;
    return previous;
}

int LastValueBar::GetPos() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pos;
}

// m_lower and m_upper are set only in the constructor, so they are read without the lock.
void LastValueBar::GetRange(int& lower, int& upper) const {
    lower = m_lower;
    upper = m_upper;
}

long LastValueBar::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void LastValueSurface::WriteStatus(int slot, const char* text, StatusKind kind) {
    m_slots.Set(slot, text, kind);
}

std::string LastValueSurface::Line(int slot) const {
    return m_slots.Get(slot);
}

long LastValueSurface::texts() const {
    return m_slots.writes();
}
