/*
 * Tests the archive support helpers on the local filesystem: UTF-8 and wide-string conversion,
 * path helpers that create, delete, inspect and set attributes on files, FileHandle and FileTime,
 * a DynamicLibrary holder and OpenRegularFileForRead. Each test builds its own entries inside a
 * TempDir and checks the outcome from outside with stat, lstat, ReadFile or FileExists, and
 * failures through errno. Attribute words carry FILE_ATTRIBUTE flags in their low half and may
 * carry a Unix mode in their upper 16 bits, which the FindFileInfo test confirms against lstat.
 * ModeOf uses lstat and so sees a link itself, while IsDir uses stat and follows it.
 */
#include "archive/DynamicLibrary.h"
#include "archive/FileHandle.h"
#include "archive/FileTime.h"
#include "archive/PathOperations.h"
#include "archive/WideText.h"
#include "support/Recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // A failed lstat is reported, but the zeroed mode is still returned, so the caller's
    // comparison fails as well.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// ------------------------------------------------------------- conversions

TEST(TextConversion, ToWideDecodesUtf8AndReplacesBrokenBytes) {
    // Each malformed sequence becomes one U+FFFD: four bad lead bytes give four, while a cut-off
    // or overlong multi-byte sequence, an encoded surrogate or a value above U+10FFFF gives one,
    // and decoding resumes at the following byte, so the "x" after a truncated sequence survives.
    // The four-byte case expects a single wchar_t, so it relies on a 32-bit wchar_t, and the NUL
    // case builds both strings with explicit lengths so the NUL is not taken as an end.
    struct Case {
        const char* name;
        std::string in;
        std::wstring out;
    } cases[] = {
        {"empty", "", L""},
        {"ascii", "data/a b.pak", L"data/a b.pak"},
        {"two-byte", "\xC3\xA9", L"\u00E9"},
        {"hangul", "\xED\x8C\xA8\xEC\xB9\x98", L"\uD328\uCE58"},
        {"four-byte", "\xF0\x9F\x8E\xAE", std::wstring(1, static_cast<wchar_t>(0x1F3AE))},
        {"lone continuation", "a\x80z", L"a\uFFFDz"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at end", "ab\xE2\x82", L"ab\uFFFD"},
        {"truncated before ascii", "\xE2\x82x", L"\uFFFDx"},
        {"overlong three-byte slash", "\xE0\x80\xAF", L"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
        {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToWide(c.in), c.out) << c.name;
}

TEST(TextConversion, ToNarrowEncodesAndCombinesSurrogatePairs) {
    // ToNarrow writes UTF-8, joins a high-low surrogate pair into one four-byte sequence, and
    // writes '_' for each unit it cannot encode (a lone or swapped surrogate, a value above
    // 0x10FFFF, a negative wchar_t), setting the optional flag when it does.
    struct Case {
        const char* name;
        std::wstring in;
        std::string out;
        bool usedDefault;
    } cases[] = {
        {"empty", L"", "", false},
        {"ascii", L"abc/def", "abc/def", false},
        {"hangul", L"\uD328\uCE58", "\xED\x8C\xA8\xEC\xB9\x98", false},
        {"utf-32 emoji", std::wstring(1, static_cast<wchar_t>(0x1F3AE)), "\xF0\x9F\x8E\xAE", false},
        {"utf-16 pair",
         {static_cast<wchar_t>(0xD83C), static_cast<wchar_t>(0xDFAE)},
         "\xF0\x9F\x8E\xAE",
         false},
        {"lone high", {L'a', static_cast<wchar_t>(0xD83C), L'b'}, "a_b", true},
        {"lone low", {static_cast<wchar_t>(0xDFAE)}, "_", true},
        {"swapped pair", {static_cast<wchar_t>(0xDFAE), static_cast<wchar_t>(0xD83C)}, "__", true},
        {"beyond unicode", {static_cast<wchar_t>(0x110000)}, "_", true},
        {"negative wchar_t", {static_cast<wchar_t>(-1)}, "_", true},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of the expected value, so the check fails unless
        // ToNarrow writes it in both directions.
        bool used = !c.usedDefault;
        EXPECT_EQ(ToNarrow(c.in, &used), c.out) << c.name;
        EXPECT_EQ(used, c.usedDefault) << c.name;
    }
}

TEST(TextConversion, ValidUtf8RoundTrips) {
    std::string all;
    // Code points at the edges of the one-, two-, three- and four-byte UTF-8 forms and on both
    // sides of the surrogate range; ToNarrow builds the text, and ToWide followed by ToNarrow must
    // return it byte for byte.
    for (uint32_t cp : {0x01u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                        0x10000u, 0x10FFFFu}) {
        std::wstring one(1, static_cast<wchar_t>(cp));
        all += ToNarrow(one);
    }
    EXPECT_EQ(ToNarrow(ToWide(all)), all);
}

// ------------------------------------------------------------------- paths

TEST(PathUtils, EnsureTrailingBackslashAddsOneSeparator) {
    // EnsureTrailingBackslash appends '/' and adds nothing to an empty string or to one already
    // ending in '/'.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},           {"/", "/"},      {"/a/b", "/a/b/"},
        {"/a/b/", "/a/b/"}, {"a\\", "a\\/"}, // a backslash is an ordinary character here
    };
    for (const auto& c : cases) {
        std::string p = c.in;
        EnsureTrailingBackslash(p);
        EXPECT_EQ(p, c.out) << c.in;
    }
}

TEST(PathUtils, CreateDirectoryTree) {
    // dirs and files are created inside the TempDir before the call; existAfter lists directories
    // that must exist afterwards, and failing cases leave it empty.
    struct Case {
        const char* name;
        std::vector<std::string> dirs;  // made before the call
        std::vector<std::string> files; // made before the call
        std::string target;             // relative to the temp dir
        bool result;
        std::vector<std::string> existAfter;
    } cases[] = {
        {"all new", {}, {}, "a/b/c", true, {"a", "a/b", "a/b/c"}},
        {"trailing separator", {}, {}, "a/b/", true, {"a", "a/b"}},
        {"repeated separators", {}, {}, "a//b///c", true, {"a/b/c"}},
        {"only first level exists", {"a"}, {}, "a/b/c/d", true, {"a/b/c/d"}},
        {"already exists", {"a", "a/b"}, {}, "a/b", true, {"a/b"}},
        {"file at the last level", {"a"}, {"a/b"}, "a/b", false, {}},
        {"file at a middle level", {"a"}, {"a/b"}, "a/b/c/d", false, {}},
        {"backslash is part of the name", {}, {}, "x\\y/z", true, {"x\\y/z"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        for (const auto& d : c.dirs)
            ASSERT_EQ(mkdir((tmp / d).c_str(), 0755), 0);
        for (const auto& f : c.files)
            WriteFile(tmp / f, "x");
        const bool result = CreateDirectoryTree(tmp / c.target);
        // errno is copied straight after the call, before the assertions run library code that may
        // change it.
        const int error = errno;
        EXPECT_EQ(result, c.result) << c.name;
        // Failures here come only from a regular file sitting where a directory level is needed,
        // whether at the last level or in the middle, and are reported as ENOTDIR.
        if (!c.result) {
            EXPECT_EQ(error, ENOTDIR) << c.name;
        }
        for (const auto& d : c.existAfter)
            EXPECT_TRUE(IsDir(tmp / d)) << c.name << ": " << d;
    }
}

TEST(PathUtils, CreateDirectoryTreeSpecialTargets) {
    // "/" already exists and counts as success; an empty path is refused.
    EXPECT_TRUE(CreateDirectoryTree("/"));
    EXPECT_FALSE(CreateDirectoryTree(""));

    TempDir tmp;
    // A link to a directory works like the directory; a dangling link does not.
    ASSERT_EQ(mkdir((tmp / "real").c_str(), 0755), 0);
    ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_TRUE(CreateDirectoryTree(tmp / "link/sub"));
    EXPECT_TRUE(IsDir(tmp / "real/sub"));
    ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
    EXPECT_FALSE(CreateDirectoryTree(tmp / "dangling/sub"));
    // The dangling link must not be followed into creating its missing target.
    EXPECT_FALSE(IsDir(tmp / "nowhere"));

    // No permission to create the first missing level.
    if (geteuid() != 0) {
        // Skipped as root, since root ignores the 0555 mode; otherwise creating "a" inside the
        // read-only folder fails with EACCES.
        ASSERT_EQ(mkdir((tmp / "locked").c_str(), 0555), 0);
        EXPECT_FALSE(CreateDirectoryTree(tmp / "locked/a/b"));
        EXPECT_EQ(errno, EACCES);
    }
}

TEST(PathUtils, SetPathAttributesMapsWindowsAndUnixBits) {
    // before is the mode set with chmod ahead of the call, after the permission bits expected from
    // it. A non-zero upper half is a Unix mode, e.g. 0x81A4 is 0100000 | 0644, and the read-only
    // flag in the low half beats its write bits (0x81A48021 gives 0444); 04755 lands as 0755, an
    // upper half of zero leaves the mode alone, and a directory keeps its mode under the plain
    // read-only flag.
    struct Case {
        const char* name;
        bool directory;
        mode_t before;
        uint32_t attributes;
        mode_t after;
    } cases[] = {
        {"read-only flag clears write bits", false, 0664, FILE_ATTRIBUTE_READONLY, 0444},
        {"no flag makes the owner able to write", false, 0444, 0, 0644},
        {"archive flag alone keeps a writable file", false, 0640, FILE_ATTRIBUTE_ARCHIVE, 0640},
        {"unix mode 0644", false, 0600, 0x81A48020, 0644},
        {"unix mode read-only", false, 0644, 0x81248021, 0444},
        {"read-only flag wins over unix write bits", false, 0644, 0x81A48021, 0444},
        {"set-id bits are dropped", false, 0644, ((0100000u | 04755u) << 16) | 0x8020u, 0755},
        {"directory unix mode", true, 0700, 0x41ED8010, 0755},
        {"empty unix part is no mode", false, 0640, 0x00008020, 0640},
        {"directory ignores the plain read-only flag", true, 0750,
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 0750},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string path = tmp / "item";
        if (c.directory)
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else
            WriteFile(path, "data");
        ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        EXPECT_TRUE(SetPathAttributes(path, c.attributes)) << c.name;
        // Only the 07777 bits are compared, since ModeOf also returns the file type bits.
        EXPECT_EQ(ModeOf(path) & 07777, c.after) << c.name;
    }
}

// SetPathAttributes acts on the link itself, so the target keeps 0644 even with the read-only flag
// given; a missing path fails with ENOENT.
TEST(PathUtils, SetPathAttributesLeavesLinkTargetsAlone) {
    TempDir tmp;
    WriteFile(tmp / "target", "x");
    ASSERT_EQ(chmod((tmp / "target").c_str(), 0644), 0);
    ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_TRUE(SetPathAttributes(tmp / "link", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ModeOf(tmp / "target") & 07777, 0644u);
    EXPECT_FALSE(SetPathAttributes(tmp / "missing", 0));
    EXPECT_EQ(errno, ENOENT);
}

// DeleteFileForced removes a file even at mode 0444, refuses a directory and leaves it in place,
// and fails with ENOENT on a missing path.
TEST(PathUtils, DeleteFileForced) {
    TempDir tmp;
    WriteFile(tmp / "ro", "x");
    ASSERT_EQ(chmod((tmp / "ro").c_str(), 0444), 0);
    EXPECT_TRUE(DeleteFileForced(tmp / "ro"));
    EXPECT_FALSE(FileExists(tmp / "ro"));

    ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0755), 0);
    EXPECT_FALSE(DeleteFileForced(tmp / "dir"));
    EXPECT_TRUE(IsDir(tmp / "dir"));

    EXPECT_FALSE(DeleteFileForced(tmp / "missing"));
    EXPECT_EQ(errno, ENOENT);

    // A link is removed itself; its target stays, unchanged.
    WriteFile(tmp / "target", "keep");
    ASSERT_EQ(chmod((tmp / "target").c_str(), 0444), 0);
    ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_TRUE(DeleteFileForced(tmp / "link"));
    EXPECT_EQ(ReadFile(tmp / "target"), "keep");
    // The target's mode is checked too, so deleting the link must not have changed permissions
    // through it.
    EXPECT_EQ(ModeOf(tmp / "target") & 07777, 0444u);
}

TEST(PathUtils, FindFileInfo) {
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0755), 0);
    WriteFile(tmp / "dir/file.bin", std::string(1234, 'x'));
    WriteFile(tmp / "ro", "");
    ASSERT_EQ(chmod((tmp / "ro").c_str(), 0444), 0);
    // The link text "nowhere" is relative and seven bytes long; FindFileInfo describes the link
    // itself, so its size is 7, the link's own lstat size.
    ASSERT_EQ(symlink("nowhere", (tmp / "dangling").c_str()), 0);

    struct Case {
        std::string path;
        bool found;
        bool directory;
        bool readOnly;
        uint64_t size;
        std::string name;
    } cases[] = {
        {tmp / "dir", true, true, false, 0, "dir"},
        {tmp / "dir/", true, true, false, 0, "dir"},
        {tmp / "dir/file.bin", true, false, false, 1234, "file.bin"},
        {tmp / "ro", true, false, true, 0, "ro"},
        {tmp / "dangling", true, false, false, 7, "dangling"},
        {tmp / "missing", false, false, false, 0, ""},
        {tmp / "dir/*", false, false, false, 0, ""}, // no wildcard matching
    };
    for (const auto& c : cases) {
        FileInfo info;
        ASSERT_EQ(FindFileInfo(c.path, info), c.found) << c.path;
        if (!c.found)
            continue;
        EXPECT_EQ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory) << c.path;
        EXPECT_EQ((info.attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << c.path;
        EXPECT_TRUE(info.attributes & FILE_ATTRIBUTE_UNIX_EXTENSION) << c.path;
        // The upper 16 bits must equal the low 16 bits of the lstat mode, type bits included.
        EXPECT_EQ(info.attributes >> 16, ModeOf(c.path) & 0xFFFF) << c.path;
        if (!c.directory) {
            EXPECT_EQ(info.size, c.size) << c.path;
        }
        EXPECT_EQ(info.name, c.name) << c.path;
    }
}

// -------------------------------------------------------------- FileHandle

TEST(FileHandleTest, ReadAndWriteAreCappedPerCall) {
    TempDir tmp;
    // kMaxChunk + 1000000 bytes, so the first Read and the first Write each stop at the cap and
    // the second moves the rest.
    const uint32_t big = FileHandle::kMaxChunk + 1000000;
    std::vector<char> data(big);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);

    FileHandle out;
    ASSERT_TRUE(out.CreateForWrite(tmp / "big", CREATE_ALWAYS));
    uint32_t written = 0;
    EXPECT_TRUE(out.Write(data.data(), big, written));
    EXPECT_EQ(written, FileHandle::kMaxChunk);
    // written is both part of the inputs and the output; the inputs are taken before the call
    // overwrites it.
    EXPECT_TRUE(out.Write(data.data() + written, big - written, written));
    EXPECT_EQ(written, big - FileHandle::kMaxChunk);
    ASSERT_TRUE(out.Close());

    FileHandle in;
    ASSERT_TRUE(in.OpenForRead(tmp / "big"));
    std::vector<char> back(big);
    uint32_t got = 0;
    EXPECT_TRUE(in.Read(back.data(), big, got));
    EXPECT_EQ(got, FileHandle::kMaxChunk);
    uint32_t rest = 0;
    EXPECT_TRUE(in.Read(back.data() + got, big - got, rest));
    EXPECT_EQ(rest, big - FileHandle::kMaxChunk);
    // A read past the end returns true with a count of zero.
    EXPECT_TRUE(in.Read(back.data(), 10, rest));
    EXPECT_EQ(rest, 0u); // end of file
    EXPECT_EQ(back, data);
}

TEST(FileHandleTest, CreateForWriteDispositions) {
    struct Case {
        const char* name;
        bool exists;
        uint32_t disposition;
        bool result;
        int error;
        std::string contentAfter; // "" with !exists && !result means absent
    } cases[] = {
        {"create always on existing truncates", true, CREATE_ALWAYS, true, 0, "new"},
        {"create always on missing creates", false, CREATE_ALWAYS, true, 0, "new"},
        {"create new on existing fails", true, CREATE_NEW, false, EEXIST, "old-content"},
        {"create new on missing creates", false, CREATE_NEW, true, 0, "new"},
        {"open existing keeps the rest", true, OPEN_EXISTING, true, 0, "new-content"},
        {"open existing on missing fails", false, OPEN_EXISTING, false, ENOENT, ""},
        {"open always on missing creates", false, OPEN_ALWAYS, true, 0, "new"},
        {"truncate existing", true, TRUNCATE_EXISTING, true, 0, "new"},
        {"truncate existing on missing fails", false, TRUNCATE_EXISTING, false, ENOENT, ""},
        {"unknown disposition", true, 99, false, EINVAL, "old-content"},
    };
    // OPEN_EXISTING overwrites the first three bytes of "old-content" without truncating, giving
    // "new-content"; CREATE_NEW on an existing file fails with EEXIST and disposition 99 with
    // EINVAL, both leaving the old text.
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string path = tmp / "f";
        if (c.exists)
            WriteFile(path, "old-content");
        FileHandle h;
        ASSERT_EQ(h.CreateForWrite(path, c.disposition), c.result) << c.name;
        if (c.result) {
            uint32_t n = 0;
            EXPECT_TRUE(h.Write("new", 3, n));
            EXPECT_TRUE(h.Close());
        } else {
            EXPECT_EQ(errno, c.error) << c.name;
            EXPECT_FALSE(h.IsOpen());
        }
        // A missing file must stay missing when the call fails.
        if (c.exists || c.result)
            EXPECT_EQ(ReadFile(path), c.contentAfter) << c.name;
        else
            EXPECT_FALSE(FileExists(path)) << c.name;
    }
}

