// The signed release manifest "7manifest.txt" as the launcher reads it. The
// first input byte chooses what the rest is: the whole file as it arrived,
// or a body that is signed here with the target's own key, so that the body
// reader behind the signature check is reached too. A manifest that is
// accepted must be the one text its release has: written out again and
// signed, it gives the same bytes.
#include "fuzz/FuzzCheck.h"
#include "update/ReleaseManifest.h"
#include "update/ReleaseSigning.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Keys {
    SigningKey signing;
    ReleaseKey release;
};

const Keys& TheKeys() {
    static Keys* keys = [] {
        auto* made = new Keys;
        std::string pem, line;
        FUZZ_CHECK(GenerateSigningKey(pem, line));
        FUZZ_CHECK(made->signing.LoadPem(pem));
        FUZZ_CHECK(made->release.Parse(line));
        return made;
    }();
    return *keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Keys& keys = TheKeys();
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 1) {
        const std::string signature = keys.signing.Sign(bytes);
        FUZZ_CHECK(signature.size() == kSignatureSize);
        bytes += "signature ed25519 " + EncodeBase64(signature) + "\n";
    }

    ReleaseManifest manifest;
    const ManifestStatus status = ParseSignedManifest(bytes, keys.release, manifest);
    if (status != ManifestStatus::Valid) {
        FUZZ_CHECK(manifest.files.empty() && manifest.version == 0);
        return 0;
    }
    FUZZ_CHECK(manifest.version >= 1);
    FUZZ_CHECK(manifest.published >= 0 && manifest.expires >= 0);
    FUZZ_CHECK(SignManifest(manifest, keys.signing) == bytes);
    for (const auto& [path, file] : manifest.files) {
        std::string back;
        FUZZ_CHECK(DecodeManifestPath(EncodeManifestPath(path), back) && back == path);
        FUZZ_CHECK(manifest.Find(path) == &file);
    }

    // Base64 is strict: what decodes is the one text of its bytes.
    std::string decoded;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (DecodeBase64(text, decoded))
        FUZZ_CHECK(EncodeBase64(decoded) == text);
    return 0;
}
