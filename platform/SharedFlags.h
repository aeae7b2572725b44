// Process-wide values shared between the UI thread and the patch worker.
//
// Each flag has one writing side and is polled by the other; atomics give the
// plain-store / eventual-visibility behaviour without data races.
//   g_runningFlag: written by the worker (1 at start, 0 on every way out).
//   g_cancelFlag:  set to 1 by a confirmed cancel, never cleared.
//   g_pauseFlag:   1 while the "cancel downloading?" question is open.
#pragma once

#include <atomic>

extern std::atomic<int> g_runningFlag;
extern std::atomic<int> g_cancelFlag;
extern std::atomic<int> g_pauseFlag;

// Puts every flag back to its process-start value (tests only).
void ResetSharedFlags();
