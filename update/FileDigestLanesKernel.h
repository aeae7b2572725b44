// The MD5 compression of RFC 1321 written once over a vector type V, for the
// kernels of FileDigestLanes. Included only by the files that define V; the
// includer defines MD5_LANES_FN (the function attributes, which name the
// instruction set of V) first. Everything here has internal linkage, so each
// instruction set gets its own copy.
//
// V provides: Vec, kLanes, Load(const uint32_t*) of kLanes aligned words,
// Store(uint32_t*, Vec), Set1(uint32_t), Add, Rotl<s>, and the four round
// functions F, G, H, I of RFC 1321.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {
namespace md5lanes {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word that step I reads.
constexpr int MessageWord(int step) {
    return step < 16   ? step
           : step < 32 ? (5 * step + 1) % 16
           : step < 48 ? (3 * step + 5) % 16
                       : (7 * step) % 16;
}

// One step: a = b + ((a + f(b, c, d) + K[I] + M[g]) <<< s).
template <class V, int I>
MD5_LANES_FN void Step(typename V::Vec& a, typename V::Vec b, typename V::Vec c, typename V::Vec d,
                       const uint32_t* message) {
    using Vec = typename V::Vec;
    constexpr int round = I / 16;
    Vec f;
    if constexpr (round == 0)
        f = V::F(b, c, d);
    else if constexpr (round == 1)
        f = V::G(b, c, d);
    else if constexpr (round == 2)
        f = V::H(b, c, d);
    else
        f = V::I(b, c, d);
    const Vec word = V::Load(message + MessageWord(I) * V::kLanes);
    const Vec sum = V::Add(V::Add(a, f), V::Add(word, V::Set1(kSine[I])));
    a = V::Add(b, V::template Rotl<kShift[round][I % 4]>(sum));
}

template <class V, int I>
MD5_LANES_FN void FourSteps(typename V::Vec& a, typename V::Vec& b, typename V::Vec& c,
                            typename V::Vec& d, const uint32_t* message) {
    Step<V, I>(a, b, c, d, message);
    Step<V, I + 1>(d, a, b, c, message);
    Step<V, I + 2>(c, d, a, b, message);
    Step<V, I + 3>(b, c, d, a, message);
}

template <class V, size_t... Group>
MD5_LANES_FN void AllSteps(typename V::Vec& a, typename V::Vec& b, typename V::Vec& c,
                           typename V::Vec& d, const uint32_t* message,
                           std::index_sequence<Group...>) {
    (FourSteps<V, static_cast<int>(Group) * 4>(a, b, c, d, message), ...);
}

inline uint32_t LittleEndianWord(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

template <class V>
MD5_LANES_FN void Blocks(uint32_t* state, const unsigned char* const* data, size_t blocks) {
    using Vec = typename V::Vec;
    constexpr unsigned kLanes = V::kLanes;
    static const unsigned char kIdle[64] = {};
    const unsigned char* next[kLanes];
    size_t advance[kLanes];
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        next[lane] = data[lane] ? data[lane] : kIdle;
        advance[lane] = data[lane] ? 64 : 0;
    }
    alignas(64) uint32_t message[16 * kLanes];
    Vec a = V::Load(state);
    Vec b = V::Load(state + kLanes);
    Vec c = V::Load(state + 2 * kLanes);
    Vec d = V::Load(state + 3 * kLanes);
    for (size_t block = 0; block < blocks; ++block) {
        // The words of every lane's block side by side, word by word.
        for (unsigned lane = 0; lane < kLanes; ++lane) {
            const unsigned char* p = next[lane];
            for (unsigned word = 0; word < 16; ++word)
                message[word * kLanes + lane] = LittleEndianWord(p + 4 * word);
            next[lane] = p + advance[lane];
        }
        const Vec a0 = a, b0 = b, c0 = c, d0 = d;
        AllSteps<V>(a, b, c, d, message, std::make_index_sequence<16>());
        a = V::Add(a, a0);
        b = V::Add(b, b0);
        c = V::Add(c, c0);
        d = V::Add(d, d0);
    }
    V::Store(state, a);
    V::Store(state + kLanes, b);
    V::Store(state + 2 * kLanes, c);
    V::Store(state + 3 * kLanes, d);
}

} // namespace md5lanes
} // namespace
