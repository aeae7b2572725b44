// One open file by its descriptor, closed with its holder, with the
// Windows-style read, write, seek and length calls the extraction streams
// make. Every call reports success as a bool and leaves errno for the
// caller (the extraction maps it to an HRESULT). Used on the thread that
// holds it.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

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
