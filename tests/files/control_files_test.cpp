/*
 * Tests the updater's encoded-text and control-file code against fixtures made by
 * EncodeForFixture, which follows the writer's rule independently of the code under test. The
 * encoding tests call DecodeText and EncodeText directly. The reader, buffer and token tests write
 * an encoded file into a TempDir, load it and walk its lines. The version-record tests point
 * SetInstallDirectory at a TempDir and drive a RecordingDialog through LoadVersionRecord and
 * SaveVersionRecord, with DirEntries showing that nothing stray is left beside vtm.brn. The last
 * test reads UpdateUrl.ten into the dialog's four text fields.
 */
#include "EncodeFixture.h"
#include "platform/InstallDir.h"
#include "support/Recorder.h"
#include "update/ControlFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <dirent.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lays out the int32 as four little-endian bytes, lowest first, so 3027 (0x0BD3) becomes D3 0B 00
// 00; the cast to unsigned keeps the shifts well defined for negative values.
std::string RecordBytes(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// Returns an empty set when the directory cannot be opened, so a failed listing compares like an
// empty directory.
std::set<std::string> DirEntries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

} // namespace

// ----------------------------------------------------------------- encoding

TEST(EncodedText, DecodesKnownBytes) {
    // Each encoded byte is the text byte plus a running key, and the key then grows by the text
    // byte: 'A' (0x41) under the key 0x3B gives 0x7C, and 0x7C becomes the key for the next byte.
    // A decoded NUL is dropped from the output but still advances the key, and only the key's low
    // 8 bits are used.
    struct Case {
        const char* name;
        std::string encoded;
        uint32_t key;
        std::string text;
    } cases[] = {
        {"key sequence", "\x7C\xBE", kTextKey, "AB"},
        {"decoded NUL is dropped and keeps the key", std::string("\x7C\x7C\xBE", 3), kTextKey,
         "AB"},
        {"leading NUL", std::string("\x3B\x7C", 2), kTextKey, "A"},
        {"high bytes", "\x3A\xBA", kTextKey, "\xFF\x80"},
        {"only the low 8 bits of the key count", "\x7C\xBE", 0xFFFFFF3B, "AB"},
        {"other key", "\x75\xB7", 0x34, "AB"},
        {"line ends are ordinary characters", "\x48\x52", kTextKey, "\r\n"},
        {"empty", "", kTextKey, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeText(c.encoded, c.key), c.text) << c.name;
}

// Compares EncodeText with the fixture encoder over every non-NUL byte value, a URL line ending in
// CR LF and 5000 random bytes from a fixed seed, then decodes each result back. NUL is left out of
// these inputs because decoding drops it, as the last check shows.
TEST(EncodedText, EncodeMatchesTheWriterRuleAndRoundTrips) {
    std::string all;
    for (int i = 1; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    std::mt19937 rng(7);
    std::string random;
    for (int i = 0; i < 5000; ++i)
        random.push_back(static_cast<char>(1 + rng() % 255));
    for (const std::string& text : {std::string("http://127.0.0.1/\r\n"), all, random}) {
        EXPECT_EQ(EncodeText(text), EncodeForFixture(text));
        EXPECT_EQ(DecodeText(EncodeText(text)), text);
    }
    // NULs vanish on the way back.
    EXPECT_EQ(DecodeText(EncodeText(std::string("a\0b\0", 4))), "ab");
}

// ------------------------------------------------------ CEncodedTextReader

TEST(EncodedTextReader, ReadLineSplitsLinesAndCutsLongOnes) {
    // Three hundred characters is more than one line holds, so the first line comes back cut to
    // 255 characters, and the rest of the long line is skipped rather than returned as the next
    // line.
    const std::string longLine(300, 'L');
    struct Case {
        const char* name;
        std::string text;
        // Once the text runs out, ReadLine still returns true with an empty line. That is why most
        // lists end with extra "" entries, and why an empty line inside the text must keep its
        // place.
        std::vector<std::string> lines; // successive ReadLine results
    } cases[] = {
        {"CR LF, LF and CR each end one line", "a\r\nb\nc\rd", {"a", "b", "c", "d", ""}},
        {"an empty line is an empty value, the next lines keep their places",
         "http://a/\r\n\r\nServer\r\n",
         {"http://a/", "", "Server", ""}},
        {"empty lines in a row", "a\n\n\nb", {"a", "", "", "b", ""}},
        {"LF CR is two line breaks", "a\n\rb", {"a", "", "b"}},
        {"a leading empty line", "\r\nfirst", {"", "first", ""}},
        {"a final line break adds no line", "one\ntwo\n", {"one", "two", "", ""}},
        {"two lines only", "one\ntwo", {"one", "two", ""}},
        {"blanks are kept", "  spaced  \r\n", {"  spaced  ", ""}},
        {"only line ends", "\r\r\n\n", {"", "", "", "", ""}},
        {"empty text", "", {"", ""}},
        {"long line cut, next line intact",
         longLine + "\nnext",
         {std::string(255, 'L'), "next", ""}},
        {"high bytes pass",
         "\xED\x8C\xA8\xEC\xB9\x98\r\n\xFF",
         {"\xED\x8C\xA8\xEC\xB9\x98", "\xFF"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "UpdateUrl.ten", EncodeForFixture(c.text));
        CEncodedTextReader reader;
        ASSERT_NE(reader.LoadEncoded((tmp / "UpdateUrl.ten").c_str(), kTextKey), nullptr) << c.name;
        for (const auto& expected : c.lines) {
            char line[kLineBufferSize];
            // Filling with 'x' makes a missing terminator show up as trailing x's in the compared
            // string.
            std::memset(line, 'x', sizeof line);
            EXPECT_TRUE(reader.ReadLine(line));
            EXPECT_EQ(std::string(line), expected) << c.name;
        }
    }
}

// With a size of 4, ReadLine writes at most three characters and a terminator and discards "def",
// the rest of that line, so the next call returns "xy".
TEST(EncodedTextReader, SmallDestinationIsNeverOverrun) {
    TempDir tmp;
    WriteFile(tmp / "f", EncodeForFixture("abcdef\nxy"));
    CEncodedTextReader reader;
    ASSERT_NE(reader.LoadEncoded((tmp / "f").c_str(), kTextKey), nullptr);
    // small[4] and guard start with known values, so any write past the four allowed bytes would
    // change one of them.
    char small[5] = {'?', '?', '?', '?', '?'};
    char guard = '#';
    reader.ReadLine(small, 4);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(small[4], '?');
    EXPECT_EQ(guard, '#');
    reader.ReadLine(small, 4);
    EXPECT_STREQ(small, "xy");
}

TEST(EncodedTextReader, TextBeyondCapacityIsCut) {
    TempDir tmp;
    // 'z' sits at the last index that fits before the terminator, so the loaded text is
    // kTextCapacity - 1 characters long and ends in 'z'.
    std::string text(CEncodedTextReader::kTextCapacity + 500, 'a');
    text[CEncodedTextReader::kTextCapacity - 2] = 'z'; // last character kept
    WriteFile(tmp / "big", EncodeForFixture(text));
    CEncodedTextReader reader;
    const char* got = reader.LoadEncoded((tmp / "big").c_str(), kTextKey);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::strlen(got), CEncodedTextReader::kTextCapacity - 1);
    EXPECT_EQ(got[CEncodedTextReader::kTextCapacity - 2], 'z');
}

// A failed LoadEncoded returns nullptr and keeps both the text and the read position. After a
// missing file, a directory and a FIFO are refused, the next ReadLine still returns "second".
TEST(EncodedTextReader, UnopenableFileKeepsTheText) {
    TempDir tmp;
    WriteFile(tmp / "a", EncodeForFixture("first\nsecond"));
    CEncodedTextReader reader;
    ASSERT_NE(reader.LoadEncoded((tmp / "a").c_str(), kTextKey), nullptr);
    char line[kLineBufferSize];
    reader.ReadLine(line);
    EXPECT_EQ(reader.LoadEncoded((tmp / "missing").c_str(), kTextKey), nullptr);
    EXPECT_EQ(reader.LoadEncoded(tmp.path().c_str(), kTextKey), nullptr); // a directory
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);
    // Opening the FIFO must not wait for a writer, or the test would hang here.
    EXPECT_EQ(reader.LoadEncoded((tmp / "fifo").c_str(), kTextKey), nullptr); // no wait
    EXPECT_STREQ(reader.Text(), "first\nsecond");
    reader.ReadLine(line);
    EXPECT_STREQ(line, "second");

    // A second successful load starts reading at its own beginning.
    WriteFile(tmp / "b", EncodeForFixture("x"));
    // A successful load restarts reading, so "x" comes first.
    ASSERT_NE(reader.LoadEncoded((tmp / "b").c_str(), kTextKey), nullptr);
    reader.ReadLine(line);
    EXPECT_STREQ(line, "x");
}

// ------------------------------------------------------ CEncodedTextBuffer

TEST(EncodedTextBuffer, HoldsTheTextWithinItsCapacity) {
    // The capacity includes the terminator: text.size() + 1 is an exact fit, and a capacity of 5
    // keeps only the first four characters, "3\nna".
    const std::string text = "3\nname\tdigest\n";
    struct Case {
        const char* name;
        size_t capacity;
        std::string expected;
    } cases[] = {
        {"length plus ten", text.size() + 10, text},
        {"exact fit", text.size() + 1, text},
        {"too small: cut", 5, text.substr(0, 4)},
        {"zero capacity", 0, ""},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "list", EncodeForFixture(text));
        CEncodedTextBuffer buffer(c.capacity);
        const char* got = buffer.LoadEncoded((tmp / "list").c_str(), kTextKey);
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_EQ(std::string(got), c.expected) << c.name;
        EXPECT_LT(std::strlen(got), buffer.Capacity()) << c.name;
    }
    // A capacity no machine has: no buffer, no text, no crash. (The
    // sanitizers' allocators stop the program on such a request instead of
    // failing it, so this part runs in the plain build only.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    TempDir tmp;
    WriteFile(tmp / "list", EncodeForFixture(text));
    // SIZE_MAX / 2 cannot be allocated, so Capacity() reports 0, LoadEncoded returns nullptr and
    // Text() still gives an empty string rather than null.
    CEncodedTextBuffer huge(SIZE_MAX / 2);
    EXPECT_EQ(huge.Capacity(), 0u);
    EXPECT_EQ(huge.LoadEncoded((tmp / "list").c_str(), kTextKey), nullptr);
    EXPECT_STREQ(huge.Text(), "");
#endif

    CEncodedTextBuffer missing(100);
    EXPECT_EQ(missing.LoadEncoded("/nonexistent/list", kTextKey), nullptr);
    EXPECT_STREQ(missing.Text(), "");
}

