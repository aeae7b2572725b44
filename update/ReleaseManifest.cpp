/*
 * Reads and writes the signed release manifest text. ParseSignedManifest checks the total size
 * first, then splits off the fixed-length signature line at the end, then checks that each body
 * byte is printable ASCII or LF and that no line is too long, and only then verifies the signature
 * over the body. The signed body is then read line by line by ParseBody. ManifestBody and
 * SignManifest build the same text from a ReleaseManifest, so a parsed valid manifest gives back
 * its own body. The path and number rules each allow only one spelling, so one release has exactly
 * one text.
 */
#include "update/ReleaseManifest.h"

#include <cstring>
#include <ctime>
#include <limits>

namespace {

const char kFormatLine[] = "release-manifest 1";
// Its length, 18 characters, is taken with sizeof minus the terminator wherever the signature line
// is measured.
const char kSignaturePrefix[] = "signature ed25519 ";
// The base64 of 64 bytes.
constexpr size_t kSignatureTextLength = 88;
// Sizes and times above this are refused: they fit every integer type used
// for them, with room to add.
constexpr uint64_t kLargestNumber = uint64_t(1) << 62;

// Bytes for which this is false are written as %XX. For example "sound fx.pak" becomes
// "sound%20fx.pak", and a literal '%' is always escaped.
bool IsPlainPathByte(unsigned char c) {
    return c >= '!' && c <= '~' && c != '%';
}

// Only upper-case hex digits are accepted, so "%2f" is refused and "%2F" is the only accepted
// spelling.
int UpperHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal without sign or leading zero, at most `largest`.
bool ParseNumber(const std::string& text, uint64_t largest, uint64_t& value) {
    // The 19-digit limit keeps the loop below from overflowing uint64_t, because the largest
    // 19-digit number is below 2^64. A leading zero is refused, so "07" fails while "0" alone
    // passes.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= largest;
}

// "KEYWORD VALUE" with a number VALUE.
bool ParseField(const std::string& line, const char* keyword, uint64_t largest, uint64_t& value) {
    const size_t length = std::strlen(keyword);
    // The keyword must be followed by exactly one space and a non-empty number, so "version" and
    // "version " both fail.
    return line.size() > length + 1 && line.compare(0, length, keyword) == 0 &&
           line[length] == ' ' && ParseNumber(line.substr(length + 1), largest, value);
}

// Splits the path on '/' and refuses empty, "." and ".." parts. That rules out "a//b", "/a", "a/"
// and "../x".
bool IsContainedPath(const std::string& path) {
    if (path.empty() || path.size() > kMaxManifestPath)
        return false;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// "SIZE SHA256 PATH".
bool ParseFileLine(const std::string& line, std::string& path, ManifestFile& file) {
    // The hash field is whatever lies between the first two spaces. Any later spaces belong to
    // PATH, and DecodeManifestPath then refuses them because a raw space is not a plain byte.
    const size_t first = line.find(' ');
    if (first == std::string::npos)
        return false;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    return ParseNumber(line.substr(0, first), kLargestNumber, file.size) &&
           DecodeSha256Hex(line.substr(first + 1, second - first - 1), file.sha256) &&
           DecodeManifestPath(line.substr(second + 1), path);
}

ManifestStatus ParseBody(const std::string& body, ReleaseManifest& manifest) {
    // Clears the output first, so an early return leaves an empty manifest rather than a partly
    // filled one.
    manifest = ReleaseManifest();
    size_t position = 0;
    size_t lineNumber = 0;
    std::string previousPath;
    while (position < body.size()) {
        const size_t end = body.find('\n', position);
        // A final line without LF is refused. From ParseSignedManifest the body always ends in LF,
        // so this only matters for other callers.
        if (end == std::string::npos)
            return ManifestStatus::Malformed;
        const std::string line = body.substr(position, end - position);
        position = end + 1;
        ++lineNumber;
        uint64_t value = 0;
        if (lineNumber == 1) {
            if (line != kFormatLine)
                return ManifestStatus::Malformed;
        } else if (lineNumber == 2) {
            // A version is limited to the int range and must be at least 1. For example "version
            // 0" and "version 2147483648" are both refused.
            if (!ParseField(line, "version", std::numeric_limits<int>::max(), value) || value == 0)
                return ManifestStatus::Malformed;
            manifest.version = static_cast<int>(value);
        } else if (lineNumber == 3) {
            if (!ParseField(line, "published", kLargestNumber, value))
                return ManifestStatus::Malformed;
            manifest.published = static_cast<int64_t>(value);
        } else if (lineNumber == 4 && line.compare(0, 8, "expires ") == 0) {
            if (!ParseField(line, "expires", kLargestNumber, value) || value == 0)
                return ManifestStatus::Malformed;
            manifest.expires = static_cast<int64_t>(value);
        } else {
            std::string path;
            ManifestFile file;
            // Ascending paths: no path twice, and one order for one release.
            if (!ParseFileLine(line, path, file) ||
                (!manifest.files.empty() && path <= previousPath))
                return ManifestStatus::Malformed;
            // The paths arrive in ascending order, so each new one belongs at the end of the map.
            // The hint makes each insertion constant time.
            manifest.files.emplace_hint(manifest.files.end(), path, file);
            previousPath = path;
        }
    }
    return lineNumber >= 3 ? ManifestStatus::Valid : ManifestStatus::Malformed;
}

} // namespace

const ManifestFile* ReleaseManifest::Find(const std::string& path) const {
    const auto found = files.find(path);
    // The pointer points into `files` and stays valid until the manifest is changed or destroyed.
    return found == files.end() ? nullptr : &found->second;
}

std::string EncodeManifestPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsPlainPathByte(byte)) {
            text += c;
        } else {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
    }
    return text;
}

