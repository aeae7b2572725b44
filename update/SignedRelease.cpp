/*
 * Fetches, checks and keeps the signed release manifest for the patch worker, then answers
 * per-file questions from the manifest that Load kept. Load fetches the manifest with a size cap,
 * verifies its signature with the release key, and refuses one older than the stored accepted
 * publish time, one that has expired, or one naming another version. Only after all of these pass
 * does it raise the stored time. CheckFor, ListedArchiveBytes and FetchListed read only the kept
 * manifest. FetchCapped serves both the manifest and small listed files, and the stamp helpers
 * read and write the accepted time beside the version record.
 */
#include "update/SignedRelease.h"

#include "platform/InstallDir.h"
#include "platform/InternetSession.h"
#include "platform/MessageBox.h"
#include "update/ControlFiles.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// RELOAD and DONT_CACHE make each fetch go to the server rather than to a cached copy, so a newer
// manifest or file is always seen.
constexpr DWORD kFetchFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_TRANSFER_BINARY;

enum class FetchResult { Fetched, Missing, Failed, TooLarge };

// The body of `url` into `out`, at most `limit` bytes: one byte more is
// TooLarge, and the rest is never read.
FetchResult FetchCapped(const std::string& url, size_t limit, std::string& out) {
    out.clear();
    CInternetSession session;
    std::unique_ptr<CInternetFile> file;
    try {
        file.reset(session.OpenURL(url.c_str(), 1, kFetchFlags));
        // 404 and 410 are kept apart from other errors so that Load can say the manifest is absent
        // rather than unreachable.
        if (file->GetStatusCode() == 404 || file->GetStatusCode() == 410)
            return FetchResult::Missing;
        if (file->GetStatusCode() >= 400)
            return FetchResult::Failed;
        char piece[16384];
        for (;;) {
            const unsigned n = file->Read(piece, sizeof piece);
            if (n == 0)
                break;
            // The check comes before appending, so out never exceeds limit: with limit 100 and 90
            // bytes held, a 16-byte piece gives 106 > 100 and TooLarge, and that piece is not
            // stored.
            if (out.size() + n > limit)
                return FetchResult::TooLarge;
            out.append(piece, n);
        }
        // A body whose length differs from an announced Content-Length, such as a cut transfer,
        // counts as Failed; a negative value is taken as no length announced.
        const long long announced = file->GetContentLength();
        if (announced >= 0 && static_cast<unsigned long long>(announced) != out.size())
            return FetchResult::Failed;
    } catch (const CInternetException&) {
        return FetchResult::Failed;
    }
    return FetchResult::Fetched;
}

bool Expired(const ReleaseManifest& manifest) {
    // An expiry of 0 or less means the manifest never expires; otherwise it is compared with the
    // current time in UTC seconds.
    return manifest.expires > 0 && manifest.expires < static_cast<int64_t>(std::time(nullptr));
}

bool Refuse(const std::string& why) {
    AfxMessageBox(why + " The update was stopped.");
    return false;
}

// The freeze attack: an old, validly signed release served forever.
bool RefuseExpired(const ReleaseManifest& manifest) {
    return Refuse("The release manifest on the patch server expired on " +
                  UtcDateText(manifest.expires) + ".");
}

std::string StampPath() {
    return InstallDirectory() + kAcceptedStampName;
}

} // namespace

std::unique_ptr<SignedRelease> SignedRelease::FromKeyLine(const char* line) {
    // Only lines with the prefix yield a release; a failed Parse still returns one with an invalid
    // key, so Load refuses every manifest instead of letting the update run unsigned.
    if (!line || std::strncmp(line, ReleaseKey::kPrefix, std::strlen(ReleaseKey::kPrefix)) != 0)
        return nullptr;
    std::unique_ptr<SignedRelease> release(new SignedRelease);
    release->m_key.Parse(line);
    return release;
}

