// The token-end count behind token_ends.h. The fast kernel's block step is the same code for
// every processor but for the white-space mask and the bit count, chosen at each call (a test of
// a flag): stage 1's AVX2 mask with popcnt where the processor has them, else two SSE2 windows
// with popcnt, or a SWAR count, since without the instruction the compiler calls a library
// function.
#include "token_ends.h"

#include "processor.h"
#include "stage1.h"
#include "target.h"
#include "token_kernels.h"

#include <bit>
#include <cstdint>

namespace graphio {
namespace {

bool continues(const EndCount& count, const char* end, std::size_t longest) {
    return count.tokens > END_BLOCK / 2 && end - count.at >= END_BLOCK &&
           count.tokenBytes <= longest;
}

// The white space of a block from two windows of 32 bytes.
[[gnu::always_inline]] inline std::uint64_t spaceOfWindows(const char* block) {
    return classify(block).space | std::uint64_t{classify(block + WINDOW_BYTES).space} << 32;
}

// The token ends of a block whose white space is `space`: white space whose byte before is not;
// byte 0's is the token being passed, of tokenBytes bytes so far.
[[gnu::always_inline]] inline std::uint64_t endsIn(std::uint64_t space, std::size_t tokenBytes) {
    return space & ~((space << 1) | std::uint64_t{tokenBytes == 0});
}

// The bytes of the token being passed after the block.
[[gnu::always_inline]] inline std::size_t tokenBytesAfter(std::uint64_t space,
                                                          std::size_t tokenBytes) {
    return space == 0 ? tokenBytes + END_BLOCK : static_cast<std::size_t>(std::countl_zero(space));
}

// One block step after another, for the processors without AVX2; bitCount is the one part that
// differs between them. The AVX2 kernel is the same loop, written out, since an inline function
// built for AVX2 cannot be inlined into a template that is not.
template <std::uint32_t (*bitCount)(std::uint64_t)>
[[gnu::always_inline]] inline void countBlocks(EndCount& count, const char* end,
                                               std::size_t longest) {
    const char* p = count.at;
    std::size_t tokens = count.tokens;
    std::size_t tokenBytes = count.tokenBytes;
    while (tokens > END_BLOCK / 2 && end - p >= END_BLOCK && tokenBytes <= longest) {
        const std::uint64_t space = spaceOfWindows(p);
        tokens -= bitCount(endsIn(space, tokenBytes));
        tokenBytes = tokenBytesAfter(space, tokenBytes);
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
[[gnu::target("popcnt")]] void countBlocksWithPopcnt(EndCount& count, const char* end,
                                                     std::size_t longest) {
    countBlocks<bitCountInstruction>(count, end, longest);
}
#endif

// The end masks of blocks whose white space spaceOf gives; the carry is the white space of the
// byte before each block.
template <std::uint64_t (*spaceOf)(const char*)>
[[gnu::always_inline]] inline void masksOfBlocks(const char* p, std::size_t blocks,
                                                 std::uint64_t* masks) {
    std::uint64_t spaceBefore = 1;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t space = spaceOf(p + b * END_BLOCK);
        masks[b] = space & ~((space << 1) | spaceBefore);
        spaceBefore = space >> 63;
    }
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void endMasksAvx2(const char* p, std::size_t blocks, std::uint64_t* masks) {
    std::uint64_t spaceBefore = 1;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t space = stage1::spaceMaskAvx2(p + b * END_BLOCK);
        masks[b] = space & ~((space << 1) | spaceBefore);
        spaceBefore = space >> 63;
    }
}

BUILT_FOR_AVX2 void countBlocksWithAvx2(EndCount& count, const char* end, std::size_t longest) {
    const char* p = count.at;
    std::size_t tokens = count.tokens;
    std::size_t tokenBytes = count.tokenBytes;
    while (tokens > END_BLOCK / 2 && end - p >= END_BLOCK && tokenBytes <= longest) {
        const std::uint64_t space = stage1::spaceMaskAvx2(p);
        tokens -= static_cast<std::uint32_t>(std::popcount(endsIn(space, tokenBytes)));
        tokenBytes = tokenBytesAfter(space, tokenBytes);
        p += END_BLOCK;
    }
    count = {p, tokens, tokenBytes};
}
#endif

} // namespace

void countEndsInBlocks(EndCount& count, const char* end, std::size_t longest) {
#if defined(BUILT_FOR_AVX2)
    if (runsAvx2()) {
        countBlocksWithAvx2(count, end, longest);
        return;
    }
#endif
    countEndsInBlocksSse2(count, end, longest);
}

void countEndsInBlocksSse2(EndCount& count, const char* end, std::size_t longest) {
#if defined(__x86_64__)
    if (runsPopcnt()) {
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

void endMasks(const char* p, std::size_t blocks, std::uint64_t* masks) {
#if defined(BUILT_FOR_AVX2)
    if (runsAvx2()) {
        endMasksAvx2(p, blocks, masks);
        return;
    }
#endif
    endMasksSse2(p, blocks, masks);
}

void endMasksSse2(const char* p, std::size_t blocks, std::uint64_t* masks) {
    masksOfBlocks<spaceOfWindows>(p, blocks, masks);
}

void endMasksPlain(const char* p, std::size_t blocks, std::uint64_t* masks) {
    bool spaceBefore = true;
    for (std::size_t i = 0; i < blocks * END_BLOCK; ++i) {
        if (i % END_BLOCK == 0) {
            masks[i / END_BLOCK] = 0;
        }
        const bool space = isSpace(p[i]);
        if (space && !spaceBefore) {
            masks[i / END_BLOCK] |= std::uint64_t{1} << (i % END_BLOCK);
        }
        spaceBefore = space;
    }
}

} // namespace graphio