bool DecodeManifestPath(const std::string& text, std::string& path) {
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '%') {
            // An escape needs two digits after the '%'. For example "ab%4" has i=2 and i+2=4,
            // which is not less than the size of 4, so it is refused.
            if (i + 2 >= text.size())
                return false;
            const int high = UpperHexValue(text[i + 1]);
            const int low = UpperHexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            const auto decoded = static_cast<unsigned char>(high * 16 + low);
            // One way of writing each path: a byte that may stand as it is
            // must not be escaped.
            if (IsPlainPathByte(decoded))
                return false;
            path += static_cast<char>(decoded);
            i += 2;
        } else if (IsPlainPathByte(byte)) {
            path += static_cast<char>(byte);
        } else {
            return false;
        }
    }
    // Any byte outside the plain range can come through %XX. A decoded NUL from "%00" is refused
    // here, after the path passes the part checks.
    return IsContainedPath(path) && path.find('\0') == std::string::npos;
}

std::string ManifestBody(const ReleaseManifest& manifest) {
    std::string body = std::string(kFormatLine) + "\n";
    body += "version " + std::to_string(manifest.version) + "\n";
    body += "published " + std::to_string(manifest.published) + "\n";
    // Expiry 0 means none and the line is left out, which matches the parser's refusal of "expires
    // 0".
    if (manifest.expires > 0)
        body += "expires " + std::to_string(manifest.expires) + "\n";
    for (const auto& [path, file] : manifest.files)
        body += std::to_string(file.size) + " " + Sha256Hex(file.sha256) + " " +
                EncodeManifestPath(path) + "\n";
    return body;
}

std::string SignManifest(const ReleaseManifest& manifest, const SigningKey& key) {
    const std::string body = ManifestBody(manifest);
    const std::string signature = key.Sign(body);
    // A failed signature gives an empty result rather than an unsigned body.
    if (signature.empty())
        return {};
    return body + kSignaturePrefix + EncodeBase64(signature) + "\n";
}

ManifestStatus ParseSignedManifest(const std::string& bytes, const ReleaseKey& key,
                                   ReleaseManifest& manifest) {
    // The output is cleared before any check, so every result except Valid leaves it empty.
    manifest = ReleaseManifest();
    if (bytes.size() > kMaxManifestBytes)
        return ManifestStatus::TooLarge;
    // The signature line is the last line and ends the text.
    const size_t signatureLine = sizeof kSignaturePrefix - 1 + kSignatureTextLength + 1;
    if (bytes.size() < signatureLine || bytes.back() != '\n')
        return ManifestStatus::Malformed;
    const size_t bodyLength = bytes.size() - signatureLine;
    if (bodyLength > 0 && bytes[bodyLength - 1] != '\n')
        return ManifestStatus::Malformed;
    if (bytes.compare(bodyLength, sizeof kSignaturePrefix - 1, kSignaturePrefix) != 0)
        return ManifestStatus::Malformed;
    std::string signature;
    // 88 base64 characters decode to 64 bytes. The size is still compared because DecodeBase64
    // accepts any well-formed length.
    if (!DecodeBase64(bytes.substr(bodyLength + sizeof kSignaturePrefix - 1, kSignatureTextLength),
                      signature) ||
        signature.size() != kSignatureSize)
        return ManifestStatus::Malformed;
    const std::string body = bytes.substr(0, bodyLength);
    // Lines are bounded, and no byte the format does not use appears.
    size_t lineStart = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '\n') {
            // The line length excludes the LF itself, so a 4096-byte line passes and a 4097-byte
            // line does not.
            if (i - lineStart > kMaxManifestLine)
                return ManifestStatus::Malformed;
            lineStart = i + 1;
        } else if (c < ' ' || c > '~') {
            return ManifestStatus::Malformed;
        }
    }
    // The signature is checked before any field is read, so ParseBody only ever sees signed text.
    if (!key.Verify(body, signature))
        return ManifestStatus::BadSignature;
    // Nothing of a manifest that is refused part way is kept.
    ReleaseManifest parsed;
    const ManifestStatus status = ParseBody(body, parsed);
    if (status == ManifestStatus::Valid)
        manifest = std::move(parsed);
    return status;
}

std::string UtcDateText(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[64];
    // If the time cannot be converted, or the text does not fit the buffer, the raw seconds are
    // returned with a note instead of a date.
    if (!gmtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm))
        return std::to_string(seconds) + " (UTC seconds)";
    return text;
}
