// The parser's window path: whole numbers taken from one 32-byte window of classified bytes,
// with their signs, digits and ranges checked by bitmasks. Inline in a header, so that each
// program's edge loop has the whole path inlined, whatever the compiler's budget elsewhere.
#pragma once

#include "reader.h"
#include "token_kernels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace graphio::window {

// The allowed values of one number.
struct Range {
    std::int64_t lo;
    std::int64_t hi;
};

inline std::int64_t withSign(bool negative, std::uint64_t magnitude) {
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

inline bool takeIfIn(std::int64_t candidate, Range range, int32_t& value) {
    if (candidate < range.lo || candidate > range.hi) {
        return false;
    }
    value = static_cast<int32_t>(candidate);
    return true;
}

// True when the token is plainly a number in range (a sign and 1 to 16 digits); false leaves
// every other case, and every error, to the general path.
[[gnu::always_inline]] inline bool tokenValue(const Window& w, Token token, Range range,
                                              int32_t& value) {
    const char sign = w.bytes[token.start];
    const bool negative = sign == '-';
    const std::uint32_t first = token.start + static_cast<std::uint32_t>(negative || sign == '+');
    const std::uint32_t length = token.end - first;
    if (length == 0 || length > QUICK_DIGITS) {
        return false;
    }
    const std::uint32_t wanted = ((std::uint32_t{1} << length) - 1) << first;
    if ((w.digit & wanted) != wanted) {
        return false;
    }
    return takeIfIn(withSign(negative, digitsValue(w.bytes + first, length)), range, value);
}

// tokenValue for a token known to be all digits.
[[gnu::always_inline]] inline bool digitsValueIn(const Window& w, Token token, Range range,
                                                 int32_t& value) {
    const std::uint32_t length = token.end - token.start;
    if (length > QUICK_DIGITS) {
        return false;
    }
    return takeIfIn(static_cast<std::int64_t>(digitsValue(w.bytes + token.start, length)), range,
                    value);
}

// True when every byte of the window before `end` is white space or a digit: then the tokens
// there have no sign and need no check of their bytes, only of their length and value.
inline bool plainDigitsBefore(const Window& w, std::uint32_t end) {
    const std::uint32_t before = (std::uint32_t{1} << end) - 1;
    return (~(w.space | w.digit) & before) == 0;
}

// The window's first tokens, in input order (a braced list is evaluated left to right).
template <std::size_t COUNT, std::size_t... I>
[[gnu::always_inline]] inline std::array<Token, COUNT>
firstTokens(Bounds& bounds, std::index_sequence<I...> /*each token*/) {
    return {((void)I, nextToken(bounds))...};
}

// The tokens' values when every one is plainly in its range; a fold, so that each token is its
// own inlined step and none is looked at after one fails. PLAIN: all are bare digits.
template <bool PLAIN, std::size_t COUNT, std::size_t... I>
[[gnu::always_inline]] inline bool takeAll(const Window& w, const std::array<Token, COUNT>& tokens,
                                           const std::array<Range, COUNT>& ranges,
                                           std::array<int32_t, COUNT>& values,
                                           std::index_sequence<I...> /*each token*/) {
    if constexpr (PLAIN) {
        return (digitsValueIn(w, tokens[I], ranges[I], values[I]) && ...);
    } else {
        return (tokenValue(w, tokens[I], ranges[I], values[I]) && ...);
    }
}

// The next COUNT numbers when they all lie whole in one window and are plainly in their ranges:
// taken together, or none of them (then nothing is read).
template <std::size_t COUNT>
[[gnu::always_inline]] inline bool readWindow(Reader& in, const std::array<Range, COUNT>& ranges,
                                              std::array<int32_t, COUNT>& values) {
    if (in.end() - in.pos() < WINDOW_READ) {
        return false;
    }
    const Window w = classify(in.pos());
    Bounds bounds = boundsOf(w);
    constexpr auto EACH = std::make_index_sequence<COUNT>();
    const std::array<Token, COUNT> tokens = firstTokens<COUNT>(bounds, EACH);
    // Ends come in order, so when the last token ends inside the window all of them do.
    const std::uint32_t end = tokens[COUNT - 1].end;
    if (end >= WINDOW_BYTES) {
        return false;
    }
    const bool taken = plainDigitsBefore(w, end) ? takeAll<true>(w, tokens, ranges, values, EACH)
                                                 : takeAll<false>(w, tokens, ranges, values, EACH);
    if (taken) {
        in.advanceTo(in.pos() + end);
    }
    return taken;
}

} // namespace graphio::window
