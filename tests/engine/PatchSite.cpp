/*
 * Builds the fixture for the engine's end-to-end tests. Free helpers write file trees, pack them
 * into 7z archives by running 7zz in a child process, hash and encode check lists, and read the
 * recorded version. PatchSite pairs an install directory with a served root directory, and each of
 * its Set and Publish methods writes one control file or archive below the root through
 * WriteServerFile. The constructor writes CheckOn.txt as "0", so file checking stays off until a
 * test calls SetCheckOn. RunWorker drives PatchWorkerThread on its own thread against a site, and
 * HookDialog passes each status text on to a callback.
 */
#include "PatchSite.h"

#include "platform/InstallDir.h"
#include "platform/SharedFlags.h"
#include "update/ControlFiles.h"
#include "update/PatchWorker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

void WriteTree(const std::string& dir, const FileTree& files) {
    for (const auto& [name, content] : files) {
        // Names are appended to `dir` as plain strings, so `dir` must end with '/'. For
        // "data/maps/a.map", dir/data/maps is created before the file is written.
        fs::create_directories(fs::path(dir + name).parent_path());
        WriteFile(dir + name, content);
    }
}

// Packs `files` by writing them below a scratch tree/ folder, listing their names in list.txt and
// running 7zz inside tree/ in a forked child, so the archive's item names are the relative names
// of the map. The bytes are read back only after the child has exited with status 0.
std::string Make7z(const FileTree& files, bool stored) {
    TempDir scratch;
    WriteTree(scratch / "tree/", files);
    std::string list;
    // One name per line, in map order, so 7zz adds exactly these items and nothing else that tree/
    // might hold.
    for (const auto& entry : files)
        list += entry.first + "\n";
    WriteFile(scratch / "list.txt", list);
    pid_t child = fork();
    if (child == 0) {
        // The names in the list are relative, so they only resolve from inside tree/; on failure
        // the child exits with 127 and the parent throws.
        if (chdir((scratch / "tree").c_str()) != 0)
            _exit(127);
        // The '@' prefix makes 7zz read the names to add from the list file rather than take them
        // as arguments.
        std::string listArg = "@" + scratch / "list.txt";
        std::string out = scratch / "out.7z";
        std::vector<const char*> args = {"7zz", "a", "-t7z", "-bso0", "-bsp0"};
        // -mx0 stores the data without compression and -mhc=off leaves the header uncompressed,
        // which keeps archive sizes predictable from the names and sizes alone.
        if (stored)
            args.insert(args.end(), {"-mx0", "-mhc=off"});
        args.insert(args.end(), {out.c_str(), listArg.c_str(), nullptr});
        // execvp searches PATH for 7zz. The const_cast only matches exec's signature, and every
        // pointer in `args` points into strings that live until exec replaces the process.
        execvp("7zz", const_cast<char* const*>(args.data()));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal, or one exiting non-zero (127 included, from a failed chdir or
    // exec), raises instead of returning a missing archive.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("7zz failed");
    return ReadFile(scratch / "out.7z");
}

// The same seed always gives the same bytes, so a test can build the content again to compare, as
// RandomBytes(4 << 20, 11) is in the resume test.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// MD5 yields 16 digest bytes, so `length` is 16 and the loop produces 32 hex characters.
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char piece[3];
    for (unsigned int i = 0; i < length; ++i) {
        // `piece` holds two hex digits plus the terminating NUL, and "%02x" keeps a leading zero,
        // so 0x0a becomes "0a".
        std::snprintf(piece, sizeof piece, "%02x", digest[i]);
        hex += piece;
    }
    return hex;
}

// A negative `count` writes the real number of entries; any other count is written as given, even
// when it does not match the lines that follow. Example: one entry ("a.txt", "d") with the default
// gives "1\r\na.txt\td\r\n" before EncodeText.
std::string EncodedCheckList(const std::vector<std::pair<std::string, std::string>>& entries,
                             int count) {
    std::string text =
        std::to_string(count < 0 ? static_cast<int>(entries.size()) : count) + "\r\n";
    for (const auto& [name, digest] : entries)
        text += name + "\t" + digest + "\r\n";
    return EncodeText(text);
}

// Starts from -1 and returns -1 when ReadVersionRecord fails, so a missing or unreadable record
// reads as -1. `dir` must end with '/'.
int RecordedVersion(const std::string& dir) {
    int version = -1;
    return ReadVersionRecord(dir + "vtm.brn", version) ? version : -1;
}

PatchSite::PatchSite() {
    ResetSharedFlags();
    SetInstallDirectory(install.path());
    server.ServeDirectory(root.path());
    // File checking starts off: the server holds CheckOn.txt as "0" until a test calls SetCheckOn.
    SetCheckOn("0");
}

void PatchSite::WriteServerFile(const std::string& name, const std::string& bytes) {
    WriteTree(root.path(), {{name, bytes}});
}

void PatchSite::ListThisServer() {
    // A count of 1 followed by this server's URL, each line ending in CRLF.
    SetIpList("1\r\n" + Url() + "\r\n");
}
void PatchSite::SetIpList(const std::string& text) {
    WriteServerFile("ip.txt", text);
}
void PatchSite::SetRemoteVersion(int version) {
    WriteServerFile("7version.txt", std::to_string(version) + "\r\n");
}
void PatchSite::PublishArchive(int version, const FileTree& files) {
    // The archive for a version is served as "<version>.7z", e.g. "1001.7z", and is built without
    // the stored option.
    WriteServerFile(std::to_string(version) + ".7z", Make7z(files));
}
void PatchSite::SetCheckOn(const std::string& text) {
    WriteServerFile("CheckFiles/CheckOn.txt", text);
}

void PatchSite::PublishCheckFiles(const FileTree& files) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, content] : files) {
        WriteServerFile("CheckFiles/" + name, content);
        std::string listed = name;
        for (char& c : listed)
            if (c == ' ')
                c = '@';
        entries.emplace_back(listed, Md5Hex(content));
    }
    WriteServerFile("CheckFiles/CheckFileListW.ten", EncodedCheckList(entries));
}

