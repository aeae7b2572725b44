/*
 * Computes MD5 file digests with OpenSSL's EVP interface, reading the file in pieces, and parses
 * the decoded check list. CheckListCursor takes the count from the start of the text, then steps
 * line by line. ReadCheckListEntry splits each line into name and digest, turns "@" back into
 * spaces, and rejects entries that are too long or hold a ".." part.
 */
#include "update/FileDigest.h"

#include "archive/PathOperations.h"
#include "platform/TextScan.h"
#include "update/ControlFiles.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets unique_ptr free the EVP context on every return path.
struct MdContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* SkipBlanksOnLine(const char* p) {
    // isspace also accepts '\n', so LF is excluded explicitly to keep the scan on one line.
    while (*p != '\0' && *p != '\n' && IsBlank(*p))
        ++p;
    return p;
}

} // namespace

bool ComputeFileDigest(const char* path, char* destination) {
    // Larger pieces than the 1000 bytes of old give the same digest faster.
    static constexpr size_t kPiece = 1 << 16;
    // A 64 KiB heap buffer, released on return, with no stop callback.
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]);
    return ComputeFileDigest(path, destination, piece.get(), kPiece, nullptr);
}

bool ComputeFileDigest(const char* path, char* destination, unsigned char* buffer,
                       size_t bufferSize, const std::function<bool()>& stop) {
    // Emptied first so that every failure leaves an empty string.
    destination[0] = '\0';
    const int fd = OpenRegularFileForRead(path);
    if (fd < 0)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
    // stop is asked before each read. EINTR retries, a zero read ends the file, and a read error
    // ends the loop with ok false.
    while (ok) {
        if (stop && stop()) {
            ok = false;
            break;
        }
        const ssize_t n = ::read(fd, buffer, bufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Only a 16-byte MD5 result is accepted, giving 32 hex characters plus NUL, which fills
    // kDigestTextSize; a byte 0x3a becomes "3a".
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 || digestLength != 16)
        return false;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digestLength; ++i) {
        destination[2 * i] = kHex[digest[i] >> 4];
        destination[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    destination[2 * digestLength] = '\0';
    return true;
}

bool MatchesFileDigest(const char* path, const char* expected) {
    char actual[kDigestTextSize] = {};
    if (!ComputeFileDigest(path, actual))
        return false;
    // strcmp is case-sensitive and compares the whole text, so trailing characters in `expected`
    // also cause a mismatch.
    return std::strcmp(actual, expected) == 0;
}

const char* NextLineStart(const char* position) {
    const char* lf = std::strchr(position, '\n');
    return lf ? lf + 1 : nullptr;
}

const char* NameAfterLastSlash(const char* name) {
    const char* slash = std::strrchr(name, '/');
    // A slash at index 0 keeps the whole name, so "/a" stays "/a". "dir/a" gives "a", and "dir/"
    // gives "".
    if (!slash || slash == name)
        return name;
    return slash + 1;
}

int ReadCheckListCount(const char* text) {
    // errno is cleared so that ERANGE can only come from this strtol. Leading blanks are skipped
    // by strtol; "abc" gives 0, and "99999999999" gives INT_MAX.
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX || (errno == ERANGE && value > 0))
        return INT_MAX;
    if (value < INT_MIN || (errno == ERANGE && value < 0))
        return INT_MIN;
    return static_cast<int>(value);
}

bool IsContainedEntryName(const char* name) {
    if (name[0] == '\0')
        return false;
    const char* part = name;
    for (;;) {
        const char* end = std::strchr(part, '/');
        const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        // Only a part that is exactly ".." fails: "a/../b" is rejected, "..a" and "a.." pass.
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return false;
        if (!end)
            return true;
        part = end + 1;
    }
}

CheckListStatus ReadCheckListEntry(const char* line, CheckListEntry& entry) {
    entry.name[0] = '\0';
    entry.digest[0] = '\0';
    const char* p = SkipBlanksOnLine(line);
    size_t nameLength = 0;
    p = CopyNonBlankRun(p, entry.name, sizeof entry.name, nameLength);
    // The "@" swap runs after the copy, so the containment check and callers see the spaced name.
    for (char* c = entry.name; *c; ++c) {
        if (*c == '@')
            *c = ' ';
    }
    p = SkipBlanksOnLine(p);
    size_t digestLength = 0;
    CopyNonBlankRun(p, entry.digest, sizeof entry.digest, digestLength);
    // The lengths, not the copied text, decide whether the entry is accepted, so an over-long name
    // or digest is Malformed even though a cut copy is in `entry`.
    if (nameLength == 0 || nameLength > kMaxEntryNameLength || digestLength == 0 ||
        digestLength > kDigestLength || !IsContainedEntryName(entry.name))
        return CheckListStatus::Malformed;
    return CheckListStatus::Entry;
}

// m_position starts on the count line and the count is read from the same text.
CheckListCursor::CheckListCursor(const char* text)
    : m_position(text), m_count(ReadCheckListCount(text)) {}

CheckListStatus CheckListCursor::Next(CheckListEntry& entry) {
    if (m_position)
        m_position = NextLineStart(m_position);
    if (!m_position || *m_position == '\0') {
        m_position = nullptr;
        entry.name[0] = '\0';
        entry.digest[0] = '\0';
        return CheckListStatus::End;
    }
    return ReadCheckListEntry(m_position, entry);
}
