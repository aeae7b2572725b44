// The 16-lane MD5 kernel on AVX-512 registers, with one ternary-logic
// instruction per round function and a native rotate. Built on x86-64 only;
// the functions carry the instruction set in their attributes, so the rest of
// the program runs on processors without it (BestMd5LaneKernel asks first).
#include "update/FileDigestLanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define MD5_LANES_FN __attribute__((target("avx512f"), always_inline)) inline
#include "update/FileDigestLanesKernel.h"

namespace {

struct Avx512Lanes {
    using Vec = __m512i;
    static constexpr unsigned kLanes = 16;
    static MD5_LANES_FN Vec Load(const uint32_t* p) { return _mm512_loadu_si512(p); }
    static MD5_LANES_FN void Store(uint32_t* p, Vec v) { _mm512_storeu_si512(p, v); }
    static MD5_LANES_FN Vec Set1(uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }
    static MD5_LANES_FN Vec Add(Vec x, Vec y) { return _mm512_add_epi32(x, y); }
    template <int S> static MD5_LANES_FN Vec Rotl(Vec x) {
        // The masked form with every lane selected: the plain one starts
        // from an undefined register, which GCC 12 warns about.
        return _mm512_mask_rol_epi32(x, 0xFFFF, x, S);
    }
    // The ternary-logic tables: bit (b << 2 | c << 1 | d) of the constant is
    // the function's value for those inputs.
    // (b & c) | (~b & d)
    static MD5_LANES_FN Vec F(Vec b, Vec c, Vec d) {
        return _mm512_ternarylogic_epi32(b, c, d, 0xCA);
    }
    // (b & d) | (c & ~d)
    static MD5_LANES_FN Vec G(Vec b, Vec c, Vec d) {
        return _mm512_ternarylogic_epi32(b, c, d, 0xE4);
    }
    static MD5_LANES_FN Vec H(Vec b, Vec c, Vec d) {
        return _mm512_ternarylogic_epi32(b, c, d, 0x96);
    }
    // c ^ (b | ~d)
    static MD5_LANES_FN Vec I(Vec b, Vec c, Vec d) {
        return _mm512_ternarylogic_epi32(b, c, d, 0x39);
    }
};

__attribute__((target("avx512f"))) void
BlocksAvx512(uint32_t* state, const unsigned char* const* data, size_t blocks) {
    md5lanes::Blocks<Avx512Lanes>(state, data, blocks);
}

} // namespace

extern const Md5LaneKernel kMd5LanesAvx512; // read by BestMd5LaneKernel
const Md5LaneKernel kMd5LanesAvx512 = {"avx512", Avx512Lanes::kLanes, BlocksAvx512};

#endif
