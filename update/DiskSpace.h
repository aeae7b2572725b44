// Free space checks before an archive is downloaded and before it is
// unpacked, so that a full disk stops the update cleanly with a message
// instead of a failed write halfway.
// Runs on the patch worker thread (the message box waits for the user).
#pragma once

#include <string>

// Free bytes for an ordinary user on the file system of `directory`, or -1
// when it cannot be told.
long long FreeDiskBytes(const std::string& directory);

// True when `needed` bytes fit into the free space of `directory` (or the
// free space cannot be told). Otherwise shows a message box that names the
// archive, what it is needed for ("download" or "install") and both sizes in
// MB, and returns false.
bool EnsureDiskSpace(const std::string& directory, long long needed, const char* action,
                     const std::string& name);
