// The newline count behind token_kernels.h; the other kernels are inline in the header, since
// the parser's fast path needs them inlined into its window code.
#include "token_kernels.h"

#include <algorithm>

namespace graphio {

std::uint64_t countNewlinesPlain(const char* from, const char* to) {
    return static_cast<std::uint64_t>(std::count(from, to, '\n'));
}

// The matches are summed in byte lanes, which are folded into the total before any can pass
// 255: one more step and a lane of all newlines would wrap to 0.
std::uint64_t countNewlines(const char* from, const char* to) {
    std::uint64_t count = 0;
#if defined(__SSE2__)
    constexpr std::ptrdiff_t LANE_LIMIT = 255;
    const __m128i newline = _mm_set1_epi8('\n');
    while (to - from >= 16) {
        const std::ptrdiff_t steps = std::min((to - from) / 16, LANE_LIMIT);
        __m128i lanes = _mm_setzero_si128();
        for (std::ptrdiff_t i = 0; i < steps; ++i, from += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, newline));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    return count + countNewlinesPlain(from, to);
}

} // namespace graphio
