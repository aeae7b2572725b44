// The signed release manifest "7manifest.txt", published beside
// "7version.txt": the newest version and, for every file the launcher may
// fetch from the patch server, its size and SHA-256.
//
// Text, lines ending with LF only, in this order:
//   release-manifest 1                     format tag
//   version 1003                           the newest version (1 .. 2^31-1)
//   published 1765584000                   publish time, UTC seconds
//   expires 1766188800                     optional: refused after this time
//   SIZE SHA256 PATH                       one line per file, PATH ascending
//   signature ed25519 BASE64               over every byte before this line
//
// Numbers are decimal without sign or leading zeros. SHA256 is 64 lower-case
// hexadecimal characters. PATH is relative to the server base URL ("1001.7z",
// "CheckFiles/data/sound fx.pak") with every byte outside '!'..'~' and every
// '%' written as %XX (upper-case hexadecimal), and only that way; no empty,
// "." or ".." part. The signature is the base64 of the 64-byte Ed25519
// signature. Anything else is refused, so every release has exactly one text.
//
// No shared state; callable from any thread.
#pragma once

#include "update/ReleaseSigning.h"

#include <cstdint>
#include <map>
#include <string>

constexpr const char* kManifestName = "7manifest.txt";
// Bounds the launcher applies before it reads anything.
constexpr size_t kMaxManifestBytes = 32u << 20;
constexpr size_t kMaxManifestLine = 4096;
constexpr size_t kMaxManifestPath = 1024;

struct ManifestFile {
    uint64_t size = 0;
    Sha256Digest sha256{};
};

struct ReleaseManifest {
    int version = 0;
    int64_t published = 0;
    int64_t expires = 0;                       // 0: no expiry
    std::map<std::string, ManifestFile> files; // by decoded path

    const ManifestFile* Find(const std::string& path) const;
};

enum class ManifestStatus {
    Valid,
    TooLarge,     // more than kMaxManifestBytes
    Malformed,    // not in the format above
    BadSignature, // well formed, but not signed by the key given
};

// The text without its signature line.
std::string ManifestBody(const ReleaseManifest& manifest);
// The body and its signature line; empty when the key cannot sign.
std::string SignManifest(const ReleaseManifest& manifest, const SigningKey& key);
// Checks size, shape and signature, then reads the body into `manifest`.
ManifestStatus ParseSignedManifest(const std::string& bytes, const ReleaseKey& key,
                                   ReleaseManifest& manifest);

// PATH as written in the manifest, and back (false for any other form).
std::string EncodeManifestPath(const std::string& path);
bool DecodeManifestPath(const std::string& text, std::string& path);

// "2026-12-19 00:00 UTC" for a time in UTC seconds.
std::string UtcDateText(int64_t seconds);
