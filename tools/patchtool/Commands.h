// patchtool subcommands. Each takes the arguments after its name (argv[0] is
// the first of them) and returns the exit status: 0 done, 1 failed, 2 usage.
// To add one: declare it here and add one row to kCommands in main.cpp.
#pragma once

#include <string>

int CmdEncode(int argc, char** argv);
int CmdDecode(int argc, char** argv);
int CmdChecklist(int argc, char** argv);
int CmdPublish(int argc, char** argv);
int CmdServe(int argc, char** argv);

// Whole-file helpers for the subcommands. On failure `error` says why.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);
// ReadWholeFile that reports a failure on stderr as "COMMAND: cannot read PATH: why".
bool ReadInputFile(const char* command, const char* path, std::string& data);
// Writes a new file beside `path`, flushes it and renames it over `path`, so
// `path` is either untouched or complete.
bool WriteWholeFile(const std::string& path, const std::string& data, std::string& error);
