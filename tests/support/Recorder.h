// Test doubles for the front-end side of the engine: a dialog that records
// every status text, bar position and message box instead of drawing them.
// Everything is guarded by one mutex, since the 7-Zip library may call the
// extraction callbacks from two threads at once.
#pragma once

#include "platform/StatusSlots.h"
#include "update/PatchDialog.h"

#include <mutex>
#include <string>
#include <vector>

class RecordingBar : public IProgressBar {
public:
    explicit RecordingBar(int lower = 0, int upper = 441) : m_lower(lower), m_upper(upper) {}
    int SetPos(int pos) override;
    int GetPos() const override;
    void GetRange(int& lower, int& upper) const override;
    std::vector<int> History() const;

private:
    mutable std::mutex m_mutex;
    int m_lower, m_upper;
    int m_pos = 0;
    std::vector<int> m_history;
};

struct StatusEvent {
    int slot;
    std::string text;
};

class RecordingDialog : public PatchDialogBase {
public:
    IProgressBar& CurrentFileBar() override { return m_current; }
    IProgressBar& TotalBar() override { return m_total; }
    void ShowUpdateComplete() override;
    void EndDialogCancel() override;

    // Every text written to a line, in order (slot 3 as line 0).
    std::vector<StatusEvent> Events() const;
    // Texts written to one slot (3 counts as 0), in order.
    std::vector<std::string> Texts(int slot) const;
    // The kinds of those texts, in the same order.
    std::vector<StatusKind> Kinds(int slot) const;
    std::string Line(int slot) const; // current text of a slot
    bool completed() const;
    bool closed() const;

    RecordingBar m_current;
    RecordingBar m_total;

protected:
    void WriteStatus(int slot, const char* text, StatusKind kind) override;
    // The tests start their workers themselves.
    void CannotStart() override {}

private:
    StatusSlots m_slots{StatusSlots::Journal::Every};
    mutable std::mutex m_mutex;
    bool m_completed = false;
    bool m_closed = false;
};

// Installs a message-box handler that records each text and answers `answer`
// (IDOK for plain boxes); restores the previous handler when destroyed.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int yesNoAnswer = 6 /* IDYES */);
    ~MessageBoxRecorder();
    std::vector<std::string> Texts() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; } // ends with '/'
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

// Small file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The process id of a child that has already ended (for names of a dead run).
int EndedProcessId();
// Whether process `pid` holds a file without a name (made with O_TMPFILE)
// in directory `dir` (ending with '/') that is still shorter than `size`:
// a file it is in the middle of writing.
bool WritingUnnamedFile(int pid, const std::string& dir, long long size);
