// Transfer speed and time left for the console launcher's terminal view,
// worked out from the amount texts the engine writes during downloads
// ("1,234 / 5,678 kb").
//
// Not thread-safe: the console dialog calls it under its own lock.
#pragma once

#include <chrono>
#include <deque>
#include <string>

// Reads "DONE / OF kb" (numbers grouped with commas) into kilobytes. False
// for any other text.
bool ParseAmountText(const std::string& text, long long& doneKb, long long& ofKb);

class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    // Records an amount seen at `now`. An amount below the last one (the next
    // file) starts the measurement over.
    void Add(long long doneKb, long long ofKb, Clock::time_point now);
    // Forgets everything (the transfer has ended).
    void Reset();
    // "1.2 MB/s  0:12 left" as of `now`; only the speed while the total is
    // unknown or already reached; empty until half a second has been measured.
    std::string Text(Clock::time_point now) const;

    // Human forms used by Text, e.g. "512 KB/s" and "1:05:09".
    static std::string SpeedText(double kbPerSecond);
    static std::string DurationText(long long seconds);

private:
    struct Sample {
        Clock::time_point when;
        long long kb;
    };
    std::deque<Sample> m_samples; // at most one per 100 ms, the last 5 s
    Sample m_latest{};
    long long m_ofKb = 0;
    bool m_active = false;
};
