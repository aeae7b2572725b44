// The patch worker with a release key: TestHttpServer on 127.0.0.1 serves a
// signed release, and the tests change what it serves after signing, the
// way someone between the patch server and the player would.
#include "PatchSite.h"

#include "platform/SharedFlags.h"
#include "support/NginxServer.h"
#include "update/AutoUpgrade.h"
#include "update/PatchWorker.h"
#include "update/ReleaseManifest.h"
#include "update/SignedRelease.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const FileTree kV1001 = {{"readme.txt", "version 1001"}, {"data/one.dat", RandomBytes(40000, 1)}};
const FileTree kV1002 = {{"readme.txt", "version 1002"}, {"data/two.dat", RandomBytes(40000, 2)}};

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// A signed release of versions 1001 and 1002 for an installation of 1000.
struct SignedSite {
    SignedSite() {
        std::string pem;
        EXPECT_TRUE(GenerateSigningKey(pem, keyLine));
        EXPECT_TRUE(key.LoadPem(pem));
        site.ListThisServer();
        site.InstallBase(1000, {{"readme.txt", "version 1000"}});
        site.SetRemoteVersion(1002);
        site.PublishArchive(1001, kV1001);
        site.PublishArchive(1002, kV1002);
        std::snprintf(dialog.m_releaseKey, sizeof dialog.m_releaseKey, "%s", keyLine.c_str());
    }

    // What publish --sign-key writes: every archive and every file below
    // CheckFiles/ as the server holds them now.
    ReleaseManifest CurrentRelease(int version = 1002) const {
        ReleaseManifest manifest;
        manifest.version = version;
        manifest.published = published;
        for (const auto& entry : fs::recursive_directory_iterator(site.root.path())) {
            const std::string name = fs::relative(entry.path(), site.root.path()).generic_string();
            const bool archive = name.size() > 3 && name.compare(name.size() - 3, 3, ".7z") == 0;
            if (!entry.is_regular_file() || (!archive && name.rfind("CheckFiles/", 0) != 0))
                continue;
            ManifestFile file;
            Sha256OfFile(entry.path().string(), file.sha256, file.size);
            manifest.files[name] = file;
        }
        return manifest;
    }
    void Sign(const ReleaseManifest& manifest, const SigningKey& with) {
        site.WriteServerFile(kManifestName, SignManifest(manifest, with));
    }
    void Sign() { Sign(CurrentRelease(), key); }

    void RunUpdate() { RunWorker(site, dialog, 1000); }

    // The run stopped with a box naming `why`: nothing installed beyond
    // `recorded`, no archive left behind.
    void ExpectStopped(const std::string& why, int recorded) {
        EXPECT_FALSE(dialog.completed());
        EXPECT_EQ(RecordedVersion(site.install.path()), recorded);
        EXPECT_TRUE(AnyContains(boxes.Texts(), why))
            << (boxes.Texts().empty() ? "no box" : boxes.Texts()[0]);
        for (const char* archive : {"1001.7z", "1002.7z"})
            EXPECT_FALSE(FileExists(site.install / archive)) << archive;
        EXPECT_EQ(g_runningFlag, 0);
    }

    PatchSite site;
    HookDialog dialog;
    MessageBoxRecorder boxes;
    SigningKey key;
    std::string keyLine;
    int64_t published = 1765584000;
};

class SignedReleaseTest : public ::testing::Test, public SignedSite {};

} // namespace

TEST_F(SignedReleaseTest, AnUntouchedReleaseInstallsAsWithoutSigning) {
    site.SetCheckOn("1");
    site.PublishCheckFiles(
        {{"readme.txt", "version 1002"}, {"data/two.dat", kV1002.at("data/two.dat")}});
    Sign();
    RunUpdate();
    EXPECT_TRUE(dialog.completed());
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts()[0];
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), "version 1002");
    EXPECT_EQ(ReadFile(site.install / "data/one.dat"), kV1001.at("data/one.dat"));
    EXPECT_EQ(ReadFile(site.install / kAcceptedStampName), std::to_string(published) + "\n");
    // The manifest comes right after the version file, before anything else.
    const std::vector<std::string> paths = site.server.RequestPaths();
    const auto version = std::find(paths.begin(), paths.end(), "/7version.txt");
    ASSERT_NE(version, paths.end());
    EXPECT_EQ(*std::next(version), "/7manifest.txt");
    // The version file is read again after the batch; the manifest accepted
    // for that version is not fetched again.
    EXPECT_EQ(site.server.RequestCount("/7version.txt"), 2);
    EXPECT_EQ(site.server.RequestCount("/7manifest.txt"), 1);
}

