// Pure functions over input bytes that the parser's fast path is built from: a 32-byte window
// classified into white-space and digit bitmasks, the value of a run of digits, and a count of
// line ends. Each SIMD or SWAR kernel has a plain byte-by-byte twin beside it, which the tests
// hold it to; the plain one also serves where the fast one cannot be built.
#pragma once

#include "target.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(BUILT_FOR_AVX2)
#include <immintrin.h>
#endif

namespace graphio {

// White space as C's isspace has it in the "C" locale: blank, \t, \n, \v, \f, \r.
constexpr bool isSpace(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// A line feed or a carriage return: what ends a line, as the reader counts lines.
constexpr bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

constexpr bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') <= 9;
}

// The fast path looks at a window of 32 bytes at once: one bit a byte for white space and one
// for digits, so a token's ends are found by counting bits instead of a loop whose length (and
// mispredicted exit) depends on the token. Digit loads reach up to 16 bytes past the window,
// so a window is only taken where WINDOW_READ bytes are readable.
inline constexpr std::ptrdiff_t WINDOW_BYTES = 32;
inline constexpr std::ptrdiff_t WINDOW_READ = WINDOW_BYTES + 16;
// Longest run of digits the fast path takes: 16, two SWAR words.
inline constexpr std::uint32_t QUICK_DIGITS = 16;

struct Window {
    const char* bytes;
    std::uint32_t space; // bit i: bytes[i] is white space
    std::uint32_t digit; // bit i: bytes[i] is a decimal digit
};

// classify, a byte at a time.
inline Window classifyPlain(const char* p) {
    Window w{p, 0, 0};
    for (std::uint32_t i = 0; i < WINDOW_BYTES; ++i) {
        w.space |= std::uint32_t{isSpace(p[i])} << i;
        w.digit |= std::uint32_t{isDigit(p[i])} << i;
    }
    return w;
}

#if defined(__SSE2__)
namespace detail {

inline std::uint32_t spaceBits(__m128i v) {
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    // \t..\r are 9..13: subtract 9 and ask, unsigned, whether it is at most 4.
    const __m128i control = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i isControl =
        _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8('\r' - '\t')), control);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(blank, isControl)));
}

inline std::uint32_t digitBits(__m128i v) {
    const __m128i value = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value)));
}

} // namespace detail

// The window of 32 bytes at p (p..p+31 readable): two SSE2 registers, which every x86-64 has.
[[gnu::always_inline]] inline Window classify(const char* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return {p, detail::spaceBits(low) | detail::spaceBits(high) << 16,
            detail::digitBits(low) | detail::digitBits(high) << 16};
}
#else
inline Window classify(const char* p) {
    return classifyPlain(p);
}
#endif

// Where the window's tokens start and end: bit i of `starts` is the first byte of a token, bit
// i of `ends` the white space right after one. A window always begins at a token or at white
// space, never inside a token, so the k-th end belongs to the k-th start.
struct Bounds {
    std::uint32_t starts;
    std::uint32_t ends;
};

inline Bounds boundsOf(const Window& w) {
    const std::uint32_t afterSpace = (w.space << 1) | 1; // byte 0 counts as after white space
    return {~w.space & afterSpace, w.space & ~afterSpace};
}

// A token's first byte and the white space after it, as offsets in its window; an end of 32 or
// more means the token runs past the window.
struct Token {
    std::uint32_t start;
    std::uint32_t end;
};

// The first token left in `bounds`, taken off it.
inline Token nextToken(Bounds& bounds) {
    const Token token{static_cast<std::uint32_t>(std::countr_zero(bounds.starts)),
                      static_cast<std::uint32_t>(std::countr_zero(bounds.ends))};
    bounds.starts &= bounds.starts - 1;
    bounds.ends &= bounds.ends - 1;
    return token;
}

namespace detail {

// SWAR digits: eight input bytes in one 64-bit word, the first byte lowest.
inline constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101U;

inline std::uint64_t loadEight(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The byte values minus '0': digits become 0..9.
inline std::uint64_t digitValues(std::uint64_t word) {
    return word ^ (0x30 * EVERY_BYTE);
}

// The number written by eight digit values: pairs, then fours, then all eight. Always inlined:
// left to the compiler, the cursor's small cases paid a call for each weight.
[[gnu::always_inline]] inline std::uint64_t eightDigitsValue(std::uint64_t x) {
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFU;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFU;
    return (x * 10000 + (x >> 32)) & 0xFFFFFFFFU;
}

} // namespace detail

// digitsValue, a digit at a time.
inline std::uint64_t digitsValuePlain(const char* p, std::uint32_t length) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(p[i] - '0');
    }
    return value;
}