// ------------------------------------------------------------ NextLineToken

TEST(LineTokens, NextLineTokenTable) {
    // Each call skips leading spaces and line breaks but not tabs, copies the rest of the line
    // with its inner and trailing spaces, and cuts it at 255 characters. When nothing else
    // remains, it gives an empty token and returns the position unchanged.
    const std::string longToken(300, 't');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"count and url", "  3\r\n  http://s1/ ", {"3", "http://s1/ ", "", ""}},
        {"blank lines skipped",
         "2\n\n\r\nhttp://a/\nhttp://b/",
         {"2", "http://a/", "http://b/", ""}},
        {"inner spaces kept", " a b \n", {"a b ", ""}},
        {"tab is not skipped", "\tx\n", {"\tx", ""}},
        {"empty", "", {"", ""}},
        {"long token cut, next intact", longToken + "\r\nnext", {std::string(255, 't'), "next"}},
    };
    for (const auto& c : cases) {
        const char* position = c.text.c_str();
        for (const auto& expected : c.tokens) {
            char token[kLineBufferSize];
            const char* next = NextLineToken(position, token);
            EXPECT_EQ(std::string(token), expected) << c.name;
            if (expected.empty()) {
                EXPECT_EQ(next, position) << c.name << ": position moved at the end";
            } else {
                // A non-empty token ends at its line's end, so the returned position sits on a
                // line break or the terminator, even after the 300-character token.
                EXPECT_TRUE(*next == '\0' || *next == '\r' || *next == '\n') << c.name;
            }
            position = next;
        }
    }
}

