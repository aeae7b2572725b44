// The next archive arrives while the one before it unpacks: what the player
// sees stays in order, and a cancel or a failure leaves no fetched-ahead
// archive behind. TestHttpServer on 127.0.0.1, the real 7-Zip library.
//
// The hooks below hold the worker inside the unpacking of an archive (its
// "Unzip... [" texts) until the fetcher has reached a given point, so the
// overlap is certain however fast the machine is.
#include "PatchSite.h"

#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"
#include "update/AutoUpgrade.h"
#include "update/PatchWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long long kMiB = 1 << 20;

// Waits until `done` holds, for at most ten seconds; false on time-out.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool GetArrived(const TestHttpServer& server, const std::string& path) {
    for (const std::string& head : server.RequestHeads(path))
        if (head.compare(0, 4, "GET ") == 0)
            return true;
    return false;
}

long long SizeOnDisk(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

bool IsUnzipText(int slot, const std::string& text) {
    return slot == 0 && text.rfind("Unzip... [", 0) == 0;
}

std::string ArchiveName(int version) {
    return std::to_string(version) + ".7z";
}

FileTree VersionTree(int version, size_t size = 300000) {
    return {{"data/" + std::to_string(version) + ".bin", RandomBytes(size, version)},
            {"readme.txt", "version " + std::to_string(version)}};
}

// Message boxes with the version on record when each was shown.
class TimedBoxes {
public:
    explicit TimedBoxes(const std::string& install) {
        m_previous = SetMessageBoxHandler([this, install](const std::string& text, unsigned) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shown.push_back({text, RecordedVersion(install)});
            return IDOK;
        });
    }
    ~TimedBoxes() { SetMessageBoxHandler(m_previous); }
    std::vector<std::pair<std::string, int>> Shown() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }

private:
    MessageBoxHandler m_previous;
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, int>> m_shown;
};

class PrefetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSharedFlags();
        site.ListThisServer();
    }
    void TearDown() override {
        site.server.ReleaseStalls();
        ResetSharedFlags();
    }

    PatchSite site;
};

} // namespace

TEST_F(PrefetchTest, NextArchiveArrivesWhileOneUnpacksAndShowsWhereItStands) {
    site.InstallBase(1000);
    site.SetRemoteVersion(1003);
    for (int v = 1001; v <= 1003; ++v)
        site.PublishArchive(v, VersionTree(v));
    HookDialog dialog;
    int current = 0;
    bool heldForNext[1004] = {};
    std::vector<int> recordAtEachArchive;
    std::vector<std::string> firstAmountOf; // first "kb" text of each archive
    std::vector<int> barAtFirstAmount;
    bool amountSeen = false;
    dialog.onText = [&](int slot, const std::string& text) {
        if (slot == 1 && text.rfind("Current File : ", 0) == 0) {
            current = std::stoi(text.substr(15));
            recordAtEachArchive.push_back(RecordedVersion(site.install.path()));
            amountSeen = false;
        } else if (slot == 0 && !amountSeen && text.find(" kb") != std::string::npos) {
            amountSeen = true;
            firstAmountOf.push_back(text);
            barAtFirstAmount.push_back(dialog.m_current.GetPos());
        } else if (IsUnzipText(slot, text) && current < 1003 && !heldForNext[current]) {
            // The whole next archive is on disk before this one is unpacked.
            heldForNext[current] = true;
            const std::string next = ArchiveName(current + 1);
            const long long size = SizeOnDisk(site.root / next);
            EXPECT_TRUE(WaitUntil([&] { return SizeOnDisk(site.install / next) == size; })) << next;
        }
    };
    RunWorker(site, dialog, 1000);

    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1003);
    for (int v = 1001; v <= 1003; ++v) {
        EXPECT_EQ(ReadFile(site.install / ("data/" + std::to_string(v) + ".bin")),
                  VersionTree(v).at("data/" + std::to_string(v) + ".bin"));
        EXPECT_FALSE(FileExists(site.install / ArchiveName(v)));
        EXPECT_FALSE(FileExists(site.install / (ArchiveName(v) + ".resume")));
        // The batch's size request, the data request and its size request.
        EXPECT_EQ(site.server.RequestCount("/" + ArchiveName(v)), 3) << v;
    }
    // Each archive appears only once the one before it is on record.
    EXPECT_EQ(dialog.Texts(1),
              (std::vector<std::string>{"Current File : 1001.7z", "Current File : 1002.7z",
                                        "Current File : 1003.7z"}));
    EXPECT_EQ(recordAtEachArchive, (std::vector<int>{1000, 1001, 1002}));
    // An archive that arrived while the one before unpacked starts out whole.
    ASSERT_EQ(firstAmountOf.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        const std::string size =
            FormatThousands(static_cast<int>(SizeOnDisk(site.root / ArchiveName(1001 + i)) / 1024));
        EXPECT_EQ(firstAmountOf[static_cast<size_t>(i)], size + " / " + size + " kb");
        EXPECT_EQ(barAtFirstAmount[static_cast<size_t>(i)], 441);
    }
}

