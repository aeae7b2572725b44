/*
 * Checks the platform COM layer against the archive library's binary layouts: interface and class
 * identifiers print in registry form, strings carry a byte-length prefix and a terminator, and
 * variant clearing frees strings and empties the variant.
 */
#include "platform/Com.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

std::string RegistryForm(const GUID& g) {
    char text[40];
    // Data1 takes eight hex digits, Data2 and Data3 four each, and the eight Data4 bytes two each,
    // with the hyphen after the second Data4 byte.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

} // namespace

TEST(ComIdentifiers, MatchTheLibrarysRegistryForms) {
    const struct {
        const GUID* id;
        const char* registry;
    } cases[] = {
        {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {&IID_IInStream, "{23170F69-40C1-278A-0000-000300030000}"},
        {&IID_IOutStream, "{23170F69-40C1-278A-0000-000300040000}"},
        {&IID_IStreamGetSize, "{23170F69-40C1-278A-0000-000300060000}"},
        {&IID_ICryptoGetTextPassword, "{23170F69-40C1-278A-0000-000500100000}"},
        {&IID_IInArchive, "{23170F69-40C1-278A-0000-000600600000}"},
        {&CLSID_CFormat7z, "{23170F69-40C1-278A-1000-000110070000}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegistryForm(*c.id), c.registry);
}

TEST(ComStrings, LayoutMatchesTheLibrarys) {
    // The embedded NUL shows that the length, not a terminator, decides how many characters are
    // copied.
    const wchar_t text[] = L"pa\0ss";
    BSTR b = ComAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    uint32_t prefix;
    // The length prefix sits in the four bytes just before the returned pointer.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 5 * sizeof(wchar_t)); // byte length, embedded NUL kept
    EXPECT_EQ(ComStringLen(b), 5u);
    EXPECT_EQ(std::wmemcmp(b, text, 5), 0);
    EXPECT_EQ(b[5], L'\0');
    ComFreeString(b);

    BSTR empty = ComAllocString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ComStringLen(empty), 0u);
    EXPECT_EQ(empty[0], L'\0');
    ComFreeString(empty);
    // A null string has length zero, and allocating from a null source yields null.
    EXPECT_EQ(ComStringLen(nullptr), 0u);
    EXPECT_EQ(ComAllocString(nullptr), nullptr);
}

TEST(ComStrings, VariantClearFreesStringsAndEmptiesEveryType) {
    PROPVARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = ComAllocString(L"item/path");
    EXPECT_EQ(ComVariantClear(&v), S_OK); // a leak here shows under the leak checker
    EXPECT_EQ(v.vt, VT_EMPTY);
    // Clearing zeroes the whole value union, not just the type tag.
    EXPECT_EQ(v.uhVal, 0u);

    v.vt = VT_FILETIME;
    // A reserved field is set so the test shows it is zeroed too.
    v.wReserved1 = 23;
    v.filetime = {1, 2};
    EXPECT_EQ(ComVariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(v.wReserved1, 0);
    EXPECT_EQ(ComVariantClear(nullptr), E_INVALIDARG);
}
