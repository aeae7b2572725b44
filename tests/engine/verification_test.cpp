// The file verification run of the worker, end to end: real files in a
// temporary installation, the check list and repair copies on TestHttpServer.
#include "PatchSite.h"

#include "platform/SharedFlags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const FileTree kGame = {{"DAz.exe", "game binary"},
                        {"data/sound fx.pak", std::string(5000, 's')},
                        {"data/maps/start.map", "start"},
                        {"readme.txt", "hello"}};

// Files fetched for repair, in order. A download asks twice (the data and
// its size), so repeats in a row count once.
std::vector<std::string> RepairRequests(const PatchSite& site) {
    std::vector<std::string> out;
    for (const std::string& path : site.server.RequestPaths())
        if (path.rfind("/CheckFiles/", 0) == 0 && path != "/CheckFiles/CheckOn.txt" &&
            path != "/CheckFiles/CheckFileListW.ten" && (out.empty() || out.back() != path))
            out.push_back(path);
    return out;
}

// An up-to-date installation of kGame whose server asks for the check.
void PrepareCheckedSite(PatchSite& site) {
    site.ListThisServer();
    site.SetRemoteVersion(1000);
    site.SetCheckOn("1");
    site.PublishCheckFiles(kGame);
    site.InstallBase(1000, kGame);
}

class VerificationTest : public ::testing::Test {
protected:
    void SetUp() override { PrepareCheckedSite(site); }
    void Run() { RunWorker(site, dialog, 1000); }
    void ExpectGameIntact() {
        for (const auto& [name, content] : kGame)
            EXPECT_EQ(ReadFile(site.install / name), content) << name;
    }

    PatchSite site;
    HookDialog dialog;
    MessageBoxRecorder boxes;
};

} // namespace

TEST_F(VerificationTest, DamagedAndMissingFilesAreRepairedInListOrder) {
    WriteFile(site.install / "data/sound fx.pak", "damaged");
    std::filesystem::remove(site.install / "readme.txt");
    WriteFile("CheckFileList.ten", "old list"); // in the current directory
    Run();

    EXPECT_TRUE(dialog.completed());
    ExpectGameIntact();
    // Matching files cost no request; the two others are fetched in list order
    // (the list is sorted by name), the space sent percent-encoded.
    EXPECT_EQ(RepairRequests(site), (std::vector<std::string>{"/CheckFiles/data/sound%20fx.pak",
                                                              "/CheckFiles/readme.txt"}));
    std::vector<std::string> line1 = dialog.Texts(1);
    EXPECT_TRUE(std::find(line1.begin(), line1.end(), "sound fx.pak") != line1.end());
    EXPECT_EQ(dialog.Line(1), "");
    EXPECT_EQ(dialog.Line(2), "");
    EXPECT_EQ(dialog.Texts(2).front(), "Check Files...");
    EXPECT_FALSE(FileExists("CheckFileList.ten"));
    EXPECT_TRUE(FileExists(site.install / "CheckFileListW.ten"));
    std::vector<std::string> line0 = dialog.Texts(0);
    EXPECT_EQ(line0.back(), "Update Complete");
}

TEST_F(VerificationTest, ListContentsDecideWhatIsFetched) {
    const std::string readme = Md5Hex("hello");
    const std::string start = Md5Hex("start");
    std::string upper = readme;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        int count;
        std::vector<std::string> fetched;
    } cases[] = {
        {"all match", {{"readme.txt", readme}, {"data/maps/start.map", start}}, -1, {}},
        {"upper-case digest never matches",
         {{"readme.txt", upper}},
         -1,
         {"/CheckFiles/readme.txt"}},
        {"count 0 checks nothing", {{"readme.txt", upper}}, 0, {}},
        {"count above the entries stops at the last",
         {{"readme.txt", upper}},
         5,
         {"/CheckFiles/readme.txt"}},
        {"count below the entries", {{"readme.txt", readme}, {"DAz.exe", upper}}, 1, {}},
        {"text after the digest ignored", {{"readme.txt", readme + "\tsomething"}}, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        PrepareCheckedSite(fresh);
        fresh.WriteServerFile("CheckFiles/CheckFileListW.ten",
                              EncodedCheckList(c.entries, c.count));
        HookDialog d;
        RunWorker(fresh, d, 1000);
        EXPECT_TRUE(d.completed());
        EXPECT_EQ(RepairRequests(fresh), c.fetched);
        EXPECT_EQ(d.Line(1), "");
        EXPECT_EQ(d.Line(2), "");
        for (const auto& [name, content] : kGame)
            EXPECT_EQ(ReadFile(fresh.install / name), content) << name;
    }
}

TEST_F(VerificationTest, ShortCheckListIsUsedAsItArrived) {
    // The server announces more than it sends; the entries that arrived count.
    const std::string list = EncodedCheckList({{"readme.txt", Md5Hex("hello")}});
    site.server.SetReply(
        "/CheckFiles/CheckFileListW.ten",
        TestHttpServer::Announcing(list, static_cast<long long>(list.size()) + 50));
    std::filesystem::remove(site.install / "readme.txt");
    Run();
    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_EQ(RepairRequests(site), std::vector<std::string>{"/CheckFiles/readme.txt"});
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), "hello");
}

