// The patch worker end to end: TestHttpServer on 127.0.0.1, archives made by
// 7zz and unpacked by the real 7-Zip library, a recording dialog.
#include "PatchSite.h"

#include "support/ScratchMount.h"

#include "platform/SharedFlags.h"
#include "platform/StringTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Counts texts equal to the given one as whole strings, so a text that only begins with it does
// not count. The tests use it where the number of times a status appeared matters, for example
// "Get Version..." exactly once although three archives are installed.
int CountOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// Holds the same whole-string rule as CountOf: "Update Completed." is not found by searching for
// "Update Complete".
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return CountOf(texts, text) > 0;
}

// Looks only for the names 1000.7z to 1009.7z, which covers every version the tests that call it
// publish. An empty result means every archive the run fetched, including one that failed to
// unpack, was deleted afterwards.
std::vector<std::string> ArchivesLeft(const PatchSite& site) {
    std::vector<std::string> left;
    for (int v = 1000; v < 1010; ++v)
        if (FileExists(site.install / (std::to_string(v) + ".7z")))
            left.push_back(std::to_string(v) + ".7z");
    return left;
}

// The versions overlap on readme.txt and 1003 does not carry it, so after 1001 to 1003 it must
// hold the 1002 text. This shows that later archives overwrite earlier ones and that an archive
// leaves alone the files it lacks. The name with a space and the 70000-byte size exercise path
// handling and a larger payload.
const FileTree kV1001 = {{"data/maps/start.map", "start map 1001"},
                         {"data/sound fx.pak", std::string(70000, 'a')},
                         {"readme.txt", "version 1001"}};
const FileTree kV1002 = {{"data/maps/desert/dunes.map", "dunes"}, {"readme.txt", "version 1002"}};
const FileTree kV1003 = {{"config/game.ini", "[game]\nversion=1003\n"}};

// Version 1000 installed, version 1001 published with `archive`.
void PrepareOneVersionSite(PatchSite& site, const std::string& archive) {
    // The base installation gets no files, so callers can tell from readme.txt alone whether the
    // archive was ever unpacked. The archive is stored as given rather than built here, which lets
    // a case pass a damaged or replaced one.
    site.ListThisServer();
    site.InstallBase(1000);
    site.SetRemoteVersion(1001);
    site.WriteServerFile("1001.7z", archive);
}

// Each test starts with version 1000 installed holding only readme.txt, and with this server as
// the only listed one. The recorder member collects message box texts for tests that compare them.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        site.ListThisServer();
        site.InstallBase(1000, {{"readme.txt", "version 1000"}});
    }
    // local is the version the worker is told is installed. A non-empty patchListUrl replaces the
    // address the server list is fetched from, which the failure table uses to make that fetch
    // fail.
    void Run(int local = 1000, const std::string& patchListUrl = "") {
        RunWorker(site, dialog, local, patchListUrl);
    }

    PatchSite site;
    HookDialog dialog;
    MessageBoxRecorder boxes;
};

} // namespace

