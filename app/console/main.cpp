// launcher-console: the update engine with a terminal front-end.
//
//   launcher-console [--install-dir DIR]
//
// Reads "UpdateUrl.ten" and "vtm.brn" from the installation directory (the
// program's own directory unless given), runs the patch worker and prints its
// status lines, bars and message boxes. Exit status 0 when the update
// completed. Ctrl-C asks the worker to cancel, as a confirmed cancel in the
// window does; a second Ctrl-C, or one after the worker has ended, exits at once.
#include "app/console/ConsoleDialog.h"

#include "app/startup/Startup.h"
#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "report/PosLog.h"
#include "update/PatchWorker.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitStopped = 1;
constexpr int kExitClosed = 2;
constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;
constexpr int kLaunchEvent = 251;

std::atomic<int> g_interrupts{0};

void OnInterrupt(int) {
    // First Ctrl-C while the worker runs: a confirmed cancel. Otherwise leave.
    if (g_runningFlag.load() != 0 && g_interrupts.fetch_add(1) == 0) {
        g_cancelFlag = 1;
        return;
    }
    _exit(kExitInterrupted);
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void Usage(FILE* to) {
    std::fprintf(to, "usage: launcher-console [--install-dir DIR]\n");
}

std::string AsDirectory(const std::string& path) {
    char resolved[PATH_MAX];
    std::string dir = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace

int main(int argc, char** argv) {
    std::string installDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--install-dir") == 0 && i + 1 < argc) {
            installDir = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return kExitUsage;
        }
    }
    if (!installDir.empty()) {
        SetInstallDirectory(AsDirectory(installDir));
    } else if (!InitInstallDirectory()) {
        std::fprintf(stderr, "launcher-console: cannot find the program's own directory\n");
        return kExitUsage;
    }

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    ConsoleDialog dialog(stdout, stderr, terminal);
    SetMessageBoxHandler([&dialog](const std::string& text, unsigned type) {
        dialog.PrintMessage(text);
        return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
    });
    InstallSignalHandlers();

    // The same start as the window's initialisation.
    dialog.ReadUpdateUrl();
    SendPosLog(kLaunchEvent);
    // Cut to 255 characters, as the window's 256-byte layout buffer does.
    std::string serverLine = std::string("Patch Server : ") + dialog.m_serverName;
    if (serverLine.size() > 255)
        serverLine.resize(255);
    dialog.SetStatusText(4, serverLine.c_str());
    if (!dialog.LoadVersionRecord()) {
        // The window asks whether to cancel launching; the answer is yes.
        AfxMessageBox("Do you want to cancel launching?", MB_YESNO);
        dialog.Finish("closed");
        return kExitClosed;
    }
    dialog.m_serversOpen = 1;
    dialog.SetStatusText(0, "Connecting Server...");

    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        PatchWorkerThread(&dialog);
        workerDone = true;
        dialog.Wake();
    });
    while (!workerDone)
        dialog.Pump(std::chrono::milliseconds(100));
    worker.join();

    switch (dialog.outcome()) {
    case ConsoleDialog::Outcome::Completed:
        dialog.Finish("completed");
        return kExitCompleted;
    case ConsoleDialog::Outcome::Closed:
        dialog.Finish("closed");
        return kExitClosed;
    default:
        dialog.Finish("stopped");
        return kExitStopped;
    }
}
