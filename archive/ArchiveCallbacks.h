// The callback objects handed to the 7-Zip library: CArchiveOpenCallback
// serves the handler's Open, CArchiveExtractCallback its Extract.
//
// The extract callback writes every item below the target directory only:
// item paths that are absolute or contain "..", paths that would pass through
// a symbolic link below the target, and symbolic-link items are
// refused with a message box and end the extraction (E_ABORT). A file item
// that replaces an existing file is written to a temporary name in its
// directory and renamed into place once its data checked out, so the old
// file stays as it was until its replacement is complete; a new file is
// written under its own name and deleted again when its item fails or the
// extraction stops in the middle of it. Damaged data never stays.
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
    void Init(IInArchive* archive, const std::wstring& targetDirectory);
    void SetItemCount(uint32_t count) { m_itemCount = count; }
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
    // Closes and deletes a temporary file still held from an unfinished item.
    void DiscardOutput();
    HRESULT Refuse(const std::string& text);
    uint32_t MaskedAttributes(uint32_t attributes) const;

    CMyComPtr<IInArchive> m_archive;
    std::wstring m_targetDirectory;
    std::string m_targetNative; // UTF-8, ends with '/' when non-empty
    mode_t m_umask = 022;
    bool m_targetReady = false; // the target directory has been made

    mutable std::mutex m_itemMutex; // everything below up to the progress block
    std::wstring m_itemPath;
    std::string m_outputPath;
    std::string m_writePath;  // file being written: the item's own or a temporary name
    bool m_replacing = false; // written under a temporary name, renamed at the end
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
    std::vector<std::string> m_missingDirectories;
    bool m_itemsFailed = false;
    unsigned m_tempCounter = 0;

    bool m_passwordDefined = false;
    std::wstring m_password;

    std::atomic<uint32_t> m_itemCount{0};
    std::atomic<uint64_t> m_total{0};
    std::mutex m_progressMutex;
    uint64_t m_lastShown = UINT64_MAX;
    int m_lastBarPos = -1;
};
