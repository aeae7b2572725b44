// Signed release manifests: keys, the strict manifest reader against forged
// texts, and the streaming size-and-digest check of one download.
#include "support/Recorder.h"
#include "update/IntegrityCheck.h"
#include "update/ReleaseManifest.h"
#include "update/ReleaseSigning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

struct KeyPair {
    SigningKey signing;
    ReleaseKey release;
    std::string line;
};

void MakeKeyPair(KeyPair& pair) {
    std::string pem;
    ASSERT_TRUE(GenerateSigningKey(pem, pair.line));
    ASSERT_TRUE(pair.signing.LoadPem(pem));
    ASSERT_TRUE(pair.release.Parse(pair.line));
}

ReleaseManifest SampleManifest() {
    ReleaseManifest m;
    m.version = 1003;
    m.published = 1765584000;
    m.files["1001.7z"] = {70000, Sha256Of("one")};
    m.files["1002.7z"] = {12, Sha256Of("two")};
    m.files["CheckFiles/CheckOn.txt"] = {1, Sha256Of("1")};
    m.files["CheckFiles/data/sound fx.pak"] = {0, Sha256Of("")};
    m.files["CheckFiles/data/\xED\x8C\xA8 100%.dat"] = {3, Sha256Of("abc")};
    return m;
}

// `body` with a valid signature line of `key`: the shape is then the only
// thing that can make the reader refuse it.
std::string SignedBody(const std::string& body, const SigningKey& key) {
    return body + "signature ed25519 " + EncodeBase64(key.Sign(body)) + "\n";
}

std::string NoiseBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(ReleaseSigning, Base64IsStrictAndRoundTrips) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(EncodeBase64(plain), coded);
        std::string back;
        EXPECT_TRUE(DecodeBase64(coded, back)) << coded;
        EXPECT_EQ(back, plain);
    }
    for (const char* bad :
         {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "=Zg=", "Zg==Zg==", "Zm9v ", "Zm-v", "Zm9\n"}) {
        std::string out;
        EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
    }
}

TEST(ReleaseSigning, KeysSignAndVerifyOnlyTheirOwnMessages) {
    KeyPair a, b;
    MakeKeyPair(a);
    MakeKeyPair(b);
    EXPECT_EQ(a.line.rfind("ed25519:", 0), 0u);
    EXPECT_EQ(a.line.size(), 52u); // one line of UpdateUrl.ten holds 255
    EXPECT_EQ(a.signing.PublicLine(), a.line);
    EXPECT_NE(a.line, b.line);

    const std::string signature = a.signing.Sign("release");
    ASSERT_EQ(signature.size(), kSignatureSize);
    EXPECT_TRUE(a.release.Verify("release", signature));
    EXPECT_FALSE(a.release.Verify("releasf", signature));
    EXPECT_FALSE(b.release.Verify("release", signature));
    EXPECT_FALSE(a.release.Verify("release", signature.substr(1)));
    std::string flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(a.release.Verify("release", flipped));

    const std::string raw32 = EncodeBase64(std::string(32, 'k'));
    struct Case {
        const char* name;
        std::string line;
    } refused[] = {
        {"empty", ""},
        {"no prefix", raw32},
        {"other algorithm", "rsa:" + raw32},
        {"31 bytes", "ed25519:" + EncodeBase64(std::string(31, 'k'))},
        {"33 bytes", "ed25519:" + EncodeBase64(std::string(33, 'k'))},
        {"trailing blank", "ed25519:" + raw32 + " "},
        {"not base64", "ed25519:" + std::string(44, '*')},
        {"upper-case prefix", "ED25519:" + raw32},
    };
    for (const auto& c : refused) {
        ReleaseKey key;
        EXPECT_FALSE(key.Parse(c.line)) << c.name;
        EXPECT_FALSE(key.Verify("release", signature)) << c.name;
    }
    SigningKey notAKey;
    EXPECT_FALSE(notAKey.LoadPem("-----BEGIN PRIVATE KEY-----\ngarbage\n"));
    EXPECT_TRUE(notAKey.Sign("x").empty());
}

