#include "archive/ArchiveCallbacks.h"

#include "archive/FileTime.h"
#include "archive/ItemPath.h"
#include "archive/PathOperations.h"
#include "archive/WideText.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StatusSurface.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The password request of both callbacks.
HRESULT GivePassword(bool defined, const std::wstring& password, BSTR* out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!defined) {
        AfxMessageBox("Password is not defined");
        return E_ABORT;
    }
    *out = ComAllocStringLen(password.data(), static_cast<uint32_t>(password.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Both callbacks answer IUnknown and the password interface with the
// password table; the library gets their first tables straight from us.
template <class T> HRESULT QueryPasswordInterface(T* self, REFIID iid, void** out) {
    if (iid != IID_IUnknown && iid != IID_ICryptoGetTextPassword)
        return E_NOINTERFACE;
    *out = static_cast<ICryptoGetTextPassword*>(self);
    self->AddRef();
    return S_OK;
}

// Only links could lead a later item somewhere else; other special types
// (a pipe stored from standard input, say) are written as regular files.
bool IsSymbolicLink(uint32_t attributes) {
    return (attributes & FILE_ATTRIBUTE_UNIX_EXTENSION) &&
           S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    return 022;
}

std::string Narrow(const std::wstring& text) {
    return ToNarrow(text);
}

} // namespace

// --------------------------------------------------------- CArchiveOpenCallback

HRESULT CArchiveOpenCallback::QueryInterface(REFIID iid, void** out) {
    return QueryPasswordInterface(this, iid, out);
}

HRESULT CArchiveOpenCallback::SetTotal(const uint64_t*, const uint64_t*) {
    return S_OK;
}

HRESULT CArchiveOpenCallback::SetCompleted(const uint64_t*, const uint64_t*) {
    return S_OK;
}

HRESULT CArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) {
    return GivePassword(m_passwordDefined, m_password, password);
}

void CArchiveOpenCallback::SetPassword(const std::wstring& password) {
    m_password = password;
    m_passwordDefined = true;
}

// ------------------------------------------------------ CArchiveExtractCallback

CArchiveExtractCallback::~CArchiveExtractCallback() {
    DiscardOutput();
}

HRESULT CArchiveExtractCallback::QueryInterface(REFIID iid, void** out) {
    return QueryPasswordInterface(this, iid, out);
}

void CArchiveExtractCallback::Init(IInArchive* archive, const std::string& targetDirectory) {
    m_archive = archive;
    m_targetDirectory = targetDirectory;
    EnsureTrailingBackslash(m_targetDirectory);
    m_umask = CurrentUmask();
    m_targetReady = false;
}

void CArchiveExtractCallback::SetPassword(const std::wstring& password) {
    m_password = password;
    m_passwordDefined = true;
}

HRESULT CArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) {
    return GivePassword(m_passwordDefined, m_password, password);
}

// ------------------------------------------------------------------- progress

HRESULT CArchiveExtractCallback::SetTotal(uint64_t total) {
    m_total = total;
    return S_OK;
}

HRESULT CArchiveExtractCallback::SetCompleted(const uint64_t* completeValue) {
    if (Cancelled())
        return E_ABORT;
    IStatusSurface* surface = m_progress;
    if (!surface || !completeValue)
        return S_OK;
    const uint64_t count = m_itemCount;
    const uint64_t total = m_total;
    const uint64_t done = *completeValue < total ? *completeValue : total;

    // The counter is an estimate from bytes: 1 of N at the start, N of N at
    // the end. With nothing to unpack everything is done at once. 128-bit
    // products keep totals of 2^31 bytes and more exact.
    uint64_t shown = count;
    if (total > 0) {
        shown = static_cast<uint64_t>(static_cast<unsigned __int128>(count) * done / total) + 1;
        if (shown > count)
            shown = count;
    }
    int lower = 0, upper = 0;
    IProgressBar& bar = surface->CurrentFileBar();
    bar.GetRange(lower, upper);
    const int64_t span = static_cast<int64_t>(upper) - lower;
    int position = 0;
    if (span > 0)
        position = total > 0 ? static_cast<int>(static_cast<unsigned __int128>(span) * done / total)
                             : static_cast<int>(span);

    // Unchanged values are not sent again: the window repaints on every call.
    std::lock_guard<std::mutex> lock(m_progressMutex);
    if (shown != m_lastShown) {
        m_lastShown = shown;
        char text[256];
        std::snprintf(text, sizeof text, "Unzip... [%u/%u]", static_cast<unsigned>(shown),
                      static_cast<unsigned>(count));
        surface->SetProgressText(0, text);
    }
    if (position != m_lastBarPos) {
        m_lastBarPos = position;
        bar.SetPos(position);
    }
    return S_OK;
}

