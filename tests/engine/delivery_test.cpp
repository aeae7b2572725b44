// Delivery over a network that misbehaves: downloads cut short and resumed
// within a run and across runs, servers that ignore ranges or change the
// file, and failover between the servers of ip.txt. TestHttpServer serves the
// patch tree like a static web server (ETag, Last-Modified, ranges).
#include "PatchSite.h"

#include "platform/SharedFlags.h"
#include "platform/StringTable.h"
#include "update/PatchWorker.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long long kMiB = 1 << 20;

int CountOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// The head of the latest GET for `path` (size requests are HEADs).
std::string LastGet(const TestHttpServer& server, const std::string& path) {
    std::string last;
    for (const std::string& head : server.RequestHeads(path))
        if (head.compare(0, 4, "GET ") == 0)
            last = head;
    return last;
}

int FirstServer(int) {
    return 0;
}

// An archive of about 3 MiB that does not compress, so positions in it are
// positions in the download.
const FileTree& BigTree() {
    static const FileTree tree = {{"data/big.bin", RandomBytes(3 * kMiB, 7)},
                                  {"readme.txt", "version 1001"}};
    return tree;
}

// A small tmpfs mounted over a directory while the object lives; needs the
// right to mount (root), else ok() is false.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, const std::string& size) : m_dir(dir) {
        m_ok = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_ok)
            ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }
    bool Resize(const std::string& size) {
        return ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
    }

private:
    std::string m_dir;
    bool m_ok = false;
};

bool Mentions(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetServerChoice(&FirstServer);
        site.ListThisServer();
        site.InstallBase(1000);
        site.SetRemoteVersion(1001);
        site.PublishArchive(1001, BigTree());
        size = static_cast<long long>(ReadFile(site.root / "1001.7z").size());
    }
    void TearDown() override {
        SetServerChoice(nullptr);
        site.server.ReleaseStalls();
    }
    // Another site with the same installation and archive as `site`.
    void PrepareLikeSite(PatchSite& fresh) {
        fresh.ListThisServer();
        fresh.InstallBase(1000);
        fresh.SetRemoteVersion(1001);
        fresh.WriteServerFile("1001.7z", ReadFile(site.root / "1001.7z"));
    }
    void ExpectInstalled(const HookDialog& d) {
        EXPECT_TRUE(d.completed()) << d.Line(0);
        EXPECT_EQ(RecordedVersion(site.install.path()), 1001);
        EXPECT_EQ(ReadFile(site.install / "data/big.bin"), BigTree().at("data/big.bin"));
        EXPECT_FALSE(FileExists(site.install / "1001.7z"));
        EXPECT_FALSE(FileExists(site.install / "1001.7z.resume"));
    }

    PatchSite site;
    MessageBoxRecorder boxes;
    long long size = 0;
};

} // namespace

