// Signed releases on the operator's side.
//
//   patchtool keygen --out KEY      a new Ed25519 key pair: KEY (private, mode
//                                   0600, never overwritten), KEY.pub and the
//                                   public key line on standard output
//   patchtool verify --key PUB DIR  checks a published tree offline against its
//                                   "7manifest.txt"; PUB is the key line or a
//                                   file holding it
// `publish --sign-key KEY` writes the manifest through WriteReleaseManifest.
#include "tools/patchtool/Commands.h"
#include "update/ReleaseManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A release valid for validDays expires this many seconds per day after publishing; for 30 days
// that is 30 × 86400 = 2,592,000 seconds past the published time.
constexpr int64_t kSecondsPerDay = 86400;

// O_EXCL makes an existing file a failure rather than being overwritten, and O_NOFOLLOW refuses a
// symbolic link at the path. The fchmod sets the mode exactly, because open's mode is reduced by
// the umask. When any step after creation fails, the new file is unlinked, so no partial key is
// left behind.
bool WriteNewFile(const std::string& path, const std::string& data, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        std::fprintf(stderr, "keygen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 &&
              ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
              ::fsync(fd) == 0;
    // close runs even when an earlier step failed, and its result joins the others.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "keygen: cannot write %s\n", path.c_str());
        ::unlink(path.c_str());
    }
    return ok;
}

// The key line itself, or the first line of a file holding it.
bool ReadReleaseKey(const std::string& argument, ReleaseKey& key) {
    std::string line = argument;
    // An argument that begins with the key prefix is taken as the key line itself. Any other
    // argument is read as a file, keeping only the text before its first CR or LF; with no line
    // break, the whole text is kept.
    if (line.rfind(ReleaseKey::kPrefix, 0) != 0) {
        if (!ReadInputFile("verify", argument.c_str(), line))
            return false;
        line = line.substr(0, line.find_first_of("\r\n"));
    }
    if (key.Parse(line))
        return true;
    std::fprintf(stderr, "verify: %s is not a public key line (ed25519:BASE64)\n",
                 argument.c_str());
    return false;
}

// Files below DIR the launcher may fetch: archives "N.7z" at the top and
// everything below "CheckFiles/".
bool IsFetchable(const std::string& relative) {
    if (relative.rfind("CheckFiles/", 0) == 0)
        return true;
    // Traces: "12.7z" gives dot = 2, no slash, the suffix matches and the first non-digit sits at
    // 2, so it counts. ".7z" fails on dot > 0. "a1.7z" fails because its first non-digit is at 0.
    // "7z" gives dot = 0 and cannot match ".7z".
    const size_t dot = relative.size() >= 3 ? relative.size() - 3 : 0;
    return relative.find('/') == std::string::npos && relative.compare(dot, 3, ".7z") == 0 &&
           dot > 0 && relative.find_first_not_of("0123456789") == dot;
}

} // namespace

