// launcher-console as a player's terminal or a script sees it: the real
// binary against TestHttpServer, its output read through pipes.
#include "Collector.h"
#include "PatchSite.h"

#include "LauncherVersion.h"
#include "support/StrictJson.h"

#include "platform/StringTable.h"
#include "update/AutoUpgrade.h"
#include "update/ControlFiles.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The result of one console run. exitCode is the exit status, or 128 plus the signal number when
// the process was killed. Each entry of `out` is a stdout line without its '\n'. `err` is stderr
// as raw text. `seconds` is the wall time from just before the fork until the child is reaped.
struct ConsoleRun {
    int exitCode = -1;
    std::vector<std::string> out; // stdout lines
    std::string err;
    double seconds = 0;
};

// Runs launcher-console on `installDir` with `options` (e.g. --json);
// `onLine` sees each stdout line as it comes and may signal the process.
// Position-log events go to `collectorUrl` when one is given and are dropped
// otherwise.
ConsoleRun RunConsole(const std::string& installDir,
                      std::function<void(const std::string&, pid_t)> onLine = nullptr,
                      const std::string& collectorUrl = "",
                      const std::vector<std::string>& options = {}) {
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // The collector address reaches the child only through this variable, and it is removed
        // when none is given so that no inherited value leaks into the run.
        if (collectorUrl.empty())
            unsetenv("VELREPORT_URL");
        else
            setenv("VELREPORT_URL", collectorUrl.c_str(), 1);
        std::vector<const char*> argv{"launcher-console"};
        for (const std::string& option : options)
            argv.push_back(option.c_str());
        // Options come before --install-dir, as in {"--json"} followed by "--install-dir" and the
        // directory.
        argv.insert(argv.end(), {"--install-dir", installDir.c_str(), nullptr});
        execv(LAUNCHER_CONSOLE_PATH, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // The parent must close its copies of the write ends, or read() would never return 0 and the
    // loop below would only end on the 30 s timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    ConsoleRun run;
    std::string partial;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    // Reads until both pipes have reached end of file. A poll timeout of 30 s or a poll error also
    // ends reading, and waitpid then still waits for the child.
    while (open > 0) {
        if (poll(fds, 2, 30000) <= 0)
            break;
        for (pollfd& p : fds) {
            // POLLHUP is accepted so that the final zero-length read happens and the fd gets
            // closed. An fd set to -1 is ignored by poll and skipped here.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            if (p.fd == errPipe[0]) {
                run.err.append(buffer, static_cast<size_t>(n));
                continue;
            }
            // Stdout is buffered until a newline, so text after the last '\n' never becomes a
            // line.
            partial.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = partial.find('\n')) != std::string::npos) {
                run.out.push_back(partial.substr(0, eol));
                partial.erase(0, eol + 1);
                // onLine runs synchronously while the child keeps running, so a callback can stop
                // or signal the child at an exact line. While a callback waits, the child may
                // block once the pipe buffer is full.
                if (onLine)
                    onLine(run.out.back(), child);
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, a SIGKILL gives 137 and a SIGINT gives 130, the values the tests below expect.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

struct ProgramRun {
    int exitCode = -1;
    std::string out;
};

// Runs `program` with `args` and without a display; its standard output,
// standard error discarded.
ProgramRun RunProgram(const char* program, const std::vector<std::string>& args) {
    int outPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], 1);
        close(outPipe[0]);
        // Stderr goes to /dev/null so it cannot fill an unread pipe and block the child.
        freopen("/dev/null", "w", stderr);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "xcb", 1); // a toolkit start would fail here
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    ProgramRun run;
    char buffer[4096];
    ssize_t n;
    // Reads stdout to end of file before reaping, so the child never blocks on a full pipe.
    while ((n = read(outPipe[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, static_cast<size_t>(n));
    close(outPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Matches the download counter (" kb") and the unpack bar text. These lines vary in number with
// timing, so sequence checks remove them.
bool IsProgressLine(const std::string& line) {
    return line.find(" kb") != std::string::npos || line.find("Unzip... [") != std::string::npos;
}

// Every output line of a --json run as a JSON object; a line that is not
// strictly one fails the test.
std::vector<JsonMembers> JsonRecords(const ConsoleRun& run) {
    std::vector<JsonMembers> records;
    for (const std::string& line : run.out) {
        JsonMembers members;
        std::string error;
        EXPECT_TRUE(ParseJsonObject(line, members, error)) << error << ": " << line;
        records.push_back(members);
    }
    return records;
}

// The status records of a --json run as "line N: TEXT", progress forms left out.
std::vector<std::string> StatusTexts(const std::vector<JsonMembers>& records) {
    std::vector<std::string> texts;
    for (const JsonMembers& r : records) {
        if (r.at("type") != "status")
            continue;
        // Rebuilds the plain-output form "line N: TEXT", so the JSON sequence can be compared with
        // the plain list and filtered by IsProgressLine.
        std::string text = "line " + r.at("line") + ": " + r.at("text");
        if (!IsProgressLine(text))
            texts.push_back(text);
    }
    return texts;
}

// The texts of the records of one type.
std::vector<std::string> TextsOf(const std::vector<JsonMembers>& records, const char* type) {
    std::vector<std::string> texts;
    for (const JsonMembers& r : records)
        if (r.at("type") == type)
            texts.push_back(r.at("text"));
    return texts;
}

// SetUp publishes version 1001 with two files, installs version 1000 and points UpdateUrl.ten at
// the site. Tests with several cases call SetUp again for each case on the same PatchSite, so the
// server's request counters carry over from case to case.
class ConsoleTest : public ::testing::Test {
public:
    void SetUp() override {
        site.ListThisServer();
        site.SetRemoteVersion(1001);
        site.PublishArchive(1001, {{"data/a.bin", "aaa"}, {"readme.txt", "version 1001"}});
        site.InstallBase(1000);
        WriteUpdateUrl(site.Url());
    }
    void WriteUpdateUrl(const std::string& patchListUrl) {
        // Three CRLF lines: the patch list URL, the notice page URL and the server name, which the
        // console prints as "Patch Server : Demo Server".
        WriteFile(site.install / "UpdateUrl.ten", EncodeText(patchListUrl + "\r\n" + patchListUrl +
                                                             "notice.html\r\nDemo Server\r\n"));
    }

    PatchSite site;
};

} // namespace

TEST_F(ConsoleTest, CompletedUpdatePrintsEachStatusChangeAndExitsZero) {
    // With checking on and check files that match the archive's contents, the run goes through the
    // check step and repairs nothing.
    site.SetCheckOn("1");
    site.PublishCheckFiles({{"readme.txt", "version 1001"}, {"data/a.bin", "aaa"}});
    ConsoleRun run = RunConsole(site.install.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_GE(run.out.size(), 3u);
    EXPECT_EQ(run.out[0], "line 4: Patch Server : Demo Server");
    EXPECT_EQ(run.out[1], "line 0: Connecting Server...");
    EXPECT_EQ(run.out.back(), "result: completed");
    std::vector<std::string> texts;
    for (const std::string& line : run.out)
        if (!IsProgressLine(line))
            texts.push_back(line);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "line 4: Patch Server : Demo Server", "line 0: Connecting Server...",
                         "line 0: Connecting Patch Server", "line 0: Get Version...",
                         "line 0: Updating...", "line 1: Current File : 1001.7z",
                         "line 0: ", "line 2: Check Files...",
                         "line 1: ", "line 2: ", "line 0: Update Completed.",
                         "line 0: Update Complete", "result: completed"}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(RecordedVersion(site.install.path()), 1001);
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), "version 1001");
}

TEST_F(ConsoleTest, EndsOfTheRunGiveTheirResultAndExitStatus) {
    struct Case {
        const char* name;
        std::function<void(ConsoleTest&)> setup;
        const char* result;
        int exitCode;
        std::vector<std::string> messages;
    } cases[] = {
        {"stopped: no server",
         [](ConsoleTest& t) { t.site.SetIpList("0\r\n"); },
         "result: stopped",
         1,
         {}},
        {"stopped: unpacking fails",
         [](ConsoleTest& t) { t.site.WriteServerFile("1001.7z", "no archive"); },
         "result: stopped",
         1,
         {}},
        {"closed: no UpdateUrl.ten",
         [](ConsoleTest& t) { std::remove((t.site.install / "UpdateUrl.ten").c_str()); },
         "result: closed",
         2,
         {std::string("message: ") + LoadStringResource(IDS_BAD_URL),
          std::string("message: ") + LoadStringResource(IDS_CANNOT_CONNECT)}},
    };
    // Exit status 1 goes with "stopped" and 2 with "closed". Each expected message must appear in
    // stderr as a whole line ending in '\n'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling SetUp again rewrites ip.txt, the archive, the version record and UpdateUrl.ten,
        // undoing whatever the previous case changed.
        SetUp();
        c.setup(*this);
        ConsoleRun run = RunConsole(site.install.path());
        EXPECT_EQ(run.exitCode, c.exitCode);
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), c.result);
        for (const std::string& m : c.messages)
            EXPECT_NE(run.err.find(m + "\n"), std::string::npos) << run.err;
    }
}