TEST_F(DeliveryTest, ConnectionCutMidArchiveIsResumedFromTheBytesOnDisk) {
    struct Case {
        const char* name;
        double at;
        TestHttpServer::Reply::After after;
    } cases[] = {
        {"closed at 30%", 0.30, TestHttpServer::Reply::After::Close},
        {"reset at 60%", 0.60, TestHttpServer::Reply::After::Reset},
        {"closed at 99%", 0.99, TestHttpServer::Reply::After::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        PrepareLikeSite(fresh);
        const long long cut = static_cast<long long>(static_cast<double>(size) * c.at);
        fresh.server.CutFileAt("/1001.7z", {cut}, c.after);
        std::vector<std::string> afterRetry; // line 0 texts once the retry began
        bool retried = false;
        HookDialog d;
        d.onText = [&](int slot, const std::string& text) {
            if (slot == 0 && text == "Updating Retry")
                retried = true;
            else if (slot == 0 && retried && text.find(" kb") != std::string::npos)
                afterRetry.push_back(text);
        };
        RunWorker(fresh, d, 1000);

        EXPECT_TRUE(d.completed()) << d.Line(0);
        EXPECT_EQ(ReadFile(fresh.install / "data/big.bin"), BigTree().at("data/big.bin"));
        EXPECT_EQ(CountOf(d.Texts(0), "Updating Retry"), 1);
        // The retry asked for the rest only, guarded by the first answer's ETag.
        const std::string head = LastGet(fresh.server, "/1001.7z");
        EXPECT_NE(head.find("Range: bytes="), std::string::npos) << head;
        EXPECT_NE(head.find("If-Range: \""), std::string::npos) << head;
        // A reset throws away what the client had not read yet; a close
        // loses nothing, so at most a little is fetched twice.
        EXPECT_LE(fresh.server.BodyBytesSent("/1001.7z"),
                  size + (c.after == TestHttpServer::Reply::After::Reset ? cut : kMiB));
        // The texts go on from the resumed position, not from 1 kb.
        ASSERT_FALSE(afterRetry.empty());
        std::string first = afterRetry.front();
        first.erase(std::remove(first.begin(), first.end(), ','), first.end());
        const int resumedKb = std::atoi(first.c_str());
        if (c.after != TestHttpServer::Reply::After::Reset) {
            EXPECT_GE(resumedKb, (cut - kMiB) / 1024) << afterRetry.front();
        }
        EXPECT_GT(resumedKb, 1) << afterRetry.front();
        EXPECT_TRUE(boxes.Texts().empty());
    }
}

TEST_F(DeliveryTest, PartialArchiveLeftByAFailedRunIsResumedByTheNextRun) {
    // Three cuts at 40%: the run ends without the archive; the partial file
    // and its sidecar stay for the next run, which fetches only the rest.
    const long long cut = size * 2 / 5;
    site.server.CutFileAt("/1001.7z", {cut, cut, cut});
    HookDialog first;
    RunWorker(site, first, 1000);
    EXPECT_FALSE(first.completed());
    EXPECT_EQ(first.Line(0), "Update FAILED!!");
    EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
    EXPECT_EQ(ReadFile(site.install / "1001.7z").size(), static_cast<size_t>(cut));
    EXPECT_TRUE(FileExists(site.install / "1001.7z.resume"));

    const long long before = site.server.BodyBytesSent("/1001.7z");
    HookDialog second;
    RunWorker(site, second, 1000);
    ExpectInstalled(second);
    EXPECT_EQ(site.server.BodyBytesSent("/1001.7z") - before, size - cut);
    // The bars start at the resumed position: the first total-bar position
    // already counts the 40% on disk.
    std::vector<int> total = second.m_total.History();
    ASSERT_FALSE(total.empty());
    EXPECT_GE(total.front(), 441 * 2 / 5 - 1);
    std::vector<int> current = second.m_current.History();
    ASSERT_GE(current.size(), 2u);
    EXPECT_GE(current[1], 441 * 2 / 5 - 1); // [0] is the reset to 0
}

TEST_F(DeliveryTest, WhatCannotBeResumedStartsFromByteZero) {
    struct Case {
        const char* name;
        std::function<void(PatchSite&)> between; // after the first run
    } cases[] = {
        {"server ignores Range", [](PatchSite& s) { s.server.SetFileRanges(false); }},
        {"archive changed on the server",
         [](PatchSite& s) {
             // Same content, new file: another ETag and date.
             std::string bytes = ReadFile(s.root / "1001.7z");
             std::remove((s.root / "1001.7z").c_str());
             s.WriteServerFile("1001.7z", bytes);
         }},
        {"sidecar damaged", [](PatchSite& s) { WriteFile(s.install / "1001.7z.resume", "12\n"); }},
        {"sidecar missing",
         [](PatchSite& s) { std::remove((s.install / "1001.7z.resume").c_str()); }},
        {"partial longer than the archive",
         [](PatchSite& s) {
             WriteFile(s.install / "1001.7z",
                       std::string(ReadFile(s.root / "1001.7z").size() + 10, 'x'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        PrepareLikeSite(fresh);
        const long long cut = size / 2;
        fresh.server.CutFileAt("/1001.7z", {cut, cut, cut});
        HookDialog first;
        RunWorker(fresh, first, 1000);
        ASSERT_TRUE(FileExists(fresh.install / "1001.7z"));
        c.between(fresh);

        const long long before = fresh.server.BodyBytesSent("/1001.7z");
        HookDialog second;
        RunWorker(fresh, second, 1000);
        EXPECT_TRUE(second.completed()) << second.Line(0);
        EXPECT_EQ(ReadFile(fresh.install / "data/big.bin"), BigTree().at("data/big.bin"));
        EXPECT_EQ(fresh.server.BodyBytesSent("/1001.7z") - before, size);
        EXPECT_FALSE(FileExists(fresh.install / "1001.7z.resume"));
    }
}

TEST_F(DeliveryTest, WholeArchiveLeftOnDiskIsConfirmedByItsLastByte) {
    // A run killed between download and unpacking leaves the whole archive:
    // the next run asks for its last byte, which confirms the validator.
    site.server.CutFileAt("/1001.7z", {size / 2, size / 2, size / 2});
    HookDialog first;
    RunWorker(site, first, 1000);
    // Make the partial whole, as a kill after the last byte would leave it.
    WriteFile(site.install / "1001.7z", ReadFile(site.root / "1001.7z"));
    const long long before = site.server.BodyBytesSent("/1001.7z");
    HookDialog second;
    RunWorker(site, second, 1000);
    ExpectInstalled(second);
    EXPECT_EQ(site.server.BodyBytesSent("/1001.7z") - before, 1);
}

TEST_F(DeliveryTest, CancelDeletesThePartialArchiveAndItsSidecar) {
    site.server.CutFileAt("/1001.7z", {size / 3});
    HookDialog d;
    bool retried = false;
    d.onText = [&](int slot, const std::string& text) {
        if (slot == 0 && text == "Updating Retry")
            retried = true;
        else if (retried && slot == 0 && text.find(" kb") != std::string::npos)
            g_cancelFlag = 1;
    };
    RunWorker(site, d, 1000);
    EXPECT_TRUE(d.closed());
    EXPECT_FALSE(FileExists(site.install / "1001.7z"));
    EXPECT_FALSE(FileExists(site.install / "1001.7z.resume"));
}

TEST_F(DeliveryTest, FailedServerIsReplacedByTheNextWhichResumes) {
    // Two servers of the same tree; the first one is listed first and cuts
    // every answer at 40%, so the second one resumes from there.
    TestHttpServer second;
    second.ServeDirectory(site.root.path());
    const long long cut = size * 2 / 5;
    site.server.CutFileAt("/1001.7z", {cut, cut, cut});
    site.SetIpList("2\r\n" + site.Url() + "\r\n" + second.BaseUrl() + "\r\n");
    HookDialog d;
    RunWorker(site, d, 1000);
    ExpectInstalled(d);
    EXPECT_EQ(CountOf(d.Texts(0), "Connecting Patch Server"), 2);
    EXPECT_EQ(CountOf(d.Texts(0), "Updating Retry"), 3);
    EXPECT_EQ(second.BodyBytesSent("/1001.7z"), size - cut);
    EXPECT_NE(LastGet(second, "/1001.7z").find("Range: bytes=" + std::to_string(cut) + "-"),
              std::string::npos);
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(DeliveryTest, ServersAreTriedFromTheChosenOneOnwardsEachOnce) {
    struct Case {
        const char* name;
        std::vector<int> live; // which of three servers answer
        bool completes;
        int contacts;           // "Connecting Patch Server" texts
        std::vector<int> asked; // 7version.txt requests per live server
    } cases[] = {
        // A live server is asked again after its batch.
        {"dead first, live second", {1}, true, 2, {0, 2, 0}},
        {"only the last lives", {2}, true, 3, {0, 0, 2}},
        {"all dead", {}, false, 3, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        fresh.InstallBase(1000);
        fresh.SetRemoteVersion(1001);
        fresh.PublishArchive(1001, {{"readme.txt", "version 1001"}});
        std::vector<std::unique_ptr<TestHttpServer>> servers;
        std::string list = "3\r\n";
        for (int i = 0; i < 3; ++i) {
            servers.emplace_back(new TestHttpServer);
            servers.back()->ServeDirectory(fresh.root.path());
            list += servers.back()->BaseUrl() + "\r\n";
        }
        for (int i = 0; i < 3; ++i)
            if (std::find(c.live.begin(), c.live.end(), i) == c.live.end())
                servers[static_cast<size_t>(i)]->Stop();
        fresh.SetIpList(list);
        HookDialog d;
        MessageBoxRecorder shown;
        RunWorker(fresh, d, 1000);
        EXPECT_EQ(d.completed(), c.completes) << d.Line(0);
        EXPECT_EQ(CountOf(d.Texts(0), "Connecting Patch Server"), c.contacts);
        EXPECT_EQ(CountOf(d.Texts(0), "Get Version..."), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(servers[static_cast<size_t>(i)]->RequestCount("/7version.txt"),
                      c.asked[static_cast<size_t>(i)]);
        if (c.completes) {
            EXPECT_TRUE(shown.Texts().empty());
        } else {
            // Only the last server's failure is shown, then the written end.
            EXPECT_EQ(shown.Texts(),
                      std::vector<std::string>{LoadStringResource(IDS_CANNOT_CONNECT)});
            EXPECT_EQ(d.Line(0), "Update Failure");
            EXPECT_FALSE(d.closed());
            EXPECT_EQ(g_runningFlag, 0);
        }
    }
}

TEST_F(DeliveryTest, ServerOrderWrapsAroundFromARandomFirstLine) {
    // The chosen line is the third of three: then the first, then the second.
    TestHttpServer a, b;
    a.ServeDirectory(site.root.path());
    b.ServeDirectory(site.root.path());
    site.SetIpList("3\r\n" + a.BaseUrl() + "\r\n" + b.BaseUrl() + "\r\n" + DeadUrl() + "\r\n");
    SetServerChoice([](int count) { return count - 1; });
    HookDialog d;
    RunWorker(site, d, 1000);
    ExpectInstalled(d);
    EXPECT_EQ(a.RequestCount("/7version.txt"), 2);
    EXPECT_EQ(b.RequestCount("/7version.txt"), 0);
}

TEST_F(DeliveryTest, FullDiskStopsBeforeWritingAndTheNextRunGoesOnOnceSpaceIsFree) {
    struct Case {
        const char* name;
        FileTree tree;
        const char* smallSize;
        const char* action; // named in the message
        const char* line0;
        bool archiveKept;
        long long refetched; // archive bytes fetched by the second run (-1: whole)
    } cases[] = {
        // 3 MiB that does not compress cannot even be downloaded into 1 MiB.
        {"archive does not fit", BigTree(), "1m", "download 1001.7z", "Updating Failure!!", false,
         -1},
        // A small archive of 24 MiB of zeros does not unpack into 4 MiB.
        {"unpacked files do not fit",
         {{"data/zeros.bin", std::string(24 * kMiB, '\0')}},
         "4m",
         "install 1001.7z",
         "Update FAILED!!",
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        SmallDisk disk(fresh.install.path(), c.smallSize);
        if (!disk.ok())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        fresh.ListThisServer();
        fresh.InstallBase(1000, {{"readme.txt", "version 1000"}});
        fresh.SetRemoteVersion(1001);
        fresh.PublishArchive(1001, c.tree);
        const long long archiveSize =
            static_cast<long long>(ReadFile(fresh.root / "1001.7z").size());

        HookDialog first;
        MessageBoxRecorder shown;
        RunWorker(fresh, first, 1000);
        EXPECT_EQ(first.Line(0), c.line0);
        EXPECT_FALSE(first.completed());
        ASSERT_EQ(shown.Texts().size(), 1u);
        const std::string message = shown.Texts()[0];
        EXPECT_NE(message.find(c.action), std::string::npos) << message;
        EXPECT_NE(message.find("Needed: "), std::string::npos) << message;
        EXPECT_NE(message.find(" MB\nFree: "), std::string::npos) << message;
        // Nothing installed, nothing lost.
        EXPECT_EQ(RecordedVersion(fresh.install.path()), 1000);
        EXPECT_EQ(ReadFile(fresh.install / "readme.txt"), "version 1000");
        EXPECT_EQ(FileExists(fresh.install / "1001.7z"), c.archiveKept);
        EXPECT_FALSE(Mentions(first.Texts(0), "Unzip... ["));

        ASSERT_TRUE(disk.Resize("128m"));
        const long long before = fresh.server.BodyBytesSent("/1001.7z");
        HookDialog second;
        RunWorker(fresh, second, 1000);
        EXPECT_TRUE(second.completed()) << second.Line(0);
        EXPECT_EQ(RecordedVersion(fresh.install.path()), 1001);
        for (const auto& [file, content] : c.tree)
            EXPECT_TRUE(ReadFile(fresh.install / file) == content) << file;
        EXPECT_EQ(fresh.server.BodyBytesSent("/1001.7z") - before,
                  c.refetched < 0 ? archiveSize : c.refetched);
    }
}
