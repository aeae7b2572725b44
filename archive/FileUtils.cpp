#include "archive/FileUtils.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr wchar_t kReplacementChar = 0xFFFD;

// Number of 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHighSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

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

// ---------------------------------------------------------------- conversions

std::wstring ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        uint32_t minimum;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
            minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            minimum = 0x10000;
        } else {
            out.push_back(kReplacementChar);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j < length && i + j < n; ++j) {
            const unsigned char c = s[i + j];
            if ((c & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (j < length || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A broken sequence gives one replacement character; the bytes
            // that did not belong to it are decoded on their own.
            out.push_back(kReplacementChar);
            i += (j < length) ? j : length;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += length;
    }
    return out;
}

std::string ToNarrow(const std::wstring& text, bool* usedDefault) {
    std::string out;
    out.reserve(text.size());
    bool replaced = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint32_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() &&
            IsLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
            const auto low = static_cast<uint32_t>(text[i + 1]);
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
            out.push_back('_');
            replaced = true;
        } else {
            AppendUtf8(out, c);
        }
    }
    if (usedDefault)
        *usedDefault = replaced;
    return out;
}

// ------------------------------------------------------------- DynamicLibrary

DynamicLibrary::~DynamicLibrary() {
    Free();
}

bool DynamicLibrary::Load(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    if (!Free()) {
        dlclose(handle);
        return false;
    }
    m_handle = handle;
    return true;
}

bool DynamicLibrary::Free() {
    if (!m_handle)
        return true;
    if (dlclose(m_handle) != 0)
        return false;
    m_handle = nullptr;
    return true;
}