bool SignedRelease::Load(const std::string& serverUrl, int remoteVersion) {
    // The manifest accepted earlier in this run already covers this version
    // (the version file read again after a batch, or another server of the
    // list): it is not fetched again, only its expiry is checked again.
    if (m_loaded && m_manifest.version == remoteVersion)
        return !Expired(m_manifest) || RefuseExpired(m_manifest);
    // State is cleared before fetching, so a failed Load leaves m_loaded false and no earlier
    // manifest in place.
    m_manifest = ReleaseManifest();
    m_loaded = false;
    if (!m_key.Valid())
        return Refuse("The release key in UpdateUrl.ten cannot be read.");
    std::string text;
    switch (FetchCapped(serverUrl + kManifestName, kMaxManifestBytes, text)) {
    case FetchResult::Fetched:
        break;
    case FetchResult::Missing:
        return Refuse("The patch server has no signed release manifest (7manifest.txt).");
    case FetchResult::Failed:
        return Refuse("The signed release manifest (7manifest.txt) could not be fetched.");
    case FetchResult::TooLarge:
        // An oversized manifest gets the same message as a malformed one.
        return Refuse("The release manifest on the patch server is not a valid manifest.");
    }
    ReleaseManifest manifest;
    switch (ParseSignedManifest(text, m_key, manifest)) {
    case ManifestStatus::Valid:
        break;
    case ManifestStatus::BadSignature:
        return Refuse("The release manifest on the patch server is not signed with this "
                      "launcher's key.");
    case ManifestStatus::TooLarge:
    case ManifestStatus::Malformed:
        return Refuse("The release manifest on the patch server is not a valid manifest.");
    }
    const std::string stampPath = StampPath();
    const int64_t accepted = ReadAcceptedStamp(stampPath);
    // With accepted 500, a manifest published 400 is refused even when unexpired. An equal time
    // passes, so the same manifest loads again in a later run.
    if (manifest.published < accepted)
        return Refuse("The release manifest on the patch server is older than the one this "
                      "installation already accepted (published " +
                      UtcDateText(manifest.published) + ", accepted " + UtcDateText(accepted) +
                      ").");
    if (Expired(manifest))
        return RefuseExpired(manifest);
    if (manifest.version != remoteVersion)
        return Refuse("7version.txt on the patch server (" + std::to_string(remoteVersion) +
                      ") does not agree with the signed release manifest (" +
                      std::to_string(manifest.version) + ").");
    // The stamp only moves forward and is written only after every check passed; its write result
    // is ignored, so a failed write leaves the older bound.
    if (manifest.published > accepted)
        WriteAcceptedStamp(stampPath, manifest.published);
    m_manifest = std::move(manifest);
    m_loaded = true;
    return true;
}

std::unique_ptr<IntegrityCheck> SignedRelease::CheckFor(const std::string& path) const {
    const ManifestFile* file = m_manifest.Find(path);
    if (!file)
        return nullptr;
    return std::unique_ptr<IntegrityCheck>(new IntegrityCheck(file->size, file->sha256));
}

int SignedRelease::ListedArchiveBytes(int first, int last) const {
    // The manifest's entries are walked rather than the versions: a damaged
    // version record may put `first` billions of versions back.
    uint64_t sum = 0;
    for (const auto& [path, file] : m_manifest.files) {
        // stem is the name's length without ".7z"; names shorter than 4 characters give 0 and are
        // skipped. For "1001.7z", stem is 4.
        const size_t stem = path.size() - std::min<size_t>(path.size(), 3);
        if (stem == 0 || stem > 10 || path.compare(stem, 3, ".7z") != 0 ||
            path.find_first_not_of("0123456789") != stem)
            continue;
        const long long version = std::atoll(path.substr(0, stem).c_str());
        // Only the name the worker asks for: no leading zeros.
        if (std::to_string(version) + ".7z" == path && version > first && version <= last)
            sum += file.size;
    }
    return static_cast<int>(std::min<uint64_t>(sum, INT_MAX));
}

bool SignedRelease::FetchListed(const std::string& serverUrl, const std::string& path,
                                std::string& text) const {
    const ManifestFile* file = m_manifest.Find(path);
    // Files listed above kMaxManifestBytes are never read whole into memory.
    if (!file || file->size > kMaxManifestBytes)
        return false;
    // The listed size is the cap, so a longer body stops as TooLarge; the size and digest
    // comparison below rejects a shorter or altered one.
    if (FetchCapped(serverUrl + path, static_cast<size_t>(file->size), text) !=
        FetchResult::Fetched)
        return false;
    return text.size() == file->size && Sha256Of(text) == file->sha256;
}

void ReportIntegrityFailure(const std::string& name) {
    AfxMessageBox("The download of " + name +
                  " failed its integrity check: it is not the file this release lists. It was "
                  "deleted and the update was stopped.");
}

int64_t ReadAcceptedStamp(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    char text[32] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // n is at most 31, so the terminator always fits in the 32-byte buffer.
    text[n] = '\0';
    long long value = 0;
    // A damaged stamp counts as none: it only ever protects, never blocks.
    if (std::sscanf(text, "%lld", &value) != 1 || value < 0)
        return 0;
    return static_cast<int64_t>(value);
}

bool WriteAcceptedStamp(const std::string& path, int64_t published) {
    const std::string text = std::to_string(published) + "\n";
    return ReplaceFileContents(path, text.data(), text.size());
}
