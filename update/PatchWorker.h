// The patch worker: the background thread that brings the installation up
// to the newest version and reports through the dialog's surface.
//
// Started once by the front-end after it has read "UpdateUrl.ten" and the
// version record and set m_serversOpen to 1. The running flag
// (g_runningFlag) is 1 exactly while it runs. It never touches a window:
// status texts, bars, ShowUpdateComplete and EndDialogCancel go through the
// dialog, message boxes through AfxMessageBox.
#pragma once

#include "update/PatchDialog.h"

// Thread entry: runs the whole update on the calling thread and returns.
void PatchWorkerThread(PatchDialogBase* dialog);

// How the first server is picked among `count` lines of ip.txt (count >= 1):
// rand() % count unless replaced. Tests replace it to fix the order in which
// servers are tried; nullptr restores the default.
void SetServerChoice(int (*choose)(int count));
