// Thin file-system layer under the extraction code: one loaded library, one
// open file, UTF-8 <-> wide text, and the path operations extraction needs.
//
// Paths are the bytes the system uses (a Linux file name need not be valid
// UTF-8) and go to the system calls unchanged; wide text is only converted
// where names come from the 7-Zip library or text is shown. The separator is
// '/'. Every operation reports success as a
// bool and leaves errno for the caller (the extraction maps it to an HRESULT).
// Called on the patch worker thread; no shared state besides held handles.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

// UTF-8 to wide. Never throws and never ends the process: an invalid byte
// becomes U+FFFD.
std::wstring ToWide(const std::string& text);
// Wide to UTF-8. Characters that cannot be encoded (lone surrogates, values
// above U+10FFFF) become "_" and set *usedDefault when given.
std::string ToNarrow(const std::wstring& text, bool* usedDefault = nullptr);

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // dlopen(RTLD_NOW | RTLD_LOCAL). On failure the holder keeps what it had.
    bool Load(const char* path);
    bool Free();
    void* GetProc(const char* name) const;
    bool IsLoaded() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

class FileHandle {
public:
    static constexpr uint32_t kMaxChunk = 4194304; // bytes per Read/Write call

    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Fails with EISDIR for a directory.
    bool OpenForRead(const std::string& path);
    // disposition: CREATE_ALWAYS, CREATE_NEW, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING.
    bool CreateForWrite(const std::string& path, uint32_t disposition);
    bool Close();
    // Takes over an open descriptor (closing any the holder had).
    void Adopt(int fd);
    bool IsOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // At most min(size, kMaxChunk) bytes per call; `processed` is set either
    // way. Read returns what one read gives (0 at the end of the file); Write
    // keeps going until the whole piece is written or an error stops it.
    bool Read(void* buffer, uint32_t size, uint32_t& processed);
    bool Write(const void* buffer, uint32_t size, uint32_t& processed);
    bool Seek(int64_t offset, uint32_t origin, uint64_t& newPosition);
    bool GetLength(uint64_t& length);
    bool SetLength(uint64_t length);
    // Changes the last-write time only (nanosecond precision kept).
    bool SetModificationTime(const FILETIME& time);

private:
    int m_fd = -1;
};

// A file that takes its real name only once it is complete, so that nothing
// half-written ever stands under that name, whether the writer fails, is
// cancelled or is killed.
//
// Create makes the file without any name (O_TMPFILE) in the directory of the
// final path: a process killed while writing leaves nothing behind. Where the
// file system cannot make unnamed files, it is made under a temporary name
// ".<tag>-<pid>-<n>.tmp" in that directory instead, which RemoveStaleTempFiles
// recognises and removes on a later run. Commit gives the file its final name
// in one step, replacing whatever stands there (a link is replaced, never
// followed); Discard and the destructor remove an uncommitted file. Every
// call leaves errno for the caller when it fails.
class PendingFile {
public:
    // `tag`: a short word naming the writer in temporary names ("unzip").
    explicit PendingFile(const char* tag = "unzip") : m_tag(tag) {}
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Closes and discards what the holder had, then makes the new file.
    bool Create(const std::string& finalPath);
    // The open file; may also be opened directly, without a pending name.
    FileHandle& File() { return m_file; }
    const std::string& FinalPath() const { return m_finalPath; }
    // Whether a created file waits for Commit.
    bool IsPending() const { return m_pending; }
    // Puts the file in place and closes it. False when it could not be put
    // in place (the file is then discarded) or when closing failed after it
    // was.
    bool Commit();
    // Closes and removes a file that was not committed.
    void Discard();

    // Unnamed files are used where the system supports them; tests switch
    // them off to reach the named fallback.
    static void SetUnnamedFilesEnabled(bool enabled);

private:
    bool LinkUnderTemporaryName(std::string& temp);

    const char* m_tag;
    FileHandle m_file;
    std::string m_finalPath;
    std::string m_tempPath; // empty for an unnamed file
    bool m_pending = false;
};

// Removes the temporary files that PendingFile (and earlier versions of the
// program) leave when a process is killed at the wrong moment, everywhere
// below `root`: regular files named ".unzip-<pid>-<n>.tmp",
// ".download-<pid>-<n>.tmp" or ".record-<pid>-<n>.tmp" whose process no
// longer runs, and "vtm.brn.tmp.<pid>.<n>" files of the version record.
// Links are not followed. Returns the number of files removed.
int RemoveStaleTempFiles(const std::string& root);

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

// FILETIME <-> timespec helpers shared by the extraction and the tests.
FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
void FileTimeToUnix(const FILETIME& time, int64_t& seconds, uint32_t& nanoseconds);
