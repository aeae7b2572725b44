// The helper's HTTP operations against the misbehaving test server: texts,
// sizes, downloads with their bars and texts, failures, pause and cancel.
#include "update/AutoUpgrade.h"

#include "platform/InstallDir.h"
#include "platform/InternetSession.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"
#include "support/Ports.h"
#include "support/Recorder.h"
#include "support/TestHttpServer.h"
#include "support/ThreadState.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reply = TestHttpServer::Reply;
using Texts = std::vector<std::string>;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + i / 1024) & 0xFF);
    return s;
}

std::string Msg(unsigned id) {
    return LoadStringResource(id);
}

bool Contains(const Texts& texts, const std::string& part) {
    for (const auto& t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

class AutoUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSharedFlags();
        g_archiveByteCounter = 0;
        SetInstallDirectory(install.path());
        GetInternetTimeouts(m_connect, m_stall);
    }
    void TearDown() override {
        SetInternetTimeouts(m_connect, m_stall);
        ResetSharedFlags();
        server.ReleaseStalls();
    }

    std::string Base() const { return server.BaseUrl(); }
    int Archive(const char* name, int batchTotal) {
        return helper.DownloadArchive(Base().c_str(), name, &dialog, &dialog.m_current,
                                      &dialog.m_total, batchTotal);
    }

    TempDir install;
    TestHttpServer server;
    MessageBoxRecorder boxes;
    RecordingDialog dialog;
    CAutoUpgrade helper;
    long m_connect = 0, m_stall = 0;
};

