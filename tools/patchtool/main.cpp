// patchtool: what a patch-server operator needs around the launcher.
//
//   patchtool encode IN OUT              encode a text file with the text key
//   patchtool decode IN                  decode an encoded file to standard output
//   patchtool checklist GAME_DIR OUT     write the encoded MD5 check list of a tree
//   patchtool publish ...                turn version trees into a patch server tree
//   patchtool serve SERVER_DIR [...]     serve a patch server tree over HTTP
//   patchtool keygen --out KEY           make a key pair for signed releases
//   patchtool verify --key PUB DIR       check a published tree against its manifest
#include "tools/patchtool/Commands.h"

#include "LauncherVersion.h"
#include "archive/PathOperations.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Command {
    const char* name;
    const char* arguments;
    const char* summary;
    int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"encode", "IN OUT", "encode a text file (UpdateUrl.ten, CheckFileListW.ten)", CmdEncode},
    {"decode", "IN", "decode an encoded text file to standard output", CmdDecode},
    {"checklist", "GAME_DIR OUT", "write the encoded MD5 check list of every file under GAME_DIR",
     CmdChecklist},
    {"publish", "--versions DIR --out SERVER_DIR --server-url URL ...",
     "turn numbered version trees into archives, lists and control files", CmdPublish},
    {"serve", "SERVER_DIR [--port P]", "serve a patch server tree over HTTP (demos, tests)",
     CmdServe},
    {"keygen", "--out KEY", "make an Ed25519 key pair for signed releases (KEY, KEY.pub)",
     CmdKeygen},
    {"verify", "--key PUB SERVER_DIR", "check a published tree against its signed manifest",
     CmdVerify},
};

void Usage(FILE* to) {
    std::fprintf(to, "usage: patchtool COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const Command& command : kCommands) {
        std::fprintf(to, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
    }
    std::fprintf(to,
                 "\n  --version\n      print the version\n"
                 "\nExit status:\n  0    done\n  1    failed (the reason is on standard error)\n"
                 "  2    wrong usage\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "help") == 0 || std::strcmp(name, "-h") == 0 ||
        std::strcmp(name, "--help") == 0) {
        Usage(stdout);
        return 0;
    }
    if (std::strcmp(name, "--version") == 0) {
        std::printf("patchtool %s\n", LAUNCHER_VERSION);
        return 0;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(name, command.name) == 0)
            return command.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "patchtool: unknown command '%s'\n\n", name);
    Usage(stderr);
    return 2;
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
    // Only a regular file is read: the opening does not wait for a writer of
    // a FIFO, and a device such as /dev/zero, which never ends, is refused.
    const int fd = OpenRegularFileForRead(path.c_str());
    if (fd < 0) {
        error = errno == EINVAL ? "not a regular file" : std::strerror(errno);
        return false;
    }
    data.clear();
    bool ok = true;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<size_t>(n) > kMaxInputFileSize) {
            error = "larger than " + std::to_string(kMaxInputFileSize >> 20) +
                    " MiB, the most patchtool reads";
            ok = false;
            break;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        data.clear();
    return ok;
}

bool ReadInputFile(const char* command, const char* path, std::string& data) {
    std::string error;
    if (ReadWholeFile(path, data, error))
        return true;
    std::fprintf(stderr, "%s: cannot read %s: %s\n", command, path, error.c_str());
    return false;
}

bool WriteWholeFile(const std::string& path, const std::string& data, std::string& error) {
    const std::string temp = path + ".patchtool-" + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const char* p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}
