// The file streams handed to the 7-Zip library: CInFileStream reads the
// archive, COutFileStream receives one item's data. Each call is one system
// call of at most FileHandle::kMaxChunk bytes; errors come back as
// 0x88000000 | errno (E_FAIL when errno is 0).
//
// The library may call a stream from its decoder threads, but never from two
// threads at once for the same stream; the reference count is atomic.
#pragma once

#include "archive/FileHandle.h"
#include "archive/PendingFile.h"
#include "platform/Com.h"

#include <string>

class CInFileStream final : public IInStream, public IStreamGetSize, public CMyUnknownImp {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    COM_UNKNOWN_REFCOUNT_IMPL

    HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
    HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

    // Closes any file still held, then opens `path` for reading. Only a
    // regular file (or a link to one) is opened: opening a pipe would wait
    // for a writer, and a device could block or never end.
    bool Open(const std::string& path);
    bool Close() { return m_file.Close(); }
    bool IsOpen() const { return m_file.IsOpen(); }

private:
    FileHandle m_file;
};

class COutFileStream final : public IOutStream, public CMyUnknownImp {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    COM_UNKNOWN_REFCOUNT_IMPL

    // Refuses with E_ABORT once the cancel flag is set, so that a cancel
    // stops a large item in the middle rather than after it.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
    HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t newSize) override;

    // The item's file: made without its real name and put in place once the
    // item is complete (see PendingFile).
    PendingFile& Output() { return m_output; }
    FileHandle& File() { return m_output.File(); }
    // errno of the first failed write or size change, 0 while none failed.
    int WriteError() const { return m_writeError; }

private:
    PendingFile m_output;
    int m_writeError = 0;
};

// Shared by both streams: origin check and the errno mapping.
HRESULT SeekFile(FileHandle& file, int64_t offset, uint32_t seekOrigin, uint64_t* newPosition);
