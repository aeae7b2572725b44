#include "app/window/CLauncherApp.h"

#include "app/startup/Startup.h"
#include "launcher/CLauncherDlg.h"
#include "platform/InstallDir.h"
#include "platform/InternetSession.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/ui/Shell.h"
#include "update/PatchWorker.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
constexpr const char* kWindowTitle = "LaunchMorvi";
constexpr const char* kStartProgram = "viroveveraz.exe";
constexpr const char* kNoStartProgram =
    "The game must be started through its start program, viroveveraz.exe.";
constexpr int kConnectWaitMs = 500;

bool ConnectToRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(CLauncherApp::InstanceSocketName()));
    if (!socket.waitForConnected(kConnectWaitMs))
        return false;
    socket.disconnectFromServer();
    return true;
}
} // namespace

CLauncherApp::CLauncherApp(std::string commandLine, std::string installDir)
    : m_commandLine(std::move(commandLine)), m_installDir(std::move(installDir)) {
    // Message boxes shown before the window exists carry its title too.
    m_pszAppName = kWindowTitle;
}

CLauncherApp::~CLauncherApp() = default;

std::string CLauncherApp::InstanceSocketName() {
    // Per user: the runtime directory is private to the user; without one,
    // the temporary directory with the user id in the name.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return (runtime + QStringLiteral("/") + QLatin1String(kWindowTitle)).toStdString();
    return (QDir::tempPath() +
            QStringLiteral("/%1-%2").arg(QLatin1String(kWindowTitle)).arg(getuid()))
        .toStdString();
}

bool CLauncherApp::ActivateRunningInstance() {
    return !ConnectToRunningInstance();
}

bool CLauncherApp::ListenForLaterStarts() {
    const QString name = QString::fromStdString(InstanceSocketName());
    m_instanceServer = std::make_unique<QLocalServer>();
    m_instanceServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_instanceServer->listen(name)) {
        // Either another launcher started at the same moment, or a crashed
        // one left its socket file behind.
        if (ConnectToRunningInstance())
            return false;
        QLocalServer::removeServer(name);
        if (!m_instanceServer->listen(name))
            return true; // run without the check rather than not at all
    }
    QObject::connect(m_instanceServer.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* later = m_instanceServer->nextPendingConnection()) {
            later->disconnectFromServer();
            later->deleteLater();
        }
        if (m_pMainWnd)
            m_pMainWnd->BringToFront();
    });
    return true;
}

BOOL CLauncherApp::InitInstance() {
    if (!ActivateRunningInstance())
        return FALSE;

    if (!InitInternetSession()) {
        AfxMessageBox(IDS_SOCKET_INIT_FAILED, MB_OK);
        return FALSE;
    }

    SelectInstallDirectory(m_installDir);

    // The worker started by the window keeps using the dialog until the
    // process ends, and nothing waits for it: in the launcher branch the
    // dialog is deliberately never destroyed.
    auto* dialog = new CLauncherDlg(nullptr);

    m_firstSwitch.clear();
    m_secondSwitch.clear();
    LaunchSwitches switches = ParseLaunchSwitches(m_commandLine.c_str());
    if (!ShouldRunLauncher(m_commandLine.c_str(), switches)) {
        // Ending without a word would leave the player guessing.
        if (!HandOff())
            AfxMessageBox(kNoStartProgram, MB_OK);
        ExitInstance();
        delete dialog;
        return FALSE;
    }
    m_firstSwitch = switches.firstValue;
    m_secondSwitch = switches.secondValue;

    if (!ListenForLaterStarts()) {
        delete dialog;
        return FALSE;
    }
    m_pMainWnd = dialog;
    dialog->SetSwitchValues(m_firstSwitch, m_secondSwitch);
    dialog->SetWorkerEntry(&PatchWorkerThread);
    dialog->DoModal();
    m_pMainWnd = nullptr;
    m_instanceServer.reset();
    return FALSE;
}

bool CLauncherApp::HandOff() {
    const std::string& dir = InstallDirectory();
    const std::string program = dir + kStartProgram;
    if (access(program.c_str(), F_OK) != 0)
        return false;
    return ShellExecuteOpen(program, {}, dir);
}
