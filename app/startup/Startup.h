// Start-up decisions shared by both front-ends: the command-line switches,
// whether the launcher runs or hands over to the start program, and the
// installation directory.
//
// The start program passes two switches, "/name=value /name=value"; the
// launcher runs when the second value is exactly "49" and the first is not
// empty. Plain functions without state except InitInstallDirectory, which
// sets the process-wide installation directory; call them on the main
// thread during start-up.
#pragma once

#include <cstddef>
#include <string>

// Size of a switch token buffer: 255 characters and the terminating NUL.
constexpr size_t kSwitchTokenSize = 256;

// The text after the program name, as one line: the arguments joined by
// single spaces.
std::string JoinCommandLine(int argc, const char* const* argv);

// The "/%s /%s" scan: a slash, a run of non-blank characters (leading blanks
// skipped) into `first`, optional blanks, a slash, a run of non-blank
// characters into `second`. Both are filled with zeros first; whatever does
// not match leaves the rest empty (a line that does not start with a slash
// fills neither). A longer token is cut to 255 characters and the rest of it
// skipped, so the second token is still found.
void ScanSwitchTokens(const char* commandLine, char (&first)[kSwitchTokenSize],
                      char (&second)[kSwitchTokenSize]);

// The value of one switch token: the token is split at "=" characters, empty
// pieces skipped; the first piece is the name, the last further piece the
// value. Empty when there is no piece after the name. UTF-8 characters are
// never split, since "=" never occurs inside one.
std::string SwitchValue(const char* token);

struct LaunchSwitches {
    std::string firstValue;
    std::string secondValue;
};

// Scan and value extraction together.
LaunchSwitches ParseLaunchSwitches(const char* commandLine);

// True when the launcher window (or console update) runs: the command line
// is not empty, the second value is exactly "49" and the first value is not
// empty. Otherwise the start program is handed control.
bool ShouldRunLauncher(const char* commandLine, const LaunchSwitches& switches);

// The directory part of a program path, ending with '/': everything up to and
// including the last '/'. A path without '/' stays whole.
std::string InstallDirectoryFromPath(const std::string& programPath);

// An installation directory given on the command line, as an absolute path
// ending with '/' (symbolic links resolved); a path that cannot be resolved
// is kept as given, with the '/' added.
std::string InstallDirectoryFromArgument(const std::string& path);

// Sets the installation directory from /proc/self/exe. False, with the
// directory left as it was, when the program's path cannot be read.
bool InitInstallDirectory();

// The installation directory of both front-ends: `argument` (from
// --install-dir, resolved with InstallDirectoryFromArgument) when it is not
// empty, else the program's own directory. False when the program's own
// directory was needed and cannot be found.
bool SelectInstallDirectory(const std::string& argument);
