// The archive item path rules: the path the 7-Zip library reports for an
// item, split into the components written below the target directory. The
// first input byte chooses how the rest becomes a wide path: UTF-8 text,
// 16-bit units or raw 32-bit values (which may be no character at all).
#include "archive/ItemPath.h"
#include "archive/WideText.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring WidePath(const uint8_t* data, size_t size) {
    std::wstring path;
    if (size == 0)
        return path;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0)
        return ToWide(std::string(reinterpret_cast<const char*>(data), size));
    const size_t unit = mode == 1 ? 2 : 4;
    for (size_t i = 0; i + unit <= size; i += unit) {
        uint32_t value = 0;
        std::memcpy(&value, data + i, unit);
        path.push_back(static_cast<wchar_t>(value));
    }
    return path;
}

// The components a path must give, by the rules written out once more:
// '/' separates, empty and "." parts vanish, an absolute path, a ".." part
// or a NUL refuses the whole path.
bool ExpectedParts(const std::wstring& path, std::vector<std::wstring>& parts) {
    if (!path.empty() && path[0] == L'/')
        return false;
    std::wstring part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] == L'\0')
            return false;
        if (i < path.size() && path[i] != L'/') {
            part.push_back(path[i]);
            continue;
        }
        if (part == L"..")
            return false;
        if (!part.empty() && part != L".")
            parts.push_back(part);
        part.clear();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = WidePath(data, size);
    std::vector<std::string> components;
    const bool accepted = SplitItemPath(path, components);

    std::vector<std::wstring> expected;
    FUZZ_CHECK(accepted == ExpectedParts(path, expected));
    if (!accepted)
        return 0;
    FUZZ_CHECK(components.size() == expected.size());
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        // What is written below the target directory: one plain name each.
        FUZZ_CHECK(!component.empty() && component != "." && component != "..");
        FUZZ_CHECK(component.find('/') == std::string::npos);
        FUZZ_CHECK(component.find('\0') == std::string::npos);
        FUZZ_CHECK(component == ItemNameBytes(expected[i]));
    }
    return 0;
}
