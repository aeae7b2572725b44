// Ed25519 keys and SHA-256 for signed releases, over OpenSSL's EVP interface.
//
// A release key travels as one text line, "ed25519:" followed by the base64
// of the 32 raw public-key bytes (52 characters, so it fits one line of
// "UpdateUrl.ten"). The operator's private key is a PKCS#8 PEM file.
//
//   std::string pem, line;
//   GenerateSigningKey(pem, line);           // patchtool keygen
//   SigningKey key;  key.LoadPem(pem);      // patchtool publish
//   std::string sig = key.Sign(message);     // 64 bytes
//   ReleaseKey pub;  pub.Parse(line);       // the launcher
//   pub.Verify(message, sig);
//
// No shared state; objects may be used on any thread, one object by one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// OpenSSL's own type names, so that this header needs none of its headers.
struct evp_md_ctx_st;
struct evp_pkey_st;

constexpr size_t kSha256Size = 32;
constexpr size_t kSignatureSize = 64;
using Sha256Digest = std::array<unsigned char, kSha256Size>;

// Strict base64 (RFC 4648 alphabet, '=' padding, no white space): false on
// any other text, with `out` unspecified.
std::string EncodeBase64(const std::string& bytes);
bool DecodeBase64(const std::string& text, std::string& out);

// 64 lower-case hexadecimal characters and back (DecodeSha256Hex refuses
// upper case and any other length).
std::string Sha256Hex(const Sha256Digest& digest);
bool DecodeSha256Hex(const std::string& text, Sha256Digest& digest);

// SHA-256 fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t length);
    // The digest of everything fed since construction or the last Reset.
    Sha256Digest Final();
    void Reset();

private:
    evp_md_ctx_st* m_context;
};

Sha256Digest Sha256Of(const std::string& bytes);
// SHA-256 and size of a whole file; false when it cannot be read.
bool Sha256OfFile(const std::string& path, Sha256Digest& digest, uint64_t& size);

// The public half, as the launcher holds it.
class ReleaseKey {
public:
    static constexpr const char* kPrefix = "ed25519:";

    // Accepts exactly "ed25519:" + base64 of 32 bytes.
    bool Parse(const std::string& line);
    bool Valid() const { return m_valid; }
    // True only for a 64-byte signature of `message` made by this key.
    bool Verify(const std::string& message, const std::string& signature) const;
    std::string Line() const;

private:
    std::array<unsigned char, 32> m_raw{};
    bool m_valid = false;
};

// The operator's private key.
class SigningKey {
public:
    SigningKey() = default;
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // A PEM private key; false unless it is an Ed25519 key.
    bool LoadPem(const std::string& pem);
    // The 64-byte signature of `message`; empty on failure.
    std::string Sign(const std::string& message) const;
    // The public key line for "UpdateUrl.ten".
    std::string PublicLine() const;

private:
    evp_pkey_st* m_key = nullptr;
};

// A fresh key pair: the private key as PEM and the public key line.
bool GenerateSigningKey(std::string& privatePem, std::string& publicLine);
