// HTTP operations of the patch worker's helper object.
// Called on the patch worker thread only. The data requests of archives run
// on the helper's fetcher thread (ArchiveFetcher.h), which also reports an
// archive's chunks to the bars and texts while the worker waits for it.
#pragma once

#include "platform/StatusSurface.h"

#include <atomic>
#include <map>
#include <memory>

class ArchiveFetcher;
class ArchiveTransfer;
class IntegrityCheck;

// Process-wide count of the bytes DownloadArchive has written this run.
extern std::atomic<int> g_archiveByteCounter;

// Comma thousands grouping ("1,234,567") in one static buffer, overwritten by
// every call; copy the text before the next call.
const char* FormatThousands(int value);

class CAutoUpgrade {
public:
    CAutoUpgrade();
    virtual ~CAutoUpgrade();
    CAutoUpgrade(const CAutoUpgrade&) = delete;
    CAutoUpgrade& operator=(const CAutoUpgrade&) = delete;

    // base + name, first 999 bytes into the helper's buffer; nullptr on failure.
    const char* FetchText(const char* baseUrl, const char* fileName);
    // Sum of the announced sizes of "<base><f+1>.7z" .. "<base><f+n>.7z".
    int QueryPatchSize(const char* baseUrl, int firstVersion, int count);
    // The size the last QueryPatchSize was told for archive `version`; -1
    // when it announced none or was not asked about.
    long long AnnouncedSize(long long version) const;
    // What DownloadFile does with a file that arrived shorter than announced.
    enum class ShortFile { Discard, Keep };

    // 1 complete (or no size announced), -1 short, 0 failed. A file that
    // cannot be created or written shows the system's reason and path first.
    int DownloadArchive(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                        IProgressBar* currentBar, IProgressBar* totalBar, int batchTotal);
    // The same for an archive whose transfer object the caller keeps across
    // attempts and servers: a partial archive on disk is resumed (see
    // ArchiveTransfer.h) and the bars start at the resumed position. An
    // archive being fetched ahead (FetchAhead) is taken over where it
    // stands: the bars start at the bytes already there.
    int DownloadArchive(const char* baseUrl, ArchiveTransfer& transfer, IStatusSurface* dialog,
                        IProgressBar* currentBar, IProgressBar* totalBar, int batchTotal);
    // Starts fetching the archive of `transfer` ahead of the worker: its
    // bytes go to disk (resuming what is there) while nothing on the surface
    // moves and no message is shown, until DownloadArchive takes it over.
    // `transfer` must live until then or until StopFetchAhead.
    void FetchAhead(const char* baseUrl, ArchiveTransfer& transfer);
    // Stops an archive fetched ahead and not taken over, after its current
    // chunk; its bytes stay on disk for the caller to keep or delete.
    void StopFetchAhead();
    // Same results. The file is downloaded without a name of its own and put
    // in place only when it arrived whole (or, with ShortFile::Keep, short)
    // and no cancel stopped it; otherwise the file that stood there before
    // stays as it was.
    // With `check` (and for an archive whose transfer carries one), every
    // byte is fed to it before it is written, the download ends where the
    // listed size ends, the size is taken from the data request's answer (no
    // separate size request is made), and a single file that does not match
    // is not put in place; the caller asks check->Matches() afterwards.
    int DownloadFile(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                     IProgressBar* currentBar, ShortFile shortFile = ShortFile::Discard,
                     IntegrityCheck* check = nullptr);

    // Why the last download did not complete: the server (no connection, an
    // error answer, too few bytes) or this machine (the file cannot be
    // created or written, the disk is full).
    enum class Failure { None, Server, Local };
    Failure LastFailure() const { return m_lastFailure; }
    // While quiet, failures to reach a server show no message box (another
    // server is tried next); local failures are always shown.
    void SetQuiet(bool quiet) { m_quiet = quiet; }

private:
    int FetchArchive(const char* baseUrl, ArchiveTransfer& transfer, IntegrityCheck* check,
                     IStatusSurface* dialog, IProgressBar* currentBar, IProgressBar* totalBar,
                     int batchTotal);
    ArchiveFetcher& Fetcher();
    void ShowConnectionFailure(unsigned id);

    std::unique_ptr<ArchiveFetcher> m_fetcher;
    std::map<long long, long long> m_announcedSizes;
    char m_text[1000] = {};
    Failure m_lastFailure = Failure::None;
    bool m_quiet = false;
};
