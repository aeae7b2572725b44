// MD5 digests of many files computed on a few reader threads, handed to one
// consumer strictly in the order the files were given.
//
// The readers run at most `window` files ahead of the consumer, so the work
// done ahead of a stop stays small, and read in large pieces. A set cancel
// flag stops them between two reads; the consumer then learns of the cancel
// instead of a digest. The destructor stops the readers and waits for every
// one of them, so no thread outlives the pool on any way out.
//
// Threads: construct, Take and destroy on one thread (the patch worker).
#pragma once

#include "update/FileDigest.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDigestPool {
public:
    // `paths` in list order; an empty path is a place with nothing to read,
    // whose digest is never taken. `readers` 0 picks one per core (2 to 8).
    explicit CDigestPool(std::vector<std::string> paths, unsigned readers = 0, size_t window = 32);
    ~CDigestPool();
    CDigestPool(const CDigestPool&) = delete;
    CDigestPool& operator=(const CDigestPool&) = delete;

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
    // Whether a reader should give up the file it reads.
    bool Stopping() const;

    const std::vector<std::string> m_paths;
    const size_t m_window;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_readers;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_nextToRead = 0;         // the next index a reader claims
    size_t m_taken = 0;              // the consumer's next index
    bool m_cancelled = false;        // a reader saw the cancel flag
    std::atomic<bool> m_stop{false}; // set by the destructor
};