TEST_F(WorkerTest, InstallsEveryMissingVersionInOrderAndCompletes) {
    site.SetRemoteVersion(1003);
    site.PublishArchive(1001, kV1001);
    site.PublishArchive(1002, kV1002);
    site.PublishArchive(1003, kV1003);
    // Reading the record each time slot 1 announces an archive gives {1000, 1001, 1002}. That
    // proves the record is advanced after every archive, not once at the end, so an interrupted
    // run resumes at the next version.
    std::vector<int> recordAtEachArchive;
    // Stores the running flag as seen when the first status appears, so the test can check it is 1
    // during work and back to 0 after the run.
    std::atomic<int> runningWhileWorking{0};
    dialog.onText = [&](int slot, const std::string& text) {
        if (slot == 1 && text.rfind("Current File : ", 0) == 0)
            recordAtEachArchive.push_back(RecordedVersion(site.install.path()));
        if (text == "Connecting Patch Server")
            runningWhileWorking = g_runningFlag.load();
    };
    Run();

    EXPECT_TRUE(dialog.completed());
    EXPECT_FALSE(dialog.closed());
    EXPECT_EQ(runningWhileWorking, 1);
    EXPECT_EQ(g_runningFlag, 0);
    EXPECT_EQ(dialog.m_localVersion, 1003);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1003);
    EXPECT_EQ(recordAtEachArchive, (std::vector<int>{1000, 1001, 1002}));
    EXPECT_EQ(dialog.Texts(1),
              (std::vector<std::string>{"Current File : 1001.7z", "Current File : 1002.7z",
                                        "Current File : 1003.7z"}));
    EXPECT_EQ(ReadFile(site.install / "data/sound fx.pak"), std::string(70000, 'a'));
    EXPECT_EQ(ReadFile(site.install / "data/maps/desert/dunes.map"), "dunes");
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), "version 1002");
    EXPECT_EQ(ReadFile(site.install / "config/game.ini"), "[game]\nversion=1003\n");
    EXPECT_TRUE(ArchivesLeft(site).empty());
    EXPECT_TRUE(boxes.Texts().empty());

    std::vector<std::string> line0 = dialog.Texts(0);
    // At least five texts are needed: the first three and the last two are compared by position.
    ASSERT_GE(line0.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(line0.begin(), line0.begin() + 3),
        (std::vector<std::string>{"Connecting Patch Server", "Get Version...", "Updating..."}));
    EXPECT_EQ(std::vector<std::string>(line0.end() - 2, line0.end()),
              (std::vector<std::string>{"Update Completed.", "Update Complete"}));
    EXPECT_EQ(CountOf(line0, "Get Version..."), 1);
    EXPECT_TRUE(std::any_of(line0.begin(), line0.end(),
                            [](const std::string& t) { return t.rfind("Unzip... [", 0) == 0; }));
    // Exactly the amounts and the unzip counter go out as progress texts.
    const std::vector<StatusKind> kinds = dialog.Kinds(0);
    ASSERT_EQ(kinds.size(), line0.size());
    for (size_t i = 0; i < line0.size(); ++i) {
        const bool progress =
            line0[i].rfind("Unzip... [", 0) == 0 || line0[i].find(" kb") != std::string::npos;
        EXPECT_EQ(kinds[i] == StatusKind::Progress, progress) << line0[i];
    }
    // Both bars end full.
    EXPECT_EQ(dialog.m_current.GetPos(), 441);
    EXPECT_EQ(dialog.m_total.GetPos(), 441);
    // Up to date without a check: nothing below CheckFiles/ but CheckOn.txt.
    EXPECT_EQ(site.server.RequestCount("/CheckFiles/CheckFileListW.ten"), 0);
}

// The queued "1001" answers the first version request, and the published 1002 answers the later
// ones. After installing 1001 the worker asks again, finds 1002 and installs it, then asks a third
// time and finds nothing newer. That gives three requests and two "Updating..." batches, but still
// a single "Get Version...".
TEST_F(WorkerTest, VersionPublishedWhileABatchRunsIsInstalledInTheSameRun) {
    site.server.QueueReply("/7version.txt", TestHttpServer::Body("1001"));
    site.SetRemoteVersion(1002);
    site.PublishArchive(1001, kV1001);
    site.PublishArchive(1002, kV1002);
    Run();

    EXPECT_TRUE(dialog.completed());
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(ReadFile(site.install / "data/maps/desert/dunes.map"), "dunes");
    EXPECT_EQ(site.server.RequestCount("/7version.txt"), 3);
    EXPECT_EQ(CountOf(dialog.Texts(0), "Get Version..."), 1);
    EXPECT_EQ(CountOf(dialog.Texts(0), "Updating..."), 2);
}

// Local one below INT_MAX means exactly one archive, named with all ten digits. The run must still
// complete at the largest int value, so nothing after the last version may step past it.
TEST_F(WorkerTest, TheHighestVersionNumberIsInstalledAndTheRunCompletes) {
    site.SetRemoteVersion(INT_MAX);
    site.PublishArchive(INT_MAX, kV1003);
    Run(INT_MAX - 1);
    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_EQ(dialog.m_localVersion, INT_MAX);
    EXPECT_EQ(ReadFile(site.install / "config/game.ini"), "[game]\nversion=1003\n");
    EXPECT_EQ(dialog.Texts(1), std::vector<std::string>{"Current File : 2147483647.7z"});
}