TEST(ReleaseManifest, SignedTextReadsBackAsWritten) {
    KeyPair key;
    MakeKeyPair(key);
    for (int64_t expires : {int64_t(0), int64_t(1766188800)}) {
        ReleaseManifest written = SampleManifest();
        written.expires = expires;
        const std::string text = SignManifest(written, key.signing);
        ASSERT_FALSE(text.empty());
        ReleaseManifest read;
        ASSERT_EQ(ParseSignedManifest(text, key.release, read), ManifestStatus::Valid) << text;
        EXPECT_EQ(read.version, 1003);
        EXPECT_EQ(read.published, 1765584000);
        EXPECT_EQ(read.expires, expires);
        ASSERT_EQ(read.files.size(), written.files.size());
        for (const auto& [path, file] : written.files) {
            const ManifestFile* found = read.Find(path);
            ASSERT_NE(found, nullptr) << path;
            EXPECT_EQ(found->size, file.size) << path;
            EXPECT_EQ(found->sha256, file.sha256) << path;
        }
        EXPECT_EQ(read.Find("1003.7z"), nullptr);
        // Names with blanks, '%' and non-ASCII bytes are escaped, one way.
        EXPECT_NE(text.find(" CheckFiles/data/sound%20fx.pak\n"), std::string::npos) << text;
        EXPECT_NE(text.find("%ED%8C%A8%20100%25.dat\n"), std::string::npos) << text;
    }
}