// Files changed on the server after signing: each is refused when it
// arrives, deleted, never unpacked, and the version record stays at the
// last archive that matched.
TEST_F(SignedReleaseTest, FilesChangedAfterSigningAreRefused) {
    struct Case {
        const char* name;
        std::function<void(SignedSite&)> prepare; // before signing
        std::function<void(SignedSite&)> spoil;   // after signing
        int recorded;
        std::string absent; // a file that must not be installed
    } cases[] = {
        {"another valid archive of the same size (arbitrary package)",
         [](SignedSite& t) { t.site.WriteServerFile("1002.7z", Make7z(kV1002, true)); },
         [](SignedSite& t) {
             FileTree evil = kV1002;
             evil["data/two.dat"] = RandomBytes(40000, 99);
             const std::string archive = Make7z(evil, true);
             ASSERT_EQ(archive.size(), ReadFile(t.site.root / "1002.7z").size());
             t.site.WriteServerFile("1002.7z", archive);
         },
         1001, "data/two.dat"},
        {"archives of two versions swapped (mix and match)", nullptr,
         [](SignedSite& t) {
             const std::string one = ReadFile(t.site.root / "1001.7z");
             t.site.WriteServerFile("1001.7z", ReadFile(t.site.root / "1002.7z"));
             t.site.WriteServerFile("1002.7z", one);
         },
         1000, "data/two.dat"},
        {"an archive without end (endless data)", nullptr,
         [](SignedSite& t) {
             t.site.server.SetReply("/1001.7z",
                                    TestHttpServer::NoLength(ReadFile(t.site.root / "1001.7z") +
                                                             std::string(16 << 20, 'z')));
         },
         1000, "data/one.dat"},
        {"an archive cut short", nullptr,
         [](SignedSite& t) {
             const std::string good = ReadFile(t.site.root / "1001.7z");
             t.site.WriteServerFile("1001.7z", good.substr(0, good.size() - 1));
         },
         1000, "data/one.dat"},
        {"an archive the manifest does not list",
         [](SignedSite& t) { std::remove((t.site.root / "1002.7z").c_str()); },
         [](SignedSite& t) { t.site.PublishArchive(1002, kV1002); }, 1001, "data/two.dat"},
        {"a repair file replaced",
         [](SignedSite& t) {
             t.site.SetRemoteVersion(1000);
             t.site.SetCheckOn("1");
             t.site.PublishCheckFiles({{"readme.txt", "version 1000"}, {"fix.dat", "good"}});
         },
         [](SignedSite& t) { t.site.WriteServerFile("CheckFiles/fix.dat", "evil"); }, 1000,
         "fix.dat"},
        {"the check list replaced",
         [](SignedSite& t) {
             t.site.SetRemoteVersion(1000);
             t.site.SetCheckOn("1");
             t.site.PublishCheckFiles({{"readme.txt", "version 1000"}});
         },
         [](SignedSite& t) {
             t.site.WriteServerFile("CheckFiles/CheckFileListW.ten",
                                    EncodedCheckList({{"evil.dll", Md5Hex("x")}}));
             t.site.WriteServerFile("CheckFiles/evil.dll", "x");
         },
         1000, "evil.dll"},
        {"CheckOn.txt replaced", [](SignedSite& t) { t.site.SetRemoteVersion(1000); },
         [](SignedSite& t) { t.site.SetCheckOn("1"); }, 1000, "CheckFileListW.ten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedSite t;
        if (c.prepare)
            c.prepare(t);
        const ReleaseManifest release =
            t.CurrentRelease(std::atoi(ReadFile(t.site.root / "7version.txt").c_str()));
        t.Sign(release, t.key);
        c.spoil(t);
        const int counterBefore = g_archiveByteCounter.load();
        t.RunUpdate();
        t.ExpectStopped("failed its integrity check", c.recorded);
        EXPECT_FALSE(FileExists(t.site.install / c.absent));
        // Nothing beyond a listed size was taken from the network.
        uint64_t listedArchives = 0;
        for (const auto& [path, file] : release.files)
            listedArchives += path.find('/') == std::string::npos ? file.size : 0;
        EXPECT_LE(static_cast<uint64_t>(g_archiveByteCounter.load() - counterBefore),
                  listedArchives);
    }
}

// A manifest the launcher cannot trust: refused before any archive is
// asked for, with a plain message.
TEST_F(SignedReleaseTest, ManifestsThatCannotBeTrustedInstallNothing) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char* name;
        std::function<void(SignedSite&)> arrange;
        std::string why;
    } cases[] = {
        {"signed by another key",
         [](SignedSite& t) {
             std::string pem, line;
             GenerateSigningKey(pem, line);
             SigningKey other;
             other.LoadPem(pem);
             t.Sign(t.CurrentRelease(), other);
         },
         "not signed with this launcher's key"},
        {"missing", [](SignedSite&) {}, "has no signed release manifest"},
        {"garbage", [](SignedSite& t) { t.site.WriteServerFile(kManifestName, RandomBytes(3000)); },
         "not a valid manifest"},
        {"an older release replayed (rollback)",
         [](SignedSite& t) {
             WriteFile(t.site.install / kAcceptedStampName, std::to_string(t.published + 1));
             t.Sign();
         },
         "older than the one this installation already accepted"},
        {"expired (freeze)",
         [now](SignedSite& t) {
             ReleaseManifest release = t.CurrentRelease();
             release.expires = now - 86400;
             t.Sign(release, t.key);
         },
         "expired on " + UtcDateText(now - 86400)},
        {"7version.txt disagrees", [](SignedSite& t) { t.Sign(t.CurrentRelease(1001), t.key); },
         "does not agree with the signed release manifest"},
        {"a damaged key line",
         [](SignedSite& t) {
             t.Sign();
             std::snprintf(t.dialog.m_releaseKey, sizeof t.dialog.m_releaseKey,
                           "ed25519:not-a-key");
         },
         "release key in UpdateUrl.ten cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedSite t;
        c.arrange(t);
        const std::string stampBefore = FileExists(t.site.install / kAcceptedStampName)
                                            ? ReadFile(t.site.install / kAcceptedStampName)
                                            : "";
        t.RunUpdate();
        t.ExpectStopped(c.why, 1000);
        EXPECT_EQ(t.dialog.Texts(0).back(), "Update Failure");
        EXPECT_EQ(t.site.server.RequestCount("/1001.7z"), 0);
        EXPECT_EQ(t.site.server.RequestCount("/CheckFiles/CheckOn.txt"), 0);
        EXPECT_EQ(FileExists(t.site.install / kAcceptedStampName)
                      ? ReadFile(t.site.install / kAcceptedStampName)
                      : "",
                  stampBefore);
    }
}

