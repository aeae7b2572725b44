// The check a signed release puts on one download: the bytes are hashed as
// they arrive and may not go beyond the size the manifest lists.
//
//   IntegrityCheck check(entry.size, entry.sha256);
//   for each piece: n = check.Accept(data, length);  // n < length: too long
//   check.Matches();  // exactly the listed size and SHA-256
//
// The size is checked at once. A download that keeps its pieces where they
// are for a while (a receive buffer) takes them with AcceptInPlace instead:
// pieces that follow one another in memory are then hashed together, in
// runs of up to kRunSize bytes, while they are still in the processor's
// cache. Where they are hashed depends on what else runs meanwhile: a
// download the worker waits for (HashAlongside(true), the default) has them
// hashed on a helper thread of the check's own, so that another core hashes
// while the download's thread goes on receiving; a download fetched ahead
// while an archive unpacks (HashAlongside(false)) hashes them on its own
// thread, as both cores are busy then and a hand-over to a third thread
// would only add work. A file below kBackgroundHashSize is always hashed on
// the calling thread. A piece must stay unchanged until Settle has passed
// it:
//
//   n = check.AcceptInPlace(buffer + at, length);
//   ... before the buffer is filled again:
//   check.Settle(markTakenBeforeItWasFirstFilled);   // mark = check.Mark()
//
// Matches, Reset and the destructor end the use of every piece.
//
// Used by one download on one thread at a time.
#pragma once

#include "update/ReleaseSigning.h"

#include <cstdint>
#include <memory>
#include <string>

class IntegrityCheck {
public:
    static constexpr uint64_t kBackgroundHashSize = 1u << 20;
    // One update of the digest on the calling thread: large enough that the
    // call's own cost vanishes, small enough that the bytes are still cached.
    static constexpr size_t kRunSize = 256u << 10;

    IntegrityCheck(uint64_t expectedSize, const Sha256Digest& expectedDigest);
    ~IntegrityCheck();
    IntegrityCheck(const IntegrityCheck&) = delete;
    IntegrityCheck& operator=(const IntegrityCheck&) = delete;

    // Takes as much of the piece as fits under the listed size and returns
    // how many bytes that is; fewer than `length` means the file is longer
    // than listed, and it can then never match. The piece is hashed before
    // the call returns.
    size_t Accept(const void* data, size_t length);
    // The same, but the piece may be hashed later, where it lies.
    size_t AcceptInPlace(const void* data, size_t length);
    // Whether pieces taken in place from now on are hashed on the helper
    // thread (true) or on the calling thread.
    void HashAlongside(bool alongside) { m_alongside = alongside; }
    // A mark for Settle: it stands after every piece taken so far.
    uint64_t Mark() const { return m_handed; }
    // Returns once every piece taken in place before `mark` has been hashed,
    // so that its memory may be used again.
    void Settle(uint64_t mark);
    // Takes the first `length` bytes of a file already on disk (a resumed
    // download); false when they cannot be read or do not fit.
    bool AcceptFile(const std::string& path, uint64_t length);
    // Forgets every byte fed, for a new attempt.
    void Reset();

    uint64_t Count() const { return m_count; }
    uint64_t ExpectedSize() const { return m_expectedSize; }
    bool Overflowed() const { return m_overflowed; }
    // True when exactly the listed number of bytes came and their SHA-256
    // is the listed one. Ends the hashing: later calls give the same answer
    // until Reset, and bytes fed after it are not counted.
    bool Matches();

private:
    class Hasher; // the helper thread and the pieces it has still to hash
    // How much of the piece fits under the listed size.
    size_t Take(size_t length);
    // Every piece taken in place has been hashed.
    void SettleAll() { Settle(m_handed); }
    // Hashes the run of pieces taken in place on this thread, after every
    // piece handed to the helper before it.
    void HashRun();

    uint64_t m_expectedSize;
    Sha256Digest m_expectedDigest;
    Sha256 m_sha;
    std::unique_ptr<Hasher> m_hasher;
    uint64_t m_handed = 0; // bytes given to the helper, ever
    bool m_alongside = true;
    // Pieces taken in place and hashed on this thread: one run in memory,
    // not yet hashed.
    const char* m_run = nullptr;
    size_t m_runLength = 0;
    uint64_t m_count = 0;
    bool m_overflowed = false;
    bool m_finished = false;
    bool m_matched = false;
};
