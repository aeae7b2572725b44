// patchtool publish --versions DIR --out SERVER_DIR --server-url URL
//                   [--server-url URL ...] [--notice-url URL] [--server-name NAME]
//                   [--sign-key KEY [--valid-days N]]
//
// DIR holds one game tree per version, each named by its number; the lowest
// is the base players already have. Versions must follow each other without
// gaps, since the launcher asks for every number above its own. Writes into
// SERVER_DIR:
//   N.7z                  the files added or changed since version N-1
//   7version.txt          the newest version
//   CheckFiles/           a copy of the newest tree, "CheckOn.txt" ("1") and
//                         the encoded MD5 check list "CheckFileListW.ten"
//   ip.txt                the server count and one base URL per line
//   UpdateUrl.ten         the players' encoded control file (patch-list URL,
//                         notice page URL, patch server name)
//   notice.html           a plain notice page, unless --notice-url is given
//   7manifest.txt         with --sign-key: the signed size and SHA-256 of every
//                         archive and every file below CheckFiles/; the public
//                         key then goes into UpdateUrl.ten as a fourth line
// Files removed in a later version cannot be expressed by the archives; they
// are reported and stay on players' disks.
#include "tools/patchtool/Commands.h"
#include "update/ControlFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct PublishOptions {
    std::string versionsDir;
    std::string outDir;
    std::vector<std::string> serverUrls;
    std::string noticeUrl;
    std::string serverName = "Local";
    std::string signKey;
    int validDays = 0;
};

bool IsNumber(const std::string& text) {
    return !text.empty() && text.size() < 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseOptions(int argc, char** argv, PublishOptions& options) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        std::string value = argv[++i];
        if (arg == "--versions")
            options.versionsDir = value;
        else if (arg == "--out")
            options.outDir = value;
        else if (arg == "--server-url")
            options.serverUrls.push_back(value.empty() || value.back() == '/' ? value
                                                                              : value + "/");
        else if (arg == "--notice-url")
            options.noticeUrl = value;
        else if (arg == "--server-name")
            options.serverName = value;
        else if (arg == "--sign-key")
            options.signKey = value;
        else if (arg == "--valid-days") {
            if (!IsNumber(value) || std::stoi(value) < 1 || std::stoi(value) > 36500)
                return false;
            options.validDays = std::stoi(value);
        } else
            return false;
    }
    return !options.versionsDir.empty() && !options.outDir.empty() && !options.serverUrls.empty() &&
           (options.validDays == 0 || !options.signKey.empty());
}

// The launcher reads each line of "UpdateUrl.ten" into 255 characters and
// only the first 999 bytes of "ip.txt"; a line break would split a value. A
// value that does not fit is refused rather than published cut.
bool FitsOneLine(const char* what, const std::string& value, size_t limit) {
    std::string problem;
    if (value.empty())
        problem = "is empty";
    else if (value.find_first_of("\r\n") != std::string::npos)
        problem = "holds a line break";
    else if (value.size() > limit)
        problem = "is longer than " + std::to_string(limit) + " characters";
    if (!problem.empty())
        std::fprintf(stderr, "publish: the %s \"%s\" %s\n", what, value.c_str(), problem.c_str());
    return problem.empty();
}

// "ip.txt": the server count, then one base URL per line.
std::string ServerListText(const PublishOptions& options) {
    std::string text = std::to_string(options.serverUrls.size()) + "\r\n";
    for (const std::string& url : options.serverUrls)
        text += url + "\r\n";
    return text;
}

constexpr size_t kServerListLimit = 999;

