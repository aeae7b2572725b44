#include "update/AutoUpgrade.h"

#include "archive/PathOperations.h"
#include "archive/PendingFile.h"
#include "update/ArchiveTransfer.h"
#include "update/DiskSpace.h"
#include "update/IntegrityCheck.h"

#include "platform/InstallDir.h"
#include "platform/InternetSession.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <thread>

std::atomic<int> g_archiveByteCounter{0};

namespace {

constexpr unsigned kChunkSize = 1024;
constexpr unsigned kTextLimit = 999;
constexpr DWORD kTextFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_TRANSFER_ASCII; // 0x84000001
constexpr DWORD kBinaryFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_TRANSFER_BINARY; // 0x84000002
// Shortest base URL (downloads) or whole URL (texts) taken as plausible.
constexpr size_t kShortestUrl = 10;

// Bytes to whole kilobytes, truncated, at least 1.
int KbAtLeastOne(long long bytes) {
    long long kb = bytes / 1024;
    if (kb < 1)
        return 1;
    return kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
}

// A bar position from a floating-point value, truncated toward zero; values
// an int cannot hold are pinned to its limits.
int TruncatedPosition(double value) {
    if (!(value > INT_MIN)) // also NaN
        return INT_MIN;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

bool IsErrorStatus(long status) {
    return status >= 400;
}

// An answer that carries the file asked for: no error status, and the
// file's own bytes rather than an encoded form of them (a server may
// compress although the request asked for the identity encoding).
bool IsFileAnswer(const CInternetFile& file) {
    if (IsErrorStatus(file.GetStatusCode()))
        return false;
    std::string encoding = file.GetHeader("content-encoding");
    return encoding.empty() || strcasecmp(encoding.c_str(), "identity") == 0;
}

std::string Joined(const char* base, const char* name) {
    std::string joined = base ? base : "";
    joined += name ? name : "";
    return joined;
}

// A name from a server must stay inside the installation directory: no ".."
// step. A leading "/" is harmless once the name is appended to the directory
// ("dir/" + "/a" is "dir//a"); only without a directory would it make the
// path absolute.
bool IsSafeLocalName(const char* name, const std::string& installDir) {
    if (!name || !*name || (name[0] == '/' && installDir.empty()))
        return false;
    const char* part = name;
    while (true) {
        const char* slash = std::strchr(part, '/');
        size_t length = slash ? static_cast<size_t>(slash - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return false;
        if (!slash)
            return true;
        part = slash + 1;
    }
}

// The announced size from a separate header-only request: the value of its
// Content-Length, or -1 when that cannot be read or the answer is an error.
// How many archives in a row may announce no size before QueryPatchSize stops asking.
constexpr int kMaxUnannouncedInARow = 64;

long long QueryAnnouncedSize(CInternetSession& session, const std::string& url) {
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0, 0, 0);
    char text[32] = {};
    DWORD length = sizeof text;
    long long size = -1;
    if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) {
        DWORD status = 0;
        DWORD statusLength = sizeof status;
        HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                       &statusLength, nullptr);
        if (!IsErrorStatus(static_cast<long>(status)))
            size = std::atoll(text);
    }
    InternetCloseHandle(request);
    return size;
}

// The local file of a download. Writes go straight to the kernel from the
// download thread: on a machine with few cores a separate writer thread
// only competes with the network for the processor. A failed write makes
// every later call fail, so a full disk is reported, never hidden; Error()
// keeps the system's reason.
//
// A pending file (CreatePending) has no name of its own until Place: what
// stood under the name stays as it was while the download runs, and after a
// failure, a cancel or a kill.
class LocalFile {
public:
    LocalFile() : m_pending("download") {}
    ~LocalFile() { Close(); }

