// The decoded check list "CheckFileListW.ten" as the verification walks it:
// the count, then one entry per line. The input is the decoded text.
#include "fuzz/FuzzCheck.h"
#include "update/FileDigest.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool HasDotDotPart(const std::string& name) {
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

void CheckEntry(const CheckListEntry& entry) {
    const std::string name = entry.name;
    const std::string digest = entry.digest;
    FUZZ_CHECK(!name.empty() && name.size() <= kMaxEntryNameLength);
    FUZZ_CHECK(!digest.empty() && digest.size() <= kDigestLength);
    FUZZ_CHECK(!HasDotDotPart(name));
    FUZZ_CHECK(IsContainedEntryName(entry.name));
    FUZZ_CHECK(name.find('@') == std::string::npos); // every "@" stands for a space
    for (char c : name)
        FUZZ_CHECK(c == ' ' || std::isspace(static_cast<unsigned char>(c)) == 0);
    for (char c : digest)
        FUZZ_CHECK(std::isspace(static_cast<unsigned char>(c)) == 0);
    const char* shown = NameAfterLastSlash(entry.name);
    FUZZ_CHECK(shown >= entry.name && shown <= entry.name + name.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);

    CheckListCursor list(begin);
    FUZZ_CHECK(list.Count() == ReadCheckListCount(begin));
    CheckListEntry entry;
    // Every entry is on a line of its own after the count's line: the
    // cursor reaches its end after at most as many entries as lines.
    size_t lines = 0;
    for (const char* p = begin; p && p < end; p = NextLineStart(p))
        ++lines;
    for (size_t i = 0;; ++i) {
        const CheckListStatus status = list.Next(entry);
        FUZZ_CHECK(i < lines || status == CheckListStatus::End);
        FUZZ_CHECK(std::strlen(entry.name) <= kMaxEntryNameLength);
        FUZZ_CHECK(std::strlen(entry.digest) <= kDigestLength);
        if (status == CheckListStatus::End)
            break;
        if (status == CheckListStatus::Entry)
            CheckEntry(entry);
    }
    // After the end the cursor stays there.
    FUZZ_CHECK(list.Next(entry) == CheckListStatus::End && entry.name[0] == '\0');

    // Any single line read as an entry, from anywhere in the text.
    if (size > 0) {
        const char* line = begin + data[0] % (end - begin + 1);
        const CheckListStatus status = ReadCheckListEntry(line, entry);
        if (status == CheckListStatus::Entry)
            CheckEntry(entry);
    }
    return 0;
}