// The private key is written before the public one. If KEY.pub cannot be created, KEY is removed
// again, so a failed run leaves no half pair. The key line is printed only after both files exist.
int CmdKeygen(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[0], "--out") != 0) {
        std::fprintf(stderr, "usage: patchtool keygen --out KEY\n");
        return 2;
    }
    const std::string path = argv[1];
    std::string pem, line;
    if (!GenerateSigningKey(pem, line)) {
        std::fprintf(stderr, "keygen: the key could not be made\n");
        return 1;
    }
    if (!WriteNewFile(path, pem, 0600))
        return 1;
    if (!WriteNewFile(path + ".pub", line + "\n", 0644)) {
        ::unlink(path.c_str());
        return 1;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

// The key is loaded, each named file is hashed, the manifest is signed and then written through
// WriteWholeFile, which replaces the file by renaming a temporary one. Any failure returns false
// before the manifest is replaced. publicLine is set only on success.
bool WriteReleaseManifest(const std::string& outDir, int newest,
                          const std::vector<std::string>& files, const std::string& keyPath,
                          int validDays, std::string& publicLine) {
    std::string pem;
    if (!ReadInputFile("publish", keyPath.c_str(), pem))
        return false;
    SigningKey key;
    if (!key.LoadPem(pem)) {
        std::fprintf(stderr, "publish: %s is not an Ed25519 private key\n", keyPath.c_str());
        return false;
    }
    ReleaseManifest manifest;
    manifest.version = newest;
    manifest.published = static_cast<int64_t>(std::time(nullptr));
    if (validDays > 0)
        manifest.expires = manifest.published + validDays * kSecondsPerDay;
    for (const std::string& name : files) {
        ManifestFile file;
        if (!Sha256OfFile(outDir + "/" + name, file.sha256, file.size)) {
            std::fprintf(stderr, "publish: cannot read %s/%s\n", outDir.c_str(), name.c_str());
            return false;
        }
        std::string decoded;
        // A name is refused when its encoded form cannot be decoded. The decoded text itself is
        // not compared with the name.
        if (!DecodeManifestPath(EncodeManifestPath(name), decoded)) {
            std::fprintf(stderr, "publish: the name %s cannot be signed\n", name.c_str());
            return false;
        }
        // Entries are keyed by name, so a repeated name keeps a single entry, and the printed
        // count counts distinct names.
        manifest.files[name] = file;
    }
    const std::string text = SignManifest(manifest, key);
    std::string error;
    if (text.empty() || !WriteWholeFile(outDir + "/" + kManifestName, text, error)) {
        std::fprintf(stderr, "publish: cannot write %s/%s: %s\n", outDir.c_str(), kManifestName,
                     error.c_str());
        return false;
    }
    publicLine = key.PublicLine();
    std::printf("signed %zu files into %s", manifest.files.size(), kManifestName);
    if (manifest.expires > 0)
        std::printf(", valid until %s", UtcDateText(manifest.expires).c_str());
    std::printf("\n");
    return true;
}

// Only a Valid signature lets checking go on; every other status exits with 1 at once. After that,
// problems are counted rather than stopping the run: the version file, each listed file, fetchable
// files missing from the manifest, and expiry. Any problem gives exit status 1.
int CmdVerify(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[0], "--key") != 0) {
        std::fprintf(stderr, "usage: patchtool verify --key PUB DIR\n");
        return 2;
    }
    ReleaseKey key;
    if (!ReadReleaseKey(argv[1], key))
        return 2;
    const fs::path dir = argv[2];
    std::string text;
    if (!ReadInputFile("verify", (dir / kManifestName).c_str(), text))
        return 1;
    ReleaseManifest manifest;
    switch (ParseSignedManifest(text, key, manifest)) {
    case ManifestStatus::Valid:
        break;
    case ManifestStatus::BadSignature:
        std::fprintf(stderr, "verify: %s: not signed by this key\n", kManifestName);
        return 1;
    case ManifestStatus::TooLarge:
    case ManifestStatus::Malformed:
        std::fprintf(stderr, "verify: %s: not a release manifest\n", kManifestName);
        return 1;
    }

    int bad = 0;
    std::string version;
    // atoi reads the leading number, so "12\n" gives 12, and text with no leading number gives 0.
    if (!ReadInputFile("verify", (dir / "7version.txt").c_str(), version))
        ++bad;
    else if (std::atoi(version.c_str()) != manifest.version) {
        std::fprintf(stderr, "verify: 7version.txt: says %d, the manifest %d\n",
                     std::atoi(version.c_str()), manifest.version);
        ++bad;
    }
    for (const auto& [path, listed] : manifest.files) {
        Sha256Digest digest;
        uint64_t size = 0;
        // Size is compared before the digest, so a truncated file is reported by its byte count.
        if (!Sha256OfFile((dir / path).string(), digest, size)) {
            std::fprintf(stderr, "verify: %s: missing or unreadable\n", path.c_str());
            ++bad;
        } else if (size != listed.size) {
            std::fprintf(stderr, "verify: %s: %llu bytes, listed %llu\n", path.c_str(),
                         static_cast<unsigned long long>(size),
                         static_cast<unsigned long long>(listed.size));
            ++bad;
        } else if (digest != listed.sha256) {
            std::fprintf(stderr, "verify: %s: SHA-256 differs from the manifest\n", path.c_str());
            ++bad;
        }
    }
    std::vector<std::string> names;
    std::string error;
    if (!ListTreeFiles(dir.string(), "", names, error)) {
        std::fprintf(stderr, "verify: cannot read %s: %s\n", dir.c_str(), error.c_str());
        ++bad;
    }
    // This is the reverse check: a file the launcher could fetch that the manifest does not list.
    for (const std::string& name : names) {
        if (IsFetchable(name) && !manifest.Find(name)) {
            std::fprintf(stderr, "verify: %s: not in the manifest (players would refuse it)\n",
                         name.c_str());
            ++bad;
        }
    }
    std::printf("version %d, published %s", manifest.version,
                UtcDateText(manifest.published).c_str());
    if (manifest.expires > 0)
        std::printf(", expires %s", UtcDateText(manifest.expires).c_str());
    std::printf(", %zu files listed\n", manifest.files.size());
    // The summary line is printed first, so the expiry date is shown even when it fails here. An
    // expires of 0 means no expiry.
    if (manifest.expires > 0 && manifest.expires < static_cast<int64_t>(std::time(nullptr))) {
        std::fprintf(stderr, "verify: the manifest expired on %s\n",
                     UtcDateText(manifest.expires).c_str());
        ++bad;
    }
    if (bad > 0) {
        std::fprintf(stderr, "verify: %d problem%s\n", bad, bad == 1 ? "" : "s");
        return 1;
    }
    std::printf("all files match\n");
    return 0;
}
