/*
 * Converts between UTF-8 and wide strings. ToWide decodes each well-formed sequence to one code
 * point and turns each malformed sequence into U+FFFD. ToNarrow joins surrogate pairs, encodes
 * every other code point, and turns lone surrogates and values above U+10FFFF into '_'.
 */
#include "archive/WideText.h"

#include <cstdint>

namespace {

constexpr wchar_t kReplacementChar = 0xFFFD;

// U+00E9 gives 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHighSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::wstring ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        uint32_t minimum;
        // 0xC0 and 0xC1 are absent from the lead-byte ranges because they only start overlong
        // forms. Bytes above 0xF4 would exceed U+10FFFF, and a stray continuation byte falls to
        // the replacement case.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
            minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            minimum = 0x10000;
        } else {
            out.push_back(kReplacementChar);
            ++i;
            continue;
        }
        size_t j = 1;
        // Stops at the end of the text or at the first byte that is not a continuation byte.
        for (; j < length && i + j < n; ++j) {
            const unsigned char c = s[i + j];
            if ((c & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Rejects a truncated sequence, an overlong one (E0 80 80 decodes to 0, below 0x800), a
        // value above U+10FFFF and a surrogate (ED A0 80 decodes to 0xD800).
        if (j < length || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A broken sequence gives one replacement character; the bytes
            // that did not belong to it are decoded on their own.
            out.push_back(kReplacementChar);
            // For a truncated sequence, only the lead byte and its good continuation bytes are
            // skipped: in E2 82 41, j is 2, so the 'A' is decoded next.
            i += (j < length) ? j : length;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += length;
    }
    return out;
}

std::string ToNarrow(const std::wstring& text, bool* usedDefault) {
    std::string out;
    out.reserve(text.size());
    bool replaced = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint32_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() &&
            IsLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
            const auto low = static_cast<uint32_t>(text[i + 1]);
            // D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
            out.push_back('_');
            replaced = true;
        } else {
            AppendUtf8(out, c);
        }
    }
    // Set to false when nothing was replaced, so a reused flag is never left stale.
    if (usedDefault)
        *usedDefault = replaced;
    return out;
}
