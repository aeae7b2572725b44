// Removes the temporary files that PendingFile (and earlier versions of the
// program) leave when a process is killed at the wrong moment, everywhere
// below `root`: regular files named ".unzip-<pid>-<n>.tmp",
// ".download-<pid>-<n>.tmp" or ".record-<pid>-<n>.tmp" whose process no
// longer runs, and "vtm.brn.tmp.<pid>.<n>" files of the version record.
// Links are not followed. Returns the number of files removed.
//
// Called at the start of an update, on the patch worker thread, or by the
// tools; no shared state.
#pragma once

#include <string>

int RemoveStaleTempFiles(const std::string& root);
