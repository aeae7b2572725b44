/*
 * Implements the recording test doubles: RecordingBar keeps every position set as well as the
 * current one; RecordingDialog sends status writes into a StatusSlots that journals every text,
 * and its queries read a copy of that journal filtered by line. MessageBoxRecorder installs a
 * message-box handler for its lifetime; TempDir and the free functions are file and process
 * helpers for fixtures. The dialog's completion and close flags share its mutex.
 */
#include "support/Recorder.h"

#include "platform/MessageBox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int RecordingBar::SetPos(int pos) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int previous = m_pos;
    m_pos = pos;
    m_history.push_back(pos);
    return previous;
}

int RecordingBar::GetPos() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pos;
}

// The range is set only in the constructor, so it is read without the lock.
void RecordingBar::GetRange(int& lower, int& upper) const {
    lower = m_lower;
    upper = m_upper;
}

std::vector<int> RecordingBar::History() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_history;
}

void RecordingDialog::WriteStatus(int slot, const char* text, StatusKind kind) {
    m_slots.Set(slot, text, kind);
}

// The text goes through SetStatusText, so it enters the journal like any other; the lock covers
// only the flag.
void RecordingDialog::ShowUpdateComplete() {
    SetStatusText(0, "Update Complete");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completed = true;
}

void RecordingDialog::EndDialogCancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
}

// Each entry reports its line, not the slot it was written to, so a slot 3 text appears with 0.
std::vector<StatusEvent> RecordingDialog::Events() const {
    std::vector<StatusEvent> out;
    for (const StatusSlots::Entry& e : m_slots.JournalCopy())
        out.push_back({e.line, e.text});
    return out;
}

std::vector<std::string> RecordingDialog::Texts(int slot) const {
    std::vector<std::string> out;
    // LineOf maps the slot to the line the journal uses, so Texts(3) and Texts(0) give the same
    // list.
    const int line = StatusSlots::LineOf(slot);
    for (const StatusSlots::Entry& e : m_slots.JournalCopy())
        if (e.line == line)
            out.push_back(e.text);
    return out;
}

std::vector<StatusKind> RecordingDialog::Kinds(int slot) const {
    std::vector<StatusKind> out;
    const int line = StatusSlots::LineOf(slot);
    for (const StatusSlots::Entry& e : m_slots.JournalCopy())
        if (e.line == line)
            out.push_back(e.kind);
    return out;
}

std::string RecordingDialog::Line(int slot) const {
    return m_slots.Get(slot);
}

bool RecordingDialog::completed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completed;
}

bool RecordingDialog::closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

MessageBoxRecorder::MessageBoxRecorder(int yesNoAnswer) {
    SetMessageBoxHandler([this, yesNoAnswer](const std::string& text, unsigned type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text);
        // Only the low four bits, the button set, are compared, so a yes/no box with an icon flag
        // still gets the configured answer; every other box gets IDOK.
        return (type & 0xF) == MB_YESNO ? yesNoAnswer : IDOK;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    // The handler captures this, so it is cleared before the recorder is gone.
    SetMessageBoxHandler(nullptr);
}

std::vector<std::string> MessageBoxRecorder::Texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

// TMPDIR is used when set and non-empty, otherwise /tmp; mkdtemp replaces the XXXXXX in place and
// creates the directory, and a failure throws.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/launcher-test.XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern + "/";
}

// Owner read, write and execute are added to every entry first, so remove_all can enter and empty
// read-only directories; symlinks are skipped so no target outside the folder is changed. Errors
// go to ec, so the destructor does not throw.
TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files and directories inside must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

// An existing file is replaced; a failure to open or write throws.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A missing file gives an empty string rather than an exception.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink counts as existing; an error
    // gives false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The child exits at once and is reaped before its id is returned, so the id names no running
// process unless the system reuses it.
int EndedProcessId() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<int>(child);
}

// Every descriptor link in /proc/<pid>/fd is read; one that starts with dir and ends with "
// (deleted)" points at a file without a name, and stat through the link gives that open file's
// size, which must be below size.
bool WritingUnnamedFile(int pid, const std::string& dir, long long size) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    const std::string deleted = " (deleted)";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        char target[4096];
        // readlink does not terminate the text, so n sets the length.
        const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string link(target, static_cast<size_t>(n));
        struct stat st;
        if (link.rfind(dir, 0) == 0 && link.size() > deleted.size() &&
            link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0 &&
            stat(entry.path().c_str(), &st) == 0 && st.st_size < size)
            return true;
    }
    return false;
}