// The value of the 1 to 4 digits at p, by one 32-bit word shifted so that the bytes before the
// digits read as leading zeros; p..p+3 must be readable. Endpoints and counts are this short.
[[gnu::always_inline]] inline std::uint32_t fourDigitsValue(const char* p, std::uint32_t length) {
    std::uint32_t x = 0;
    std::memcpy(&x, p, sizeof x);
    x = (x ^ 0x30303030U) << (8 * (4 - length));
    x = (x * 10 + (x >> 8)) & 0x00FF00FFU;
    return (x * 100 + (x >> 16)) & 0xFFFFU;
}

// The value of the 1 to 8 digits at p, by one SWAR word shifted the same way; p..p+7 must be
// readable.
[[gnu::always_inline]] inline std::uint32_t eightDigitsValue(const char* p, std::uint32_t length) {
    using detail::digitValues;
    using detail::loadEight;
    return static_cast<std::uint32_t>(
        detail::eightDigitsValue(digitValues(loadEight(p)) << (8 * (8 - length))));
}

// The value of the 9 digits at p, as most weights of a large batch have: one byte and one word;
// p..p+8 must be readable.
[[gnu::always_inline]] inline std::uint32_t nineDigitsValue(const char* p) {
    using detail::digitValues;
    using detail::loadEight;
    return static_cast<std::uint32_t>(p[0] - '0') * 100000000U +
           static_cast<std::uint32_t>(detail::eightDigitsValue(digitValues(loadEight(p + 1))));
}

// The value of the 1 to 16 digits at p, by SWAR words; p..p+15 must be readable.
[[gnu::always_inline]] inline std::uint64_t digitsValue(const char* p, std::uint32_t length) {
    using detail::digitValues;
    using detail::loadEight;
    if (length <= 4) {
        return fourDigitsValue(p, length);
    }
    if (length <= 8) {
        return eightDigitsValue(p, length);
    }
    if (length == 9) {
        return nineDigitsValue(p);
    }
    const std::uint64_t head =
        detail::eightDigitsValue(digitValues(loadEight(p)) << (8 * (16 - length)));
    return head * 100000000 + detail::eightDigitsValue(digitValues(loadEight(p + length - 8)));
}

// The three numbers of an edge whose tokens are bare digits with one byte between them, as
// nearly every edge of a large batch is: endpoints of 1 to 4 digits and a weight of 1 to 9.
struct EdgeDigits {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t z;
};

// edgeDigits, a digit at a time: x's lx digits at p, a byte, y's ly digits, and z's lz at w.
inline EdgeDigits edgeDigitsPlain(const char* p, std::uint32_t lx, std::uint32_t ly, const char* w,
                                  std::uint32_t lz) {
    return {static_cast<std::uint32_t>(digitsValuePlain(p, lx)),
            static_cast<std::uint32_t>(digitsValuePlain(p + lx + 1, ly)),
            static_cast<std::uint32_t>(digitsValuePlain(w, lz))};
}

#if defined(BUILT_FOR_AVX2)
namespace detail {

// Byte shuffles that right-align an edge's digit values in one register: x in bytes 0..3 and y
// in bytes 4..7 from the 16 bytes at x's start, the weight's last eight digits in bytes 8..15
// from the 16 at its start; every other byte is zeroed (a shuffle index with its top bit set),
// so that the digits missing in front of a short number read as leading zeros.
using Shuffle = std::array<std::int8_t, 16>;
inline constexpr std::int8_t ZEROED = -128;

constexpr Shuffle endpointsShuffle(std::uint32_t lx, std::uint32_t ly) {
    Shuffle s{};
    for (std::uint32_t j = 0; j < 16; ++j) {
        s[j] = ZEROED;
    }
    for (std::uint32_t j = 0; j < 4; ++j) {
        if (j + lx >= 4) {
            s[j] = static_cast<std::int8_t>(j + lx - 4);
        }
        if (j + ly >= 4) {
            s[4 + j] = static_cast<std::int8_t>(lx + 1 + j + ly - 4);
        }
    }
    return s;
}

constexpr Shuffle weightShuffle(std::uint32_t lz) {
    Shuffle s{};
    for (std::uint32_t j = 0; j < 16; ++j) {
        s[j] = ZEROED;
    }
    for (std::uint32_t j = 0; j < 8; ++j) {
        if (j + lz >= 8) {
            s[8 + j] = static_cast<std::int8_t>(j + lz - 8);
        }
    }
    return s;
}

// endpointsShuffle for every pair of lengths, at (lx - 1) * 4 + ly - 1; weightShuffle at lz - 1.
struct EdgeShuffles {
    std::array<Shuffle, 16> endpoints;
    std::array<Shuffle, 9> weight;
};

constexpr EdgeShuffles edgeShuffles() {
    EdgeShuffles t{};
    for (std::uint32_t lx = 1; lx <= 4; ++lx) {
        for (std::uint32_t ly = 1; ly <= 4; ++ly) {
            t.endpoints[(lx - 1) * 4 + ly - 1] = endpointsShuffle(lx, ly);
        }
    }
    for (std::uint32_t lz = 1; lz <= 9; ++lz) {
        t.weight[lz - 1] = weightShuffle(lz);
    }
    return t;
}

alignas(16) inline constexpr EdgeShuffles EDGE_SHUFFLES = edgeShuffles();

// What a weight's first digit is worth when it has nine, and none the shuffles leave out:
// indexed by its length less one.
inline constexpr std::array<std::uint32_t, 9> NINTH_PLACE{0, 0, 0, 0, 0, 0, 0, 0, 100000000};

BUILT_FOR_AVX2 [[gnu::always_inline]] inline __m128i loadShuffle(const Shuffle& s) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(s.data()));
}

} // namespace detail

