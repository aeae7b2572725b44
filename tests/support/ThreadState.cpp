/*
 * Reads /proc/self/task/<tid>/syscall to learn which system call a thread of this process is
 * blocked in, and polls that until the thread reaches one of a set of calls or a time limit
 * passes. WatchedThread stores its thread's kernel id from inside that thread, so a test can pass
 * id() to those waits.
 */
#include "support/ThreadState.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// "/proc/self/task/<tid>/syscall" is "running", or the number of the call
// the thread is blocked in and its arguments, or "-1 ..." when it is
// blocked outside a call; missing once the thread has ended.
bool ReadSyscallFile(pid_t tid, std::string& text) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return static_cast<bool>(std::getline(in, text));
}

} // namespace

pid_t CurrentThreadId() {
    // The kernel thread id names the directory under /proc/self/task; std::thread::id does not.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

long BlockedSystemCall(pid_t tid) {
    std::string text;
    if (!ReadSyscallFile(tid, text) || text.empty() || text == "running")
        return -1;
    // strtol takes the leading number: a line starting with 7 gives 7, and "-1 ..." gives -1,
    // which matches no call.
    return std::strtol(text.c_str(), nullptr, 10);
}

bool WaitUntilBlockedIn(pid_t tid, std::initializer_list<long> calls, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text;
        // A missing file means the thread has ended, so the wait stops at once instead of running
        // to the limit.
        if (!ReadSyscallFile(tid, text))
            return false;
        const long call = BlockedSystemCall(tid);
        for (long c : calls)
            if (call == c)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool WaitUntilSleeping(pid_t tid) {
    return WaitUntilBlockedIn(tid, {SYS_nanosleep, SYS_clock_nanosleep});
}

bool WaitUntilWaitingForInput(pid_t tid) {
    // Some architectures have only the newer calls.
#if defined(SYS_poll) && defined(SYS_select) && defined(SYS_epoll_wait)
    return WaitUntilBlockedIn(
        tid, {SYS_poll, SYS_ppoll, SYS_select, SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait});
#else
    return WaitUntilBlockedIn(tid, {SYS_ppoll, SYS_pselect6, SYS_epoll_pwait});
#endif
}

// m_id is declared before m_thread, so it already holds 0 when the new thread stores its id.
WatchedThread::WatchedThread(std::function<void()> work)
    : m_thread([this, work = std::move(work)] {
          m_id = CurrentThreadId();
          work();
      }) {}

// Joining keeps std::thread's destructor from calling std::terminate on a still-joinable thread.
WatchedThread::~WatchedThread() {
    join();
}

pid_t WatchedThread::id() const {
    // gettid never gives 0, so 0 still means the thread body has not run yet.
    while (m_id == 0)
        std::this_thread::yield();
    return m_id;
}

void WatchedThread::join() {
    if (m_thread.joinable())
        m_thread.join();
}
