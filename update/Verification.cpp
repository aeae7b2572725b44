#include "update/Verification.h"

#include "archive/StaleTempFiles.h"
#include "platform/InstallDir.h"
#include "platform/SharedFlags.h"
#include "update/ControlFiles.h"
#include "update/DigestPool.h"
#include "update/FileDigest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {

constexpr const char* kCheckListName = "CheckFileListW.ten";
constexpr const char* kOldCheckListName = "CheckFileList.ten";

bool Fail(PatchDialogBase* dialog) {
    dialog->SetStatusText(0, "File Download Failed.");
    g_runningFlag = 0;
    return false;
}

// A cancel confirmed during the verification ends it the way the archive
// loop does: the dialog is closed. The file being fetched never took its
// name (DownloadFile), so the one that stood there stays as it was.
bool CloseOnCancel(PatchDialogBase* dialog) {
    g_runningFlag = 0;
    dialog->EndDialogCancel();
    return false;
}

// One line of the check list as the verification loop uses it.
struct ListedFile {
    enum class Status {
        Usable,  // name and digest, the name inside the installation
        Blank,   // an empty line, passed over
        Refused, // cannot be read whole or would leave the installation
        End,     // the list has no further line
    };
    Status status;
    std::string name; // "@" already turned into spaces
    std::string digest;
};

// Every entry up to the count (and an End when the lines run out first).
std::vector<ListedFile> ReadListedFiles(const char* text) {
    std::vector<ListedFile> files;
    CheckListCursor list(text);
    CheckListEntry entry;
    for (int i = 0; i < list.Count(); ++i) {
        const CheckListStatus status = list.Next(entry);
        ListedFile file{ListedFile::Status::Usable, entry.name, entry.digest};
        // A list with fewer entry lines than its count stops at its last entry.
        if (status == CheckListStatus::End)
            file.status = ListedFile::Status::End;
        else if (status == CheckListStatus::Malformed && entry.name[0] == '\0')
            file.status = ListedFile::Status::Blank;
        // Nothing may be written outside the installation directory, and an
        // entry that cannot be read whole cannot be checked.
        else if (status == CheckListStatus::Malformed || !IsSafeEntryName(entry.name))
            file.status = ListedFile::Status::Refused;
        files.push_back(std::move(file));
        if (status == CheckListStatus::End)
            break;
    }
    return files;
}

// Spellings of one path ("a//b", "a/./b") as one key.
std::string SameFileKey(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

// Downloads `name` below the check base URL; with a signed release only a
// listed file, checked against its entry. A file that fails the check is
// never put in place (the one that stood there stays) and 0 is returned,
// after the message box.
int DownloadChecked(PatchDialogBase* dialog, CAutoUpgrade& upgrade, const std::string& checkBaseUrl,
                    const char* name, const SignedRelease* release,
                    CAutoUpgrade::ShortFile shortFile = CAutoUpgrade::ShortFile::Discard) {
    IProgressBar* currentBar = &dialog->CurrentFileBar();
    if (!release)
        return upgrade.DownloadFile(checkBaseUrl.c_str(), name, dialog, currentBar, shortFile);
    const std::unique_ptr<IntegrityCheck> check =
        release->CheckFor(std::string("CheckFiles/") + name);
    if (!check) {
        ReportIntegrityFailure(name); // not part of the signed release
        return 0;
    }
    const int result = upgrade.DownloadFile(checkBaseUrl.c_str(), name, dialog, currentBar,
                                            shortFile, check.get());
    if (result == 0 || g_cancelFlag || check->Matches())
        return result;
    ReportIntegrityFailure(name);
    return 0;
}

} // namespace

bool IsSafeEntryName(const char* name) {
    // Names are appended to the installation directory, so a leading "/"
    // still lands inside it ("dir//name"); only ".." steps could leave it.
    return IsContainedEntryName(name);
}

bool RunFileVerification(PatchDialogBase* dialog, CAutoUpgrade& upgrade,
                         const std::string& checkBaseUrl, const SignedRelease* release) {
    const std::string& installDir = InstallDirectory();

    dialog->SetStatusText(2, "Check Files...");
    // Files a killed repair was writing when it died.
    RemoveStaleTempFiles(installDir);
    const std::string listPath = installDir + kCheckListName;
    // A list that arrived short is used as it arrived: every entry in it is
    // whole or is refused below.
    int result = DownloadChecked(dialog, upgrade, checkBaseUrl, kCheckListName, release,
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

    const std::vector<ListedFile> files = ReadListedFiles(text);
    std::vector<std::string> paths;
    for (const ListedFile& file : files)
        paths.push_back(file.status == ListedFile::Status::Usable ? installDir + file.name
                                                                  : std::string());
    // The digests are read ahead on several threads; each entry is decided
    // here, in list order, only when every earlier one was.
    DigestPool digests(paths);
    std::unordered_set<std::string> repaired;
    for (size_t i = 0; i < files.size(); ++i) {
        if (g_cancelFlag)
            return CloseOnCancel(dialog);
        const ListedFile& file = files[i];
        if (file.status == ListedFile::Status::End)
            break;
        if (file.status == ListedFile::Status::Blank)
            continue;
        if (file.status == ListedFile::Status::Refused)
            return Fail(dialog);

        char actual[kDigestTextSize] = {};
        if (digests.Take(i, actual) == DigestPool::Result::Cancelled)
            return CloseOnCancel(dialog);
        // A file that a repair of this run replaced after its digest was read
        // ahead (the same file listed twice) is read again.
        const std::string sameFile = SameFileKey(paths[i]);
        if (repaired.count(sameFile) != 0)
            ComputeFileDigest(paths[i].c_str(), actual);
        if (actual[0] != '\0' && std::strcmp(actual, file.digest.c_str()) == 0)
            continue;
        dialog->SetStatusText(1, NameAfterLastSlash(file.name.c_str()));
        result = DownloadChecked(dialog, upgrade, checkBaseUrl, file.name.c_str(), release);
        if (result == 0)
            return Fail(dialog);
        repaired.insert(sameFile);
        if (g_cancelFlag)
            return CloseOnCancel(dialog);
    }

    dialog->SetStatusText(1, "");
    dialog->SetStatusText(2, "");
    return true;
}
