// The server list "ip.txt" as the patch worker reads it: only its first 999
// bytes count; the first line token is the server count (atoi), the further
// tokens are server lines. The input is the text as the server sent it.
#include "fuzz/FuzzCheck.h"
#include "update/ControlFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kKept = 999;

// Reads tokens until the text ends, as the worker does when it picks a
// server line, checking each against the text it came from.
void CheckTokens(const char* text, size_t size) {
    std::string token(size + 1, '\x7f');
    const char* end = text + std::strlen(text);
    const char* position = text;
    for (;;) {
        const char* next = NextLineToken(position, &token[0], size);
        FUZZ_CHECK(next >= position && next <= end);
        FUZZ_CHECK(token[size] == '\x7f'); // nothing written past the destination
        if (size == 0)
            return;
        const size_t length = std::strlen(token.c_str());
        FUZZ_CHECK(length < size);
        if (next == position) {
            // Only blanks and line ends were left: an empty token, and the
            // position stays.
            FUZZ_CHECK(length == 0);
            for (const char* p = position; p < end; ++p)
                FUZZ_CHECK(*p == ' ' || *p == '\r' || *p == '\n');
            return;
        }
        if (size == 1)
            FUZZ_CHECK(length == 0);
        else
            FUZZ_CHECK(length > 0);
        FUZZ_CHECK(length == 0 || token[0] != ' ');
        FUZZ_CHECK(token.find_first_of("\r\n") >= length);
        FUZZ_CHECK(*next == '\0' || *next == '\r' || *next == '\n');
        // The token is the start of the line that ends at `next`, without
        // its leading spaces.
        const char* start = next;
        while (start > position && start[-1] != '\r' && start[-1] != '\n')
            --start;
        while (*start == ' ')
            ++start;
        FUZZ_CHECK(std::memcmp(start, token.c_str(), length) == 0);
        position = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char text[kKept + 1];
    const size_t kept = size < kKept ? size : kKept;
    std::memcpy(text, data, kept);
    text[kept] = '\0';

    // The worker's own reading: count, then its token buffer of 1024.
    char token[1024];
    NextLineToken(text, token, sizeof token);
    FUZZ_CHECK(std::strlen(token) < sizeof token);
    (void)std::atoi(token);

    for (size_t tokenSize :
         {size_t{1024}, size_t{256}, size_t{16}, size_t{2}, size_t{1}, size_t{0}})
        CheckTokens(text, tokenSize);
    return 0;
}
