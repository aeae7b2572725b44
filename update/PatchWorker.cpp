// The patch worker: server choice, version check, download and unpacking of
// every missing numbered archive, the optional file verification, and the
// ready state. Runs on its own thread; reports only through the dialog's
// surface and AfxMessageBox.
#include "update/PatchWorker.h"

#include "archive/ArchiveExtractor.h"
#include "archive/PathOperations.h"
#include "archive/StaleTempFiles.h"
#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"
#include "report/PosLog.h"
#include "update/ArchiveTransfer.h"
#include "update/AutoUpgrade.h"
#include "update/ControlFiles.h"
#include "update/DiskSpace.h"
#include "update/SignedRelease.h"
#include "update/Verification.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaintenanceMark = 10000;
constexpr int kDownloadAttempts = 3;
constexpr int kCompletedEvent = 271;
constexpr const char* kSignedCheckOn = "CheckFiles/CheckOn.txt";

int RandomServer(int count) {
    return std::rand() % count;
}

std::atomic<int (*)(int)> g_chooseServer{&RandomServer};

void FillBar(IProgressBar& bar) {
    int lower = 0, upper = 0;
    bar.GetRange(lower, upper);
    bar.SetPos(upper - lower);
}

// Every way out of the worker ends here or after a step that already cleared
// the running flag; the caller then drops what it holds and returns.
void Stop(PatchDialogBase* dialog, const char* text) {
    dialog->SetStatusText(0, text);
    g_runningFlag = 0;
}

// Reads ip.txt: the server count, the maintenance mark and the servers in
// the order they are tried: the randomly chosen line first, then the lines
// after it, wrapping around. Each server is tried once per run; a server
// listed twice is one server, and blank positions (a count above the number
// of lines) are left out unless nothing else is listed. Returns false (after
// stopping) when there is no server.
bool ListServers(PatchDialogBase* dialog, const char* list, std::vector<std::string>& order) {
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
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        position = NextLineToken(position, token, sizeof token);
        lines.emplace_back(token);
    }
    const int k = g_chooseServer.load()(count) % count;
    for (int i = 0; i < count; ++i) {
        const std::string& line = lines[static_cast<size_t>((k + i) % count)];
        if (!line.empty() && std::find(order.begin(), order.end(), line) == order.end())
            order.push_back(line);
    }
    if (order.empty())
        order.push_back(lines[static_cast<size_t>(k)]);
    return true;
}

// How one server's part of the run ended. ServerFailed means another server
// may be tried; `failure` is then the text shown if none is left.
enum class RunEnd { Completed, Stopped, Closed, ServerFailed };

struct ServerRun {
    PatchDialogBase* dialog;
    CAutoUpgrade& upgrade;
    const std::string& serverUrl;
    bool lastServer;
    bool failover; // not the first server of this run
    // The archive being fetched, kept across attempts and servers.
    std::unique_ptr<ArchiveTransfer>& transfer;
    // With a release key: the signed manifest every file is checked against.
    SignedRelease* release = nullptr;
    const char* failure = nullptr;
    // The next archive, fetched while the one before it unpacks.
    std::unique_ptr<ArchiveTransfer> ahead;

    ~ServerRun() { DropAhead(); }

    RunEnd Fail(const char* text) {
        failure = text;
        return RunEnd::ServerFailed;
    }
    // A run that ends before the worker reaches the archive fetched ahead
    // leaves nothing of it behind.
    void DropAhead() {
        if (!ahead)
            return;
        upgrade.StopFetchAhead();
        ahead->Discard();
        ahead.reset();
    }
};

// The installed version must be on disk before anything else happens: a
// record left behind would make the next run install everything again.
// False (after the message and the stop) when it could not be saved.
bool RecordVersion(ServerRun& run) {
    PatchDialogBase* dialog = run.dialog;
    if (dialog->SaveVersionRecord())
        return true;
    const int error = errno;
    run.DropAhead();
    AfxMessageBox(FileErrorText("save the version record", dialog->VersionRecordPath(), error));
    Stop(dialog, "Update FAILED!!");
    return false;
}

