// Stage 1 of the bulk tokenizer: the reader's unread bytes classified 64 at a time into
// bitmasks (white space, signs, anything else that is not a digit), and from them an index of
// where each whole token ends. Each SIMD kernel has a plain twin beside it.
#pragma once

#include "target.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(BUILT_FOR_AVX2)
#include <immintrin.h>
#endif

namespace graphio::stage1 {

// Bytes classified at once: one bit a byte in a 64-bit mask.
inline constexpr std::size_t BLOCK_BYTES = 64;
// Blocks indexed at once, 4 KiB of input: the index stays in the level 1 cache.
inline constexpr std::size_t INDEX_BLOCKS = 64;
inline constexpr std::size_t INDEX_BYTES = BLOCK_BYTES * INDEX_BLOCKS;

// One block: bit i stands for byte i.
struct BlockMasks {
    std::uint64_t space; // white space, as isSpace has it
    std::uint64_t sign;  // '+' or '-'
    std::uint64_t other; // neither white space, a sign nor a digit
};

BlockMasks classifyPlain(const char* block);
#if defined(__x86_64__)
BlockMasks classifySse2(const char* block);
#endif
#if defined(BUILT_FOR_AVX2)
// Only where the processor has it: hasKernel(Kernel::avx2).
BlockMasks classifyAvx2(const char* block);
#endif

#if defined(BUILT_FOR_AVX2)
// White space among 32 bytes, as 0xFF bytes. Each white-space byte has a low nibble of its own
// (a blank 0, \t..\r 9..13), so a look-up by the low nibble gives the one white-space byte a
// byte could be, and it is white space when it equals that; every other entry (and the 0 that
// bytes from 0x80 on look up) has a low nibble that no byte looking it up has. classifyAvx2
// tests it so, and so may any other AVX2 kernel that needs only the white space, such as the
// count of token ends.
BUILT_FOR_AVX2 [[gnu::always_inline]] inline __m256i spaceBytesAvx2(__m256i v) {
    const __m256i spaceOfNibble =
        _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0, //
                         ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaceOfNibble, v), v);
}

// Digits among 32 bytes, as 0xFF bytes: moved by 0x80 - '0', '0'..'9' become the ten lowest
// signed bytes, -128..-119, and nothing else does.
BUILT_FOR_AVX2 [[gnu::always_inline]] inline __m256i digitBytesAvx2(__m256i v) {
    const __m256i moved = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - '0')));
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 10), moved);
}

// The white-space mask of the 64 bytes at block, as classifyAvx2 gives it.
BUILT_FOR_AVX2 [[gnu::always_inline]] inline std::uint64_t spaceMaskAvx2(const char* block) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(spaceBytesAvx2(low))) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(spaceBytesAvx2(high)))}
               << 32;
}
#endif

// The instruction sets stage 1 is built for; the fastest one the processor has is taken.
enum class Kernel { plain, sse2, avx2 };
bool hasKernel(Kernel kernel);
Kernel bestKernel();

// Offsets, from the indexed bytes' first, of the white space right after each whole token; a
// token starts at the first byte after the white space that ends the token before it (or, for
// the first, at the first byte that is not white space). A token counts when it ends inside the
// indexed bytes and every byte of it before that is a digit or, first, a sign: indexing stops
// before the first token that has any other byte, so everything after it is left to whoever
// reads the tokens next. Starts are not indexed: finding one from the end before it costs
// stage 2 less than writing it costs here.
struct TokenIndex {
    // At most one token ends every two bytes; the slack takes whole groups of unused writes.
    static constexpr std::size_t CAPACITY = INDEX_BYTES / 2 + BLOCK_BYTES;
    std::array<std::uint16_t, CAPACITY> ends;
    std::uint32_t count;
    bool signs;   // some indexed byte is a sign; when false every token is bare digits
    bool stopped; // a byte no number can have ended the index before the last block's end
    // No two indexed bytes in a row are white space: every token starts at the byte right after
    // the end before it (or, for the first, at the first byte that is not white space).
    bool singleGaps;
    // The instruction set that indexed it: stage 2 takes its tokens with the same one.
    Kernel kernel;
};

// Indexes the tokens of `blocks` (1 to INDEX_BLOCKS) blocks of 64 bytes at p. The byte before p
// counts as white space: p is where a token or white space begins.
void indexTokens(const char* p, std::size_t blocks, TokenIndex& index, Kernel kernel);

inline void indexTokens(const char* p, std::size_t blocks, TokenIndex& index) {
    indexTokens(p, blocks, index, bestKernel());
}

} // namespace graphio::stage1
