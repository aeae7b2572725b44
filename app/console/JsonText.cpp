#include "app/console/JsonText.h"

#include <cstdio>

namespace {

constexpr const char* kReplacement = "\\ufffd";

// Length of the well-formed UTF-8 sequence starting at `s[i]` (2 to 4), or 0.
// Overlong forms, surrogates and code points above U+10FFFF are not
// well-formed.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // The second-byte bounds are tightened by lead byte: after E0 at least A0 and after F0 at
    // least 90 reject overlong forms, after ED at most 9F rejects surrogates, and after F4 at most
    // 8F rejects code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // Leads C0, C1, F5 and above, and stray continuation bytes 80 to BF, all return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is rejected.
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(bytes, i);
            if (length == 0) {
                out += kReplacement;
                // Advancing only one byte lets the next byte be checked anew, so "\xE2\x82" at the
                // end becomes two replacements.
                ++i;
            } else {
                out.append(bytes, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}
