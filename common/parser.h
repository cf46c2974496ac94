// The batch's grammar over the block reader: the test count, each test case's counts and its
// edges, every number checked against what it must be. Headers and edges are taken from the
// reader's token cursor (stage 1's index, kept across cases), else a whole edge or case header
// from one 32-byte window at once; anything else goes a token at a time through the general
// path, which also builds the error messages.
#pragma once

#include "graph_types.h"
#include "messages.h"
#include "reader.h"
#include "stage2.h"
#include "token_kernels.h"
#include "window_parse.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

namespace graphio {

// Longest number the reader takes, sign and leading zeros included. Only leading zeros can make
// a valid number longer than eleven characters; the limit ends even an endless run of them.
inline constexpr std::size_t MAX_NUMBER_LENGTH = 1000;

// How much of a bad token an error message shows.
inline constexpr std::size_t SHOWN_TOKEN_BYTES = 32;
// Every range lies within 32 bits, so a magnitude past this is out of all of them: the general
// path stops there, and its 64-bit accumulator never comes near overflowing.
inline constexpr std::uint64_t MAGNITUDE_LIMIT = std::uint64_t{1} << 31;

// A token seen byte by byte by the general path (and by the reading thread of --jobs, which
// must stop where the general path stops). It is judged as it grows: `bad` as soon as a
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

inline void feed(TokenScan& token, char c) {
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
inline bool settled(const TokenScan& token) {
    return token.bad && token.length > SHOWN_TOKEN_BYTES;
}

// Reads one whitespace-separated decimal integer (optional + or - sign) within the expected
// range. On a malformed token, a value out of range, a token of more than MAX_NUMBER_LENGTH
// characters, end of input or a failed read it records the error and returns 0; once an error
// is recorded every read returns 0 at once. A bad token is judged as soon as a byte shows it
// bad, and read on only as far as the message shows it: never to its end.
int32_t readInt(Reader& in, const Expect& expect);

// Moves over white space, reading on as far as it reaches: true when a token follows, false at
// the end of input (or once an error is recorded).
bool skipSpace(Reader& in);

// The batch's test count, 0 or more.
int32_t readTestCount(Reader& in);

// readCaseHeader and readEdge when the window path does not take the whole header or edge: a
// token at a time, each taken quickly or left whole to the general path, in order.
CaseHeader readCaseHeaderByTokens(Reader& in);
Edge readEdgeByTokens(Reader& in, int32_t n);

// The counts a header's fast paths take: n from 1 (a case without vertices has an edge count
// with a range and message of its own, which only the general path gives), m of any size.
inline constexpr std::array<window::Range, 2> PLAIN_HEADER{
    {{1, MAX_VERTICES}, {0, std::numeric_limits<int32_t>::max()}}};
// Every weight an edge may have.
inline constexpr window::Range ANY_WEIGHT{std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max()};

// readCaseHeader's window path alone: true, with both counts in `header`, when they lie
// plainly in one window and in range; else false, and nothing read.
[[gnu::always_inline]] inline bool readCaseHeaderQuickly(Reader& in, CaseHeader& header) {
    std::array<int32_t, 2> counts{};
    if (!ok(in) || !window::readWindow<2>(in, PLAIN_HEADER, counts)) {
        return false;
    }
    header = {counts[0], counts[1]};
    return true;
}

// The counts that readCaseHeaderQuickly would take, left unread: a window read moves nothing
// but the position, which goes back to where it was. Nothing when they do not lie plainly in
// one window.
[[gnu::always_inline]] inline std::optional<CaseHeader> peekCaseHeader(Reader& in) {
    const char* const at = in.pos();
    CaseHeader header{};
    if (!readCaseHeaderQuickly(in, header)) {
        return std::nullopt;
    }
    in.advanceTo(at);
    return header;
}

// n in 0..MAX_VERTICES, then m >= 0 (exactly 0 when n is 0, since no endpoint could be valid).
// Both counts are usually taken from the cursor, or else from one window; a case without
// vertices never is.
[[gnu::always_inline]] inline CaseHeader readCaseHeader(Reader& in) {
    if (std::array<int32_t, 2> counts{};
        ok(in) && stage2::readFromCursor<false, true>(in, PLAIN_HEADER, counts)) {
        return {counts[0], counts[1]};
    }
    if (CaseHeader header{}; readCaseHeaderQuickly(in, header)) {
        return header;
    }
    return readCaseHeaderByTokens(in);
}

// readEdge without the cursor: a whole edge from one window, or a token at a time.
[[gnu::always_inline]] inline Edge readEdgeByWindow(Reader& in, int32_t n) {
    if (std::array<int32_t, 3> v{};
        ok(in) && window::readWindow<3>(in, {{{1, n}, {1, n}, ANY_WEIGHT}}, v)) {
        return {v[0] - 1, v[1] - 1, v[2]};
    }
    return readEdgeByTokens(in, n);
}

// First endpoint, second endpoint (each 1..n in the input, returned 0-based), then the weight.
// A whole edge is usually taken from the cursor, or else from one window: all three tokens, or
// none, are taken there.
[[gnu::always_inline]] inline Edge readEdge(Reader& in, int32_t n) {
    if (std::array<int32_t, 3> v{}; ok(in) && stage2::readFromCursor<false, false, true>(
                                                  in, {{{1, n}, {1, n}, ANY_WEIGHT}}, v)) {
        return {v[0] - 1, v[1] - 1, v[2]};
    }
    return readEdgeByWindow(in, n);
}

// readEdges for a run of at least FEWEST_IN_BULK edges, most of them taken by the bulk stages
// (stage1.h, stage2.h) from the bytes already read; any edge they do not take plainly goes
// through readEdge.
std::size_t readEdgesInBulk(Reader& in, int32_t n, std::span<Edge> out);
// readEdgesInBulk over input that may end before an edge: fewer edges than out.size(), and no
// error, when it ends there.
std::size_t readEdgesInBulkUpToEnd(Reader& in, int32_t n, std::span<Edge> out);

// Fewer edges than this are read a readEdge at a time: setting up an index costs more than the
// window path spends on them (D2's twelve edges a case read 1.24x slower in bulk, D3's 300
// 1.03x faster).
inline constexpr std::size_t FEWEST_IN_BULK = 32;

// From this many edges on, a small case's edges are taken from the cursor together (stage 2's
// loop over them, then a loop handing them on) rather than a readEdge at a time: since stage 2
// converts an edge's three numbers in one step, 4 edges a case read 4% faster together
// (spancost; diameter 19%), 12 edges a case 10% faster. On fewer, the loops' exits cost more
// than they save.
inline constexpr std::size_t FEWEST_AT_ONCE = 4;

// out.size() edges, as that many readEdge calls read them: the same edges, and on a bad one the
// same error at the same place. Returns how many were read whole, out.size() unless an error
// stopped them.
[[gnu::always_inline]] inline std::size_t readEdges(Reader& in, int32_t n, std::span<Edge> out) {
    if (out.size() >= FEWEST_IN_BULK) {
        return readEdgesInBulk(in, n, out);
    }
    std::size_t got = 0;
    for (; got < out.size(); ++got) {
        const Edge e = readEdge(in, n);
        if (!ok(in)) {
            break;
        }
        out[got] = e;
    }
    return got;
}

// How many edges forEachEdge asks readEdges for at once: 3 KiB of edges, about as many as
// stage 1 indexes at once.
inline constexpr std::size_t EDGES_AT_ONCE = 256;

// Hands a run of edges to take: whole, when it takes a std::span<const Edge>, so that what it
// keeps between edges can stay in registers through the run; else an edge at a time.
template <typename Take>
[[gnu::always_inline]] inline void handOn(Take& take, std::span<const Edge> edges) {
    if constexpr (std::is_invocable_v<Take&, std::span<const Edge>>) {
        take(edges);
    } else {
        for (const Edge& e : edges) {
            take(e);
        }
    }
}

// forEachEdge for runs of at least FEWEST_IN_BULK edges. Never inlined: beside the per-edge
// loop its run of edges and the call it makes cost D2's small cases 5% more instructions.
template <typename Take>
[[gnu::noinline]] void forEachEdgeInBulk(Reader& in, int32_t n, std::int64_t edges, Take& take) {
    std::array<Edge, EDGES_AT_ONCE> run; // only what is read is used
    while (edges > 0 && ok(in)) {
        const auto wanted =
            static_cast<std::size_t>(std::min(edges, static_cast<std::int64_t>(run.size())));
        const std::size_t got = readEdgesInBulk(in, n, std::span(run).first(wanted));
        handOn(take, std::span<const Edge>(run.data(), got));
        edges -= static_cast<std::int64_t>(got);
    }
}

// forEachEdgeInBulk for input that may end before an edge, where the edges stop: at most `most`
// edges, and how many were read. Another token after them is left unread.
template <typename Take>
[[gnu::noinline]] std::int64_t forEachEdgeUpToEnd(Reader& in, int32_t n, std::int64_t most,
                                                  Take& take) {
    std::array<Edge, EDGES_AT_ONCE> run; // only what is read is used
    std::int64_t read = 0;
    while (read < most && ok(in)) {
        const auto wanted =
            static_cast<std::size_t>(std::min(most - read, static_cast<std::int64_t>(run.size())));
        const std::size_t got = readEdgesInBulkUpToEnd(in, n, std::span(run).first(wanted));
        handOn(take, std::span<const Edge>(run.data(), got));
        read += static_cast<std::int64_t>(got);
        if (got < wanted) {
            break; // the input ended, or an error stopped the edges
        }
    }
    return read;
}

// Reads `edges` edges and hands each to take(e), in input order, until all are read or an
// error stops them (the bad edge is not handed on): the programs' edge loops. A few edges go
// straight through readEdge, more through the bulk stages a run at a time.
template <typename Take>
[[gnu::always_inline]] inline void forEachEdge(Reader& in, int32_t n, std::int64_t edges,
                                               Take&& take) {
    if (edges >= static_cast<std::int64_t>(FEWEST_IN_BULK)) {
        forEachEdgeInBulk(in, n, edges, take);
        return;
    }
    if (edges >= static_cast<std::int64_t>(FEWEST_AT_ONCE) && ok(in)) {
        // All of them from the cursor at once where it can: one look at it, not one an edge.
        std::array<Edge, FEWEST_IN_BULK> run; // only what is taken is used
        const std::size_t taken = stage2::takeEdgesFromCursor(
            in, n, std::span(run).first(static_cast<std::size_t>(edges)));
        for (const Edge& e : std::span(run).first(taken)) {
            take(e);
        }
        edges -= static_cast<std::int64_t>(taken);
    }
    for (; edges > 0; --edges) {
        const Edge e = readEdge(in, n);
        if (!ok(in)) {
            return;
        }
        take(e);
    }
}

} // namespace graphio
