// patchtool encode IN OUT: encodes IN byte for byte with the text key.
// NUL bytes are encoded too, but a reader drops them when decoding.
#include "tools/patchtool/Commands.h"
#include "update/ControlFiles.h"

#include <algorithm>
#include <cstdio>

int CmdEncode(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: patchtool encode IN OUT\n");
        return 2;
    }
    std::string text, error;
    if (!ReadInputFile("encode", argv[0], text))
        return 1;
    const auto nuls = std::count(text.begin(), text.end(), '\0');
    if (nuls > 0) {
        std::fprintf(stderr, "encode: warning: %s holds %ld NUL bytes; decoding drops them\n",
                     argv[0], static_cast<long>(nuls));
    }
    if (!WriteWholeFile(argv[1], EncodeText(text, kTextKey), error)) {
        std::fprintf(stderr, "encode: cannot write %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
