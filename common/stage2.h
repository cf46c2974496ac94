// Stage 2 of the bulk tokenizer: stage 1's index of whole tokens turned into numbers, their
// ranges checked, and delivered as whole edges. Whatever it cannot take plainly it leaves,
// from that edge on, to the parser's per-edge path, which also owns every error message.
#pragma once

#include "graph_types.h"
#include "reader.h"
#include "stage1.h"
#include "token_kernels.h"
#include "window_parse.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace graphio::stage2 {

// The value of one indexed token at p, of `length` bytes: a sign first, perhaps (only when
// SIGNS), then digits only, as stage 1 vouches. True when it has 1 to QUICK_DIGITS digits and
// its value lies in range; false leaves it to the general path. p..p+15 must be readable.
template <bool SIGNS>
[[gnu::always_inline]] inline bool tokenValue(const char* p, std::uint32_t length,
                                              window::Range range, int32_t& value) {
    bool negative = false;
    if constexpr (SIGNS) {
        const char sign = *p;
        negative = sign == '-';
        const bool skip = negative || sign == '+';
        p += skip;
        length -= static_cast<std::uint32_t>(skip);
        if (length == 0) {
            return false;
        }
    }
    if (length > QUICK_DIGITS) {
        return false;
    }
    return window::takeIfIn(window::withSign(negative, digitsValue(p, length)), range, value);
}

// tokenValue for a token of bare digits whose range is small: from lo to hi, both in int32_t,
// lo at most hi, as vertex counts and numbers are (there is an edge to read only when there is
// a vertex). Up to four digits, as nearly every such token has, are one 32-bit word and one
// unsigned compare; anything longer goes through tokenValue. `value` is only meaningful when
// true is returned.
[[gnu::always_inline]] inline bool smallValue(const char* p, std::uint32_t length,
                                              window::Range range, int32_t& value) {
    if (length > 4) [[unlikely]] {
        return tokenValue<false>(p, length, range, value);
    }
    value = static_cast<int32_t>(fourDigitsValue(p, length));
    return static_cast<std::uint32_t>(value - static_cast<int32_t>(range.lo)) <=
           static_cast<std::uint32_t>(range.hi - range.lo);
}

// tokenValue for a token of bare digits whose range holds every number of up to nine digits, as
// weights and edge counts have: those need no compare; longer ones go through tokenValue.
[[gnu::always_inline]] inline bool wideValue(const char* p, std::uint32_t length,
                                             window::Range range, int32_t& value) {
    if (length <= 8) {
        value = static_cast<int32_t>(eightDigitsValue(p, length));
        return true;
    }
    if (length == 9) {
        value = static_cast<int32_t>(nineDigitsValue(p));
        return true;
    }
    return tokenValue<false>(p, length, range, value);
}

// Whole edges from the index of the bytes at base, from token `first` on (the reader stands at
// the white space after token first - 1, or at base), into out: as many as out holds and the
// index has, up to the first edge with a token that tokenValue does not take. `after` is then
// the offset of the white space right after the last edge taken (meaningless when none is),
// and `refused` says whether a token stopped it.
struct Taken {
    std::size_t edges;
    std::uint32_t after;
    bool refused;
};
Taken takeEdges(const char* base, const stage1::TokenIndex& index, std::uint32_t first, int32_t n,
                std::span<Edge> out);

// The cursor's slow path: true when, after finding where the reader stands in the index or
// indexing again from there, the cursor holds `wanted` whole tokens from the reader's position
// on. False leaves the reader where it is, for the per-edge path.
bool prepareCursor(Reader& in, std::uint32_t wanted);

// True when the reader's cursor holds the next `wanted` whole tokens, as it almost always does
// while it alone reads.
[[gnu::always_inline]] inline bool cursorHolds(Reader& in, std::uint32_t wanted) {
    const TokenCursor& c = in.cursor();
    return (c.at == in.pos() && c.next + wanted <= c.count) || prepareCursor(in, wanted);
}