TEST_F(PrefetchTest, NextArchiveStillArrivingIsTakenOverWhereItStands) {
    site.InstallBase(1000);
    site.SetRemoteVersion(1002);
    site.PublishArchive(1001, VersionTree(1001));
    site.PublishArchive(1002, VersionTree(1002, kMiB));
    // The batch's size request is answered whole; the data request trickles.
    const std::string next = ReadFile(site.root / "1002.7z");
    site.server.QueueReply("/1002.7z", TestHttpServer::Body(next));
    site.server.QueueReply("/1002.7z", TestHttpServer::Trickle(next, 4096, 2));
    HookDialog dialog;
    long long onDiskWhenReached = 0;
    bool reached = false;
    std::string firstAmount;
    dialog.onText = [&](int slot, const std::string& text) {
        if (IsUnzipText(slot, text) && onDiskWhenReached == 0) {
            EXPECT_TRUE(WaitUntil([&] { return SizeOnDisk(site.install / "1002.7z") > 0; }));
            onDiskWhenReached = SizeOnDisk(site.install / "1002.7z");
        } else if (slot == 1 && text == "Current File : 1002.7z") {
            reached = true;
        } else if (reached && firstAmount.empty() && slot == 0 &&
                   text.find(" kb") != std::string::npos) {
            firstAmount = text;
        }
    };
    RunWorker(site, dialog, 1000);

    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(ReadFile(site.install / "data/1002.bin"),
              VersionTree(1002, kMiB).at("data/1002.bin"));
    // The same data request went on: no second one, nothing fetched twice.
    EXPECT_EQ(site.server.RequestCount("/1002.7z"), 3);
    EXPECT_EQ(site.server.BodyBytesSent("/1002.7z"), static_cast<long long>(next.size()));
    // The texts start where the download stood, not at 1 kb.
    ASSERT_FALSE(firstAmount.empty());
    std::string digits = firstAmount.substr(0, firstAmount.find(" /"));
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    EXPECT_GE(std::stoll(digits), onDiskWhenReached / 1024) << firstAmount;
}

TEST_F(PrefetchTest, CancelWhileTheNextArchiveArrivesDeletesBothAndKeepsTheRecord) {
    site.InstallBase(1000, {{"data/big.pak", "installed copy"}});
    site.SetRemoteVersion(1002);
    site.PublishArchive(1001, {{"data/big.pak", RandomBytes(8 * kMiB)}});
    site.PublishArchive(1002, VersionTree(1002, 2 * kMiB));
    // The batch's size request is answered whole; the data request trickles.
    const std::string next = ReadFile(site.root / "1002.7z");
    site.server.QueueReply("/1002.7z", TestHttpServer::Body(next));
    site.server.QueueReply("/1002.7z", TestHttpServer::Trickle(next, 4096, 5));
    HookDialog dialog;
    MessageBoxRecorder boxes;
    bool cancelled = false;
    dialog.onText = [&](int slot, const std::string& text) {
        if (IsUnzipText(slot, text) && !cancelled) {
            cancelled = true;
            EXPECT_TRUE(WaitUntil([&] { return SizeOnDisk(site.install / "1002.7z") > 0; }));
            g_cancelFlag = 1;
        }
    };
    RunWorker(site, dialog, 1000);

    EXPECT_TRUE(dialog.closed());
    EXPECT_FALSE(dialog.completed());
    EXPECT_TRUE(boxes.Texts().empty());
    ExpectCancelledBeforeBigFile(site);
    EXPECT_FALSE(FileExists(site.install / "1002.7z"));
    EXPECT_FALSE(FileExists(site.install / "1002.7z.resume"));
    EXPECT_EQ(dialog.Texts(1), std::vector<std::string>{"Current File : 1001.7z"});
}

