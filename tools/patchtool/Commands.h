// patchtool subcommands. Each takes the arguments after its name (argv[0] is
// the first of them) and returns the exit status: 0 done, 1 failed, 2 usage.
// To add one: declare it here and add one row to kCommands in main.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

int CmdEncode(int argc, char** argv);
int CmdDecode(int argc, char** argv);
int CmdChecklist(int argc, char** argv);
int CmdPublish(int argc, char** argv);
int CmdServe(int argc, char** argv);
int CmdKeygen(int argc, char** argv);
int CmdVerify(int argc, char** argv);

// The largest input file the subcommands read whole: far above any control
// file or check list.
constexpr size_t kMaxInputFileSize = size_t{64} << 20;

// Whole-file helpers for the subcommands. On failure `error` says why: a
// path that is not a regular file (a folder, FIFO or device) or a file
// larger than kMaxInputFileSize is refused without waiting or reading it all.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);
// ReadWholeFile that reports a failure on stderr as "COMMAND: cannot read PATH: why".
bool ReadInputFile(const char* command, const char* path, std::string& data);
// Writes a new file beside `path`, flushes it and renames it over `path`, so
// `path` is either untouched or complete.
bool WriteWholeFile(const std::string& path, const std::string& data, std::string& error);
// Relative names ('/' between folders) of the regular files under a tree,
// sorted by byte order. Links to files count as the files they lead to;
// linked folders are not entered; anything else (FIFOs, devices, broken or
// looping links) is left out. `skipPath`, when not empty, is a file left out
// too. False, with `error` saying why, when a folder cannot be read.
bool ListTreeFiles(const std::string& root, const std::string& skipPath,
                   std::vector<std::string>& names, std::string& error);

// Signs `files` (names relative to `outDir`) into "7manifest.txt" in
// `outDir` with the private key at `keyPath`; `validDays` > 0 adds an expiry.
// `publicLine` receives the key line for "UpdateUrl.ten". Reports on stderr.
bool WriteReleaseManifest(const std::string& outDir, int newest,
                          const std::vector<std::string>& files, const std::string& keyPath,
                          int validDays, std::string& publicLine);
