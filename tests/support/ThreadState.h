// What a thread of this process is doing, read from /proc: for tests that
// must know a thread has reached a wait before they check what it has not
// done, instead of sleeping for a while and hoping.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

pid_t CurrentThreadId();

// The system call the thread `tid` of this process is blocked in; -1 while
// it runs or when it has ended.
long BlockedSystemCall(pid_t tid);

// Waits until `tid` is blocked in one of `calls`; false when it has ended
// first or `limit` has passed.
bool WaitUntilBlockedIn(pid_t tid, std::initializer_list<long> calls,
                        std::chrono::seconds limit = std::chrono::seconds(30));

// A sleep (nanosleep, clock_nanosleep).
bool WaitUntilSleeping(pid_t tid);
// A wait for input on descriptors (poll, ppoll, select, epoll).
bool WaitUntilWaitingForInput(pid_t tid);

// A thread whose id is known to the test that started it.
class WatchedThread {
public:
    explicit WatchedThread(std::function<void()> work);
    ~WatchedThread(); // joins
    WatchedThread(const WatchedThread&) = delete;
    WatchedThread& operator=(const WatchedThread&) = delete;

    pid_t id() const; // waits until the thread has started
    void join();

private:
    std::atomic<pid_t> m_id{0};
    std::thread m_thread;
};
