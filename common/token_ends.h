// Counting token ends over whole 64-byte blocks, and masks of where they are, for the thread
// that finds where each test case of a parallel batch ends: it needs no token's value, only how
// many tokens have ended. Fast kernels (stage 1's AVX2 white-space mask, or SSE2 masks; popcnt
// where the processor has it) and their plain twins, which the tests hold them to.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace graphio {

// The bits set in a word, by SWAR: a population count instruction cannot be assumed of every
// x86-64, and without it the compiler calls a library function.
inline std::uint32_t bitCountSwar(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555U);
    x = (x & 0x3333333333333333U) + ((x >> 2) & 0x3333333333333333U);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<std::uint32_t>((x * 0x0101010101010101U) >> 56);
}

#if defined(__x86_64__)
// The instruction, for kernels built for processors that have it.
[[gnu::target("popcnt")]] inline std::uint32_t bitCountInstruction(std::uint64_t x) {
    return static_cast<std::uint32_t>(std::popcount(x));
}
#endif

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

// The most blocks endMasks takes at once: 4 KiB, whose masks stay in the level 1 cache.
inline constexpr std::size_t MASK_BLOCKS = 64;

// The token ends of `blocks` (at most MASK_BLOCKS) whole blocks at p, a mask a block: bit i of
// masks[b] is set when byte 64b + i is white space right after a byte that is not. The byte
// before p counts as white space: p is where white space or a token begins.
void endMasks(const char* p, std::size_t blocks, std::uint64_t* masks);

// endMasks without AVX2, as countEndsInBlocksSse2; and a byte at a time.
void endMasksSse2(const char* p, std::size_t blocks, std::uint64_t* masks);
void endMasksPlain(const char* p, std::size_t blocks, std::uint64_t* masks);

} // namespace graphio