// ------------------------------------------------------------------ items

HRESULT CArchiveExtractCallback::Refuse(const std::string& text) {
    AfxMessageBox(text);
    m_itemsFailed = true;
    return E_ABORT;
}

bool CArchiveExtractCallback::Cancelled() const {
    return g_cancelFlag.load() != 0;
}

void CArchiveExtractCallback::ShowFileError(const char* action, const std::string& path,
                                            int error) {
    // One failure, one explanation: a full disk fails every later write too.
    if (m_fileErrorShown || error == 0)
        return;
    m_fileErrorShown = true;
    AfxMessageBox(FileErrorText(action, path, error));
}

HRESULT CArchiveExtractCallback::ReadItemProperties(uint32_t index) {
    PROPVARIANT value{};
    auto read = [&](PROPID id) {
        ComVariantClear(&value);
        return m_archive->GetProperty(index, id, &value);
    };

    HRESULT hr = read(kpidAttrib);
    if (hr != S_OK)
        return hr;
    if (value.vt == VT_EMPTY) {
        m_attributes = 0;
        m_attributesDefined = false;
    } else if (value.vt == VT_UI4) {
        m_attributes = value.ulVal;
        m_attributesDefined = true;
    } else {
        ComVariantClear(&value);
        return E_FAIL;
    }

    hr = read(kpidIsDir);
    if (hr != S_OK)
        return hr;
    if (value.vt == VT_BOOL)
        m_isDirectory = value.boolVal != VARIANT_FALSE;
    else if (value.vt == VT_EMPTY)
        m_isDirectory = false;
    else {
        ComVariantClear(&value);
        return E_FAIL;
    }

    hr = read(kpidMTime);
    if (hr != S_OK)
        return hr;
    if (value.vt == VT_EMPTY) {
        m_timeDefined = false;
    } else if (value.vt == VT_FILETIME) {
        m_modificationTime = value.filetime;
        m_timeDefined = true;
    } else {
        ComVariantClear(&value);
        return E_FAIL;
    }
    ComVariantClear(&value);
    return S_OK;
}

// Creates the first `count` components below the target directory, checking
// that none of them is (or was replaced by) a symbolic link. Directories seen
// once in this extraction are not looked at again.
CArchiveExtractCallback::DirResult
CArchiveExtractCallback::PrepareDirectories(const std::vector<std::string>& components,
                                            size_t count) {
    std::string path = m_targetDirectory;
    for (size_t i = 0; i < count; ++i) {
        path += components[i];
        if (m_checkedDirectories.count(path) == 0) {
            struct stat st;
            bool exists = lstat(path.c_str(), &st) == 0;
            m_failedDirectory = path;
            if (!exists) {
                if (errno != ENOENT) {
                    m_failedDirectoryError = errno;
                    return DirResult::Failed;
                }
                if (mkdir(path.c_str(), 0777) != 0) {
                    m_failedDirectoryError = errno;
                    // Something appeared in the meantime: look at what it is.
                    if (errno != EEXIST || lstat(path.c_str(), &st) != 0)
                        return DirResult::Failed;
                    exists = true;
                }
            }
            if (exists && S_ISLNK(st.st_mode))
                return DirResult::ThroughLink;
            if (exists && !S_ISDIR(st.st_mode)) {
                m_failedDirectoryError = errno = ENOTDIR;
                return DirResult::Failed;
            }
            m_checkedDirectories.insert(path);
        }
        path += '/';
    }
    return DirResult::Ok;
}

