// HTTP operations of the patch worker's helper object.
// Runs on the patch worker thread only.
#pragma once

#include "platform/StatusSurface.h"

#include <atomic>

// Process-wide count of the bytes DownloadArchive has written this run.
extern std::atomic<int> g_archiveByteCounter;

// Comma thousands grouping ("1,234,567") in one static buffer, overwritten by
// every call; copy the text before the next call.
const char* FormatThousands(int value);

class CAutoUpgrade {
public:
    virtual ~CAutoUpgrade();

    // base + name, first 999 bytes into the helper's buffer; nullptr on failure.
    const char* FetchText(const char* baseUrl, const char* fileName);
    // Sum of the announced sizes of "<base><f+1>.7z" .. "<base><f+n>.7z".
    int QueryPatchSize(const char* baseUrl, int firstVersion, int count);
    // 1 complete (or no size announced), -1 short, 0 failed.
    int DownloadArchive(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                        IProgressBar* currentBar, IProgressBar* totalBar, int batchTotal);
    int DownloadFile(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                     IProgressBar* currentBar);

private:
    // The body of both downloads; totalBar is null for DownloadFile.
    int Download(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                 IProgressBar* currentBar, IProgressBar* totalBar, int batchTotal);

    char m_text[1000] = {};
};
