#include "update/Verification.h"

#include "archive/FileUtils.h"
#include "platform/InstallDir.h"
#include "platform/SharedFlags.h"
#include "update/ControlFiles.h"
#include "update/FileDigest.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kCheckListName = "CheckFileListW.ten";
constexpr const char* kOldCheckListName = "CheckFileList.ten";

bool Fail(CPatchDialogBase* dialog) {
    dialog->SetStatusText(0, "File Download Failed.");
    g_runningFlag = 0;
    return false;
}

// A cancel confirmed during the verification ends it the way the archive
// loop does: the dialog is closed. The file being fetched never took its
// name (DownloadFile), so the one that stood there stays as it was.
bool CloseOnCancel(CPatchDialogBase* dialog) {
    g_runningFlag = 0;
    dialog->EndDialogCancel();
    return false;
}

} // namespace

bool IsSafeEntryName(const char* name) {
    // Names are appended to the installation directory, so a leading "/"
    // still lands inside it ("dir//name"); only ".." steps could leave it.
    return IsContainedEntryName(name);
}

bool RunFileVerification(CPatchDialogBase* dialog, CAutoUpgrade& upgrade,
                         const std::string& checkBaseUrl) {
    const std::string& installDir = InstallDirectory();
    IProgressBar* currentBar = &dialog->CurrentFileBar();

    dialog->SetStatusText(2, "Check Files...");
    // Files a killed repair was writing when it died.
    RemoveStaleTempFiles(installDir);
    const std::string listPath = installDir + kCheckListName;
    // A list that arrived short is used as it arrived: every entry in it is
    // whole or is refused below.
    int result = upgrade.DownloadFile(checkBaseUrl.c_str(), kCheckListName, dialog, currentBar,
                                      CAutoUpgrade::ShortFile::Keep);
    if (result == 0)
        return Fail(dialog);
    if (g_cancelFlag)
        return CloseOnCancel(dialog);

    long length = 0;
    {
        FILE* list = std::fopen(listPath.c_str(), "rb");
        if (!list) {
            g_runningFlag = 0;
            return false;
        }
        std::fseek(list, 0, SEEK_END);
        length = std::max(0L, std::ftell(list));
        std::fclose(list);
    }

    if (FILE* old = std::fopen(kOldCheckListName, "rb")) {
        std::fclose(old);
        std::remove(kOldCheckListName);
    }

    CEncodedTextBuffer buffer(static_cast<size_t>(length) + 10);
    const char* text = buffer.LoadEncoded(listPath.c_str(), kTextKey);
    if (!text)
        return true;

    CheckListCursor list(text);
    CheckListEntry entry;
    for (int i = 0; i < list.Count(); ++i) {
        if (g_cancelFlag)
            return CloseOnCancel(dialog);
        const CheckListStatus status = list.Next(entry);
        // A list with fewer entry lines than its count stops at its last entry.
        if (status == CheckListStatus::End)
            break;
        if (status == CheckListStatus::Malformed && entry.name[0] == '\0')
            continue; // a blank line
        // Nothing may be written outside the installation directory, and an
        // entry that cannot be read whole cannot be checked.
        if (status == CheckListStatus::Malformed || !IsSafeEntryName(entry.name))
            return Fail(dialog);

        const std::string localPath = installDir + entry.name;
        if (MatchesFileDigest(localPath.c_str(), entry.digest))
            continue;
        dialog->SetStatusText(1, NameAfterLastSlash(entry.name));
        result = upgrade.DownloadFile(checkBaseUrl.c_str(), entry.name, dialog, currentBar);
        if (result == 0)
            return Fail(dialog);
        if (g_cancelFlag)
            return CloseOnCancel(dialog);
    }

    dialog->SetStatusText(1, "");
    dialog->SetStatusText(2, "");
    return true;
}
