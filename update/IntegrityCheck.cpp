#include "update/IntegrityCheck.h"

#include "archive/PathOperations.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

// Hashes on its own thread the bytes fed to it. Feed copies them into a
// ring and hands them over a batch at a time, so that the two threads meet
// once per batch rather than once per piece; a full ring makes Feed wait.
class CIntegrityCheck::Hasher {
public:
    explicit Hasher(CSha256& sha) : m_sha(sha), m_ring(new char[kRingSize]) {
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

    void Feed(const char* data, size_t length) {
        while (length > 0) {
            const size_t room = kRingSize - static_cast<size_t>(m_fed - m_hashedSeen);
            if (room == 0) {
                HandOver(true);
                continue;
            }
            const size_t at = static_cast<size_t>(m_fed % kRingSize);
            const size_t n = std::min({length, room, kRingSize - at});
            std::memcpy(m_ring.get() + at, data, n);
            m_fed += n;
            data += n;
            length -= n;
            if (m_fed - m_handed >= kBatch)
                HandOver(false);
        }
    }

    // Returns once every byte fed has gone into the digest.
    void Drain() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready = m_handed = m_fed;
        m_handedOver.notify_one();
        m_progress.wait(lock, [this] { return m_hashed == m_ready; });
        m_hashedSeen = m_hashed;
    }

private:
    static constexpr size_t kRingSize = 2u << 20;
    static constexpr size_t kBatch = 256u << 10;

    // Hands over every byte fed so far; with `waitForRoom`, returns only
    // once part of the ring is free again.
    void HandOver(bool waitForRoom) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready = m_handed = m_fed;
        m_handedOver.notify_one();
        if (waitForRoom)
            m_progress.wait(lock, [this] { return m_fed - m_hashed < kRingSize; });
        m_hashedSeen = m_hashed;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_handedOver.wait(lock, [this] { return m_stop || m_hashed != m_ready; });
            if (m_stop)
                return;
            const uint64_t from = m_hashed;
            const uint64_t to = m_ready;
            lock.unlock();
            for (uint64_t at = from; at < to;) {
                const size_t offset = static_cast<size_t>(at % kRingSize);
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(to - at, kRingSize - offset));
                m_sha.Update(m_ring.get() + offset, n);
                at += n;
            }
            lock.lock();
            m_hashed = to;
            m_progress.notify_one();
        }
    }

    CSha256& m_sha; // used by the helper thread until Drain returns
    std::unique_ptr<char[]> m_ring;
    // The feeding thread's own counts of bytes: fed into the ring, handed
    // over, and hashed as last seen.
    uint64_t m_fed = 0;
    uint64_t m_handed = 0;
    uint64_t m_hashedSeen = 0;
    // Shared, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_handedOver;
    std::condition_variable m_progress;
    uint64_t m_ready = 0;  // bytes the helper may hash
    uint64_t m_hashed = 0; // bytes it has hashed
    bool m_stop = false;
    std::thread m_thread;
};

CIntegrityCheck::CIntegrityCheck(uint64_t expectedSize, const Sha256Digest& expectedDigest)
    : m_expectedSize(expectedSize), m_expectedDigest(expectedDigest) {}

CIntegrityCheck::~CIntegrityCheck() = default;

size_t CIntegrityCheck::Accept(const void* data, size_t length) {
    if (m_finished)
        return 0;
    const uint64_t room = m_expectedSize - m_count;
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(room, length));
    if (taken < length)
        m_overflowed = true;
    if (taken > 0) {
        if (!m_hasher && m_expectedSize >= kBackgroundHashSize)
            m_hasher.reset(new Hasher(m_sha));
        if (m_hasher)
            m_hasher->Feed(static_cast<const char*>(data), taken);
        else
            m_sha.Update(data, taken);
    }
    m_count += taken;
    return taken;
}

bool CIntegrityCheck::AcceptFile(const std::string& path, uint64_t length) {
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

Sha256Digest CIntegrityCheck::Digest() {
    if (m_hasher)
        m_hasher->Drain();
    return m_sha.Final();
}

void CIntegrityCheck::Reset() {
    if (m_hasher)
        m_hasher->Drain(); // the helper is done with the old bytes
    m_sha.Reset();
    m_count = 0;
    m_overflowed = false;
    m_finished = false;
    m_matched = false;
}

bool CIntegrityCheck::Matches() {
    if (!m_finished) {
        const Sha256Digest digest = Digest();
        m_matched = !m_overflowed && m_count == m_expectedSize && digest == m_expectedDigest;
        m_finished = true;
    }
    return m_matched;
}