// A confirmed cancel ends the run quietly: the archive goes, the record stays
// at the last installed version, and the dialog closes.
RunEnd CloseOnCancel(ServerRun& run) {
    run.DropAhead();
    if (run.transfer)
        run.transfer->Discard();
    run.transfer.reset();
    g_runningFlag = 0;
    run.dialog->EndDialogCancel();
    return RunEnd::Closed;
}

// Starts fetching archive `version` while the one before it unpacks, when
// the disk holds both: the `unpacked` bytes of the one before and the size
// the batch's size requests announced for this one (or a signed release
// lists). An archive that announced no size, or that a signed release does
// not list, waits for the worker.
void FetchNextAhead(ServerRun& run, long long version, long long unpacked) {
    if (g_cancelFlag)
        return;
    const std::string& installDir = InstallDirectory();
    char name[32];
    std::snprintf(name, sizeof name, "%lld.7z", version);
    std::unique_ptr<ArchiveTransfer> transfer(new ArchiveTransfer(installDir, name));
    long long size = run.upgrade.AnnouncedSize(version);
    if (run.release) {
        // The size the signed release lists.
        transfer->SetIntegrityCheck(run.release->CheckFor(name));
        if (!transfer->Check())
            return;
        size = static_cast<long long>(transfer->Check()->ExpectedSize());
    }
    const long long free = FreeDiskBytes(installDir);
    if (size <= 0 || (free >= 0 && free < unpacked + size))
        return;
    run.DropAhead();
    run.ahead = std::move(transfer);
    run.upgrade.FetchAhead(run.serverUrl.c_str(), *run.ahead);
}

