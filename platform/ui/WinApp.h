// CWinApp: the application object. The program's main() makes a QApplication
// and hands control to Run(), which calls InitInstance and, when that
// returns false, ExitInstance, and returns the exit code.
//
// The framework's message boxes: InstallUiMessageBoxes() makes AfxMessageBox
// show a modal QMessageBox on the UI thread (OK, or Yes/No for MB_YESNO)
// with the application's name as caption; a call from another thread waits
// until the user has answered.
#pragma once

#include "platform/ui/Wnd.h"

#include <string>

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    int Run();

    CWnd* m_pMainWnd = nullptr;
    // The program file's name without its extension.
    std::string m_pszAppName;
};

CWinApp* AfxGetApp();

void InstallUiMessageBoxes();
