// The check a signed release puts on one download: the bytes are hashed as
// they arrive and may not go beyond the size the manifest lists.
//
//   CIntegrityCheck check(entry.size, entry.sha256);
//   for each piece: n = check.Accept(data, length);  // n < length: too long
//   check.Matches();  // exactly the listed size and SHA-256
//
// The size is checked at once, in Accept. The SHA-256 of a file of at least
// kBackgroundHashSize bytes is computed on a helper thread of the check's
// own, from a copy of the bytes, so that the download's thread only counts
// and copies while another core hashes; Matches and Reset wait for it. A
// smaller file is hashed in Accept itself.
//
// Used by one download on one thread at a time; the helper thread, when
// there is one, ends with the check.
#pragma once

#include "update/ReleaseSigning.h"

#include <cstdint>
#include <memory>
#include <string>

class CIntegrityCheck {
public:
    static constexpr uint64_t kBackgroundHashSize = 1u << 20;

    CIntegrityCheck(uint64_t expectedSize, const Sha256Digest& expectedDigest);
    ~CIntegrityCheck();
    CIntegrityCheck(const CIntegrityCheck&) = delete;
    CIntegrityCheck& operator=(const CIntegrityCheck&) = delete;

    // Takes as much of the piece as fits under the listed size and returns
    // how many bytes that is; fewer than `length` means the file is longer
    // than listed, and it can then never match. The piece need not outlive
    // the call.
    size_t Accept(const void* data, size_t length);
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
    class Hasher; // the helper thread and the bytes it has still to hash
    // The digest of every byte taken since the last Reset.
    Sha256Digest Digest();

    uint64_t m_expectedSize;
    Sha256Digest m_expectedDigest;
    CSha256 m_sha;
    std::unique_ptr<Hasher> m_hasher;
    uint64_t m_count = 0;
    bool m_overflowed = false;
    bool m_finished = false;
    bool m_matched = false;
};
