// patchtool decode IN: writes the decoded text of IN to standard output.
#include "tools/patchtool/Commands.h"
#include "update/ControlFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int CmdDecode(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: patchtool decode IN\n");
        return 2;
    }
    std::string encoded;
    if (!ReadInputFile("decode", argv[0], encoded))
        return 1;
    // The whole decoded text is held before any of it is written, so a failed read writes nothing
    // to stdout.
    const std::string text = DecodeText(encoded, kTextKey);
    // A short fwrite or a failed fflush both count as failure, so errors still buffered in stdout
    // are reported too.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "decode: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