// One token of readFromCursor: the one after the white space at p (or at p, for the first
// token of an index that starts with one), ending at end. SINGLE: the index's gaps are single
// bytes (stage1::TokenIndex::singleGaps); then only the first token of a read needs a look at
// its byte, since every other one follows the end of the one before. WIDE: the token's range
// holds every number of up to nine digits (wideValue), else it is small (smallValue).
template <bool SIGNS, bool SINGLE, bool FIRST, bool WIDE>
[[gnu::always_inline]] inline bool cursorToken(const char*& p, const char* end, window::Range range,
                                               int32_t& value) {
    if constexpr (!SINGLE) {
        // It ends in the index, so this stops.
        while (isSpace(*p)) {
            ++p;
        }
    } else if constexpr (FIRST) {
        p += static_cast<int>(isSpace(*p));
    } else {
        ++p;
    }
    const auto length = static_cast<std::uint32_t>(end - p);
    const char* start = p;
    p = end;
    if constexpr (SIGNS) {
        return tokenValue<true>(start, length, range, value);
    } else if constexpr (WIDE) {
        return wideValue(start, length, range, value);
    } else {
        return smallValue(start, length, range, value);
    }
}

// readFromCursor's tokens; a fold, so that each token is its own inlined step (its own branches
// on its length, predicted apart) and none is looked at after one fails.
template <bool SIGNS, bool SINGLE, bool... WIDE, std::size_t... I>
[[gnu::always_inline]] inline bool
cursorTokens(const TokenCursor& c, const char*& p,
             const std::array<window::Range, sizeof...(WIDE)>& ranges,
             std::array<int32_t, sizeof...(WIDE)>& values, std::index_sequence<I...> /*each*/) {
    return (cursorToken<SIGNS, SINGLE, I == 0, WIDE>(p, c.base + c.ends[c.next + I], ranges[I],
                                                     values[I]) &&
            ...);
}

// cursorTokens for the index's kind of tokens and gaps.
template <bool... WIDE>
[[gnu::always_inline]] inline bool
cursorTokensOfIndex(const TokenCursor& c, const char*& p,
                    const std::array<window::Range, sizeof...(WIDE)>& ranges,
                    std::array<int32_t, sizeof...(WIDE)>& values) {
    constexpr auto EACH = std::make_index_sequence<sizeof...(WIDE)>();
    if (c.singleGaps) {
        return c.signs ? cursorTokens<true, true, WIDE...>(c, p, ranges, values, EACH)
                       : cursorTokens<false, true, WIDE...>(c, p, ranges, values, EACH);
    }
    return c.signs ? cursorTokens<true, false, WIDE...>(c, p, ranges, values, EACH)
                   : cursorTokens<false, false, WIDE...>(c, p, ranges, values, EACH);
}

// The next numbers from the reader's cursor, one for each WIDE flag (cursorToken), when they are
// all plainly in their ranges: taken together, the reader and the cursor moved past them; or
// none (nothing is read).
template <bool... WIDE>
[[gnu::always_inline]] inline bool
readFromCursor(Reader& in, const std::array<window::Range, sizeof...(WIDE)>& ranges,
               std::array<int32_t, sizeof...(WIDE)>& values) {
    constexpr auto COUNT = static_cast<std::uint32_t>(sizeof...(WIDE));
    if (!cursorHolds(in, COUNT)) {
        return false;
    }
    TokenCursor& c = in.cursor();
    const char* p = in.pos();
    if (!cursorTokensOfIndex<WIDE...>(c, p, ranges, values)) {
        return false;
    }
    in.advanceTo(p);
    c.at = p;
    c.next += COUNT;
    return true;
}

// As many of the next out.size() edges as the reader's cursor holds and stage 2 takes, up to
// the first it refuses, into out, the reader and the cursor moved past them: how many. None when
// the cursor does not hold them all.
[[gnu::always_inline]] inline std::size_t takeEdgesFromCursor(Reader& in, int32_t n,
                                                              std::span<Edge> out) {
    if (!cursorHolds(in, static_cast<std::uint32_t>(3 * out.size()))) {
        return 0;
    }
    TokenCursor& c = in.cursor();
    const Taken taken = takeEdges(c.base, *c.index, c.next, n, out);
    if (taken.edges > 0) {
        c.next += static_cast<std::uint32_t>(3 * taken.edges);
        c.at = c.base + taken.after;
        in.advanceTo(c.at);
    }
    return taken.edges;
}

} // namespace graphio::stage2
