/*
 * Implements the download building blocks declared in the header. LocalFile wraps one POSIX
 * descriptor, which comes from a fresh file, an existing file cut back to a resume offset, or a
 * pending file that only takes its name on Place. ChunkReader reads the network body into a 1 MiB
 * buffer, hands it out in 1024-byte chunks, and writes taken chunks to its LocalFile. With an
 * integrity check it swaps between two buffers and settles the check's marks before reusing one.
 * ProgressReport turns byte counts into bar positions and status text and reports the global
 * cancel flag. Callers must run Allocate before Next, and Take after each chunk they keep.
 */
#include "update/DownloadParts.h"

#include "platform/SharedFlags.h"
#include "update/AutoUpgrade.h"
#include "update/IntegrityCheck.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A bar position from a floating-point value, truncated toward zero; values
// an int cannot hold are pinned to its limits.
int TruncatedPosition(double value) {
    // NaN and everything at or below INT_MIN both fail this test, so each gives INT_MIN; for
    // example -3e9 becomes INT_MIN.
    if (!(value > INT_MIN)) // also NaN
        return INT_MIN;
    // INT_MAX is exact as a double, so 2147483647.0 and above pin to it; anything below is
    // truncated toward zero by the cast, so 12.9 gives 12 and -0.5 gives 0.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

// "<done> / <of> kb" into `out` (at least 100 bytes); `of` is already grouped.
void AmountText(char* out, int doneKb, const char* of) {
    // The pieces are joined with memcpy; the last copy takes 4 bytes so the NUL of " kb" ends the
    // string.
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

// Truncates, then raises to 1: 1536 bytes gives 1, and 0 or a negative count also gives 1; more
// than INT_MAX kilobytes pins to INT_MAX.
int KbAtLeastOne(long long bytes) {
    long long kb = bytes / 1024;
    if (kb < 1)
        return 1;
    return kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
}

bool IsErrorStatus(long status) {
    // Only 400 and above count as errors; 0 (no status read) and 3xx answers pass.
    return status >= 400;
}

bool IsFileAnswer(const CInternetFile& file) {
    if (IsErrorStatus(file.GetStatusCode()))
        return false;
    std::string encoding = file.GetHeader("content-encoding");
    // No header at all, or "identity" in any letter case, means the body holds the file's own
    // bytes.
    return encoding.empty() || strcasecmp(encoding.c_str(), "identity") == 0;
}

std::string Joined(const char* base, const char* name) {
    // A null side counts as empty and no separator is inserted, so the base must already end in
    // "/" when a path is meant.
    std::string joined = base ? base : "";
    joined += name ? name : "";
    return joined;
}

bool IsSafeLocalName(const char* name, const std::string& installDir) {
    // The loop looks at each "/"-separated part and rejects one that is exactly "..": "a/../b"
    // fails, while "a/..b", "..." and empty parts from "//" pass.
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

long long QueryAnnouncedSize(CInternetSession& session, const std::string& url) {
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0, 0, 0);
    char text[32] = {};
    DWORD length = sizeof text;
    long long size = -1;
    // The status is only read when a Content-Length came back. If that read fails, status stays 0,
    // which is not an error. atoll gives 0 for text that is not a number.
    if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) {
        DWORD status = 0;
        DWORD statusLength = sizeof status;
        HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                       &statusLength, nullptr);
        if (!IsErrorStatus(static_cast<long>(status)))
            size = std::atoll(text);
    }
    // The request handle is closed on every path, including after a failed length query.
    InternetCloseHandle(request);
    return size;
}

bool LocalFile::Create(const std::string& path) {
    // O_TRUNC empties a file already there; m_error is reset to 0 on success.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    m_error = m_fd < 0 ? errno : 0;
    return m_fd >= 0;
}

bool LocalFile::OpenAt(const std::string& path, long long offset) {
    // No O_CREAT, so the file must already exist. O_NOFOLLOW makes the open fail when the last
    // path component is a symbolic link.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    // ftruncate cuts the file to `offset`, and lseek puts the next write there. On either failure
    // the descriptor is closed so m_fd is -1 again.
    if (::ftruncate(m_fd, offset) != 0 || ::lseek(m_fd, offset, SEEK_SET) != offset) {
        m_error = errno;
        Close();
        return false;
    }
    return true;
}

bool LocalFile::CreatePending(const std::string& path) {
    // m_error takes errno as left by the failed Create.
    if (!m_pending.Create(path)) {
        m_error = errno;
        return false;
    }
    // The descriptor belongs to m_pending; Close and Place only forget it and never close it here.
    m_fd = m_pending.File().fd();
    return true;
}

bool LocalFile::Place() {
    // m_fd is cleared before the commit so that a later Close never uses the descriptor, whether
    // the commit worked or not.
    m_fd = -1;
    if (m_pending.Commit())
        return true;
    m_failed = true;
    m_error = errno;
    return false;
}

