// MD5 digests of many files computed on a few reader threads, handed to one
// consumer strictly in the order the files were given.
//
// Each reader hashes several files at once, one in each lane of the
// processor's vector registers (FileDigestLanes), reading each file in large
// pieces; with few files left, a narrower kernel moves each of them along
// faster. The readers run at most `window` files ahead of the consumer. A set
// cancel flag stops them between two reads; the consumer then learns of the
// cancel instead of a digest. The destructor stops the readers and waits for
// every one of them, so no thread outlives the pool on any way out.
//
// Threads: construct, Take and destroy on one thread (the patch worker).
#pragma once

#include "update/FileDigest.h"
#include "update/FileDigestLanes.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DigestPool {
public:
    // `paths` in list order; an empty path is a place with nothing to read,
    // whose digest is never taken. `readers` 0 picks one per core (2 to 8);
    // `window` 0 lets them run far ahead (4096 files);
    // `kernel` null takes the fastest one of this processor.
    explicit DigestPool(std::vector<std::string> paths, unsigned readers = 0, size_t window = 0,
                        const Md5LaneKernel* kernel = nullptr);
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    enum class Result { Digest, Cancelled };
    // Waits for the digest of paths[index] and copies it into `digest`
    // (kDigestTextSize bytes; empty when the file could not be read).
    // Indices must be taken in increasing order.
    Result Take(size_t index, char* digest);

private:
    struct Slot {
        bool done = false;
        char digest[kDigestTextSize] = {};
    };

    void ReaderLoop();
    // Whether a reader should give up the files it reads.
    bool Stopping() const;
    // Hands the digest of paths[index] to the consumer.
    void Publish(size_t index, const char* digest);

    const std::vector<std::string> m_paths;
    const Md5LaneKernel& m_kernel;
    size_t m_window = 0;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_readers;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_nextToRead = 0;         // the next index a reader claims
    size_t m_taken = 0;              // the consumer's next index
    bool m_cancelled = false;        // a reader saw the cancel flag
    std::atomic<bool> m_stop{false}; // set by the destructor
};