TEST(ReleaseManifest, ForgedAndDamagedTextsAreRefused) {
    KeyPair key, other;
    MakeKeyPair(key);
    MakeKeyPair(other);
    const std::string good = SignManifest(SampleManifest(), key.signing);
    const std::string body = ManifestBody(SampleManifest());
    const std::string sha = Sha256Hex(Sha256Of("x"));
    std::mt19937 random(5);
    std::string garbage(5000, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());

    struct Case {
        const char* name;
        std::string text;
        ManifestStatus expected;
    } cases[] = {
        // Changed after signing.
        {"a listed size changed", Replaced(good, "70000 ", "70001 "), ManifestStatus::BadSignature},
        {"a digest changed", Replaced(good, Sha256Hex(Sha256Of("two")), sha),
         ManifestStatus::BadSignature},
        {"a file added", Replaced(good, "signature", "1 " + sha + " 1003.7z\nsignature"),
         ManifestStatus::BadSignature},
        {"a file left out", Replaced(good, "12 " + Sha256Hex(Sha256Of("two")) + " 1002.7z\n", ""),
         ManifestStatus::BadSignature},
        {"the version raised", Replaced(good, "version 1003", "version 1004"),
         ManifestStatus::BadSignature},
        {"signed by another key", SignManifest(SampleManifest(), other.signing),
         ManifestStatus::BadSignature},
        {"signature of another text", body + Replaced(SignedBody("x\n", key.signing), "x\n", ""),
         ManifestStatus::BadSignature},
        // Not in the format at all.
        {"empty", "", ManifestStatus::Malformed},
        {"garbage", garbage, ManifestStatus::Malformed},
        {"no signature line", body, ManifestStatus::Malformed},
        {"cut in half", good.substr(0, good.size() / 2), ManifestStatus::Malformed},
        {"last line feed missing", good.substr(0, good.size() - 1), ManifestStatus::Malformed},
        {"bytes after the signature", good + "x\n", ManifestStatus::Malformed},
        {"CR LF line ends", Replaced(good, "\n", "\r\n"), ManifestStatus::Malformed},
        {"signature not base64", body + "signature ed25519 " + std::string(88, '!') + "\n",
         ManifestStatus::Malformed},
        {"too large", std::string(kMaxManifestBytes + 1, 'a'), ManifestStatus::TooLarge},
        // Signed with the right key, but not a manifest the launcher may use.
        {"unknown format",
         SignedBody(Replaced(body, "release-manifest 1", "release-manifest 2"), key.signing),
         ManifestStatus::Malformed},
        {"version 0", SignedBody(Replaced(body, "version 1003", "version 0"), key.signing),
         ManifestStatus::Malformed},
        {"version beyond 32 bits",
         SignedBody(Replaced(body, "version 1003", "version 2147483648"), key.signing),
         ManifestStatus::Malformed},
        {"version with a leading zero",
         SignedBody(Replaced(body, "version 1003", "version 01003"), key.signing),
         ManifestStatus::Malformed},
        {"no publish time", SignedBody(Replaced(body, "published 1765584000\n", ""), key.signing),
         ManifestStatus::Malformed},
        {"negative size", SignedBody(Replaced(body, "70000 ", "-70000 "), key.signing),
         ManifestStatus::Malformed},
        {"size of 20 digits",
         SignedBody(Replaced(body, "70000 ", "99999999999999999999 "), key.signing),
         ManifestStatus::Malformed},
        {"upper-case digest",
         SignedBody(Replaced(body, Sha256Hex(Sha256Of("two")), "ABCDEF" + sha.substr(6)),
                    key.signing),
         ManifestStatus::Malformed},
        {"short digest",
         SignedBody(Replaced(body, Sha256Hex(Sha256Of("two")), sha.substr(1)), key.signing),
         ManifestStatus::Malformed},
        {"a path twice", SignedBody(Replaced(body, " 1002.7z", " 1001.7z"), key.signing),
         ManifestStatus::Malformed},
        {"paths out of order", SignedBody(Replaced(body, " 1001.7z", " 1009.7z"), key.signing),
         ManifestStatus::Malformed},
        {"a '..' step",
         SignedBody(Replaced(body, " 1002.7z", " CheckFiles/../../etc/passwd"), key.signing),
         ManifestStatus::Malformed},
        {"an absolute path", SignedBody(Replaced(body, " 1001.7z", " /1001.7z"), key.signing),
         ManifestStatus::Malformed},
        {"an empty path part", SignedBody(Replaced(body, " 1002.7z", " 1002//7z"), key.signing),
         ManifestStatus::Malformed},
        {"a byte escaped that needs none",
         SignedBody(Replaced(body, " 1001.7z", " %31001.7z"), key.signing),
         ManifestStatus::Malformed},
        {"a lower-case escape", SignedBody(Replaced(body, "%20", "%2a"), key.signing),
         ManifestStatus::Malformed},
        {"an escape cut short", SignedBody(Replaced(body, "%25.dat", "%2"), key.signing),
         ManifestStatus::Malformed},
        {"a NUL in a path", SignedBody(Replaced(body, "%20", "%00"), key.signing),
         ManifestStatus::Malformed},
        {"a tab in a line", SignedBody(Replaced(body, "70000 ", "70000\t"), key.signing),
         ManifestStatus::Malformed},
        {"a file line without a path", SignedBody(Replaced(body, " 1001.7z", ""), key.signing),
         ManifestStatus::Malformed},
        {"an overlong line",
         SignedBody(Replaced(body, " 1001.7z", " " + std::string(kMaxManifestLine, 'a')),
                    key.signing),
         ManifestStatus::Malformed},
        {"expiry 0",
         SignedBody(Replaced(body, "published 1765584000\n", "published 1765584000\nexpires 0\n"),
                    key.signing),
         ManifestStatus::Malformed},
    };
    for (const auto& c : cases) {
        ReleaseManifest read;
        read.version = 77;
        EXPECT_EQ(ParseSignedManifest(c.text, key.release, read), c.expected) << c.name;
        EXPECT_EQ(read.version, c.expected == ManifestStatus::Valid ? 1003 : 0) << c.name;
        EXPECT_TRUE(c.expected == ManifestStatus::Valid || read.files.empty()) << c.name;
    }
    // The reader's own key check: a key that was never parsed accepts nothing.
    ReleaseManifest read;
    EXPECT_EQ(ParseSignedManifest(good, ReleaseKey(), read), ManifestStatus::BadSignature);
}

// How a test hands its pieces to the check.
enum class Feed {
    Copied,    // Accept
    Alongside, // AcceptInPlace, hashed on the check's helper thread
    Here,      // AcceptInPlace, hashed on the feeding thread
    Switching, // AcceptInPlace, the two ways taking turns
};

const char* FeedName(Feed feed) {
    switch (feed) {
    case Feed::Copied:
        return "copied";
    case Feed::Alongside:
        return "in place, alongside";
    case Feed::Here:
        return "in place, here";
    case Feed::Switching:
        return "in place, switching";
    }
    return "";
}

