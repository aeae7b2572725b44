/*
 * Builds and inspects the files the extraction tests run against: shell helpers drive the 7zz
 * binary at SEVENZZ_PATH to make archives and a reference extraction, writers give files exact
 * nanosecond modification times, and MixedBytes makes repeatable content. Snapshot walks a tree
 * without following links into a path-keyed map, which TreesEqual compares field by field, listing
 * missing, differing and extra entries. PatchItemNames rewrites item names inside an archive's
 * uncompressed header and recomputes both header checksums. ExtractionTest resets the shared
 * flags, the library override variable and the message-box recorder in both SetUp and TearDown, so
 * no state carries over between tests.
 */
#include "ArchiveFixture.h"

#include "platform/SharedFlags.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int RunShell(const std::string& command) {
    // std::system runs the text through sh -c; a child ended by a signal fails WIFEXITED and so
    // reports -1 instead of an exit code.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes, inside which the shell expands nothing; each embedded quote
// closes the quoting, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void Make7z(const std::string& archive, const std::string& sourceDir, const std::string& options) {
    // The cd makes 7zz store paths relative to sourceDir, so a relative archive path is also
    // resolved there; options are spliced in unquoted so one string can carry several switches.
    const std::string command = "cd " + ShellQuote(sourceDir) + " && " + SEVENZZ_PATH +
                                " a -bd -bso0 -bsp0 " + options + " " + ShellQuote(archive) +
                                " . >/dev/null";
    // A fatal assertion here returns only from this helper; the calling test goes on unless it
    // checks for fatal failures.
    ASSERT_EQ(RunShell(command), 0) << command;
}

void Extract7zz(const std::string& archive, const std::string& outDir) {
    // -y answers every prompt so the reference run never waits for input, and -o takes the
    // directory with no space after it.
    const std::string command = std::string(SEVENZZ_PATH) + " x -bd -bso0 -bsp0 -y -o" +
                                ShellQuote(outDir) + " " + ShellQuote(archive) + " >/dev/null";
    ASSERT_EQ(RunShell(command), 0) << command;
}

void SetModificationTime(const std::string& path, int64_t seconds, long nanoseconds) {
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is; only the modification time in times[1] is set.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target, matching Snapshot, which
    // reads times with lstat.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void WriteFileAt(const std::string& path, const std::string& bytes, int64_t seconds,
                 long nanoseconds) {
    WriteFile(path, bytes);
    SetModificationTime(path, seconds, nanoseconds);
}

void MakeDirectory(const std::string& path) {
    ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(path)), 0) << path;
}

std::string MixedBytes(size_t size, uint32_t seed) {
    std::string out;
    out.reserve(size);
    // Mixing the seed first gives each seed its own sequence; seed 0 starts from state 1.
    uint32_t state = seed * 2654435761u + 1;
    static const char* const kWords[] = {"patch ", "launcher ", "version ", "data ", "\n"};
    while (out.size() < size) {
        // Each step is a 32-bit linear congruential update; the top four bits choose the kind of
        // run, values 0 to 7 (about half) giving a word and the rest 64 noise bytes.
        state = state * 1664525u + 1013904223u;
        if ((state >> 28) < 8) {
            // Bits 8 and up pick one of the five words, so text runs repeat and compress well.
            out += kWords[(state >> 8) % 5];
        } else {
            for (int i = 0; i < 64; ++i) {
                state = state * 1664525u + 1013904223u;
                // Each noise byte takes the top eight bits of a fresh state.
                out.push_back(static_cast<char>(state >> 24));
            }
        }
    }
    // The last run usually overshoots, so the result is cut to exactly size bytes; size 0 never
    // enters the loop and gives an empty string.
    out.resize(size);
    return out;
}

bool TreeEntry::operator==(const TreeEntry& other) const {
    // Every field counts, the nanosecond part of the time included, so a tree restored with
    // whole-second times compares as different.
    return type == other.type && mode == other.mode && mtimeSeconds == other.mtimeSeconds &&
           mtimeNanoseconds == other.mtimeNanoseconds && content == other.content;
}

namespace {

// relative is empty or ends in '/', so root + relative names the directory and relative + name
// becomes the key, such as sub/b.txt; a directory that can't be opened adds nothing.
void SnapshotInto(const std::string& root, const std::string& relative, TreeSnapshot& out) {
    DIR* dir = opendir((root + relative).c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = relative + name;
        const std::string full = root + rel;
        struct stat st;
        // An entry that vanished or can't be examined is skipped instead of failing the walk.
        if (lstat(full.c_str(), &st) != 0)
            continue;
        TreeEntry e;
        // Keeps the permission bits plus setuid, setgid and sticky; the file-type bits are dropped
        // because type records that.
        e.mode = st.st_mode & 07777;
        e.mtimeSeconds = st.st_mtim.tv_sec;
        e.mtimeNanoseconds = st.st_mtim.tv_nsec;
        if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
            // The directory's own entry is stored after its children, under its name without a
            // trailing slash.
            SnapshotInto(root, rel + "/", out);
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            char target[4096];
            const ssize_t n = readlink(full.c_str(), target, sizeof target);
            // A failed readlink gives an empty target; longer targets are cut at 4096 bytes.
            e.content.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
            // A link's mode is zeroed so comparisons look only at its target and time.
            e.mode = 0;
        } else {
            e.type = 'f';
            e.content = ReadFile(full);
        }
        out[rel] = e;
    }
    closedir(dir);
}

