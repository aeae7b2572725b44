#include "archive/ItemPath.h"

#include "archive/FileUtils.h"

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
            components.push_back(ToNarrow(part));
        start = end + 1;
    }
    return true;
}