// Downloads and unpacks local+1 .. remote, recording each installed version.
RunEnd RunBatch(ServerRun& run, int remote) {
    PatchDialogBase* dialog = run.dialog;
    CAutoUpgrade& upgrade = run.upgrade;
    const std::string& serverUrl = run.serverUrl;
    dialog->SetStatusText(0, "Updating...");
    const int local = dialog->m_localVersion;
    // Widened: a far-off version pair (a damaged record, a garbage version
    // text) must not overflow the count or the loop below.
    const long long count = static_cast<long long>(remote) - local;
    // A signed release lists every archive's size: no server is asked.
    const int batchTotal =
        run.release ? run.release->ListedArchiveBytes(local, remote)
                    : upgrade.QueryPatchSize(serverUrl.c_str(), local,
                                             count > INT_MAX ? INT_MAX : static_cast<int>(count));
    if (run.failover) {
        // A new server's batch: the total bar counts from the start again,
        // with the bytes already on disk as done.
        dialog->TotalBar().SetPos(0);
        if (run.transfer)
            run.transfer->ClearTotalBase();
    }

    const std::string& installDir = InstallDirectory();
    // Files a killed run was writing when it died.
    RemoveStaleTempFiles(installDir);

    std::unique_ptr<CArchiveExtractor> extractor(new CArchiveExtractor(dialog));
    if (extractor->Initialize() > 0) {
        // The extractor has shown its own message box.
        Stop(dialog, "Update FAILED!!");
        return RunEnd::Stopped;
    }

    // What an archive unpacks to must fit on the disk before anything of it
    // is written. When the next archive fits beside it as well, it is
    // fetched while this one unpacks.
    std::string unpacking;
    long long unpackingVersion = 0;
    extractor->SetSpaceCheck([&](uint64_t unpackedBytes) {
        const long long unpacked = static_cast<long long>(unpackedBytes);
        if (!EnsureDiskSpace(installDir, unpacked, "install", unpacking))
            return false;
        if (unpackingVersion < remote)
            FetchNextAhead(run, unpackingVersion + 1, unpacked);
        return true;
    });
    for (long long next = static_cast<long long>(local) + 1; next <= remote; ++next) {
        const int v = static_cast<int>(next);
        char name[32];
        std::snprintf(name, sizeof name, "%d.7z", v);
        // An archive fetched ahead carries its check already.
        const bool fetchedAhead = run.ahead && run.ahead->Name() == name;
        if (fetchedAhead)
            run.transfer = std::move(run.ahead);
        else if (!run.transfer || run.transfer->Name() != name)
            run.transfer.reset(new ArchiveTransfer(installDir, name));
        ArchiveTransfer& transfer = *run.transfer;
        if (run.release && !fetchedAhead) {
            // The archive of this version as this server's manifest lists it.
            transfer.SetIntegrityCheck(run.release->CheckFor(name));
            if (!transfer.Check()) {
                ReportIntegrityFailure(name); // not part of the signed release
                Stop(dialog, "Updating Failure!!");
                return RunEnd::Stopped;
            }
        }
        IntegrityCheck* check = transfer.Check();
        bool complete = true;
        for (int attempt = 0;;) {
            dialog->CurrentFileBar().SetPos(0);
            char current[256];
            std::snprintf(current, sizeof current, "Current File : %s", name);
            dialog->SetStatusText(1, current);
            int result =
                upgrade.DownloadArchive(serverUrl.c_str(), transfer, dialog,
                                        &dialog->CurrentFileBar(), &dialog->TotalBar(), batchTotal);
            if (result == 0) {
                // A server that fails is replaced by the next one, which
                // resumes what this one left; a local failure ends the run.
                if (upgrade.LastFailure() == CAutoUpgrade::Failure::Server && !run.lastServer &&
                    !g_cancelFlag)
                    return run.Fail("Updating Failure!!");
                Stop(dialog, "Updating Failure!!");
                return RunEnd::Stopped;
            }
            complete = result > 0;
            // A file longer than listed comes the same way again: no retry.
            if (result < 0 && !g_cancelFlag && !(check && check->Overflowed())) {
                dialog->SetStatusText(0, "Updating Retry");
                if (++attempt < kDownloadAttempts)
                    continue;
                if (!run.lastServer)
                    return run.Fail("Updating Failure!!");
            }
            break; // complete, cancelled, or the third short download
        }

        const std::string& path = transfer.Path();
        if (g_cancelFlag)
            return CloseOnCancel(run);
        if (check && !check->Matches()) {
            // Cut short by the network, none beyond the listed size: nothing
            // wrong is known yet, so a resumable part stays for the next run,
            // which checks it again over all its bytes. It is never unpacked.
            if (!complete && !check->Overflowed() && check->Count() < check->ExpectedSize() &&
                transfer.Resumable()) {
                Stop(dialog, "Update FAILED!!");
                return RunEnd::Stopped;
            }
            // Never unpacked, never kept; the version record stays.
            transfer.Discard();
            run.transfer.reset();
            ReportIntegrityFailure(name);
            Stop(dialog, "Updating Failure!!");
            return RunEnd::Stopped;
        }
        unpacking = name;
        unpackingVersion = v;
        int x = extractor->ExtractArchive(path.c_str(), installDir.c_str());
        if (x == kExtractCancelled)
            return CloseOnCancel(run);
        const bool installed = x == 0 || x == 4;
        if (!installed)
            run.DropAhead();
        if (x == 6)
            AfxMessageBox(IDS_PATCH_ERROR_REBOOT);
        // A short archive that could not be unpacked stays with its resume
        // state, so that the next run fetches only the rest of it; so does an
        // archive that did not fit on the disk, which the next run unpacks
        // once space has been freed.
        const bool keep = x == kExtractNoSpace || (!complete && !installed && transfer.Resumable());
        if (!keep) {
            transfer.Discard();
            run.transfer.reset();
        }
        if (!installed) {
            Stop(dialog, "Update FAILED!!");
            return RunEnd::Stopped;
        }
        dialog->m_localVersion = v;
        if (!RecordVersion(run))
            return RunEnd::Stopped;
    }
    dialog->m_localVersion = remote;
    if (!RecordVersion(run))
        return RunEnd::Stopped;
    return RunEnd::Completed;
}

