#include "launcher/StatusSlots.h"

StatusSlots::StatusSlots() {
    Reset();
}

void StatusSlots::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines = {"", "Current File", "Total", "", "Patch Server :"};
}

void StatusSlots::Set(int slot, const char* text) {
    if (slot == 3)
        slot = 0;
    if (slot >= 0 && slot <= 4 && slot != 3) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines[static_cast<size_t>(slot)] = text ? text : "";
    }
    // Raised even when the index is out of range, and after the lock is released.
    m_changed = 1;
}

std::string StatusSlots::Get(int slot) const {
    if (slot == 3)
        slot = 0;
    if (slot < 0 || slot > 4)
        return std::string();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines[static_cast<size_t>(slot)];
}