HRESULT CArchiveExtractCallback::GetStream(uint32_t index, ISequentialOutStream** outStream,
                                           int32_t askExtractMode) {
    if (Cancelled())
        return E_ABORT;
    if (!outStream)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_itemMutex);
    *outStream = nullptr;
    DiscardOutput();
    m_outputPath.clear();
    m_extractMode = false;

    PROPVARIANT value{};
    HRESULT hr = m_archive->GetProperty(index, kpidPath, &value);
    if (hr != S_OK)
        return hr;
    if (value.vt == VT_EMPTY) {
        m_itemPath = L"[Content]";
    } else if (value.vt == VT_BSTR) {
        m_itemPath.assign(value.bstrVal ? value.bstrVal : L"", ComStringLen(value.bstrVal));
        ComVariantClear(&value);
    } else {
        ComVariantClear(&value);
        return E_FAIL;
    }

    if (askExtractMode != kExtractAskExtract)
        return S_OK;
    hr = ReadItemProperties(index);
    if (hr != S_OK)
        return hr;

    if (!m_targetReady) {
        // The target itself may be missing; it is made with the first item
        // written, so a cancelled run leaves nothing. Links above and at it
        // are the caller's choice and are followed.
        if (!m_targetDirectory.empty())
            CreateDirectoryTree(m_targetDirectory);
        m_targetReady = true;
    }

    std::vector<std::string> components;
    const std::string itemText = Narrow(m_itemPath);
    if (!SplitItemPath(m_itemPath, components))
        return Refuse("ERROR: Unsafe item path in archive: " + itemText);
    if (components.empty() && !m_isDirectory) {
        // A file named "" or "." would take the target directory's own place.
        const std::string path = m_targetDirectory + itemText;
        struct stat st;
        return Refuse((lstat(path.c_str(), &st) == 0 ? "ERROR: Can not delete output file "
                                                     : "can not open output file ") +
                      path);
    }
    if (m_attributesDefined && IsSymbolicLink(m_attributes))
        return Refuse("ERROR: Symbolic link in archive: " + itemText);

    m_outputPath = m_targetDirectory;
    for (size_t i = 0; i < components.size(); ++i)
        m_outputPath += (i ? "/" : "") + components[i];
    const size_t directoryLevels = m_isDirectory ? components.size() : components.size() - 1;
    const DirResult dirs = PrepareDirectories(components, directoryLevels);
    if (dirs == DirResult::ThroughLink)
        return Refuse("ERROR: Item path passes through a symbolic link: " + m_outputPath);

    if (m_isDirectory) {
        if (dirs != DirResult::Ok) {
            // Not fatal here: an item inside the directory meets the failure
            // when its file cannot be created and ends the extraction with
            // that path. A directory that no later item needed is reported
            // once the rest has gone through (ReportMissingDirectory).
            m_missingDirectories.push_back({m_outputPath, m_failedDirectoryError});
            return S_OK;
        }
        if (!components.empty())
            m_directories.push_back({m_outputPath, m_attributes, m_attributesDefined,
                                     m_modificationTime, m_timeDefined});
        return S_OK;
    }
    if (dirs != DirResult::Ok) {
        // The folder's own failure is the reason; the file's would only
        // say that the folder is missing.
        ShowFileError("create", m_failedDirectory, m_failedDirectoryError);
        return Refuse("can not open output file " + m_outputPath);
    }
    return OpenOutput(outStream);
}