// The archive fetched ahead fails: the one before it is installed and on
// record first, then the failure takes the path it takes without fetching
// ahead, its message shown only then.
TEST_F(PrefetchTest, FailureOfTheNextArchiveComesAfterTheOneBeforeIsInstalled) {
    struct Case {
        const char* name;
        std::function<void(PatchSite&)> spoil;
        const char* line0;
        std::vector<std::string> messages;
        int retries;
    } cases[] = {
        {"server error",
         [](PatchSite& s) {
             const std::string bytes = ReadFile(s.root / "1002.7z");
             s.server.QueueReply("/1002.7z", TestHttpServer::Body(bytes)); // batch size
             s.server.QueueReply("/1002.7z", TestHttpServer::Error(500));
         },
         "Updating Failure!!",
         {LoadStringResource(IDS_CONNECT_FAILED)},
         0},
        {"not an archive",
         [](PatchSite& s) { s.WriteServerFile("1002.7z", RandomBytes(200000, 5)); },
         "Update FAILED!!",
         {"Can not open archive"},
         0},
        {"always short",
         [](PatchSite& s) {
             const long long half = SizeOnDisk(s.root / "1002.7z") / 2;
             s.server.CutFileAt("/1002.7z", {half, half, half});
         },
         "Update FAILED!!",
         {"Can not open archive"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        fresh.ListThisServer();
        fresh.InstallBase(1000);
        fresh.SetRemoteVersion(1002);
        fresh.PublishArchive(1001, VersionTree(1001));
        fresh.PublishArchive(1002, VersionTree(1002));
        c.spoil(fresh);
        HookDialog dialog;
        TimedBoxes boxes(fresh.install.path());
        bool held = false;
        dialog.onText = [&](int slot, const std::string& text) {
            if (IsUnzipText(slot, text) && !held) {
                held = true;
                EXPECT_TRUE(WaitUntil([&] { return GetArrived(fresh.server, "/1002.7z"); }));
            }
        };
        RunWorker(fresh, dialog, 1000);

        EXPECT_EQ(dialog.Line(0), c.line0);
        EXPECT_FALSE(dialog.completed());
        EXPECT_FALSE(dialog.closed());
        EXPECT_EQ(g_runningFlag, 0);
        EXPECT_EQ(RecordedVersion(fresh.install.path()), 1001);
        EXPECT_EQ(ReadFile(fresh.install / "readme.txt"), "version 1001");
        // Each attempt at 1002 shows its name again.
        std::vector<std::string> names(static_cast<size_t>(std::max(c.retries, 1)) + 1,
                                       "Current File : 1002.7z");
        names.front() = "Current File : 1001.7z";
        EXPECT_EQ(dialog.Texts(1), names);
        int retries = 0;
        for (const std::string& text : dialog.Texts(0))
            retries += text == "Updating Retry";
        EXPECT_EQ(retries, c.retries);
        // Each message comes with 1001 already on record.
        std::vector<std::pair<std::string, int>> expected;
        for (const std::string& m : c.messages)
            expected.push_back({m, 1001});
        EXPECT_EQ(boxes.Shown(), expected);
    }
}

TEST_F(PrefetchTest, PartOfTheNextArchiveLeftByAFailedRunIsResumedByTheNextRun) {
    // Every data request of 1002 ends at 40%: the run installs 1001 and
    // stops with the part of 1002 kept; the next run fetches only the rest.
    site.InstallBase(1000);
    site.SetRemoteVersion(1002);
    site.PublishArchive(1001, VersionTree(1001));
    site.PublishArchive(1002, VersionTree(1002, kMiB));
    const long long size = SizeOnDisk(site.root / "1002.7z");
    const long long cut = size * 2 / 5;
    site.server.CutFileAt("/1002.7z", {cut, cut, cut});
    HookDialog first;
    bool held = false;
    first.onText = [&](int slot, const std::string& text) {
        if (IsUnzipText(slot, text) && !held) {
            held = true;
            EXPECT_TRUE(WaitUntil([&] { return SizeOnDisk(site.install / "1002.7z") == cut; }));
        }
    };
    RunWorker(site, first, 1000);
    EXPECT_EQ(first.Line(0), "Update FAILED!!");
    EXPECT_EQ(RecordedVersion(site.install.path()), 1001);
    EXPECT_EQ(SizeOnDisk(site.install / "1002.7z"), cut);
    EXPECT_TRUE(FileExists(site.install / "1002.7z.resume"));

    const long long before = site.server.BodyBytesSent("/1002.7z");
    HookDialog second;
    RunWorker(site, second, 1001);
    EXPECT_TRUE(second.completed()) << second.Line(0);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(ReadFile(site.install / "data/1002.bin"),
              VersionTree(1002, kMiB).at("data/1002.bin"));
    EXPECT_EQ(site.server.BodyBytesSent("/1002.7z") - before, size - cut);
    EXPECT_FALSE(FileExists(site.install / "1002.7z"));
    EXPECT_FALSE(FileExists(site.install / "1002.7z.resume"));
}
