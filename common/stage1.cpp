// Stage 1 behind stage1.h: a classification kernel per instruction set (plain, SSE2, AVX2), and
// one scalar step that turns a block's masks into token ends, shared by all three.
#include "stage1.h"

#include "processor.h"
#include "target.h"
#include "token_kernels.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace graphio::stage1 {
namespace {

bool isSign(char c) {
    return c == '+' || c == '-';
}

// Where the next token start and end go, and what a block needs of the one before it: held in
// registers while blocks are indexed, then counted into the index.
struct IndexState {
    std::uint16_t* ends;
    std::uint64_t spaceBefore; // bit 0: the byte before the block is white space
    std::uint64_t signs;
    std::uint64_t lastSpace;  // bit 0: the block before this one ends in white space
    std::uint64_t spaceTwice; // some white space follows white space
};

IndexState startIndex(TokenIndex& index) {
    return {index.ends.data(), 1, 0, 0, 0};
}

void finishIndex(TokenIndex& index, const IndexState& state, bool stopped) {
    index.count = static_cast<std::uint32_t>(state.ends - index.ends.data());
    index.signs = state.signs != 0;
    index.stopped = stopped;
    index.singleGaps = state.spaceTwice == 0;
}

// Places are written in groups of this many, whatever the count: a branch for every group
// instead of one for every token. Four, since a 64-byte block of edges holds about eleven
// tokens: eight a group wrote more unused places than it saved branches.
constexpr std::uint32_t GROUP = 4;

// The places of the lowest GROUP set bits of `bits` (offset + 64 for each one missing) at out,
// and bits without them.
[[gnu::always_inline]] inline void appendGroup(std::uint16_t* out, std::uint64_t& bits,
                                               std::uint32_t offset) {
    for (std::uint32_t i = 0; i < GROUP; ++i) {
        // An empty statement the compiler must assume changes bits: otherwise, knowing that a
        // bit scan of zero gives 64, it turns each write past the last bit into a branch.
        asm("" : "+r"(bits));
        out[i] =
            static_cast<std::uint16_t>(offset + static_cast<std::uint32_t>(std::countr_zero(bits)));
        bits &= bits - 1;
    }
}

// Appends offset + the place of every set bit of `bits`, in order, at out, and moves out past
// them.
[[gnu::always_inline]] inline void appendPlaces(std::uint16_t*& out, std::uint64_t bits,
                                                std::uint32_t offset) {
    const auto count = static_cast<std::uint32_t>(std::popcount(bits));
    for (std::uint32_t done = 0; done < count || done == 0; done += GROUP) {
        appendGroup(out + done, bits, offset);
    }
    out += count;
}

// One block's tokens into the index; false when the block holds a byte no number can have, so
// that indexing stops at the token that holds it.
[[gnu::always_inline]] inline bool indexBlock(const BlockMasks& m, std::uint32_t offset,
                                              IndexState& state) {
    const std::uint64_t afterSpace = (m.space << 1) | state.spaceBefore;
    const std::uint64_t starts = ~m.space & afterSpace;
    std::uint64_t ends = m.space & ~afterSpace;
    // A sign only counts as the first byte of a token.
    const std::uint64_t bad = m.other | (m.sign & ~starts);
    if (bad != 0) {
        const std::uint64_t before = (std::uint64_t{1} << std::countr_zero(bad)) - 1;
        ends &= before;
    }
    state.signs |= m.sign;
    // Not the byte before the first block: the reader often stands on white space there.
    state.spaceTwice |= m.space & ((m.space << 1) | state.lastSpace);
    appendPlaces(state.ends, ends, offset);
    state.spaceBefore = m.space >> 63;
    state.lastSpace = state.spaceBefore;
    return bad == 0;
}

[[gnu::always_inline]] inline BlockMasks classifyBytes(const char* block) {
    BlockMasks m{0, 0, 0};
    for (std::uint32_t i = 0; i < BLOCK_BYTES; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = block[i];
        m.space |= isSpace(c) ? bit : 0;
        m.sign |= isSign(c) ? bit : 0;
        m.other |= !isSpace(c) && !isSign(c) && !isDigit(c) ? bit : 0;
    }
    return m;
}

void indexPlain(const char* p, std::size_t blocks, TokenIndex& index) {
    IndexState state = startIndex(index);
    bool whole = true;
    for (std::size_t b = 0; b < blocks && whole; ++b) {
        const auto offset = static_cast<std::uint32_t>(b * BLOCK_BYTES);
        whole = indexBlock(classifyBytes(p + offset), offset, state);
    }
    finishIndex(index, state, !whole);
}

#if defined(__x86_64__)
// The three masks of 16 bytes as movemask bits: white space is a blank or \t..\r (9..13, so
// v - 9 is at most 4, unsigned); a digit has v - '0' at most 9.
[[gnu::always_inline]] inline void masksOf16(__m128i v, std::uint32_t& space, std::uint32_t& sign,
                                             std::uint32_t& digitOrBoth) {
    const __m128i control = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i isSpace16 =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                     _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8('\r' - '\t')), control));
    const __m128i isSign16 =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const __m128i value = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i isDigit16 = _mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value);
    space = static_cast<std::uint32_t>(_mm_movemask_epi8(isSpace16));
    sign = static_cast<std::uint32_t>(_mm_movemask_epi8(isSign16));
    digitOrBoth = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isSpace16, isSign16), isDigit16)));
}

