// The windowed program started as a real process from a copy in a fresh
// installation directory: the switch decision, the hand-off to the start
// program and the single-instance check.
#include "WindowKit.h"
#include "app/window/CLauncherApp.h"
#include "support/TestHttpServer.h"
#include "update/ControlFiles.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Starts the copied program as a child process with a controlled environment; the destructor kills
// a program that is still running.
class LauncherProcess {
public:
    // `watch`, when given, is held by the program and every program it starts.
    LauncherProcess(const std::string& dir, const std::string& runtimeDir, const QStringList& args,
                    const std::string& pathPrefix = "", ProgramWatch* watch = nullptr) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!pathPrefix.empty())
            env.insert("PATH", QString::fromStdString(pathPrefix) + ":" + env.value("PATH"));
        // WindowListening looks for the socket LaunchMorvi under this directory, so each test has
        // its own socket.
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // VELREPORT_URL is removed, so the child does not inherit any value set for the test run.
        env.remove("VELREPORT_URL");
        process.setProcessEnvironment(env);
        // The child starts in "/", so a recorded working directory equal to the installation
        // directory shows that the program changed into it before the hand-off.
        process.setWorkingDirectory("/");
        if (watch)
            process.setChildProcessModifier(watch->ChildModifier());
        process.start(QString::fromStdString(dir + "launcher"), args);
        process.waitForStarted();
    }
    ~LauncherProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool Ended(int ms) { return process.waitForFinished(ms); }
    void Kill() {
        process.kill();
        process.waitForFinished(30000);
    }
    QProcess process;
};

class LauncherAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The private runtime directory is made mode 0700.
        chmod(runtime.path().c_str(), 0700);
        // The copy sits in the installation directory, so the program's own directory is the
        // installation.
        std::filesystem::copy_file(LAUNCHER_BINARY, install / "launcher");
        chmod((install / "launcher").c_str(), 0755);
        WriteRecordingProgram(install.path(), "viroveveraz.exe");
        // A patch list that never answers keeps a started window busy and open.
        server.SetReply("/ip.txt", TestHttpServer::StallAfter("1\r\n", 0));
        // The update address file points at the test server and is written through EncodeText.
        WriteFile(install / "UpdateUrl.ten", EncodeText(server.BaseUrl() + "\r\n\r\nalpha\r\n"));
    }
    // Releasing the stalled replies lets the server shut down.
    void TearDown() override { server.ReleaseStalls(); }
    bool WindowListening(int timeoutMs) {
        return SpinUntil(
            [&] {
                QLocalSocket socket;
                // A connection succeeds only while a window is listening; each try waits up to 100
                // ms, and SpinUntil repeats it until timeoutMs.
                socket.connectToServer(QString::fromStdString(runtime / "LaunchMorvi"));
                return socket.waitForConnected(100);
            },
            timeoutMs);
    }

    TempDir install, runtime;
    TestHttpServer server;
};

struct SwitchCase {
    const char* name;
    QStringList args;
    bool window;
};

class SwitchDecisionTest : public LauncherAppTest,
                           public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchDecisionTest, RunsTheWindowOrHandsOverToTheStartProgram) {
    const SwitchCase& c = GetParam();
    ProgramWatch started;
    LauncherProcess launcher(install.path(), runtime.path(), c.args, "", &started);
    if (c.window) {
        EXPECT_TRUE(WindowListening(10000));
        // A hand-off would have come before the window: once the window and
        // whatever it started have ended, the record is complete.
        launcher.Kill();
        ASSERT_TRUE(started.AllEnded());
        // timeoutMs 0 reads the log once: it must be empty, because the window ran and nothing was
        // handed off.
        EXPECT_TRUE(RecordedStarts(install.path(), "viroveveraz.exe", 1, 0).empty());
        return;
    }
    ASSERT_TRUE(launcher.Ended(15000));
    std::vector<std::string> starts = RecordedStarts(install.path(), "viroveveraz.exe");
    // The trailing "/" is removed to match the pwd output: "/tmp/x/" becomes "/tmp/x", and
    // "/tmp/x|" means the start program ran in the installation with no arguments.
    std::string dir = install.path().substr(0, install.path().size() - 1);
    EXPECT_EQ(starts, std::vector<std::string>{dir + "|"});
}

