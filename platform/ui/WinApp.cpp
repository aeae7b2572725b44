#include "platform/ui/WinApp.h"

#include "platform/MessageBox.h"
#include "platform/ui/UiThread.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

#include <unistd.h>

namespace {
CWinApp* g_app = nullptr;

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

int ShowBox(const std::string& text, unsigned type) {
    bool yesNo = (type & 0xF) == MB_YESNO;
    QString caption =
        QString::fromStdString(AfxGetApp() ? AfxGetApp()->m_pszAppName : ProgramName());
    QMessageBox box(yesNo ? QMessageBox::Question : QMessageBox::NoIcon, caption,
                    QString::fromUtf8(text.c_str()),
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    int answer = box.exec();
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

int CWinApp::Run() {
    if (!InitInstance())
        return ExitInstance();
    int code = QApplication::exec();
    ExitInstance();
    return code;
}

void InstallUiMessageBoxes() {
    SetMessageBoxHandler([](const std::string& text, unsigned type) {
        bool yesNo = (type & 0xF) == MB_YESNO;
        // Shared: a box still queued when the application goes away may run late.
        auto answer = std::make_shared<int>(yesNo ? IDNO : IDOK);
        UiInvokeApp([answer, text, type] { *answer = ShowBox(text, type); });
        return *answer;
    });
}
