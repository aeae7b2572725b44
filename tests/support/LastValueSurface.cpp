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

void LastValueBar::GetRange(int& lower, int& upper) const {
    lower = m_lower;
    upper = m_upper;
}

long LastValueBar::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void LastValueSurface::SetStatusText(int slot, const char* text) {
    if (slot == 3)
        slot = 0;
    size_t length = text ? strnlen(text, sizeof m_lines[0] - 1) : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_texts;
    if (slot < 0 || slot > 4)
        return;
    std::memcpy(m_lines[slot], text ? text : "", length);
    m_lines[slot][length] = '\0';
}

std::string LastValueSurface::Line(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return slot >= 0 && slot <= 4 ? m_lines[slot == 3 ? 0 : slot] : "";
}

long LastValueSurface::texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}
