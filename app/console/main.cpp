// launcher-console: the update engine with a terminal front-end.
//
//   launcher-console [--json] [--install-dir DIR]
//
// Reads "UpdateUrl.ten" and "vtm.brn" from the installation directory (the
// program's own directory unless given), runs the patch worker and prints its
// status lines, bars and message boxes (see ConsoleDialog for the three forms
// of output). Exit statuses are listed in the help text below. Ctrl-C asks
// the worker to cancel, as a confirmed cancel in the window does; a second
// Ctrl-C, or one after the worker has ended, exits at once.
#include "app/console/ConsoleDialog.h"

#include "LauncherVersion.h"
#include "app/startup/Startup.h"
#include "platform/InternetSession.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "update/PatchWorker.h"

#include <atomic>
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

constexpr char kUsage[] = "usage: launcher-console [--json] [--install-dir DIR]\n";

constexpr char kHelp[] =
    "Brings the game installation up to the newest version from its patch servers\n"
    "and prints the progress.\n"
    "\n"
    "  --install-dir DIR  the installation directory (default: the program's own)\n"
    "  --json             one JSON object per line on standard output:\n"
    "      {\"type\":\"status\",\"line\":N,\"text\":T}       status line N (0, 1, 2, 4) now reads "
    "T\n"
    "      {\"type\":\"progress\",\"bar\":\"file\"|\"total\",\"pos\":P,\"lower\":L,\"upper\":U}\n"
    "                                                 a bar moved (at most ten times a second)\n"
    "      {\"type\":\"message\",\"text\":T}                a message box\n"
    "      {\"type\":\"result\",\"result\":R,\"exit\":E,\"status\":S[,\"reason\":W]}\n"
    "          last: R is completed, stopped or closed, E the exit status, S the\n"
    "          last text of status line 0, W (unless completed) why: the last\n"
    "          message box, else S, or \"cancelled\" after Ctrl-C\n"
    "      Texts are the engine's bytes as JSON strings; bytes that are not UTF-8\n"
    "      become U+FFFD.\n"
    "  --version          print the version and exit\n"
    "  --help             print this help and exit\n"
    "\n"
    "Without --json: on a terminal the status lines and bars are redrawn in place,\n"
    "with the transfer speed and time left; otherwise one \"line N: TEXT\" line per\n"
    "change, message boxes as \"message: TEXT\" on standard error, and\n"
    "\"result: completed|stopped|closed\" last.\n"
    "\n"
    "Exit status:\n"
    "  0    the update completed\n"
    "  1    the update stopped with an error (the window would stay open)\n"
    "  2    the update was closed: no patch server list, a message box that ends\n"
    "       the run, or a cancel (Ctrl-C)\n"
    "  64   wrong usage, or the program's own directory cannot be found\n"
    "  130  a second Ctrl-C ended the program at once (no result is printed)\n";

} // namespace

int main(int argc, char** argv) {
    std::string installDir;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--install-dir") == 0 && i + 1 < argc) {
            installDir = argv[++i];
        } else if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("launcher-console %s\n", LAUNCHER_VERSION);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    if (!SelectInstallDirectory(installDir)) {
        std::fprintf(stderr, "launcher-console: cannot find the program's own directory\n");
        return kExitUsage;
    }

    const ConsoleDialog::Mode mode = json                         ? ConsoleDialog::Mode::Json
                                     : isatty(STDOUT_FILENO) != 0 ? ConsoleDialog::Mode::Terminal
                                                                  : ConsoleDialog::Mode::Lines;
    ConsoleDialog dialog(stdout, stderr, mode);
    SetMessageBoxHandler([&dialog](const std::string& text, unsigned type) {
        dialog.PrintMessage(text);
        return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
    });
    InstallSignalHandlers();

    // The same start as the window's.
    std::thread worker = dialog.StartUpdate([&](PatchDialogBase* d) {
        PatchWorkerThread(d);
        // The program may end as soon as the worker has reported its end:
        // nothing of the HTTP layer may be left for the thread's own end.
        ReleaseThisThreadConnections();
        // An update that was not interrupted ends at once. After a Ctrl-C the
        // main loop notices at its next tick, as it always has, so that a
        // second Ctrl-C typed right after the first still finds the program
        // and leaves at once.
        dialog.WorkerEnded(g_interrupts.load() == 0);
    });
    if (!worker.joinable()) {
        dialog.Finish("closed", kExitClosed,
                      dialog.versionRecordUnusable()
                          ? "the version record vtm.brn can be neither read nor created"
                          : "the update could not be started");
        return kExitClosed;
    }
    // Detached, as in the window: a second Ctrl-C may end the process at any
    // moment, also between the worker's end and the next tick, and a thread
    // left unjoined there would count as leaked. Nothing of the worker's is
    // used after it has reported its end, and the worker releases the
    // libraries' per-thread state before that.
    worker.detach();
    while (!dialog.workerEnded())
        dialog.Pump(std::chrono::milliseconds(100));

    switch (dialog.outcome()) {
    case ConsoleDialog::Outcome::Completed:
        dialog.Finish("completed", kExitCompleted);
        return kExitCompleted;
    case ConsoleDialog::Outcome::Closed:
        dialog.Finish("closed", kExitClosed, g_interrupts.load() > 0 ? "cancelled" : "");
        return kExitClosed;
    default:
        dialog.Finish("stopped", kExitStopped);
        return kExitStopped;
    }
}