// The cases are: equal versions, a remote version older than the local one (no downgrade), and a
// number wrapped in blanks and CRLF that must still read as 1000. The site is shared, so the
// single check after the loop covers every case.
TEST_F(WorkerTest, UpToDateInstallationRequestsNoArchive) {
    struct Case {
        const char* version;
        int local;
    } cases[] = {{"1000", 1000}, {"999", 1000}, {" \r\n1000\r\n", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        HookDialog fresh;
        site.WriteServerFile("7version.txt", c.version);
        RunWorker(site, fresh, c.local);
        EXPECT_TRUE(fresh.completed());
        EXPECT_EQ(fresh.m_localVersion, c.local);
        EXPECT_FALSE(Contains(fresh.Texts(0), "Updating..."));
    }
    EXPECT_EQ(site.server.RequestCount("/1001.7z"), 0);
}

TEST_F(WorkerTest, ControlTextThatIsNotANumberIsAFailedContact) {
    // An error page or compressed bytes sent in place of the text must never
    // read as version 0 ("up to date") or as a switch.
    site.PublishArchive(1001, kV1001);
    site.PublishCheckFiles({{"readme.txt", "version 1000"}});
    // The archive and the check list stay published throughout, so any misreading would show up as
    // a request, and the two checks after the loop confirm neither was asked for. "+1001" and
    // "v1001" fail, so the version must start with a digit. A blank-only CheckOn fails here, while
    // an empty one elsewhere simply means no check.
    struct Case {
        const char* name;
        std::string version;
        std::string checkOn;
    } cases[] = {
        {"html version", "<html>not found</html>", "0"},
        {"empty version", "", "0"},
        {"gzip bytes", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), "0"},
        {"signed version", "+1001", "0"},
        {"letters first", "v1001", "0"},
        {"html CheckOn", "1000", "<html>oops</html>"},
        {"CheckOn of blanks", "1000", "  \r\n"},
    };
    // The site is reused: each case overwrites both control files, and the record must still read
    // 1000 after every one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.WriteServerFile("7version.txt", c.version);
        site.SetCheckOn(c.checkOn);
        HookDialog fresh;
        RunWorker(site, fresh, 1000);
        EXPECT_EQ(fresh.Line(0), "Update Failure");
        EXPECT_FALSE(fresh.completed());
        EXPECT_FALSE(fresh.closed());
        EXPECT_FALSE(Contains(fresh.Texts(0), "Update Completed."));
        EXPECT_EQ(g_runningFlag, 0);
        EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
    }
    EXPECT_EQ(site.server.RequestCount("/1001.7z"), 0);
    EXPECT_EQ(site.server.RequestCount("/CheckFiles/CheckFileListW.ten"), 0);
}

// The first non-blank line is the server count and the lines after it are servers. The second case
// shows that blank lines and leading spaces are skipped, and that CRLF, LF and the end of the text
// all end a server line. A count above 10000 clears m_serversOpen, yet the run still updates
// through the listed server.
TEST_F(WorkerTest, ServerCountChoosesAServerAndMarksMaintenance) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& url)> list;
        int serversOpen;
    } cases[] = {
        {"one server", [](const std::string& u) { return "1\r\n" + u + "\r\n"; }, 1},
        {"blank lines and spaces skipped",
         [](const std::string& u) { return "\r\n  3\r\n\r\n  " + u + "\r\n" + u + "\n" + u; }, 1},
        {"maintenance above 10000",
         [](const std::string& u) { return "10002\r\n" + u + "\r\n" + u; }, 0},
    };
    site.SetRemoteVersion(1001);
    site.PublishArchive(1001, kV1001);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookDialog fresh;
        // Every server line is this test server's own address, so whichever line is picked
        // answers.
        site.SetIpList(c.list(site.Url()));
        RunWorker(site, fresh, 1000);
        EXPECT_TRUE(fresh.completed());
        EXPECT_EQ(fresh.m_serversOpen, c.serversOpen);
        EXPECT_EQ(fresh.m_localVersion, 1001);
    }
}

