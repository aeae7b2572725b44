#include "update/DigestPool.h"

#include "platform/SharedFlags.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

constexpr size_t kReadSize = 1 << 20;

unsigned DefaultReaders() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

} // namespace

CDigestPool::CDigestPool(std::vector<std::string> paths, unsigned readers, size_t window)
    : m_paths(std::move(paths)), m_window(std::max<size_t>(window, 1)), m_slots(m_paths.size()) {
    if (readers == 0)
        readers = DefaultReaders();
    readers = static_cast<unsigned>(std::min<size_t>(readers, m_paths.size()));
    for (unsigned i = 0; i < readers; ++i) {
        // Fewer readers than asked for when the system refuses threads;
        // with none, Take reads the files itself.
        try {
            m_readers.emplace_back(&CDigestPool::ReaderLoop, this);
        } catch (const std::system_error&) {
            break;
        }
    }
}

CDigestPool::~CDigestPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& reader : m_readers)
        reader.join();
}

bool CDigestPool::Stopping() const {
    return m_stop || g_cancelFlag != 0;
}

void CDigestPool::ReaderLoop() {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
    const auto stopping = [this] { return Stopping(); };
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] {
            return m_stop || m_cancelled ||
                   (m_nextToRead < m_paths.size() && m_nextToRead < m_taken + m_window);
        });
        if (m_stop || m_cancelled)
            return;
        const size_t index = m_nextToRead++;
        lock.unlock();
        char digest[kDigestTextSize] = {};
        if (!m_paths[index].empty())
            ComputeFileDigest(m_paths[index].c_str(), digest, buffer.get(), kReadSize, stopping);
        const bool stopped = Stopping();
        lock.lock();
        if (stopped) {
            m_cancelled = g_cancelFlag != 0;
            m_changed.notify_all();
            return;
        }
        m_slots[index].done = true;
        std::memcpy(m_slots[index].digest, digest, sizeof digest);
        m_changed.notify_all();
    }
}

CDigestPool::Result CDigestPool::Take(size_t index, char* digest) {
    digest[0] = '\0';
    if (m_readers.empty()) {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
        ComputeFileDigest(m_paths[index].c_str(), digest, buffer.get(), kReadSize,
                          [this] { return Stopping(); });
        return g_cancelFlag ? Result::Cancelled : Result::Digest;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_taken = std::max(m_taken, index);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_slots[index].done || m_cancelled; });
    if (!m_slots[index].done)
        return Result::Cancelled;
    std::memcpy(digest, m_slots[index].digest, kDigestTextSize);
    return Result::Digest;
}
