/*
 * Provides the portable one-lane MD5 kernel from the shared template and lists the kernels the
 * running processor supports: portable first, then AVX2, then AVX-512. The last of those is cached
 * as the best kernel. FinishMd5 pads one stream's tail and finishes it on the portable kernel,
 * whatever kernel hashed the full blocks.
 */
#include "update/FileDigestLanes.h"

// Defined before the include so the template's functions are forced inline here with no target
// attribute, unlike the vector kernels.
#define MD5_LANES_FN __attribute__((always_inline)) inline
#include "update/FileDigestLanesKernel.h"

#if defined(__x86_64__)
extern const Md5LaneKernel kMd5LanesAvx2;
extern const Md5LaneKernel kMd5LanesAvx512;
#endif

namespace {

// One lane in a plain 32-bit word: the kernel for any processor, and the one
// that ends every stream.
struct PortableLane {
    using Vec = uint32_t;
    // With one lane, state[word * 1 + 0] is just the four words in order, which is how FinishMd5
    // can pass Md5State::word directly.
    static constexpr unsigned kLanes = 1;
    static MD5_LANES_FN Vec Load(const uint32_t* p) { return *p; }
    static MD5_LANES_FN void Store(uint32_t* p, Vec v) { *p = v; }
    static MD5_LANES_FN Vec Set1(uint32_t k) { return k; }
    static MD5_LANES_FN Vec Add(Vec x, Vec y) { return x + y; }
    template <int S> static MD5_LANES_FN Vec Rotl(Vec x) { return (x << S) | (x >> (32 - S)); }
    // Equal to (b & c) | (~b & d); G below equals (b & d) | (c & ~d).
    static MD5_LANES_FN Vec F(Vec b, Vec c, Vec d) { return d ^ (b & (c ^ d)); }
    static MD5_LANES_FN Vec G(Vec b, Vec c, Vec d) { return c ^ (d & (b ^ c)); }
    static MD5_LANES_FN Vec H(Vec b, Vec c, Vec d) { return b ^ c ^ d; }
    static MD5_LANES_FN Vec I(Vec b, Vec c, Vec d) { return c ^ (b | ~d); }
};

void BlocksPortable(uint32_t* state, const unsigned char* const* data, size_t blocks) {
    md5lanes::Blocks<PortableLane>(state, data, blocks);
}

const Md5LaneKernel kMd5LanesPortable = {"portable", 1, BlocksPortable};

} // namespace

std::vector<const Md5LaneKernel*> AvailableMd5LaneKernels() {
    std::vector<const Md5LaneKernel*> kernels{&kMd5LanesPortable};
#if defined(__x86_64__)
    // The feature checks follow this call. The push order makes back() the kernel with the most
    // lanes.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(&kMd5LanesAvx2);
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back(&kMd5LanesAvx512);
#endif
    return kernels;
}

const Md5LaneKernel& BestMd5LaneKernel() {
    // Chosen once on first use; C++ makes this static's initialization thread-safe.
    static const Md5LaneKernel* const best = AvailableMd5LaneKernels().back();
    return *best;
}

Md5State Md5InitialState() {
    return {{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}};
}

void FinishMd5(Md5State state, const unsigned char* rest, size_t restLength, uint64_t totalLength,
               char* hex) {
    // The rest, a 0x80 byte, zeros, and the length in bits (little-endian)
    // in the last 8 bytes: one block, or two when the rest leaves no room.
    unsigned char tail[2 * kMd5BlockSize] = {};
    for (size_t i = 0; i < restLength; ++i)
        tail[i] = rest[i];
    tail[restLength] = 0x80;
    // A rest of 55 bytes needs 55 + 1 + 8 = 64, one block; 56 bytes need a second block, with the
    // length in bytes 120 to 127.
    const size_t blocks = restLength + 1 + 8 <= kMd5BlockSize ? 1 : 2;
    // The bit count wraps modulo 2^64, as MD5's length field does.
    const uint64_t bits = totalLength * 8;
    for (int i = 0; i < 8; ++i)
        tail[blocks * kMd5BlockSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    const unsigned char* data[1] = {tail};
    // `state` is a copy, so the caller's state is left unchanged.
    BlocksPortable(state.word, data, blocks);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // Each word gives its bytes low byte first, so word 0's lowest byte becomes the first two
        // hex characters.
        const unsigned byte = (state.word[i / 4] >> (8 * (i % 4))) & 0xFF;
        hex[2 * i] = kHex[byte >> 4];
        hex[2 * i + 1] = kHex[byte & 0x0F];
    }
    hex[32] = '\0';
}