// Rows of the failure table: the run ends early with a text on line 0.
TEST_F(WorkerTest, FailuresStopOrCloseWithTheirText) {
    // setup changes a fresh site. deadPatchList makes the server list fetch fail. closed tells
    // whether the dialog must close instead of staying open with line0. messages must each appear
    // among the boxes shown, though other boxes may appear too. Only the unreachable list closes
    // the dialog. A directory standing where the archive would be saved gives "Updating
    // Failure!!", while bytes that are not an archive give "Update FAILED!!".
    struct Case {
        const char* name;
        std::function<void(PatchSite&)> setup;
        bool deadPatchList;
        const char* line0;
        bool closed;
        std::vector<std::string> messages; // each must have been shown
    } cases[] = {
        {"ip.txt cannot be fetched",
         [](PatchSite&) {},
         true,
         "Update Failure",
         true,
         {LoadStringResource(IDS_CANNOT_CONNECT)}},
        {"server count 0",
         [](PatchSite& s) { s.SetIpList("0\r\n" + s.Url()); },
         false,
         "Update Failure",
         false,
         {}},
        {"server count not a number",
         [](PatchSite& s) { s.SetIpList("many\r\n" + s.Url()); },
         false,
         "Update Failure",
         false,
         {}},
        {"maintenance with no server left",
         [](PatchSite& s) { s.SetIpList("20000\r\n" + s.Url()); },
         false,
         "Update Failure",
         false,
         {}},
        {"count above the server lines picks an empty one",
         [](PatchSite& s) { s.SetIpList("2\r\n\r\n"); },
         false,
         "Update Failure",
         false,
         {LoadStringResource(IDS_CANNOT_CONNECT)}},
        {"7version.txt cannot be fetched",
         [](PatchSite& s) { s.SetIpList("1\r\n" + DeadUrl() + "\r\n"); },
         false,
         "Update Failure",
         false,
         {LoadStringResource(IDS_CANNOT_CONNECT)}},
        {"archive cannot be saved",
         [](PatchSite& s) { std::filesystem::create_directory(s.install / "1001.7z"); },
         false,
         "Updating Failure!!",
         false,
         {}},
        {"archive is not an archive",
         [](PatchSite& s) { s.WriteServerFile("1001.7z", std::string(5000, 'x')); },
         false,
         "Update FAILED!!",
         false,
         {}},
    };
    // The archive is built once and shared. Each case gets its own site, so a directory named
    // 1001.7z or a replaced archive cannot leak into the next case.
    const std::string archive = Make7z(kV1001);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        PrepareOneVersionSite(fresh, archive);
        c.setup(fresh);
        HookDialog d;
        MessageBoxRecorder shown;
        RunWorker(fresh, d, 1000, c.deadPatchList ? DeadUrl() : "");
        EXPECT_EQ(d.Line(0), c.line0);
        EXPECT_EQ(d.closed(), c.closed);
        EXPECT_FALSE(d.completed());
        EXPECT_EQ(g_runningFlag, 0);
        EXPECT_EQ(d.m_localVersion, 1000);
        EXPECT_EQ(RecordedVersion(fresh.install.path()), 1000);
        // readme.txt exists only if 1001.7z was unpacked, because the base installation has no
        // files.
        EXPECT_FALSE(FileExists(fresh.install / "readme.txt"));
        for (const std::string& m : c.messages)
            EXPECT_TRUE(Contains(shown.Texts(), m)) << m;
    }
}

// 1001 installs and 1002 is junk. The record must stop at 1001 with 1001's readme.txt, and the
// junk archive must still be deleted.
TEST_F(WorkerTest, FailedUnpackingDeletesTheArchiveAndKeepsEarlierVersions) {
    site.SetRemoteVersion(1002);
    site.PublishArchive(1001, kV1001);
    site.WriteServerFile("1002.7z", "this is no archive");
    Run();
    EXPECT_EQ(dialog.Line(0), "Update FAILED!!");
    EXPECT_EQ(RecordedVersion(site.install.path()), 1001);
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), "version 1001");
    EXPECT_TRUE(ArchivesLeft(site).empty());
}

