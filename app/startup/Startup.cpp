/*
 * Reads slash switches from a command line and finds the installation directory.
 * ParseLaunchSwitches scans at most two slash-led tokens and keeps the value of each, and
 * ShouldRunLauncher tests those values. SelectInstallDirectory takes a given directory, resolved
 * and ending in '/', or else the directory of the running program, read from /proc/self/exe.
 */
#include "app/startup/Startup.h"

#include "platform/InstallDir.h"
#include "platform/TextScan.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* SkipBlanks(const char* p) {
    while (*p != '\0' && IsBlank(*p))
        ++p;
    return p;
}

} // namespace

// argv[0] is left out, so with no arguments the line is empty.
std::string JoinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

void ScanSwitchTokens(const char* commandLine, char (&first)[kSwitchTokenSize],
                      char (&second)[kSwitchTokenSize]) {
    std::memset(first, 0, sizeof first);
    std::memset(second, 0, sizeof second);
    const char* p = commandLine;
    // A line that does not start with '/' leaves both tokens empty.
    if (*p != '/')
        return;
    size_t length = 0;
    p = CopyNonBlankRun(SkipBlanks(p + 1), first, sizeof first, length);
    if (length == 0)
        return;
    p = SkipBlanks(p);
    // The second token is read only when the next non-blank character after the first token is
    // another '/'.
    if (*p != '/')
        return;
    CopyNonBlankRun(SkipBlanks(p + 1), second, sizeof second, length);
}

std::string SwitchValue(const char* token) {
    std::string value;
    bool seenName = false;
    const char* p = token;
    while (*p != '\0') {
        // Splits on '='. The first non-empty piece is the name and the last non-empty piece after
        // it is the value: "a=b=c" gives "c", while "x=" and "=y" both give "".
        const char* end = std::strchr(p, '=');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length > 0) {
            if (seenName)
                value.assign(p, length);
            seenName = true;
        }
        if (!end)
            break;
        p = end + 1;
    }
    return value;
}

LaunchSwitches ParseLaunchSwitches(const char* commandLine) {
    char first[kSwitchTokenSize];
    char second[kSwitchTokenSize];
    ScanSwitchTokens(commandLine, first, second);
    return LaunchSwitches{SwitchValue(first), SwitchValue(second)};
}

bool ShouldRunLauncher(const char* commandLine, const LaunchSwitches& switches) {
    return commandLine != nullptr && commandLine[0] != '\0' && switches.secondValue == "49" &&
           !switches.firstValue.empty();
}

std::string InstallDirectoryFromPath(const std::string& programPath) {
    const size_t slash = programPath.rfind('/');
    if (slash == std::string::npos)
        return programPath;
    // The trailing slash is kept, so "/opt/game/launcher" gives "/opt/game/"; a path with no slash
    // is returned whole.
    return programPath.substr(0, slash + 1);
}

std::string InstallDirectoryFromArgument(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved is used as given.
    std::string dir = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

bool SelectInstallDirectory(const std::string& argument) {
    if (argument.empty())
        return InitInstallDirectory();
    SetInstallDirectory(InstallDirectoryFromArgument(argument));
    return true;
}

bool InitInstallDirectory() {
    // The link's length is not known in advance; grow until it fits, so a
    // long path is never cut.
    std::vector<char> buffer(512);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0)
            return false;
        // readlink writes no terminator and cuts long paths silently. A result that fills the
        // whole buffer may have been cut, so only a shorter one is accepted; otherwise the buffer
        // doubles from 512 bytes up to 1 MiB.
        if (static_cast<size_t>(n) < buffer.size()) {
            SetInstallDirectory(
                InstallDirectoryFromPath(std::string(buffer.data(), static_cast<size_t>(n))));
            return true;
        }
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}
