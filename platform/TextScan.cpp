/*
 * Reads one blank-delimited word as "%s" would, copying a cut, terminated prefix while skipping
 * and measuring the whole run.
 */
#include "platform/TextScan.h"

#include <cctype>
#include <cstring>

const char* CopyNonBlankRun(const char* position, char* destination, size_t size, size_t& length) {
    const char* p = position;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)) == 0)
        ++p;
    length = static_cast<size_t>(p - position);
    // Size 0 writes nothing, not even the terminator; size 4 and run "abcdef" copy "abc", length
    // 6.
    if (size > 0) {
        const size_t kept = length < size - 1 ? length : size - 1;
        std::memcpy(destination, position, kept);
        destination[kept] = '\0';
    }
    return p;
}
