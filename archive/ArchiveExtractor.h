// Unpacks 7z patch archives through the 7-Zip library.
// Constructed, used and destroyed on the patch worker thread. Progress goes
// to the surface given at construction (status line 0 "Unzip... [%d/%d]",
// current-file bar), which must outlive the extractor; without one nothing
// is reported;
// failures are shown with AfxMessageBox and returned as codes:
//   Initialize:     0 ok, 1 library not loadable, 2 no CreateObject, 3 no class object
//   ExtractArchive: 0 ok, 4 archive file not openable, 5 not an archive, 6 extract error,
//                   7 stopped by a confirmed cancel (no message; nothing half-written
//                   stays under an item's name), 8 refused by the space check
//                   (nothing written; the check has told the user why)
#pragma once

#include <cstdint>
#include <functional>

class IStatusSurface;

constexpr int kExtractCancelled = 7;
constexpr int kExtractNoSpace = 8;

class CArchiveExtractor {
public:
    explicit CArchiveExtractor(IStatusSurface* progress = nullptr);
    ~CArchiveExtractor();
    CArchiveExtractor(const CArchiveExtractor&) = delete;
    CArchiveExtractor& operator=(const CArchiveExtractor&) = delete;

    int Initialize();
    // Both paths UTF-8; the target directory may end with '/' or not.
    int ExtractArchive(const char* archivePath, const char* targetDirectory);
    // Called once the archive is open and before anything is written, with
    // the sum of its items' unpacked sizes; false refuses the extraction
    // (kExtractNoSpace). None by default.
    void SetSpaceCheck(std::function<bool(uint64_t unpackedBytes)> check);

private:
    struct Impl;
    Impl* m_impl;
};
