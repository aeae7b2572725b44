/*
 * Provides the program's single application object, reachable through AfxGetApp, and the modal
 * message boxes behind the framework's message handler. InstallUiMessageBoxes registers a handler
 * that runs ShowBox on the UI thread. ShowBox picks the owner window, builds an OwnedBox captioned
 * with the owner's title or the application's name, applies any style sheet set through
 * SetMessageBoxStyleSheet, and maps the pressed button to IDOK, IDYES or IDNO.
 */
#include "platform/ui/WinApp.h"

#include "platform/MessageBox.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiThread.h"

#include <QApplication>
#include <QMessageBox>
#include <QShowEvent>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {
// Points at the most recently constructed CWinApp; a destructor clears it only while it still
// points at that object.
CWinApp* g_app = nullptr;

// Takes the part of the executable's link target after the last slash and cuts it at its last dot.
// A name whose only dot is its first character is kept whole, and a failed readlink gives
// "launcher".
std::string ProgramName() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "launcher";
    std::string name(path, static_cast<size_t>(n));
    name = name.substr(name.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

QString g_boxStyleSheet; // UI thread only

// The window a box belongs to: the dialog in its modal run, else the main
// window, else whatever window is active.
QWidget* BoxOwner() {
    if (QWidget* modal = CDialog::ModalWindow())
        return modal;
    if (CWinApp* app = AfxGetApp()) {
        if (app->m_pMainWnd && app->m_pMainWnd->GetSafeHwnd())
            return app->m_pMainWnd->GetSafeHwnd()->window();
    }
    return QApplication::activeWindow();
}

// A message box that places itself in the middle of its owner window, kept
// inside it, once its final size is known.
class OwnedBox : public QMessageBox {
public:
    OwnedBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons,
             QWidget* owner)
        : QMessageBox(icon, caption, text, buttons, owner), m_owner(owner) {}

protected:
    // Runs after the base class show, so the box's frame size is final. It then centres the box on
    // the owner and clamps it inside: an owner spanning x 100..499 and a 200-wide box give x 199,
    // while a 500-wide box first computes 49, is clamped to 0 by the right edge and then to 100 by
    // the left.
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (!m_owner)
            return;
        const QRect area = m_owner->frameGeometry();
        const QSize size = frameGeometry().size();
        QPoint at(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
        move(at);
    }

private:
    QWidget* m_owner;
};

int ShowBox(const std::string& text, unsigned type) {
    // Only the low four bits choose the buttons; any value other than MB_YESNO gives a plain OK
    // box without an icon.
    bool yesNo = (type & 0xF) == MB_YESNO;
    QWidget* owner = BoxOwner();
    // The owner's title ("LaunchMorvi"), else the application's name.
    QString caption = owner ? owner->windowTitle() : QString();
    if (caption.isEmpty())
        caption = QString::fromStdString(AfxGetApp() ? AfxGetApp()->m_pszAppName : ProgramName());
    OwnedBox box(yesNo ? QMessageBox::Question : QMessageBox::NoIcon, caption,
                 QString::fromUtf8(text.c_str()),
                 yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
    box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    if (!g_boxStyleSheet.isEmpty())
        box.setStyleSheet(g_boxStyleSheet);
    int answer = box.exec();
    // An OK box answers IDOK however it was closed; a Yes/No box closed without pressing Yes
    // counts as IDNO.
    if (!yesNo)
        return IDOK;
    return answer == QMessageBox::Yes ? IDYES : IDNO;
}
} // namespace

CWinApp::CWinApp() : m_pszAppName(ProgramName()) {
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

CWinApp* AfxGetApp() {
    return g_app;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

// When InitInstance fails, no event loop runs and ExitInstance's result becomes the exit code;
// otherwise the event loop's code is returned and ExitInstance's result is dropped.
int CWinApp::Run() {
    if (!InitInstance())
        return ExitInstance();
    int code = QApplication::exec();
    ExitInstance();
    return code;
}

void SetMessageBoxStyleSheet(const std::string& styleSheet) {
    g_boxStyleSheet = QString::fromUtf8(styleSheet.c_str());
}

void InstallUiMessageBoxes() {
    SetMessageBoxHandler([](const std::string& text, unsigned type) {
        bool yesNo = (type & 0xF) == MB_YESNO;
        // Shared: a box still queued when the application goes away may run late.
        auto answer = std::make_shared<int>(yesNo ? IDNO : IDOK);
        UiInvokeApp([answer, text, type] { *answer = ShowBox(text, type); });
        // The answer starts as IDNO or IDOK, so if the queued call has not run by the time
        // UiInvokeApp returns, the caller gets that default.
        return *answer;
    });
}