// Queue order matters. The first reply answers the batch size query. Each queued pair then serves
// one attempt: a short data reply announcing the full size, followed by a whole reply to its size
// query. The loop queues at most three pairs because three short attempts, each followed by
// "Updating Retry", are expected to end the download. With one short reply, the published archive
// serves the second attempt. The archive file is gone in both cases.
TEST_F(WorkerTest, ShortDownloadsAreRetriedThreeTimesThenUnpacked) {
    site.SetRemoteVersion(1001);
    const std::string archive = Make7z(kV1001);
    struct Case {
        const char* name;
        int shortOnes; // short answers before a whole one
        int retries;
        bool completes;
    } cases[] = {{"one short, then whole", 1, 1, true}, {"always short", 99, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        PrepareOneVersionSite(fresh, archive);
        // The size query of the batch gets the whole file; then each attempt
        // makes a data request and a size request.
        fresh.server.QueueReply("/1001.7z", TestHttpServer::Body(archive));
        for (int i = 0; i < std::min(c.shortOnes, 3); ++i) {
            fresh.server.QueueReply(
                "/1001.7z", TestHttpServer::Announcing(archive.substr(0, archive.size() / 2),
                                                       static_cast<long long>(archive.size())));
            fresh.server.QueueReply("/1001.7z", TestHttpServer::Body(archive));
        }
        HookDialog d;
        MessageBoxRecorder shown;
        RunWorker(fresh, d, 1000);
        EXPECT_EQ(CountOf(d.Texts(0), "Updating Retry"), c.retries);
        EXPECT_EQ(d.completed(), c.completes);
        EXPECT_EQ(RecordedVersion(fresh.install.path()), c.completes ? 1001 : 1000);
        if (!c.completes) {
            EXPECT_EQ(d.Line(0), "Update FAILED!!");
        }
        EXPECT_FALSE(FileExists(fresh.install / "1001.7z"));
    }
}

// The first queued reply answers the size query in full. The second trickles the data in 2048-byte
// pieces, so the cancel set on the first " kb" progress text arrives while the download is still
// running. The cancel must not count as a short download, hence no "Updating Retry".
TEST_F(WorkerTest, CancelDuringADownloadDeletesTheArchiveAndCloses) {
    site.SetRemoteVersion(1001);
    std::string big = Make7z({{"big.bin", RandomBytes(1 << 20)}, {"readme.txt", "x"}});
    site.WriteServerFile("1001.7z", big);
    site.server.QueueReply("/1001.7z", TestHttpServer::Body(big));
    site.server.QueueReply("/1001.7z", TestHttpServer::Trickle(big, 2048, 5));
    dialog.onText = [&](int slot, const std::string& text) {
        if (slot == 0 && text.find(" kb") != std::string::npos)
            g_cancelFlag = 1;
    };
    Run();
    EXPECT_TRUE(dialog.closed());
    EXPECT_FALSE(dialog.completed());
    EXPECT_EQ(g_runningFlag, 0);
    EXPECT_FALSE(Contains(dialog.Texts(0), "Updating Retry"));
    EXPECT_FALSE(FileExists(site.install / "1001.7z"));
    EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
}

// A confirmed cancel while an archive unpacks ends like one during a
// download: quietly, the archive deleted, the record at the last installed
// version, the dialog closed; the file being written keeps its installed copy.
TEST_F(WorkerTest, CancelDuringUnpackingClosesQuietly) {
    // One case has many small files and the other one large random file, which compresses poorly
    // and so keeps a large amount of data to unpack. data/big.pak is installed beforehand, so the
    // second case checks that the copy being replaced survives a cancel. Stray ".unzip-" files
    // must not remain anywhere.
    FileTree many;
    for (int i = 0; i < 20; ++i)
        many["data/file" + std::to_string(i) + ".bin"] = std::string(1000 + i, 'z');
    struct Case {
        const char* name;
        FileTree files;
    } cases[] = {{"many files", many},
                 {"one large file", {{"data/big.pak", RandomBytes(8 << 20)}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        fresh.ListThisServer();
        fresh.InstallBase(1000, {{"data/big.pak", "installed copy"}});
        fresh.SetRemoteVersion(1001);
        fresh.PublishArchive(1001, c.files);
        HookDialog d;
        MessageBoxRecorder shown;
        d.onText = [&](int slot, const std::string& text) {
            if (slot == 0 && text.rfind("Unzip... [", 0) == 0)
                g_cancelFlag = 1;
        };
        RunWorker(fresh, d, 1000);
        EXPECT_TRUE(d.closed());
        EXPECT_FALSE(d.completed());
        EXPECT_EQ(g_runningFlag, 0);
        EXPECT_TRUE(shown.Texts().empty());
        EXPECT_FALSE(Contains(d.Texts(0), "Update FAILED!!"));
        EXPECT_FALSE(FileExists(fresh.install / "1001.7z"));
        EXPECT_EQ(RecordedVersion(fresh.install.path()), 1000);
        EXPECT_EQ(ReadFile(fresh.install / "data/big.pak"), "installed copy");
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(fresh.install.path()))
            EXPECT_EQ(entry.path().filename().string().find(".unzip-"), std::string::npos)
                << entry.path();
        // The cancel flag stays set after the run; without the reset the next case would start
        // already cancelled.
        ResetSharedFlags();
    }
}

// A record that cannot be written would make the next run install the same
// archives again: the run stops, naming the record and the reason.
TEST_F(WorkerTest, RecordThatCannotBeSavedStopsTheRun) {
    // A directory named like the version record makes saving it fail. The expected box joins the
    // record's path with the system's reason. The archive is still deleted and "Update Completed."
    // never appears.
    site.SetRemoteVersion(1001);
    site.PublishArchive(1001, kV1001);
    std::filesystem::remove(site.install / "vtm.brn");
    std::filesystem::create_directory(site.install / "vtm.brn");
    Run();
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Can not save the version record " +
                                       site.install / "vtm.brn" + ": Is a directory"});
    EXPECT_EQ(dialog.Line(0), "Update FAILED!!");
    EXPECT_FALSE(Contains(dialog.Texts(0), "Update Completed."));
    EXPECT_FALSE(dialog.completed());
    EXPECT_FALSE(dialog.closed());
    EXPECT_EQ(g_runningFlag, 0);
    EXPECT_TRUE(ArchivesLeft(site).empty());
}