std::string Describe(const TreeEntry& e) {
    char text[160];
    // With the header's default time and mode 0644, a six-byte file reads f mode 0644 mtime
    // 1600000000.123456700 size 6.
    std::snprintf(text, sizeof text, "%c mode %04o mtime %lld.%09ld size %zu", e.type,
                  static_cast<unsigned>(e.mode), static_cast<long long>(e.mtimeSeconds),
                  e.mtimeNanoseconds, e.content.size());
    return text;
}

uint32_t Crc32(const unsigned char* data, size_t size) {
    // Bitwise CRC-32 with the reflected polynomial and no table; 0u - (crc & 1u) is all ones when
    // the low bit is set and zero otherwise, so the polynomial is XORed in without a branch.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint64_t Le64(const unsigned char* p) {
    // Reads from the last byte down, so p[0] ends up least significant: little-endian.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Item names are compared as UTF-16LE; each byte becomes one code unit with a zero high byte, so
// ab turns into a, NUL, b, NUL. Only ASCII text maps correctly this way.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

} // namespace

TreeSnapshot Snapshot(const std::string& root) {
    TreeSnapshot out;
    std::string base = root;
    // The trailing '/' lets SnapshotInto join root and relative paths directly; an empty root
    // stays empty and yields an empty snapshot.
    if (!base.empty() && base.back() != '/')
        base += '/';
    SnapshotInto(base, "", out);
    return out;
}

::testing::AssertionResult TreesEqual(const TreeSnapshot& expected, const TreeSnapshot& actual) {
    std::string differences;
    // The first pass reports expected paths that actual lacks or holds differently; the second
    // reports paths that only actual has.
    for (const auto& [path, e] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            differences += "  missing: " + path + "\n";
        else if (!(it->second == e))
            differences += "  differs: " + path + "\n    expected " + Describe(e) +
                           "\n    actual   " + Describe(it->second) + "\n";
    }
    for (const auto& [path, e] : actual)
        if (expected.count(path) == 0)
            differences += "  extra: " + path + " (" + Describe(e) + ")\n";
    if (differences.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "trees differ:\n" << differences;
}

void PatchItemNames(const std::string& archive, const std::string& from, const std::string& to) {
    // Equal lengths keep the header block the same size, so every offset stored in the archive
    // stays valid.
    ASSERT_EQ(from.size(), to.size());
    std::string bytes = ReadFile(archive);
    ASSERT_GE(bytes.size(), 32u);
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    // The 32-byte start header stores the header block's offset, counted from byte 32, at byte 12
    // and its size at byte 20.
    const uint64_t offset = Le64(data + 12);
    const uint64_t size = Le64(data + 20);
    ASSERT_LE(32 + offset + size, bytes.size());
    std::string header = bytes.substr(32 + offset, size);
    const std::string needle = Utf16Le(from), replacement = Utf16Le(to);
    size_t replaced = 0;
    for (size_t at = header.find(needle); at != std::string::npos;
         at = header.find(needle, at + needle.size())) {
        header.replace(at, needle.size(), replacement);
        ++replaced;
    }
    ASSERT_GT(replaced, 0u) << "no item name contains " << from;
    bytes.replace(32 + offset, size, header);
    // The pointer is taken again because replace may have moved the buffer.
    data = reinterpret_cast<unsigned char*>(bytes.data());
    // The header CRC at byte 28 must be written first, since the start-header CRC at byte 8 covers
    // bytes 12 to 31, which include it.
    PutLe32(data + 28, Crc32(data + 32 + offset, size));
    PutLe32(data + 8, Crc32(data + 12, 20));
    WriteFile(archive, bytes);
}

bool ProcessHoldsFile(const std::string& path) {
    char wanted[4096];
    if (!realpath(path.c_str(), wanted))
        std::strncpy(wanted, path.c_str(), sizeof wanted - 1), wanted[sizeof wanted - 1] = 0;
    DIR* dir = opendir("/proc/self/fd");
    bool found = false;
    // If /proc/self/fd can't be opened the loop never runs and the answer is false.
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        std::string t = target;
        // The kernel shows an unlinked but still open file with a (deleted) suffix, so such a
        // descriptor still counts.
        if (t == wanted || t == std::string(wanted) + " (deleted)")
            found = true;
    }
    if (dir)
        closedir(dir);
    return found;
}

void ExtractionTest::SetUp() {
    // Clears the flags and the override variable so nothing set by an earlier test reaches this
    // one.
    ResetSharedFlags();
    unsetenv("LAUNCHER_7Z_LIBRARY");
    ResetMessageBoxes();
}

void ExtractionTest::ResetMessageBoxes() {
    // Resetting before building the replacement keeps the old recorder's handler removal from
    // running after the new recorder is set up.
    m_boxes.reset(); // its destructor removes the handler
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

void ExtractionTest::TearDown() {
    // The recorder goes first so its handler is gone before the flags and environment are reset.
    m_boxes.reset();
    ResetSharedFlags();
    unsetenv("LAUNCHER_7Z_LIBRARY");
}