// ------------------------------------------------------------ version record

TEST(VersionRecord, ValueArithmetic) {
    // The expected values match (stored - 27) / 3 truncated toward zero: 3031 gives 3004 / 3 =
    // 1001, and 26 gives -1 / 3 = 0. INT_MIN gives -715827891, so the subtraction does not wrap.
    struct Case {
        int32_t stored;
        int version;
    } reads[] = {
        {3027, 1000}, {3030, 1001}, {3031, 1001}, {3032, 1001},          {3033, 1002},
        {26, 0},      {0, -9},      {-3, -10},    {INT_MIN, -715827891},
    };
    for (const auto& c : reads)
        EXPECT_EQ(VersionFromRecordValue(c.stored), c.version) << c.stored;

    // The stored value is version * 3 + 27, wrapped to 32 bits: 1006 gives 3045, and INT_MAX gives
    // 6442450968, which wraps to -2147483624.
    struct Write {
        int version;
        int32_t stored;
    } writes[] = {{1000, 3027}, {1006, 3045}, {0, 27}, {INT_MAX, -2147483624}};
    for (const auto& c : writes)
        EXPECT_EQ(VersionRecordValue(c.version), c.stored) << c.version;
}

// A missing, empty, one-byte or three-byte record counts as version 1000 and is rewritten as
// RecordBytes(3027). A record of four or more bytes is read from its first four bytes and left as
// it is, "xy" included. Every case succeeds and leaves only vtm.brn.
TEST(VersionRecord, LoadVersionRecordCases) {
    struct Case {
        const char* name;
        bool present;
        std::string bytes;
        int version;
        std::string bytesAfter;
    } cases[] = {
        {"3030", true, RecordBytes(3030), 1001, RecordBytes(3030)},
        {"3031 truncates", true, RecordBytes(3031), 1001, RecordBytes(3031)},
        {"longer file: first four bytes", true, RecordBytes(3045) + "xy", 1006,
         RecordBytes(3045) + "xy"},
        {"missing", false, "", 1000, RecordBytes(3027)},
        {"empty", true, "", 1000, RecordBytes(3027)},
        {"one byte", true, "\x01", 1000, RecordBytes(3027)},
        {"three bytes", true, "\xD3\x0B\x00", 1000, RecordBytes(3027)},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        SetInstallDirectory(tmp.path());
        if (c.present)
            WriteFile(tmp / "vtm.brn", c.bytes);
        RecordingDialog dialog;
        EXPECT_TRUE(dialog.LoadVersionRecord()) << c.name;
        EXPECT_EQ(dialog.m_localVersion.load(), c.version) << c.name;
        EXPECT_EQ(ReadFile(tmp / "vtm.brn"), c.bytesAfter) << c.name;
        EXPECT_EQ(DirEntries(tmp.path()), std::set<std::string>{"vtm.brn"}) << c.name;
    }
}