void* DynamicLibrary::GetProc(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

// ----------------------------------------------------------------- FileHandle

FileHandle::~FileHandle() {
    Close();
}

bool FileHandle::Close() {
    if (m_fd < 0)
        return true;
    // Linux releases the descriptor even when close reports an error, so the
    // holder is closed either way; the error is still passed on.
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0;
}

void FileHandle::Adopt(int fd) {
    Close();
    m_fd = fd;
}

bool FileHandle::OpenForRead(const std::string& path) {
    if (!Close())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A directory opens on Linux but cannot be read as a file.
    struct stat st;
    const bool statOk = fstat(fd, &st) == 0;
    if (!statOk || S_ISDIR(st.st_mode)) {
        const int error = statOk ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_fd = fd;
    return true;
}

bool FileHandle::CreateForWrite(const std::string& path, uint32_t disposition) {
    if (!Close())
        return false;
    int flags = O_WRONLY | O_CLOEXEC;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        errno = EINVAL;
        return false;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    m_fd = fd;
    return true;
}

bool FileHandle::Read(void* buffer, uint32_t size, uint32_t& processed) {
    processed = 0;
    const size_t chunk = size < kMaxChunk ? size : kMaxChunk;
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    processed = static_cast<uint32_t>(n);
    return true;
}

bool FileHandle::Write(const void* buffer, uint32_t size, uint32_t& processed) {
    processed = 0;
    const size_t chunk = size < kMaxChunk ? size : kMaxChunk;
    const auto* bytes = static_cast<const char*>(buffer);
    // A disk file may accept fewer bytes than asked (a signal, a nearly full
    // disk): keep writing until the piece is done or an error stops it.
    size_t done = 0;
    while (done < chunk) {
        const ssize_t n = ::write(m_fd, bytes + done, chunk - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            processed = static_cast<uint32_t>(done);
            return false;
        }
        if (n == 0) {
            processed = static_cast<uint32_t>(done);
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    processed = static_cast<uint32_t>(done);
    return true;
}

bool FileHandle::Seek(int64_t offset, uint32_t origin, uint64_t& newPosition) {
    int whence;
    switch (origin) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        errno = EINVAL;
        return false;
    }
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (position < 0)
        return false;
    newPosition = static_cast<uint64_t>(position);
    return true;
}

bool FileHandle::GetLength(uint64_t& length) {
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return false;
    length = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FileHandle::SetLength(uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return false;
    }
    uint64_t position = 0;
    if (!Seek(static_cast<int64_t>(length), FILE_BEGIN, position) || position != length)
        return false;
    int result;
    do {
        result = ::ftruncate(m_fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool FileHandle::SetModificationTime(const FILETIME& time) {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    FileTimeToUnix(time, seconds, nanoseconds);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    return ::futimens(m_fd, times) == 0;
}

// ------------------------------------------------------------ FILETIME helpers

FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    FILETIME result{0, 0};
    if (seconds < -kEpochDifferenceSeconds)
        return result; // before 1601: the earliest time a FILETIME can hold
    const uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDifferenceSeconds) *
                               static_cast<uint64_t>(kTicksPerSecond) +
                           nanoseconds / 100;
    result.dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return result;
}

void FileTimeToUnix(const FILETIME& time, int64_t& seconds, uint32_t& nanoseconds) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifferenceSeconds;
    nanoseconds = static_cast<uint32_t>(ticks % kTicksPerSecond) * 100;
}

// ----------------------------------------------------------- path operations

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

// ---------------------------------------------------------------- PendingFile

namespace {

std::atomic<bool> g_unnamedFilesEnabled{true};
std::atomic<unsigned> g_pendingCounter{0};

// Unnamed files are linked into place through /proc/self/fd, which needs
// no privilege; without /proc they could never get a name.
bool UnnamedFilesUsable() {
    static const bool procAvailable = ::access("/proc/self/fd", X_OK) == 0;
    return procAvailable && g_unnamedFilesEnabled.load();
}

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Restores errno on leaving the scope.
class KeepErrno {
public:
    KeepErrno() : m_error(errno) {}
    ~KeepErrno() { errno = m_error; }

private:
    int m_error;
};

} // namespace

void PendingFile::SetUnnamedFilesEnabled(bool enabled) {
    g_unnamedFilesEnabled = enabled;
}

PendingFile::~PendingFile() {
    Discard();
}

bool PendingFile::Create(const std::string& finalPath) {
    Discard();
    m_finalPath = finalPath;
    const size_t slash = finalPath.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    const std::string directory =
        prefix.empty() ? "." : (prefix.size() == 1 ? prefix : prefix.substr(0, prefix.size() - 1));

    if (UnnamedFilesUsable()) {
        const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file.Adopt(fd);
            m_pending = true;
            return true;
        }
        // Kernels and file systems without unnamed files answer with one of
        // these; every other error is the directory's own.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
    }
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = prefix + "." + m_tag + "-" + pid + "-" +
                           std::to_string(g_pendingCounter.fetch_add(1) + 1) + ".tmp";
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file.Adopt(fd);
            m_tempPath = std::move(temp);
            m_pending = true;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool PendingFile::LinkUnderTemporaryName(std::string& temp) {
    const std::string pid = std::to_string(getpid());
    const size_t slash = m_finalPath.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : m_finalPath.substr(0, slash + 1);
    const std::string source = DescriptorPath(m_file.fd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = prefix + "." + m_tag + "-" + pid + "-" +
               std::to_string(g_pendingCounter.fetch_add(1) + 1) + ".tmp";
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool PendingFile::Commit() {
    if (!m_pending)
        return m_file.Close();
    if (m_tempPath.empty()) {
        // A free final name is taken in one step. An existing file is
        // replaced by a rename, which needs a name to rename from: that name
        // exists only between the two calls.
        const std::string source = DescriptorPath(m_file.fd());
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, m_finalPath.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            m_pending = false;
            return m_file.Close();
        }
        std::string temp;
        if (errno != EEXIST || !LinkUnderTemporaryName(temp)) {
            KeepErrno keep;
            Discard();
            return false;
        }
        m_tempPath = std::move(temp);
    }
    // Closed before the rename: a close that reports a lost write keeps the
    // old file.
    if (!m_file.Close() || ::rename(m_tempPath.c_str(), m_finalPath.c_str()) != 0) {
        KeepErrno keep;
        Discard();
        return false;
    }
    m_tempPath.clear();
    m_pending = false;
    return true;
}

void PendingFile::Discard() {
    KeepErrno keep;
    m_file.Close();
    if (m_pending && !m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    m_pending = false;
}

// ------------------------------------------------------ stale temporary files

namespace {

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
    if (pid <= 0 || pid > INT32_MAX || pid == getpid())
        return false;
    // A file of a launcher that still runs is still being written.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int RemoveStaleBelow(int directoryFd, int depth) {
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
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(directory), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && depth < kDeepestWalk) {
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
    KeepErrno keep;
    return RemoveStaleBelow(fd, 0);
}

std::string FileErrorText(const char* action, const std::string& path, int error) {
    char buffer[256];
    const char* reason = strerror_r(error, buffer, sizeof buffer);
    return std::string("Can not ") + action + " " + path + ": " + reason;
}