// --json for scripts: every line one JSON object, the same status sequence
// as the plain output, bars within their range, the result object last.
TEST_F(ConsoleTest, JsonModePrintsOneObjectPerLineForEveryStep) {
    site.SetCheckOn("1");
    site.PublishCheckFiles({{"readme.txt", "version 1001"}, {"data/a.bin", "aaa"}});
    ConsoleRun run = RunConsole(site.install.path(), nullptr, "", {"--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<JsonMembers> records = JsonRecords(run);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(
        StatusTexts(records),
        (std::vector<std::string>{
            "line 4: Patch Server : Demo Server", "line 0: Connecting Server...",
            "line 0: Connecting Patch Server", "line 0: Get Version...", "line 0: Updating...",
            "line 1: Current File : 1001.7z", "line 0: ", "line 2: Check Files...",
            "line 1: ", "line 2: ", "line 0: Update Completed.", "line 0: Update Complete"}));
    // Records the last position of each bar. Both bars must stay within 0..441 and end at 441.
    std::map<std::string, int> lastPos;
    for (const JsonMembers& r : records) {
        if (r.at("type") != "progress")
            continue;
        EXPECT_TRUE(r.at("bar") == "file" || r.at("bar") == "total") << r.at("bar");
        EXPECT_EQ(r.at("lower"), "0");
        EXPECT_EQ(r.at("upper"), "441");
        const int pos = std::stoi(r.at("pos"));
        EXPECT_TRUE(pos >= 0 && pos <= 441) << pos;
        lastPos[r.at("bar")] = pos;
    }
    EXPECT_EQ(lastPos["file"], 441);
    EXPECT_EQ(lastPos["total"], 441);
    const JsonMembers& result = records.back();
    EXPECT_EQ(result.at("type"), "result");
    EXPECT_EQ(result.at("result"), "completed");
    EXPECT_EQ(result.at("exit"), "0");
    EXPECT_EQ(result.at("status"), "Update Complete");
    // A completed run carries no "reason" member at all.
    EXPECT_EQ(result.count("reason"), 0u);
}

TEST_F(ConsoleTest, JsonResultSaysWhyTheUpdateDidNotComplete) {
    const std::string badUrl = LoadStringResource(IDS_BAD_URL);
    const std::string cannotConnect = LoadStringResource(IDS_CANNOT_CONNECT);
    struct Case {
        const char* name;
        std::function<void(ConsoleTest&)> setup;
        const char* result;
        int exitCode;
        std::string reason;
        std::vector<std::string> messages;
    } cases[] = {
        {"stopped: no server in the list",
         [](ConsoleTest& t) { t.site.SetIpList("0\r\n"); },
         "stopped",
         1,
         "Update Failure",
         {}},
        {"stopped: the version file is missing",
         [](ConsoleTest& t) { std::remove((t.site.root / "7version.txt").c_str()); },
         "stopped",
         1,
         cannotConnect,
         {cannotConnect}},
        {"closed: no UpdateUrl.ten",
         [](ConsoleTest& t) { std::remove((t.site.install / "UpdateUrl.ten").c_str()); },
         "closed",
         2,
         cannotConnect,
         {badUrl, cannotConnect}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        ConsoleRun run = RunConsole(site.install.path(), nullptr, "", {"--json"});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, "");
        std::vector<JsonMembers> records = JsonRecords(run);
        ASSERT_FALSE(records.empty());
        // The message records must equal the expected list exactly, in order. The case with no
        // listed server reports "Update Failure" without any message.
        EXPECT_EQ(TextsOf(records, "message"), c.messages);
        const JsonMembers& result = records.back();
        EXPECT_EQ(result.at("type"), "result");
        EXPECT_EQ(result.at("result"), c.result);
        EXPECT_EQ(result.at("exit"), std::to_string(c.exitCode));
        EXPECT_EQ(result.at("reason"), c.reason);
    }
}

// Texts come from files and servers: quotes, control characters and bytes
// that are not UTF-8 must still give valid JSON.
TEST_F(ConsoleTest, JsonStaysValidForHostileTexts) {
    // Holds a quote, a tab, a backslash, a control byte, a lone 0xff byte and a closing three-byte
    // sequence.
    const std::string name = std::string("Demo \"S\"\t\\\x01\xff") + "\xec\x84\x9c";
    WriteFile(site.install / "UpdateUrl.ten",
              EncodeText(site.Url() + "\r\n" + site.Url() + "notice.html\r\n" + name + "\r\n"));
    ConsoleRun run = RunConsole(site.install.path(), nullptr, "", {"--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<JsonMembers> records = JsonRecords(run);
    ASSERT_FALSE(records.empty());
    // Only the lone \xff changes, into \xef\xbf\xbd; the quote, tab, backslash, control byte and
    // final three bytes come back as they were.
    EXPECT_EQ(records.front().at("text"),
              "Patch Server : Demo \"S\"\t\\\x01\xef\xbf\xbd\xec\x84\x9c");
}

TEST_F(ConsoleTest, PositionLogEventsAreDeliveredBeforeTheProgramEnds) {
    struct Case {
        const char* name;
        std::function<void(ConsoleTest&)> setup;
        std::vector<std::string> events;
    } cases[] = {
        {"completed: start and completion",
         [](ConsoleTest&) {},
         {"id=(NULL)&value=251", "id=(NULL)&value=271"}},
        {"stopped: start only",
         [](ConsoleTest& t) { t.site.SetIpList("0\r\n"); },
         {"id=(NULL)&value=251"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        // A collector slow enough that the run ends while 271 is still queued.
        Collector collector(std::chrono::milliseconds(150));
        ConsoleRun run = RunConsole(site.install.path(), nullptr, collector.Url());
        // Every event, including one still queued behind the slow collector when the run ends,
        // must have reached the collector before RunConsole returns.
        EXPECT_EQ(collector.Bodies(), c.events);
        // The delivery wait must not stretch the run past 10 s.
        EXPECT_LT(run.seconds, 10);
    }
}

TEST_F(ConsoleTest, ProgressFormsArePrintedAtMostTenTimesASecond) {
    const std::string archive = Make7z({{"big.bin", RandomBytes(600000)}});
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int perTick; // progress texts of lines 0 and 2, and in --json the two bars
    } cases[] = {{"plain lines", {}, 2}, {"json", {"--json"}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Two replies are queued for the archive path, a whole body and then a trickle in
        // 1024-byte pieces, so the download lasts long enough for progress to be printed many
        // times.
        site.WriteServerFile("1001.7z", archive);
        site.server.QueueReply("/1001.7z", TestHttpServer::Body(archive));
        site.server.QueueReply("/1001.7z", TestHttpServer::Trickle(archive, 1024, 3));
        ConsoleRun run = RunConsole(site.install.path(), nullptr, "", c.options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        long progress = 0;
        if (c.options.empty()) {
            progress = std::count_if(run.out.begin(), run.out.end(), IsProgressLine);
            EXPECT_TRUE(Has(run.out, "line 1: Current File : 1001.7z"));
        } else {
            for (const JsonMembers& r : JsonRecords(run))
                progress += r.at("type") == "progress" ||
                            (r.at("type") == "status" && IsProgressLine(r.at("text")));
        }
        EXPECT_GT(progress, 0);
        // The allowance is perTick times the run's tenths of a second plus 2: a 1.5 s --json run
        // may print at most 4 × (15 + 2) = 68 progress records.
        EXPECT_LE(progress, static_cast<long>(c.perTick * (run.seconds * 10 + 2)));
    }
}

namespace {

// Waits until `pid` has stopped after SIGSTOP.
void WaitStopped(pid_t pid) {
    // The state letter in /proc/PID/stat comes two characters after the ')' that closes the
    // command name. rfind finds the last ')', in case the name itself holds one. After about 5000
    // tries at 1 ms each it returns without any result.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 5000; ++i) {
        const std::string stat = ReadFile(path);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T')
            return;
        usleep(1000);
    }
}

// GET requests for the archive so far (size requests are HEADs).
long Gets(const TestHttpServer& server) {
    const std::vector<std::string> heads = server.RequestHeads("/1001.7z");
    // Only requests starting with "GET " count, so HEAD requests for the size do not.
    return std::count_if(heads.begin(), heads.end(),
                         [](const std::string& head) { return head.compare(0, 4, "GET ") == 0; });
}

// Waits until `pid` has taken the signal `sig` sent to it: it is no longer
// pending for the process. False after 30 s.
bool WaitSignalTaken(pid_t pid, int sig) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    // ShdPnd is the hex mask of signals pending for the whole process; signal n is bit n-1, so
    // SIGINT (2) is 0x2.
    const unsigned long long bit = 1ULL << (sig - 1);
    for (int i = 0; i < 30000; ++i) {
        const std::string status = ReadFile(path);
        const size_t at = status.find("ShdPnd:\t");
        // Returns false when the status text has no ShdPnd line.
        if (at == std::string::npos)
            return false;
        // at + 8 skips "ShdPnd:\t", and the next 16 characters are parsed as hex.
        if ((std::stoull(status.substr(at + 8, 16), nullptr, 16) & bit) == 0)
            return true;
        usleep(1000);
    }
    return false;
}

} // namespace

// Ctrl-C while one large file unpacks: the unpacking stops in the middle of
// the file, the run ends as closed without an error, the installed copy and
// the record stay, the archive goes. The console is frozen at the first
// unpacking line and checked to be writing the file before the interrupt,
// so the interrupt is known to land inside it.
TEST_F(ConsoleTest, CtrlCWhileALargeFileUnpacksClosesQuietly) {
    bool checked = false;
    // Tries 192 MiB and then 512 MiB; `checked` ends the loop after the first size whose interrupt
    // landed inside the file.
    for (const off_t size : {off_t(192) << 20, off_t(512) << 20}) {
        SCOPED_TRACE(size);
        SetUp();
        site.InstallBase(1000, {{"data/big.pak", "installed copy"}});
        site.PublishArchive(1001, {{"data/big.pak", std::string(static_cast<size_t>(size), 'x')}});
        bool inside = false;
        ConsoleRun run = RunConsole(site.install.path(), [&](const std::string& line, pid_t pid) {
            // Acts only once per run, at the first unpacking line, and never again after a size
            // has been checked.
            if (checked || inside || line.rfind("line 0: Unzip... [", 0) != 0)
                return;
            // The child is stopped before the check, so the file cannot advance while it is
            // inspected. SIGINT stays pending until SIGCONT resumes the child, and SIGCONT is sent
            // either way so the child is never left stopped.
            kill(pid, SIGSTOP);
            WaitStopped(pid);
            // Well before its end, so that the few writes the worker thread
            // may make before the interrupt is handled cannot finish it.
            inside = WritingUnnamedFile(pid, site.install / "data/", size / 2);
            if (inside)
                kill(pid, SIGINT);
            kill(pid, SIGCONT);
        });
        // Without an interrupt inside the file, this run proves nothing and is not checked.
        if (!inside)
            continue; // unpacked before the check: try a larger file
        checked = true;
        EXPECT_EQ(run.exitCode, 2) << run.err;
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), "result: closed");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(Has(run.out, "line 0: Update FAILED!!"));
        ExpectCancelledBeforeBigFile(site);
        break;
    }
    // Skips rather than fails when both sizes were unpacked before the console could be stopped
    // inside them.
    if (!checked)
        GTEST_SKIP() << "the file was unpacked before the console could be stopped inside it";
}

TEST_F(ConsoleTest, CtrlCCancelsOnceAndLeavesAtOnceTheSecondTime) {
    const std::string archive = Make7z({{"big.bin", RandomBytes(400000)}});
    const std::string plainTrigger = "line 1: Current File : 1001.7z";
    const std::string jsonTrigger = R"({"type":"status","line":1,"text":"Current File : 1001.7z"})";
    struct Case {
        const char* name;
        int interrupts;
        bool json;
        int exitCode;
        const char* last;
    } cases[] = {
        {"once: confirmed cancel", 1, false, 2, "result: closed"},
        {"twice: leave at once", 2, false, 130, nullptr},
        {"once, json: the result says cancelled", 1, true, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        site.WriteServerFile("1001.7z", archive);
        site.server.QueueReply("/1001.7z", TestHttpServer::Body(archive));
        // The data request sends a little, then holds still.
        TestHttpServer::Reply held = TestHttpServer::StallAfter(archive, 4096);
        // A single interrupt stalls for 1 s. A double one stalls for 20 s, longer than the 10 s
        // limit below, so passing shows the second Ctrl-C leaves without waiting for the download.
        held.stallSeconds = c.interrupts == 1 ? 1 : 20;
        site.server.QueueReply("/1001.7z", held);
        bool sent = false;
        const std::string& trigger = c.json ? jsonTrigger : plainTrigger;
        // The same server serves every case, so counters are read before the run and compared as
        // differences.
        const long long before = site.server.BodyBytesSent("/1001.7z");
        const long getsBefore = Gets(site.server);
        ConsoleRun run = RunConsole(
            site.install.path(),
            [&](const std::string& line, pid_t pid) {
                if (!sent && line == trigger) {
                    sent = true;
                    // Interrupted while the data request is held: its first
                    // bytes are in, the rest does not come.
                    for (int i = 0; i < 30000 && Gets(site.server) == getsBefore; ++i)
                        usleep(1000);
                    EXPECT_EQ(site.server.BodyBytesSent("/1001.7z") - before, 4096);
                    // Each interrupt is taken before the next is sent: two
                    // pending ones would be one.
                    for (int i = 0; i < c.interrupts; ++i) {
                        kill(pid, SIGINT);
                        EXPECT_TRUE(WaitSignalTaken(pid, SIGINT));
                    }
                }
            },
            "", c.json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
        // Releases the held reply so it cannot linger into the next case.
        site.server.ReleaseStalls();
        EXPECT_TRUE(sent);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_LT(run.seconds, 10);
        // Only the confirmed-cancel cases (exit 2) check the output and files; for exit 130 only
        // the status and the time are checked.
        if (c.exitCode == 2) {
            ASSERT_FALSE(run.out.empty());
            if (c.json) {
                const JsonMembers result = JsonRecords(run).back();
                EXPECT_EQ(result.at("result"), "closed");
                EXPECT_EQ(result.at("reason"), "cancelled");
            } else {
                EXPECT_EQ(run.out.back(), c.last);
            }
            // After a cancel, the partial archive is removed and the record still says 1000.
            EXPECT_FALSE(FileExists(site.install / "1001.7z"));
            EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
        }
    }
}

TEST_F(ConsoleTest, OnATerminalTheStatusBlockIsRedrawnInPlace) {
    // A download of about a second, long enough for a speed to be measured.
    const std::string archive = Make7z({{"big.bin", RandomBytes(300000)}});
    site.WriteServerFile("1001.7z", archive);
    // A whole body and then a trickle in 4096-byte pieces, as in the progress test.
    site.server.QueueReply("/1001.7z", TestHttpServer::Body(archive));
    site.server.QueueReply("/1001.7z", TestHttpServer::Trickle(archive, 4096, 15));
    int master = -1;
    // forkpty makes the child's stdin, stdout and stderr a terminal, so the console uses its
    // in-place redraw rather than "line N:" logging.
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("VELREPORT_URL");
        execl(LAUNCHER_CONSOLE_PATH, "launcher-console", "--install-dir",
              site.install.path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            break;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the child has closed the terminal
        screen.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Cursor-up sequences redraw the block; no "line N:" log on a terminal.
    EXPECT_NE(screen.find("\x1b[5A"), std::string::npos);
    EXPECT_EQ(screen.find("line 0:"), std::string::npos);
    // The last "Current File" marks the start of the final drawn block, which must show the
    // completed state.
    size_t last = screen.rfind("Current File");
    ASSERT_NE(last, std::string::npos);
    std::string finalBlock = screen.substr(last);
    EXPECT_NE(finalBlock.find("Update Complete"), std::string::npos);
    EXPECT_NE(finalBlock.find("Patch Server : Demo Server"), std::string::npos);
    EXPECT_NE(finalBlock.find("100%"), std::string::npos);
    EXPECT_NE(finalBlock.find("result: completed"), std::string::npos);
    // Beside the bars while the archive came in: speed and time left.
    EXPECT_NE(screen.find("B/s  0:0"), std::string::npos);
    EXPECT_NE(screen.find(" left\r\n"), std::string::npos);
}

// What the operators' publish command writes is read by our own launcher: a
// base installation is brought to the newest tree, and the check list and
// the copies below CheckFiles/ repair a damaged file.
TEST(ConsolePublished, BaseInstallationReachesTheNewestTree) {
    // Version 1001 changes readme.txt and adds a map, 1002 is the same tree as 1001, and 1003
    // drops old.txt and adds config/game.ini.
    const FileTree v1000 = {{"readme.txt", "base"},
                            {"data/sound fx.pak", std::string(3000, 's')},
                            {"data/maps/start.map", "start"},
                            {"old.txt", "gone later"}};
    FileTree v1001 = v1000;
    v1001["readme.txt"] = "version 1001";
    v1001["data/maps/desert/dunes.map"] = "dunes";
    const FileTree v1002 = v1001; // nothing changed: an empty archive
    FileTree v1003 = v1002;
    v1003.erase("old.txt");
    v1003["config/game.ini"] = "[game]\n";

    struct Case {
        const char* name;
        const char* damaged; // a base file spoilt before the run, or nullptr
        std::vector<std::string> repaired;
        bool sign; // publish --sign-key: the launcher checks every file
    } cases[] = {
        {"clean base", nullptr, {}, false},
        {"damaged file with a space",
         "data/sound fx.pak",
         {"/CheckFiles/data/sound%20fx.pak"},
         false},
        {"signed, damaged file with a space",
         "data/sound fx.pak",
         {"/CheckFiles/data/sound%20fx.pak"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh version trees, output folder, install directory and server for each case, so no
        // request counts carry over.
        TempDir versions, out, install;
        WriteTree(versions / "1000/", v1000);
        WriteTree(versions / "1001/", v1001);
        WriteTree(versions / "1002/", v1002);
        WriteTree(versions / "1003/", v1003);
        TestHttpServer server;
        server.ServeDirectory(out.path());
        // The same server is given twice to publish, once with the trailing slash and once
        // without.
        std::string bare = server.BaseUrl();
        bare.pop_back(); // publish adds the slash
        std::vector<std::string> publish = {"publish",        "--versions",   versions.path(),
                                            "--out",          out.path(),     "--server-url",
                                            server.BaseUrl(), "--server-url", bare,
                                            "--server-name",  "Demo Server"};
        if (c.sign) {
            ASSERT_EQ(
                RunProgram(PATCHTOOL_PATH, {"keygen", "--out", versions / "release.key"}).exitCode,
                0);
            // The key made by keygen is passed to publish, and the run must then fetch
            // 7manifest.txt.
            publish.insert(publish.end(), {"--sign-key", versions / "release.key"});
        }
        ASSERT_EQ(RunProgram(PATCHTOOL_PATH, publish).exitCode, 0);

        // The install is built by hand from the 1000 tree and takes UpdateUrl.ten from what
        // publish wrote.
        WriteTree(install.path(), v1000);
        WriteFile(install / "UpdateUrl.ten", ReadFile(out / "UpdateUrl.ten"));
        WriteVersionRecord(install / "vtm.brn", 1000);
        if (c.damaged)
            WriteFile(install / c.damaged, "spoilt");

        ConsoleRun run = RunConsole(install.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.front(), "line 4: Patch Server : Demo Server");
        EXPECT_EQ(run.out.back(), "result: completed");
        EXPECT_EQ(RecordedVersion(install.path()), 1003);
        for (const auto& [name, content] : v1003)
            EXPECT_EQ(ReadFile(install / name), content) << name;
        EXPECT_EQ(ReadFile(install / "old.txt"), "gone later"); // removals are not carried
        for (int v = 1001; v <= 1003; ++v)
            EXPECT_FALSE(FileExists(install / (std::to_string(v) + ".7z"))) << v;
        std::vector<std::string> repaired;
        // Collects distinct CheckFiles paths in first-request order, leaving out the two control
        // files. A damaged name with a space is requested as "%20".
        for (const std::string& path : server.RequestPaths())
            if (path.rfind("/CheckFiles/", 0) == 0 && path != "/CheckFiles/CheckOn.txt" &&
                path != "/CheckFiles/CheckFileListW.ten" &&
                std::find(repaired.begin(), repaired.end(), path) == repaired.end())
                repaired.push_back(path);
        EXPECT_EQ(repaired, c.repaired);
        EXPECT_EQ(server.RequestCount("/7manifest.txt") > 0, c.sign);
    }
}

// Linux file names are bytes: an installation directory and archive items
// whose names are Latin-1 (not UTF-8) keep exactly those bytes through a
// whole update.
TEST_F(ConsoleTest, NamesThatAreNotUtf8KeepTheirBytes) {
    // The final byte 0xe9 is not valid UTF-8 on its own.
    const std::string cafe = "caf\xe9";
    TempDir tree;
    WriteTree(tree.path(), {{cafe + "/men\xfa.txt", "menu"}, {"readme.txt", "version 1001"}});
    // 7zz reads its list files as UTF-8 only; the names go as arguments.
    pid_t child = fork();
    if (child == 0) {
        if (chdir(tree.path().c_str()) != 0)
            _exit(127);
        const std::string out = tree / "1001.7z";
        execlp("7zz", "7zz", "a", "-t7z", "-bso0", "-bsp0", out.c_str(), cafe.c_str(), "readme.txt",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Replaces the archive that SetUp served.
    site.WriteServerFile("1001.7z", ReadFile(tree / "1001.7z"));

    // The installation sits in a folder named with the Latin-1 bytes. Copying vtm.brn and
    // UpdateUrl.ten makes it an installation of version 1000 that points at the same server.
    const std::string install = site.install / (cafe + "/");
    std::filesystem::create_directory(install);
    for (const char* name : {"vtm.brn", "UpdateUrl.ten"})
        std::filesystem::copy_file(site.install / name, install + name);

    ConsoleRun run = RunConsole(install);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), "result: completed");
    EXPECT_EQ(RecordedVersion(install), 1001);
    EXPECT_EQ(ReadFile(install + "readme.txt"), "version 1001");
    EXPECT_EQ(ReadFile(install + cafe + "/men\xfa.txt"), "menu");
    EXPECT_FALSE(FileExists(install + "1001.7z"));
}

// --help and --version of every program, answered without a display; the
// help lists the exit statuses.
TEST(ConsolePrograms, EveryProgramAnswersHelpAndVersion) {
    struct Program {
        const char* name;
        const char* path;
    };
    // The window launcher is checked only when its path is defined.
    std::vector<Program> programs = {{"launcher-console", LAUNCHER_CONSOLE_PATH},
                                     {"patchtool", PATCHTOOL_PATH}};
#ifdef LAUNCHER_WINDOW_PATH
    programs.push_back({"launcher", LAUNCHER_WINDOW_PATH});
#endif
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        ProgramRun version = RunProgram(p.path, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(p.name) + " " + LAUNCHER_VERSION + "\n");
        ProgramRun help = RunProgram(p.path, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        // rfind(..., 0) == 0 checks that the help text begins with "usage: " and the program name.
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + p.name, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("Exit status:\n  0 "), std::string::npos) << help.out;
    }
    // An unknown option must end launcher-console with status 64.
    EXPECT_EQ(RunProgram(LAUNCHER_CONSOLE_PATH, {"--no-such-option"}).exitCode, 64);
}

TEST_F(ConsoleTest, LauncherKilledMidArchiveIsResumedByTheNextRun) {
    // 4 MiB that does not compress; the first run's data request stops at
    // half of it and is killed there, as a power cut would stop it.
    const std::string archive =
        Make7z({{"big.bin", RandomBytes(4 << 20, 11)}, {"readme.txt", "version 1001"}});
    site.WriteServerFile("1001.7z", archive);
    // Half of the archive's size; the server stalls the data there.
    const long long half = static_cast<long long>(archive.size()) / 2;
    site.server.CutFileAt("/1001.7z", {half}, TestHttpServer::Reply::After::Stall);
    // The kb counter line whose first number is half / 1024 in kb, formatted as the console
    // formats it, about 2048 for an archive just over 4 MiB.
    const std::string atHalf =
        "line 0: " + std::string(FormatThousands(static_cast<int>(half / 1024)));
    bool killed = false;
    ConsoleRun first = RunConsole(site.install.path(), [&](const std::string& line, pid_t pid) {
        // Requiring " / " after the number matches the counter at exactly half, not a larger
        // number with the same leading digits.
        if (!killed && line.rfind(atHalf + " / ", 0) == 0) {
            killed = true;
            // SIGKILL gives the console no chance to clean up, so the partial archive and its
            // .resume file stay for the next run.
            kill(pid, SIGKILL);
        }
    });
    site.server.ReleaseStalls();
    ASSERT_TRUE(killed);
    EXPECT_EQ(first.exitCode, 128 + SIGKILL);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
    EXPECT_TRUE(FileExists(site.install / "1001.7z.resume"));

    // Counts only the bytes sent from here on, to measure what the second run fetched.
    const long long before = site.server.BodyBytesSent("/1001.7z");
    ConsoleRun second = RunConsole(site.install.path());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(RecordedVersion(site.install.path()), 1001);
    EXPECT_EQ(ReadFile(site.install / "big.bin"), RandomBytes(4 << 20, 11));
    EXPECT_FALSE(FileExists(site.install / "1001.7z"));
    EXPECT_FALSE(FileExists(site.install / "1001.7z.resume"));
    // Only what had not reached the disk is fetched again (at most the
    // download's 1 MiB buffer).
    EXPECT_LE(site.server.BodyBytesSent("/1001.7z") - before,
              static_cast<long long>(archive.size()) - half + (1 << 20));
}
