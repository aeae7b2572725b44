// A file that takes its real name only once it is complete, so that nothing
// half-written ever stands under that name, whether the writer fails, is
// cancelled or is killed.
//
// Create makes the file without any name (O_TMPFILE) in the directory of the
// final path: a process killed while writing leaves nothing behind. Where the
// file system cannot make unnamed files, it is made under a temporary name
// ".<tag>-<pid>-<n>.tmp" in that directory instead, which RemoveStaleTempFiles
// recognises and removes on a later run. Commit gives the file its final name
// in one step, replacing whatever stands there (a link is replaced, never
// followed); Discard and the destructor remove an uncommitted file. Every
// call leaves errno for the caller when it fails.
//
// Used on the thread that holds it.
#pragma once

#include "archive/FileHandle.h"

#include <string>

class PendingFile {
public:
    // `tag`: a short word naming the writer in temporary names ("unzip").
    explicit PendingFile(const char* tag = "unzip") : m_tag(tag) {}
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Closes and discards what the holder had, then makes the new file.
    bool Create(const std::string& finalPath);
    // The open file; may also be opened directly, without a pending name.
    FileHandle& File() { return m_file; }
    const std::string& FinalPath() const { return m_finalPath; }
    // Whether a created file waits for Commit.
    bool IsPending() const { return m_pending; }
    // Puts the file in place and closes it. False when it could not be put
    // in place (the file is then discarded) or when closing failed after it
    // was.
    bool Commit();
    // Closes and removes a file that was not committed.
    void Discard();

    // Unnamed files are used where the system supports them; tests switch
    // them off to reach the named fallback.
    static void SetUnnamedFilesEnabled(bool enabled);

private:
    bool LinkUnderTemporaryName(std::string& temp);

    const char* m_tag;
    FileHandle m_file;
    std::string m_finalPath;
    std::string m_tempPath; // empty for an unnamed file
    bool m_pending = false;
};
