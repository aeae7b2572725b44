/*
 * Provides the encoding and cryptography beneath the manifest: canonical base64, lower-case
 * SHA-256 hex, streaming SHA-256 over OpenSSL EVP, and Ed25519 keys. A ReleaseKey holds a 32-byte
 * raw public key parsed from its prefixed base64 line and verifies signatures. A SigningKey owns a
 * private EVP_PKEY loaded from PEM and signs with it. GenerateSigningKey produces a new pair in
 * both forms. A Sha256 object keeps one digest context, which Final resets, so the same object can
 * hash several inputs one after another.
 */
#include "update/ReleaseSigning.h"

#include "archive/PathOperations.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    // strchr also matches the string's own terminator, which would give 64 for '\0'. That
    // character is therefore excluded before the search.
    const char* p = c != '\0' ? std::strchr(kBase64Alphabet, c) : nullptr;
    return p ? static_cast<int>(p - kBase64Alphabet) : -1;
}

// Accepts lower case only, matching Sha256Hex, so each digest has one hex spelling.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string PublicLineOf(EVP_PKEY* key) {
    unsigned char raw[32];
    size_t length = sizeof raw;
    // An Ed25519 public key is 32 bytes, which encodes to 44 base64 characters ending in one '='.
    // Any other length gives an empty line.
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        return {};
    return std::string(ReleaseKey::kPrefix) +
           EncodeBase64(std::string(reinterpret_cast<char*>(raw), sizeof raw));
}

// The SHA-256 implementation, looked up among the providers once for the
// process: a lookup per digest takes a lock and a search, and a check list
// may hold thousands of repair files.
const EVP_MD* Sha256Method() {
    // A function-local static is initialised once, even with several threads. If the provider
    // fetch fails, the built-in SHA-256 method is used instead.
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return method;
}

} // namespace

// ------------------------------------------------------------------ base64

std::string EncodeBase64(const std::string& bytes) {
    std::string text;
    // Four characters are reserved per started group of three bytes. For example, 5 bytes give
    // (5+2)/3*4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1)
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text += kBase64Alphabet[(group >> 18) & 63];
        text += kBase64Alphabet[(group >> 12) & 63];
        // When the last group holds fewer than three bytes, '=' pads it to four characters. One
        // leftover byte gives two '=', and two leftover bytes give one.
        text += left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kBase64Alphabet[group & 63] : '=';
    }
    return text;
}

bool DecodeBase64(const std::string& text, std::string& out) {
    // The output is cleared first. On a false return it may still hold the bytes of groups decoded
    // before the failing one.
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // '=' is accepted only in positions 2 and 3 of the final group. "T=Q=" fails because a
            // letter follows the first '='.
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++padding;
                continue;
            }
            v[j] = Base64Value(c);
            // Padding only at the very end, and nothing after it.
            if (v[j] < 0 || padding > 0)
                return false;
        }
        const uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits beyond the last byte must be zero, so every byte string has
        // exactly one text.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return false;
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2)
            out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return true;
}

// ----------------------------------------------------------------- SHA-256

std::string Sha256Hex(const Sha256Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

bool DecodeSha256Hex(const std::string& text, Sha256Digest& digest) {
    // A 32-byte digest needs exactly 64 hex characters.
    if (text.size() != 2 * digest.size())
        return false;
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    if (!m_context)
        throw std::bad_alloc();
    Reset();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_context);
}

void Sha256::Reset() {
    EVP_DigestInit_ex(m_context, Sha256Method(), nullptr);
}

void Sha256::Update(const void* data, size_t length) {
    EVP_DigestUpdate(m_context, data, length);
}

Sha256Digest Sha256::Final() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // The digest's fixed size already gives the length, so the reported length is not used.
    EVP_DigestFinal_ex(m_context, digest.data(), &length);
    // Resetting after Final lets the same object start a new digest without being rebuilt.
    Reset();
    return digest;
}

Sha256Digest Sha256Of(const std::string& bytes) {
    Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.Final();
}

