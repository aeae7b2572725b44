#include "archive/PathOperations.h"
#include "support/Recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(PathUtils, EnsureTrailingBackslashAddsOneSeparator) {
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
        const int error = errno;
        EXPECT_EQ(result, c.result) << c.name;
        if (!c.result) {
            EXPECT_EQ(error, ENOTDIR) << c.name;
        }
        for (const auto& d : c.existAfter)
            EXPECT_TRUE(IsDir(tmp / d)) << c.name << ": " << d;
    }
}

TEST(PathUtils, CreateDirectoryTreeSpecialTargets) {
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
    EXPECT_FALSE(IsDir(tmp / "nowhere"));

    // No permission to create the first missing level.
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir((tmp / "locked").c_str(), 0555), 0);
        EXPECT_FALSE(CreateDirectoryTree(tmp / "locked/a/b"));
        EXPECT_EQ(errno, EACCES);
    }
}

TEST(PathUtils, SetPathAttributesMapsWindowsAndUnixBits) {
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
        EXPECT_EQ(ModeOf(path) & 07777, c.after) << c.name;
    }
}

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
    EXPECT_EQ(ModeOf(tmp / "target") & 07777, 0444u);
}

TEST(PathUtils, FindFileInfo) {
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0755), 0);
    WriteFile(tmp / "dir/file.bin", std::string(1234, 'x'));
    WriteFile(tmp / "ro", "");
    ASSERT_EQ(chmod((tmp / "ro").c_str(), 0444), 0);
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
        EXPECT_EQ(info.attributes >> 16, ModeOf(c.path) & 0xFFFF) << c.path;
        if (!c.directory) {
            EXPECT_EQ(info.size, c.size) << c.path;
        }
        EXPECT_EQ(info.name, c.name) << c.path;
    }
}

TEST(PathUtils, OpenRegularFileForReadRefusesWhatCouldBlock) {
    TempDir tmp;
    WriteFile(tmp / "file", "x");
    ASSERT_EQ(symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string path;
        int error; // 0: opens
    } cases[] = {
        {tmp / "file", 0},      {tmp / "link", 0},     {tmp.path(), EISDIR},
        {tmp / "fifo", EINVAL}, {"/dev/zero", EINVAL}, {tmp / "missing", ENOENT},
    };
    for (const auto& c : cases) {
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