// A newer release replaces the accepted time; an equal one is taken again.
TEST_F(SignedReleaseTest, TheAcceptedTimeOnlyMovesForward) {
    WriteFile(site.install / kAcceptedStampName, std::to_string(published) + "\n");
    Sign();
    RunUpdate();
    EXPECT_TRUE(dialog.completed());
    EXPECT_EQ(ReadFile(site.install / kAcceptedStampName), std::to_string(published) + "\n");
}

// A version published while a batch runs comes with its own manifest, which
// is fetched and checked before that version is installed.
TEST_F(SignedReleaseTest, AVersionPublishedDuringTheRunBringsItsOwnManifest) {
    ReleaseManifest newer = CurrentRelease(1002);
    newer.published = published + 60;
    Sign(newer, key);
    site.server.QueueReply("/7version.txt", TestHttpServer::Body("1001"));
    site.server.QueueReply("/" + std::string(kManifestName),
                           TestHttpServer::Body(SignManifest(CurrentRelease(1001), key)));
    RunUpdate();
    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts()[0];
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(site.server.RequestCount("/7version.txt"), 3);
    EXPECT_EQ(site.server.RequestCount("/7manifest.txt"), 2);
    EXPECT_EQ(ReadFile(site.install / kAcceptedStampName), std::to_string(published + 60) + "\n");
}

