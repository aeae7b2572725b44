// CLauncherApp: start-up of the windowed launcher.
//
// InitInstance decides between three outcomes: a launcher window of an
// earlier instance exists (bring it forward and end quietly), the switches
// are missing or wrong (start "viroveveraz.exe" from the installation
// directory and end; when it is missing or cannot be started, say that the
// game must be started through it), or they are right (run the launcher window modally and
// end when it closes). It always returns false: the process ends after it.
//
// Single instance: while its window is open, the launcher listens on a local
// socket named after the window ("LaunchMorvi", in the user's runtime
// directory). A later start that can connect to it has found the window; the
// first instance brings its window to the front. Nothing else is exchanged.
//
// UI thread only.
#pragma once

#include "platform/ui/WinApp.h"

#include <memory>
#include <string>

class CLauncherDlg;
class QLocalServer;

class CLauncherApp : public CWinApp {
public:
    // `commandLine`: the text after the program name. `installDir`: the
    // installation directory, ending with '/'; empty for the program's own.
    explicit CLauncherApp(std::string commandLine, std::string installDir = "");
    ~CLauncherApp() override;

    BOOL InitInstance() override;

    const std::string& firstSwitchValue() const { return m_firstSwitch; }
    const std::string& secondSwitchValue() const { return m_secondSwitch; }

    // The local socket path of the single-instance check.
    static std::string InstanceSocketName();

private:
    // True when no earlier launcher window exists; otherwise asks that one
    // to come forward and returns false.
    bool ActivateRunningInstance();
    // Starts answering later starts; false when another instance won the race.
    bool ListenForLaterStarts();
    // Starts the start program; false when it is missing or could not be
    // started.
    bool HandOff();

    std::string m_commandLine;
    std::string m_installDir;
    std::string m_firstSwitch, m_secondSwitch;
    std::unique_ptr<QLocalServer> m_instanceServer;
};