// Everything the run does with one server: version checks and batches until
// up to date, then the optional verification and the completion.
RunEnd RunServer(ServerRun& run) {
    PatchDialogBase* dialog = run.dialog;
    CAutoUpgrade& upgrade = run.upgrade;
    // The version file is read again after every batch, so a version
    // published while a batch ran is installed in the same run.
    for (;;) {
        const char* versionText = upgrade.FetchText(run.serverUrl.c_str(), "7version.txt");
        // A text that is not a number (an error page, compressed bytes) is
        // a failed contact, not version 0: it must never read as up to date.
        if (!StartsWithNumber(versionText))
            return run.Fail("Update Failure");
        const int remote = std::atoi(versionText);
        // With a release key nothing more is fetched before the signed
        // manifest has been checked; a refused one stops the run.
        if (run.release && !run.release->Load(run.serverUrl, remote)) {
            Stop(dialog, "Update Failure");
            return RunEnd::Stopped;
        }
        if (dialog->m_localVersion >= remote)
            break;
        RunEnd end = RunBatch(run, remote);
        if (end != RunEnd::Completed)
            return end;
    }

    FillBar(dialog->TotalBar());
    FillBar(dialog->CurrentFileBar());
    const std::string checkBaseUrl = run.serverUrl + "CheckFiles/";
    const char* checkOn = nullptr;
    std::string signedCheckOn;
    if (!run.release) {
        checkOn = upgrade.FetchText(checkBaseUrl.c_str(), "CheckOn.txt");
    } else if (run.release->Lists(kSignedCheckOn)) {
        // A release that lists no CheckOn.txt has no verification.
        if (!run.release->FetchListed(run.serverUrl, kSignedCheckOn, signedCheckOn)) {
            ReportIntegrityFailure("CheckOn.txt");
            Stop(dialog, "Update Failure");
            return RunEnd::Stopped;
        }
        checkOn = signedCheckOn.c_str();
    }
    // A CheckOn.txt that cannot be fetched, or is empty, skips the
    // verification, as any number other than 1 does. A text that is not a
    // number is a failed contact: the server's answer cannot be trusted.
    if (checkOn && checkOn[0] != '\0' && !StartsWithNumber(checkOn))
        return run.Fail("Update Failure");
    upgrade.SetQuiet(false);
    if (checkOn && checkOn[0] == '1' &&
        !RunFileVerification(dialog, upgrade, checkBaseUrl, run.release))
        return RunEnd::Stopped;

    SendPosLog(kCompletedEvent);
    dialog->SetStatusText(0, "Update Completed.");
    dialog->ShowUpdateComplete();
    g_runningFlag = 0;
    return RunEnd::Completed;
}

void RunUpdate(PatchDialogBase* dialog, CAutoUpgrade& upgrade) {
    dialog->SetStatusText(0, "Connecting Patch Server");
    const char* list = upgrade.FetchText(dialog->m_patchListUrl, "ip.txt");
    if (!list) {
        Stop(dialog, "Update Failure");
        dialog->EndDialogCancel();
        return;
    }
    std::vector<std::string> servers;
    if (!ListServers(dialog, list, servers))
        return;
    dialog->SetStatusText(0, "Get Version...");

    // Servers that fail are replaced by the next one; only when every one
    // has failed does the last failure end the run. Message boxes about an
    // unreachable server are left out while another one is still to come.
    std::unique_ptr<ArchiveTransfer> transfer;
    const std::unique_ptr<SignedRelease> release = SignedRelease::FromKeyLine(dialog->m_releaseKey);
    for (size_t i = 0; i < servers.size(); ++i) {
        if (i > 0)
            dialog->SetStatusText(0, "Connecting Patch Server");
        const bool last = i + 1 == servers.size();
        upgrade.SetQuiet(!last);
        ServerRun run{dialog,   upgrade,       servers[i], last, i > 0,
                      transfer, release.get(), nullptr,    {}};
        RunEnd end = RunServer(run);
        if (end != RunEnd::ServerFailed)
            return;
        if (last || g_cancelFlag) {
            Stop(dialog, run.failure);
            return;
        }
    }
}

} // namespace

void SetServerChoice(int (*choose)(int count)) {
    g_chooseServer = choose ? choose : &RandomServer;
}

void PatchWorkerThread(PatchDialogBase* dialog) {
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
    // The TLS library keeps state per thread and frees it when the thread
    // ends, after whoever waits for this worker has learned it is done; a
    // program that then leaves through exit() would tear the library down
    // under that late cleanup. Release it here, while the work still runs.
    OPENSSL_thread_stop();
    g_runningFlag = 0;
}
