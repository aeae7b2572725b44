// The control files, the batch's sizes and single-file downloads (the check
// list, repaired files). Archives are in ArchiveDownload.cpp.
#include "update/AutoUpgrade.h"

#include "archive/PathOperations.h"

#include "update/ArchiveFetcher.h"
#include "update/DownloadParts.h"
#include "update/IntegrityCheck.h"

#include "platform/InstallDir.h"
#include "platform/InternetSession.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

std::atomic<int> g_archiveByteCounter{0};

namespace {

constexpr unsigned kTextLimit = 999;
// How many archives in a row may announce no size before QueryPatchSize stops asking.
constexpr int kMaxUnannouncedInARow = 64;

} // namespace

const char* FormatThousands(int value) {
    // Groups of three digits from the right, the inner ones zero-padded.
    thread_local char buffer[32];
    char* p = buffer + sizeof buffer;
    *--p = '\0';
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0)
            *--p = ',';
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude > 0);
    if (value < 0)
        *--p = '-';
    return p;
}

CAutoUpgrade::CAutoUpgrade() = default;
CAutoUpgrade::~CAutoUpgrade() = default;

const char* CAutoUpgrade::FetchText(const char* baseUrl, const char* fileName) {
    std::string url = Joined(baseUrl, fileName);
    m_lastFailure = Failure::None;
    if (url.size() < kShortestUrl)
        AfxMessageBox(IDS_BAD_URL);

    CInternetSession session;
    std::unique_ptr<CInternetFile> file;
    try {
        file.reset(session.OpenURL(url.c_str(), 1, kTextFlags));
    } catch (const CInternetException&) {
        session.Close();
        ShowConnectionFailure(IDS_CANNOT_CONNECT);
        return nullptr;
    }
    if (!IsFileAnswer(*file)) {
        // An error page is not the file asked for.
        file->Close();
        session.Close();
        ShowConnectionFailure(IDS_CANNOT_CONNECT);
        return nullptr;
    }

    m_text[0] = '\0';
    char scratch[kTextLimit + 1];
    unsigned n = 0;
    try {
        n = file->Read(scratch, kTextLimit);
        if (n < kTextLimit) {
            // The text ended before the limit: make sure it ended cleanly and
            // was not cut short, or a half text would be taken for the whole.
            char probe;
            file->Read(&probe, 1);
            long long announced = file->GetContentLength();
            if (announced >= 0 && n < announced)
                throw CInternetException(ERROR_INTERNET_CONNECTION_ABORTED, "text cut short");
        }
    } catch (const CInternetException&) {
        m_lastFailure = Failure::Server;
        file->Close();
        session.Close();
        return nullptr;
    }
    std::memcpy(m_text, scratch, n);
    m_text[n] = '\0';
    file->Close();
    session.Close();
    return m_text;
}

int CAutoUpgrade::QueryPatchSize(const char* baseUrl, int firstVersion, int count) {
    if (count < 1)
        return 0;
    long long sum = 0;
    // A garbage version text (say 999999999) would otherwise mean a billion
    // requests before the first download even starts. Archives that announce
    // no size add nothing, so after a long run of them the rest of the batch
    // is not asked about: the sum is the same for any real patch server.
    int unannouncedInARow = 0;
    m_announcedSizes.clear();
    for (int i = 0; i < count && unannouncedInARow < kMaxUnannouncedInARow; ++i) {
        CInternetSession session;
        const long long version = static_cast<long long>(firstVersion) + i + 1;
        std::string url = Joined(baseUrl, nullptr);
        url += std::to_string(version);
        url += ".7z";
        long long size = QueryAnnouncedSize(session, url);
        if (size > 0) {
            sum += size;
            m_announcedSizes[version] = size;
        }
        unannouncedInARow = size < 0 ? unannouncedInARow + 1 : 0;
        session.Close();
    }
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

void CAutoUpgrade::ShowConnectionFailure(unsigned id) {
    m_lastFailure = Failure::Server;
    if (!m_quiet)
        AfxMessageBox(id);
}

long long CAutoUpgrade::AnnouncedSize(long long version) const {
    auto found = m_announcedSizes.find(version);
    return found == m_announcedSizes.end() ? -1 : found->second;
}

int CAutoUpgrade::DownloadFile(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                               IProgressBar* currentBar, ShortFile shortFile,
                               IntegrityCheck* check) {
    m_lastFailure = Failure::None;
    std::string url = Joined(baseUrl, fileName);
    const std::string installDir = InstallDirectory();
    std::string localPath = installDir + (fileName ? fileName : "");
    if (std::strlen(baseUrl ? baseUrl : "") < kShortestUrl)
        AfxMessageBox(IDS_BAD_URL);

    CInternetSession session;
    std::unique_ptr<CInternetFile> remote;
    try {
        remote.reset(session.OpenURL(url.c_str(), 1, kBinaryFlags));
    } catch (const CInternetException&) {
        session.Close();
        ShowConnectionFailure(IDS_CONNECT_FAILED);
        return 0;
    }
    if (!IsFileAnswer(*remote)) {
        // An error page is not the file asked for: nothing is written.
        remote->Close();
        session.Close();
        ShowConnectionFailure(IDS_CONNECT_FAILED);
        return 0;
    }
    // A file of a signed release makes no separate size request: the answer
    // in hand announces the size.
    const ProgressReport report(
        dialog, currentBar, nullptr,
        check ? remote->GetContentLength() : QueryAnnouncedSize(session, url), 0, 0);

    // The file goes in place only once it is complete: a repair must never
    // leave a damaged file worse.
    LocalFile local;
    ChunkReader reader(*remote, local, check);
    const bool safeName = IsSafeLocalName(fileName, installDir);
    const bool opened = safeName && local.CreatePending(localPath);
    if (!opened || !reader.Allocate()) {
        m_lastFailure = Failure::Local;
        remote->Close();
        session.Close();
        if (safeName && !opened)
            AfxMessageBox(FileErrorText("create", localPath, local.Error()));
        return 0;
    }
    if (check)
        check->Reset();

    long long done = 0;
    bool writeFailed = false;
    while (true) {
        unsigned n = 0;
        const char* chunk = reader.Next(n, writeFailed);
        if (!chunk)
            break;
        // A listed file ends at its listed size: what comes beyond is never
        // written, and a server sending without end is cut off here.
        if (check && check->AcceptInPlace(chunk, n) < n)
            break;
        while (g_pauseFlag.load())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        reader.Take(n);
        done += n;
        if (!report.Chunk(done, 0))
            break;
    }

    remote->Close();
    if (!writeFailed && !reader.Flush())
        writeFailed = true;
    const long long announced = report.Announced();
    const bool isShort = announced > 0 && done < announced;
    if (!writeFailed && !g_cancelFlag.load() && (!isShort || shortFile == ShortFile::Keep) &&
        (!check || check->Matches()) && !local.Place())
        writeFailed = true;
    if (!local.Close())
        writeFailed = true;
    session.Close();
    if (writeFailed) {
        m_lastFailure = Failure::Local;
        // The old copy of the file stays.
        AfxMessageBox(FileErrorText("write", localPath, local.Error()));
        AfxMessageBox(IDS_SAVE_FAILED);
        return 0;
    }
    if (isShort) {
        m_lastFailure = Failure::Server;
        return -1;
    }
    return 1;
}