bool OptionsFitTheControlFiles(const PublishOptions& options) {
    bool fits = FitsOneLine("server URL", options.serverUrls.front(), kLineBufferSize - 1);
    for (const std::string& url : options.serverUrls)
        fits = FitsOneLine("server URL", url, kServerListLimit) && fits;
    if (fits && ServerListText(options).size() > kServerListLimit) {
        std::fprintf(stderr, "publish: the server list is longer than the 999 bytes the launcher "
                             "reads; give fewer or shorter server URLs\n");
        fits = false;
    }
    const std::string noticeUrl =
        options.noticeUrl.empty() ? options.serverUrls.front() + "notice.html" : options.noticeUrl;
    fits = FitsOneLine("notice URL", noticeUrl, kLineBufferSize - 1) && fits;
    // The name is the last line, so it alone may be empty.
    return (options.serverName.empty() ||
            FitsOneLine("server name", options.serverName, kLineBufferSize - 1)) &&
           fits;
}

// The files of one version tree; false, after saying why, when it cannot be read.
bool ListFiles(const fs::path& root, std::vector<std::string>& names) {
    std::string error;
    if (ListTreeFiles(root.string(), "", names, error))
        return true;
    std::fprintf(stderr, "publish: cannot read %s: %s\n", root.c_str(), error.c_str());
    return false;
}

bool SameContent(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), fa.gcount()) != 0)
            return false;
    }
    return true;
}