// LoadVersionRecord returns false when the record can be neither read nor created: the directory
// is missing, the directory is not writable, or vtm.brn is itself a directory.
TEST(VersionRecord, RecordThatCannotBeCreated) {
    TempDir tmp;
    // The installation directory does not exist.
    SetInstallDirectory(tmp / "missing/");
    RecordingDialog dialog;
    EXPECT_FALSE(dialog.LoadVersionRecord());

    // A directory without write permission (meaningful only without root's
    // override).
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir((tmp / "locked").c_str(), 0555), 0);
        SetInstallDirectory(tmp / "locked/");
        EXPECT_FALSE(dialog.LoadVersionRecord());
        // The failed attempt leaves nothing inside, which the rmdir below also needs.
        EXPECT_TRUE(DirEntries(tmp / "locked").empty());
        ASSERT_EQ(rmdir((tmp / "locked").c_str()), 0);
    }

    // vtm.brn is a directory: neither readable as a record nor replaceable.
    SetInstallDirectory(tmp.path());
    ASSERT_EQ(mkdir((tmp / "vtm.brn").c_str(), 0755), 0);
    EXPECT_FALSE(dialog.LoadVersionRecord());
    EXPECT_EQ(DirEntries(tmp.path()), std::set<std::string>{"vtm.brn"});
}

// A FIFO at the record's path is handled like a missing record, without blocking. It is replaced
// by a regular record of 3027 for version 1000.
TEST(VersionRecord, FifoInPlaceOfTheRecordIsReplacedWithoutWaiting) {
    TempDir tmp;
    SetInstallDirectory(tmp.path());
    ASSERT_EQ(mkfifo((tmp / "vtm.brn").c_str(), 0644), 0);
    RecordingDialog dialog;
    EXPECT_TRUE(dialog.LoadVersionRecord());
    EXPECT_EQ(dialog.m_localVersion.load(), 1000);
    EXPECT_EQ(ReadFile(tmp / "vtm.brn"), RecordBytes(3027));
}

