// The line-end count behind token_kernels.h; the other kernels are inline in the header, since
// the parser's fast path needs them inlined into its window code.
#include "token_kernels.h"

#include "processor.h"
#include "target.h"

#include <algorithm>
#include <cstring>

#if defined(BUILT_FOR_AVX2)
#include <immintrin.h>
#endif

namespace graphio {

std::uint64_t countLineEndsPlain(const char* from, const char* to, bool afterCR) {
    std::uint64_t count = 0;
    for (; from < to; ++from) {
        count += static_cast<std::uint64_t>(*from == '\r' || (*from == '\n' && !afterCR));
        afterCR = *from == '\r';
    }
    return count;
}

std::size_t bytesOfLines(std::string_view lines, std::int64_t count) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t LOW_SEVEN = 0x7f7f7f7f7f7f7f7f;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= lines.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, lines.data() + at, sizeof word);
        const std::uint64_t x = word ^ (ONES * '\n');
        // The top bit of each byte of x that is 0, a line feed: its low seven bits summed with
        // 0x7f carry into the top bit unless all are 0, and no sum carries into the next byte.
        const std::uint64_t feeds = ~(((x & LOW_SEVEN) + LOW_SEVEN) | x | LOW_SEVEN);
        // Each byte's bit brought down to its low bit, and all eight summed into the top byte.
        const auto found = static_cast<std::int64_t>(((feeds >> 7) * ONES) >> 56);
        if (found >= count) {
            break;
        }
        count -= found;
    }
    for (; count > 0; ++at) {
        count -= lines[at] == '\n' ? 1 : 0;
    }
    return at;
}

#if defined(__SSE2__)
namespace {

// Matches are summed in byte lanes, which are folded into the total before any can pass 255:
// one more step and a lane of all line ends would wrap to 0.
std::uint64_t foldLanes(__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
}

// countLineEnds over a stretch that holds carriage returns: byte i ends a line when it is a CR,
// or an LF whose byte i - 1 (loaded one byte back) is not a CR. At most 255 steps of 16 bytes.
std::uint64_t countMixedLineEnds(const char* from, const char* to, bool afterCR) {
    if (from == to) {
        return 0;
    }
    std::uint64_t count = countLineEndsPlain(from, from + 1, afterCR);
    ++from;
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    __m128i lanes = _mm_setzero_si128();
    for (; to - from >= 16; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from - 1));
        const __m128i ends =
            _mm_or_si128(_mm_cmpeq_epi8(v, cr),
                         _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf)));
        lanes = _mm_sub_epi8(lanes, ends);
    }
    return count + foldLanes(lanes) + countLineEndsPlain(from, to, from[-1] == '\r');
}

} // namespace
#endif

#if defined(__SSE2__)
namespace {

// Each step loads two vectors, adding at most two to a byte lane: a stretch of 127 steps ends
// before a lane could pass 255.
constexpr std::ptrdiff_t STEPS_A_STRETCH = 127;

// The stretch's line ends, given its line feeds counted in lanes and whether any byte of it was
// a carriage return.
std::uint64_t stretchLineEnds(const char* stretch, const char* end, bool afterCR,
                              std::uint64_t lineFeeds, bool carriage) {
    if (!carriage) {
        // Only line feeds; the first one is not a line end if a CR came right before it.
        return lineFeeds - static_cast<std::uint64_t>(afterCR && *stretch == '\n');
    }
    // A stretch may be longer than the mixed count takes at once.
    constexpr std::ptrdiff_t MIXED_BYTES = 255 * 16;
    std::uint64_t count = 0;
    for (; end - stretch > MIXED_BYTES; stretch += MIXED_BYTES) {
        count += countMixedLineEnds(stretch, stretch + MIXED_BYTES, afterCR);
        afterCR = stretch[MIXED_BYTES - 1] == '\r';
    }
    return count + countMixedLineEnds(stretch, end, afterCR);
}

} // namespace

std::uint64_t countLineEndsSse2(const char* from, const char* to, bool afterCR) {
    constexpr std::ptrdiff_t STEP = 32;
    std::uint64_t count = 0;
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (to - from >= STEP) {
        const char* stretch = from;
        const std::ptrdiff_t steps = std::min((to - from) / STEP, STEPS_A_STRETCH);
        __m128i lanes = _mm_setzero_si128();
        __m128i carriage = _mm_setzero_si128();
        for (std::ptrdiff_t i = 0; i < steps; ++i, from += STEP) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(low, lf));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(high, lf));
            carriage = _mm_or_si128(
                carriage, _mm_or_si128(_mm_cmpeq_epi8(low, cr), _mm_cmpeq_epi8(high, cr)));
        }
        count += stretchLineEnds(stretch, from, afterCR, foldLanes(lanes),
                                 _mm_movemask_epi8(carriage) != 0);
        afterCR = from[-1] == '\r';
    }
    return count + countLineEndsPlain(from, to, afterCR);
}
#endif

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 std::uint64_t countLineEndsAvx2(const char* from, const char* to, bool afterCR) {
    constexpr std::ptrdiff_t STEP = 64;
    std::uint64_t count = 0;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    while (to - from >= STEP) {
        const char* stretch = from;
        const std::ptrdiff_t steps = std::min((to - from) / STEP, STEPS_A_STRETCH);
        __m256i lanes = _mm256_setzero_si256();
        __m256i carriage = _mm256_setzero_si256();
        for (std::ptrdiff_t i = 0; i < steps; ++i, from += STEP) {
            const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
            const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(low, lf));
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(high, lf));
            carriage = _mm256_or_si256(
                carriage, _mm256_or_si256(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(high, cr)));
        }
        const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
        const auto lineFeeds = static_cast<std::uint64_t>(
            _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
            _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
        count +=
            stretchLineEnds(stretch, from, afterCR, lineFeeds, _mm256_movemask_epi8(carriage) != 0);
        afterCR = from[-1] == '\r';
    }
    return count + countLineEndsSse2(from, to, afterCR);
}
#endif

std::uint64_t countLineEnds(const char* from, const char* to, bool afterCR) {
#if defined(BUILT_FOR_AVX2)
    if (runsAvx2()) {
        return countLineEndsAvx2(from, to, afterCR);
    }
#endif
#if defined(__SSE2__)
    return countLineEndsSse2(from, to, afterCR);
#else
    return countLineEndsPlain(from, to, afterCR);
#endif
}

} // namespace graphio