TEST_F(VerificationTest, EmptyFileMatchesTheDigestOfNothing) {
    WriteFile(site.install / "empty.dat", "");
    site.WriteServerFile("CheckFiles/CheckFileListW.ten",
                         EncodedCheckList({{"empty.dat", "d41d8cd98f00b204e9800998ecf8427e"}}));
    Run();
    EXPECT_TRUE(dialog.completed());
    EXPECT_TRUE(RepairRequests(site).empty());
}

TEST_F(VerificationTest, NamesThatWouldLeaveTheInstallationAreRefused) {
    const std::string digest = Md5Hex("evil");
    for (const char* name : {"../escaped.txt", "data/../../escaped.txt", "/../escaped.txt"}) {
        SCOPED_TRACE(name);
        PatchSite fresh;
        fresh.ListThisServer();
        fresh.SetRemoteVersion(1000);
        fresh.SetCheckOn("1");
        fresh.WriteServerFile("escaped.txt", "evil");
        fresh.WriteServerFile("CheckFiles/escaped.txt", "evil");
        fresh.WriteServerFile("CheckFiles/readme.txt", "x");
        fresh.WriteServerFile("CheckFiles/CheckFileListW.ten",
                              EncodedCheckList({{"readme.txt", Md5Hex("x")}, {name, digest}}));
        fresh.InstallBase(1000);
        HookDialog d;
        RunWorker(fresh, d, 1000);
        EXPECT_EQ(d.Line(0), "File Download Failed.");
        EXPECT_FALSE(d.completed());
        EXPECT_EQ(g_runningFlag, 0);
        // The entry before it was repaired; nothing was written outside.
        EXPECT_EQ(ReadFile(fresh.install / "readme.txt"), "x");
        EXPECT_FALSE(FileExists(fresh.install / "../escaped.txt"));
        EXPECT_EQ(RepairRequests(fresh), std::vector<std::string>{"/CheckFiles/readme.txt"});
    }
}

TEST_F(VerificationTest, LeadingSlashNameStaysInsideTheInstallationAndShowsWhole) {
    // "/top.txt" is appended to the installation directory like any name;
    // its only "/" is its first character, so line 1 shows it whole.
    PatchSite site;
    site.ListThisServer();
    site.SetRemoteVersion(1000);
    site.SetCheckOn("1");
    site.WriteServerFile("CheckFiles/top.txt", "top");
    site.WriteServerFile("CheckFiles/CheckFileListW.ten",
                         EncodedCheckList({{"/top.txt", Md5Hex("top")}}));
    site.InstallBase(1000);
    HookDialog d;
    RunWorker(site, d, 1000);
    EXPECT_TRUE(d.completed());
    EXPECT_EQ(ReadFile(site.install / "top.txt"), "top");
    std::vector<std::string> line1 = d.Texts(1);
    EXPECT_NE(std::find(line1.begin(), line1.end(), "/top.txt"), line1.end());
}

TEST_F(VerificationTest, DownloadFailuresStopTheRun) {
    struct Case {
        const char* name;
        const char* path;
        std::function<void(PatchSite&)> setup;
    } cases[] = {
        {"check list unreachable", "/CheckFiles/CheckFileListW.ten", nullptr},
        {"repair unreachable", "/CheckFiles/readme.txt",
         [](PatchSite& s) { std::filesystem::remove(s.install / "readme.txt"); }},
        {"folder of a listed file missing", nullptr,
         [](PatchSite& s) { std::filesystem::remove_all(s.install / "data/maps"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        PrepareCheckedSite(fresh);
        if (c.path) {
            TestHttpServer::Reply reset;
            reset.resetBeforeHeaders = true;
            fresh.server.SetReply(c.path, reset);
        }
        if (c.setup)
            c.setup(fresh);
        HookDialog d;
        MessageBoxRecorder shown;
        RunWorker(fresh, d, 1000);
        EXPECT_EQ(d.Line(0), "File Download Failed.");
        EXPECT_FALSE(d.completed());
        EXPECT_FALSE(d.closed());
        EXPECT_EQ(g_runningFlag, 0);
    }
}

// A cancelled repair closes the dialog; the file being fetched never takes
// its name, so what stood there (nothing, or the damaged copy) stays.
TEST_F(VerificationTest, CancelDuringARepairClosesAndLeavesTheOldFile) {
    const std::string big(2 << 20, 'q');
    for (const bool damagedCopy : {false, true}) {
        SCOPED_TRACE(damagedCopy ? "damaged copy installed" : "file missing");
        PatchSite fresh;
        PrepareCheckedSite(fresh);
        fresh.PublishCheckFiles({{"big.dat", big}, {"readme.txt", "hello"}});
        fresh.server.SetReply("/CheckFiles/big.dat", TestHttpServer::Trickle(big, 2048, 5));
        if (damagedCopy)
            WriteFile(fresh.install / "big.dat", "damaged copy");
        HookDialog d;
        bool repairing = false; // the check list itself is downloaded first
        d.onText = [&](int slot, const std::string& text) {
            if (slot == 1 && text == "big.dat")
                repairing = true;
            if (repairing && slot == 0 && text.find(" kb") != std::string::npos)
                g_cancelFlag = 1;
        };
        RunWorker(fresh, d, 1000);
        EXPECT_TRUE(d.closed());
        EXPECT_FALSE(d.completed());
        EXPECT_EQ(g_runningFlag, 0);
        EXPECT_EQ(FileExists(fresh.install / "big.dat"), damagedCopy);
        if (damagedCopy) {
            EXPECT_EQ(ReadFile(fresh.install / "big.dat"), "damaged copy");
        }
        // The run ended there: the entry after it was not looked at.
        EXPECT_EQ(RepairRequests(fresh), std::vector<std::string>{"/CheckFiles/big.dat"});
        ResetSharedFlags();
    }
}

// A repair that arrives short does not replace the damaged copy with a
// shorter one: the copy stays as it was and the next run repairs it again.
TEST_F(VerificationTest, ShortRepairLeavesTheOldFile) {
    WriteFile(site.install / "readme.txt", "damaged");
    site.server.SetReply("/CheckFiles/readme.txt", TestHttpServer::Announcing("hel", 5));
    Run();
    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), "damaged");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site.install.path()))
        EXPECT_EQ(entry.path().filename().string().find(".download-"), std::string::npos);
}

