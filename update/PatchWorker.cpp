// The patch worker: server choice, version check, download and unpacking of
// every missing numbered archive, the optional file verification, and the
// ready state. Runs on its own thread; reports only through the dialog's
// surface and AfxMessageBox.
#include "update/PatchWorker.h"

#include "archive/ArchiveExtractor.h"
#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"
#include "report/PosLog.h"
#include "update/AutoUpgrade.h"
#include "update/ControlFiles.h"
#include "update/Verification.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

constexpr int kMaintenanceMark = 10000;
constexpr int kDownloadAttempts = 3;
constexpr int kCompletedEvent = 271;

void RemoveIgnoringErrors(const std::string& path) {
    std::remove(path.c_str());
}

void FillBar(IProgressBar& bar) {
    int lower = 0, upper = 0;
    bar.GetRange(lower, upper);
    bar.SetPos(upper - lower);
}

// Every way out of the worker ends here or after a step that already cleared
// the running flag; the caller then drops what it holds and returns.
void Stop(CPatchDialogBase* dialog, const char* text) {
    dialog->SetStatusText(0, text);
    g_runningFlag = 0;
}

// Reads ip.txt: the server count, maintenance mark and the randomly chosen
// server line. Returns false (after stopping) when there is no server.
bool ChooseServer(CPatchDialogBase* dialog, const char* list, std::string& serverUrl) {
    char token[1024] = {};
    const char* position = NextLineToken(list, token, sizeof token);
    int count = std::atoi(token);
    if (count > kMaintenanceMark) {
        dialog->m_serversOpen = 0;
        count %= kMaintenanceMark;
    }
    // A count whose remainder is 0 leaves no server to choose, like a count
    // below 1; rand() % 0 would be undefined.
    if (count < 1) {
        Stop(dialog, "Update Failure");
        return false;
    }
    int k = std::rand() % count;
    for (int i = 0; i <= k; ++i)
        position = NextLineToken(position, token, sizeof token);
    serverUrl = token;
    return true;
}

enum class BatchEnd { Installed, Stopped, Closed };

// Downloads and unpacks local+1 .. remote, recording each installed version.
BatchEnd RunBatch(CPatchDialogBase* dialog, CAutoUpgrade& upgrade, const std::string& serverUrl,
                  int remote) {
    dialog->SetStatusText(0, "Updating...");
    const int local = dialog->m_localVersion;
    // Widened: a far-off version pair (a damaged record, a garbage version
    // text) must not overflow the count or the loop below.
    const long long count = static_cast<long long>(remote) - local;
    const int batchTotal = upgrade.QueryPatchSize(
        serverUrl.c_str(), local, count > INT_MAX ? INT_MAX : static_cast<int>(count));

    g_extractDialog = dialog;
    std::unique_ptr<CArchiveExtractor> extractor(new CArchiveExtractor);
    if (extractor->Initialize() > 0) {
        // The extractor has shown its own message box.
        g_runningFlag = 0;
        dialog->SetStatusText(0, "Update FAILED!!");
        return BatchEnd::Stopped;
    }

    const std::string& installDir = InstallDirectory();
    for (long long next = static_cast<long long>(local) + 1; next <= remote; ++next) {
        const int v = static_cast<int>(next);
        char name[32];
        std::snprintf(name, sizeof name, "%d.7z", v);
        for (int attempt = 0;;) {
            dialog->CurrentFileBar().SetPos(0);
            char current[256];
            std::snprintf(current, sizeof current, "Current File : %s", name);
            dialog->SetStatusText(1, current);
            int result =
                upgrade.DownloadArchive(serverUrl.c_str(), name, dialog, &dialog->CurrentFileBar(),
                                        &dialog->TotalBar(), batchTotal);
            if (result == 0) {
                Stop(dialog, "Updating Failure!!");
                return BatchEnd::Stopped;
            }
            if (result < 0 && !g_cancelFlag) {
                dialog->SetStatusText(0, "Updating Retry");
                if (++attempt < kDownloadAttempts)
                    continue;
            }
            break; // complete, cancelled, or the third short download
        }

        const std::string path = installDir + name;
        if (g_cancelFlag) {
            RemoveIgnoringErrors(path);
            g_runningFlag = 0;
            dialog->EndDialogCancel();
            return BatchEnd::Closed;
        }
        int x = extractor->ExtractArchive(path.c_str(), installDir.c_str());
        const bool installed = x == 0 || x == 4;
        if (x == 6)
            AfxMessageBox(IDS_PATCH_ERROR_REBOOT);
        RemoveIgnoringErrors(path);
        if (!installed) {
            g_runningFlag = 0;
            dialog->SetStatusText(0, "Update FAILED!!");
            return BatchEnd::Stopped;
        }
        dialog->m_localVersion = v;
        dialog->SaveVersionRecord();
    }
    dialog->m_localVersion = remote;
    dialog->SaveVersionRecord();
    return BatchEnd::Installed;
}

void RunUpdate(CPatchDialogBase* dialog, CAutoUpgrade& upgrade) {
    dialog->SetStatusText(0, "Connecting Patch Server");
    const char* list = upgrade.FetchText(dialog->m_patchListUrl, "ip.txt");
    if (!list) {
        Stop(dialog, "Update Failure");
        dialog->EndDialogCancel();
        return;
    }
    std::string serverUrl;
    if (!ChooseServer(dialog, list, serverUrl))
        return;
    dialog->SetStatusText(0, "Get Version...");

    // The version file is read again after every batch, so a version
    // published while a batch ran is installed in the same run.
    for (;;) {
        const char* versionText = upgrade.FetchText(serverUrl.c_str(), "7version.txt");
        if (!versionText) {
            Stop(dialog, "Update Failure");
            return;
        }
        const int remote = std::atoi(versionText);
        if (dialog->m_localVersion >= remote)
            break;
        if (RunBatch(dialog, upgrade, serverUrl, remote) != BatchEnd::Installed)
            return;
    }

    FillBar(dialog->TotalBar());
    FillBar(dialog->CurrentFileBar());
    const std::string checkBaseUrl = serverUrl + "CheckFiles/";
    const char* checkOn = upgrade.FetchText(checkBaseUrl.c_str(), "CheckOn.txt");
    // A CheckOn.txt that cannot be fetched skips the verification, as any
    // text not starting with 1 does.
    if (checkOn && checkOn[0] == '1' && !RunFileVerification(dialog, upgrade, checkBaseUrl))
        return;

    SendPosLog(kCompletedEvent);
    dialog->SetStatusText(0, "Update Completed.");
    dialog->ShowUpdateComplete();
    g_runningFlag = 0;
}

} // namespace

void PatchWorkerThread(CPatchDialogBase* dialog) {
    g_runningFlag = 1;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    try {
        CAutoUpgrade upgrade;
        RunUpdate(dialog, upgrade);
    } catch (...) {
        // Out of memory or a similar failure in a lower layer: stop rather
        // than end the process from a background thread.
        dialog->SetStatusText(0, "Update FAILED!!");
    }
    g_runningFlag = 0;
}