    bool Create(const std::string& path) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        m_error = m_fd < 0 ? errno : 0;
        return m_fd >= 0;
    }

    // Opens an existing file to go on after its first `offset` bytes; any
    // bytes beyond them are dropped.
    bool OpenAt(const std::string& path, long long offset) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0) {
            m_error = errno;
            return false;
        }
        if (::ftruncate(m_fd, offset) != 0 || ::lseek(m_fd, offset, SEEK_SET) != offset) {
            m_error = errno;
            Close();
            return false;
        }
        return true;
    }

    bool CreatePending(const std::string& path) {
        if (!m_pending.Create(path)) {
            m_error = errno;
            return false;
        }
        m_fd = m_pending.File().fd();
        return true;
    }

    // Puts a complete pending file in place; false (with Error) when that
    // fails, and the old file stays.
    bool Place() {
        m_fd = -1;
        if (m_pending.Commit())
            return true;
        m_failed = true;
        m_error = errno;
        return false;
    }

    int Error() const { return m_error; }

    // Writes in slices of at most 128 KiB. Larger writes let the kernel back
    // the page cache with large folios, and on the virtual machines we run on
    // those often come from memory the host has reclaimed: a 1 GiB download
    // written in 512 KiB pieces measured two to four times slower.
    bool Write(const char* data, size_t length) {
        while (length > 0 && !m_failed) {
            ssize_t n = ::write(m_fd, data, std::min(length, kWriteSlice));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_failed = true;
                m_error = n < 0 ? errno : ENOSPC;
            } else {
                data += n;
                length -= static_cast<size_t>(n);
            }
        }
        return !m_failed;
    }

    // Closes the file (a pending one is removed unless placed); false when
    // any write or the close failed.
    bool Close() {
        if (m_pending.IsPending()) {
            m_fd = -1;
            m_pending.Discard();
        } else if (m_fd >= 0) {
            if (::close(m_fd) != 0 && errno != EINTR && !m_failed) {
                m_failed = true;
                m_error = errno;
            }
            m_fd = -1;
        }
        return !m_failed;
    }

private:
    static constexpr size_t kWriteSlice = 128 * 1024;
    PendingFile m_pending;
    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0;
};

// The body of a download on its way to the local file. The network is read
// straight into one buffer in pieces as large as they come; the 1024-byte
// chunks are steps over that buffer, each taken as soon as its bytes are in
// (the last one may be shorter). Chunks that have been taken are written out
// in large pieces; the one being filled moves to the front.
//
// With an integrity check that hashes the chunks where they lie (on its own
// thread), there are two buffers that take turns: the chunk being filled
// moves to the front of the other one, which is filled again only once the
// check is done with what it held, long before in practice.
class ChunkReader {
public:
    ChunkReader(CInternetFile& remote, LocalFile& local, CIntegrityCheck* check)
        : m_remote(remote), m_local(local), m_check(check) {}
    ~ChunkReader() {
        if (m_check)
            m_check->Settle(m_check->Mark());
    }

    bool Allocate() {
        m_buffers.reset(new (std::nothrow) char[(m_check ? 2 : 1) * kReceiveBufferSize]);
        m_buffer = m_buffers.get();
        return m_buffer != nullptr;
    }

    // The next chunk, or nullptr with length 0 when the data has ended (or
    // the connection failed: that ends the data like a server that stops
    // sending). nullptr with `writeFailed` set when writing out failed.
    const char* Next(unsigned& length, bool& writeFailed) {
        // Chunks taken go to the file once a write slice of them is there,
        // so a killed launcher leaves little behind that the next run has
        // to fetch again.
        if (m_taken - m_written >= kEagerWrite && !Flush()) {
            writeFailed = true;
            length = 0;
            return nullptr;
        }
        while (!m_ended && m_filled - m_taken < kChunkSize) {
            if (kReceiveBufferSize - m_filled < kLeastRoom && !MakeRoom()) {
                writeFailed = true;
                length = 0;
                return nullptr;
            }
            try {
                unsigned n = m_remote.ReadSome(
                    m_buffer + m_filled, static_cast<unsigned>(kReceiveBufferSize - m_filled));
                m_filled += n;
                m_ended = n == 0;
            } catch (const CInternetException&) {
                m_ended = true;
            }
        }
        length = static_cast<unsigned>(std::min<size_t>(kChunkSize, m_filled - m_taken));
        return length > 0 ? m_buffer + m_taken : nullptr;
    }

