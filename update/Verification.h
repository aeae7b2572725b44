// The file verification run of the patch worker: downloads the MD5 check list
// from the check base URL, compares every listed file of the installation and
// re-fetches each one that is missing or differs, in list order.
// Runs on the patch worker thread only.
#pragma once

#include "update/AutoUpgrade.h"
#include "update/PatchDialog.h"
#include "update/SignedRelease.h"

#include <string>

// True when the worker goes on to its completion. False when the run ended
// the worker: the running flag is then 0 and the status line says why (or the
// dialog was closed after a confirmed cancel). With `release`, the check
// list and every repair file must be listed in it ("CheckFiles/" + name) and
// match; a file that does not is deleted and the run stops.
bool RunFileVerification(PatchDialogBase* dialog, CAutoUpgrade& upgrade,
                         const std::string& checkBaseUrl, const SignedRelease* release = nullptr);

// Whether a check-list entry name (spaces already put back) may be used below
// the installation directory: no ".." part (a leading "/" is appended too).
bool IsSafeEntryName(const char* name);
