// The pieces every download of the update engine is built from: the local
// file it writes, the reader that turns the network's pieces into 1024-byte
// chunks, the per-chunk bar and text report, and small URL and answer rules.
//
// For update/ only (AutoUpgrade.cpp, ArchiveDownload.cpp, ArchiveFetcher.cpp).
// Each object belongs to the one thread that uses it; ProgressReport::Chunk
// may be called from any thread, one at a time.
#pragma once

#include "archive/PendingFile.h"
#include "platform/InternetSession.h"
#include "platform/StatusSurface.h"

class IntegrityCheck;

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr unsigned kChunkSize = 1024;
constexpr DWORD kTextFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_TRANSFER_ASCII; // 0x84000001
constexpr DWORD kBinaryFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_TRANSFER_BINARY; // 0x84000002
// Shortest base URL (downloads) or whole URL (texts) taken as plausible.
constexpr size_t kShortestUrl = 10;

// Bytes to whole kilobytes, truncated, at least 1.
int KbAtLeastOne(long long bytes);

// An answer that carries the file asked for: no error status, and the
// file's own bytes rather than an encoded form of them (a server may
// compress although the request asked for the identity encoding).
bool IsFileAnswer(const CInternetFile& file);
bool IsErrorStatus(long status);

// base + name; either may be null.
std::string Joined(const char* base, const char* name);

// A name from a server must stay inside the installation directory: no ".."
// step. A leading "/" is harmless once the name is appended to the directory
// ("dir/" + "/a" is "dir//a"); only without a directory would it make the
// path absolute.
bool IsSafeLocalName(const char* name, const std::string& installDir);

// The announced size from a separate header-only request: the value of its
// Content-Length, or -1 when that cannot be read or the answer is an error.
long long QueryAnnouncedSize(CInternetSession& session, const std::string& url);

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
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool Create(const std::string& path);
    // Opens an existing file to go on after its first `offset` bytes; any
    // bytes beyond them are dropped.
    bool OpenAt(const std::string& path, long long offset);
    bool CreatePending(const std::string& path);
    // Puts a complete pending file in place; false (with Error) when that
    // fails, and the old file stays.
    bool Place();
    int Error() const { return m_error; }
    // Writes in slices of at most 128 KiB. Larger writes let the kernel back
    // the page cache with large folios, and on the virtual machines we run on
    // those often come from memory the host has reclaimed: a 1 GiB download
    // written in 512 KiB pieces measured two to four times slower.
    bool Write(const char* data, size_t length);
    // Closes the file (a pending one is removed unless placed); false when
    // any write or the close failed.
    bool Close();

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
    ChunkReader(CInternetFile& remote, LocalFile& local, IntegrityCheck* check = nullptr)
        : m_remote(remote), m_local(local), m_check(check) {}
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    bool Allocate();
    // The next chunk, or nullptr with length 0 when the data has ended (or
    // the connection failed: that ends the data like a server that stops
    // sending). nullptr with `writeFailed` set when writing out failed.
    const char* Next(unsigned& length, bool& writeFailed);
    // The chunk just returned by Next becomes part of the file.
    void Take(unsigned length) { m_taken += length; }
    // Writes every chunk taken and not yet written; false on a failed write.
    bool Flush();

private:
    static constexpr size_t kReceiveBufferSize = 1024 * 1024;
    // Below this much room the buffer is emptied first, so that what curl
    // receives in one go (up to 512 KiB) usually fits without being parked
    // and copied twice.
    static constexpr size_t kLeastRoom = 512 * 1024 + kChunkSize;
    // One write slice of LocalFile.
    static constexpr size_t kEagerWrite = 128 * 1024;

    bool MakeRoom();

    CInternetFile& m_remote;
    LocalFile& m_local;
    IntegrityCheck* m_check;
    std::unique_ptr<char[]> m_buffers;
    char* m_buffer = nullptr; // the one being filled
    uint64_t m_nextMark = 0;  // the check's mark when the other one was left
    size_t m_written = 0;     // bytes of the buffer already in the file
    size_t m_taken = 0;       // bytes of the buffer taken as chunks
    size_t m_filled = 0;      // bytes of the buffer received
    bool m_ended = false;
};

// What one download shows after each chunk: the current-file bar, and for
// an archive (totalBar set) the total bar; status line 0 "<done> / <size>
// kb" and, for an archive, line 2 with the run's archive byte counter.
// Without an announced size only the current-file bar moves (to full).
class ProgressReport {
public:
    ProgressReport() = default;
    ProgressReport(IStatusSurface* dialog, IProgressBar* currentBar, IProgressBar* totalBar,
                   long long announced, int batchTotal, int totalStart);

    long long Announced() const { return m_announced; }
    // Shows the state after `done` bytes with the byte counter at `counter`;
    // false when the cancel flag is set (the download stops there; a cancel
    // seen before the bars moved leaves them where they were).
    bool Chunk(long long done, int counter) const;

private:
    IStatusSurface* m_dialog = nullptr;
    IProgressBar* m_currentBar = nullptr;
    IProgressBar* m_totalBar = nullptr;
    long long m_announced = -1;
    int m_batchTotal = 0;
    int m_totalStart = 0;
    // Grouped texts that stay the same for the whole download.
    char m_fileKbText[32] = {};
    char m_totalKbText[32] = {};
};
