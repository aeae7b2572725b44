/*
 * Adapts FileHandle to the 7-Zip stream interfaces. CInFileStream reads the archive, and
 * COutFileStream writes one item into the handle its PendingFile holds. Each call clears errno
 * before the FileHandle call, so HResultFromLastErrno sees only that call's error. The output
 * stream keeps the first write or size error for WriteError and refuses writes once g_cancelFlag
 * is set.
 */
#include "archive/ArchiveStreams.h"

#include "platform/SharedFlags.h"

#include <cerrno>
#include <sys/stat.h>

HRESULT SeekFile(FileHandle& file, int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
    // An origin numbered above FILE_END is refused here with STG_E_INVALIDFUNCTION and never
    // reaches FileHandle::Seek.
    if (seekOrigin > FILE_END)
        return STG_E_INVALIDFUNCTION;
    uint64_t position = 0;
    // Cleared so that a failure which sets no errno comes back as E_FAIL rather than as a stale
    // code.
    errno = 0;
    if (!file.Seek(offset, seekOrigin, position))
        return HResultFromLastErrno();
    if (newPosition)
        *newPosition = position;
    return S_OK;
}

// ---------------------------------------------------------------- CInFileStream

HRESULT CInFileStream::QueryInterface(REFIID iid, void** out) {
    // IUnknown resolves to the IInStream base, so both queries give the same pointer.
    if (iid == IID_IUnknown || iid == IID_IInStream)
        *out = static_cast<IInStream*>(this);
    else if (iid == IID_IStreamGetSize)
        *out = static_cast<IStreamGetSize*>(this);
    else
        return E_NOINTERFACE;
    // The reference is the caller's and is released by the caller.
    AddRef();
    return S_OK;
}

bool CInFileStream::Open(const std::string& path) {
    // If closing the file held before fails, the open is refused with close's errno.
    if (!m_file.Close())
        return false;
    struct stat st;
    // A failed stat falls through to OpenForRead, which reports the real error such as ENOENT.
    // Directories pass here and are refused there with EISDIR. Pipes and devices get EINVAL.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return m_file.OpenForRead(path);
}

HRESULT CInFileStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
    uint32_t processed = 0;
    errno = 0;
    const bool ok = m_file.Read(data, size, processed);
    // The count is reported even on failure. S_OK with 0 bytes means the end of the file.
    if (processedSize)
        *processedSize = processed;
    return ok ? S_OK : HResultFromLastErrno();
}

HRESULT CInFileStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
    return SeekFile(m_file, offset, seekOrigin, newPosition);
}

HRESULT CInFileStream::GetSize(uint64_t* size) {
    uint64_t length = 0;
    errno = 0;
    if (!m_file.GetLength(length))
        return HResultFromLastErrno();
    if (size)
        *size = length;
    return S_OK;
}

// --------------------------------------------------------------- COutFileStream

HRESULT COutFileStream::QueryInterface(REFIID iid, void** out) {
    if (iid != IID_IUnknown && iid != IID_IOutStream)
        return E_NOINTERFACE;
    *out = static_cast<IOutStream*>(this);
    AddRef();
    return S_OK;
}

HRESULT COutFileStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
    if (processedSize)
        *processedSize = 0;
    // Checked before every piece, so a cancel stops a large item between two writes.
    if (g_cancelFlag.load() != 0)
        return E_ABORT;
    uint32_t processed = 0;
    errno = 0;
    const bool ok = File().Write(data, size, processed);
    if (processedSize)
        *processedSize = processed;
    if (ok)
        return S_OK;
    // Only the first error is kept, so a later failure cannot hide an original ENOSPC.
    if (m_writeError == 0)
        m_writeError = errno;
    return HResultFromLastErrno();
}

HRESULT COutFileStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
    return SeekFile(File(), offset, seekOrigin, newPosition);
}

// FileHandle::SetLength seeks to newSize before truncating. The current position is saved here and
// restored afterwards, so the library's next write lands where it expects.
HRESULT COutFileStream::SetSize(uint64_t newSize) {
    uint64_t current = 0;
    if (!File().Seek(0, FILE_CURRENT, current))
        return E_FAIL;
    // Only a failed size change records m_writeError. A failed seek gives a bare E_FAIL.
    if (!File().SetLength(newSize)) {
        if (m_writeError == 0)
            m_writeError = errno;
        return E_FAIL;
    }
    uint64_t restored = 0;
    if (!File().Seek(static_cast<int64_t>(current), FILE_BEGIN, restored))
        return E_FAIL;
    return S_OK;
}