[[gnu::always_inline]] inline BlockMasks classify16s(const char* block) {
    BlockMasks m{0, 0, 0};
    std::uint64_t known = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t space = 0;
        std::uint32_t sign = 0;
        std::uint32_t any = 0;
        masksOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), space, sign,
                  any);
        m.space |= std::uint64_t{space} << (16 * i);
        m.sign |= std::uint64_t{sign} << (16 * i);
        known |= std::uint64_t{any} << (16 * i);
    }
    m.other = ~known;
    return m;
}

void indexSse2(const char* p, std::size_t blocks, TokenIndex& index) {
    IndexState state = startIndex(index);
    bool whole = true;
    for (std::size_t b = 0; b < blocks && whole; ++b) {
        const auto offset = static_cast<std::uint32_t>(b * BLOCK_BYTES);
        whole = indexBlock(classify16s(p + offset), offset, state);
    }
    finishIndex(index, state, !whole);
}

#endif

#if defined(BUILT_FOR_AVX2)
// The AVX2 kernel, picked when the processor has it (asked each time a chunk is indexed: a load
// and a bit test); indexBlock gets tzcnt, blsr and popcnt there.
BUILT_FOR_AVX2 [[gnu::always_inline]] inline std::uint64_t bits64(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// Signs among 32 bytes, as 0xFF bytes, by a look-up as spaceBytesAvx2 has it: '+' and '-' have
// the low nibbles 11 and 13, and every other entry a low nibble no byte looking it up has.
BUILT_FOR_AVX2 [[gnu::always_inline]] inline __m256i signBytesAvx2(__m256i v) {
    const __m256i signOfNibble =
        _mm256_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '+', 0, '-', 0, 0, //
                         1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '+', 0, '-', 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(signOfNibble, v), v);
}

BUILT_FOR_AVX2 [[gnu::always_inline]] inline BlockMasks classify32s(const char* block) {
    __m256i space[2];
    __m256i sign[2];
    __m256i known[2];
    for (int i = 0; i < 2; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i));
        space[i] = spaceBytesAvx2(v);
        sign[i] = signBytesAvx2(v);
        known[i] = _mm256_or_si256(_mm256_or_si256(space[i], sign[i]), digitBytesAvx2(v));
    }
    return {bits64(space[0], space[1]), bits64(sign[0], sign[1]), ~bits64(known[0], known[1])};
}

// classify32s for a block of digits and white space alone, as most blocks are; any other byte
// sends the block to the whole classification.
BUILT_FOR_AVX2 [[gnu::always_inline]] inline BlockMasks classifyMostly32s(const char* block) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const __m256i spaceLow = spaceBytesAvx2(low);
    const __m256i spaceHigh = spaceBytesAvx2(high);
    const std::uint64_t plain = bits64(_mm256_or_si256(spaceLow, digitBytesAvx2(low)),
                                       _mm256_or_si256(spaceHigh, digitBytesAvx2(high)));
    if (plain != ~std::uint64_t{0}) [[unlikely]] {
        return classify32s(block);
    }
    return {bits64(spaceLow, spaceHigh), 0, 0};
}

BUILT_FOR_AVX2 void indexAvx2(const char* p, std::size_t blocks, TokenIndex& index) {
    IndexState state = startIndex(index);
    bool whole = true;
    for (std::size_t b = 0; b < blocks && whole; ++b) {
        const auto offset = static_cast<std::uint32_t>(b * BLOCK_BYTES);
        whole = indexBlock(classifyMostly32s(p + offset), offset, state);
    }
    finishIndex(index, state, !whole);
}
#endif

} // namespace

BlockMasks classifyPlain(const char* block) {
    return classifyBytes(block);
}

#if defined(__x86_64__)
BlockMasks classifySse2(const char* block) {
    return classify16s(block);
}
#endif

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 BlockMasks classifyAvx2(const char* block) {
    return classify32s(block);
}
#endif

// SSE2 is part of every x86-64 processor.
#if defined(__x86_64__)
constexpr bool SSE2_BUILT = true;
#else
constexpr bool SSE2_BUILT = false;
#endif

bool hasKernel(Kernel kernel) {
    switch (kernel) {
    case Kernel::plain:
        return true;
    case Kernel::sse2:
        return SSE2_BUILT;
    case Kernel::avx2:
#if defined(BUILT_FOR_AVX2)
        return runsAvx2();
#else
        return false;
#endif
    }
    return false;
}

Kernel bestKernel() {
    if (hasKernel(Kernel::avx2)) {
        return Kernel::avx2;
    }
    return hasKernel(Kernel::sse2) ? Kernel::sse2 : Kernel::plain;
}

void indexTokens(const char* p, std::size_t blocks, TokenIndex& index, Kernel kernel) {
    switch (kernel) {
#if defined(BUILT_FOR_AVX2)
    case Kernel::avx2:
        indexAvx2(p, blocks, index);
        index.kernel = Kernel::avx2;
        return;
#endif
#if defined(__x86_64__)
    case Kernel::sse2:
        indexSse2(p, blocks, index);
        index.kernel = Kernel::sse2;
        return;
#endif
    default:
        indexPlain(p, blocks, index);
        index.kernel = Kernel::plain;
        return;
    }
}

} // namespace graphio::stage1
