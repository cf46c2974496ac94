// The line-end count behind token_kernels.h; the other kernels are inline in the header, since
// the parser's fast path needs them inlined into its window code.
#include "token_kernels.h"

#include <algorithm>

namespace graphio {

std::uint64_t countLineEndsPlain(const char* from, const char* to, bool afterCR) {
    std::uint64_t count = 0;
    for (; from < to; ++from) {
        count += static_cast<std::uint64_t>(*from == '\r' || (*from == '\n' && !afterCR));
        afterCR = *from == '\r';
    }
    return count;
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

std::uint64_t countLineEnds(const char* from, const char* to, bool afterCR) {
    std::uint64_t count = 0;
#if defined(__SSE2__)
    // A stretch of STEPS steps of 32 bytes: two line feeds a lane a step stay below 255.
    constexpr std::ptrdiff_t STEP = 32;
    constexpr std::ptrdiff_t STEPS = 127;
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (to - from >= STEP) {
        const char* stretch = from;
        const std::ptrdiff_t steps = std::min((to - from) / STEP, STEPS);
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
        if (_mm_movemask_epi8(carriage) == 0) {
            // Only line feeds; the first one is not a line end if a CR came right before it.
            count += foldLanes(lanes) - static_cast<std::uint64_t>(afterCR && *stretch == '\n');
        } else {
            count += countMixedLineEnds(stretch, from, afterCR);
        }
        afterCR = from[-1] == '\r';
    }
#endif
    return count + countLineEndsPlain(from, to, afterCR);
}

} // namespace graphio
