// Counting token ends over whole 64-byte blocks, for the thread that finds where each test case
// of a parallel batch ends: it needs no token's value, only how many tokens have ended. Fast
// kernels (stage 1's AVX2 white-space mask, or SSE2 masks; popcnt where the processor has it)
// and their plain twin, which the tests hold them to.
#pragma once

#include <cstddef>

namespace graphio {

// Where a count of token ends stands.
struct EndCount {
    const char* at;         // the next byte to look at
    std::size_t tokens;     // token ends still to find
    std::size_t tokenBytes; // bytes so far of the token that `at` is inside; 0 between tokens
};

// Bytes a block of the count takes; it holds at most half as many token ends.
inline constexpr std::ptrdiff_t END_BLOCK = 64;

// Moves `count` past whole blocks of END_BLOCK bytes and counts their token ends (white space
// right after a token's byte), block after block while more than END_BLOCK / 2 ends are left to
// find (so no block holds the last one), a whole block lies before `end`, and the token being
// passed has at most `longest` bytes.
void countEndsInBlocks(EndCount& count, const char* end, std::size_t longest);

// countEndsInBlocks without AVX2 (two windows of SSE2 masks a block, or the plain windows where
// there is no SSE2): the kernel taken where the processor has no AVX2, held to the plain twin
// too.
void countEndsInBlocksSse2(EndCount& count, const char* end, std::size_t longest);

// countEndsInBlocks, a byte at a time.
void countEndsInBlocksPlain(EndCount& count, const char* end, std::size_t longest);

} // namespace graphio
