#include "update/DigestPool.h"

#include "archive/PathOperations.h"
#include "platform/SharedFlags.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// Each lane reads its file in pieces of this size.
constexpr size_t kLaneBufferSize = 32 << 10;

// How many files the readers may run ahead of the consumer by default: far
// enough that while some lanes work through large files, the other lanes and
// readers find small files to hash. A cancel still stops every reader at its
// next read.
constexpr size_t kDefaultWindow = 4096;

unsigned DefaultReaders() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

// One file being hashed in one lane of a reader.
struct LaneFile {
    bool busy = false;
    bool opened = false;
    size_t index = 0;
    int fd = -1;
    unsigned char* buffer = nullptr; // kLaneBufferSize bytes of its own
    size_t begin = 0;                // bytes [begin, end) of the buffer are
    size_t end = 0;                  // read but not hashed yet
    uint64_t total = 0;              // bytes read from the file so far
    Md5State state{};

    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        busy = false;
    }
};

} // namespace

DigestPool::DigestPool(std::vector<std::string> paths, unsigned readers, size_t window,
                       const Md5LaneKernel* kernel)
    : m_paths(std::move(paths)), m_kernel(kernel ? *kernel : BestMd5LaneKernel()),
      m_slots(m_paths.size()) {
    if (readers == 0)
        readers = DefaultReaders();
    readers = static_cast<unsigned>(std::min<size_t>(readers, m_paths.size()));
    m_window = window != 0 ? window : kDefaultWindow;
    for (unsigned i = 0; i < readers; ++i) {
        // Fewer readers than asked for when the system refuses threads;
        // with none, Take reads the files itself.
        try {
            m_readers.emplace_back(&DigestPool::ReaderLoop, this);
        } catch (const std::system_error&) {
            break;
        }
    }
}

DigestPool::~DigestPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& reader : m_readers)
        reader.join();
}

bool DigestPool::Stopping() const {
    return m_stop || g_cancelFlag != 0;
}

void DigestPool::Publish(size_t index, const char* digest) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[index].done = true;
    std::memcpy(m_slots[index].digest, digest, kDigestTextSize);
    m_changed.notify_all();
}

void DigestPool::ReaderLoop() {
    // The kernels up to the pool's widest, narrowest first: with few files
    // busy a narrower kernel moves each of them along faster.
    std::vector<const Md5LaneKernel*> kernels;
    for (const Md5LaneKernel* kernel : AvailableMd5LaneKernels()) {
        if (kernel->lanes <= m_kernel.lanes)
            kernels.push_back(kernel);
    }
    if (kernels.empty() || kernels.back()->lanes != m_kernel.lanes)
        kernels.push_back(&m_kernel);
    const unsigned lanes = m_kernel.lanes;
    std::unique_ptr<unsigned char[]> buffers(new unsigned char[lanes * kLaneBufferSize]);
    std::vector<LaneFile> files(lanes);
    for (unsigned lane = 0; lane < lanes; ++lane)
        files[lane].buffer = buffers.get() + lane * kLaneBufferSize;
    std::vector<LaneFile*> busy;
    std::vector<uint32_t> words(4 * lanes);
    std::vector<const unsigned char*> data(lanes);
    const auto closeAll = [&files] {
        for (LaneFile& file : files)
            file.Close();
    };
    const char kNoDigest[kDigestTextSize] = {};

    for (;;) {
        // Idle lanes take the next files of the list, as far as the window
        // allows; a reader with nothing to hash waits for room.
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto claimable = [this] {
                return m_nextToRead < m_paths.size() && m_nextToRead < m_taken + m_window;
            };
            const bool anyBusy =
                std::any_of(files.begin(), files.end(), [](const LaneFile& f) { return f.busy; });
            if (!anyBusy)
                m_changed.wait(lock, [&] { return m_stop || m_cancelled || claimable(); });
            if (m_stop || m_cancelled) {
                closeAll();
                return;
            }
            for (LaneFile& file : files) {
                if (file.busy || !claimable())
                    continue;
                file.busy = true;
                file.opened = false;
                file.index = m_nextToRead++;
            }
        }

        // Every busy lane gets at least one whole block, or its file ends.
        for (LaneFile& file : files) {
            if (file.busy && !file.opened) {
                const std::string& path = m_paths[file.index];
                file.fd = path.empty() ? -1 : OpenRegularFileForRead(path.c_str());
                if (file.fd < 0) {
                    file.Close();
                    Publish(file.index, kNoDigest);
                    continue;
                }
                posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
                file.opened = true;
                file.begin = file.end = 0;
                file.total = 0;
                file.state = Md5InitialState();
            }
            while (file.busy && file.end - file.begin < kMd5BlockSize) {
                if (Stopping()) {
                    closeAll();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_cancelled = g_cancelFlag != 0;
                    m_changed.notify_all();
                    return;
                }
                const size_t rest = file.end - file.begin;
                std::memmove(file.buffer, file.buffer + file.begin, rest);
                file.begin = 0;
                file.end = rest;
                const ssize_t n = ::read(file.fd, file.buffer + rest, kLaneBufferSize - rest);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n > 0) {
                    file.end += static_cast<size_t>(n);
                    file.total += static_cast<uint64_t>(n);
                    continue;
                }
                char digest[kDigestTextSize] = {};
                if (n == 0)
                    FinishMd5(file.state, file.buffer, rest, file.total, digest);
                file.Close();
                Publish(file.index, digest);
            }
        }

        // As many blocks as every busy file has, through the narrowest kernel
        // with a lane for each.
        busy.clear();
        size_t blocks = kLaneBufferSize / kMd5BlockSize;
        for (LaneFile& file : files) {
            if (file.busy) {
                busy.push_back(&file);
                blocks = std::min(blocks, (file.end - file.begin) / kMd5BlockSize);
            }
        }
        if (busy.empty())
            continue;
        const Md5LaneKernel& kernel =
            **std::find_if(kernels.begin(), kernels.end(),
                           [&](const Md5LaneKernel* k) { return k->lanes >= busy.size(); });
        for (unsigned lane = 0; lane < kernel.lanes; ++lane) {
            const LaneFile* file = lane < busy.size() ? busy[lane] : nullptr;
            data[lane] = file ? file->buffer + file->begin : nullptr;
            for (unsigned word = 0; word < 4; ++word)
                words[word * kernel.lanes + lane] = file ? file->state.word[word] : 0;
        }
        kernel.blocks(words.data(), data.data(), blocks);
        for (unsigned lane = 0; lane < busy.size(); ++lane) {
            for (unsigned word = 0; word < 4; ++word)
                busy[lane]->state.word[word] = words[word * kernel.lanes + lane];
            busy[lane]->begin += blocks * kMd5BlockSize;
        }
    }
}

DigestPool::Result DigestPool::Take(size_t index, char* digest) {
    digest[0] = '\0';
    if (m_readers.empty()) {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kLaneBufferSize]);
        ComputeFileDigest(m_paths[index].c_str(), digest, buffer.get(), kLaneBufferSize,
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