// Signing adds one request, the manifest, and the sizes it lists are not
// asked of the server: against a server that keeps connections alive, a
// signed update runs over one connection.
TEST_F(SignedReleaseTest, ASignedUpdateRunsOverOneKeptAliveConnection) {
    NginxServer nginx(site.root.path());
    if (!nginx.Start())
        GTEST_SKIP() << nginx.Problem();
    site.SetIpList("1\r\n" + nginx.BaseUrl() + "\r\n");
    site.SetCheckOn("1");
    site.PublishCheckFiles(
        {{"readme.txt", "version 1002"}, {"data/two.dat", kV1002.at("data/two.dat")}});
    Sign();
    RunWorker(site, dialog, 1000, nginx.BaseUrl());
    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts()[0];
    // ip.txt, 7version.txt, 7manifest.txt, two archives, 7version.txt again,
    // CheckOn.txt and the check list.
    const std::vector<NginxServer::LogLine> log = nginx.LogOfAtLeast(8);
    std::vector<std::string> requests;
    for (const auto& line : log)
        requests.push_back(line.method + " " + line.path);
    EXPECT_EQ(requests, (std::vector<std::string>{
                            "GET /ip.txt", "GET /7version.txt", "GET /7manifest.txt",
                            "GET /1001.7z", "GET /1002.7z", "GET /7version.txt",
                            "GET /CheckFiles/CheckOn.txt", "GET /CheckFiles/CheckFileListW.ten"}));
    EXPECT_EQ(nginx.ConnectionCount(), 1);
    // The batch total on line 2 is what the manifest lists for both archives.
    const long long batch = static_cast<long long>(ReadFile(site.root / "1001.7z").size() +
                                                   ReadFile(site.root / "1002.7z").size());
    const std::string total =
        std::string(" / ") + FormatThousands(static_cast<int>(batch / 1024)) + " kb";
    EXPECT_TRUE(AnyContains(dialog.Texts(2), total)) << total;
}

// Without a key line the manifest is never asked for, whatever the server holds.
TEST_F(SignedReleaseTest, WithoutAKeyLineNothingChanges) {
    site.WriteServerFile(kManifestName, "garbage");
    dialog.m_releaseKey[0] = '\0';
    RunUpdate();
    EXPECT_TRUE(dialog.completed());
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(site.server.RequestCount("/7manifest.txt"), 0);
    EXPECT_FALSE(FileExists(site.install / kAcceptedStampName));
}

// Resume and failover with signing on: an archive is checked over all its
// bytes, those found on disk included, whichever server sent them.
TEST_F(SignedReleaseTest, ResumedAndFailedOverArchivesAreCheckedOverAllTheirBytes) {
    SetServerChoice([](int) { return 0; });
    struct Case {
        const char* name;
        std::function<void(SignedSite&, TestHttpServer& second)> arrange;
        bool completes;
    } cases[] = {
        {"cut once and resumed",
         [](SignedSite& t, TestHttpServer&) { t.site.server.CutFileAt("/1001.7z", {12000}); },
         true},
        {"the next server resumes",
         [](SignedSite& t, TestHttpServer& second) {
             t.site.server.CutFileAt("/1001.7z", {12000, 12000, 12000});
             t.site.SetIpList("2\r\n" + t.site.Url() + "\r\n" + second.BaseUrl() + "\r\n");
         },
         true},
        {"the next server sends another archive",
         [](SignedSite& t, TestHttpServer& second) {
             t.site.server.CutFileAt("/1001.7z", {12000, 12000, 12000});
             t.site.SetIpList("2\r\n" + t.site.Url() + "\r\n" + second.BaseUrl() + "\r\n");
             second.SetReply("/1001.7z", TestHttpServer::Body(ReadFile(t.site.root / "1002.7z")));
         },
         false},
        {"the part on disk was altered before it was resumed",
         [](SignedSite& t, TestHttpServer&) {
             t.site.server.CutFileAt("/1001.7z", {12000, 12000, 12000});
             t.RunUpdate(); // stops short; the part and its resume state stay
             ASSERT_FALSE(t.dialog.completed());
             ASSERT_TRUE(t.boxes.Texts().empty()) << t.boxes.Texts()[0];
             std::string part = ReadFile(t.site.install / "1001.7z");
             ASSERT_EQ(part.size(), 12000u);
             part[5000] ^= 0x20;
             WriteFile(t.site.install / "1001.7z", part);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedSite t;
        TestHttpServer second;
        second.ServeDirectory(t.site.root.path());
        t.Sign();
        c.arrange(t, second);
        t.RunUpdate();
        // A server taking over checks against the manifest accepted from
        // the first one.
        EXPECT_EQ(second.RequestCount("/7manifest.txt"), 0);
        if (c.completes) {
            EXPECT_TRUE(t.dialog.completed()) << t.dialog.Line(0);
            EXPECT_EQ(RecordedVersion(t.site.install.path()), 1002);
            EXPECT_TRUE(t.boxes.Texts().empty()) << t.boxes.Texts()[0];
        } else {
            t.ExpectStopped("failed its integrity check", 1000);
            EXPECT_FALSE(FileExists(t.site.install / "1001.7z.resume"));
            EXPECT_FALSE(FileExists(t.site.install / "data/one.dat"));
        }
    }
    SetServerChoice(nullptr);
}