// Files that a killed run was writing are removed before the next unpacks.
TEST_F(WorkerTest, TemporaryFilesOfAKilledRunAreRemoved) {
    // EndedProcessId gives the id of a process that is no longer running. The stale names carry
    // it, one following the ".unzip-" pattern in a subfolder and one following the record's
    // temporary pattern, and both must be removed by a run that did not create them.
    const std::string dead = std::to_string(EndedProcessId());
    std::filesystem::create_directories(site.install / "data/maps");
    const std::vector<std::string> stale = {"data/maps/.unzip-" + dead + "-4.tmp",
                                            "vtm.brn.tmp." + dead + ".0"};
    for (const auto& name : stale)
        WriteFile(site.install / name, std::string(5000, 's'));
    site.SetRemoteVersion(1001);
    site.PublishArchive(1001, kV1001);
    Run();
    EXPECT_TRUE(dialog.completed());
    for (const auto& name : stale)
        EXPECT_FALSE(FileExists(site.install / name)) << name;
}

// A full disk while unpacking and a read-only installation: the system's
// reason and the path come first, then the texts of old.
TEST_F(WorkerTest, DiskFailuresNameTheirCause) {
    // A 1 MB scratch filesystem is mounted over the installation, and the test is skipped where
    // that cannot be done. In the first case the 3 MB unpacked size is refused before writing, and
    // the archive is kept so a later run can continue. In the second the read-only mount prevents
    // even creating the archive, and the box names the full archive path.
    struct Case {
        const char* name;
        bool readOnly;
        std::function<std::vector<std::string>(const std::string& install)> messages;
        const char* line0;
        bool archiveKept; // for the next run, once space has been freed
    } cases[] = {
        // The unpacked size is known before anything is written.
        {"full disk before unpacking", false,
         [](const std::string&) {
             return std::vector<std::string>{
                 "There is not enough free disk space to install 1001.7z.\n\n"
                 "Needed: 3 MB\nFree: 0 MB\n\nPlease free some disk space and start the "
                 "launcher again. The update will continue where it stopped."};
         },
         "Update FAILED!!", true},
        {"read-only installation", true,
         [](const std::string& install) {
             return std::vector<std::string>{"Can not create " + install +
                                             "1001.7z: Read-only file system"};
         },
         "Updating Failure!!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchSite fresh;
        ScratchMount disk(fresh.install.path(), 1 << 20);
        if (!disk.mounted())
            GTEST_SKIP() << disk.error();
        fresh.ListThisServer();
        fresh.InstallBase(1000, {{"readme.txt", "version 1000"}});
        fresh.SetRemoteVersion(1001);
        // Small as an archive, three times the disk once unpacked.
        fresh.PublishArchive(1001, {{"data/big.pak", std::string(3 << 20, 'x')}});
        if (c.readOnly) {
            ASSERT_TRUE(disk.MakeReadOnly());
        }
        HookDialog d;
        MessageBoxRecorder shown;
        RunWorker(fresh, d, 1000);
        EXPECT_EQ(shown.Texts(), c.messages(fresh.install.path()));
        EXPECT_EQ(d.Line(0), c.line0);
        EXPECT_FALSE(d.completed());
        EXPECT_EQ(g_runningFlag, 0);
        EXPECT_EQ(RecordedVersion(fresh.install.path()), 1000);
        EXPECT_FALSE(FileExists(fresh.install / "data/big.pak"));
        EXPECT_EQ(FileExists(fresh.install / "1001.7z"), c.archiveKept);
    }
}

// With the remote version equal to the local one nothing is fetched. A cancel set at "Get
// Version..." therefore does not close the dialog, and the run completes.
TEST_F(WorkerTest, CancelWhileNothingIsDownloadedLetsTheRunComplete) {
    site.SetRemoteVersion(1000);
    dialog.onText = [&](int, const std::string& text) {
        if (text == "Get Version...")
            g_cancelFlag = 1;
    };
    Run();
    EXPECT_TRUE(dialog.completed());
    EXPECT_FALSE(dialog.closed());
}

// The cases run in order on one shared site, each replacing CheckOn.txt's reply. Only "1\r\n"
// leads to a check. "0", empty text, a 404 page and a reset connection all complete without one.
TEST_F(WorkerTest, CheckOnDecidesWhetherFilesAreVerified) {
    site.SetRemoteVersion(1000);
    site.PublishCheckFiles({{"readme.txt", "version 1000"}});
    struct Case {
        const char* name;
        std::function<void(PatchSite&)> setup;
        bool verifies;
    } cases[] = {
        {"1", [](PatchSite& s) { s.SetCheckOn("1\r\n"); }, true},
        {"0", [](PatchSite& s) { s.SetCheckOn("0"); }, false},
        {"empty", [](PatchSite& s) { s.SetCheckOn(""); }, false},
        {"missing (error page)",
         [](PatchSite& s) {
             s.server.SetReply("/CheckFiles/CheckOn.txt", TestHttpServer::Error(404));
         },
         false},
        {"cannot be fetched",
         [](PatchSite& s) {
             TestHttpServer::Reply reset;
             reset.resetBeforeHeaders = true;
             s.server.SetReply("/CheckFiles/CheckOn.txt", reset);
         },
         false},
    };
    // The list request count on the server adds up across cases. Comparing each new count with the
    // last one tells whether this case's own run fetched the list.
    int listRequests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(site);
        HookDialog fresh;
        RunWorker(site, fresh, 1000);
        EXPECT_TRUE(fresh.completed());
        EXPECT_EQ(Contains(fresh.Texts(2), "Check Files..."), c.verifies);
        int now = site.server.RequestCount("/CheckFiles/CheckFileListW.ten");
        EXPECT_EQ(now > listRequests, c.verifies);
        listRequests = now;
    }
}
