/*
 * Starts programs and URLs without waiting for them: executables are spawned directly, anything
 * else goes through xdg-open. SpawnDetached forks a helper that spawns the target and reports over
 * a pipe only whether the spawn worked, while the callback form of OpenUrlExternally keeps
 * xdg-open as a QProcess child to see its exit status.
 */
#include "platform/ui/Shell.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Starts argv[0] (searched on PATH when `searchPath`) in `workingDir`,
// detached: a helper child starts it and exits at once, so the program
// becomes a child of init and never lingers as a zombie of ours.
bool SpawnDetached(const std::vector<std::string>& argv, const std::string& workingDir,
                   bool searchPath) {
    if (argv.empty() || argv[0].empty())
        return false;
    // cargv points into argv's strings and is built before fork, so the helper child allocates
    // nothing.
    std::vector<char*> cargv;
    for (const std::string& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    int pipeFd[2];
    // O_CLOEXEC keeps both pipe ends out of the spawned program.
    if (pipe2(pipeFd, O_CLOEXEC) != 0)
        return false;
    pid_t helper = fork();
    if (helper < 0) {
        close(pipeFd[0]);
        close(pipeFd[1]);
        return false;
    }
    if (helper == 0) {
        // Only async-signal-safe calls from here on.
        close(pipeFd[0]);
        // A new session detaches the helper and the program it spawns from the launcher's process
        // group and terminal.
        setsid();
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) {
            char fail = 1;
            (void)!write(pipeFd[1], &fail, 1);
            _exit(1);
        }
        pid_t child;
        int rc = searchPath
                     ? posix_spawnp(&child, cargv[0], nullptr, nullptr, cargv.data(), environ)
                     : posix_spawn(&child, cargv[0], nullptr, nullptr, cargv.data(), environ);
        char result = rc == 0 ? 0 : 1;
        (void)!write(pipeFd[1], &result, 1);
        _exit(0);
    }
    close(pipeFd[1]);
    // Starting at 1 makes a helper that exits without writing (read returns 0) count as a failure.
    char result = 1;
    ssize_t n;
    do {
        n = read(pipeFd[0], &result, 1);
    } while (n < 0 && errno == EINTR);
    close(pipeFd[0]);
    int status = 0;
    // Reaping the helper, which exits right after writing, leaves no zombie; the program it
    // spawned is orphaned, not ours.
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    return n == 1 && result == 0;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

bool ShellExecuteOpen(const std::string& file, const std::vector<std::string>& args,
                      const std::string& workingDir) {
    // Example: an executable /usr/bin/tool runs as {file, args...} without a PATH search; a
    // document runs as xdg-open file and `args` are dropped.
    if (IsExecutableFile(file)) {
        std::vector<std::string> argv{file};
        argv.insert(argv.end(), args.begin(), args.end());
        return SpawnDetached(argv, workingDir, false);
    }
    return SpawnDetached({"xdg-open", file}, workingDir, true);
}

bool OpenUrlExternally(const std::string& url) {
    if (url.empty())
        return false;
    return SpawnDetached({"xdg-open", url}, std::string(), true);
}

bool OpenUrlExternally(const std::string& url, std::function<void()> onFailure) {
    if (url.empty())
        return false;
    if (!onFailure)
        return OpenUrlExternally(url);
    // Parented to the application object and freed by its finished handler, so it outlives this
    // call.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({QString::fromStdString(url)});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Its own session, as for every program we start: the browser must not
    // go when the launcher does.
    process->setChildProcessModifier([] { setsid(); });
    QObject::connect(process, &QProcess::finished, process,
                     [process, onFailure](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status != QProcess::NormalExit || code != 0)
                             onFailure();
                     });
    process->start();
    // A process that fails to start never emits finished, so it is deleted here and onFailure
    // never runs.
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    return true;
}

std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    // operator>> skips any whitespace, so runs of blanks, tabs or newlines separate words and
    // blank text gives no words.
    while (in >> word)
        out.push_back(word);
    return out;
}
