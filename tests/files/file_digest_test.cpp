/*
 * Tests ComputeFileDigest and MatchesFileDigest, which produce and compare the lowercase hex MD5
 * text of a file, and the check-list helpers that read a list's count, lines and entries from
 * memory. Digests are checked against well-known values and against the system's md5sum for sizes
 * around 1000 and 65536 bytes. Paths that are not regular files must fail with an empty text. The
 * check-list tests run NextLineStart, NameAfterLastSlash, ReadCheckListCount, CheckListCursor and
 * IsContainedEntryName on literal strings.
 */
#include "support/Recorder.h"
#include "update/FileDigest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace {

// The digest as the system's md5sum prints it.
std::string Md5sum(const std::string& path) {
    // md5sum prints the 32 hex characters before the file name, so only those are kept. The path
    // is quoted for the shell, and "" comes back when the pipe cannot be opened.
    std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char out[128] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    pclose(pipe);
    return std::string(out, n).substr(0, 32);
}

std::string Digest(const std::string& path) {
    char text[kDigestTextSize];
    // The 'x' fill shows whether a failed call still writes a terminator: "<failed:>" means it
    // left an empty string.
    std::memset(text, 'x', sizeof text);
    if (!ComputeFileDigest(path.c_str(), text))
        return "<failed:" + std::string(text) + ">";
    return text;
}

} // namespace

// Besides the usual MD5 values, two inputs have digests that begin or end with the byte 0x0a,
// which checks that every byte keeps its leading zero in the hex text.
TEST(FileDigestTest, KnownDigests) {
    struct Case {
        std::string content;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"x684", "0ae50427a297c19b5214a4dcda314977"}, // first byte 0x0a
        {"y338", "3d71a7caf4cf5d4ef0d5d0f42f6b590a"}, // last byte 0x0a
    };
    TempDir tmp;
    for (const auto& c : cases) {
        WriteFile(tmp / "f", c.content);
        EXPECT_EQ(Digest(tmp / "f"), c.digest) << c.content;
    }
}

// Sizes just below, at and above 1000 and 65536 bytes, plus 3 MiB, are each compared with md5sum,
// using data from a fixed seed.
TEST(FileDigestTest, AgreesWithMd5sumAcrossPieceBoundaries) {
    std::mt19937 rng(11);
    TempDir tmp;
    for (size_t size : {size_t(1), size_t(999), size_t(1000), size_t(1001), size_t(65535),
                        size_t(65536), size_t(65537), size_t(3 << 20)}) {
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        const std::string path = tmp / ("f" + std::to_string(size));
        WriteFile(path, data);
        EXPECT_EQ(Digest(path), Md5sum(path)) << size;
    }
}

// Each failure returns false with the text set to "". A FIFO or a device such as /dev/zero is
// refused rather than read.
TEST(FileDigestTest, UnreadablePathsFail) {
    TempDir tmp;
    EXPECT_EQ(Digest(tmp / "missing"), "<failed:>");
    EXPECT_EQ(Digest(tmp.path()), "<failed:>"); // a directory has no digest
    // Neither has a FIFO or a device: reading them could block or never end.
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(Digest(tmp / "fifo"), "<failed:>");
    EXPECT_EQ(Digest("/dev/zero"), "<failed:>");
}

// The comparison is exact: uppercase hex, a missing or extra character, and an empty expectation
// all fail. A missing file fails even against the empty-file digest, which an existing empty file
// matches.
TEST(FileDigestTest, MatchesFileDigestIsExact) {
    TempDir tmp;
    WriteFile(tmp / "f", "abc");
    struct Case {
        std::string path;
        const char* expected;
        bool matches;
    } cases[] = {
        {tmp / "f", "900150983cd24fb0d6963f7d28e17f72", true},
        {tmp / "f", "900150983CD24FB0D6963F7D28E17F72", false},
        {tmp / "f", "900150983cd24fb0d6963f7d28e17f7", false},
        {tmp / "f", "900150983cd24fb0d6963f7d28e17f72 ", false},
        {tmp / "f", "", false},
        {tmp / "missing", "d41d8cd98f00b204e9800998ecf8427e", false},
        {tmp / "empty", "d41d8cd98f00b204e9800998ecf8427e", true},
    };
    // This is written after the table is built but before the loop, so the "empty" case finds the
    // file.
    WriteFile(tmp / "empty", "");
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFileDigest(c.path.c_str(), c.expected), c.matches)
            << c.path << " " << c.expected;
}