    // The chunk just returned by Next becomes part of the file.
    void Take(unsigned length) { m_taken += length; }

    // Writes every chunk taken and not yet written; false on a failed write.
    bool Flush() {
        bool ok = m_local.Write(m_buffer + m_written, m_taken - m_written);
        m_written = m_taken;
        return ok;
    }

private:
    static constexpr size_t kReceiveBufferSize = 1024 * 1024;
    // Below this much room the buffer is emptied first, so that what curl
    // receives in one go (up to 512 KiB) usually fits without being parked
    // and copied twice.
    static constexpr size_t kLeastRoom = 512 * 1024 + kChunkSize;
    // One write slice of LocalFile.
    static constexpr size_t kEagerWrite = 128 * 1024;

    bool MakeRoom() {
        if (!Flush())
            return false;
        char* next = m_buffer;
        if (m_check) {
            next = m_buffer == m_buffers.get() ? m_buffers.get() + kReceiveBufferSize
                                               : m_buffers.get();
            m_check->Settle(m_nextMark);
            m_nextMark = m_check->Mark();
        }
        size_t partial = m_filled - m_taken;
        std::memmove(next, m_buffer + m_taken, partial);
        m_buffer = next;
        m_filled = partial;
        m_taken = m_written = 0;
        return true;
    }

    CInternetFile& m_remote;
    LocalFile& m_local;
    CIntegrityCheck* m_check;
    std::unique_ptr<char[]> m_buffers;
    char* m_buffer = nullptr; // the one being filled
    uint64_t m_nextMark = 0;  // the check's mark when the other one was left
    size_t m_written = 0;     // bytes of the buffer already in the file
    size_t m_taken = 0;       // bytes of the buffer taken as chunks
    size_t m_filled = 0;      // bytes of the buffer received
    bool m_ended = false;
};

// "<done> / <of> kb" into `out` (at least 100 bytes); `of` is already grouped.
void AmountText(char* out, int doneKb, const char* of) {
    const char* done = FormatThousands(doneKb);
    size_t n = std::strlen(done);
    std::memcpy(out, done, n);
    std::memcpy(out + n, " / ", 3);
    n += 3;
    size_t m = std::strlen(of);
    std::memcpy(out + n, of, m);
    std::memcpy(out + n + m, " kb", 4);
}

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
    for (int i = 0; i < count && unannouncedInARow < kMaxUnannouncedInARow; ++i) {
        CInternetSession session;
        std::string url = Joined(baseUrl, nullptr);
        url += std::to_string(static_cast<long long>(firstVersion) + i + 1);
        url += ".7z";
        long long size = QueryAnnouncedSize(session, url);
        if (size > 0)
            sum += size;
        unannouncedInARow = size < 0 ? unannouncedInARow + 1 : 0;
        session.Close();
    }
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

int CAutoUpgrade::DownloadArchive(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                                  IProgressBar* currentBar, IProgressBar* totalBar,
                                  int batchTotal) {
    CArchiveTransfer transfer(InstallDirectory(), fileName ? fileName : "");
    return Download(baseUrl, fileName, dialog, currentBar, totalBar, batchTotal, &transfer);
}

int CAutoUpgrade::DownloadArchive(const char* baseUrl, CArchiveTransfer& transfer,
                                  IStatusSurface* dialog, IProgressBar* currentBar,
                                  IProgressBar* totalBar, int batchTotal) {
    return Download(baseUrl, transfer.Name().c_str(), dialog, currentBar, totalBar, batchTotal,
                    &transfer, ShortFile::Discard, transfer.IntegrityCheck());
}

