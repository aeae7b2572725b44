// Helpers for the window tests: an offscreen Qt application, spinning the
// event loop while waiting, answering real message boxes, running a dialog's
// modal loop with a script, pixels of grabbed windows, and stand-in programs
// that record how they were started.
#pragma once

#include "platform/ui/Dialog.h"
#include "support/Recorder.h"

#include <QImage>
#include <QMessageBox>

#include <functional>
#include <string>
#include <vector>

// Runs everything already queued to the UI thread (posted events of every
// priority, the paints they ask for), without waiting for time to pass. What
// the window does in answer to an input has happened once this returns.
void DrainUiQueue();
// Processes events until `done` or `timeoutMs`; returns done().
bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// Answers every message box that opens with the next answer of the queue
// (Yes, No or Ok) and records its text. Destroying it stops answering.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers);
    ~BoxAnswerer();
    std::vector<std::string> Texts() const { return m_texts; }
    // Runs `check` at the moment a box is open, before it is answered.
    void OnOpen(std::function<void()> check) { m_onOpen = std::move(check); }

private:
    void Poll();
    std::vector<QMessageBox::StandardButton> m_answers;
    std::vector<std::string> m_texts;
    std::function<void()> m_onOpen;
    QObject* m_timerOwner;
};

// The message box that is open now (the newest visible one), or null.
QMessageBox* OpenMessageBox();

// Runs `dialog` modally; `script` runs once the window is visible and must
// end the dialog (or leave that to the dialog). Returns DoModal's result;
// a script that does not end the dialog within `timeoutMs` fails the test
// and ends it with -2.
int RunModal(CDialog& dialog, const std::function<void()>& script, int timeoutMs = 60000);

// Colour of one pixel as 0xRRGGBB.
unsigned PixelAt(const QImage& image, int x, int y);
// The window as a person would see it now.
QImage Grab(CWnd& wnd);

// A stand-in program in `dir`: a shell script that appends one line
// "<cwd>|<arg1> <arg2> ..." to `<dir>/<name>.log` when started.
void WriteRecordingProgram(const std::string& dir, const std::string& name);
// The lines the stand-in `name` in `dir` recorded, waiting up to `timeoutMs`
// for at least `expected` of them.
std::vector<std::string> RecordedStarts(const std::string& dir, const std::string& name,
                                        size_t expected = 1, int timeoutMs = 30000);

// Tells when every program started while it watched has ended, so that a
// test can show that a program was NOT started without guessing how long
// its start could take. Programs started meanwhile by this process
// (InheritHere) or by a child process started with ChildModifier inherit
// the write end of a pipe and hold it until they end; AllEnded closes the
// test's own end and waits for the end of file.
class ProgramWatch {
public:
    ProgramWatch();
    ~ProgramWatch();
    // Programs this process starts from now on inherit the watch.
    void InheritHere();
    // For QProcess::setChildProcessModifier: the child keeps the watch
    // across exec (and its children inherit it), while nothing else this
    // process starts does.
    std::function<void()> ChildModifier() const;
    // True once every holder has ended, false after `timeoutMs`.
    bool AllEnded(int timeoutMs = 30000);

private:
    int m_read = -1;
    int m_write = -1;
};

// Puts `dir` at the front of PATH for the life of the object; with
// `only`, PATH is `dir` alone.
class ScopedPathPrefix {
public:
    explicit ScopedPathPrefix(const std::string& dir, bool only = false);
    ~ScopedPathPrefix();

private:
    std::string m_old;
};