// NextLineStart returns the character after the next line break, with CR LF counted as one break.
// Here that is text + 3, then text + 7, then text + 8 after the empty line, and nullptr once the
// last line has no break.
TEST(CheckListText, NextLineStartAndNameAfterLastSlash) {
    const char text[] = "3\r\nabc\n\nz";
    EXPECT_EQ(NextLineStart(text), text + 3);
    EXPECT_EQ(NextLineStart(text + 3), text + 7);
    EXPECT_EQ(NextLineStart(text + 7), text + 8);
    EXPECT_EQ(NextLineStart(text + 8), nullptr);
    EXPECT_EQ(NextLineStart(""), nullptr);

    // The part after the last slash is shown, but a slash at the very start is not counted, so
    // "/rooted.txt" stays whole while "/a/b.txt" gives "b.txt".
    struct Case {
        const char* name;
        const char* shown;
    } names[] = {
        {"data/sound fx.pak", "sound fx.pak"},
        {"a/b/c.txt", "c.txt"},
        {"plain.txt", "plain.txt"},
        {"/rooted.txt", "/rooted.txt"},
        {"/a/b.txt", "b.txt"},
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& c : names)
        EXPECT_STREQ(NameAfterLastSlash(c.name), c.shown) << c.name;
}

// As with scanf's %d, blanks and line breaks are skipped and a sign is accepted. Reading stops at
// the first non-digit, no digits give 0, and values out of range clamp to INT_MAX or INT_MIN.
TEST(CheckListText, CountIsReadLikeScanf) {
    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {"3\n", 3},
        {"  12\r\n", 12},
        {"+4", 4},
        {"-2\n", -2},
        {"0\n", 0},
        {"abc\n", 0},
        {"", 0},
        {"7x\n", 7},
        {"\n5\n", 5},
        {"99999999999999\n", INT_MAX},
        {"-99999999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadCheckListCount(c.text), c.count) << c.text;
}

// Each Next reads one line as a name, a tab and a 32-character digest, turns '@' into a space and
// ignores text after the digest. A line with no digest, a name over 255 characters, a digest over
// 32 characters, a blank line or a ".." part gives Malformed along with whatever was read. Once
// the lines run out, Next keeps returning End.
TEST(CheckListText, CursorReadsEntriesLineByLine) {
    const std::string longName(256, 'n');
    const std::string digest(32, 'a');
    struct Step {
        CheckListStatus status;
        std::string name, digest;
    };
    struct Case {
        const char* name;
        std::string text;
        int count;
        std::vector<Step> steps;
    } cases[] = {
        {"plain entries with LF",
         "2\ndata/a.pak\t" + digest + "\nb.txt\t" + digest + "\n",
         2,
         {{CheckListStatus::Entry, "data/a.pak", digest},
          {CheckListStatus::Entry, "b.txt", digest},
          {CheckListStatus::End, "", ""}}},
        {"CR LF, @ for spaces, trailing text ignored",
         "1\r\ndata/sound@fx.pak\t" + digest + " extra words\r\n",
         1,
         {{CheckListStatus::Entry, "data/sound fx.pak", digest}, {CheckListStatus::End, "", ""}}},
        {"fewer lines than the count",
         "5\nx\t" + digest,
         5,
         {{CheckListStatus::Entry, "x", digest},
          {CheckListStatus::End, "", ""},
          {CheckListStatus::End, "", ""}}},
        {"digest missing on its line, not taken from the next",
         "2\nfirst\nsecond\t" + digest + "\n",
         2,
         {{CheckListStatus::Malformed, "first", ""}, {CheckListStatus::Entry, "second", digest}}},
        {"name too long",
         "1\n" + longName + "\t" + digest + "\n",
         1,
         {{CheckListStatus::Malformed, std::string(255, 'n'), digest}}},
        {"digest too long",
         "1\nf\t" + digest + "b\n",
         1,
         {{CheckListStatus::Malformed, "f", digest}}},
        {"parent folder",
         "1\n../../etc/passwd\t" + digest + "\n",
         1,
         {{CheckListStatus::Malformed, "../../etc/passwd", digest}}},
        {"parent folder hidden by @",
         "1\ndata/..\t" + digest + "\n",
         1,
         {{CheckListStatus::Malformed, "data/..", digest}}},
        {"dots inside names are fine",
         "1\na..b/..c\t" + digest + "\n",
         1,
         {{CheckListStatus::Entry, "a..b/..c", digest}}},
        {"blank line", "1\n\n", 1, {{CheckListStatus::Malformed, "", ""}}},
        {"count zero", "0\n", 0, {}},
    };
    for (const auto& c : cases) {
        CheckListCursor cursor(c.text.c_str());
        EXPECT_EQ(cursor.Count(), c.count) << c.name;
        for (const auto& step : c.steps) {
            CheckListEntry entry;
            EXPECT_EQ(cursor.Next(entry), step.status) << c.name;
            EXPECT_EQ(std::string(entry.name), step.name) << c.name;
            EXPECT_EQ(std::string(entry.digest), step.digest) << c.name;
        }
    }
}

// A name is contained unless it is empty or one of its slash-separated parts is exactly "..". ".",
// "..." and a leading slash are all allowed.
TEST(CheckListText, ContainedNames) {
    struct Case {
        const char* name;
        bool contained;
    } cases[] = {
        {"a.txt", true}, {"data/a b.pak", true}, {"/rooted", true}, {"a/./b", true},
        {"", false},     {"..", false},          {"../x", false},   {"a/../../x", false},
        {"a/..", false}, {"...", true},          {"a/.../b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsContainedEntryName(c.name), c.contained) << c.name;
}
