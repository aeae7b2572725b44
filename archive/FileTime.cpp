/*
 * Converts between FILETIME's 100 ns ticks since 1601 and Unix seconds plus nanoseconds, shifting
 * by the seconds between the two epochs.
 */
#include "archive/FileTime.h"

namespace {

// Number of 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

} // namespace

FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    FILETIME result{0, 0};
    if (seconds < -kEpochDifferenceSeconds)
        return result; // before 1601: the earliest time a FILETIME can hold
    // For example, seconds 0 and nanoseconds 250 give 116444736000000002 ticks; the part below 100
    // ns is dropped.
    const uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDifferenceSeconds) *
                               static_cast<uint64_t>(kTicksPerSecond) +
                           nanoseconds / 100;
    result.dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return result;
}

void FileTimeToUnix(const FILETIME& time, int64_t& seconds, uint32_t& nanoseconds) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Ticks 0 give seconds -11644473600 and nanoseconds 0.
    seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifferenceSeconds;
    nanoseconds = static_cast<uint32_t>(ticks % kTicksPerSecond) * 100;
}
