#include "archive/ItemPath.h"

#include "archive/WideText.h"

namespace {

// How the 7-Zip library carries a name byte that is not part of valid UTF-8:
// as the character U+EF00 plus the byte (0x80..0xFF). `7zz a` on Linux stores
// such names this way and its own extraction turns them back into the bytes.
constexpr wchar_t kRawByteFirst = 0xEF80;
constexpr wchar_t kRawByteLast = 0xEFFF;

} // namespace

std::string ItemNameBytes(const std::wstring& name) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && (name[i] < kRawByteFirst || name[i] > kRawByteLast))
            continue;
        out += ToNarrow(name.substr(start, i - start));
        if (i < name.size())
            out.push_back(static_cast<char>(name[i] - 0xEF00));
        start = i + 1;
    }
    return out;
}

bool SplitItemPath(const std::wstring& itemPath, std::vector<std::string>& components) {
    components.clear();
    if (!itemPath.empty() && itemPath.front() == L'/')
        return false;
    if (itemPath.find(L'\0') != std::wstring::npos)
        return false;
    size_t start = 0;
    while (start <= itemPath.size()) {
        size_t end = itemPath.find(L'/', start);
        if (end == std::wstring::npos)
            end = itemPath.size();
        const std::wstring part = itemPath.substr(start, end - start);
        if (part == L"..")
            return false;
        if (!part.empty() && part != L".")
            components.push_back(ItemNameBytes(part));
        start = end + 1;
    }
    return true;
}
