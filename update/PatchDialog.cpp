#include "update/PatchDialog.h"

#include "platform/InstallDir.h"
#include "update/ControlFiles.h"

#include <string>

namespace {

const char kUpdateUrlFile[] = "UpdateUrl.ten";
const char kVersionRecordFile[] = "vtm.brn";
constexpr int kFirstVersion = 1000;

} // namespace

void CPatchDialogBase::ReadUpdateUrl() {
    const std::string path = InstallDirectory() + kUpdateUrlFile;
    CEncodedTextReader reader;
    if (!reader.LoadEncoded(path.c_str(), kTextKey))
        return;
    reader.ReadLine(m_patchListUrl, sizeof m_patchListUrl);
    reader.ReadLine(m_noticeUrl, sizeof m_noticeUrl);
    reader.ReadLine(m_serverName, sizeof m_serverName);
    reader.ReadLine(m_releaseKey, sizeof m_releaseKey);
}

bool CPatchDialogBase::LoadVersionRecord() {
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

std::string CPatchDialogBase::VersionRecordPath() {
    return InstallDirectory() + kVersionRecordFile;
}

bool CPatchDialogBase::SaveVersionRecord() {
    return WriteVersionRecord(VersionRecordPath(), m_localVersion.load());
}
