// MD5 file digests and the pieces for reading the check list
// "CheckFileListW.ten" (decoded with CEncodedTextBuffer first).
//
// Decoded check list:
//   line 1      entry count, decimal ("%d" at the start of the text)
//   lines 2...  one entry per line: name, a tab, the 32-character lower-case
//               MD5 digest; anything after the digest up to the line end is
//               ignored. Names are relative to the installation directory,
//               "/" between folders, every "@" standing for a space.
//
// Typical use (the verification run):
//   CheckListCursor list(text);
//   CheckListEntry entry;
//   for (int i = 0; i < list.Count(); ++i) {
//       CheckListStatus s = list.Next(entry);
//       if (s == CheckListStatus::End) break;        // fewer lines than the count
//       if (s == CheckListStatus::Malformed) ...     // entry that cannot be used
//       if (!MatchesFileDigest((dir + entry.name).c_str(), entry.digest)) ...
//   }
//
// No shared state; callable from any thread.
#pragma once

#include <cstddef>
#include <functional>

constexpr size_t kDigestTextSize = 33; // 32 hexadecimal characters and a NUL
constexpr size_t kMaxEntryNameLength = 255;
constexpr size_t kDigestLength = 32;

// MD5 of the whole file as 32 lower-case hexadecimal characters into
// `destination` (kDigestTextSize bytes). False, with `destination` emptied,
// when the file cannot be opened or read (a directory cannot be read).
bool ComputeFileDigest(const char* path, char* destination);
// The same, reading into the caller's `buffer` of `bufferSize` bytes and
// giving up (false) when `stop`, asked before every read, says so.
bool ComputeFileDigest(const char* path, char* destination, unsigned char* buffer,
                       size_t bufferSize, const std::function<bool()>& stop);
// True only when the digest could be computed and equals `expected` exactly
// (case-sensitive; upper-case digests never match).
bool MatchesFileDigest(const char* path, const char* expected);

// The position just after the next LF at or after `position`, or nullptr when
// the text ends first.
const char* NextLineStart(const char* position);
// The part after the last "/"; the whole name when it has no "/" after its
// first character.
const char* NameAfterLastSlash(const char* name);

// The count at the start of the check list: optional blanks, an optional
// sign and digits; 0 when there is no number, clamped to the int range.
int ReadCheckListCount(const char* text);

struct CheckListEntry {
    char name[kMaxEntryNameLength + 1] = {}; // "@" already turned into spaces
    char digest[kDigestLength + 1] = {};
};

enum class CheckListStatus {
    Entry,     // name and digest read
    Malformed, // the line has no name, no digest, a name longer than 255 or a
               // digest longer than 32 characters, or a name that would leave
               // the installation directory (a ".." part);
               // `entry.name` then holds what could be read, cut to 255
    End,       // no further line
};

// Reads the entry on the line starting at `line`: the name is the first run
// of non-blank characters, the digest the second, both on this line.
CheckListStatus ReadCheckListEntry(const char* line, CheckListEntry& entry);

// Walks a decoded check list line by line.
class CheckListCursor {
public:
    explicit CheckListCursor(const char* text);
    int Count() const { return m_count; }
    // Moves to the next line and reads the entry there.
    CheckListStatus Next(CheckListEntry& entry);

private:
    const char* m_position;
    int m_count;
};

// Whether a check-list name (spaces already put back) stays inside the
// installation directory when appended to it: non-empty and no ".." part.
// A leading "/" is harmless, since names are appended to the directory.
bool IsContainedEntryName(const char* name);
