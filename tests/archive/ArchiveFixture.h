// Helpers for the extraction tests: archives made with the real 7zz at test
// time, `7zz x` as the reference, tree snapshots to compare the two, and a
// way to craft item names 7zz would never store.
#pragma once

#include "support/Recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>

// Runs `sh -c command`; returns its exit status (-1 when it did not exit).
int RunShell(const std::string& command);
std::string ShellQuote(const std::string& text);

// `7zz a <options> archive .` inside `sourceDir`: every entry of the
// directory, stored with paths relative to it.
void Make7z(const std::string& archive, const std::string& sourceDir,
            const std::string& options = "");
// `7zz x -o<outDir> archive`: the reference extraction.
void Extract7zz(const std::string& archive, const std::string& outDir);

// Writes `bytes` and gives the file a modification time with nanoseconds.
void WriteFileAt(const std::string& path, const std::string& bytes, int64_t seconds = 1600000000,
                 long nanoseconds = 123456700);
void SetModificationTime(const std::string& path, int64_t seconds, long nanoseconds);
void MakeDirectory(const std::string& path);
// Deterministic bytes: half compressible text, half noise.
std::string MixedBytes(size_t size, uint32_t seed);

struct TreeEntry {
    char type = '?'; // 'f' file, 'd' directory, 'l' link
    mode_t mode = 0; // permission bits
    int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    std::string content; // file data or link target

    bool operator==(const TreeEntry& other) const;
};
using TreeSnapshot = std::map<std::string, TreeEntry>;

// Every entry below `root` (not following links), keyed by relative path.
TreeSnapshot Snapshot(const std::string& root);
// Equal trees, or a readable list of the differences.
::testing::AssertionResult TreesEqual(const TreeSnapshot& expected, const TreeSnapshot& actual);

// For an archive made with -mhc=off (plain header): replaces every item-name
// occurrence of `from` by `to` (same length) and fixes the header checksums.
void PatchItemNames(const std::string& archive, const std::string& from, const std::string& to);

// True when this process holds an open descriptor for `path`.
bool ProcessHoldsFile(const std::string& path);

// Common set-up: a recording dialog to hand to the extractor, recorded
// message boxes, a fresh temporary directory, shared flags reset, and no
// library override in the environment.
class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts a fresh record of message boxes.
    void ResetMessageBoxes();

    TempDir m_dir;
    RecordingDialog m_dialog;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
};
