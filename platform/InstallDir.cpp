/*
 * Keeps the installation directory in one file-scope string.
 */
#include "platform/InstallDir.h"

namespace {
std::string g_installDir;
}

const std::string& InstallDirectory() {
    return g_installDir;
}

void SetInstallDirectory(const std::string& dir) {
    g_installDir = dir;
}
