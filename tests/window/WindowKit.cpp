#include "WindowKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

void DrainUiQueue() {
    // Posted events first, whatever their priority (a repaint is posted at a
    // low one), then whatever they queued in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

bool SpinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // done() is checked before the clock, so a condition that is already true wins even with
    // timeoutMs 0; RecordedStarts relies on this to read a log just once.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Sleeping keeps the loop from busy-spinning when no events are pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

BoxAnswerer::BoxAnswerer(std::vector<QMessageBox::StandardButton> answers)
    : m_answers(std::move(answers)), m_timerOwner(new QObject) {
    auto* timer = new QTimer(m_timerOwner);
    QObject::connect(timer, &QTimer::timeout, [this] { Poll(); });
    timer->start(20);
}

BoxAnswerer::~BoxAnswerer() {
    delete m_timerOwner;
}

void BoxAnswerer::Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property("answered").toBool())
            continue;
        // The mark keeps later ticks, which can still see a box while it is closing, from
        // answering it twice or recording its text again.
        box->setProperty("answered", true);
        m_texts.push_back(box->text().toStdString());
        if (m_onOpen)
            m_onOpen();
        // Once the queue is empty, every further box gets Ok.
        QMessageBox::StandardButton answer = QMessageBox::Ok;
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.erase(m_answers.begin());
        }
        QAbstractButton* button = box->button(answer);
        if (!button) {
            ADD_FAILURE() << "message box has no button " << answer << ": "
                          << box->text().toStdString();
            // Closing the box keeps whatever waits on it from hanging after the failure has been
            // recorded.
            box->done(0);
            continue;
        }
        button->click();
    }
}

QMessageBox* OpenMessageBox() {
    QMessageBox* open = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            open = box;
    }
    return open;
}

int RunModal(CDialog& dialog, const std::function<void()>& script, int timeoutMs) {
    // The timer belongs to this stack object, so it is deleted when RunModal returns and the
    // lambda, which holds locals by reference, never fires afterwards.
    QObject owner;
    bool started = false;
    QElapsedTimer clock;
    clock.start();
    auto* poll = new QTimer(&owner);
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (!started && dialog.IsWindowVisible()) {
            started = true;
            // The script runs once, from inside DoModal's own event loop, on the first tick after
            // the window is visible.
            script();
        }
        // EndDialog ends the modal run, so the InModalRun test stops the failure from repeating on
        // later ticks.
        if (clock.elapsed() > timeoutMs && dialog.InModalRun()) {
            ADD_FAILURE() << "the dialog did not end in time";
            dialog.EndDialog(-2);
        }
    });
    poll->start(10);
    return dialog.DoModal();
}

unsigned PixelAt(const QImage& image, int x, int y) {
    // Drops the alpha byte: 0xFF336699 gives 0x336699.
    return image.pixel(x, y) & 0xFFFFFF;
}

QImage Grab(CWnd& wnd) {
    QWidget* w = wnd.GetSafeHwnd();
    return w ? w->grab().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

void WriteRecordingProgram(const std::string& dir, const std::string& name) {
    const std::string path = dir + name;
    // The path is dir + name, so dir must end with a separator; the log is written next to the
    // script.
    WriteFile(path, "#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd)\" \"$*\" >> '" + dir + name + ".log'\n");
    chmod(path.c_str(), 0755);
}

std::vector<std::string> RecordedStarts(const std::string& dir, const std::string& name,
                                        size_t expected, int timeoutMs) {
    std::vector<std::string> lines;
    auto read = [&] {
        lines.clear();
        std::ifstream in(dir + name + ".log");
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        // The whole file is read again on each pass, so after a timeout lines still holds whatever
        // the last read found.
        return lines.size() >= expected;
    };
    SpinUntil(read, timeoutMs);
    return lines;
}

ProgramWatch::ProgramWatch() {
    int fds[2];
    // With O_CLOEXEC, no program inherits the write end unless InheritHere or ChildModifier clears
    // that flag.
    if (pipe2(fds, O_CLOEXEC) == 0) {
        m_read = fds[0];
        m_write = fds[1];
    } else {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    }
}

ProgramWatch::~ProgramWatch() {
    if (m_write >= 0)
        close(m_write);
    if (m_read >= 0)
        close(m_read);
}

void ProgramWatch::InheritHere() {
    if (m_write >= 0)
        fcntl(m_write, F_SETFD, 0);
}

std::function<void()> ProgramWatch::ChildModifier() const {
    const int fd = m_write;
    // Runs in the child between fork and exec; it copies the descriptor number, not this.
    return [fd] {
        if (fd >= 0)
            fcntl(fd, F_SETFD, 0);
    };
}

bool ProgramWatch::AllEnded(int timeoutMs) {
    if (m_write >= 0) {
        // The test's own write end is closed first, because read can return end of file only when
        // no write end is open anywhere.
        close(m_write);
        m_write = -1;
    }
    if (m_read < 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        pollfd p{m_read, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char byte;
        const ssize_t n = read(m_read, &byte, 1);
        // Any byte read is ignored and the loop reads again; only end of file ends the wait with
        // success.
        if (n == 0)
            return true; // every holder has closed its end
        if (n < 0 && errno != EINTR)
            return false;
    }
}

ScopedPathPrefix::ScopedPathPrefix(const std::string& dir, bool only) {
    const char* old = std::getenv("PATH");
    m_old = old ? old : "";
    // For example, dir "/tmp/b/" with PATH "/usr/bin" gives "/tmp/b/:/usr/bin"; with only it gives
    // "/tmp/b/".
    std::string value = only ? dir : dir + ":" + m_old;
    setenv("PATH", value.c_str(), 1);
}

ScopedPathPrefix::~ScopedPathPrefix() {
    // A PATH that was unset at construction comes back as empty.
    setenv("PATH", m_old.c_str(), 1);
}
