/*
 * Turns successive "DONE / OF kb" texts into a speed and a time left. Add keeps the newest amount
 * plus a thinned history of samples, and Reset clears everything when the transfer ends. Text
 * compares the newest amount with the oldest sample of the last three seconds, and SpeedText and
 * DurationText format the results.
 */
#include "app/console/TransferRate.h"

#include <cstdio>

namespace {

constexpr auto kSampleSpacing = std::chrono::milliseconds(100);
constexpr auto kWindow = std::chrono::seconds(3);
constexpr auto kKeep = std::chrono::seconds(5);
constexpr auto kShortestMeasure = std::chrono::milliseconds(500);

// A comma-grouped decimal number in text[begin, end).
bool ParseGrouped(const std::string& text, size_t begin, size_t end, long long& value) {
    if (begin >= end)
        return false;
    value = 0;
    bool digits = false;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        // Commas are skipped wherever they stand, so "1,234" reads as 1234; a run of only commas
        // has no digits and fails.
        if (c == ',')
            continue;
        if (c < '0' || c > '9')
            return false;
        // The bound is checked before multiplying, so value*10 + 9 never overflows a long long; a
        // longer number makes the text fail as an amount.
        if (value > (1LL << 50))
            return false;
        value = value * 10 + (c - '0');
        digits = true;
    }
    return digits;
}

} // namespace

bool ParseAmountText(const std::string& text, long long& doneKb, long long& ofKb) {
    static const char kSuffix[] = " kb";
    const size_t suffix = sizeof kSuffix - 1;
    if (text.size() < suffix || text.compare(text.size() - suffix, suffix, kSuffix) != 0)
        return false;
    const size_t slash = text.find(" / ");
    if (slash == std::string::npos)
        return false;
    return ParseGrouped(text, 0, slash, doneKb) &&
           ParseGrouped(text, slash + 3, text.size() - suffix, ofKb);
}

void TransferRate::Add(long long doneKb, long long ofKb, Clock::time_point now) {
    if (m_active && doneKb < m_latest.kb)
        Reset();
    // m_latest follows every call, while samples are kept only 100 ms apart, so the speed always
    // uses the newest amount.
    m_latest = {now, doneKb};
    m_ofKb = ofKb;
    m_active = true;
    if (m_samples.empty() || now - m_samples.back().when >= kSampleSpacing)
        m_samples.push_back(m_latest);
    // Samples older than 5 s are dropped, but the last one always stays.
    while (m_samples.size() > 1 && now - m_samples.front().when > kKeep)
        m_samples.pop_front();
}

void TransferRate::Reset() {
    m_samples.clear();
    m_latest = {};
    m_ofKb = 0;
    m_active = false;
}

std::string TransferRate::Text(Clock::time_point now) const {
    if (!m_active || m_samples.empty())
        return "";
    // The oldest sample inside the window, or the newest one when the
    // transfer has been still for longer than that (the speed then falls).
    const Sample* base = &m_samples.back();
    for (const Sample& sample : m_samples) {
        if (now - sample.when <= kWindow) {
            base = &sample;
            break;
        }
    }
    // Example: a sample of 1000 kb at 0 s, latest 3000 kb, now 2 s and of 10000 give 1000 KB/s
    // with 7000 kb left, shown as "1000 KB/s  0:07 left".
    const auto measured = now - base->when;
    if (measured < kShortestMeasure)
        return "";
    const double seconds = std::chrono::duration<double>(measured).count();
    const double speed = static_cast<double>(m_latest.kb - base->kb) / seconds;
    std::string text = SpeedText(speed);
    const long long left = m_ofKb - m_latest.kb;
    constexpr double kLongestShown = 100.0 * 3600; // beyond that the estimate says nothing
    // A speed of zero yields the cap, so no time left is shown.
    const double secondsLeft = speed > 0 ? static_cast<double>(left) / speed : kLongestShown;
    if (left > 0 && secondsLeft < kLongestShown)
        text += "  " + DurationText(static_cast<long long>(secondsLeft + 0.5)) + " left";
    return text;
}

std::string TransferRate::SpeedText(double kbPerSecond) {
    char text[32];
    if (kbPerSecond < 0)
        kbPerSecond = 0;
    if (kbPerSecond >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f GB/s", kbPerSecond / (1024 * 1024));
    else if (kbPerSecond >= 1024)
        std::snprintf(text, sizeof text, "%.1f MB/s", kbPerSecond / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f KB/s", kbPerSecond);
    return text;
}

std::string TransferRate::DurationText(long long seconds) {
    char text[32];
    if (seconds < 0)
        seconds = 0;
    // Example: 3909 seconds gives "1:05:09"; 65 gives "1:05".
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}
