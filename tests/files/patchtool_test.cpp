/*
 * Runs the patchtool program as a child process through the shell and checks its exit status,
 * stdout, stderr and the files it writes. Each test builds input trees in a TempDir; RunPatchtool
 * quotes every argument, sends both output streams to files and reads them back. Exit status 2
 * marks a usage error and 1 a failure on real input, and failing runs must leave no output file
 * behind. Encoded output is compared with EncodeForFixture or turned back with DecodeText, and one
 * test also reads the check list through CEncodedTextBuffer and CheckListCursor.
 */
#include "EncodeFixture.h"
#include "support/Recorder.h"
#include "update/ControlFiles.h"
#include "update/FileDigest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// status is the exit code, or -1 when the program did not exit normally, for example when a signal
// ended it.
struct RunResult {
    int status;
    std::string out, err;
};

// Wraps arg in single quotes for the shell; each embedded quote becomes the four characters '\''
// (close, escaped quote, reopen), so a'b turns into 'a'\''b'.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

RunResult RunPatchtool(const std::vector<std::string>& args) {
    TempDir io;
    // A patchtool that hangs fails the test (status 124) instead of holding it.
    std::string command = "timeout -k 5 120 " + Quote(PATCHTOOL_PATH);
    for (const auto& a : args)
        command += " " + Quote(a);
    // stdout and stderr go to files in their own TempDir, which is removed when the function
    // returns after both are read.
    command += " >" + Quote(io / "out") + " 2>" + Quote(io / "err");
    const int raw = std::system(command.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(io / "out");
    r.err = ReadFile(io / "err");
    return r;
}

void MakeDirs(const std::string& path) {
    // mkdir -p makes every missing level and succeeds if the folder already exists; an ASSERT
    // inside this void helper ends only the helper, not the calling test.
    ASSERT_EQ(system(("mkdir -p " + Quote(path)).c_str()), 0);
}

} // namespace

TEST(Patchtool, EncodeThenDecodeGivesTheTextBack) {
    // allBytes holds 1 to 255 and random draws from 1 + rng() % 255, so no case contains NUL,
    // which does not survive decoding; the fixed seed 3 gives the same text on every run.
    std::string allBytes;
    for (int i = 1; i < 256; ++i)
        allBytes.push_back(static_cast<char>(i));
    std::mt19937 rng(3);
    std::string random;
    for (int i = 0; i < 200000; ++i)
        random.push_back(static_cast<char>(1 + rng() % 255));
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"control file", "http://127.0.0.1:8080/list/\r\nhttp://127.0.0.1/n.html\r\nPatch 1\r\n"},
        {"every byte but NUL", allBytes},
        {"high bytes only", "\x80\x81\xFE\xFF\xC3\xA9"},
        {"hangul", "\xED\x8C\xA8\xEC\xB9\x98 \xEC\x84\x9C\xEB\xB2\x84"},
        {"large random", random},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "plain", c.text);
        const RunResult enc = RunPatchtool({"encode", tmp / "plain", tmp / "coded"});
        ASSERT_EQ(enc.status, 0) << c.name << enc.err;
        // The encoded file must match EncodeForFixture byte for byte, and decode prints the
        // original text to stdout.
        EXPECT_EQ(ReadFile(tmp / "coded"), EncodeForFixture(c.text)) << c.name;
        const RunResult dec = RunPatchtool({"decode", tmp / "coded"});
        ASSERT_EQ(dec.status, 0) << c.name << dec.err;
        EXPECT_TRUE(dec.out == c.text) << c.name; // byte for byte
    }
}

TEST(Patchtool, NulBytesVanishOnDecodingWithAWarning) {
    TempDir tmp;
    // Three NULs: encode still exits 0 but names NUL on stderr, and decode drops them, leaving
    // "abc".
    WriteFile(tmp / "plain", std::string("a\0b\0\0c", 6));
    const RunResult enc = RunPatchtool({"encode", tmp / "plain", tmp / "coded"});
    EXPECT_EQ(enc.status, 0);
    EXPECT_NE(enc.err.find("NUL"), std::string::npos) << enc.err;
    EXPECT_EQ(RunPatchtool({"decode", tmp / "coded"}).out, "abc");
}

