/*
 * Wraps one POSIX descriptor in the Windows-style calls the streams make. m_fd is -1 while nothing
 * is open. OpenForRead and CreateForWrite first close any descriptor held and fail if that close
 * fails. Calls return bool and leave errno as the failing system call set it. Where no call
 * failed, they set it themselves (EINVAL, EISDIR, ENOSPC).
 */
#include "archive/FileHandle.h"

#include "archive/FileTime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileHandle::~FileHandle() {
    Close();
}

bool FileHandle::Close() {
    if (m_fd < 0)
        return true;
    // Linux releases the descriptor even when close reports an error, so the
    // holder is closed either way; the error is still passed on.
    const int result = ::close(m_fd);
    // Reset whatever close returned, so a later Close never closes a number the kernel may have
    // reused.
    m_fd = -1;
    return result == 0;
}

void FileHandle::Adopt(int fd) {
    // A failed close is ignored here; the new descriptor is taken over anyway.
    Close();
    m_fd = fd;
}

bool FileHandle::OpenForRead(const std::string& path) {
    if (!Close())
        return false;
    // O_CLOEXEC keeps the descriptor from passing to programs started with exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A directory opens on Linux but cannot be read as a file.
    struct stat st;
    const bool statOk = fstat(fd, &st) == 0;
    if (!statOk || S_ISDIR(st.st_mode)) {
        // errno from fstat is saved, because close could overwrite it.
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
        // O_EXCL makes the open fail with EEXIST when the file already exists.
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
    // The mode 0666 is reduced by the process umask.
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    m_fd = fd;
    return true;
}

bool FileHandle::Read(void* buffer, uint32_t size, uint32_t& processed) {
    processed = 0;
    // For example, a 10 MB request reads at most 4194304 bytes; the caller asks again for the
    // rest.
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
        // A write that accepts nothing is reported as ENOSPC instead of looping forever.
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
    // Above INT64_MAX the cast to int64_t would turn negative.
    if (length > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return false;
    }
    uint64_t position = 0;
    // The seek leaves the position at the new length. This is the position COutFileStream::SetSize
    // restores afterwards.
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
    // UTIME_OMIT keeps the access time unchanged; tv_sec is then ignored.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    return ::futimens(m_fd, times) == 0;
}
