// The position-log library against a real collector on 127.0.0.1.
#include "report/PosLog.h"
#include "report/VelReport.h"

#include "Collector.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
    Collector collector(std::chrono::milliseconds(300));
    ScopedCollectorUrl env(collector.Url().c_str());
    auto start = Clock::now();
    SendPosLog(251);
    SendPosLog(271);
    EXPECT_LT(SecondsSince(start), 0.2);
    ASSERT_TRUE(collector.WaitFor(2, std::chrono::seconds(10)));
    EXPECT_EQ(collector.Bodies(),
              (std::vector<std::string>{"id=(NULL)&value=251", "id=(NULL)&value=271"}));
}

TEST(PosLog, AsyncQueueIsBoundedAndNeverBlocksTheCaller) {
    SilentListener stalled;
    ScopedCollectorUrl env(stalled.Url().c_str());
    auto start = Clock::now();
    for (int i = 0; i < 2000; ++i)
        VelReportSendPosLog("id=(NULL)&value=271");
    EXPECT_LT(SecondsSince(start), 0.5);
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
    Collector collector;
    std::string asFtp = collector.Url();
    asFtp.replace(0, 4, "ftp");
    struct Case {
        const char* name;
        const char* url;
    } cases[] = {{"variable unset", nullptr}, {"variable empty", ""}, {"not http", asFtp.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCollectorUrl env(c.url);
        auto start = Clock::now();
        VelReportSendPosLog("id=(NULL)&value=251");
        SendPosLogSync(272);
        EXPECT_LT(SecondsSince(start), 0.5);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(collector.Bodies().empty());
}

TEST(PosLog, PendingDeliveryDoesNotKeepTheProcessAlive) {
    SKIP_TIME_BOUNDS_UNDER_TSAN();
    SilentListener stalled;
    auto start = Clock::now();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VELREPORT_URL", stalled.Url().c_str(), 1);
        VelReportSendPosLog("id=(NULL)&value=251");
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // delivery under way
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(SecondsSince(start), 2.0);
}
