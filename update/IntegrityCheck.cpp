#include "update/IntegrityCheck.h"

#include "archive/PathOperations.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

// Hashes, on its own thread, pieces that stay where they lie until it is
// done with them. Pieces that follow one another in memory are joined into
// one run and handed over a batch at a time, so that the two threads meet
// once per batch rather than once per piece.
class IntegrityCheck::Hasher {
public:
    explicit Hasher(Sha256& sha) : m_sha(sha) {
        m_thread = std::thread([this] { Run(); });
    }

    ~Hasher() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_handedOver.notify_one();
        m_thread.join();
    }

    void Add(const char* data, size_t length) {
        if (m_run.length > 0 && m_run.data + m_run.length != data)
            HandOver();
        if (m_run.length == 0)
            m_run.data = data;
        m_run.length += length;
        m_added += length;
        if (m_run.length >= kBatch)
            HandOver();
    }

    // Returns once the first `bytes` bytes added have been hashed.
    void WaitFor(uint64_t bytes) {
        if (m_hashedSeen >= bytes)
            return;
        if (m_added - m_run.length < bytes)
            HandOver();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_progress.wait(lock, [this, bytes] { return m_hashed >= bytes; });
        m_hashedSeen = m_hashed;
    }

private:
    struct Span {
        const char* data = nullptr;
        size_t length = 0;
    };
    static constexpr size_t kBatch = 256u << 10;

    void HandOver() {
        if (m_run.length == 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(m_run);
        }
        m_run = Span();
        m_handedOver.notify_one();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_handedOver.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            const Span span = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            m_sha.Update(span.data, span.length);
            lock.lock();
            m_hashed += span.length;
            m_progress.notify_one();
        }
    }

    Sha256& m_sha; // the helper's alone while pieces are waiting
    // The feeding thread's own: the run not yet handed over, bytes added,
    // and bytes hashed as last seen.
    Span m_run;
    uint64_t m_added = 0;
    uint64_t m_hashedSeen = 0;
    // Shared, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_handedOver;
    std::condition_variable m_progress;
    std::deque<Span> m_queue;
    uint64_t m_hashed = 0;
    bool m_stop = false;
    std::thread m_thread;
};

IntegrityCheck::IntegrityCheck(uint64_t expectedSize, const Sha256Digest& expectedDigest)
    : m_expectedSize(expectedSize), m_expectedDigest(expectedDigest) {}

IntegrityCheck::~IntegrityCheck() = default;

size_t IntegrityCheck::Take(size_t length) {
    if (m_finished)
        return 0;
    const uint64_t room = m_expectedSize - m_count;
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(room, length));
    if (taken < length)
        m_overflowed = true;
    m_count += taken;
    return taken;
}

size_t IntegrityCheck::Accept(const void* data, size_t length) {
    const size_t taken = Take(length);
    if (taken > 0) {
        SettleAll(); // the digest takes the bytes in order
        m_sha.Update(data, taken);
    }
    return taken;
}

size_t IntegrityCheck::AcceptInPlace(const void* data, size_t length) {
    if (m_expectedSize < kBackgroundHashSize)
        return Accept(data, length);
    const size_t taken = Take(length);
    if (taken == 0)
        return 0;
    const char* piece = static_cast<const char*>(data);
    if (m_alongside) {
        HashRun(); // the helper takes the bytes after those hashed here
        if (!m_hasher)
            m_hasher.reset(new Hasher(m_sha));
        m_hasher->Add(piece, taken);
        m_handed += taken;
        return taken;
    }
    if (m_runLength > 0 && m_run + m_runLength != piece)
        HashRun();
    if (m_runLength == 0)
        m_run = piece;
    m_runLength += taken;
    if (m_runLength >= kRunSize)
        HashRun();
    return taken;
}

void IntegrityCheck::HashRun() {
    if (m_runLength == 0)
        return;
    if (m_hasher)
        m_hasher->WaitFor(m_handed); // the digest takes the bytes in order
    m_sha.Update(m_run, m_runLength);
    m_run = nullptr;
    m_runLength = 0;
}

void IntegrityCheck::Settle(uint64_t mark) {
    HashRun();
    if (m_hasher)
        m_hasher->WaitFor(mark);
}

bool IntegrityCheck::AcceptFile(const std::string& path, uint64_t length) {
    const int fd = OpenRegularFileForRead(path.c_str());
    if (fd < 0)
        return false;
    constexpr size_t kPiece = 1 << 16;
    std::unique_ptr<char[]> piece(new char[kPiece]);
    uint64_t left = length;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n =
            ::read(fd, piece.get(), static_cast<size_t>(std::min<uint64_t>(kPiece, left)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else {
            ok = Accept(piece.get(), static_cast<size_t>(n)) == static_cast<size_t>(n);
            left -= static_cast<uint64_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

void IntegrityCheck::Reset() {
    // The run not yet hashed belongs to the attempt given up.
    m_run = nullptr;
    m_runLength = 0;
    SettleAll(); // the helper is done with the old bytes
    m_sha.Reset();
    m_count = 0;
    m_overflowed = false;
    m_finished = false;
    m_matched = false;
}

bool IntegrityCheck::Matches() {
    if (!m_finished) {
        SettleAll();
        const Sha256Digest digest = m_sha.Final();
        m_matched = !m_overflowed && m_count == m_expectedSize && digest == m_expectedDigest;
        m_finished = true;
    }
    return m_matched;
}
