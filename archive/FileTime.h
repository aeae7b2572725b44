// FILETIME (100 ns ticks since 1601) <-> Unix time, for the times the 7-Zip
// library reports for archive items and the times files get on disk. Pure
// functions, callable from any thread.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
void FileTimeToUnix(const FILETIME& time, int64_t& seconds, uint32_t& nanoseconds);
