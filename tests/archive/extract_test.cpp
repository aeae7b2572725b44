// Whole archives through ExtractArchive and the real library, each result
// compared with what `7zz x` makes of the same archive.
#include "ArchiveFixture.h"
#include "archive/ArchiveExtractor.h"
#include "platform/SharedFlags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Nested directories, an empty directory, empty files, names with spaces and
// non-ASCII letters, read-only and executable files, a file over 5 MB,
// times with sub-second parts on files and directories.
void BuildMixedTree(const std::string& root) {
    MakeDirectory(root + "dir one/sub two/deeper");
    MakeDirectory(root + "empty dir");
    MakeDirectory(root + "Grüße/한국어");
    WriteFileAt(root + "dir one/sub two/deeper/notes.txt", MixedBytes(40000, 1));
    WriteFileAt(root + "dir one/empty inside.txt", "");
    WriteFileAt(root + "empty.bin", "", 1500000000, 0);
    WriteFileAt(root + "Grüße/한국어/파일 이름.txt", "non-ASCII names\n", 1400000000, 999999900);
    WriteFileAt(root + "read only.txt", "can't touch this\n");
    chmod((root + "read only.txt").c_str(), 0444);
    WriteFileAt(root + "run me.sh", "#!/bin/sh\necho hi\n");
    chmod((root + "run me.sh").c_str(), 0750);
    WriteFileAt(root + "big.bin", MixedBytes(6 * 1024 * 1024 + 17, 2));
    // Modes beyond the file-creation mask: 7zz masks them, so must we.
    WriteFileAt(root + "dir one/shared.txt", "everyone may write\n");
    chmod((root + "dir one/shared.txt").c_str(), 0777);
    WriteFileAt(root + "dir one/setuid", "no set-id bits\n");
    chmod((root + "dir one/setuid").c_str(), 04755);
    WriteFileAt(root + "dir one/sub two/text.dat", std::string(300000, 'x'));
    chmod((root + "dir one/sub two").c_str(), 0700);
    SetModificationTime(root + "empty dir", 1300000000, 500);
    SetModificationTime(root + "dir one/sub two/deeper", 1300000001, 100);
    SetModificationTime(root + "dir one/sub two", 1300000002, 0);
}

struct MethodCase {
    const char* name;
    const char* options;
};

class ExtractMatches7zz : public ExtractionTest,
                          public ::testing::WithParamInterface<MethodCase> {};

// Threads of this process right now.
int TaskCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// A recording dialog whose current-file bar also notes the most threads the
// process had while the library reported progress.
class ThreadCountingDialog : public RecordingDialog {
public:
    class Bar : public RecordingBar {
    public:
        int SetPos(int pos) override {
            int seen = m_peak.load();
            const int now = TaskCount();
            while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
            }
            return RecordingBar::SetPos(pos);
        }
        std::atomic<int> m_peak{0};
    };
    IProgressBar& CurrentFileBar() override { return m_counting; }
    Bar m_counting;
};

} // namespace

// An archive of several LZMA2 blocks is decoded on more than one thread and
// still unpacks byte for byte, with the counter and bar of a plain run.
TEST_F(ExtractionTest, SeveralBlocksDecodeOnSeveralThreads) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core";
    MakeDirectory(m_dir / "src/data");
    for (int i = 0; i < 3; ++i)
        WriteFileAt(m_dir / ("src/data/part" + std::to_string(i) + ".bin"),
                    MixedBytes(3 * 1024 * 1024 + i, 10 + i));
    Make7z(m_dir / "blocks.7z", m_dir / "src", "-m0=LZMA2:c=1m -mmt=2");
    Extract7zz(m_dir / "blocks.7z", m_dir / "reference");

    ThreadCountingDialog dialog;
    const int before = TaskCount();
    CArchiveExtractor extractor(&dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    ASSERT_EQ(extractor.ExtractArchive((m_dir / "blocks.7z").c_str(), (m_dir / "out").c_str()), 0);

    EXPECT_TRUE(TreesEqual(Snapshot(m_dir / "reference"), Snapshot(m_dir / "out")));
    EXPECT_TRUE(m_boxes->Texts().empty());
    EXPECT_GT(dialog.m_counting.m_peak.load(), before);
    const auto texts = dialog.Texts(0);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Unzip... [4/4]");
    const auto bar = dialog.m_counting.History();
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), 0);
    EXPECT_EQ(bar.back(), 441);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
}

