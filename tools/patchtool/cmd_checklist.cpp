// patchtool checklist GAME_DIR OUT: writes the encoded check list
// ("CheckFileListW.ten") of every regular file under GAME_DIR.
//
// Decoded, the list is the file count on its first line, then one line per
// file: the name relative to GAME_DIR with "/" between folders and every
// space written as "@", a tab, the lower-case MD5 digest. Lines end with
// CR LF; the launcher's reader finds each entry after the next LF and treats
// the CR as the blank it is. Entries are sorted by name (byte order).
//
// A name the list cannot carry ("@" already stands for a space; a tab or line
// break would split the entry; more than 255 bytes do not fit the reader's
// buffer) is refused: every such file is named and nothing is written.
#include "tools/patchtool/Commands.h"
#include "update/ControlFiles.h"
#include "update/FileDigest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Why a name cannot be listed, or nullptr when it can.
const char* RefusalReason(const std::string& name) {
    if (name.size() > kMaxEntryNameLength)
        return "longer than 255 bytes";
    for (char c : name) {
        if (c == '@')
            return "holds '@', which the list uses for a space";
        if (c == '\t')
            return "holds a tab";
        if (c == '\n' || c == '\r')
            return "holds a line break";
        if (c == '\v' || c == '\f')
            return "holds a vertical tab or form feed";
    }
    return nullptr;
}

} // namespace

bool ListTreeFiles(const std::string& rootPath, const std::string& skipPath,
                   std::vector<std::string>& names, std::string& error) {
    const fs::path root(rootPath);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        if (!skipPath.empty() && fs::equivalent(it->path(), skipPath, typeError))
            continue; // the list itself, when written into the tree
        names.push_back(it->path().lexically_relative(root).generic_string());
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

int CmdChecklist(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: patchtool checklist GAME_DIR OUT\n");
        return 2;
    }
    std::error_code ec;
    fs::path root = fs::path(argv[0]).lexically_normal();
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path(); // "game/" lists the same names as "game"
    const std::string out = argv[1];
    if (!fs::is_directory(root, ec)) {
        std::fprintf(stderr, "checklist: %s is not a directory\n", argv[0]);
        return 1;
    }

    std::vector<std::string> names;
    std::string error;
    if (!ListTreeFiles(root.string(), fs::exists(out, ec) ? out : std::string(), names, error)) {
        std::fprintf(stderr, "checklist: cannot read %s: %s\n", root.c_str(), error.c_str());
        return 1;
    }

    bool refused = false;
    for (const std::string& name : names) {
        if (const char* reason = RefusalReason(name)) {
            std::fprintf(stderr, "checklist: cannot list %s: the name %s\n", (root / name).c_str(),
                         reason);
            refused = true;
        }
    }
    if (refused) {
        std::fprintf(stderr, "checklist: nothing written\n");
        return 1;
    }

    std::string text = std::to_string(names.size()) + "\r\n";
    for (const std::string& name : names) {
        char digest[kDigestTextSize];
        if (!ComputeFileDigest((root / name).c_str(), digest)) {
            std::fprintf(stderr, "checklist: cannot read %s; nothing written\n",
                         (root / name).c_str());
            return 1;
        }
        std::string listed = name;
        std::replace(listed.begin(), listed.end(), ' ', '@');
        text += listed + '\t' + digest + "\r\n";
    }

    if (!WriteWholeFile(out, EncodeText(text, kTextKey), error)) {
        std::fprintf(stderr, "checklist: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    std::printf("checklist: %zu files listed in %s\n", names.size(), out.c_str());
    return 0;
}
