// CWinApp: the application object. The program's main() makes a QApplication
// and hands control to Run(), which calls InitInstance and, when that
// returns false, ExitInstance, and returns the exit code.
//
// The framework's message boxes: InstallUiMessageBoxes() makes AfxMessageBox
// show a modal QMessageBox on the UI thread (OK, or Yes/No for MB_YESNO); a
// call from another thread waits until the user has answered. A box belongs
// to the dialog in its modal run (else the main window): it is centred on
// that window and kept inside it, and carries the window's title as caption
// (the application's name when there is no such window or title).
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
// The Qt style sheet every such message box gets (the skin's colours);
// empty for the toolkit's default look. UI thread only.
void SetMessageBoxStyleSheet(const std::string& styleSheet);
