#include "update/PatchDialog.h"

#include "platform/InstallDir.h"
#include "platform/SharedFlags.h"
#include "report/PosLog.h"
#include "update/ControlFiles.h"

#include <string>
#include <system_error>

namespace {

const char kUpdateUrlFile[] = "UpdateUrl.ten";
const char kVersionRecordFile[] = "vtm.brn";
constexpr int kFirstVersion = 1000;
constexpr int kLaunchEvent = 251;
// The window's layout wrote the server line through a 256-byte buffer.
constexpr size_t kLineBuffer = 256;

} // namespace

std::thread PatchDialogBase::StartUpdate(const WorkerEntry& worker) {
    ReadUpdateUrl();
    ShowFrontEnd();
    SendPosLog(kLaunchEvent);
    LayOutFrontEnd();
    std::string serverLine = std::string("Patch Server : ") + m_serverName;
    if (serverLine.size() > kLineBuffer - 1)
        serverLine.resize(kLineBuffer - 1);
    SetStatusText(4, serverLine.c_str());

    if (!LoadVersionRecord()) {
        CannotStart();
        return std::thread();
    }
    m_serversOpen = 1;
    SetStatusText(0, "Connecting Server...");
    if (!worker)
        return std::thread();
    // The worker reports itself running as its first action; raising the
    // flag here already closes the gap in which a confirmed cancel would
    // end the front-end under a worker that is just starting.
    g_runningFlag = 1;
    try {
        return std::thread(worker, this);
    } catch (const std::system_error&) {
        g_runningFlag = 0;
        return std::thread();
    }
}

void PatchDialogBase::ReadUpdateUrl() {
    const std::string path = InstallDirectory() + kUpdateUrlFile;
    CEncodedTextReader reader;
    if (!reader.LoadEncoded(path.c_str(), kTextKey))
        return;
    reader.ReadLine(m_patchListUrl, sizeof m_patchListUrl);
    reader.ReadLine(m_noticeUrl, sizeof m_noticeUrl);
    reader.ReadLine(m_serverName, sizeof m_serverName);
    reader.ReadLine(m_releaseKey, sizeof m_releaseKey);
}

bool PatchDialogBase::LoadVersionRecord() {
    const std::string path = VersionRecordPath();
    int version = 0;
    if (ReadVersionRecord(path, version)) {
        m_localVersion = version;
        return true;
    }
    // Missing, unreadable or shorter than a record: start again at the first
    // version, so every archive above it is installed.
    if (!WriteVersionRecord(path, kFirstVersion))
        return false;
    m_localVersion = kFirstVersion;
    SaveVersionRecord();
    return true;
}

std::string PatchDialogBase::VersionRecordPath() {
    return InstallDirectory() + kVersionRecordFile;
}

bool PatchDialogBase::SaveVersionRecord() {
    return WriteVersionRecord(VersionRecordPath(), m_localVersion.load());
}
