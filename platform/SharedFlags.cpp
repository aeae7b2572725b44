/*
 * Three process-wide atomic flags, which ResetSharedFlags clears together.
 */
#include "platform/SharedFlags.h"

std::atomic<int> g_runningFlag{0};
std::atomic<int> g_cancelFlag{0};
std::atomic<int> g_pauseFlag{0};

void ResetSharedFlags() {
    g_runningFlag = 0;
    g_cancelFlag = 0;
    g_pauseFlag = 0;
}