bool Sha256OfFile(const std::string& path, Sha256Digest& digest, uint64_t& size) {
    const int fd = OpenRegularFileForRead(path.c_str());
    // If the descriptor is negative, `digest` and `size` are left as they were.
    if (fd < 0)
        return false;
    Sha256 sha;
    size = 0;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    bool ok = true;
    for (;;) {
        // The file is read in 64 KiB blocks, and a read interrupted by a signal is retried. `size`
        // counts the bytes actually hashed.
        const ssize_t n = ::read(fd, buffer.get(), 1 << 16);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read error also ends the loop, and the digest is still written, covering only the
            // bytes read so far, but the result is false.
            ok = n == 0;
            break;
        }
        sha.Update(buffer.get(), static_cast<size_t>(n));
        size += static_cast<uint64_t>(n);
    }
    ::close(fd);
    digest = sha.Final();
    return ok;
}

// ------------------------------------------------------------ release key

bool ReleaseKey::Parse(const std::string& line) {
    // The key is marked invalid first, so a failed parse leaves it unusable. Line and Verify both
    // check the flag rather than the stored bytes.
    m_valid = false;
    const size_t prefix = std::strlen(kPrefix);
    std::string raw;
    if (line.compare(0, prefix, kPrefix) != 0 || !DecodeBase64(line.substr(prefix), raw) ||
        raw.size() != m_raw.size())
        return false;
    std::memcpy(m_raw.data(), raw.data(), m_raw.size());
    m_valid = true;
    return true;
}

bool ReleaseKey::Verify(const std::string& message, const std::string& signature) const {
    if (!m_valid || signature.size() != kSignatureSize)
        return false;
    // The OpenSSL key is rebuilt from the raw bytes on each call, so the object holds no OpenSSL
    // state.
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, m_raw.data(), m_raw.size()));
    MdCtxPtr context(EVP_MD_CTX_new());
    // Ed25519 signs the message in one pass, so no digest is named and the one-shot verify below
    // is used.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::string ReleaseKey::Line() const {
    if (!m_valid)
        return {};
    return kPrefix +
           EncodeBase64(std::string(reinterpret_cast<const char*>(m_raw.data()), m_raw.size()));
}

// ------------------------------------------------------------ signing key

SigningKey::~SigningKey() {
    EVP_PKEY_free(m_key);
}

bool SigningKey::LoadPem(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Inputs over 1 MiB are refused.
    if (!bio || pem.size() > (1u << 20))
        return false;
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // Only Ed25519 private keys are taken. Any other key type, or a failed parse, leaves the
    // current key in place.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    // The old key is freed only once the new one has loaded, so the object owns exactly one key.
    EVP_PKEY_free(m_key);
    m_key = key.release();
    return true;
}

std::string SigningKey::Sign(const std::string& message) const {
    MdCtxPtr context(EVP_MD_CTX_new());
    // With no key loaded, or on any OpenSSL failure, the result is an empty string, which
    // SignManifest treats as unable to sign.
    if (!m_key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key) != 1)
        return {};
    unsigned char signature[kSignatureSize];
    size_t length = sizeof signature;
    if (EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != sizeof signature)
        return {};
    return std::string(reinterpret_cast<char*>(signature), length);
}

std::string SigningKey::PublicLine() const {
    return m_key ? PublicLineOf(m_key) : std::string();
}

bool GenerateSigningKey(std::string& privatePem, std::string& publicLine) {
    EVP_PKEY* generated = nullptr;
    // The context is freed on every return path through its deleter.
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &generated) != 1)
        return false;
    PkeyPtr key(generated);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    char* data = nullptr;
    // The returned pointer belongs to the BIO. The PEM text is copied out before the BIO is freed
    // at the end of the function.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0)
        return false;
    privatePem.assign(data, static_cast<size_t>(length));
    publicLine = PublicLineOf(key.get());
    // Success means both outputs are filled. If the public line cannot be built, the result is
    // false even though the PEM is set.
    return !publicLine.empty();
}
