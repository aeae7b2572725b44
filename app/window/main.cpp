// launcher: the windowed launcher.
//
//   launcher /name=value /name=49
//
// Started by the game's start program; see CLauncherApp for what happens.
#include "app/startup/Startup.h"
#include "app/window/CLauncherApp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    // The command line as given, before the toolkit takes its own options.
    const std::string commandLine = JoinCommandLine(argc, argv);

    // The web engine ends the whole process when started as root with its
    // sandbox on; as root the notice page runs without it instead.
    if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        std::fprintf(stderr, "launcher: running as root: the notice page has no browser sandbox\n");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // for the web view
    QApplication qapp(argc, argv);
    InstallUiMessageBoxes();
    CLauncherApp app(commandLine);
    int code = app.Run();

    // The patch worker may still be running and nothing waits for it: end
    // the process here instead of tearing objects down under its feet.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
