// The grammar behind parser.h: the window path for whole edges and headers, and the general
// path a byte at a time for everything else.
#include "parser.h"

#include "token_kernels.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace graphio {
namespace {

constexpr std::int64_t INT32_LOWEST = std::numeric_limits<int32_t>::min();
constexpr std::int64_t INT32_HIGHEST = std::numeric_limits<int32_t>::max();

// How much of a bad token an error message shows.
constexpr std::size_t SHOWN_TOKEN_BYTES = 32;
// Every range lies within 32 bits, so a magnitude past this is out of all of them: the general
// path stops there, and its 64-bit accumulator never comes near overflowing.
constexpr std::uint64_t MAGNITUDE_LIMIT = std::uint64_t{1} << 31;

// The allowed values of one number.
struct Range {
    std::int64_t lo;
    std::int64_t hi;
};

std::int64_t withSign(bool negative, std::uint64_t magnitude) {
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

bool takeIfIn(std::int64_t candidate, Range range, int32_t& value) {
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
bool plainDigitsBefore(const Window& w, std::uint32_t end) {
    const std::uint32_t before = (std::uint32_t{1} << end) - 1;
    return (~(w.space | w.digit) & before) == 0;
}

// The tokens' values when every one is plainly in its range, each taken by `take` (tokenValue
// or digitsValueIn); a fold, so that each token is its own inlined step and none is looked at
// after one fails.
template <std::size_t COUNT, typename Take, std::size_t... I>
[[gnu::always_inline]] inline bool takeAll(const Window& w, const std::array<Token, COUNT>& tokens,
                                           const std::array<Range, COUNT>& ranges,
                                           std::array<int32_t, COUNT>& values, Take take,
                                           std::index_sequence<I...> /*each token*/) {
    return (take(w, tokens[I], ranges[I], values[I]) && ...);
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
    const auto tokens = [&bounds]<std::size_t... I>(std::index_sequence<I...> /*each token*/) {
        // A braced list is evaluated left to right: the tokens come in input order.
        return std::array<Token, COUNT>{((void)I, nextToken(bounds))...};
    }
    (EACH);
    // Ends come in order, so when the last token ends inside the window all of them do.
    const std::uint32_t end = tokens[COUNT - 1].end;
    if (end >= WINDOW_BYTES) {
        return false;
    }
    const bool taken = plainDigitsBefore(w, end)
                           ? takeAll(
                                 w, tokens, ranges, values,
                                 [](const Window& win, Token t, Range r, int32_t& v) {
                                     return digitsValueIn(win, t, r, v);
                                 },
                                 EACH)
                           : takeAll(
                                 w, tokens, ranges, values,
                                 [](const Window& win, Token t, Range r, int32_t& v) {
                                     return tokenValue(win, t, r, v);
                                 },
                                 EACH);
    if (taken) {
        in.advanceTo(in.pos() + end);
    }
    return taken;
}

bool skipSpace(Reader& in) {
    for (;;) {
        const char* p = std::find_if_not(in.pos(), in.end(), isSpace);
        in.advanceTo(p);
        if (p < in.end()) {
            return true;
        }
        if (!in.refill()) {
            return false;
        }
    }
}

// A token seen byte by byte by the general path. It is judged as it grows: `bad` as soon as a
// byte cannot continue a valid number, the magnitude passes every range, or the token passes
// MAX_NUMBER_LENGTH. A bad token is then only read on as far as the message shows it.
struct TokenScan {
    std::size_t length = 0;
    bool negative = false;
    bool sawDigit = false;
    bool bad = false;
    bool tooLong = false;
    std::uint64_t magnitude = 0;
    std::array<char, SHOWN_TOKEN_BYTES> shown{};
};

void feed(TokenScan& token, char c) {
    if (token.bad) {
        // Only what the message shows is still wanted.
    } else if (token.length == 0 && (c == '+' || c == '-')) {
        token.negative = c == '-';
    } else if (isDigit(c)) {
        token.sawDigit = true;
        token.magnitude = token.magnitude * 10 + static_cast<unsigned>(c - '0');
        token.bad = token.magnitude > MAGNITUDE_LIMIT;
    } else {
        token.bad = true;
    }
    if (token.length < SHOWN_TOKEN_BYTES) {
        token.shown[token.length] = c;
    }
    ++token.length;
    if (!token.bad && token.length > MAX_NUMBER_LENGTH) {
        token.bad = token.tooLong = true;
    }
}

// True once nothing more of the token is needed: its verdict is in, and the message has all the
// bytes it shows and knows whether more follow.
bool settled(const TokenScan& token) {
    return token.bad && token.length > SHOWN_TOKEN_BYTES;
}

std::string quoted(const TokenScan& token) {
    const std::size_t shown = std::min(token.length, SHOWN_TOKEN_BYTES);
    std::string text = quotedForMessage({token.shown.data(), shown}, token.length > shown);
    if (token.tooLong) {
        text += " (longer than " + std::to_string(MAX_NUMBER_LENGTH) + " characters)";
    }
    return text;
}

// The token at the reader's position whatever its shape, across block ends: its value, or 0
// with the reason it is not what was expected recorded.
int32_t readIntGenerally(Reader& in, const Expect& expect) {
    if (!skipSpace(in)) {
        if (ok(in)) {
            in.fail(expectationMessage(in.caseNumber(), in.positionAt(in.pos()), expect,
                                       "end of input"));
        }
        return 0;
    }
    // Where the token starts is only worked out when it is needed: for a message, or before the
    // block that holds the start is replaced.
    const char* first = in.pos();
    std::optional<Position> start;
    TokenScan token;
    for (;;) {
        const char* p = in.pos();
        while (p < in.end() && !isSpace(*p) && !settled(token)) {
            feed(token, *p++);
        }
        in.advanceTo(p);
        if (p < in.end() || settled(token)) {
            break;
        }
        if (!start) {
            start = in.positionAt(first);
        }
        if (!in.refill()) {
            break;
        }
    }
    if (!ok(in)) {
        return 0;
    }
    int32_t value = 0;
    if (token.bad || !token.sawDigit ||
        !takeIfIn(withSign(token.negative, token.magnitude), {expect.lo, expect.hi}, value)) {
        in.fail(expectationMessage(in.caseNumber(), start ? *start : in.positionAt(first), expect,
                                   quoted(token)));
        return 0;
    }
    return value;
}

// readEdge when the window does not take the whole edge: each token is taken quickly or left
// whole to the general path, in order. Kept out of line, away from the window path.
[[gnu::noinline]] Edge readEdgeByTokens(Reader& in, int32_t n) {
    const Expect endpoint{"a vertex number", 1, n};
    const int32_t x = readInt(in, endpoint);
    const int32_t y = readInt(in, endpoint);
    const int32_t z = readInt(in, {"an edge weight", INT32_LOWEST, INT32_HIGHEST});
    return {x - 1, y - 1, z};
}

// readCaseHeader when the window does not take both counts.
[[gnu::noinline]] CaseHeader readCaseHeaderByTokens(Reader& in) {
    CaseHeader header{};
    header.n = readInt(in, {"a vertex count", 0, MAX_VERTICES});
    if (header.n == 0) {
        header.m =
            readInt(in, {"an edge count", 0, 0, "a test case with no vertices has no edges"});
    } else {
        header.m = readInt(in, {"an edge count", 0, INT32_HIGHEST});
    }
    return header;
}

} // namespace

int32_t readInt(Reader& in, const Expect& expect) {
    if (!ok(in)) {
        return 0;
    }
    if (std::array<int32_t, 1> value{}; readWindow<1>(in, {{{expect.lo, expect.hi}}}, value)) {
        return value[0];
    }
    return readIntGenerally(in, expect);
}

int32_t readTestCount(Reader& in) {
    return readInt(in, {"the test count", 0, INT32_HIGHEST});
}

CaseHeader readCaseHeader(Reader& in) {
    // Both counts in one window when there are vertices; anything else token by token, where
    // the edge count of a case without vertices has its own range and message.
    if (std::array<int32_t, 2> counts{};
        ok(in) && readWindow<2>(in, {{{1, MAX_VERTICES}, {0, INT32_HIGHEST}}}, counts)) {
        return {counts[0], counts[1]};
    }
    return readCaseHeaderByTokens(in);
}

Edge readEdge(Reader& in, int32_t n) {
    // A whole edge usually lies in one window: all three tokens, or none, are taken there.
    if (std::array<int32_t, 3> v{};
        ok(in) && readWindow<3>(in, {{{1, n}, {1, n}, {INT32_LOWEST, INT32_HIGHEST}}}, v)) {
        return {v[0] - 1, v[1] - 1, v[2]};
    }
    return readEdgeByTokens(in, n);
}

} // namespace graphio