TEST(FileHandleTest, OpenForReadRefusesDirectoriesAndMissingFiles) {
    TempDir tmp;
    FileHandle h;
    // A directory is refused with EISDIR, a missing path with ENOENT, and the handle stays closed
    // after both.
    EXPECT_FALSE(h.OpenForRead(tmp.path()));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(h.OpenForRead(tmp / "missing"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(h.IsOpen());
}

TEST(FileHandleTest, SeekLengthAndSetLength) {
    TempDir tmp;
    FileHandle h;
    ASSERT_TRUE(h.CreateForWrite(tmp / "f", CREATE_ALWAYS));
    uint32_t n = 0;
    ASSERT_TRUE(h.Write("0123456789", 10, n));
    uint64_t pos = 0, len = 0;
    struct Case {
        int64_t offset;
        uint32_t origin;
        uint64_t expected;
    } seeks[] = {{3, FILE_BEGIN, 3}, {2, FILE_CURRENT, 5}, {-4, FILE_END, 6}, {0, FILE_END, 10}};
    // Positions chain: 3 from the start, +2 to 5, four back from the end of ten bytes to 6, then
    // the end at 10.
    for (const auto& s : seeks) {
        ASSERT_TRUE(h.Seek(s.offset, s.origin, pos));
        EXPECT_EQ(pos, s.expected);
    }
    // A negative absolute position and origin 7 are refused.
    EXPECT_FALSE(h.Seek(-20, FILE_BEGIN, pos));
    EXPECT_FALSE(h.Seek(0, 7, pos));
    ASSERT_TRUE(h.GetLength(len));
    EXPECT_EQ(len, 10u);
    ASSERT_TRUE(h.SetLength(4));
    ASSERT_TRUE(h.GetLength(len));
    EXPECT_EQ(len, 4u);
    // Growing from 4 bytes to 1 MiB fills with zeros, so byte 4 reads as NUL in the check after
    // Close.
    ASSERT_TRUE(h.SetLength(1 << 20)); // sparse growth
    ASSERT_TRUE(h.GetLength(len));
    EXPECT_EQ(len, 1u << 20);
    ASSERT_TRUE(h.Close());
    EXPECT_EQ(ReadFile(tmp / "f").substr(0, 5), std::string("0123\0", 5));
}

TEST(FileHandleTest, SetModificationTimeChangesOnlyTheWriteTime) {
    TempDir tmp;
    FileHandle h;
    ASSERT_TRUE(h.CreateForWrite(tmp / "f", CREATE_ALWAYS));
    struct stat before {};
    ASSERT_EQ(stat((tmp / "f").c_str(), &before), 0);
    // 2001-09-09 01:46:40.1234567 UTC
    const FILETIME t = FileTimeFromUnix(1000000000, 123456700);
    // FILETIME's 100 ns steps hold 123456700 ns exactly, and the access time read before the call
    // must stay the same.
    ASSERT_TRUE(h.SetModificationTime(t));
    ASSERT_TRUE(h.Close());
    struct stat after {};
    ASSERT_EQ(stat((tmp / "f").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

TEST(FileTimeTest, ConvertsBetweenEpochs) {
    struct Case {
        int64_t seconds;
        uint32_t nanoseconds;
        uint64_t ticks;
    } cases[] = {
        {0, 0, 116444736000000000ULL},
        {1, 100, 116444736010000001ULL},
        {-11644473600LL, 0, 0},
        {1700000000, 999999900, 133444736009999999ULL},
    };
    // The 1601 epoch lies 11644473600 seconds before the Unix one, so -11644473600 s maps to tick
    // 0 and 0 s to 116444736000000000; 999999900 ns is 9999999 ticks and converts back without
    // loss.
    for (const auto& c : cases) {
        const FILETIME ft = FileTimeFromUnix(c.seconds, c.nanoseconds);
        EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ticks) << c.seconds;
        int64_t s = 0;
        uint32_t ns = 0;
        FileTimeToUnix(ft, s, ns);
        EXPECT_EQ(s, c.seconds);
        EXPECT_EQ(ns, c.nanoseconds);
    }
    const FILETIME early = FileTimeFromUnix(-20000000000LL, 0); // before 1601
    // Times before tick 0 become an all-zero FILETIME.
    EXPECT_EQ(early.dwLowDateTime, 0u);
    EXPECT_EQ(early.dwHighDateTime, 0u);
}

// ---------------------------------------------------------- DynamicLibrary

TEST(DynamicLibraryTest, LoadKeepsTheHeldLibraryOnFailure) {
    DynamicLibrary lib;
    // Free on an empty holder succeeds, and GetProc on it returns nullptr.
    EXPECT_TRUE(lib.Free()); // empty holder
    EXPECT_EQ(lib.GetProc("CreateObject"), nullptr);
    ASSERT_TRUE(lib.Load("/usr/lib/p7zip/7z.so"));
    EXPECT_NE(lib.GetProc("CreateObject"), nullptr);
    // A failed Load keeps the library already held, so CreateObject stays resolvable; only Free
    // unloads it.
    EXPECT_FALSE(lib.Load("/nonexistent/lib.so"));
    EXPECT_TRUE(lib.IsLoaded());
    EXPECT_NE(lib.GetProc("CreateObject"), nullptr);
    EXPECT_TRUE(lib.Free());
    EXPECT_FALSE(lib.IsLoaded());
}

TEST(PathUtils, OpenRegularFileForReadRefusesWhatCouldBlock) {
    TempDir tmp;
    WriteFile(tmp / "file", "x");
    ASSERT_EQ(symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
    // A FIFO with no writer would make a plain read-only open wait; the call must instead return
    // -1 with EINVAL for it and for the /dev/zero device, whose reads never end.
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string path;
        int error; // 0: opens
    } cases[] = {
        {tmp / "file", 0},      {tmp / "link", 0},     {tmp.path(), EISDIR},
        {tmp / "fifo", EINVAL}, {"/dev/zero", EINVAL}, {tmp / "missing", ENOENT},
    };
    for (const auto& c : cases) {
        // A link to a regular file is followed and opens; a directory gives EISDIR and a missing
        // path ENOENT.
        const int fd = OpenRegularFileForRead(c.path.c_str());
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << c.path;
            char byte = 0;
            EXPECT_EQ(read(fd, &byte, 1), 1) << c.path; // blocking reads work again
            close(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, c.error) << c.path;
        }
    }
}
