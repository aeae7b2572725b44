/*
 * Checks conversion between UTF-8 text and wide strings in both directions. Broken input becomes
 * U+FFFD when decoding, and a '_' with a raised flag when encoding. Surrogate pairs are combined
 * on the way out. The tests assume a 32-bit wchar_t, since one code point above U+FFFF is stored
 * in a single element.
 */
#include "archive/WideText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// A truncated sequence yields one U+FFFD for all its bytes, while each invalid lead byte yields
// its own. Overlong forms, encoded surrogates and values above U+10FFFF are rejected whole.
TEST(TextConversion, ToWideDecodesUtf8AndReplacesBrokenBytes) {
    struct Case {
        const char* name;
        std::string in;
        std::wstring out;
    } cases[] = {
        {"empty", "", L""},
        {"ascii", "data/a b.pak", L"data/a b.pak"},
        {"two-byte", "\xC3\xA9", L"\u00E9"},
        {"hangul", "\xED\x8C\xA8\xEC\xB9\x98", L"\uD328\uCE58"},
        {"four-byte", "\xF0\x9F\x8E\xAE", std::wstring(1, static_cast<wchar_t>(0x1F3AE))},
        {"lone continuation", "a\x80z", L"a\uFFFDz"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at end", "ab\xE2\x82", L"ab\uFFFD"},
        {"truncated before ascii", "\xE2\x82x", L"\uFFFDx"},
        {"overlong three-byte slash", "\xE0\x80\xAF", L"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
        {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToWide(c.in), c.out) << c.name;
}

// A high surrogate counts only when a low one follows it. Reversed order gives two replacements.
TEST(TextConversion, ToNarrowEncodesAndCombinesSurrogatePairs) {
    struct Case {
        const char* name;
        std::wstring in;
        std::string out;
        bool usedDefault;
    } cases[] = {
        {"empty", L"", "", false},
        {"ascii", L"abc/def", "abc/def", false},
        {"hangul", L"\uD328\uCE58", "\xED\x8C\xA8\xEC\xB9\x98", false},
        {"utf-32 emoji", std::wstring(1, static_cast<wchar_t>(0x1F3AE)), "\xF0\x9F\x8E\xAE", false},
        {"utf-16 pair",
         {static_cast<wchar_t>(0xD83C), static_cast<wchar_t>(0xDFAE)},
         "\xF0\x9F\x8E\xAE",
         false},
        {"lone high", {L'a', static_cast<wchar_t>(0xD83C), L'b'}, "a_b", true},
        {"lone low", {static_cast<wchar_t>(0xDFAE)}, "_", true},
        {"swapped pair", {static_cast<wchar_t>(0xDFAE), static_cast<wchar_t>(0xD83C)}, "__", true},
        {"beyond unicode", {static_cast<wchar_t>(0x110000)}, "_", true},
        {"negative wchar_t", {static_cast<wchar_t>(-1)}, "_", true},
    };
    for (const auto& c : cases) {
        // The flag starts opposite to the expected value, so the check proves ToNarrow sets it to
        // true and to false.
        bool used = !c.usedDefault;
        EXPECT_EQ(ToNarrow(c.in, &used), c.out) << c.name;
        EXPECT_EQ(used, c.usedDefault) << c.name;
    }
}

TEST(TextConversion, ValidUtf8RoundTrips) {
    std::string all;
    // The code points sit at each UTF-8 length boundary and beside the surrogate gap.
    for (uint32_t cp : {0x01u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                        0x10000u, 0x10FFFFu}) {
        std::wstring one(1, static_cast<wchar_t>(cp));
        all += ToNarrow(one);
    }
    EXPECT_EQ(ToNarrow(ToWide(all)), all);
}