void PatchSite::InstallBase(int version, const FileTree& files) {
    // Writes the files first and then the version record, both below install.path(), which must
    // end with '/'.
    WriteTree(install.path(), files);
    WriteVersionRecord(install / "vtm.brn", version);
}

void HookDialog::WriteStatus(int slot, const char* text, StatusKind kind) {
    RecordingDialog::WriteStatus(slot, text, kind);
    // `onText` is optional. It runs after the recording dialog has stored the text, on the thread
    // that called WriteStatus.
    if (onText)
        onText(slot, text);
}

void RunWorker(PatchSite& site, HookDialog& dialog, int localVersion,
               const std::string& patchListUrl) {
    // Fills in the dialog fields that the worker reads before the thread starts. join() blocks
    // until the worker returns, so every onText call has finished once RunWorker returns.
    SetInstallDirectory(site.install.path());
    dialog.m_localVersion = localVersion;
    dialog.m_serversOpen = 1;
    // An empty `patchListUrl` selects the site's own URL. snprintf cuts a longer URL down to the
    // fixed buffer and always NUL-terminates it.
    std::snprintf(dialog.m_patchListUrl, sizeof dialog.m_patchListUrl, "%s",
                  (patchListUrl.empty() ? site.Url() : patchListUrl).c_str());
    std::thread worker(PatchWorkerThread, &dialog);
    worker.join();
}

void ExpectCancelledBeforeBigFile(const PatchSite& site) {
    EXPECT_EQ(ReadFile(site.install / "data/big.pak"), "installed copy");
    EXPECT_FALSE(FileExists(site.install / "1001.7z"));
    EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
    // Counting entries of data/ and expecting 1 means big.pak is the only thing left there, with
    // no partly written file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(site.install / "data"),
                            std::filesystem::directory_iterator()),
              1);
}
