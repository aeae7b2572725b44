#include "update/IntegrityCheck.h"

#include "archive/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unistd.h>

CIntegrityCheck::CIntegrityCheck(uint64_t expectedSize, const Sha256Digest& expectedDigest)
    : m_expectedSize(expectedSize), m_expectedDigest(expectedDigest) {}

size_t CIntegrityCheck::Accept(const void* data, size_t length) {
    if (m_finished)
        return 0;
    const uint64_t room = m_expectedSize - m_count;
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(room, length));
    if (taken < length)
        m_overflowed = true;
    m_sha.Update(data, taken);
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

void CIntegrityCheck::Reset() {
    m_sha.Reset();
    m_count = 0;
    m_overflowed = false;
    m_finished = false;
    m_matched = false;
}

bool CIntegrityCheck::Matches() {
    if (!m_finished) {
        const Sha256Digest digest = m_sha.Final();
        m_matched = !m_overflowed && m_count == m_expectedSize && digest == m_expectedDigest;
        m_finished = true;
    }
    return m_matched;
}
