// The encoded text files ("UpdateUrl.ten", "CheckFileListW.ten") as they come
// from disk: the whole-buffer decoder, both file readers and the line reader.
// The input is the file's bytes.
#include "fuzz/FuzzCheck.h"
#include "update/ControlFiles.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// One in-memory regular file, reached by path like a file on disk.
struct MemoryFile {
    int fd;
    std::string path;
};

const MemoryFile& File() {
    static const MemoryFile file = [] {
        const int fd = memfd_create("encoded-text", 0);
        FUZZ_CHECK(fd >= 0);
        return MemoryFile{fd, "/proc/self/fd/" + std::to_string(fd)};
    }();
    return file;
}

void PutFile(const uint8_t* data, size_t size) {
    const int fd = File().fd;
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// The lines ReadLine must give: the text split at line breaks (CR LF, a
// lone LF or a lone CR each end one line, so an empty line is an empty
// value), each cut to size - 1 characters; after the last line every
// further call gives an empty line.
void CheckLines(CEncodedTextReader& reader, const std::string& text, size_t size) {
    std::string line(size + 1, '\x7f');
    size_t at = 0;
    for (;;) {
        size_t end = at;
        while (end < text.size() && !IsLineEnd(text[end]))
            ++end;
        const std::string expected = text.substr(at, std::min(end - at, size - 1));
        FUZZ_CHECK(reader.ReadLine(&line[0], size));
        FUZZ_CHECK(line[size] == '\x7f'); // nothing written past the destination
        FUZZ_CHECK(std::strlen(line.c_str()) == expected.size());
        FUZZ_CHECK(std::memcmp(line.c_str(), expected.data(), expected.size()) == 0);
        if (end == text.size())
            break;
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        at = end + (crlf ? 2 : 1);
    }
    FUZZ_CHECK(reader.ReadLine(&line[0], size) && line[0] == '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string encoded(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeText(encoded, kTextKey);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    FUZZ_CHECK(text.size() <= encoded.size());

    // Encoding a text without NULs and decoding it gives it back.
    std::string plain = encoded;
    plain.erase(std::remove(plain.begin(), plain.end(), '\0'), plain.end());
    FUZZ_CHECK(DecodeText(EncodeText(plain, kTextKey), kTextKey) == plain);

    PutFile(data, size);
    CEncodedTextReader reader;
    const char* loaded = reader.LoadEncoded(File().path.c_str(), kTextKey);
    FUZZ_CHECK(loaded != nullptr);
    const std::string kept = text.substr(0, CEncodedTextReader::kTextCapacity - 1);
    FUZZ_CHECK(loaded == kept);
    // The destination size varies with the input, down to one byte.
    const size_t lineSize = size > 0 ? 1 + data[0] % kLineBufferSize : kLineBufferSize;
    CheckLines(reader, kept, lineSize);

    // The check-list buffer, sized as the verification sizes it and smaller.
    for (size_t capacity : {size + 10, size / 2 + 1, size_t{1}}) {
        CEncodedTextBuffer buffer(capacity);
        const char* decoded = buffer.LoadEncoded(File().path.c_str(), kTextKey);
        FUZZ_CHECK(decoded != nullptr);
        FUZZ_CHECK(decoded == text.substr(0, capacity - 1));
    }
    return 0;
}