bool WriteText(const fs::path& path, const std::string& text) {
    std::string error;
    if (WriteWholeFile(path.string(), text, error))
        return true;
    std::fprintf(stderr, "publish: cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
}

// Runs `7zz a` in `workDir` on the names listed in `listFile`.
bool MakeArchive(const fs::path& archive, const fs::path& workDir, const fs::path& listFile) {
    std::error_code ec;
    fs::remove(archive, ec);
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (chdir(workDir.c_str()) != 0)
            _exit(127);
        std::string listArg = "@" + listFile.string();
        // A 16 MB dictionary bounds what players need to unpack (about 30 MB).
        execlp("7zz", "7zz", "a", "-t7z", "-md=16m", "-bso0", "-bsp0", "-y", archive.c_str(),
               listArg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int CmdPublish(int argc, char** argv) {
    PublishOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: patchtool publish --versions DIR --out SERVER_DIR --server-url "
                     "URL [--server-url URL ...] [--notice-url URL] [--server-name NAME] "
                     "[--sign-key KEY [--valid-days N]]\n");
        return 2;
    }
    if (!OptionsFitTheControlFiles(options))
        return 2;
    std::error_code ec;
    const fs::path versionsDir = fs::absolute(options.versionsDir);
    const fs::path outDir = fs::absolute(options.outDir);

    std::map<int, fs::path> versions;
    fs::directory_iterator it(versionsDir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        std::string name = it->path().filename().string();
        if (it->is_directory(typeError) && IsNumber(name))
            versions[std::stoi(name)] = it->path();
    }
    if (ec || versions.size() < 1) {
        std::fprintf(stderr, "publish: no numbered version folders in %s\n", versionsDir.c_str());
        return 1;
    }
    int expected = versions.begin()->first;
    for (const auto& [number, path] : versions) {
        if (number != expected++) {
            std::fprintf(stderr, "publish: version %d is missing; versions must not have gaps\n",
                         expected - 1);
            return 1;
        }
    }
    // The copies below CheckFiles/ share the folder with the two check files,
    // and the players' check list is saved at the top of the installation:
    // a game file of one of these names would be overwritten on both sides.
    for (const char* reserved : {"CheckOn.txt", "CheckFileListW.ten"}) {
        if (fs::exists(versions.rbegin()->second / reserved, ec)) {
            std::fprintf(stderr, "publish: %s: the name %s is used by the check files\n",
                         (versions.rbegin()->second / reserved).c_str(), reserved);
            return 1;
        }
    }
    fs::create_directories(outDir / "CheckFiles", ec);
    if (ec) {
        std::fprintf(stderr, "publish: cannot create %s\n", outDir.c_str());
        return 1;
    }

    // The check list of the newest tree first: it refuses names the list
    // cannot carry before anything else is written.
    const fs::path checkDir = outDir / "CheckFiles";
    {
        std::string tree = versions.rbegin()->second.string();
        std::string list = (checkDir / "CheckFileListW.ten").string();
        char* args[] = {tree.data(), list.data()};
        if (CmdChecklist(2, args) != 0)
            return 1;
    }

    // One archive per version above the base.
    const fs::path listFile = outDir / ".publish-list.txt";
    auto previous = versions.begin();
    for (auto current = std::next(versions.begin()); current != versions.end();
         previous = current++) {
        std::string list;
        size_t changed = 0, removed = 0;
        std::vector<std::string> before, after;
        if (!ListFiles(previous->second, before) || !ListFiles(current->second, after))
            return 1;
        for (const std::string& name : after) {
            fs::path old = previous->second / name;
            if (!std::binary_search(before.begin(), before.end(), name) ||
                !SameContent(old, current->second / name)) {
                list += name + "\n";
                ++changed;
            }
        }
        for (const std::string& name : before)
            if (!std::binary_search(after.begin(), after.end(), name))
                ++removed;
        if (!WriteText(listFile, list))
            return 1;
        const fs::path archive = outDir / (std::to_string(current->first) + ".7z");
        if (!MakeArchive(archive, current->second, listFile)) {
            std::fprintf(stderr, "publish: 7zz failed for %s\n", archive.c_str());
            return 1;
        }
        std::printf("%s: %zu files added or changed", archive.filename().c_str(), changed);
        if (removed)
            std::printf(", %zu removed (they stay on players' disks)", removed);
        std::printf("\n");
    }
    fs::remove(listFile, ec);

    const int newest = versions.rbegin()->first;
    const fs::path& newestTree = versions.rbegin()->second;
    std::vector<std::string> newestFiles;
    if (!ListFiles(newestTree, newestFiles))
        return 1;
    for (const std::string& name : newestFiles) {
        fs::create_directories((checkDir / name).parent_path(), ec);
        fs::copy_file(newestTree / name, checkDir / name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "publish: cannot copy %s\n", name.c_str());
            return 1;
        }
    }

    const std::string ipList = ServerListText(options);
    std::string noticeUrl = options.noticeUrl;
    if (noticeUrl.empty()) {
        noticeUrl = options.serverUrls.front() + "notice.html";
        if (!WriteText(outDir / "notice.html", "<html><body><h1>Notice</h1><p>Version " +
                                                   std::to_string(newest) +
                                                   " is available.</p></body></html>\n"))
            return 1;
    }
    std::string updateUrl =
        options.serverUrls.front() + "\r\n" + noticeUrl + "\r\n" + options.serverName + "\r\n";

    if (!WriteText(checkDir / "CheckOn.txt", "1"))
        return 1;
    if (!options.signKey.empty()) {
        // Everything the launcher may fetch from a patch server.
        std::vector<std::string> signedFiles;
        for (auto v = std::next(versions.begin()); v != versions.end(); ++v)
            signedFiles.push_back(std::to_string(v->first) + ".7z");
        signedFiles.push_back("CheckFiles/CheckOn.txt");
        signedFiles.push_back("CheckFiles/CheckFileListW.ten");
        for (const std::string& name : newestFiles)
            signedFiles.push_back("CheckFiles/" + name);
        std::string publicLine;
        if (!WriteReleaseManifest(outDir.string(), newest, signedFiles, options.signKey,
                                  options.validDays, publicLine))
            return 1;
        updateUrl += publicLine + "\r\n";
    }
    if (!WriteText(outDir / "7version.txt", std::to_string(newest) + "\r\n") ||
        !WriteText(outDir / "ip.txt", ipList) ||
        !WriteText(outDir / "UpdateUrl.ten", EncodeText(updateUrl)))
        return 1;
    std::printf("published versions %d to %d into %s (check list: %zu files)\n",
                versions.begin()->first, newest, outDir.c_str(), newestFiles.size());
    return 0;
}