// Only "/user=<value>" followed by "/mode=49", written exactly that way, opens the window; 490, 4,
// 049, a missing value or a missing slash leads to a hand-off, while "a=b" as the value still
// opens it.
INSTANTIATE_TEST_SUITE_P(
    Window, SwitchDecisionTest,
    ::testing::Values(SwitchCase{"NoCommandLine", {}, false},
                      SwitchCase{"Right", {"/user=abc", "/mode=49"}, true},
                      SwitchCase{"SecondIs490", {"/user=abc", "/mode=490"}, false},
                      SwitchCase{"SecondIs4", {"/user=abc", "/mode=4"}, false},
                      SwitchCase{"SecondIs049", {"/user=abc", "/mode=049"}, false},
                      SwitchCase{"FirstWithoutValue", {"/user", "/mode=49"}, false},
                      SwitchCase{"LastPieceWins", {"/user=a=b", "/mode=49"}, true},
                      SwitchCase{"NoLeadingSlash", {"user=abc", "/mode=49"}, false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST_F(LauncherAppTest, AStartProgramThatIsNotExecutableIsHandedToTheDesktop) {
    TempDir bin;
    WriteRecordingProgram(bin.path(), "xdg-open");
    // Mode 0644 makes the start program not executable; xdg-open then receives its full path and
    // runs with the installation as its working directory.
    chmod((install / "viroveveraz.exe").c_str(), 0644);
    ProgramWatch started;
    LauncherProcess launcher(install.path(), runtime.path(), {}, bin.path(), &started);
    ASSERT_TRUE(launcher.Ended(15000));
    ASSERT_TRUE(started.AllEnded());
    std::string dir = install.path().substr(0, install.path().size() - 1);
    EXPECT_EQ(RecordedStarts(bin.path(), "xdg-open", 1, 0),
              std::vector<std::string>{dir + "|" + install.path() + "viroveveraz.exe"});
    EXPECT_TRUE(RecordedStarts(install.path(), "viroveveraz.exe", 1, 0).empty());
}

// An installed program (here the one in the build tree) pointed at the game
// with --install-dir: the switch decision and the hand-off use that
// directory, not the program's own.
TEST_F(LauncherAppTest, InstallDirOptionPointsTheProgramAtTheGame) {
    const std::string programDir =
        std::filesystem::path(LAUNCHER_BINARY).parent_path().string() + "/";
    const QString dirArg = QString::fromStdString(install.path());
    {
        // The program runs from the build tree and reaches the installation only through
        // --install-dir.
        LauncherProcess handOff(programDir, runtime.path(), {"--install-dir", dirArg});
        ASSERT_TRUE(handOff.Ended(15000));
        std::string dir = install.path().substr(0, install.path().size() - 1);
        EXPECT_EQ(RecordedStarts(install.path(), "viroveveraz.exe"),
                  std::vector<std::string>{dir + "|"});
    }
    ProgramWatch started;
    LauncherProcess window(programDir, runtime.path(),
                           {"--install-dir", dirArg, "/user=abc", "/mode=49"}, "", &started);
    EXPECT_TRUE(WindowListening(10000));
    window.Kill();
    ASSERT_TRUE(started.AllEnded());
    // Asking for 2 lines with timeout 0 reads the log once: the single line is the earlier
    // hand-off, so the window started nothing.
    EXPECT_EQ(RecordedStarts(install.path(), "viroveveraz.exe", 2, 0).size(), 1u);
}

TEST_F(LauncherAppTest, ASecondStartWhileTheWindowIsOpenEndsQuietly) {
    ProgramWatch started;
    LauncherProcess first(install.path(), runtime.path(), {"/user=abc", "/mode=49"}, "", &started);
    ASSERT_TRUE(WindowListening(10000));
    // Neither a plain start nor a window start may open a second window; each one ends within 10 s
    // while the first keeps running.
    for (const QStringList& args : {QStringList{}, QStringList{"/user=abc", "/mode=49"}}) {
        LauncherProcess second(install.path(), runtime.path(), args, "", &started);
        EXPECT_TRUE(second.Ended(10000));
    }
    EXPECT_EQ(first.process.state(), QProcess::Running);
    first.Kill();
    ASSERT_TRUE(started.AllEnded());
    EXPECT_TRUE(RecordedStarts(install.path(), "viroveveraz.exe", 1, 0).empty());
}

TEST_F(LauncherAppTest, AStaleSocketFromACrashedLauncherDoesNotBlockTheWindow) {
    {
        // Leaving this scope kills the process, which leaves no chance to remove its socket file.
        LauncherProcess crashed(install.path(), runtime.path(), {"/user=abc", "/mode=49"});
        ASSERT_TRUE(WindowListening(10000));
    } // killed: its socket file stays behind
    ASSERT_TRUE(QFile::exists(QString::fromStdString(runtime / "LaunchMorvi")));
    LauncherProcess next(install.path(), runtime.path(), {"/user=abc", "/mode=49"});
    EXPECT_TRUE(WindowListening(10000));
    // The new window serves: a further start is handed over to it and ends.
    LauncherProcess further(install.path(), runtime.path(), {"/user=abc", "/mode=49"});
    EXPECT_TRUE(further.Ended(10000));
    EXPECT_EQ(next.process.state(), QProcess::Running);
}

TEST(LauncherAppStart, WithoutSwitchesAndWithoutTheStartProgramItSaysHowToStartTheGame) {
    TempDir install, runtime; // an installation without the start program
    chmod(runtime.path().c_str(), 0700);
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    // CLauncherApp runs in this process, so the runtime directory is set here and restored
    // afterwards.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    BoxAnswerer boxes({QMessageBox::Ok});
    QString title;
    // The title is read while the box is open; after the answer, OpenMessageBox would return null.
    boxes.OnOpen([&] { title = OpenMessageBox() ? OpenMessageBox()->windowTitle() : "?"; });
    {
        // The block destroys the app before XDG_RUNTIME_DIR is restored.
        CLauncherApp app("", install.path());
        EXPECT_FALSE(app.InitInstance());
    }
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"The game must be started through its start program, "
                                       "viroveveraz.exe."});
    EXPECT_EQ(title, "LaunchMorvi");
}

} // namespace
