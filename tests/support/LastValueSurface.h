// A status surface that keeps only the newest text of each slot and the
// newest bar positions, and counts the calls: what a window keeps, without
// the history RecordingDialog stores. For benchmarks and long transfers,
// where a million chunks must not pile up in memory.
// All members may be called from any thread.
#pragma once

#include "platform/StatusSlots.h"
#include "platform/StatusSurface.h"

#include <mutex>
#include <string>

class LastValueBar : public IProgressBar {
public:
    explicit LastValueBar(int lower = 0, int upper = 441) : m_lower(lower), m_upper(upper) {}
    int SetPos(int pos) override;
    int GetPos() const override;
    void GetRange(int& lower, int& upper) const override;
    long calls() const; // SetPos calls so far

private:
    mutable std::mutex m_mutex;
    int m_lower, m_upper;
    int m_pos = 0;
    long m_calls = 0;
};

class LastValueSurface : public IStatusSurface {
public:
    IProgressBar& CurrentFileBar() override { return m_current; }
    IProgressBar& TotalBar() override { return m_total; }

    std::string Line(int slot) const;
    long texts() const; // SetStatusText calls so far

    LastValueBar m_current;
    LastValueBar m_total;

protected:
    void WriteStatus(int slot, const char* text, StatusKind kind) override;

private:
    StatusSlots m_slots;
};