// Feeds `sent` to the check in pieces of odd sizes, as a network hands them
// over, and returns how many bytes it took. Each piece is overwritten once
// the check may be done with it: at once after Accept; after AcceptInPlace,
// the pieces lie in two buffers that take turns, as a download's receive
// buffers do, and a buffer is filled again as soon as Settle has passed
// what it held. Switching changes where the hashing runs every few pieces,
// as a download fetched ahead and then carried by the worker does.
size_t FeedInPieces(IntegrityCheck& check, const std::string& sent, Feed feed) {
    constexpr size_t kBuffer = 256 << 10;
    std::string buffers[2] = {std::string(kBuffer, '\0'), std::string(kBuffer, '\0')};
    const bool inPlace = feed != Feed::Copied;
    int current = 0;
    size_t used = 0;
    uint64_t otherMark = 0;
    size_t taken = 0;
    int pieces = 0;
    for (size_t at = 0, length = 1; at < sent.size(); at += length, length = length * 3 + 1) {
        length = std::min({length, sent.size() - at, kBuffer});
        if (used + length > kBuffer) {
            current = 1 - current;
            check.Settle(otherMark);
            otherMark = check.Mark();
            std::fill(buffers[current].begin(), buffers[current].end(), '\xAA');
            used = 0;
        }
        if (feed == Feed::Alongside || feed == Feed::Here)
            check.HashAlongside(feed == Feed::Alongside);
        else if (feed == Feed::Switching)
            check.HashAlongside(pieces++ / 3 % 2 == 1);
        char* piece = &buffers[current][used];
        std::memcpy(piece, sent.data() + at, length);
        const size_t n = inPlace ? check.AcceptInPlace(piece, length) : check.Accept(piece, length);
        if (inPlace)
            used += length;
        else
            std::fill(piece, piece + length, '\xAA');
        taken += n;
        if (n < length)
            break;
    }
    check.Settle(check.Mark()); // before the buffers go
    return taken;
}

TEST(IntegrityCheck, OnlyTheListedBytesMatch) {
    // A small file is hashed as it comes; a large one taken in place is
    // hashed on the check's helper thread, on the feeding thread in runs, or
    // on both in turn. All must judge alike.
    for (const size_t size :
         {size_t{100000}, static_cast<size_t>(3 * IntegrityCheck::kBackgroundHashSize)}) {
        const std::string data = NoiseBytes(size, 5) + "end";
        const Sha256Digest digest = Sha256Of(data);
        struct Case {
            const char* name;
            std::string sent;
            bool matches;
            bool overflowed;
        } cases[] = {
            {"exact", data, true, false},
            {"one byte changed", data.substr(0, data.size() - 1) + "D", false, false},
            {"first byte changed", static_cast<char>(data[0] ^ 1) + data.substr(1), false, false},
            {"one byte short", data.substr(1), false, false},
            {"empty", "", false, false},
            {"one byte more", data + "!", false, true},
            {"endless", data + std::string(1 << 20, 'z'), false, true},
        };
        for (const Feed feed : {Feed::Copied, Feed::Alongside, Feed::Here, Feed::Switching}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed) + ", " +
                             std::to_string(size) + " bytes");
                IntegrityCheck check(data.size(), digest);
                const size_t taken = FeedInPieces(check, c.sent, feed);
                EXPECT_LE(check.Count(), data.size());
                EXPECT_EQ(taken, std::min(c.sent.size(), data.size()));
                EXPECT_EQ(check.Overflowed(), c.overflowed);
                EXPECT_EQ(check.Matches(), c.matches);
                // Another attempt after a failed one starts from nothing.
                check.Reset();
                EXPECT_EQ(FeedInPieces(check, data, feed), data.size());
                EXPECT_TRUE(check.Matches());
            }
        }
    }

    const std::string data = std::string(100000, 'q') + "end";
    const Sha256Digest digest = Sha256Of(data);

    // A resumed download: the bytes on disk first, then the rest.
    TempDir tmp;
    WriteFile(tmp / "part", data.substr(0, 4321));
    IntegrityCheck resumed(data.size(), digest);
    ASSERT_TRUE(resumed.AcceptFile(tmp / "part", 4321));
    EXPECT_EQ(resumed.Accept(data.data() + 4321, data.size() - 4321), data.size() - 4321);
    EXPECT_TRUE(resumed.Matches());
    resumed.Reset();
    EXPECT_FALSE(resumed.AcceptFile(tmp / "part", 5000)); // the file is shorter
    EXPECT_FALSE(resumed.AcceptFile(tmp / "missing", 1));
}
