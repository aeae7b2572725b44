// A patch server on 127.0.0.1 and a fresh installation directory for the
// engine's end-to-end tests: real 7z archives made with 7zz, the encoded
// check list, ip.txt and 7version.txt served by TestHttpServer.
#pragma once

#include "support/Ports.h"
#include "support/Recorder.h"
#include "support/TestHttpServer.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using FileTree = std::map<std::string, std::string>; // relative name -> content

// A 7z archive holding `files`, as bytes. Stored (no compression of the data
// or the header): archives of the same names and sizes have the same size.
std::string Make7z(const FileTree& files, bool stored = false);
// `size` bytes that do not compress (archives of them are as large).
std::string RandomBytes(size_t size, unsigned seed = 1);
// MD5 of `bytes` as 32 lower-case hexadecimal characters.
std::string Md5Hex(const std::string& bytes);
// An encoded check list: `count` (or the number of entries), then one
// "name<TAB>digest" line per entry.
std::string EncodedCheckList(const std::vector<std::pair<std::string, std::string>>& entries,
                             int count = -1);
// Writes `files` below `dir` (which ends with '/'), creating folders.
void WriteTree(const std::string& dir, const FileTree& files);
// The version held by "vtm.brn" in `dir`, or -1.
int RecordedVersion(const std::string& dir);

class PatchSite {
public:
    PatchSite();

    TempDir install;
    TempDir root; // what the server serves
    TestHttpServer server;

    std::string Url() const { return server.BaseUrl(); }
    // ip.txt naming this server once.
    void ListThisServer();
    void SetIpList(const std::string& text);
    void SetRemoteVersion(int version);
    void PublishArchive(int version, const FileTree& files);
    void SetCheckOn(const std::string& text);
    // CheckFiles/ copy of `files` and a matching lower-case check list.
    void PublishCheckFiles(const FileTree& files);
    void WriteServerFile(const std::string& name, const std::string& bytes);
    // Installs the given files and "vtm.brn" for `version` into the install dir.
    void InstallBase(int version, const FileTree& files = {});
};

// A recording dialog that also calls `onText` for every status text, on the
// thread that wrote it (the worker).
class HookDialog : public RecordingDialog {
public:
    std::function<void(int slot, const std::string& text)> onText;

protected:
    void WriteStatus(int slot, const char* text, StatusKind kind) override;
};

// After a cancel in the middle of unpacking `data/big.pak` of 1001.7z over
// an installation of version 1000: the installed copy ("installed copy")
// and the record stay, the archive is gone, nothing else is in data/.
void ExpectCancelledBeforeBigFile(const PatchSite& site);

// Runs the worker on its own thread for `site`, starting from `localVersion`
// the way the front-ends do, and waits for it.
// `patchListUrl` defaults to the site itself.
void RunWorker(PatchSite& site, HookDialog& dialog, int localVersion,
               const std::string& patchListUrl = "");
