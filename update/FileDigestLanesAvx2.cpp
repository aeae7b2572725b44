// The 8-lane MD5 kernel on AVX2 registers. Built on x86-64 only; the
// functions carry the instruction set in their attributes, so the rest of the
// program runs on processors without it (BestMd5LaneKernel asks first).
#include "update/FileDigestLanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define MD5_LANES_FN __attribute__((target("avx2"), always_inline)) inline
#include "update/FileDigestLanesKernel.h"

namespace {

struct Avx2Lanes {
    using Vec = __m256i;
    static constexpr unsigned kLanes = 8;
    static MD5_LANES_FN Vec Load(const uint32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static MD5_LANES_FN void Store(uint32_t* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static MD5_LANES_FN Vec Set1(uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }
    static MD5_LANES_FN Vec Add(Vec x, Vec y) { return _mm256_add_epi32(x, y); }
    template <int S> static MD5_LANES_FN Vec Rotl(Vec x) {
        return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
    }
    // (b & c) | (~b & d)
    static MD5_LANES_FN Vec F(Vec b, Vec c, Vec d) {
        return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    }
    // (b & d) | (c & ~d)
    static MD5_LANES_FN Vec G(Vec b, Vec c, Vec d) {
        return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
    }
    static MD5_LANES_FN Vec H(Vec b, Vec c, Vec d) {
        return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
    }
    // c ^ (b | ~d)
    static MD5_LANES_FN Vec I(Vec b, Vec c, Vec d) {
        return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
    }
};

__attribute__((target("avx2"))) void BlocksAvx2(uint32_t* state, const unsigned char* const* data,
                                                size_t blocks) {
    md5lanes::Blocks<Avx2Lanes>(state, data, blocks);
}

} // namespace

extern const Md5LaneKernel kMd5LanesAvx2; // read by BestMd5LaneKernel
const Md5LaneKernel kMd5LanesAvx2 = {"avx2", Avx2Lanes::kLanes, BlocksAvx2};

#endif