int CAutoUpgrade::DownloadFile(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                               IProgressBar* currentBar, ShortFile shortFile,
                               CIntegrityCheck* check) {
    return Download(baseUrl, fileName, dialog, currentBar, nullptr, 0, nullptr, shortFile, check);
}

void CAutoUpgrade::ShowConnectionFailure(unsigned id) {
    m_lastFailure = Failure::Server;
    if (!m_quiet)
        AfxMessageBox(id);
}

int CAutoUpgrade::Download(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                           IProgressBar* currentBar, IProgressBar* totalBar, int batchTotal,
                           CArchiveTransfer* transfer, ShortFile shortFile,
                           CIntegrityCheck* check) {
    const bool archive = totalBar != nullptr;
    m_lastFailure = Failure::None;
    std::string url = Joined(baseUrl, fileName);
    const std::string installDir = InstallDirectory();
    std::string localPath = installDir + (fileName ? fileName : "");
    if (std::strlen(baseUrl ? baseUrl : "") < kShortestUrl)
        AfxMessageBox(IDS_BAD_URL);
    if (!IsSafeLocalName(fileName, installDir))
        transfer = nullptr; // never look at files outside the installation

    // Grouped texts that stay the same for the whole download.
    char totalKbText[100];
    std::strcpy(totalKbText, FormatThousands(KbAtLeastOne(batchTotal)));

    CInternetSession session;
    std::unique_ptr<CInternetFile> remote;
    // An archive partly on disk asks for the rest; an answer that does not
    // continue it is replaced by one for the whole file.
    bool resumed = false;
    long long resumeFrom = transfer ? transfer->LoadResumePoint() : 0;
    while (true) {
        const std::string headers = transfer && resumeFrom > 0 ? transfer->ResumeHeaders() : "";
        try {
            remote.reset(session.OpenURL(url.c_str(), 1, kBinaryFlags,
                                         headers.empty() ? nullptr : headers.c_str()));
        } catch (const CInternetException&) {
            session.Close();
            ShowConnectionFailure(IDS_CONNECT_FAILED);
            return 0;
        }
        if (headers.empty())
            break;
        CArchiveTransfer::Answer answer = transfer->Judge(*remote);
        if (answer == CArchiveTransfer::Answer::Continues) {
            resumed = true;
            break;
        }
        transfer->Restart();
        resumeFrom = 0;
        if (answer == CArchiveTransfer::Answer::Replaces)
            break;
        remote->Close();
    }
    if (!IsFileAnswer(*remote)) {
        // An error page is not the file asked for: nothing is written.
        remote->Close();
        session.Close();
        ShowConnectionFailure(IDS_CONNECT_FAILED);
        return 0;
    }
    // A file of a signed release makes no separate size request: the answer
    // in hand announces the size (a resumed one, the whole file's, which
    // Judge has compared with the one on record).
    const long long announced = !check    ? QueryAnnouncedSize(session, url)
                                : resumed ? transfer->ExpectedSize()
                                          : remote->GetContentLength();
    char fileKbText[100];
    std::strcpy(fileKbText, announced >= 0 ? FormatThousands(KbAtLeastOne(announced)) : "-1");

    // What is still to come must fit on the disk; a partial file that is
    // about to be started again gives its space back first.
    if (archive && announced > 0) {
        struct stat st;
        long long reclaimed = !resumed && ::stat(localPath.c_str(), &st) == 0
                                  ? static_cast<long long>(st.st_size)
                                  : 0;
        if (!EnsureDiskSpace(installDir, announced - resumeFrom - reclaimed, "download",
                             fileName)) {
            m_lastFailure = Failure::Local;
            remote->Close();
            session.Close();
            return 0;
        }
    }

    LocalFile local;
    ChunkReader reader(*remote, local, check);
    // A single file goes in place only once it is complete (a repair must
    // never leave a damaged file worse); an archive is written as it comes,
    // so that a later attempt can resume it.
    const bool safeName = IsSafeLocalName(fileName, installDir);
    bool opened = false;
    if (safeName) {
        if (!archive) {
            opened = local.CreatePending(localPath);
        } else if (resumed) {
            opened = local.OpenAt(localPath, resumeFrom);
        } else {
            // The old sidecar goes first, so that no moment pairs it with
            // the new file's bytes.
            if (transfer)
                transfer->Forget();
            opened = local.Create(localPath);
            if (opened && transfer)
                transfer->RecordWholeAnswer(*remote, announced);
        }
    }
    if (!opened || !reader.Allocate()) {
        m_lastFailure = Failure::Local;
        remote->Close();
        session.Close();
        if (safeName && !opened)
            AfxMessageBox(FileErrorText("create", localPath, local.Error()));
        return 0;
    }

    if (check) {
        // Every byte of the file is checked: those a resumed request found
        // on disk first, then the ones that arrive.
        check->Reset();
        if (resumed)
            check->AcceptFile(localPath, static_cast<uint64_t>(resumeFrom));
    }

    int start = archive ? totalBar->GetPos() : 0;
    if (transfer && archive) {
        // Every attempt at this archive measures from where the first began.
        if (transfer->HasTotalBase())
            start = transfer->TotalBase();
        else
            transfer->SetTotalBase(start);
    }
    char text[256];
    long long done = resumed ? resumeFrom : 0;
    if (archive && transfer) {
        // Bytes an earlier run left on disk count as arrived in this one.
        long long earlier = transfer->CountResumedOnce(done);
        if (earlier > 0)
            g_archiveByteCounter.fetch_add(static_cast<int>(std::min<long long>(earlier, INT_MAX)));
    }
    bool writeFailed = false;
    while (true) {
        unsigned n = 0;
        const char* chunk = reader.Next(n, writeFailed);
        if (!chunk)
            break;
        // A signed file ends at its listed size: what comes beyond is never
        // written, and a server sending without end is cut off here.
        if (check && check->AcceptInPlace(chunk, n) < n)
            break;
        while (g_pauseFlag.load())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        reader.Take(n);
        done += n;
        int counter = 0;
        if (archive) {
            // Wraps like the 32-bit counter it is, without overflow.
            counter = static_cast<int>(
                static_cast<unsigned>(g_archiveByteCounter.fetch_add(static_cast<int>(n))) + n);
        }

        int lower = 0, upper = 0;
        if (currentBar)
            currentBar->GetRange(lower, upper);
        if (announced <= 0) {
            if (currentBar)
                currentBar->SetPos(upper - lower);
        } else {
            if (g_cancelFlag.load())
                break;
            if (currentBar)
                currentBar->SetPos(
                    TruncatedPosition(static_cast<double>(done) * (upper - lower) / announced));
            if (archive && batchTotal > 0) {
                int totalLower = 0, totalUpper = 0;
                totalBar->GetRange(totalLower, totalUpper);
                totalBar->SetPos(TruncatedPosition(static_cast<double>(totalUpper - totalLower) *
                                                       static_cast<double>(done) / batchTotal +
                                                   start));
            }
            if (dialog) {
                AmountText(text, KbAtLeastOne(done), fileKbText);
                dialog->SetProgressText(0, text);
                if (archive) {
                    AmountText(text, KbAtLeastOne(counter), totalKbText);
                    dialog->SetProgressText(2, text);
                }
            }
        }
        if (g_cancelFlag.load())
            break;
    }

    remote->Close();
    if (!writeFailed && !reader.Flush())
        writeFailed = true;
    const bool isShort = announced > 0 && done < announced;
    if (!archive && !writeFailed && !g_cancelFlag.load() &&
        (!isShort || shortFile == ShortFile::Keep) && (!check || check->Matches()) &&
        !local.Place())
        writeFailed = true;
    if (!local.Close())
        writeFailed = true;
    session.Close();
    if (writeFailed) {
        m_lastFailure = Failure::Local;
        // A partly written archive stays; a single file's old copy does.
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