HRESULT CArchiveExtractCallback::OpenOutput(ISequentialOutStream** outStream) {
    // A directory standing where the file goes cannot be replaced.
    struct stat st;
    if (lstat(m_outputPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Refuse("ERROR: Can not delete output file " + m_outputPath);

    // New or replacing, the file gets its name only when it is complete: a
    // link standing there meanwhile is replaced, never written through.
    COutFileStream* stream = new COutFileStream;
    CMyComPtr<ISequentialOutStream> local(stream);
    if (!stream->Output().Create(m_outputPath)) {
        ShowFileError("create", m_outputPath, errno);
        return Refuse("can not open output file " + m_outputPath);
    }
    m_outStream = stream;
    m_outStreamRef = local;
    *outStream = local.Detach();
    return S_OK;
}

void CArchiveExtractCallback::DiscardOutput() {
    if (!m_outStreamRef)
        return;
    if (m_outStream->WriteError() != 0 && m_writeFailurePath.empty()) {
        m_writeFailurePath = m_outputPath;
        m_writeFailureError = m_outStream->WriteError();
    }
    m_outStream->Output().Discard();
    m_outStream = nullptr;
    m_outStreamRef.Release();
}

HRESULT CArchiveExtractCallback::PrepareOperation(int32_t askExtractMode) {
    std::lock_guard<std::mutex> lock(m_itemMutex);
    m_extractMode = askExtractMode == kExtractAskExtract;
    return S_OK;
}

HRESULT CArchiveExtractCallback::SetOperationResult(int32_t opRes) {
    std::lock_guard<std::mutex> lock(m_itemMutex);
    if (opRes != kOpResultOK) {
        m_itemsFailed = true;
        switch (opRes) {
        case kOpResultUnsupportedMethod:
            AfxMessageBox("Unsupported Method");
            break;
        case kOpResultDataError:
            AfxMessageBox("Data Error");
            break;
        case kOpResultCRCError:
            AfxMessageBox("CRC Failed");
            break;
        default:
            AfxMessageBox("Unknown Error");
            break;
        }
    }

    bool placed = false;
    if (m_outStreamRef) {
        if (opRes != kOpResultOK || m_outStream->WriteError() != 0) {
            // Damaged or incomplete data never takes the item's name;
            // whatever was there before stays as it was.
            DiscardOutput();
        } else {
            PendingFile& output = m_outStream->Output();
            if (m_timeDefined)
                output.File().SetModificationTime(m_modificationTime);
            errno = 0;
            if (!output.Commit()) {
                const int error = errno;
                const HRESULT hr = HResultFromLastErrno();
                DiscardOutput();
                ShowFileError("write", m_outputPath, error);
                m_itemsFailed = true;
                return hr;
            }
            placed = true;
            m_outStream = nullptr;
            m_outStreamRef.Release();
        }
    }
    if (placed && m_extractMode && m_attributesDefined)
        SetPathAttributes(m_outputPath, MaskedAttributes(m_attributes));
    return S_OK;
}

void CArchiveExtractCallback::Finish() {
    std::lock_guard<std::mutex> lock(m_itemMutex);
    DiscardOutput();
    if (!m_writeFailurePath.empty() && !Cancelled()) {
        ShowFileError("write", m_writeFailurePath, m_writeFailureError);
        m_itemsFailed = true;
    }
    // Only now: files written into a directory change its time, and a
    // read-only directory would have blocked its own contents.
    for (auto it = m_directories.begin(); it != m_directories.end(); ++it) {
        if (it->timeDefined) {
            int64_t seconds = 0;
            uint32_t nanoseconds = 0;
            FileTimeToUnix(it->time, seconds, nanoseconds);
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = static_cast<time_t>(seconds);
            times[1].tv_nsec = static_cast<long>(nanoseconds);
            utimensat(AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        if (it->attributesDefined)
            SetPathAttributes(it->path, MaskedAttributes(it->attributes));
    }
    m_directories.clear();
}

// Unix modes from the archive go through the file-creation mask, as with
// any file this process creates: no world-writable game files because an
// archive says so.
uint32_t CArchiveExtractCallback::MaskedAttributes(uint32_t attributes) const {
    if (attributes & FILE_ATTRIBUTE_UNIX_EXTENSION)
        attributes &= ~(static_cast<uint32_t>(m_umask) << 16);
    return attributes;
}

bool CArchiveExtractCallback::ReportMissingDirectory() {
    std::lock_guard<std::mutex> lock(m_itemMutex);
    for (const MissingDirectory& missing : m_missingDirectories) {
        const std::string& path = missing.path;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ShowFileError("create", path, missing.error);
            AfxMessageBox("ERROR: Can not create directory " + path);
            m_itemsFailed = true;
            return true;
        }
    }
    return false;
}

bool CArchiveExtractCallback::ItemsFailed() const {
    std::lock_guard<std::mutex> lock(m_itemMutex);
    return m_itemsFailed;
}
