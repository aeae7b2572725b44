/*
 * Checks that FileTimeFromUnix and FileTimeToUnix convert between Unix seconds plus nanoseconds
 * and FILETIME's 100-nanosecond ticks counted from 1601, and that times before 1601 become a zero
 * FILETIME.
 */
#include "archive/FileTime.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(FileTimeTest, ConvertsBetweenEpochs) {
    struct Case {
        int64_t seconds;
        uint32_t nanoseconds;
        uint64_t ticks;
    } cases[] = {
        {0, 0, 116444736000000000ULL},
        {1, 100, 116444736010000001ULL},
        {-11644473600LL, 0, 0},
        {1700000000, 999999900, 133444736009999999ULL},
    };
    for (const auto& c : cases) {
        const FILETIME ft = FileTimeFromUnix(c.seconds, c.nanoseconds);
        // The two 32-bit halves are joined into one tick count; for {1, 100} that is
        // 116444736000000000 + 10000000 + 1, one second and one tick past the Unix epoch.
        EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ticks) << c.seconds;
        int64_t s = 0;
        uint32_t ns = 0;
        FileTimeToUnix(ft, s, ns);
        EXPECT_EQ(s, c.seconds);
        EXPECT_EQ(ns, c.nanoseconds);
    }
    const FILETIME early = FileTimeFromUnix(-20000000000LL, 0); // before 1601
    EXPECT_EQ(early.dwLowDateTime, 0u);
    EXPECT_EQ(early.dwHighDateTime, 0u);
}