bool LocalFile::Write(const char* data, size_t length) {
    // Writes at most kWriteSlice bytes per call, so 300 KiB go as 128, 128 and 44 KiB. EINTR
    // retries the same slice. A zero return is recorded as ENOSPC. Once m_failed is set, every
    // later call returns false without writing.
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

bool LocalFile::Close() {
    if (m_pending.IsPending()) {
        m_fd = -1;
        m_pending.Discard();
    } else if (m_fd >= 0) {
        // EINTR from close is not treated as a failure; an earlier failure keeps its own m_error.
        if (::close(m_fd) != 0 && errno != EINTR && !m_failed) {
            m_failed = true;
            m_error = errno;
        }
        m_fd = -1;
    }
    return !m_failed;
}

ChunkReader::~ChunkReader() {
    // Settling on the current mark before the buffers are freed, since m_buffers is destroyed only
    // after this body runs.
    if (m_check)
        m_check->Settle(m_check->Mark());
}

bool ChunkReader::Allocate() {
    // With a check, the two buffers lie back to back in one allocation. nothrow new gives null
    // instead of throwing, so an allocation failure shows up as a false return.
    m_buffers.reset(new (std::nothrow) char[(m_check ? 2 : 1) * kReceiveBufferSize]);
    m_buffer = m_buffers.get();
    return m_buffer != nullptr;
}

const char* ChunkReader::Next(unsigned& length, bool& writeFailed) {
    // Chunks taken go to the file once a write slice of them is there, so a
    // killed launcher leaves little behind that the next run has to fetch
    // again.
    if (m_taken - m_written >= kEagerWrite && !Flush()) {
        writeFailed = true;
        length = 0;
        return nullptr;
    }
    // Fills until at least one full chunk lies beyond m_taken or the data ends; a short read just
    // loops again.
    while (!m_ended && m_filled - m_taken < kChunkSize) {
        // Less than 513 KiB of room left, for example m_filled at 600 KiB leaving 424 KiB, empties
        // the buffer before reading.
        if (kReceiveBufferSize - m_filled < kLeastRoom && !MakeRoom()) {
            writeFailed = true;
            length = 0;
            return nullptr;
        }
        try {
            unsigned n = m_remote.ReadSome(m_buffer + m_filled,
                                           static_cast<unsigned>(kReceiveBufferSize - m_filled));
            m_filled += n;
            // A zero-byte read and a thrown exception both end the data; neither is reported as an
            // error here.
            m_ended = n == 0;
        } catch (const CInternetException&) {
            m_ended = true;
        }
    }
    // After the end the last chunk is whatever remains, for example 300 bytes. m_taken does not
    // move here, so without Take the same chunk comes back.
    length = static_cast<unsigned>(std::min<size_t>(kChunkSize, m_filled - m_taken));
    return length > 0 ? m_buffer + m_taken : nullptr;
}

bool ChunkReader::Flush() {
    // m_written moves even when the write fails; the failed LocalFile rejects every later write
    // anyway.
    bool ok = m_local.Write(m_buffer + m_written, m_taken - m_written);
    m_written = m_taken;
    return ok;
}

bool ChunkReader::MakeRoom() {
    if (!Flush())
        return false;
    char* next = m_buffer;
    if (m_check) {
        // Alternates between the first and second half of m_buffers. The buffer about to be
        // refilled is settled on the mark recorded when it was left, and the current mark is kept
        // for the buffer now being left.
        next = m_buffer == m_buffers.get() ? m_buffers.get() + kReceiveBufferSize : m_buffers.get();
        m_check->Settle(m_nextMark);
        m_nextMark = m_check->Mark();
    }
    size_t partial = m_filled - m_taken;
    // memmove, because without a check source and destination overlap in one buffer. Only the
    // received but untaken tail moves: with m_taken 600,000 and m_filled 600,300, 300 bytes go to
    // the front.
    std::memmove(next, m_buffer + m_taken, partial);
    m_buffer = next;
    m_filled = partial;
    m_taken = m_written = 0;
    return true;
}

ProgressReport::ProgressReport(IStatusSurface* dialog, IProgressBar* currentBar,
                               IProgressBar* totalBar, long long announced, int batchTotal,
                               int totalStart)
    : m_dialog(dialog), m_currentBar(currentBar), m_totalBar(totalBar), m_announced(announced),
      m_batchTotal(batchTotal), m_totalStart(totalStart) {
    // Fixed for the whole download; an unknown size shows "-1".
    std::strcpy(m_fileKbText, announced >= 0 ? FormatThousands(KbAtLeastOne(announced)) : "-1");
    std::strcpy(m_totalKbText, FormatThousands(KbAtLeastOne(batchTotal)));
}

bool ProgressReport::Chunk(long long done, int counter) const {
    int lower = 0, upper = 0;
    if (m_currentBar)
        m_currentBar->GetRange(lower, upper);
    // With no size (-1) or a zero size, the current bar is set to the width of its range, and the
    // total bar and texts stay unchanged.
    if (m_announced <= 0) {
        if (m_currentBar)
            m_currentBar->SetPos(upper - lower);
        return !g_cancelFlag.load();
    }
    // Checked before any bar moves, so a cancel leaves the bars as they were.
    if (g_cancelFlag.load())
        return false;
    if (m_currentBar)
        m_currentBar->SetPos(
            TruncatedPosition(static_cast<double>(done) * (upper - lower) / m_announced));
    if (m_totalBar && m_batchTotal > 0) {
        int totalLower = 0, totalUpper = 0;
        m_totalBar->GetRange(totalLower, totalUpper);
        // Range 1000, done 512,000, batch 10,240,000 and start 300 give 350.
        m_totalBar->SetPos(TruncatedPosition(static_cast<double>(totalUpper - totalLower) *
                                                 static_cast<double>(done) / m_batchTotal +
                                             m_totalStart));
    }
    if (m_dialog) {
        char text[100];
        AmountText(text, KbAtLeastOne(done), m_fileKbText);
        m_dialog->SetProgressText(0, text);
        if (m_totalBar) {
            AmountText(text, KbAtLeastOne(counter), m_totalKbText);
            m_dialog->SetProgressText(2, text);
        }
    }
    // Read again so a cancel raised during the updates still stops the download.
    return !g_cancelFlag.load();
}
