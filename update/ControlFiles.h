// Encoded text files ("UpdateUrl.ten", "CheckFileListW.ten"), their line
// readers, and the version record "vtm.brn".
//
// Encoding: every byte e of a file decodes with a running key k (starting at
// the low 8 bits of the text key) into d = (e - k) mod 256, after which
// k = (k + d) mod 256. A decoded 0 adds nothing to the text. Writers produce
// e = (d + k) mod 256 with the same key sequence.
//
// Version record: one signed 32-bit little-endian integer holding
// 3 x version + 27; read back as (stored - 27) / 3, truncating toward zero.
//
// No shared state: every object and function may be used on any thread, one
// object by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr uint32_t kTextKey = 0x6E3B;
// Size of a line destination: 255 characters and the terminating NUL.
constexpr size_t kLineBufferSize = 256;

// Whole-buffer forms of the encoding, for tools and tests. DecodeText drops
// decoded NUL characters; EncodeText encodes every byte it is given.
std::string DecodeText(const std::string& encoded, uint32_t key = kTextKey);
std::string EncodeText(const std::string& text, uint32_t key = kTextKey);

// Reader for "UpdateUrl.ten": the decoded text (at most kTextCapacity - 1
// characters; the rest of a longer file is left out) and a line cursor.
class CEncodedTextReader {
public:
    static constexpr size_t kTextCapacity = 100000;

    CEncodedTextReader();

    // Decodes the file. Returns the text, or nullptr when the file cannot be
    // opened (the text then stays as it was) or read (the text is emptied).
    // The cursor is at the start of the new text.
    const char* LoadEncoded(const char* path, uint32_t key);
    // Copies the line at the cursor, up to the next CR, LF or the end of the
    // text, into `destination` (always NUL-terminated; a longer line is cut
    // to size - 1 characters and its rest is skipped), then steps over one
    // line break: CR LF, LF or CR. An empty line therefore gives an empty
    // destination and keeps the following lines in their places. At the end
    // of the text the destination becomes empty. Always true.
    bool ReadLine(char* destination, size_t size = kLineBufferSize);

    const char* Text() const { return m_text.get(); }

private:
    std::unique_ptr<char[]> m_text;
    size_t m_cursor = 0;
};

// Heap buffer of a capacity chosen by the caller (the file's length + 10
// always holds the decoded text and its NUL); used for the check list.
class CEncodedTextBuffer {
public:
    explicit CEncodedTextBuffer(size_t capacity);

    // Decodes the file into the buffer, cut to capacity - 1 characters.
    // Returns the text, or nullptr when the file cannot be opened.
    const char* LoadEncoded(const char* path, uint32_t key);
    const char* Text() const { return m_buffer ? m_buffer.get() : ""; }
    // 0 when the buffer could not be allocated; LoadEncoded then gives nullptr.
    size_t Capacity() const { return m_capacity; }

private:
    size_t m_capacity;
    std::unique_ptr<char[]> m_buffer;
};

// Line tokens of "ip.txt": skips spaces, CR and LF, then copies up to the
// next CR, LF or the end of the text into `destination` (NUL-terminated, cut
// to size - 1 characters; the rest of a longer line is skipped). Returns the
// position of the character that ended the token; at the end of the text
// the token is empty and the position does not move.
const char* NextLineToken(const char* position, char* destination, size_t size = kLineBufferSize);

// A control text that carries a number ("7version.txt", "CheckOn.txt"):
// true when, after optional white space, it starts with a decimal digit.
// Anything else (an error page, compressed bytes) is not such a text.
bool StartsWithNumber(const char* text);

// The version record file. ReadVersionRecord is false when the file cannot
// be opened or holds fewer than 4 bytes. WriteVersionRecord writes a new file
// beside `path`, flushes it to disk and renames it over `path`, so a crash
// never leaves a short or empty record; false when any step fails (the old
// record is then untouched and errno tells why).
bool ReadVersionRecord(const std::string& path, int& version);
bool WriteVersionRecord(const std::string& path, int version);
// Writes `data` to a new file beside `path`, flushes it to disk and renames
// it over `path`: a crash leaves either the old file or the new one whole.
bool ReplaceFileContents(const std::string& path, const void* data, size_t size);
// The stored value for a version (3 x version + 27, wrapping like 32-bit
// arithmetic) and the version for a stored value.
int32_t VersionRecordValue(int version);
int VersionFromRecordValue(int32_t stored);
