/*
 * Keeps a file from appearing under its final name until it is complete. Create tries an unnamed
 * O_TMPFILE file in the final path's directory first, and falls back to an exclusively created
 * temporary name there. Commit then gives the file its final name, either by linking the open
 * descriptor through /proc/self/fd or by renaming. The pair m_pending and m_tempPath records the
 * state: pending with an empty m_tempPath is an unnamed file, pending with a path is a named one.
 * The name counter is atomic, so holders on different threads never build the same temporary name.
 */
#include "archive/PendingFile.h"

#include "archive/KeepErrno.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_unnamedFilesEnabled{true};
std::atomic<unsigned> g_pendingCounter{0};
bool UnnamedFilesUsable() {
    // Checked once per process. Without /proc the unnamed file could never be linked into place,
    // so it is not made at all.
    static const bool procAvailable = ::access("/proc/self/fd", X_OK) == 0;
    return procAvailable && g_unnamedFilesEnabled.load();
}

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

void PendingFile::SetUnnamedFilesEnabled(bool enabled) {
    g_unnamedFilesEnabled = enabled;
}

PendingFile::~PendingFile() {
    Discard();
}

bool PendingFile::Create(const std::string& finalPath) {
    Discard();
    m_finalPath = finalPath;
    const size_t slash = finalPath.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    // For example, "a/b/c" gives prefix "a/b/" and directory "a/b", "/x" gives "/" for both, and
    // "x" gives an empty prefix and ".".
    const std::string directory =
        prefix.empty() ? "." : (prefix.size() == 1 ? prefix : prefix.substr(0, prefix.size() - 1));

    if (UnnamedFilesUsable()) {
        const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file.Adopt(fd);
            m_pending = true;
            return true;
        }
        // Kernels and file systems without unnamed files answer with one of
        // these; every other error is the directory's own.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
    }
    const std::string pid = std::to_string(getpid());
    // Each attempt takes a fresh counter value, as in ".unzip-1234-7.tmp". O_EXCL turns a clash
    // into EEXIST and a retry, and O_NOFOLLOW refuses a link planted at that name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = prefix + "." + m_tag + "-" + pid + "-" +
                           std::to_string(g_pendingCounter.fetch_add(1) + 1) + ".tmp";
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file.Adopt(fd);
            m_tempPath = std::move(temp);
            m_pending = true;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Gives the unnamed file a name in the final directory, so that rename can replace an existing
// final file in one step.
bool PendingFile::LinkUnderTemporaryName(std::string& temp) {
    const std::string pid = std::to_string(getpid());
    const size_t slash = m_finalPath.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : m_finalPath.substr(0, slash + 1);
    const std::string source = DescriptorPath(m_file.fd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = prefix + "." + m_tag + "-" + pid + "-" +
               std::to_string(g_pendingCounter.fetch_add(1) + 1) + ".tmp";
        // AT_SYMLINK_FOLLOW makes linkat resolve the /proc entry to the open file itself, not to
        // the link.
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool PendingFile::Commit() {
    // A file opened directly through File() has no name to place, so it is only closed.
    if (!m_pending)
        return m_file.Close();
    if (m_tempPath.empty()) {
        // A free final name is taken in one step. An existing file is
        // replaced by a rename, which needs a name to rename from: that name
        // exists only between the two calls.
        const std::string source = DescriptorPath(m_file.fd());
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, m_finalPath.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            m_pending = false;
            return m_file.Close();
        }
        std::string temp;
        if (errno != EEXIST || !LinkUnderTemporaryName(temp)) {
            // Keeps the linkat error for the caller across the close and unlink in Discard.
            KeepErrno keep;
            Discard();
            return false;
        }
        m_tempPath = std::move(temp);
    }
    // Closed before the rename: a close that reports a lost write keeps the
    // old file.
    if (!m_file.Close() || ::rename(m_tempPath.c_str(), m_finalPath.c_str()) != 0) {
        KeepErrno keep;
        Discard();
        return false;
    }
    // Cleared so that a later Discard does not unlink what is now the final file.
    m_tempPath.clear();
    m_pending = false;
    return true;
}

void PendingFile::Discard() {
    KeepErrno keep;
    m_file.Close();
    // An unnamed file vanishes when it is closed; only a named temporary needs unlinking.
    if (m_pending && !m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    m_pending = false;
}
