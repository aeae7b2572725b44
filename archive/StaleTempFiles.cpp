/*
 * Walks the tree below root through directory descriptors, never following links, down to a fixed
 * depth. It unlinks each regular file whose name parses to a process id of a process that no
 * longer exists.
 */
#include "archive/StaleTempFiles.h"

#include "archive/KeepErrno.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The root is depth 0. A directory met at this depth is neither opened nor removed.
constexpr int kDeepestWalk = 64;

// Digits from `p` up to `end` character; the value, or -1 when there are none.
long long ParseDigits(const char*& p, char end) {
    long long value = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        if (value > 1000000000000LL)
            return -1;
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (p == start || *p != end)
        return -1;
    return value;
}

// The process id in a temporary name, or -1 when the name is no such name.
long long TempNameOwner(const char* name) {
    // Only the first tag that matches is tried. For ".unzip-42-7.tmp" the id is 42, then digits
    // must run up to ".tmp" and the name must end there.
    static const char* const kTags[] = {".unzip-", ".download-", ".record-"};
    for (const char* tag : kTags) {
        const size_t n = std::strlen(tag);
        if (std::strncmp(name, tag, n) != 0)
            continue;
        const char* p = name + n;
        const long long pid = ParseDigits(p, '-');
        if (pid < 0)
            return -1;
        ++p;
        if (ParseDigits(p, '.') < 0 || std::strcmp(p, ".tmp") != 0)
            return -1;
        return pid;
    }
    static const char kRecord[] = "vtm.brn.tmp.";
    // Here the id is followed by '.', and digits must then run to the end of the name.
    if (std::strncmp(name, kRecord, sizeof kRecord - 1) == 0) {
        const char* p = name + sizeof kRecord - 1;
        const long long pid = ParseDigits(p, '.');
        ++p;
        if (pid < 0 || ParseDigits(p, '\0') < 0)
            return -1;
        return pid;
    }
    return -1;
}

bool IsStaleTempName(const char* name) {
    const long long pid = TempNameOwner(name);
    // kill with signal 0 only checks existence. EPERM means the process exists under another user,
    // so its file is kept.
    if (pid <= 0 || pid > INT32_MAX || pid == getpid())
        return false;
    // A file of a launcher that still runs is still being written.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int RemoveStaleBelow(int directoryFd, int depth) {
    // On success the DIR owns the descriptor and closedir closes it; on failure it is closed here.
    DIR* directory = fdopendir(directoryFd);
    if (!directory) {
        ::close(directoryFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        // Some file systems leave d_type unknown. fstatat without following links makes a link
        // count as neither a directory nor a regular file.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(directory), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && depth < kDeepestWalk) {
            // O_NOFOLLOW with O_DIRECTORY makes the open fail if the entry was replaced by a link
            // since it was read.
            const int sub =
                ::openat(dirfd(directory), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                removed += RemoveStaleBelow(sub, depth + 1);
        } else if (type == DT_REG && IsStaleTempName(name) &&
                   ::unlinkat(dirfd(directory), name, 0) == 0) {
            ++removed;
        }
    }
    closedir(directory);
    return removed;
}

} // namespace

int RemoveStaleTempFiles(const std::string& root) {
    const int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Restores the errno that the walk's failed calls would otherwise change.
    KeepErrno keep;
    return RemoveStaleBelow(fd, 0);
}