// edgeDigitsPlain by one shuffle of each token group and one multiply-add chain: digit pairs,
// then fours (x, y and the weight's two halves), then the halves joined; a ninth weight digit
// is added on its own. 1 <= lx, ly <= 4 and 1 <= lz <= 9; p..p+15 and w..w+15 must be readable.
BUILT_FOR_AVX2 [[gnu::always_inline]] inline EdgeDigits
edgeDigits(const char* p, std::uint32_t lx, std::uint32_t ly, const char* w, std::uint32_t lz) {
    using detail::EDGE_SHUFFLES;
    using detail::loadShuffle;
    using detail::NINTH_PLACE;
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i ends = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i weight = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), zero);
    const __m128i digits = _mm_or_si128(
        _mm_shuffle_epi8(ends, loadShuffle(EDGE_SHUFFLES.endpoints[(lx - 1) * 4 + ly - 1])),
        _mm_shuffle_epi8(weight, loadShuffle(EDGE_SHUFFLES.weight[lz - 1])));
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x010A));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    // 16-bit x, y, weight high, weight low; then x, the weight's last eight digits, y.
    const __m128i packed = _mm_packus_epi32(fours, fours);
    const __m128i joined = _mm_madd_epi16(packed, _mm_setr_epi16(1, 0, 10000, 1, 0, 1, 0, 0));
    const std::uint32_t ninth = static_cast<std::uint32_t>(w[0] - '0') * NINTH_PLACE[lz - 1];
    return {static_cast<std::uint32_t>(_mm_cvtsi128_si32(joined)),
            static_cast<std::uint32_t>(_mm_extract_epi32(joined, 2)),
            static_cast<std::uint32_t>(_mm_extract_epi32(joined, 1)) + ninth};
}
#endif

// Line ends in [from, to): every carriage return, and every line feed except one right after a
// carriage return, so that CRLF is one line end and a lone CR is one too. afterCR: the byte
// before from (in an earlier block, perhaps) is a carriage return. A byte at a time.
std::uint64_t countLineEndsPlain(const char* from, const char* to, bool afterCR);

// countLineEndsPlain, 32 bytes a step with SSE2 (64 with AVX2, where the processor has it);
// stretches without a carriage return, as most input is, only count line feeds.
std::uint64_t countLineEnds(const char* from, const char* to, bool afterCR);

// The bytes of the first `count` lines of `lines`, through the last one's line feed: lines as the
// programs write them, each ended by a line feed, at least `count` of them. Eight bytes a step
// (a SWAR count of line feeds) while a step holds fewer than are left to pass, then a byte at a
// time: the reading thread passes the lines of every case of a batch so, up to each place where
// it flushes, and a byte a step cost S3's reading thread more time than writing them did.
std::size_t bytesOfLines(std::string_view lines, std::int64_t count);

// countLineEnds' kernels, each for the tests to hold to the plain one: SSE2, and AVX2 where it
// is built, which runsAvx2 (processor.h) says the processor can run.
#if defined(__SSE2__)
std::uint64_t countLineEndsSse2(const char* from, const char* to, bool afterCR);
#endif
#if defined(BUILT_FOR_AVX2)
std::uint64_t countLineEndsAvx2(const char* from, const char* to, bool afterCR);
#endif

} // namespace graphio
