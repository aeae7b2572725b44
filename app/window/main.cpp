// launcher: the windowed launcher.
//
//   launcher [--install-dir DIR] /name=value /name=49
//   launcher --help | --version
//
// Started by the game's start program; see CLauncherApp for what happens.
// --help and --version are answered before the toolkit starts, so they work
// without a display.
#include "LauncherVersion.h"
#include "app/startup/Startup.h"
#include "app/window/CLauncherApp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitUsage = 64;

constexpr char kUsage[] = "usage: launcher [--install-dir DIR] /NAME=VALUE /NAME=49\n"
                          "       launcher --help | --version\n";

constexpr char kHelp[] =
    "The game launcher window: brings the game installation up to the newest\n"
    "version from its patch servers and starts the game (DAz.exe) with Game Start.\n"
    "\n"
    "It is started by the game's start program (viroveveraz.exe) with two\n"
    "switches; the second value must be 49 and the first not empty. Started any\n"
    "other way, it hands control to the start program in the installation\n"
    "directory. A second start while the window is open brings that window forward.\n"
    "\n"
    "  --install-dir DIR  the installation directory (default: the program's own);\n"
    "                     only as the first argument\n"
    "  --version          print the version and exit (no display needed)\n"
    "  --help             print this help and exit (no display needed)\n"
    "\n"
    "Exit status:\n"
    "  0    the window was closed, the game started, or the start program or an\n"
    "       earlier window was handed control\n"
    "  64   wrong usage (--install-dir without a directory)\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("launcher %s\n", LAUNCHER_VERSION);
        return 0;
    }
    // --install-dir DIR, when it comes first, is ours; everything after it is
    // the start program's command line.
    std::string installDir;
    std::vector<char*> args(argv, argv + argc);
    if (args.size() >= 2 && std::strcmp(args[1], "--install-dir") == 0) {
        if (args.size() < 3) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        installDir = InstallDirectoryFromArgument(args[2]);
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    // The command line as given, before the toolkit takes its own options.
    const std::string commandLine = JoinCommandLine(count, args.data());

    // The web engine ends the whole process when started as root with its
    // sandbox on; as root the notice page runs without it instead.
    if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        std::fprintf(stderr, "launcher: running as root: the notice page has no browser sandbox\n");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // for the web view
    QApplication qapp(count, args.data());
    InstallUiMessageBoxes();
    CLauncherApp app(commandLine, installDir);
    int code = app.Run();

    // The patch worker may still be running and nothing waits for it: end
    // the process here instead of tearing objects down under its feet.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
