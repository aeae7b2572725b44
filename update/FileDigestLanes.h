// MD5 of several independent byte streams at once, one stream in each lane
// of the processor's vector registers: 16 lanes with AVX-512, 8 with AVX2,
// and a portable kernel elsewhere. One MD5 stream cannot be split, but the
// verification reads many files, so a reader thread hashes a file per lane.
//
// Typical use (see DigestPool):
//   const Md5LaneKernel& kernel = BestMd5LaneKernel();
//   uint32_t words[4 * kMaxMd5Lanes];          // Md5InitialState() of each stream,
//                                              // word by word
//   kernel.blocks(words, data, n);             // n 64-byte blocks of every lane
//   FinishMd5(stateOfLane, rest, restLength, totalLength, hex);
//
// No shared state; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kMd5BlockSize = 64;
constexpr unsigned kMaxMd5Lanes = 16;

struct Md5LaneKernel {
    const char* name;
    unsigned lanes;
    // Runs `blocks` 64-byte blocks through every lane. `state` holds the four
    // state words of every lane, word by word (state[word * lanes + lane]);
    // lane i reads its blocks one after the other from data[i]. A lane whose
    // data[i] is null is idle: it reads zeros and its state becomes
    // meaningless until it is reset.
    void (*blocks)(uint32_t* state, const unsigned char* const* data, size_t blocks);
};

// The fastest kernel this processor runs.
const Md5LaneKernel& BestMd5LaneKernel();
// Every kernel this processor runs, from the fewest lanes to the most.
std::vector<const Md5LaneKernel*> AvailableMd5LaneKernels();

// The four state words (a, b, c, d) of one stream.
struct Md5State {
    uint32_t word[4];
};
// The state of a stream before its first block.
Md5State Md5InitialState();

// Ends one stream: hashes the last `restLength` (< 64) bytes and the padding
// for a stream of `totalLength` bytes on top of `state`, and writes the
// digest as 32 lower-case hexadecimal characters and a NUL to `hex`.
void FinishMd5(Md5State state, const unsigned char* rest, size_t restLength, uint64_t totalLength,
               char* hex);
