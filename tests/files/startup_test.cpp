/*
 * Checks how a launcher command line is split into two slash-led switch tokens, how a value is
 * taken from each token, and when the pair lets the launcher run. It also covers joining argv into
 * that command line and finding the installation directory from a path or from the running
 * program. Each table row is traced through both the parser and the run decision, so one row pins
 * down both.
 */
#include "app/startup/Startup.h"
#include "platform/InstallDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <unistd.h>

// The rows show the launcher runs only with a non-empty first value and a second value of exactly
// "49". Without a blank between tokens, "user=abc/mode=49" is one token whose last piece is "49".
// The 255 cap counts the token without its slash, so "user=" plus 300 'v' keeps 5 + 250
// characters.
TEST(StartupSwitches, LaunchDecisionTable) {
    const std::string longValue(300, 'v');
    struct Case {
        const char* name;
        std::string commandLine;
        std::string first, second;
        bool runs;
    } cases[] = {
        {"no command line", "", "", "", false},
        {"usual start", "/user=abc /mode=49", "abc", "49", true},
        {"second value 490", "/user=abc /mode=490", "abc", "490", false},
        {"second value 4", "/user=abc /mode=4", "abc", "4", false},
        {"second value 049", "/user=abc /mode=049", "abc", "049", false},
        {"first token without =", "/user /mode=49", "", "49", false},
        {"last piece wins", "/user=a=b /mode=49", "b", "49", true},
        {"empty pieces skipped", "/user==abc= /mode=49", "abc", "49", true},
        {"leading = makes the value the name", "/=abc /mode=49", "", "49", false},
        {"no leading slash", "user=abc /mode=49", "", "", false},
        {"leading blank before the slash", " /user=abc /mode=49", "", "", false},
        {"blanks after the slashes", "/ user=abc /\tmode=49", "abc", "49", true},
        {"several blanks between", "/user=abc  \t /mode=49", "abc", "49", true},
        {"no blank between the tokens", "/user=abc/mode=49", "49", "", false},
        {"second slash missing", "/user=abc mode=49", "abc", "", false},
        {"text after the second token", "/user=abc /mode=49 more", "abc", "49", true},
        {"lone slash", "/", "", "", false},
        {"UTF-8 value", "/user=\xED\x95\x9C\xEA\xB5\xAD /mode=49", "\xED\x95\x9C\xEA\xB5\xAD", "49",
         true},
        {"long first token cut to 255", "/user=" + longValue + " /mode=49",
         std::string(255 - 5, 'v'), "49", true},
        {"long second token cut", "/user=abc /mode=" + longValue, "abc", std::string(250, 'v'),
         false},
    };
    // The same C string goes to both calls, so the run decision sees the raw line as well as the
    // parsed switches.
    for (const auto& c : cases) {
        const LaunchSwitches s = ParseLaunchSwitches(c.commandLine.c_str());
        EXPECT_EQ(s.firstValue, c.first) << c.name;
        EXPECT_EQ(s.secondValue, c.second) << c.name;
        EXPECT_EQ(ShouldRunLauncher(c.commandLine.c_str(), s), c.runs) << c.name;
    }
}

// The guard bytes sit right after each token buffer and are pre-filled with '#', so any write past
// kSwitchTokenSize bytes, terminator included, changes them. Each 1000-character token must come
// back cut to kSwitchTokenSize - 1 characters.
TEST(StartupSwitches, ScanNeverOverrunsTheTokenBuffers) {
    struct Guarded {
        char first[kSwitchTokenSize];
        char guard1[8];
        char second[kSwitchTokenSize];
        char guard2[8];
    } g;
    std::memset(&g, '#', sizeof g);
    const std::string line = "/" + std::string(1000, 'a') + " /" + std::string(1000, 'b');
    ScanSwitchTokens(line.c_str(), g.first, g.second);
    EXPECT_EQ(std::strlen(g.first), kSwitchTokenSize - 1);
    EXPECT_EQ(std::strlen(g.second), kSwitchTokenSize - 1);
    EXPECT_EQ(std::string(g.guard1, 8), std::string(8, '#'));
    EXPECT_EQ(std::string(g.guard2, 8), std::string(8, '#'));
}

// Empty pieces between '=' signs are dropped, the first remaining piece is the name and the value
// is the last remaining piece after it. "=abc" therefore has only a name and an empty value.
TEST(StartupSwitches, SwitchValueTable) {
    struct Case {
        const char* token;
        const char* value;
    } cases[] = {
        {"", ""},
        {"name", ""},
        {"name=", ""},
        {"=", ""},
        {"==", ""},
        {"a=b", "b"},
        {"a==b", "b"},
        {"a=b=c", "c"},
        {"=a=b", "b"},
        {"a=b=", "b"},
        {"\xEC\x95=\xEC\x95\x88", "\xEC\x95\x88"}, // bytes of a character are never a separator
    };
    for (const auto& c : cases)
        EXPECT_EQ(SwitchValue(c.token), c.value) << c.token;
}

// The first argument is skipped and the rest are joined with single blanks.
TEST(StartupSwitches, JoinCommandLine) {
    const char* none[] = {"launcher"};
    const char* two[] = {"launcher", "/user=abc", "/mode=49"};
    EXPECT_EQ(JoinCommandLine(1, none), "");
    EXPECT_EQ(JoinCommandLine(3, two), "/user=abc /mode=49");
}

// Only '/' separates directories, so a backslash stays part of a name. A path without any '/'
// comes back unchanged, and a path already ending in '/' is kept whole.
TEST(StartupInstallDirectory, FromPathAndFromTheRunningProgram) {
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/A/B/launcher", "/A/B/"}, {"/launcher", "/"}, {"/a b/c\\d/launcher", "/a b/c\\d/"},
        {"launcher", "launcher"},   {"/A/B/", "/A/B/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallDirectoryFromPath(c.path), c.dir) << c.path;

    // readlink writes no terminator, so the buffer is zeroed and one byte is held back for it.
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Clearing the stored directory first makes InitInstallDirectory derive it from the running
    // program rather than keep an earlier value.
    SetInstallDirectory("");
    ASSERT_TRUE(InitInstallDirectory());
    const std::string expected = std::string(self).substr(0, std::string(self).rfind('/') + 1);
    EXPECT_EQ(InstallDirectory(), expected);
    EXPECT_EQ(InstallDirectory().back(), '/');
}
