#include "update/ControlFiles.h"

#include "archive/PathOperations.h"
#include "archive/PendingFile.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Running-key decoder shared by the readers.
class TextKeyDecoder {
public:
    explicit TextKeyDecoder(uint32_t key) : m_key(static_cast<uint8_t>(key & 0xFF)) {}
    uint8_t Next(uint8_t encoded) {
        const auto decoded = static_cast<uint8_t>(encoded - m_key);
        m_key = static_cast<uint8_t>(m_key + decoded);
        return decoded;
    }

private:
    uint8_t m_key;
};

// A regular file opened for buffered reading; nullptr for anything else.
FILE* OpenForReading(const char* path) {
    const int fd = OpenRegularFileForRead(path);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

// Decodes a whole file into `out` (capacity bytes including the NUL).
// Characters beyond capacity - 1 are left out. False, with `out` untouched,
// when the file cannot be opened or is not a regular file; false with an
// empty text when reading fails part way.
bool DecodeFileInto(const char* path, uint32_t key, char* out, size_t capacity) {
    FILE* file = OpenForReading(path);
    if (!file)
        return false;
    TextKeyDecoder decoder(key);
    size_t length = 0;
    const size_t limit = capacity - 1;
    unsigned char chunk[8192];
    size_t n;
    while (length < limit && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (size_t i = 0; i < n && length < limit; ++i) {
            const uint8_t d = decoder.Next(chunk[i]);
            if (d != 0)
                out[length++] = static_cast<char>(d);
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        length = 0;
    out[length] = '\0';
    return !failed;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Copies from `from` up to a CR, LF or NUL into destination (cut to size - 1)
// and returns the position of the character that ended the line.
const char* CopyLine(const char* from, char* destination, size_t size) {
    size_t copied = 0;
    const char* p = from;
    while (*p != '\0' && !IsLineEnd(*p)) {
        if (copied + 1 < size)
            destination[copied++] = *p;
        ++p;
    }
    if (size > 0)
        destination[copied] = '\0';
    return p;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string DecodeText(const std::string& encoded, uint32_t key) {
    TextKeyDecoder decoder(key);
    std::string text;
    text.reserve(encoded.size());
    for (char e : encoded) {
        const uint8_t d = decoder.Next(static_cast<uint8_t>(e));
        if (d != 0)
            text.push_back(static_cast<char>(d));
    }
    return text;
}

std::string EncodeText(const std::string& text, uint32_t key) {
    auto k = static_cast<uint8_t>(key & 0xFF);
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const auto d = static_cast<uint8_t>(c);
        encoded.push_back(static_cast<char>(static_cast<uint8_t>(d + k)));
        k = static_cast<uint8_t>(k + d);
    }
    return encoded;
}

// ---------------------------------------------------------- CEncodedTextReader

CEncodedTextReader::CEncodedTextReader() : m_text(new char[kTextCapacity]) {
    m_text[0] = '\0';
}

const char* CEncodedTextReader::LoadEncoded(const char* path, uint32_t key) {
    if (!DecodeFileInto(path, key, m_text.get(), kTextCapacity)) {
        if (m_text[0] == '\0')
            m_cursor = 0; // a read error emptied the text
        return nullptr;
    }
    // A new text is read from its start, whatever was read before.
    m_cursor = 0;
    return m_text.get();
}

bool CEncodedTextReader::ReadLine(char* destination, size_t size) {
    // One line break (CR LF, LF or CR) ends a line, so an empty line is an
    // empty value and the lines after it keep their places; a text without
    // empty lines reads the same as with any other separator.
    const char* text = m_text.get();
    const char* p = CopyLine(text + m_cursor, destination, size);
    if (*p == '\r' && p[1] == '\n')
        p += 2;
    else if (IsLineEnd(*p))
        ++p;
    m_cursor = static_cast<size_t>(p - text);
    return true;
}

// ---------------------------------------------------------- CEncodedTextBuffer

CEncodedTextBuffer::CEncodedTextBuffer(size_t capacity)
    : m_capacity(capacity > 0 ? capacity : 1), m_buffer(new (std::nothrow) char[m_capacity]) {
    // A capacity the machine cannot give (a list of many gigabytes) leaves
    // the object without a buffer: it then decodes nothing.
    if (m_buffer)
        m_buffer[0] = '\0';
    else
        m_capacity = 0;
}

const char* CEncodedTextBuffer::LoadEncoded(const char* path, uint32_t key) {
    if (!m_buffer || !DecodeFileInto(path, key, m_buffer.get(), m_capacity))
        return nullptr;
    return m_buffer.get();
}

// -------------------------------------------------------------- line tokens

const char* NextLineToken(const char* position, char* destination, size_t size) {
    const char* p = position;
    while (*p == ' ' || IsLineEnd(*p))
        ++p;
    if (*p == '\0') {
        if (size > 0)
            destination[0] = '\0';
        return position;
    }
    return CopyLine(p, destination, size);
}

// ------------------------------------------------------------ version record

int32_t VersionRecordValue(int version) {
    // Unsigned arithmetic wraps like the 32-bit integer of the record.
    return static_cast<int32_t>((static_cast<uint32_t>(version) + 9u) * 3u);
}

int VersionFromRecordValue(int32_t stored) {
    // In 64 bits, so even the smallest stored value cannot overflow.
    return static_cast<int>((static_cast<int64_t>(stored) - 27) / 3);
}

bool ReadVersionRecord(const std::string& path, int& version) {
    FILE* file = OpenForReading(path.c_str());
    if (!file)
        return false;
    unsigned char bytes[4];
    const size_t n = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (n != sizeof bytes)
        return false;
    const uint32_t raw = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 24);
    version = VersionFromRecordValue(static_cast<int32_t>(raw));
    return true;
}

bool WriteVersionRecord(const std::string& path, int version) {
    const auto raw = static_cast<uint32_t>(VersionRecordValue(version));
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(raw & 0xFF), static_cast<unsigned char>((raw >> 8) & 0xFF),
        static_cast<unsigned char>((raw >> 16) & 0xFF), static_cast<unsigned char>(raw >> 24)};
    return ReplaceFileContents(path, bytes, sizeof bytes);
}

bool ReplaceFileContents(const std::string& path, const void* data, size_t size) {
    // A fresh file beside `path`, flushed to disk before it takes the name:
    // never an existing file or a link someone left there. It has no name
    // while it is written (see PendingFile), so a kill leaves nothing.
    PendingFile file("record");
    if (!file.Create(path))
        return false;
    const int fd = file.File().fd();
    if (!WriteAll(fd, static_cast<const unsigned char*>(data), size) || ::fsync(fd) != 0 ||
        !file.Commit())
        return false; // the pending file is discarded, errno kept

    // Make the rename itself durable.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool StartsWithNumber(const char* text) {
    if (!text)
        return false;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return *text >= '0' && *text <= '9';
}
