// The path operations the extraction, the update engine and the tools need:
// directories, attributes, deletion, look-up, opening regular files and the
// error text that names a failed operation. Paths are the bytes the system
// uses (a Linux file name need not be valid UTF-8) and go to the system
// calls unchanged; the separator is '/'. Every operation reports success as
// a bool (or -1) and leaves errno for the caller. No shared state; callable
// from any thread.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

// "Can not <action> <path>: <the system's text for error>", for message
// boxes that name what went wrong ("No space left on device").
std::string FileErrorText(const char* action, const std::string& path, int error);

struct FileInfo {
    uint64_t size = 0;
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
    uint32_t attributes = 0; // FILE_ATTRIBUTE_* with the Unix mode in the high 16 bits
    std::string name;
};

// Appends '/' to a non-empty path that does not end with one.
void EnsureTrailingBackslash(std::string& path);
bool CreateOneDirectory(const std::string& path);
// With bit 0x8000 and a non-zero high part, the high 16 bits are applied as the Unix permission
// bits (rwx only; set-id and sticky bits are not carried over), minus the write bits when
// FILE_ATTRIBUTE_READONLY is also set. Without it, a file loses its write bits when
// FILE_ATTRIBUTE_READONLY is set and regains the owner's write bit when it is not, and a directory
// keeps its mode. A symbolic link is left alone (true): changing it would change the file it points
// to.
bool SetPathAttributes(const std::string& path, uint32_t attributes);
// Makes the file writable, then unlinks it; never removes a directory.
bool DeleteFileForced(const std::string& path);
// True when something exists at the path itself (directories and dangling
// links included; links are not followed). No wildcard matching. Attributes:
// the st_mode in the high 16 bits with 0x8000, FILE_ATTRIBUTE_DIRECTORY for
// a directory, FILE_ATTRIBUTE_ARCHIVE for anything else, FILE_ATTRIBUTE_READONLY
// when no write bit is set. The name is the path's last component; the
// creation time is the birth time where the file system keeps one.
bool FindFileInfo(const std::string& path, FileInfo& info);
// Creates the directory and every missing parent ("/" always exists). Walks
// back to the deepest level that exists as a directory (links to directories
// count) or can be created, then creates the deeper levels in order; a level
// that appears meanwhile is accepted. Repeated and trailing '/' are ignored.
// False with errno ENOTDIR when a level is a file, ENOENT for a dangling link
// or an empty path, or the error of the mkdir that failed.
bool CreateDirectoryTree(const std::string& path);

// Opens a regular file (or a link to one) for reading and returns the
// descriptor, or -1 with errno: EISDIR for a directory, EINVAL for a FIFO,
// device or socket, which could block or never end. The caller closes it.
int OpenRegularFileForRead(const char* path);