// After five saves the record holds the last one, 1006 as 3045, with no extra file beside it. A
// save into a missing directory then changes neither m_localVersion (1007) nor the old record.
TEST(VersionRecord, SaveReplacesTheRecordWhole) {
    TempDir tmp;
    SetInstallDirectory(tmp.path());
    WriteFile(tmp / "vtm.brn", RecordBytes(3030));
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.LoadVersionRecord());
    for (int version = 1002; version <= 1006; ++version) {
        dialog.m_localVersion = version;
        dialog.SaveVersionRecord();
    }
    EXPECT_EQ(ReadFile(tmp / "vtm.brn"), RecordBytes(3045));
    EXPECT_EQ(DirEntries(tmp.path()), std::set<std::string>{"vtm.brn"});

    // A failed save keeps the old record and the version in memory.
    SetInstallDirectory(tmp / "missing/");
    dialog.m_localVersion = 1007;
    dialog.SaveVersionRecord();
    EXPECT_EQ(dialog.m_localVersion.load(), 1007);
    EXPECT_EQ(ReadFile(tmp / "vtm.brn"), RecordBytes(3045));
}

// When vtm.brn is a non-empty directory, WriteVersionRecord returns false, leaves the directory's
// content alone and leaves no other entry beside it.
TEST(VersionRecord, WriteKeepsTheOldRecordWhenTheRenameFails) {
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "vtm.brn").c_str(), 0755), 0);
    WriteFile(tmp / "vtm.brn/inside", "keep");
    EXPECT_FALSE(WriteVersionRecord(tmp / "vtm.brn", 1001));
    EXPECT_EQ(ReadFile(tmp / "vtm.brn/inside"), "keep");
    EXPECT_EQ(DirEntries(tmp.path()), std::set<std::string>{"vtm.brn"});
}

// --------------------------------------------------------------- UpdateUrl

TEST(UpdateUrl, ReadUpdateUrlFillsThreeLines) {
    // The lines fill m_patchListUrl, m_noticeUrl, m_serverName and m_releaseKey in order. An empty
    // line leaves its field empty without shifting the later lines, a missing file leaves all four
    // empty, lines are cut at 255 characters, and a NUL vanishes in decoding.
    struct Case {
        const char* name;
        bool present;
        std::string text;
        std::string list, notice, server;
        // The default lets cases without a fourth line omit it.
        std::string key = ""; // the optional fourth line
    } cases[] = {
        {"three lines", true, "http://127.0.0.1/list/\r\nhttp://127.0.0.1/notice.html\nPatch One",
         "http://127.0.0.1/list/", "http://127.0.0.1/notice.html", "Patch One"},
        {"empty second line: no notice page, the server name stays", true,
         "http://127.0.0.1/list/\r\n\r\nPatch One\r\n", "http://127.0.0.1/list/", "", "Patch One"},
        {"two lines", true, "http://a/\nhttp://b/\n", "http://a/", "http://b/", ""},
        {"missing file", false, "", "", "", ""},
        {"over-long line cut", true, std::string(400, 'u') + "\nn\ns", std::string(255, 'u'), "n",
         "s"},
        {"NUL inside a line vanishes", true, std::string("ab\0c\nd\ne", 8), "abc", "d", "e"},
        {"four lines: the release key", true, "http://a/\r\nhttp://b/\r\nS\r\ned25519:AAAA\r\n",
         "http://a/", "http://b/", "S", "ed25519:AAAA"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        SetInstallDirectory(tmp.path());
        if (c.present)
            WriteFile(tmp / "UpdateUrl.ten", EncodeForFixture(c.text));
        RecordingDialog dialog;
        dialog.ReadUpdateUrl();
        EXPECT_EQ(std::string(dialog.m_patchListUrl), c.list) << c.name;
        EXPECT_EQ(std::string(dialog.m_noticeUrl), c.notice) << c.name;
        EXPECT_EQ(std::string(dialog.m_serverName), c.server) << c.name;
        EXPECT_EQ(std::string(dialog.m_releaseKey), c.key) << c.name;
    }
}
