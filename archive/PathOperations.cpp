#include "archive/PathOperations.h"

#include "archive/FileTime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows-style attribute word for a stat result: the Unix mode in the high
// 16 bits (marked by 0x8000) plus the matching Windows flags.
uint32_t AttributesFromMode(mode_t mode) {
    uint32_t attributes =
        (static_cast<uint32_t>(mode & 0xFFFF) << 16) | FILE_ATTRIBUTE_UNIX_EXTENSION;
    if (S_ISDIR(mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FILETIME FileTimeFromTimespec(const struct statx_timestamp& ts) {
    return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

// Whether an existing path is a directory, following symbolic links the way
// every path lookup through it does.
bool IsExistingDirectory(const std::string& path, bool& exists) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        exists = false;
        return false;
    }
    exists = true;
    return S_ISDIR(st.st_mode);
}

} // namespace

int OpenRegularFileForRead(const char* path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void EnsureTrailingBackslash(std::string& path) {
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
}

bool CreateOneDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool SetPathAttributes(const std::string& path, uint32_t attributes) {
    const std::string& native = path;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
        return false;
    // Permissions of a symbolic link mean nothing, and changing them would
    // change the file it points to, which may lie anywhere.
    if (S_ISLNK(st.st_mode))
        return true;

    constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    mode_t mode = st.st_mode & 07777;
    // A Unix part of 0 carries no mode at all (no file type either); it is
    // read as absent rather than as "no permissions for anyone".
    if ((attributes & FILE_ATTRIBUTE_UNIX_EXTENSION) && (attributes >> 16) != 0) {
        // Only the permission bits: set-id and sticky bits from an archive
        // are not carried over.
        mode = static_cast<mode_t>((attributes >> 16) & 0777);
        if (attributes & FILE_ATTRIBUTE_READONLY)
            mode &= ~kWriteBits;
    } else if (!S_ISDIR(st.st_mode)) {
        // The read-only flag does not apply to directories.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            mode &= ~kWriteBits;
        else
            mode |= S_IWUSR;
    }
    if (mode == (st.st_mode & 07777))
        return true;
    return ::chmod(native.c_str(), mode) == 0;
}

bool DeleteFileForced(const std::string& path) {
    if (!SetPathAttributes(path, 0))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool FindFileInfo(const std::string& path, FileInfo& info) {
    const std::string& native = path;
    struct statx stx;
    if (statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &stx) != 0)
        return false;
    info.size = stx.stx_size;
    info.lastAccessTime = FileTimeFromTimespec(stx.stx_atime);
    info.lastWriteTime = FileTimeFromTimespec(stx.stx_mtime);
    // File systems without a birth time report the last change instead.
    info.creationTime =
        FileTimeFromTimespec((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime);
    info.attributes = AttributesFromMode(stx.stx_mode);

    // The name of the entry itself: the last non-empty component.
    std::string trimmed = native;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    info.name =
        (slash == std::string::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1));
    return true;
}

bool CreateDirectoryTree(const std::string& path) {
    // Work on a cleaned copy: repeated separators collapse into one and a
    // trailing separator is dropped, except for the root itself.
    std::string full;
    const std::string& native = path;
    for (char c : native) {
        if (c == '/' && !full.empty() && full.back() == '/')
            continue;
        full.push_back(c);
    }
    if (full.size() > 1 && full.back() == '/')
        full.pop_back();
    if (full.empty()) {
        errno = ENOENT;
        return false;
    }

    // Walk back to the deepest level that exists or can be created.
    std::string current = full;
    for (;;) {
        if (::mkdir(current.c_str(), 0777) == 0)
            break;
        if (errno == EEXIST) {
            bool exists = false;
            if (IsExistingDirectory(current, exists))
                break;
            // A file in the way, or a link pointing nowhere.
            errno = exists ? ENOTDIR : ENOENT;
            return false;
        }
        const int error = errno;
        const size_t slash = current.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            errno = error;
            return false;
        }
        current.resize(slash);
    }

    // Walk forward, creating every deeper level in order. A level that another
    // process created in the meantime is as good as one we made.
    size_t p = current.size();
    while (p < full.size()) {
        const size_t next = full.find('/', p + 1);
        p = next == std::string::npos ? full.size() : next;
        const std::string level = full.substr(0, p);
        if (::mkdir(level.c_str(), 0777) != 0) {
            const int error = errno;
            bool exists = false;
            if (error == EEXIST && IsExistingDirectory(level, exists))
                continue;
            errno = error == EEXIST ? ENOTDIR : error;
            return false;
        }
    }
    return true;
}

std::string FileErrorText(const char* action, const std::string& path, int error) {
    char buffer[256];
    const char* reason = strerror_r(error, buffer, sizeof buffer);
    return std::string("Can not ") + action + " " + path + ": " + reason;
}