TEST_P(ExtractMatches7zz, TreeContentModesAndTimes) {
    BuildMixedTree(m_dir / "src/");
    Make7z(m_dir / "patch.7z", m_dir / "src", GetParam().options);
    Extract7zz(m_dir / "patch.7z", m_dir / "reference");

    CArchiveExtractor extractor(&m_dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    // Without a trailing separator; the directory does not exist yet.
    ASSERT_EQ(extractor.ExtractArchive((m_dir / "patch.7z").c_str(), (m_dir / "out").c_str()), 0);

    EXPECT_TRUE(TreesEqual(Snapshot(m_dir / "reference"), Snapshot(m_dir / "out")));
    EXPECT_TRUE(m_boxes->Texts().empty());
    EXPECT_FALSE(ProcessHoldsFile(m_dir / "patch.7z"));
    // 16 items: the counter ends at the item count, the bar full.
    const auto texts = m_dialog.Texts(0);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "");
    EXPECT_EQ(texts.back(), "Unzip... [16/16]");
    const auto bar = m_dialog.m_current.History();
    EXPECT_EQ(bar.front(), 0);
    EXPECT_EQ(bar.back(), 441);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
}

// Small LZMA2 blocks make the library decode on two threads and call in
// from both at once.
INSTANTIATE_TEST_SUITE_P(
    Methods, ExtractMatches7zz,
    ::testing::Values(MethodCase{"Lzma2Solid", ""}, MethodCase{"Copy", "-m0=Copy"},
                      MethodCase{"NonSolid", "-ms=off -mx=1"},
                      MethodCase{"Lzma2MultiThreaded", "-m0=LZMA2:c=256k -mx=1 -mmt=2"},
                      MethodCase{"Lzma2Blocks1m", "-m0=LZMA2:c=1m -mmt=2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractionTest, ReplacesExistingFilesAndKeepsOthers) {
    MakeDirectory(m_dir / "src/sub");
    WriteFileAt(m_dir / "src/read only.txt", "new read-only content\n");
    chmod((m_dir / "src/read only.txt").c_str(), 0444);
    WriteFileAt(m_dir / "src/sub/data.bin", MixedBytes(100000, 3));
    Make7z(m_dir / "patch.7z", m_dir / "src");

    // The installation already holds older copies, one of them read-only,
    // and a file the patch does not touch.
    MakeDirectory(m_dir / "install/sub");
    WriteFile(m_dir / "install/read only.txt", "old\n");
    chmod((m_dir / "install/read only.txt").c_str(), 0444);
    WriteFile(m_dir / "install/sub/data.bin", "old data");
    WriteFile(m_dir / "install/untouched.cfg", "keep me");

    CArchiveExtractor extractor(&m_dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    ASSERT_EQ(extractor.ExtractArchive((m_dir / "patch.7z").c_str(), (m_dir / "install/").c_str()),
              0);
    EXPECT_EQ(ReadFile(m_dir / "install/read only.txt"), "new read-only content\n");
    struct stat st;
    ASSERT_EQ(stat((m_dir / "install/read only.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(ReadFile(m_dir / "install/sub/data.bin"), MixedBytes(100000, 3));
    EXPECT_EQ(ReadFile(m_dir / "install/untouched.cfg"), "keep me");
    EXPECT_TRUE(m_boxes->Texts().empty());
}

TEST_F(ExtractionTest, ArchiveOfOnlyEmptyItems) {
    MakeDirectory(m_dir / "src/a/b");
    WriteFileAt(m_dir / "src/a/b/zero.txt", "");
    WriteFileAt(m_dir / "src/zero2", "");
    Make7z(m_dir / "empty.7z", m_dir / "src");
    Extract7zz(m_dir / "empty.7z", m_dir / "reference");

    CArchiveExtractor extractor(&m_dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    ASSERT_EQ(extractor.ExtractArchive((m_dir / "empty.7z").c_str(), (m_dir / "out").c_str()), 0);
    EXPECT_TRUE(TreesEqual(Snapshot(m_dir / "reference"), Snapshot(m_dir / "out")));
    EXPECT_TRUE(m_boxes->Texts().empty());
    // Nothing to unpack: whatever the counter shows is complete, never past it.
    for (const auto& text : m_dialog.Texts(0))
        EXPECT_TRUE(text.empty() || text == "Unzip... [4/4]") << text;
}

TEST_F(ExtractionTest, OneExtractorServesSeveralArchives) {
    const char* const versions[] = {"1001", "1002", "1003"};
    CArchiveExtractor extractor(&m_dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    for (const char* v : versions) {
        const std::string src = m_dir / (std::string("src") + v + "/");
        MakeDirectory(src + "data");
        WriteFileAt(src + "data/version.txt", v);
        WriteFileAt(src + std::string("only-") + v, v);
        const std::string archive = m_dir / (std::string(v) + ".7z");
        Make7z(archive, src);
        EXPECT_EQ(extractor.ExtractArchive(archive.c_str(), m_dir.path().c_str()), 0) << v;
        EXPECT_FALSE(ProcessHoldsFile(archive)) << v;
        EXPECT_EQ(ReadFile(m_dir / "data/version.txt"), v);
    }
    for (const char* v : versions)
        EXPECT_EQ(ReadFile(m_dir / (std::string("only-") + v)), v);
    EXPECT_TRUE(m_boxes->Texts().empty());
}

// A link standing at a file's own name is replaced by the file; what it
// pointed at is left alone.
TEST_F(ExtractionTest, ReplacesALinkStandingWhereAFileGoes) {
    MakeDirectory(m_dir / "src");
    WriteFileAt(m_dir / "src/config.ini", "patched\n");
    Make7z(m_dir / "patch.7z", m_dir / "src");
    MakeDirectory(m_dir / "install");
    WriteFile(m_dir / "elsewhere.ini", "not ours\n");
    ASSERT_EQ(symlink((m_dir / "elsewhere.ini").c_str(), (m_dir / "install/config.ini").c_str()),
              0);

    CArchiveExtractor extractor(&m_dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    ASSERT_EQ(extractor.ExtractArchive((m_dir / "patch.7z").c_str(), (m_dir / "install").c_str()),
              0);
    struct stat st;
    ASSERT_EQ(lstat((m_dir / "install/config.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(m_dir / "install/config.ini"), "patched\n");
    EXPECT_EQ(ReadFile(m_dir / "elsewhere.ini"), "not ours\n");
}

// An archive made from standard input holds one item without a name, stored
// with the pipe's file type: it becomes the regular file "[Content]".
TEST_F(ExtractionTest, NamelessItemFromStandardInput) {
    ASSERT_EQ(RunShell("printf 'from a pipe\\n' | " + std::string(SEVENZZ_PATH) +
                       " a -bd -bso0 -bsp0 -si " + ShellQuote(m_dir / "stdin.7z") + " >/dev/null"),
              0);
    CArchiveExtractor extractor(&m_dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    ASSERT_EQ(extractor.ExtractArchive((m_dir / "stdin.7z").c_str(), (m_dir / "out").c_str()), 0);
    struct stat st;
    ASSERT_EQ(lstat((m_dir / "out/[Content]").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(m_dir / "out/[Content]"), "from a pipe\n");
    EXPECT_TRUE(m_boxes->Texts().empty());
}