// Digests are read ahead on several threads, yet a long list with many
// damaged, missing and doubly listed files is repaired exactly as one entry
// after another would: in list order (not name order), each name shown on
// line 1 as its repair starts, and a file listed again after its repair is
// not fetched a second time.
TEST_F(VerificationTest, ManyRepairsKeepListOrderAndTexts) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> expectedRequests, expectedNames;
    FileTree installed;
    for (int i = 0; i < 120; ++i) {
        // Descending names: list order differs from name order.
        const std::string name = "data/d" + std::to_string(i % 7) + "/f" + std::to_string(999 - i);
        const std::string content =
            "content of " + name + std::string(static_cast<size_t>(i) * 97, 'c');
        site.WriteServerFile("CheckFiles/" + name, content);
        entries.push_back({name, Md5Hex(content)});
        if (i % 3 == 0) {
            installed[name] = "damaged";
        } else if (i % 5 == 0) {
            installed[name + ".other"] = "missing";
        } else {
            installed[name] = content;
            continue;
        }
        expectedRequests.push_back("/CheckFiles/" + name);
        expectedNames.push_back(name.substr(name.rfind('/') + 1));
        // Listed once more, later: repaired by then, so it matches.
        if (i % 9 == 0)
            entries.push_back({name, Md5Hex(content)});
    }
    site.WriteServerFile("CheckFiles/CheckFileListW.ten", EncodedCheckList(entries));
    WriteTree(site.install.path(), installed);
    Run();

    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_EQ(RepairRequests(site), expectedRequests);
    std::vector<std::string> shown;
    for (const std::string& text : dialog.Texts(1))
        if (!text.empty())
            shown.push_back(text);
    EXPECT_EQ(shown, expectedNames);
    for (const auto& [name, digest] : entries)
        EXPECT_EQ(Md5Hex(ReadFile(site.install / name)), digest) << name;
}

// A cancel while digests are being read ahead ends the run at once: the
// dialog closes, no later entry is repaired, the readers are stopped.
TEST_F(VerificationTest, CancelWhileDigestsAreReadAheadCloses) {
    std::vector<std::pair<std::string, std::string>> entries = {{"first.dat", Md5Hex("first")}};
    site.WriteServerFile("CheckFiles/first.dat", "first");
    WriteFile(site.install / "first.dat", "damaged");
    for (int i = 0; i < 6; ++i) {
        const std::string name = "big" + std::to_string(i) + ".dat";
        const std::string content(4 << 20, static_cast<char>('a' + i));
        WriteFile(site.install / name, content);
        entries.push_back({name, Md5Hex("something else")});
    }
    site.WriteServerFile("CheckFiles/CheckFileListW.ten", EncodedCheckList(entries));
    dialog.onText = [](int slot, const std::string& text) {
        if (slot == 1 && text == "first.dat")
            g_cancelFlag = 1;
    };
    Run();

    EXPECT_TRUE(dialog.closed());
    EXPECT_FALSE(dialog.completed());
    EXPECT_EQ(g_runningFlag, 0);
    // At most the repair that was starting when the cancel came.
    for (const std::string& path : RepairRequests(site))
        EXPECT_EQ(path, "/CheckFiles/first.dat");
    EXPECT_EQ(ReadFile(site.install / "big0.dat"), std::string(4 << 20, 'a'));
}
