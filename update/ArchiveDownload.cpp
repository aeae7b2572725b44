// The worker's side of an archive download: the size request, the disk
// space check, the body and the outcome, after the data request that the
// fetcher thread sends (ArchiveFetcher.h).
#include "update/AutoUpgrade.h"

#include "update/ArchiveFetcher.h"
#include "update/ArchiveTransfer.h"
#include "update/DiskSpace.h"
#include "update/DownloadParts.h"

#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

ArchiveFetcher& CAutoUpgrade::Fetcher() {
    if (!m_fetcher)
        m_fetcher.reset(new ArchiveFetcher);
    return *m_fetcher;
}

int CAutoUpgrade::DownloadArchive(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                                  IProgressBar* currentBar, IProgressBar* totalBar,
                                  int batchTotal) {
    ArchiveTransfer transfer(InstallDirectory(), fileName ? fileName : "");
    return FetchArchive(baseUrl, transfer, nullptr, dialog, currentBar, totalBar, batchTotal);
}

int CAutoUpgrade::DownloadArchive(const char* baseUrl, ArchiveTransfer& transfer,
                                  IStatusSurface* dialog, IProgressBar* currentBar,
                                  IProgressBar* totalBar, int batchTotal) {
    return FetchArchive(baseUrl, transfer, transfer.Check(), dialog, currentBar, totalBar,
                        batchTotal);
}

void CAutoUpgrade::FetchAhead(const char* baseUrl, ArchiveTransfer& transfer) {
    const std::string installDir = InstallDirectory();
    const std::string& name = transfer.Name();
    if (!IsSafeLocalName(name.c_str(), installDir))
        return;
    ArchiveFetcher::Job job;
    job.url = Joined(baseUrl, name.c_str());
    job.localPath = installDir + name;
    job.transfer = &transfer;
    job.check = transfer.Check();
    job.ahead = true;
    Fetcher().Start(job);
}

void CAutoUpgrade::StopFetchAhead() {
    if (m_fetcher)
        m_fetcher->Abort();
}

int CAutoUpgrade::FetchArchive(const char* baseUrl, ArchiveTransfer& transfer,
                               IntegrityCheck* check, IStatusSurface* dialog,
                               IProgressBar* currentBar, IProgressBar* totalBar, int batchTotal) {
    m_lastFailure = Failure::None;
    const std::string& name = transfer.Name();
    const std::string url = Joined(baseUrl, name.c_str());
    const std::string installDir = InstallDirectory();
    const std::string localPath = installDir + name;
    if (std::strlen(baseUrl ? baseUrl : "") < kShortestUrl)
        AfxMessageBox(IDS_BAD_URL);
    // A name that would leave the installation is asked for and never written.
    const bool safeName = IsSafeLocalName(name.c_str(), installDir);

    ArchiveFetcher& fetcher = Fetcher();
    if (!fetcher.Holds(&transfer, url)) {
        ArchiveFetcher::Job job;
        job.url = url;
        job.localPath = localPath;
        job.transfer = safeName ? &transfer : nullptr;
        job.check = check;
        fetcher.Start(job);
    }
    if (!fetcher.Hold()) {
        fetcher.Finish();
        ShowConnectionFailure(IDS_CONNECT_FAILED);
        return 0;
    }

    // The size comes from a separate request, made once the data request
    // has its answer. A file of a signed release makes none: the answer in
    // hand announces the size (a resumed one, the whole file's, which the
    // transfer has compared with the one on record).
    long long announced = fetcher.AnswerSize();
    if (!check) {
        CInternetSession session;
        announced = QueryAnnouncedSize(session, url);
        session.Close();
    }

    // What is still to come must fit on the disk; a partial file that is
    // about to be started again gives its space back first.
    if (totalBar && announced > 0) {
        long long onDisk = fetcher.ResumedFrom();
        struct stat st;
        if (fetcher.Writing())
            onDisk = fetcher.Done();
        else if (onDisk == 0 && ::stat(localPath.c_str(), &st) == 0)
            onDisk = static_cast<long long>(st.st_size);
        if (!EnsureDiskSpace(installDir, announced - onDisk, "download", name)) {
            m_lastFailure = Failure::Local;
            fetcher.Abort();
            return 0;
        }
    }

    int start = totalBar ? totalBar->GetPos() : 0;
    if (totalBar && safeName) {
        // Every attempt at this archive measures from where the first began.
        if (transfer.HasTotalBase())
            start = transfer.TotalBase();
        else
            transfer.SetTotalBase(start);
    }
    const ProgressReport report(dialog, currentBar, totalBar, announced, batchTotal, start);
    fetcher.Carry(report);
    const ArchiveFetcher::Outcome outcome = fetcher.Finish();

    if (outcome.localFailed) {
        m_lastFailure = Failure::Local;
        if (!outcome.localMessage.empty())
            AfxMessageBox(outcome.localMessage);
        if (outcome.saveFailed)
            AfxMessageBox(IDS_SAVE_FAILED);
        return 0;
    }
    if (announced > 0 && outcome.done < announced) {
        m_lastFailure = Failure::Server;
        return -1;
    }
    return 1;
}