TEST(Patchtool, UsageAndErrors) {
    TempDir tmp;
    WriteFile(tmp / "exists", "x");
    MakeDirs(tmp / "reserved/1000");
    WriteFile(tmp / "reserved/1000/CheckOn.txt", "a game file");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string inErr; // expected part of stderr
    } cases[] = {
        {"no command", {}, 2, "usage: patchtool"},
        {"unknown command", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {"encode without OUT", {"encode", tmp / "exists"}, 2, "usage: patchtool encode IN OUT"},
        {"decode with two files", {"decode", "a", "b"}, 2, "usage: patchtool decode IN"},
        {"checklist without OUT", {"checklist", tmp.path()}, 2, "usage: patchtool checklist"},
        {"encode missing input",
         {"encode", tmp / "missing", tmp / "o"},
         1,
         tmp / "missing" + ": No such file"},
        {"encode into a missing folder",
         {"encode", tmp / "exists", tmp / "no/dir/o"},
         1,
         "cannot write " + tmp / "no/dir/o"},
        {"decode a folder", {"decode", tmp.path()}, 1, "cannot read"},
        {"checklist of a file", {"checklist", tmp / "exists", tmp / "o"}, 1, "not a directory"},
        {"publish with an empty server URL",
         {"publish", "--versions", tmp.path(), "--out", tmp / "o", "--server-url", ""},
         2,
         "server URL \"\" is empty"},
        {"publish with a server name of two lines",
         {"publish", "--versions", tmp.path(), "--out", tmp / "o", "--server-url", "http://x/",
          "--server-name", "a\r\nb"},
         2,
         "holds a line break"},
        {"publish with a server URL the players' control file cannot hold",
         {"publish", "--versions", tmp.path(), "--out", tmp / "o", "--server-url",
          "http://x/" + std::string(250, 'a')},
         2,
         "longer than 255 characters"},
        {"publish with more server URLs than the launcher reads of ip.txt",
         {"publish", "--versions", tmp.path(), "--out", tmp / "o", "--server-url", "http://x/",
          "--server-url", "http://y/" + std::string(500, 'b'), "--server-url",
          "http://z/" + std::string(500, 'c')},
         2,
         "longer than the 999 bytes"},
        {"publish a tree holding a name the check files use",
         {"publish", "--versions", tmp / "reserved", "--out", tmp / "o", "--server-url",
          "http://x/"},
         1,
         "the name CheckOn.txt is used by the check files"},
    };
    // Usage errors, such as missing or extra arguments and bad publish options, exit 2; problems
    // with real inputs exit 1; each expected text must appear somewhere in stderr.
    for (const auto& c : cases) {
        const RunResult r = RunPatchtool(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.name << ": " << r.err;
    }
    // No failing case may have left an output file named o.
    EXPECT_FALSE(FileExists(tmp / "o"));

    const RunResult help = RunPatchtool({"--help"});
    EXPECT_EQ(help.status, 0);
    // The help text on stdout must mention each of these commands.
    for (const char* command : {"encode", "decode", "checklist", "publish", "serve"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

TEST(Patchtool, InputsThatAreNotRegularFilesOrTooLargeAreRefused) {
    TempDir tmp;
    const std::string fifo = tmp / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: one byte more than patchtool reads, without using the space.
    const std::string big = tmp / "big";
    WriteFile(big, "");
    // (64 << 20) + 1 is 67108865 bytes, one past 64 MiB; truncate extends the empty file without
    // writing data.
    ASSERT_EQ(truncate(big.c_str(), (64 << 20) + 1), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string inErr;
    } cases[] = {
        {"decode a FIFO", {"decode", fifo}, "cannot read " + fifo + ": not a regular file"},
        {"encode a FIFO",
         {"encode", fifo, tmp / "o"},
         "cannot read " + fifo + ": not a regular file"},
        {"decode a device that never ends",
         {"decode", "/dev/zero"},
         "/dev/zero: not a regular file"},
        {"encode a device that never ends",
         {"encode", "/dev/zero", tmp / "o"},
         "/dev/zero: not a regular file"},
        {"decode a file over 64 MiB", {"decode", big}, big + ": larger than 64 MiB"},
        {"encode a file over 64 MiB", {"encode", big, tmp / "o"}, big + ": larger than 64 MiB"},
    };
    // Every refusal exits 1, prints nothing on stdout and names the path and the reason on stderr.
    for (const auto& c : cases) {
        const RunResult r = RunPatchtool(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
    EXPECT_FALSE(FileExists(tmp / "o"));
}

TEST(Patchtool, TreesWithSpecialEntriesListOnlyTheirFiles) {
    // A FIFO, a link looping on itself and a broken link are no files: the
    // check list and the archives leave them out, and nothing waits on the FIFO.
    TempDir tmp;
    const std::string versions = tmp / "versions";
    MakeDirs(versions + "/1000");
    MakeDirs(versions + "/1001/data");
    WriteFile(versions + "/1000/a.txt", "abc");
    WriteFile(versions + "/1001/a.txt", "abc");
    WriteFile(versions + "/1001/data/b.txt", "b");
    ASSERT_EQ(mkfifo((versions + "/1001/data/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("loop", (versions + "/1001/loop").c_str()), 0);
    ASSERT_EQ(symlink("missing", (versions + "/1001/broken").c_str()), 0);
    // A looping link named 1002 beside the version folders must not be taken as version 1002;
    // 7version.txt stays at 1001.
    ASSERT_EQ(symlink("loop", (versions + "/1002").c_str()), 0); // not a version folder

    const RunResult list = RunPatchtool({"checklist", versions + "/1001", tmp / "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Only a.txt and data/b.txt are listed, with the count 2 on the first line; the FIFO and both
    // links are left out.
    EXPECT_EQ(DecodeText(ReadFile(tmp / "list")),
              "2\r\n"
              "a.txt\t900150983cd24fb0d6963f7d28e17f72\r\n"
              "data/b.txt\t92eb5ffee6ae2fec3ad71c777531578f\r\n");

    const RunResult pub = RunPatchtool({"publish", "--versions", versions, "--out", tmp / "server",
                                        "--server-url", "http://127.0.0.1:1/"});
    ASSERT_EQ(pub.status, 0) << pub.err;
    // Against 1000, a.txt is unchanged ("abc" in both), so data/b.txt is the one file in 1001.7z.
    EXPECT_NE(pub.out.find("1001.7z: 1 files added or changed"), std::string::npos) << pub.out;
    EXPECT_EQ(ReadFile(tmp / "server/7version.txt"), "1001\r\n");
    EXPECT_FALSE(FileExists(tmp / "server/CheckFiles/data/fifo"));
}

TEST(Patchtool, ChecklistListsEveryFileSorted) {
    TempDir tmp;
    const std::string game = tmp / "game";
    MakeDirs(game + "/data/sub");
    MakeDirs(game + "/empty-folder");
    WriteFile(game + "/b.txt", "abc");
    WriteFile(game + "/a.txt", "");
    WriteFile(game + "/data/sound fx.pak", "message digest");
    WriteFile(game + "/data/sub/z.bin", "a");
    // The empty folder adds no entry, so the count is 5; entries sort by bytes, putting the name
    // with bytes above 0x7F after data/sub, and the space in "sound fx.pak" is written as '@'.
    WriteFile(game + "/data/\xED\x8C\xA8.dat", "abc");

    const std::string expected = "5\r\n"
                                 "a.txt\td41d8cd98f00b204e9800998ecf8427e\r\n"
                                 "b.txt\t900150983cd24fb0d6963f7d28e17f72\r\n"
                                 "data/sound@fx.pak\tf96b697d7cb7938d525a2f31aaf161d0\r\n"
                                 "data/sub/z.bin\t0cc175b9c0f1b6a831c399e269772661\r\n"
                                 "data/\xED\x8C\xA8.dat\t900150983cd24fb0d6963f7d28e17f72\r\n";
    // A trailing '/' on the root must give the same list.
    for (const std::string& root : {game, game + "/"}) {
        const RunResult r = RunPatchtool({"checklist", root, tmp / "CheckFileListW.ten"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(DecodeText(ReadFile(tmp / "CheckFileListW.ten")), expected) << root;
    }

    // What the launcher's reader makes of it: every entry matches the tree.
    CEncodedTextBuffer buffer(ReadFile(tmp / "CheckFileListW.ten").size() + 10);
    // The buffer is ten bytes larger than the encoded file; LoadEncoded reads and decodes it with
    // kTextKey, and the cursor walks the result.
    CheckListCursor cursor(buffer.LoadEncoded((tmp / "CheckFileListW.ten").c_str(), kTextKey));
    ASSERT_EQ(cursor.Count(), 5);
    for (int i = 0; i < cursor.Count(); ++i) {
        CheckListEntry entry;
        ASSERT_EQ(cursor.Next(entry), CheckListStatus::Entry) << i;
        // Each digest must match the file at game/name, so each name read back must lead to the
        // real file, "sound fx.pak" included.
        EXPECT_TRUE(MatchesFileDigest((game + "/" + entry.name).c_str(), entry.digest))
            << entry.name;
    }
}

TEST(Patchtool, ChecklistWrittenInsideTheTreeDoesNotListItself) {
    TempDir tmp;
    WriteFile(tmp / "a.txt", "abc");
    // The second run finds the first run's list inside the tree, yet the count stays 1 and only
    // a.txt is listed.
    for (int run = 0; run < 2; ++run) {
        const RunResult r = RunPatchtool({"checklist", tmp.path(), tmp / "CheckFileListW.ten"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(DecodeText(ReadFile(tmp / "CheckFileListW.ten")),
                  "1\r\na.txt\t900150983cd24fb0d6963f7d28e17f72\r\n")
            << run;
    }
}

TEST(Patchtool, ChecklistRefusesNamesTheListCannotCarry) {
    struct Case {
        const char* name;
        std::string file; // relative to the game tree
        std::string reason;
    } cases[] = {
        {"at sign", "user@example.com", "'@'"},
        {"tab", "a\tb.txt", "tab"},
        {"line feed", "a\nb.txt", "line break"},
        {"carriage return", "dir/a\rb", "line break"},
        {"256 bytes", "data/" + std::string(251, 'n'), "longer than 255"},
    };
    // Each bad name is tried with a new output path and an existing one: both runs exit 1 naming
    // the file and the reason, new.ten is never created and old.ten keeps its text. "data/" plus
    // 251 letters is 256 bytes, one over the limit; the check after the loop shows 5 + 250 = 255
    // still passes.
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string game = tmp / "game";
        MakeDirs(game + "/data");
        MakeDirs(game + "/dir");
        WriteFile(game + "/fine.txt", "x");
        WriteFile(game + "/" + c.file, "y");
        WriteFile(tmp / "old.ten", "previous list");
        for (const std::string& out : {tmp / "new.ten", tmp / "old.ten"}) {
            const RunResult r = RunPatchtool({"checklist", game, out});
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_NE(r.err.find(game + "/" + c.file), std::string::npos) << c.name << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << r.err;
        }
        EXPECT_FALSE(FileExists(tmp / "new.ten")) << c.name;
        EXPECT_EQ(ReadFile(tmp / "old.ten"), "previous list") << c.name;
    }
    // Exactly 255 bytes still fit.
    TempDir tmp;
    const std::string longest = "data/" + std::string(250, 'n');
    MakeDirs(tmp / "game/data");
    WriteFile(tmp / "game/" + longest, "");
    ASSERT_EQ(RunPatchtool({"checklist", tmp / "game", tmp / "list"}).status, 0);
    EXPECT_EQ(DecodeText(ReadFile(tmp / "list")),
              "1\r\n" + longest + "\td41d8cd98f00b204e9800998ecf8427e\r\n");
}

TEST(PatchtoolSigning, KeygenWritesAPrivateKeyOnlyOnce) {
    TempDir tmp;
    const RunResult made = RunPatchtool({"keygen", "--out", tmp / "release.key"});
    ASSERT_EQ(made.status, 0) << made.err;
    // keygen prints the public key as one line starting "ed25519:", writes the same text to
    // release.key.pub, and creates the private key with mode 0600.
    EXPECT_EQ(made.out.rfind("ed25519:", 0), 0u) << made.out;
    EXPECT_EQ(made.out.find('\n'), made.out.size() - 1) << made.out; // one line
    EXPECT_EQ(ReadFile(tmp / "release.key.pub"), made.out);
    struct stat info {};
    ASSERT_EQ(stat((tmp / "release.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string key = ReadFile(tmp / "release.key");
    // A second keygen to the same path exits 1 with "cannot create" and leaves the key unchanged;
    // without --out it is a usage error, status 2.
    const RunResult again = RunPatchtool({"keygen", "--out", tmp / "release.key"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("cannot create"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(tmp / "release.key"), key);
    EXPECT_EQ(RunPatchtool({"keygen"}).status, 2);
}

// publish --sign-key signs every file a launcher may fetch; verify finds
// each file that was changed, added or taken away afterwards.
TEST(PatchtoolSigning, PublishSignsAndVerifyNamesEachBadFile) {
    TempDir tmp;
    ASSERT_EQ(RunPatchtool({"keygen", "--out", tmp / "k"}).status, 0);
    ASSERT_EQ(RunPatchtool({"keygen", "--out", tmp / "other"}).status, 0);
    // The public key line without its trailing newline, as it appears as the fourth line of
    // UpdateUrl.ten and as a --key argument.
    const std::string line = ReadFile(tmp / "k.pub").substr(0, ReadFile(tmp / "k.pub").size() - 1);
    MakeDirs(tmp / "v/1000/data");
    MakeDirs(tmp / "v/1001/data");
    WriteFile(tmp / "v/1000/data/sound fx.pak", "old");
    WriteFile(tmp / "v/1001/data/sound fx.pak", "new");
    WriteFile(tmp / "v/1001/readme.txt", "1001");
    // With two version folders, 1001.7z carries the change; --sign-key makes publish write
    // 7manifest.txt with an expiry line and add the key line to UpdateUrl.ten.
    const RunResult published =
        RunPatchtool({"publish", "--versions", tmp / "v", "--out", tmp / "server", "--server-url",
                      "http://127.0.0.1:9/", "--sign-key", tmp / "k", "--valid-days", "30"});
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_EQ(DecodeText(ReadFile(tmp / "server/UpdateUrl.ten")),
              "http://127.0.0.1:9/\r\nhttp://127.0.0.1:9/notice.html\r\nLocal\r\n" + line + "\r\n");
    const std::string manifest = ReadFile(tmp / "server/7manifest.txt");
    // Manifest names write the space as %20, while verify reports them with the space.
    for (const char* listed :
         {" 1001.7z\n", " CheckFiles/CheckOn.txt\n", " CheckFiles/CheckFileListW.ten\n",
          " CheckFiles/data/sound%20fx.pak\n", " CheckFiles/readme.txt\n"})
        EXPECT_NE(manifest.find(listed), std::string::npos) << listed << manifest;
    EXPECT_NE(manifest.find("\nexpires "), std::string::npos);

    // verify accepts the key either as its text line or as the path of the .pub file.
    for (const std::string& key : {line, tmp / "k.pub"}) {
        const RunResult ok = RunPatchtool({"verify", "--key", key, tmp / "server"});
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_NE(ok.out.find("all files match"), std::string::npos) << ok.out;
    }

    // Each spoil edits a fresh copy of the published folder; verify must exit 1 and name every
    // listed part on stderr.
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> spoil;
        std::vector<std::string> named; // in stderr
    } cases[] = {
        {"an archive changed",
         [](const std::string& d) { WriteFile(d + "/1001.7z", ReadFile(d + "/1001.7z") + "x"); },
         {"1001.7z"}},
        {"a repair file replaced",
         [](const std::string& d) { WriteFile(d + "/CheckFiles/data/sound fx.pak", "evil"); },
         {"CheckFiles/data/sound fx.pak"}},
        {"a repair file gone and one added",
         [](const std::string& d) {
             std::remove((d + "/CheckFiles/readme.txt").c_str());
             WriteFile(d + "/CheckFiles/extra.dll", "unlisted");
         },
         {"CheckFiles/readme.txt: missing", "CheckFiles/extra.dll: not in the manifest"}},
        {"an unlisted archive",
         [](const std::string& d) { WriteFile(d + "/1002.7z", "7z"); },
         {"1002.7z: not in the manifest"}},
        {"the version file disagrees",
         [](const std::string& d) { WriteFile(d + "/7version.txt", "1002\r\n"); },
         {"7version.txt: says 1002, the manifest 1001"}},
        {"the manifest changed",
         [](const std::string& d) {
             std::string text = ReadFile(d + "/7manifest.txt");
             // "version " is 8 characters, so offset 11 is the last digit of 1001, turning it into
             // 1002 and breaking the signature.
             text[text.find("version 1001") + 11] = '2';
             WriteFile(d + "/7manifest.txt", text);
         },
         {"not signed by this key"}},
        {"no manifest",
         [](const std::string& d) { std::remove((d + "/7manifest.txt").c_str()); },
         {"7manifest.txt"}},
    };
    for (const auto& c : cases) {
        TempDir copy;
        // cp -a of "server/." copies the folder's contents, hidden files included, so each case
        // starts from the untouched output.
        ASSERT_EQ(system(("cp -a " + Quote(tmp / "server/.") + " " + Quote(copy.path())).c_str()),
                  0);
        c.spoil(copy.path());
        const RunResult r = RunPatchtool({"verify", "--key", line, copy.path()});
        EXPECT_EQ(r.status, 1) << c.name;
        for (const std::string& part : c.named)
            EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
    }
    // A manifest checked with another key fails as unsigned; key text that cannot be parsed is a
    // usage error, status 2.
    const RunResult wrongKey = RunPatchtool({"verify", "--key", tmp / "other.pub", tmp / "server"});
    EXPECT_EQ(wrongKey.status, 1);
    EXPECT_NE(wrongKey.err.find("not signed by this key"), std::string::npos) << wrongKey.err;
    EXPECT_EQ(RunPatchtool({"verify", "--key", "ed25519:nonsense", tmp / "server"}).status, 2);

    // Without a key: three lines and no manifest, as before.
    const RunResult plain = RunPatchtool(
        {"publish", "--versions", tmp / "v", "--out", tmp / "plain", "--server-url", "http://x/"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(DecodeText(ReadFile(tmp / "plain/UpdateUrl.ten")),
              "http://x/\r\nhttp://x/notice.html\r\nLocal\r\n");
    EXPECT_FALSE(FileExists(tmp / "plain/7manifest.txt"));
    // --valid-days without --sign-key is a usage error, status 2.
    EXPECT_EQ(RunPatchtool({"publish", "--versions", tmp / "v", "--out", tmp / "o", "--server-url",
                            "http://x/", "--valid-days", "3"})
                  .status,
              2);
}
