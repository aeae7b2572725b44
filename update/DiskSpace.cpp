/*
 * Reports a directory's free bytes and, when a positive need exceeds them, shows a message with
 * both sizes in MB and returns false; a failed query or no need counts as enough.
 */
#include "update/DiskSpace.h"

#include "platform/MessageBox.h"

#include <sys/statvfs.h>

#include <cstdio>

namespace {

constexpr long long kMiB = 1024 * 1024;

} // namespace

long long FreeDiskBytes(const std::string& directory) {
    struct statvfs info;
    if (::statvfs(directory.empty() ? "." : directory.c_str(), &info) != 0)
        return -1;
    // f_bavail is the block count free to unprivileged users, in f_frsize units: 1000 blocks of
    // 4096 bytes give 4,096,000.
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

bool EnsureDiskSpace(const std::string& directory, long long needed, const char* action,
                     const std::string& name) {
    const long long free = FreeDiskBytes(directory);
    if (needed <= 0 || free < 0 || needed <= free)
        return true;
    // Needed rounded up and free rounded down, so the two never read equal.
    char text[512];
    // Needed 3,145,729 bytes shows 4 MB, while free 3,145,728 bytes shows 3 MB.
    std::snprintf(text, sizeof text,
                  "There is not enough free disk space to %s %s.\n\n"
                  "Needed: %lld MB\nFree: %lld MB\n\n"
                  "Please free some disk space and start the launcher again. "
                  "The update will continue where it stopped.",
                  action, name.c_str(), (needed + kMiB - 1) / kMiB, free / kMiB);
    AfxMessageBox(text);
    return false;
}
