// The position-log library against a real collector on 127.0.0.1.
#include "report/PosLog.h"
#include "report/VelReport.h"

#include "Collector.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A socket that accepts connections into its backlog and never answers.
class SilentListener {
public:
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fd, 16);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Waits until a connection is waiting to be accepted; false after `seconds`.
    bool WaitForConnection(int seconds) const {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, seconds * 1000) == 1;
    }
    // Whether a connection is waiting to be accepted, now.
    bool HasConnection() const { return WaitForConnection(0); }

private:
    int m_fd = -1;
    int m_port = 0;
};

class ScopedCollectorUrl {
public:
    explicit ScopedCollectorUrl(const char* url) {
        if (url)
            setenv("VELREPORT_URL", url, 1);
        else
            unsetenv("VELREPORT_URL");
    }
    ~ScopedCollectorUrl() { unsetenv("VELREPORT_URL"); }
};

} // namespace

// ThreadSanitizer slows every thread switch by an unpredictable amount; the
// time bounds below are checked in the plain and ASan builds only.
#if defined(__SANITIZE_THREAD__)
#define SKIP_TIME_BOUNDS_UNDER_TSAN() GTEST_SKIP() << "time bounds are not measured under TSan"
#else
#define SKIP_TIME_BOUNDS_UNDER_TSAN() (void)0
#endif

TEST(PosLog, SyncEventIsDeliveredWithTheFixedTextBeforeItReturns) {
    Collector collector;
    ScopedCollectorUrl env(collector.Url().c_str());
    SendPosLogSync(272);
    EXPECT_EQ(collector.Bodies(), std::vector<std::string>{"id=(NULL)&value=272"});
}

TEST(PosLog, AsyncEventsReturnAtOnceAndArriveInOrder) {
    // The collector answers nothing until released: a call that waited for
    // the delivery would not return before that.
    Collector collector;
    collector.Hold();
    ScopedCollectorUrl env(collector.Url().c_str());
    auto sent = std::async(std::launch::async, [] {
        SendPosLog(251);
        SendPosLog(271);
    });
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    collector.Release();
    ASSERT_TRUE(collector.WaitFor(2, std::chrono::seconds(10)));
    EXPECT_EQ(collector.Bodies(),
              (std::vector<std::string>{"id=(NULL)&value=251", "id=(NULL)&value=271"}));
}

TEST(PosLog, AsyncQueueIsBoundedAndNeverBlocksTheCaller) {
    // A collector that never answers: each delivery would take the whole
    // time-out, so a caller that waited for room in the queue would be held
    // for hours.
    SilentListener stalled;
    ScopedCollectorUrl env(stalled.Url().c_str());
    auto sent = std::async(std::launch::async, [] {
        for (int i = 0; i < 2000; ++i)
            VelReportSendPosLog("id=(NULL)&value=271");
    });
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(PosLog, SyncCallGivesUpWithinThreeSecondsOnASilentCollector) {
    SKIP_TIME_BOUNDS_UNDER_TSAN();
    SilentListener stalled;
    ScopedCollectorUrl env(stalled.Url().c_str());
    auto start = Clock::now();
    EXPECT_EQ(VelReportSendPosLogSync("id=(NULL)&value=272"), 0);
    double took = SecondsSince(start);
    EXPECT_LT(took, 3.0);
    EXPECT_GT(took, 1.0); // it did wait for an answer
}

TEST(PosLog, EventsWithoutAUsableCollectorAreDroppedSilently) {
    // The ftp URL names a listener that would see any connection made to it.
    SilentListener listener;
    std::string asFtp = listener.Url();
    asFtp.replace(0, 4, "ftp");
    struct Case {
        const char* name;
        const char* url;
    } cases[] = {{"variable unset", nullptr}, {"variable empty", ""}, {"not http", asFtp.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCollectorUrl env(c.url);
        VelReportSendPosLog("id=(NULL)&value=251");
        SendPosLogSync(272);
    }
    // One thread delivers the queued events in order: once a last event has
    // reached a real collector, every event queued before it has been handled.
    Collector collector;
    ScopedCollectorUrl env(collector.Url().c_str());
    SendPosLog(999);
    ASSERT_TRUE(collector.WaitFor(1, std::chrono::seconds(30)));
    EXPECT_EQ(collector.Bodies(), std::vector<std::string>{"id=(NULL)&value=999"});
    EXPECT_FALSE(listener.HasConnection());
}

// Run in a fresh process by the test below (a forked copy of this one
// would have no delivery thread once an earlier test started it): queues
// one event, then exits once its standard input ends.
TEST(PosLogChild, DISABLED_QueuesAnEventAndExitsWhenToldTo) {
    VelReportSendPosLog("id=(NULL)&value=251");
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    std::exit(0);
}

TEST(PosLog, PendingDeliveryDoesNotKeepTheProcessAlive) {
    SKIP_TIME_BOUNDS_UNDER_TSAN();
    SilentListener stalled;
    int toldToExit[2];
    ASSERT_EQ(pipe(toldToExit), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(toldToExit[0], 0);
        close(toldToExit[1]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        setenv("VELREPORT_URL", stalled.Url().c_str(), 1);
        execl("/proc/self/exe", "report_tests",
              "--gtest_filter=PosLogChild.DISABLED_QueuesAnEventAndExitsWhenToldTo",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toldToExit[0]);
    // The delivery is under way once the collector has its connection.
    EXPECT_TRUE(stalled.WaitForConnection(30));
    auto start = Clock::now();
    close(toldToExit[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // About 1.3 s of grace at exit; a delivery left to its own time-out
    // would hold the process for 10 s.
    EXPECT_LT(SecondsSince(start), 5.0);
}
