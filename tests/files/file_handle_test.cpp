/*
 * Exercises FileHandle against real files in a TempDir: each test opens or creates a file, drives
 * it through Write, Read, Seek, GetLength, SetLength or SetModificationTime, and then checks the
 * effect from outside with stat or ReadFile. Failures are judged by the false return value
 * together with errno, and by IsOpen staying false afterwards. Handles that wrote data are closed
 * before the file is inspected from outside.
 */
#include "archive/FileHandle.h"
#include "archive/FileTime.h"
#include "support/Recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <vector>

// Read and Write move at most FileHandle::kMaxChunk bytes per call and still return true,
// reporting the shorter count through the last argument, so a caller must loop until the full
// length is done.
TEST(FileHandleTest, ReadAndWriteAreCappedPerCall) {
    TempDir tmp;
    // One million bytes past the cap, so the first call in each direction stops at kMaxChunk and
    // the second carries exactly the 1000000-byte remainder.
    const uint32_t big = FileHandle::kMaxChunk + 1000000;
    std::vector<char> data(big);
    // A repeating i*7 pattern, so a chunk written or read at the wrong offset shows up in the
    // final comparison of back with data.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);

    FileHandle out;
    ASSERT_TRUE(out.CreateForWrite(tmp / "big", CREATE_ALWAYS));
    uint32_t written = 0;
    EXPECT_TRUE(out.Write(data.data(), big, written));
    EXPECT_EQ(written, FileHandle::kMaxChunk);
    // The pointer and length arguments are evaluated before the call, so they use the first call's
    // count even though written is overwritten as the output.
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
    // Reading at end of file still returns true but moves zero bytes, so back keeps what the two
    // earlier reads put there.
    EXPECT_TRUE(in.Read(back.data(), 10, rest));
    EXPECT_EQ(rest, 0u); // end of file
    EXPECT_EQ(back, data);
}

// Each case runs in a fresh TempDir, optionally seeds the file with "old-content", calls
// CreateForWrite with one disposition, then checks the result, errno on failure and what is on
// disk afterwards.
TEST(FileHandleTest, CreateForWriteDispositions) {
    struct Case {
        const char* name;
        bool exists;
        uint32_t disposition;
        bool result;
        // errno expected after a failing call; it is 0 and unchecked where the call succeeds.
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
    // With OPEN_EXISTING the three-byte write lands at offset 0 without truncating, so
    // "old-content" becomes "new-content"; CREATE_ALWAYS and TRUNCATE_EXISTING cut it down to
    // "new". Disposition 99 fails with EINVAL and leaves the old text in place.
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
            // A refused open must leave the handle closed.
            EXPECT_FALSE(h.IsOpen());
        }
        // A file is expected on disk if it existed before or the call created it; otherwise the
        // failed call must not have created one.
        if (c.exists || c.result)
            EXPECT_EQ(ReadFile(path), c.contentAfter) << c.name;
        else
            EXPECT_FALSE(FileExists(path)) << c.name;
    }
}

// Opening the TempDir folder itself must fail with EISDIR rather than yield a handle on a
// directory.
TEST(FileHandleTest, OpenForReadRefusesDirectoriesAndMissingFiles) {
    TempDir tmp;
    FileHandle h;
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
    // Ten bytes written, so both the position and the length are 10 before the seeks.
    ASSERT_TRUE(h.Write("0123456789", 10, n));
    uint64_t pos = 0, len = 0;
    struct Case {
        int64_t offset;
        uint32_t origin;
        uint64_t expected;
    } seeks[] = {{3, FILE_BEGIN, 3}, {2, FILE_CURRENT, 5}, {-4, FILE_END, 6}, {0, FILE_END, 10}};
    // Seeks run in order and FILE_CURRENT builds on the last position: begin+3 gives 3, current+2
    // gives 5, end-4 gives 10-4=6, end+0 gives 10.
    for (const auto& s : seeks) {
        ASSERT_TRUE(h.Seek(s.offset, s.origin, pos));
        EXPECT_EQ(pos, s.expected);
    }
    // A target before the start of the file and an origin outside FILE_BEGIN, FILE_CURRENT and
    // FILE_END are both refused.
    EXPECT_FALSE(h.Seek(-20, FILE_BEGIN, pos));
    EXPECT_FALSE(h.Seek(0, 7, pos));
    ASSERT_TRUE(h.GetLength(len));
    EXPECT_EQ(len, 10u);
    // SetLength first shrinks to 4, dropping "456789", then grows to 1 MiB; the grown area reads
    // as zero bytes, which the final check sees as the fifth byte.
    ASSERT_TRUE(h.SetLength(4));
    ASSERT_TRUE(h.GetLength(len));
    EXPECT_EQ(len, 4u);
    ASSERT_TRUE(h.SetLength(1 << 20)); // sparse growth
    ASSERT_TRUE(h.GetLength(len));
    EXPECT_EQ(len, 1u << 20);
    ASSERT_TRUE(h.Close());
    EXPECT_EQ(ReadFile(tmp / "f").substr(0, 5), std::string("0123\0", 5));
}

// Only the write time may change; the access time captured right after creation must survive to
// the nanosecond.
TEST(FileHandleTest, SetModificationTimeChangesOnlyTheWriteTime) {
    TempDir tmp;
    FileHandle h;
    ASSERT_TRUE(h.CreateForWrite(tmp / "f", CREATE_ALWAYS));
    struct stat before {};
    ASSERT_EQ(stat((tmp / "f").c_str(), &before), 0);
    // 2001-09-09 01:46:40.1234567 UTC
    const FILETIME t = FileTimeFromUnix(1000000000, 123456700);
    // The nanosecond part is a multiple of 100, the resolution of FILETIME ticks, so stat gives it
    // back exactly.
    ASSERT_TRUE(h.SetModificationTime(t));
    ASSERT_TRUE(h.Close());
    struct stat after {};
    ASSERT_EQ(stat((tmp / "f").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}
