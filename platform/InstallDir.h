// The installation directory: the directory of the program's own file, ending
// with '/'. Every local file is this directory followed by a bare file name.
// Set once at start-up (before any worker exists); read from any thread after.
#pragma once

#include <string>

const std::string& InstallDirectory();
void SetInstallDirectory(const std::string& dir);
