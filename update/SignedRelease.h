// Signed releases on the player's side. When "UpdateUrl.ten" carries a
// release key on its fourth line, the patch worker fetches "7manifest.txt"
// right after "7version.txt" and checks every later download against it:
//
//   auto release = SignedRelease::FromKeyLine(dialog->m_releaseKey);
//   if (release && !release->Load(serverUrl, remoteVersion)) stop;
//   auto check = release->CheckFor("1001.7z");   // nullptr: not listed
//   DownloadArchive(..., check.get());  then  check->Matches()
//
// Load refuses (with a message box saying why) a manifest that is missing,
// not signed by the key, older than the newest one this installation has
// accepted (its publish time is kept in "vtm.stamp" beside the version
// record), expired, or naming another version than "7version.txt".
//
// Runs on the patch worker thread.
#pragma once

#include "update/IntegrityCheck.h"
#include "update/ReleaseManifest.h"

#include <memory>
#include <string>

class SignedRelease {
public:
    // nullptr when the line holds no release key ("ed25519:..."): the update
    // then runs unsigned. A line that starts like a key but is not one gives
    // a release that refuses every manifest.
    static std::unique_ptr<SignedRelease> FromKeyLine(const char* line);

    // Fetches and checks the manifest for `remoteVersion` from `serverUrl`
    // and records its publish time. False after a message box. Once a
    // manifest has been accepted, a later call for the same version (from
    // any server) keeps it and fetches nothing.
    bool Load(const std::string& serverUrl, int remoteVersion);

    // The check for a file below the server base URL ("1001.7z",
    // "CheckFiles/readme.txt"); nullptr when the manifest does not list it.
    std::unique_ptr<IntegrityCheck> CheckFor(const std::string& path) const;
    bool Lists(const std::string& path) const { return m_manifest.Find(path) != nullptr; }
    // The summed listed sizes of the archives first+1 .. last ("1001.7z"),
    // at most INT_MAX: the batch total, without asking the server.
    int ListedArchiveBytes(int first, int last) const;

    // Fetches a small listed file whole into `text` (at most its listed size
    // is read). False when it cannot be fetched or does not match.
    bool FetchListed(const std::string& serverUrl, const std::string& path,
                     std::string& text) const;

    const ReleaseManifest& Manifest() const { return m_manifest; }

private:
    ReleaseKey m_key;
    ReleaseManifest m_manifest;
    bool m_loaded = false; // m_manifest was accepted in this run
};

// Shows the message box for a download that failed its integrity check.
void ReportIntegrityFailure(const std::string& name);

// The file beside the version record holding the publish time of the newest
// manifest accepted (decimal UTC seconds); 0 when there is none.
constexpr const char* kAcceptedStampName = "vtm.stamp";
int64_t ReadAcceptedStamp(const std::string& path);
bool WriteAcceptedStamp(const std::string& path, int64_t published);
