#include "update/AutoUpgrade.h"

#include "platform/InstallDir.h"
#include "platform/InternetSession.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

std::atomic<int> g_archiveByteCounter{0};

namespace {

constexpr unsigned kChunkSize = 1024;
constexpr unsigned kTextLimit = 999;
// Local writes are gathered into pieces of this size: one system call per
// 128 KiB instead of one per 1024-byte chunk. Larger buffers measured slower:
// the data no longer stays in the processor's cache.
constexpr size_t kWriteBufferSize = 128 * 1024;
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

// Writes a local file through two user-space buffers: the download fills one
// while a writer thread hands the other to the kernel, so the disk and the
// network work at the same time. Files smaller than one buffer are written
// on the calling thread at Close and start no thread. A failed write makes
// every later call fail, so a full disk is reported, never hidden. The lock
// is never held during a system call.
class BufferedFile {
public:
    ~BufferedFile() { Close(); }

    bool Create(const std::string& path) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return false;
        m_storage.reset(new (std::nothrow) char[2 * kWriteBufferSize]);
        m_current = m_storage.get();
        return m_storage != nullptr;
    }

    // Room for the next `length` bytes; nullptr once a write has failed.
    // Reading the network data straight into it saves a copy per byte.
    char* Space(size_t length) {
        if (m_failed.load(std::memory_order_relaxed))
            return nullptr;
        if (m_used + length > kWriteBufferSize && !HandOver())
            return nullptr;
        return m_current + m_used;
    }
    // Makes `length` bytes placed in Space part of the file.
    void Commit(size_t length) { m_used += length; }

    // Writes what is left, waits for the writer and closes; false when any
    // write failed.
    bool Close() {
        if (m_fd < 0)
            return !m_failed;
        if (m_writer.joinable()) {
            HandOver();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
            }
            m_work.notify_one();
            m_writer.join();
        } else if (m_used > 0 && !m_failed && !WriteAll(m_current, m_used)) {
            m_failed = true;
        }
        m_used = 0;
        if (::close(m_fd) != 0 && errno != EINTR)
            m_failed = true;
        m_fd = -1;
        return !m_failed;
    }

private:
    bool WriteAll(const char* data, size_t length) const {
        while (length > 0) {
            ssize_t n = ::write(m_fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    // Gives the filled buffer to the writer and goes on in the other one,
    // once the writer is done with it.
    bool HandOver() {
        if (m_used == 0)
            return !m_failed;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_writer.joinable())
            m_writer = std::thread([this] { WriterLoop(); });
        m_idle.wait(lock, [this] { return m_queuedLength == 0; });
        if (m_failed)
            return false;
        m_queued = m_current;
        m_queuedLength = m_used;
        lock.unlock();
        m_work.notify_one();
        m_current =
            m_current == m_storage.get() ? m_storage.get() + kWriteBufferSize : m_storage.get();
        m_used = 0;
        return true;
    }

    void WriterLoop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            m_work.wait(lock, [this] { return m_queuedLength > 0 || m_stop; });
            if (m_queuedLength == 0)
                return; // stopped with nothing left
            const char* data = m_queued;
            size_t length = m_queuedLength;
            lock.unlock();
            bool ok = !m_failed && WriteAll(data, length);
            lock.lock();
            if (!ok)
                m_failed = true;
            m_queuedLength = 0;
            m_idle.notify_one();
        }
    }

    int m_fd = -1;
    std::unique_ptr<char[]> m_storage; // both buffers
    char* m_current = nullptr;         // the one being filled
    size_t m_used = 0;
    std::atomic<bool> m_failed{false};

    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_work, m_idle;
    const char* m_queued = nullptr; // the one being written
    size_t m_queuedLength = 0;
    bool m_stop = false;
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
    if (url.size() < kShortestUrl)
        AfxMessageBox(IDS_BAD_URL);

    CInternetSession session;
    std::unique_ptr<CInternetFile> file;
    try {
        file.reset(session.OpenURL(url.c_str(), 1, kTextFlags));
    } catch (const CInternetException&) {
        session.Close();
        AfxMessageBox(IDS_CANNOT_CONNECT);
        return nullptr;
    }
    if (IsErrorStatus(file->GetStatusCode())) {
        // An error page is not the file asked for.
        file->Close();
        session.Close();
        AfxMessageBox(IDS_CANNOT_CONNECT);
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
    return Download(baseUrl, fileName, dialog, currentBar, totalBar, batchTotal);
}

int CAutoUpgrade::DownloadFile(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                               IProgressBar* currentBar) {
    return Download(baseUrl, fileName, dialog, currentBar, nullptr, 0);
}

int CAutoUpgrade::Download(const char* baseUrl, const char* fileName, IStatusSurface* dialog,
                           IProgressBar* currentBar, IProgressBar* totalBar, int batchTotal) {
    const bool archive = totalBar != nullptr;
    std::string url = Joined(baseUrl, fileName);
    const std::string installDir = InstallDirectory();
    std::string localPath = installDir + (fileName ? fileName : "");
    if (std::strlen(baseUrl ? baseUrl : "") < kShortestUrl)
        AfxMessageBox(IDS_BAD_URL);

    // Grouped texts that stay the same for the whole download.
    char totalKbText[100];
    std::strcpy(totalKbText, FormatThousands(KbAtLeastOne(batchTotal)));

    CInternetSession session;
    std::unique_ptr<CInternetFile> remote;
    try {
        remote.reset(session.OpenURL(url.c_str(), 1, kBinaryFlags));
    } catch (const CInternetException&) {
        session.Close();
        AfxMessageBox(IDS_CONNECT_FAILED);
        return 0;
    }
    if (IsErrorStatus(remote->GetStatusCode())) {
        // An error page is not the file asked for: nothing is written.
        remote->Close();
        session.Close();
        AfxMessageBox(IDS_CONNECT_FAILED);
        return 0;
    }
    const long long announced = QueryAnnouncedSize(session, url);
    char fileKbText[100];
    std::strcpy(fileKbText, announced >= 0 ? FormatThousands(KbAtLeastOne(announced)) : "-1");

    BufferedFile local;
    if (!IsSafeLocalName(fileName, installDir) || !local.Create(localPath)) {
        remote->Close();
        session.Close();
        return 0;
    }

    const int start = archive ? totalBar->GetPos() : 0;
    char text[256];
    long long done = 0;
    bool writeFailed = false;
    while (true) {
        // The 1024-byte chunk buffer is the next piece of the write buffer.
        char* chunk = local.Space(kChunkSize);
        if (!chunk) {
            writeFailed = true;
            break;
        }
        unsigned n = 0;
        try {
            n = remote->Read(chunk, kChunkSize);
        } catch (const CInternetException&) {
            break; // the connection failed: ends like data that stopped coming
        }
        if (n == 0)
            break;
        while (g_pauseFlag.load())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        local.Commit(n);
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
                dialog->SetStatusText(0, text);
                if (archive) {
                    AmountText(text, KbAtLeastOne(counter), totalKbText);
                    dialog->SetStatusText(2, text);
                }
            }
        }
        if (g_cancelFlag.load())
            break;
    }

    remote->Close();
    if (!local.Close())
        writeFailed = true;
    session.Close();
    if (writeFailed) {
        AfxMessageBox(IDS_SAVE_FAILED); // the partly written file stays
        return 0;
    }
    if (announced > 0 && done < announced)
        return -1;
    return 1;
}
