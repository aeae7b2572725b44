/*
 * Keeps the resume state of one archive in a sidecar file beside it and judges a server's answer
 * against that state. LoadResumePoint reads the sidecar and the partial file's size to set
 * m_offset, m_expected and m_validator. ResumeHeaders and Judge then build the request and weigh
 * its answer from those members, so LoadResumePoint has to run first. RecordWholeAnswer replaces
 * the state after a whole-file answer. A sidecar that is missing, malformed or does not match the
 * file is deleted, so the next download starts from byte 0.
 */
#include "update/ArchiveTransfer.h"

#include "platform/InternetSession.h"
#include "update/ControlFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Longest validator kept; a longer header is not believed.
constexpr size_t kMaxValidator = 512;

bool ParseSize(const std::string& text, long long& value) {
    // Empty text, signs, spaces and texts longer than 19 characters are refused.
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// "bytes <first>-<last>/<total>" of a 206 answer.
bool ParseContentRange(const std::string& text, long long& first, long long& last,
                       long long& total) {
    if (text.compare(0, 6, "bytes ") != 0)
        return false;
    size_t dash = text.find('-', 6);
    size_t slash = text.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
        return false;
    // For "bytes 100-199/200" this gives first 100, last 199 and total 200, which passes because
    // last < total.
    return ParseSize(text.substr(6, dash - 6), first) &&
           ParseSize(text.substr(dash + 1, slash - dash - 1), last) &&
           ParseSize(text.substr(slash + 1), total) && first <= last && last < total;
}

bool Usable(const std::string& validator) {
    return !validator.empty() && validator.size() <= kMaxValidator &&
           validator.find_first_of("\r\n") == std::string::npos;
}

} // namespace

std::string ValidatorOf(const CInternetFile& answer) {
    // A weak ETag ("W/...") may not guard a range; the date then serves.
    std::string etag = answer.GetHeader("etag");
    // A weak ETag is passed over, so Last-Modified is used instead.
    if (Usable(etag) && etag.compare(0, 2, "W/") != 0)
        return etag;
    std::string modified = answer.GetHeader("last-modified");
    return Usable(modified) ? modified : std::string();
}

ArchiveTransfer::ArchiveTransfer(const std::string& directory, const std::string& name)
    : m_name(name), m_path(directory + name) {}

long long ArchiveTransfer::LoadResumePoint() {
    m_offset = 0;
    m_expected = -1;
    m_validator.clear();

    std::ifstream in(SidecarPath(), std::ios::binary);
    if (!in)
        return 0;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    // Exactly two lines, each ended by a line feed: a sidecar cut short by a
    // crash (which the rename should prevent) is not read as a shorter one.
    size_t first = content.find('\n');
    // For "5000\nabc\n", first is 4 and second is 8, and the size of 9 equals second + 1, so the
    // sidecar is read.
    size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
    long long expected = -1;
    if (second == std::string::npos || second + 1 != content.size() ||
        !ParseSize(content.substr(0, first), expected) || expected <= 0) {
        Forget();
        return 0;
    }
    std::string validator = content.substr(first + 1, second - first - 1);
    struct stat st;
    // lstat refuses a symlink or any non-regular file, and a file longer than the recorded size is
    // not resumed.
    if (!Usable(validator) || ::lstat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > expected) {
        Forget();
        return 0;
    }
    m_expected = expected;
    m_validator = validator;
    // A whole archive asks for its last byte again: the answer still tells
    // whether the server's file is the one on disk.
    m_offset = st.st_size < expected ? st.st_size : expected - 1;
    return m_offset;
}

std::string ArchiveTransfer::ResumeHeaders() const {
    if (m_offset <= 0 || m_validator.empty())
        return std::string();
    return "Range: bytes=" + std::to_string(m_offset) + "-\r\nIf-Range: " + m_validator;
}

ArchiveTransfer::Answer ArchiveTransfer::Judge(const CInternetFile& answer) const {
    const long status = answer.GetStatusCode();
    // A 416 means the requested range lies outside the server's file.
    if (status == 416)
        return Answer::AskAgain;
    if (status != 206)
        return Answer::Replaces;
    long long first = 0, last = 0, total = 0;
    if (!ParseContentRange(answer.GetHeader("content-range"), first, last, total) ||
        first != m_offset || total != m_expected)
        return Answer::AskAgain;
    // A server that sends a validator with the range must send ours.
    const std::string validator = ValidatorOf(answer);
    if (!validator.empty() && validator != m_validator)
        return Answer::AskAgain;
    return Answer::Continues;
}

bool ArchiveTransfer::RecordWholeAnswer(const CInternetFile& answer, long long announced) {
    m_offset = 0;
    m_validator = ValidatorOf(answer);
    long long length = answer.GetContentLength();
    // The answer's own length is preferred, and the announced size is used only when the answer
    // gives none.
    m_expected = length > 0 ? length : announced;
    // With no validator or no size, nothing can be resumed; the sidecar is dropped and true is
    // returned, since this is not a write failure.
    if (m_validator.empty() || m_expected <= 0) {
        m_validator.clear();
        Forget();
        return true;
    }
    const std::string content = std::to_string(m_expected) + "\n" + m_validator + "\n";
    return ReplaceFileContents(SidecarPath(), content.data(), content.size());
}

bool ArchiveTransfer::Resumable() const {
    // Only the sidecar's existence is checked, not its content.
    return ::access(SidecarPath().c_str(), F_OK) == 0;
}

void ArchiveTransfer::Discard() {
    ::unlink(m_path.c_str());
    Forget();
}

void ArchiveTransfer::Forget() {
    ::unlink(SidecarPath().c_str());
}

long long ArchiveTransfer::CountResumedOnce(long long offset) {
    // The offset is returned on the first call and 0 on every later call, so resumed bytes are
    // counted once.
    if (m_counted)
        return 0;
    m_counted = true;
    return offset;
}
