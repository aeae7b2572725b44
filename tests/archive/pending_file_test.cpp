// Files that take their name only when complete: PendingFile, the removal of
// temporary files a killed run left, and an extraction killed with SIGKILL
// in the middle of a large file.
#include "ArchiveFixture.h"
#include "archive/ArchiveExtractor.h"
#include "archive/PendingFile.h"
#include "archive/StaleTempFiles.h"
#include "platform/SharedFlags.h"
#include "platform/StatusSurface.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace {

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& [path, entry] : Snapshot(dir))
        names.insert(path);
    return names;
}

void WritePending(PendingFile& file, const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(file.Create(path)) << path << ": " << std::strerror(errno);
    uint32_t written = 0;
    ASSERT_TRUE(file.File().Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
}

// Both ways of making a pending file: without a name, and the named fallback
// of file systems that cannot do that.
class PendingFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { PendingFile::SetUnnamedFilesEnabled(GetParam()); }
    void TearDown() override { PendingFile::SetUnnamedFilesEnabled(true); }
    TempDir m_dir;
};

} // namespace

TEST_P(PendingFileTest, TheNameShowsTheOldFileUntilCommit) {
    struct Case {
        const char* name;
        bool existing;
        bool commit;
    } cases[] = {{"new, committed", false, true},
                 {"new, discarded", false, false},
                 {"replacing, committed", true, true},
                 {"replacing, discarded", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / "file.bin";
        ::unlink(path.c_str());
        if (c.existing)
            WriteFile(path, "old");
        {
            PendingFile file;
            WritePending(file, path, "new content");
            // While it is written, the name shows what stood there before.
            EXPECT_EQ(FileExists(path), c.existing);
            if (c.existing) {
                EXPECT_EQ(ReadFile(path), "old");
            }
            if (c.commit) {
                EXPECT_TRUE(file.Commit());
            }
        }
        if (c.commit) {
            EXPECT_EQ(ReadFile(path), "new content");
        } else if (c.existing) {
            EXPECT_EQ(ReadFile(path), "old");
        } else {
            EXPECT_FALSE(FileExists(path));
        }
        // Nothing else is left in the directory.
        EXPECT_EQ(Entries(m_dir.path()).size(), FileExists(path) ? 1u : 0u);
    }
}

TEST_P(PendingFileTest, ALinkInTheWayIsReplacedNotFollowed) {
    const std::string outside = m_dir / "outside.txt";
    WriteFile(outside, "outside");
    const std::string path = m_dir / "link";
    ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    PendingFile file;
    WritePending(file, path, "mine");
    ASSERT_TRUE(file.Commit());
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(path), "mine");
    EXPECT_EQ(ReadFile(outside), "outside");
}

TEST_P(PendingFileTest, FailuresKeepTheOldStateAndTellWhy) {
    PendingFile missing;
    EXPECT_FALSE(missing.Create(m_dir / "no/such/dir/file"));
    EXPECT_EQ(errno, ENOENT);

    // A directory cannot be replaced by a file: the pending file goes.
    MakeDirectory(m_dir / "taken");
    WriteFile(m_dir / "taken/inside", "keep");
    PendingFile file;
    WritePending(file, m_dir / "taken", "data");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(ReadFile(m_dir / "taken/inside"), "keep");
    EXPECT_EQ(Entries(m_dir.path()), (std::set<std::string>{"taken", "taken/inside"}));
}

INSTANTIATE_TEST_SUITE_P(Files, PendingFileTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unnamed" : "NamedFallback";
                         });