TEST(FormatThousandsTest, GroupsDigitsByThree) {
    struct Case {
        int value;
        const char* text;
    } cases[] = {
        {7, "7"},
        {1000, "1,000"},
        {1005, "1,005"},
        {1000000, "1,000,000"},
        {1234567, "1,234,567"},
        {2147483647, "2,147,483,647"},
        {999, "999"},
        {10010, "10,010"},
        {0, "0"},
        {-1234, "-1,234"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(FormatThousands(c.value), c.text) << c.value;
}

TEST_F(AutoUpgradeTest, FetchTextKeepsAtMost999Bytes) {
    struct Case {
        const char* what;
        Reply reply;
        std::string expected;
    } cases[] = {
        {"small", TestHttpServer::Body("1003\r\n"), "1003\r\n"},
        {"empty", TestHttpServer::Body(""), ""},
        {"long", TestHttpServer::Body(std::string(1500, 'x')), std::string(999, 'x')},
        {"no length", TestHttpServer::NoLength("2\r\nhttp://a/\r\n"), "2\r\nhttp://a/\r\n"},
        {"more than announced", TestHttpServer::Announcing(std::string(1500, 'y'), 1200),
         std::string(999, 'y')},
        {"slow", TestHttpServer::Trickle(std::string(1200, 'z'), 100, 2), std::string(999, 'z')},
        // A 200 answer that is not a number is still text; reading it is the caller's job.
        {"not a number", TestHttpServer::Body("<html>oops</html>"), "<html>oops</html>"},
    };
    for (auto& c : cases) {
        server.SetReply("/t.txt", c.reply);
        const char* text = helper.FetchText(Base().c_str(), "t.txt");
        ASSERT_NE(text, nullptr) << c.what;
        EXPECT_EQ(std::string(text), c.expected) << c.what;
    }
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(AutoUpgradeTest, FetchTextFailures) {
    SetInternetTimeouts(0, 1);
    Reply reset;
    reset.resetBeforeHeaders = true;
    Reply garbage;
    garbage.raw = "garbage\r\n\r\n";
    std::string refused = DeadUrl();
    struct Case {
        const char* what;
        std::optional<Reply> reply;
        std::string base;
        Texts messages;
    } cases[] = {
        {"404 page", TestHttpServer::Error(404), Base(), {Msg(IDS_CANNOT_CONNECT)}},
        {"500 page", TestHttpServer::Error(500), Base(), {Msg(IDS_CANNOT_CONNECT)}},
        {"refused", std::nullopt, refused, {Msg(IDS_CANNOT_CONNECT)}},
        {"reset before answer", reset, Base(), {Msg(IDS_CANNOT_CONNECT)}},
        {"garbage answer", garbage, Base(), {Msg(IDS_CANNOT_CONNECT)}},
        // Failures after the answer began give no text and no message.
        {"reset mid-body", TestHttpServer::ResetAfter(std::string(900, 'r'), 300), Base(), {}},
        {"stall mid-body", TestHttpServer::StallAfter(std::string(900, 's'), 300), Base(), {}},
        {"cut short", TestHttpServer::Announcing("10", 4), Base(), {}},
    };
    for (auto& c : cases) {
        MessageBoxRecorder local;
        if (c.reply)
            server.SetReply("/t.txt", *c.reply);
        EXPECT_EQ(helper.FetchText(c.base.c_str(), "t.txt"), nullptr) << c.what;
        EXPECT_EQ(local.Texts(), c.messages) << c.what;
        server.ReleaseStalls();
    }
}

TEST_F(AutoUpgradeTest, EveryRequestAsksForTheFileItselfAndRefusesEncodedAnswers) {
    server.SetReply("/t.txt", TestHttpServer::Body("1003"));
    server.SetReply("/a.7z", TestHttpServer::Body(Pattern(3000)));
    ASSERT_NE(helper.FetchText(Base().c_str(), "t.txt"), nullptr);
    EXPECT_NE(server.LastRequestHead("/t.txt").find("\r\nAccept-Encoding: identity"),
              std::string::npos);
    EXPECT_EQ(helper.QueryPatchSize(Base().c_str(), 0, 1), 0);
    EXPECT_NE(server.LastRequestHead("/1.7z").find("\r\nAccept-Encoding: identity"),
              std::string::npos);
    EXPECT_EQ(Archive("a.7z", 3000), 1);
    EXPECT_NE(server.LastRequestHead("/a.7z").find("\r\nAccept-Encoding: identity"),
              std::string::npos);

    // A server that compresses anyway sends bytes that are not the file's.
    Reply gzipped = TestHttpServer::Body(std::string("\x1f\x8b\x08\x00rest", 8));
    gzipped.extraHeaders = {"Content-Encoding: gzip"};
    server.SetReply("/z.txt", gzipped);
    server.SetReply("/z.7z", gzipped);
    MessageBoxRecorder local;
    EXPECT_EQ(helper.FetchText(Base().c_str(), "z.txt"), nullptr);
    EXPECT_EQ(Archive("z.7z", 3000), 0);
    EXPECT_FALSE(FileExists(install / "z.7z"));
    EXPECT_EQ(local.Texts(), (Texts{Msg(IDS_CANNOT_CONNECT), Msg(IDS_CONNECT_FAILED)}));

    // "identity" named by the server is the file itself.
    Reply identity = TestHttpServer::Body("1004");
    identity.extraHeaders = {"Content-Encoding: identity"};
    server.SetReply("/i.txt", identity);
    EXPECT_STREQ(helper.FetchText(Base().c_str(), "i.txt"), "1004");
}

TEST_F(AutoUpgradeTest, FetchTextWithShortUrlWarnsThenTries) {
    // "" + "ip.txt" is 6 characters: message 104, then the open fails: 105.
    EXPECT_EQ(helper.FetchText("", "ip.txt"), nullptr);
    EXPECT_EQ(boxes.Texts(), (Texts{Msg(IDS_BAD_URL), Msg(IDS_CANNOT_CONNECT)}));
}

TEST_F(AutoUpgradeTest, FetchTextOverwritesThePreviousText) {
    server.SetReply("/a.txt", TestHttpServer::Body("1234567"));
    server.SetReply("/b.txt", TestHttpServer::Body("89"));
    const char* first = helper.FetchText(Base().c_str(), "a.txt");
    const char* second = helper.FetchText(Base().c_str(), "b.txt");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "89");
}

TEST_F(AutoUpgradeTest, QueryPatchSizeAsksEachArchiveInOrder) {
    server.SetReply("/1006.7z", TestHttpServer::Body(Pattern(1000)));
    server.SetReply("/1007.7z", TestHttpServer::Error(404)); // missing: adds 0
    server.SetReply("/1008.7z", TestHttpServer::Body(Pattern(2500)));
    server.SetReply("/1009.7z", TestHttpServer::NoLength(Pattern(700))); // no size: adds 0
    EXPECT_EQ(helper.QueryPatchSize(Base().c_str(), 1005, 4), 3500);
    EXPECT_EQ(server.RequestPaths(), (Texts{"/1006.7z", "/1007.7z", "/1008.7z", "/1009.7z"}));
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(AutoUpgradeTest, QueryPatchSizeEdgeCases) {
    EXPECT_EQ(helper.QueryPatchSize(Base().c_str(), 1005, 0), 0);
    EXPECT_EQ(helper.QueryPatchSize(Base().c_str(), 1005, -3), 0);
    EXPECT_TRUE(server.RequestPaths().empty());

    std::string refused = DeadUrl();
    EXPECT_EQ(helper.QueryPatchSize(refused.c_str(), 1, 2), 0);

    // Sizes that do not fit the 32-bit total are held at its limit.
    server.SetReply("/1.7z", TestHttpServer::Announcing("", 2000000000));
    server.SetReply("/2.7z", TestHttpServer::Announcing("", 2000000000));
    EXPECT_EQ(helper.QueryPatchSize(Base().c_str(), 0, 2), 2147483647);
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(AutoUpgradeTest, QueryPatchSizeStopsAfterALongRunOfMissingArchives) {
    // A garbage version text must not turn into a billion size requests:
    // 64 archives in a row without a size end the questions, a present one
    // before that still counts.
    server.SetReply("/1.7z", TestHttpServer::Body(Pattern(100)));
    EXPECT_EQ(helper.QueryPatchSize(Base().c_str(), 0, 999999999), 100);
    EXPECT_EQ(server.RequestPaths().size(), 65u);
    EXPECT_EQ(server.RequestPaths().back(), "/65.7z");
}

TEST_F(AutoUpgradeTest, ArchiveIsRequestedThreeTimes) {
    server.SetReply("/1006.7z", TestHttpServer::Body(Pattern(3000)));
    int total = helper.QueryPatchSize(Base().c_str(), 1005, 1);
    EXPECT_EQ(Archive("1006.7z", total), 1);
    EXPECT_EQ(server.RequestCount("/1006.7z"), 3);
    EXPECT_EQ(ReadFile(install / "1006.7z"), Pattern(3000));
}

TEST_F(AutoUpgradeTest, DownloadMovesBarsAndTexts) {
    server.SetReply("/1.7z", TestHttpServer::Body(Pattern(4096)));
    dialog.m_total.SetPos(100);
    EXPECT_EQ(Archive("1.7z", 8192), 1);
    // After 2,048 of 4,096 bytes in a batch of 8,192: 220 and 100 + 110.
    EXPECT_EQ(dialog.m_current.History(), (std::vector<int>{110, 220, 330, 441}));
    EXPECT_EQ(dialog.m_total.History(), (std::vector<int>{100, 155, 210, 265, 320}));
    EXPECT_EQ(dialog.Texts(0), (Texts{"1 / 4 kb", "2 / 4 kb", "3 / 4 kb", "4 / 4 kb"}));
    EXPECT_EQ(dialog.Texts(2), (Texts{"1 / 8 kb", "2 / 8 kb", "3 / 8 kb", "4 / 8 kb"}));
    // The amounts go out as progress texts: a front-end may show only the newest.
    const std::vector<StatusKind> progress(4, StatusKind::Progress);
    EXPECT_EQ(dialog.Kinds(0), progress);
    EXPECT_EQ(dialog.Kinds(2), progress);

    // The byte counter runs on over the next archive of the batch.
    server.SetReply("/2.7z", TestHttpServer::Body(Pattern(4096)));
    EXPECT_EQ(Archive("2.7z", 8192), 1);
    EXPECT_EQ(g_archiveByteCounter.load(), 8192);
    EXPECT_EQ(dialog.Line(2), "8 / 8 kb");
    EXPECT_EQ(dialog.m_total.GetPos(), 320 + 220);
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(AutoUpgradeTest, ChunksAreTheSameHoweverTheDataArrives) {
    // 4,500 bytes are four chunks of 1,024 and one of 404, whether they come
    // in one piece, in pieces smaller than a chunk or in pieces that straddle
    // chunk boundaries.
    const std::string body = Pattern(4500);
    const Texts expectedTexts = {"1 / 4 kb", "2 / 4 kb", "3 / 4 kb", "4 / 4 kb", "4 / 4 kb"};
    const std::vector<int> expectedBar = {100, 200, 301, 401, 441};
    struct Case {
        const char* what;
        Reply reply;
    } cases[] = {
        {"one piece", TestHttpServer::Body(body)},
        {"700-byte pieces", TestHttpServer::Trickle(body, 700, 2)},
        {"1500-byte pieces", TestHttpServer::Trickle(body, 1500, 2)},
        {"1-byte pieces", TestHttpServer::Trickle(body, 1, 0)},
    };
    for (auto& c : cases) {
        RecordingDialog d;
        server.SetReply("/c.7z", c.reply);
        EXPECT_EQ(
            helper.DownloadArchive(Base().c_str(), "c.7z", &d, &d.m_current, &d.m_total, 4500), 1)
            << c.what;
        EXPECT_EQ(d.Texts(0), expectedTexts) << c.what;
        EXPECT_EQ(d.m_current.History(), expectedBar) << c.what;
        EXPECT_EQ(ReadFile(install / "c.7z"), body) << c.what;
    }
}

TEST_F(AutoUpgradeTest, EachChunkIsShownAsSoonAsItsBytesAreIn) {
    // A server that stops after 3,000 bytes: the two whole chunks are shown
    // at once, the partial third only when the data ends.
    server.SetReply("/s.7z", TestHttpServer::StallAfter(Pattern(20000), 3000));
    int result = 99;
    WatchedThread worker([&] { result = Archive("s.7z", 20000); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dialog.Texts(0).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The server has stalled once the client holds all 3,000 bytes; the
    // download then waits for more with all of them read.
    EXPECT_EQ(server.BodyBytesSent("/s.7z"), 3000);
    EXPECT_TRUE(WaitUntilWaitingForInput(worker.id()));
    EXPECT_EQ(dialog.Texts(0), (Texts{"1 / 19 kb", "2 / 19 kb"}));
    server.ReleaseStalls(); // the server closes: a short download
    worker.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(dialog.Texts(0), (Texts{"1 / 19 kb", "2 / 19 kb", "2 / 19 kb"}));
    EXPECT_EQ(ReadFile(install / "s.7z"), Pattern(3000));
}

TEST_F(AutoUpgradeTest, KilobyteTextsTruncateAndStartAtOne) {
    // 1,536 bytes of an announced 3,145,728: "1 / 3,072 kb" after each chunk.
    server.SetReply("/big.7z", TestHttpServer::Announcing(Pattern(1536), 3145728));
    EXPECT_EQ(Archive("big.7z", 3145728), -1);
    EXPECT_EQ(dialog.Texts(0), (Texts{"1 / 3,072 kb", "1 / 3,072 kb"}));

    RecordingDialog small;
    server.SetReply("/small.bin", TestHttpServer::Body(Pattern(500)));
    EXPECT_EQ(helper.DownloadFile(Base().c_str(), "small.bin", &small, &small.m_current), 1);
    EXPECT_EQ(small.Texts(0), (Texts{"1 / 1 kb"}));
    EXPECT_EQ(small.m_current.History(), (std::vector<int>{441}));
}

TEST_F(AutoUpgradeTest, DownloadFileLeavesTotalsAlone) {
    server.SetReply("/CheckFileListW.ten", TestHttpServer::Body(Pattern(2048)));
    EXPECT_EQ(helper.DownloadFile(Base().c_str(), "CheckFileListW.ten", &dialog, &dialog.m_current),
              1);
    EXPECT_EQ(ReadFile(install / "CheckFileListW.ten"), Pattern(2048));
    EXPECT_EQ(dialog.m_current.History(), (std::vector<int>{220, 441}));
    EXPECT_TRUE(dialog.m_total.History().empty());
    EXPECT_TRUE(dialog.Texts(2).empty());
    EXPECT_EQ(g_archiveByteCounter.load(), 0);
    EXPECT_EQ(server.RequestCount("/CheckFileListW.ten"), 2);
}

TEST_F(AutoUpgradeTest, EmptyBatchTotalLeavesTheTotalBar) {
    server.SetReply("/1.7z", TestHttpServer::Body(Pattern(2048)));
    dialog.m_total.SetPos(37);
    EXPECT_EQ(Archive("1.7z", 0), 1);
    EXPECT_EQ(dialog.m_total.History(), (std::vector<int>{37}));
    EXPECT_EQ(dialog.Texts(2), (Texts{"1 / 1 kb", "2 / 1 kb"}));
}

TEST_F(AutoUpgradeTest, LargeDownloadArrivesIntact) {
    const size_t size = (5 << 20) + 333; // many write buffers and an odd tail
    server.SetReply("/big.7z", TestHttpServer::Body(Pattern(size)));
    EXPECT_EQ(Archive("big.7z", static_cast<int>(size)), 1);
    EXPECT_EQ(ReadFile(install / "big.7z"), Pattern(size));
    EXPECT_EQ(dialog.m_current.History().back(), 441);
    EXPECT_EQ(dialog.Line(0), "5,120 / 5,120 kb");
}

TEST_F(AutoUpgradeTest, OverwritesAnExistingFile) {
    WriteFile(install / "1.7z", std::string(50000, 'o'));
    server.SetReply("/1.7z", TestHttpServer::Body(Pattern(3000)));
    EXPECT_EQ(Archive("1.7z", 3000), 1);
    EXPECT_EQ(ReadFile(install / "1.7z"), Pattern(3000));
}

// One row per way the server can answer an archive request.
TEST_F(AutoUpgradeTest, DownloadOutcomes) {
    SetInternetTimeouts(0, 1);
    Reply resetEarly;
    resetEarly.resetBeforeHeaders = true;
    Reply garbage;
    garbage.raw = "HTTP/9 what\r\n\r\n";
    struct Case {
        const char* what;
        std::vector<Reply> replies; // data request first, then the size request
        int result;
        Texts messages;
        std::optional<size_t> fileSize; // nullopt: no local file
        bool kbTexts;
    } cases[] = {
        {"complete", {TestHttpServer::Body(Pattern(5000))}, 1, {}, 5000, true},
        {"no length", {TestHttpServer::NoLength(Pattern(5000))}, 1, {}, 5000, false},
        {"short", {TestHttpServer::Announcing(Pattern(6000), 10000)}, -1, {}, 6000, true},
        {"more than announced, same answer",
         {TestHttpServer::Announcing(Pattern(12000), 10000)},
         1,
         {},
         10000,
         true},
        {"more than announced by the size request",
         {TestHttpServer::NoLength(Pattern(12000)), TestHttpServer::Body(Pattern(10000))},
         1,
         {},
         12000,
         true},
        {"404", {TestHttpServer::Error(404)}, 0, {Msg(IDS_CONNECT_FAILED)}, std::nullopt, false},
        {"500", {TestHttpServer::Error(500)}, 0, {Msg(IDS_CONNECT_FAILED)}, std::nullopt, false},
        {"reset before answer", {resetEarly}, 0, {Msg(IDS_CONNECT_FAILED)}, std::nullopt, false},
        {"garbage", {garbage}, 0, {Msg(IDS_CONNECT_FAILED)}, std::nullopt, false},
        {"size request fails",
         {TestHttpServer::Body(Pattern(3000)), TestHttpServer::Error(500)},
         1,
         {},
         3000,
         false},
    };
    for (auto& c : cases) {
        MessageBoxRecorder local;
        RecordingDialog d;
        ::unlink((install / "a.7z").c_str());
        for (auto& r : c.replies)
            server.QueueReply("/a.7z", r);
        server.SetReply("/a.7z", c.replies.back());
        int result =
            helper.DownloadArchive(Base().c_str(), "a.7z", &d, &d.m_current, &d.m_total, 20000);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(local.Texts(), c.messages) << c.what;
        EXPECT_EQ(FileExists(install / "a.7z"), c.fileSize.has_value()) << c.what;
        if (c.fileSize) {
            EXPECT_EQ(ReadFile(install / "a.7z"), Pattern(*c.fileSize)) << c.what;
        }
        EXPECT_EQ(Contains(d.Texts(0), " kb"), c.kbTexts) << c.what;
        if (!c.kbTexts && c.fileSize) {
            for (int pos : d.m_current.History()) {
                EXPECT_EQ(pos, 441) << c.what; // no size: the bar stays full
            }
        }
    }
}

TEST_F(AutoUpgradeTest, TransferFailuresEndLikeAShortDownload) {
    SetInternetTimeouts(0, 1);
    struct Case {
        const char* what;
        Reply reply;
        int result;
    } cases[] = {
        {"reset, size announced", TestHttpServer::ResetAfter(Pattern(20000), 3000), -1},
        {"stall, size announced", TestHttpServer::StallAfter(Pattern(20000), 3000), -1},
        {"reset, no size",
         [] {
             Reply r = TestHttpServer::ResetAfter(Pattern(20000), 3000);
             r.announce = -2;
             return r;
         }(),
         1},
    };
    for (auto& c : cases) {
        MessageBoxRecorder local;
        server.SetReply("/b.7z", c.reply);
        EXPECT_EQ(Archive("b.7z", 20000), c.result) << c.what;
        EXPECT_TRUE(local.Texts().empty()) << c.what;
        std::string got = ReadFile(install / "b.7z");
        EXPECT_LE(got.size(), 3000u) << c.what;
        EXPECT_EQ(got, Pattern(got.size())) << c.what;
        server.ReleaseStalls();
    }
}

TEST_F(AutoUpgradeTest, ResumedDownloadTakesOnlyAnAnswerThatContinuesTheFile) {
    // A served file cut at 3,000 bytes leaves a partial archive and its
    // sidecar; each row then answers the resumed request in its own way.
    const std::string body = Pattern(10000);
    TempDir root;
    WriteFile(root / "r.7z", body);
    server.ServeDirectory(root.path());
    auto raw = [](const std::string& head) {
        Reply r;
        r.raw = head;
        return r;
    };
    struct Case {
        const char* what;
        std::optional<Reply> answer; // to the resumed request; none: the file
        long long fetched;           // body bytes of the served file afterwards
    } cases[] = {
        {"206 from the offset", std::nullopt, 7000},
        {"416", raw("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"), 10000},
        {"206 from another offset",
         raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-9999/10000\r\n"
             "Content-Length: 9990\r\n\r\n"),
         10000},
        {"206 of another size",
         raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3000-3999/4000\r\n"
             "Content-Length: 1000\r\n\r\n"),
         10000},
        {"206 with another ETag",
         raw("HTTP/1.1 206 Partial Content\r\nETag: \"other\"\r\n"
             "Content-Range: bytes 3000-9999/10000\r\nContent-Length: 7000\r\n\r\n"),
         10000},
    };
    for (auto& c : cases) {
        ::unlink((install / "r.7z").c_str());
        server.CutFileAt("/r.7z", {3000});
        RecordingDialog first;
        EXPECT_EQ(helper.DownloadArchive(Base().c_str(), "r.7z", &first, &first.m_current,
                                         &first.m_total, 10000),
                  -1)
            << c.what;
        ASSERT_TRUE(FileExists(install / "r.7z.resume")) << c.what;
        if (c.answer)
            server.QueueReply("/r.7z", *c.answer);
        const long long before = server.BodyBytesSent("/r.7z");
        RecordingDialog second;
        EXPECT_EQ(helper.DownloadArchive(Base().c_str(), "r.7z", &second, &second.m_current,
                                         &second.m_total, 10000),
                  1)
            << c.what;
        EXPECT_EQ(ReadFile(install / "r.7z"), body) << c.what;
        EXPECT_EQ(server.BodyBytesSent("/r.7z") - before, c.fetched) << c.what;
        EXPECT_NE(server.LastRequestHead("/r.7z").find("Accept-Encoding: identity"),
                  std::string::npos);
        // Texts and bars start where the file on disk ends.
        if (c.fetched == 7000) {
            EXPECT_EQ(second.Texts(0).front(), "3 / 9 kb") << c.what;
            // 4,024 of 10,000 bytes on the 441-step bar.
            EXPECT_EQ(second.m_current.History().front(), 177) << c.what;
        }
    }
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(AutoUpgradeTest, ShortBaseUrlWarnsThenGoesOn) {
    // The base is empty, the whole URL is in the name: message 104, then the
    // transfer goes ahead; the local name has no directory "http:" to go in,
    // and the system says so.
    server.SetReply("/f.bin", TestHttpServer::Body("data"));
    std::string name = Base() + "f.bin";
    EXPECT_EQ(helper.DownloadFile("", name.c_str(), &dialog, &dialog.m_current), 0);
    EXPECT_EQ(boxes.Texts(), (Texts{Msg(IDS_BAD_URL), "Can not create " + install.path() + name +
                                                          ": No such file or directory"}));
    EXPECT_EQ(server.RequestCount("/f.bin"), 2);
}

TEST_F(AutoUpgradeTest, LocalFileProblems) {
    server.SetReply("/sub/f.bin", TestHttpServer::Body(Pattern(3000)));
    server.SetReply("/escape.bin", TestHttpServer::Body(Pattern(3000)));
    server.SetReply("/full.bin", TestHttpServer::Body(Pattern(3000)));
    server.SetReply("/fullbig.bin", TestHttpServer::Body(Pattern(3 << 20)));
    // The installation is a folder inside `install`, so a climb out of it
    // would land where the test can look.
    std::string inst = install / "inst/";
    ASSERT_EQ(::mkdir(inst.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/full", (inst + "full.bin").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", (inst + "fullbig.bin").c_str()), 0);
    SetInstallDirectory(inst);

    struct Case {
        const char* what;
        const char* name;
        Texts messages;
    } cases[] = {
        // The directory does not exist: result 0, and the system says why.
        {"missing directory",
         "sub/f.bin",
         {"Can not create " + inst + "sub/f.bin: No such file or directory"}},
        // A name that climbs out of the installation is refused like an
        // uncreatable file.
        {"climbs out", "../escape.bin", {}},
        // A full disk is a failed write: the reason, then message 107, result
        // 0; for a small file when the last piece is written, for a large one
        // midway. (An archive is written where its name points.)
        {"disk full",
         "full.bin",
         {"Can not write " + inst + "full.bin: No space left on device", Msg(IDS_SAVE_FAILED)}},
        {"disk full, large file",
         "fullbig.bin",
         {"Can not write " + inst + "fullbig.bin: No space left on device", Msg(IDS_SAVE_FAILED)}},
    };
    for (auto& c : cases) {
        MessageBoxRecorder local;
        EXPECT_EQ(helper.DownloadArchive(Base().c_str(), c.name, &dialog, &dialog.m_current,
                                         &dialog.m_total, 3000),
                  0)
            << c.what;
        EXPECT_EQ(local.Texts(), c.messages) << c.what;
    }
    EXPECT_FALSE(FileExists(install / "escape.bin"));
}

// A single file (a repair) takes its name only when it arrived whole: a
// short transfer, a full disk or a cancel leave the file that stood there,
// and no temporary file stays behind.
TEST_F(AutoUpgradeTest, FileIsPutInPlaceOnlyWhenComplete) {
    struct Case {
        const char* what;
        Reply reply;
        bool cancel;
        rlim_t sizeLimit; // 0: none
        int result;
        bool replaced;
        Texts messages;
    } cases[] = {
        {"complete", TestHttpServer::Body(Pattern(300000)), false, 0, 1, true, {}},
        {"no size announced", TestHttpServer::NoLength(Pattern(300000)), false, 0, 1, true, {}},
        {"short", TestHttpServer::Announcing(Pattern(6000), 10000), false, 0, -1, false, {}},
        {"cut off", TestHttpServer::ResetAfter(Pattern(300000), 5000), false, 0, -1, false, {}},
        {"cancelled", TestHttpServer::Body(Pattern(300000)), true, 0, -1, false, {}},
        {"cancelled, no size", TestHttpServer::NoLength(Pattern(300000)), true, 0, 1, false, {}},
        {"disk full",
         TestHttpServer::Body(Pattern(300000)),
         false,
         100000,
         0,
         false,
         {"Can not write " + install.path() + "game.pak: File too large", Msg(IDS_SAVE_FAILED)}},
    };
    SetInternetTimeouts(0, 1);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(install / "game.pak", "the installed copy");
        server.SetReply("/game.pak", c.reply);
        g_cancelFlag = c.cancel ? 1 : 0;
        MessageBoxRecorder local;
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (c.sizeLimit) {
            struct rlimit limited = saved;
            limited.rlim_cur = c.sizeLimit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        const int result =
            helper.DownloadFile(Base().c_str(), "game.pak", &dialog, &dialog.m_current);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(local.Texts(), c.messages);
        EXPECT_EQ(ReadFile(install / "game.pak"),
                  c.replaced ? Pattern(300000) : "the installed copy");
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(install.path()))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>{"game.pak"});
        server.ReleaseStalls();
    }
}

TEST_F(AutoUpgradeTest, NameWithALeadingSlashIsAppendedToTheInstallation) {
    // "dir/" + "/lead.bin" is a path inside the installation, and the URL is
    // base + name as it stands.
    server.SetReply("//lead.bin", TestHttpServer::Body(Pattern(1500)));
    EXPECT_EQ(helper.DownloadFile(Base().c_str(), "/lead.bin", &dialog, &dialog.m_current), 1);
    EXPECT_EQ(ReadFile(install / "lead.bin"), Pattern(1500));

    // Without an installation directory the same name would be absolute.
    const std::string absolute = install / "abs.bin";
    server.SetReply("/" + absolute, TestHttpServer::Body(Pattern(100)));
    SetInstallDirectory("");
    EXPECT_EQ(helper.DownloadFile(Base().c_str(), absolute.c_str(), &dialog, &dialog.m_current), 0);
    EXPECT_FALSE(FileExists(absolute));
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(AutoUpgradeTest, CancelStopsAfterTheFirstChunk) {
    g_cancelFlag = 1;
    server.SetReply("/1.7z", TestHttpServer::Body(Pattern(8192)));
    server.SetReply("/n.7z", TestHttpServer::NoLength(Pattern(8192)));

    EXPECT_EQ(Archive("1.7z", 8192), -1);
    EXPECT_EQ(ReadFile(install / "1.7z"), Pattern(1024));
    EXPECT_TRUE(dialog.m_current.History().empty());
    EXPECT_TRUE(dialog.Texts(0).empty());

    // Without an announced size the cancelled transfer counts as complete.
    EXPECT_EQ(Archive("n.7z", 8192), 1);
    EXPECT_EQ(ReadFile(install / "n.7z"), Pattern(1024));
    EXPECT_EQ(dialog.m_current.History(), (std::vector<int>{441}));
}

TEST_F(AutoUpgradeTest, CancelDuringATransfer) {
    server.SetReply("/slow.7z", TestHttpServer::Trickle(Pattern(200000), 1024, 20));
    int result = 99;
    std::thread worker([&] { result = Archive("slow.7z", 200000); });
    while (dialog.m_current.History().size() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_cancelFlag = 1;
    worker.join();
    EXPECT_EQ(result, -1);
    size_t written = ReadFile(install / "slow.7z").size();
    EXPECT_GE(written, 3 * 1024u);
    EXPECT_LT(written, 200000u);
}

TEST_F(AutoUpgradeTest, PauseHoldsTheTransfer) {
    server.SetReply("/p.7z", TestHttpServer::Body(Pattern(4096)));
    g_pauseFlag = 1;
    int result = 99;
    WatchedThread worker([&] { result = Archive("p.7z", 4096); });
    // Held in its one-second waits with the first chunk read: nothing
    // written, no bar moved, no text.
    EXPECT_TRUE(WaitUntilSleeping(worker.id()));
    EXPECT_TRUE(dialog.m_current.History().empty());
    EXPECT_TRUE(dialog.Texts(0).empty());
    g_pauseFlag = 0;
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadFile(install / "p.7z"), Pattern(4096));
    EXPECT_EQ(dialog.m_current.History().back(), 441);
}

TEST_F(AutoUpgradeTest, PauseLongerThanTheStallTimeOutDoesNotFailTheTransfer) {
    // The user may leave the cancel question open for minutes: a held
    // transfer is not a stalled server.
    SetInternetTimeouts(0, 1);
    server.SetReply("/long.7z", TestHttpServer::Body(Pattern(300000)));
    g_pauseFlag = 1;
    int result = 99;
    WatchedThread worker([&] { result = Archive("long.7z", 300000); });
    EXPECT_TRUE(WaitUntilSleeping(worker.id()));
    // Held well past the 1 s stall time-out and the few seconds over which
    // curl averages the transfer speed.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    g_pauseFlag = 0;
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadFile(install / "long.7z"), Pattern(300000));
}

} // namespace
