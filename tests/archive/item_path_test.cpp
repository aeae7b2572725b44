/*
 * Tests SplitItemPath, which turns an archive item's wide path into UTF-8 components to join under
 * the output directory. Empty and "." components are dropped, while absolute paths, any ".."
 * component and an embedded NUL refuse the whole path. A backslash stays inside a name. Code
 * points U+EF80 to U+EFFF become the single raw byte of their low half, and every other code point
 * is UTF-8-encoded.
 */
#include "archive/ItemPath.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
    const wchar_t* itemPath;
    bool accepted;
    std::vector<std::string> components;
};

} // namespace

TEST(ItemPath, SplitsSafePathsAndRefusesEscapes) {
    const PathCase cases[] = {
        {L"file.txt", true, {"file.txt"}},
        {L"a/b/c.bin", true, {"a", "b", "c.bin"}},
        {L"a//b/./c", true, {"a", "b", "c"}},
        {L"dir/", true, {"dir"}},
        {L"./x", true, {"x"}},
        {L".", true, {}},
        {L"", true, {}},
        {L"..x/x..", true, {"..x", "x.."}},
        {L"...", true, {"..."}},
        {L"..\\evil", true, {"..\\evil"}}, // a backslash is part of a Linux name
        {L"d\u00fcr/\ud55c.txt", true, {"d\xc3\xbcr", "\xed\x95\x9c.txt"}},
        // Bytes that were not UTF-8 come from the library as U+EF00 + byte.
        {L"caf\uefe9/men\ueffa.txt", true, {"caf\xe9", "men\xfa.txt"}},
        {L"\uef80\uefff", true, {"\x80\xff"}},
        {L"\uef7f\uf000", true, {"\xee\xbd\xbf\xef\x80\x80"}}, // outside that range
        {L"/etc/passwd", false, {}},
        {L"//host/share", false, {}},
        {L"..", false, {}},
        {L"../x", false, {}},
        {L"a/../../x", false, {}},
        {L"a/..", false, {}},
        {L"a/./../b", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> components;
        // The streamed index names the failing row of the table.
        EXPECT_EQ(SplitItemPath(c.itemPath, components), c.accepted)
            << static_cast<int>(&c - cases);
        // Only accepted paths have their components compared; what a refused path leaves in the
        // vector is not checked.
        if (c.accepted) {
            EXPECT_EQ(components, c.components);
        }
    }
}

TEST(ItemPath, RefusesEmbeddedNul) {
    std::vector<std::string> components;
    // The explicit length 13 keeps the NUL and the "/../../x" behind it; built as a C string it
    // would stop at the NUL and be the accepted "safe".
    EXPECT_FALSE(SplitItemPath(std::wstring(L"safe\0/../../x", 13), components));
}