TEST(StaleTempFiles, OnlyNamesOfEndedRunsAreRemoved) {
    TempDir dir;
    const std::string dead = std::to_string(EndedProcessId());
    const std::string alive = std::to_string(getppid());
    MakeDirectory(dir / "data/maps");
    MakeDirectory(dir / "elsewhere");
    const std::set<std::string> stale = {
        "data/maps/.unzip-" + dead + "-3.tmp", ".download-" + dead + "-1.tmp",
        ".record-" + dead + "-7.tmp", "vtm.brn.tmp." + dead + ".0", ".unzip-" + dead + "-12.tmp"};
    const std::set<std::string> kept = {
        "data/maps/start.map",
        "data/.unzip-" + alive + "-1.tmp",                    // its launcher still runs
        "data/.unzip-" + std::to_string(getpid()) + "-1.tmp", // ours
        "data/.unzip-x-1.tmp",
        "data/.unzip-" + dead + "-1.tmp.bak",
        "data/unzip-" + dead + "-1.tmp",
        "data/game.tmp",
        "elsewhere/.unzip-" + dead + "-1.tmp", // reached only through a link
    };
    for (const auto& name : stale)
        WriteFile(dir / name, "x");
    for (const auto& name : kept)
        WriteFile(dir / name, "x");
    // A link to a directory outside the tree is not followed.
    TempDir other;
    WriteFile(other / (".unzip-" + dead + "-1.tmp"), "outside");
    ASSERT_EQ(symlink(other.path().c_str(), (dir / "data/linked").c_str()), 0);
    ::rename((dir / "elsewhere").c_str(), (other / "elsewhere").c_str());
    ASSERT_EQ(symlink((other / "elsewhere").c_str(), (dir / "elsewhere").c_str()), 0);

    EXPECT_EQ(RemoveStaleTempFiles(dir.path()), static_cast<int>(stale.size()));
    for (const auto& name : stale)
        EXPECT_FALSE(FileExists(dir / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(FileExists(dir / name)) << name;
    EXPECT_TRUE(FileExists(other / (".unzip-" + dead + "-1.tmp")));
}

// ------------------------------------------------------- killed extraction

namespace {

// A surface whose bar, once a third of the bytes are out, tells the parent
// through a pipe and then waits to be killed.
class ReportingDialog : public RecordingDialog {
public:
    explicit ReportingDialog(int fd) : m_bar(fd) {}
    IProgressBar& CurrentFileBar() override { return m_bar; }

private:
    struct Bar : RecordingBar {
        explicit Bar(int fd) : fd(fd) {}
        int SetPos(int pos) override {
            if (pos > 441 / 3) {
                const char byte = 'k';
                if (write(fd, &byte, 1) == 1)
                    for (;;)
                        pause();
            }
            return RecordingBar::SetPos(pos);
        }
        int fd;
    } m_bar;
};

class KilledExtraction : public ExtractionTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        PendingFile::SetUnnamedFilesEnabled(true);
        ExtractionTest::TearDown();
    }
};

} // namespace

// SIGKILL while a large file is written, replacing an installed copy or
// adding a new file: the installed copy stays whole, nothing half-written
// stands under the file's name, and no temporary file outlives the next run.
TEST_P(KilledExtraction, LeavesNoHalfWrittenOrTemporaryFile) {
    const bool unnamed = GetParam();
    const std::string src = m_dir / "src/";
    const std::string archive = m_dir / "patch.7z";
    MakeDirectory(src + "data");
    const std::string big = MixedBytes(8 * 1024 * 1024, 3);
    WriteFileAt(src + "data/big.pak", big);
    Make7z(archive, src, "-mx=1");

    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing an installed file" : "adding a file");
        const std::string target = m_dir / (replacing ? "replace/" : "add/");
        MakeDirectory(target + "data");
        if (replacing)
            WriteFile(target + "data/big.pak", "installed copy");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            PendingFile::SetUnnamedFilesEnabled(unnamed);
            ReportingDialog dialog(pipeFds[1]);
            CArchiveExtractor extractor(&dialog);
            if (extractor.Initialize() == 0)
                extractor.ExtractArchive(archive.c_str(), target.c_str());
            _exit(3); // finished without being killed: the test fails below
        }
        close(pipeFds[1]);
        char byte = 0;
        const bool reported = read(pipeFds[0], &byte, 1) == 1;
        close(pipeFds[0]);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(reported);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        std::set<std::string> expected = {"data"};
        if (replacing) {
            expected.insert("data/big.pak");
            EXPECT_EQ(ReadFile(target + "data/big.pak"), "installed copy");
        }
        std::set<std::string> left = Entries(target);
        if (unnamed) {
            // The file being written had no name: the kill took it along.
            EXPECT_EQ(left, expected);
        } else {
            // The named fallback leaves one temporary file of the dead run...
            std::set<std::string> extra;
            for (const auto& name : left)
                if (!expected.count(name))
                    extra.insert(name);
            ASSERT_EQ(extra.size(), 1u);
            EXPECT_EQ(extra.begin()->rfind("data/.unzip-" + std::to_string(child) + "-", 0), 0u)
                << *extra.begin();
        }

        // ...which the next run removes before it unpacks anything.
        EXPECT_EQ(RemoveStaleTempFiles(target), unnamed ? 0 : 1);
        EXPECT_EQ(Entries(target), expected);
        CArchiveExtractor extractor(&m_dialog);
        ASSERT_EQ(extractor.Initialize(), 0);
        ASSERT_EQ(extractor.ExtractArchive(archive.c_str(), target.c_str()), 0);
        EXPECT_TRUE(ReadFile(target + "data/big.pak") == big);
        EXPECT_EQ(Entries(target), (std::set<std::string>{"data", "data/big.pak"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, KilledExtraction, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unnamed" : "NamedFallback";
                         });
