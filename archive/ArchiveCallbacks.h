// The callback objects handed to the 7-Zip library: CArchiveOpenCallback
// serves the handler's Open, CArchiveExtractCallback its Extract.
//
// The extract callback writes every item below the target directory only:
// item paths that are absolute or contain "..", paths that would pass through
// a symbolic link below the target, and symbolic-link items are
// refused with a message box and end the extraction (E_ABORT). Every file
// item is written without its real name (PendingFile) and put in place once
// its data checked out, so an existing file stays as it was until its
// replacement is complete and nothing half-written ever stands under an
// item's name, whether the item fails, the run is cancelled or the process
// is killed. Damaged data never stays. A file-system failure is shown in
// plain words (the system's reason and the path) before the written texts.
//
// A set cancel flag is honoured at every item, every progress report and
// every write, with E_ABORT and no message: a cancel is not an error.
//
// Threads: created and finished on the patch worker thread; during Extract
// the library may call in from its decoder threads, overlapping (progress
// with item calls). Item state sits behind one mutex, progress behind
// another; the reference count is atomic.
#pragma once

#include "archive/ArchiveStreams.h"
#include "platform/Com.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

class IStatusSurface;

class CArchiveOpenCallback final : public IArchiveOpenCallback,
                                   public ICryptoGetTextPassword,
                                   public CMyUnknownImp {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    COM_UNKNOWN_REFCOUNT_IMPL

    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

    void SetPassword(const std::wstring& password);

private:
    bool m_passwordDefined = false;
    std::wstring m_password;
};

class CArchiveExtractCallback final : public IArchiveExtractCallback,
                                      public ICryptoGetTextPassword,
                                      public CMyUnknownImp {
public:
    ~CArchiveExtractCallback();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    COM_UNKNOWN_REFCOUNT_IMPL

    HRESULT SetTotal(uint64_t total) override;
    HRESULT SetCompleted(const uint64_t* completeValue) override;
    HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream,
                      int32_t askExtractMode) override;
    HRESULT PrepareOperation(int32_t askExtractMode) override;
    HRESULT SetOperationResult(int32_t opRes) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

    // Takes a reference to `archive` and the target directory (a '/' is
    // appended when it is non-empty and lacks one). A missing target
    // directory is created when the first item is written. Before Extract.
    void Init(IInArchive* archive, const std::string& targetDirectory);
    void SetItemCount(uint32_t count) { m_itemCount = count; }
    // Where the progress goes (status line 0, the current-file bar); none
    // when null. Before Extract; the surface must outlive the extraction.
    void ReportTo(IStatusSurface* surface) { m_progress = surface; }
    // Before Extract; read without a lock while the library runs.
    void SetPassword(const std::wstring& password);

    // After Extract has returned: drops a file left unfinished and gives the
    // extracted directories their times and attributes (deferred so that a
    // read-only directory does not block its own contents).
    void Finish();
    // After an Extract in which every item went through: shows the first
    // directory item that could not be created and is still missing, and
    // returns true when there was one.
    bool ReportMissingDirectory();
    // Whether any item reported a result other than OK.
    bool ItemsFailed() const;
    // Whether a confirmed cancel stops the extraction (the streams refuse
    // their writes then too).
    bool Cancelled() const;

private:
    struct DirectoryItem {
        std::string path;
        uint32_t attributes;
        bool attributesDefined;
        FILETIME time;
        bool timeDefined;
    };
    enum class DirResult { Ok, Failed, ThroughLink };

    HRESULT ReadItemProperties(uint32_t index);
    DirResult PrepareDirectories(const std::vector<std::string>& components, size_t count);
    HRESULT OpenOutput(ISequentialOutStream** outStream);
    // Closes and removes the file still held from an unfinished item; a
    // write that failed on it is remembered for Finish to show.
    void DiscardOutput();
    HRESULT Refuse(const std::string& text);
    // Shows the system's reason for a failed file operation (once per run).
    void ShowFileError(const char* action, const std::string& path, int error);
    uint32_t MaskedAttributes(uint32_t attributes) const;

    CMyComPtr<IInArchive> m_archive;
    std::string m_targetDirectory; // file-name bytes, ends with '/' when non-empty
    mode_t m_umask = 022;
    bool m_targetReady = false; // the target directory has been made

    mutable std::mutex m_itemMutex; // everything below up to the progress block
    std::wstring m_itemPath;
    std::string m_outputPath;
    std::string m_failedDirectory; // the level PrepareDirectories could not make
    int m_failedDirectoryError = 0;
    bool m_extractMode = false;
    FILETIME m_modificationTime{};
    uint32_t m_attributes = 0;
    bool m_isDirectory = false;
    bool m_attributesDefined = false;
    bool m_timeDefined = false;
    COutFileStream* m_outStream = nullptr;
    CMyComPtr<ISequentialOutStream> m_outStreamRef;
    std::unordered_set<std::string> m_checkedDirectories;
    std::vector<DirectoryItem> m_directories;
    struct MissingDirectory {
        std::string path;
        int error;
    };
    std::vector<MissingDirectory> m_missingDirectories;
    bool m_itemsFailed = false;
    bool m_fileErrorShown = false;
    std::string m_writeFailurePath; // a write that failed, shown by Finish
    int m_writeFailureError = 0;

    bool m_passwordDefined = false;
    std::wstring m_password;

    IStatusSurface* m_progress = nullptr;
    std::atomic<uint32_t> m_itemCount{0};
    std::atomic<uint64_t> m_total{0};
    std::mutex m_progressMutex;
    uint64_t m_lastShown = UINT64_MAX;
    int m_lastBarPos = -1;
};
