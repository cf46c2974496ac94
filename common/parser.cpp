// The grammar behind parser.h: the window path for whole edges and headers, and the general
// path a byte at a time for everything else.
#include "parser.h"

#include "token_kernels.h"
#include "window_parse.h"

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
            in.failAt(in.positionAt(in.pos()), expectationText(expect, "end of input"));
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
        !window::takeIfIn(window::withSign(token.negative, token.magnitude), {expect.lo, expect.hi},
                          value)) {
        in.failAt(start ? *start : in.positionAt(first), expectationText(expect, quoted(token)));
        return 0;
    }
    return value;
}

} // namespace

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

Edge readEdgeByTokens(Reader& in, int32_t n) {
    const Expect endpoint{"a vertex number", 1, n};
    const int32_t x = readInt(in, endpoint);
    const int32_t y = readInt(in, endpoint);
    const int32_t z = readInt(in, {"an edge weight", INT32_LOWEST, INT32_HIGHEST});
    return {x - 1, y - 1, z};
}

CaseHeader readCaseHeaderByTokens(Reader& in) {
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

int32_t readInt(Reader& in, const Expect& expect) {
    if (!ok(in)) {
        return 0;
    }
    if (std::array<int32_t, 1> value{};
        window::readWindow<1>(in, {{{expect.lo, expect.hi}}}, value)) {
        return value[0];
    }
    return readIntGenerally(in, expect);
}

int32_t readTestCount(Reader& in) {
    return readInt(in, {"the test count", 0, INT32_HIGHEST});
}

} // namespace graphio
