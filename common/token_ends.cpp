// The token-end count behind token_ends.h. The fast kernel's block step is the same code for
// every processor but for the bit count: a popcnt instruction where the processor has one (chosen
// at each call, which costs a test of a flag), else a SWAR count, since without the instruction
// the compiler calls a library function.
#include "token_ends.h"

#include "token_kernels.h"

#include <bit>
#include <cstdint>

namespace graphio {
namespace {

bool continues(const EndCount& count, const char* end, std::size_t longest) {
    return count.tokens > END_BLOCK / 2 && end - count.at >= END_BLOCK &&
           count.tokenBytes <= longest;
}

#if defined(__x86_64__)
// An x86-64 without popcnt would call a library function for std::popcount.
std::uint32_t bitCountSwar(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555U);
    x = (x & 0x3333333333333333U) + ((x >> 2) & 0x3333333333333333U);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<std::uint32_t>((x * 0x0101010101010101U) >> 56);
}
#endif

// One block step after another; bitCount is the one part that differs between processors.
template <std::uint32_t (*bitCount)(std::uint64_t)>
[[gnu::always_inline]] inline void countBlocks(EndCount& count, const char* end,
                                               std::size_t longest) {
    const char* p = count.at;
    std::size_t tokens = count.tokens;
    std::size_t tokenBytes = count.tokenBytes;
    while (tokens > END_BLOCK / 2 && end - p >= END_BLOCK && tokenBytes <= longest) {
        const std::uint64_t space =
            classify(p).space | std::uint64_t{classify(p + WINDOW_BYTES).space} << 32;
        // An end is white space whose byte before is not; byte 0's is the token being passed.
        const std::uint64_t spaceBefore = (space << 1) | std::uint64_t{tokenBytes == 0};
        tokens -= bitCount(space & ~spaceBefore);
        tokenBytes =
            space == 0 ? tokenBytes + END_BLOCK : static_cast<std::size_t>(std::countl_zero(space));
        p += END_BLOCK;
    }
    count = {p, tokens, tokenBytes};
}

#if !defined(__x86_64__)
// Elsewhere the compiler's own count is the instruction, where there is one.
std::uint32_t bitCountPortable(std::uint64_t x) {
    return static_cast<std::uint32_t>(std::popcount(x));
}
#endif

#if defined(__x86_64__)
[[gnu::target("popcnt")]] std::uint32_t bitCountInstruction(std::uint64_t x) {
    return static_cast<std::uint32_t>(std::popcount(x));
}

[[gnu::target("popcnt")]] void countBlocksWithPopcnt(EndCount& count, const char* end,
                                                     std::size_t longest) {
    countBlocks<bitCountInstruction>(count, end, longest);
}
#endif

} // namespace

void countEndsInBlocks(EndCount& count, const char* end, std::size_t longest) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("popcnt")) {
        countBlocksWithPopcnt(count, end, longest);
        return;
    }
    countBlocks<bitCountSwar>(count, end, longest);
#else
    countBlocks<bitCountPortable>(count, end, longest);
#endif
}

void countEndsInBlocksPlain(EndCount& count, const char* end, std::size_t longest) {
    while (continues(count, end, longest)) {
        for (std::ptrdiff_t i = 0; i < END_BLOCK; ++i) {
            if (!isSpace(count.at[i])) {
                ++count.tokenBytes;
            } else if (count.tokenBytes > 0) {
                --count.tokens;
                count.tokenBytes = 0;
            }
        }
        count.at += END_BLOCK;
    }
}

} // namespace graphio
