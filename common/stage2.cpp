// Stage 2 behind stage2.h, and readEdgesInBulk: the two stages over the reader's unread bytes, a
// few KiB at a time, with the per-edge path taking every edge they leave.
#include "stage2.h"

#include "parser.h"

#include <algorithm>
#include <limits>

namespace graphio {
namespace stage2 {
namespace {

template <bool SIGNS>
Taken takeEdgesOf(const char* base, const stage1::TokenIndex& index, int32_t n,
                  std::span<Edge> out) {
    const window::Range endpoint{1, n};
    const window::Range weight{std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()};
    const std::size_t whole = std::min<std::size_t>(out.size(), index.count / 3);
    // The white space before the next token, which starts at the first byte after it that is
    // not white space (there is one: the token ends in the index). Before the first token it
    // is byte 0 or, when that is a token's, the byte before it: offset -1, which wraps.
    std::uint32_t before = isSpace(*base) ? 0 : ~std::uint32_t{0};
    const auto token = [&](std::size_t t, window::Range range, int32_t& value) {
        std::uint32_t start = before + 1;
        while (isSpace(base[start])) {
            ++start;
        }
        before = index.ends[t];
        return tokenValue<SIGNS>(base + start, before - start, range, value);
    };
    std::size_t e = 0;
    for (; e < whole; ++e) {
        int32_t x = 0;
        int32_t y = 0;
        int32_t z = 0;
        if (!token(3 * e, endpoint, x) || !token(3 * e + 1, endpoint, y) ||
            !token(3 * e + 2, weight, z)) {
            break;
        }
        out[e] = {x - 1, y - 1, z};
    }
    return {e, e == 0 ? 0 : std::uint32_t{index.ends[3 * e - 1]}, e < whole};
}

} // namespace

Taken takeEdges(const char* base, const stage1::TokenIndex& index, int32_t n, std::span<Edge> out) {
    return index.signs ? takeEdgesOf<true>(base, index, n, out)
                       : takeEdgesOf<false>(base, index, n, out);
}

} // namespace stage2

namespace {

// Before a call has taken an edge, the bytes an edge is guessed to need: more than most edges
// have, so that the first index usually covers all the edges wanted.
constexpr std::size_t GUESSED_EDGE_BYTES = 24;
// The digit loads of stage 2 read up to 16 bytes past a token's start.
constexpr std::size_t READ_PAST = 16;

std::size_t blocksFor(std::size_t bytes) {
    return (bytes + stage1::BLOCK_BYTES - 1) / stage1::BLOCK_BYTES;
}

} // namespace

std::size_t readEdgesInBulk(Reader& in, int32_t n, std::span<Edge> out) {
    stage1::TokenIndex index; // only what stage 1 writes is read
    std::size_t got = 0;
    std::size_t bulkEdges = 0; // taken by the stages, and the bytes they spanned
    std::size_t bulkBytes = 0;
    // At most this many blocks are indexed next: after an edge the stages left, one block, and
    // twice as many after each index that served, so that input they keep leaving costs at
    // most a block an edge to look at.
    std::size_t most = stage1::INDEX_BLOCKS;
    while (got < out.size() && ok(in)) {
        const std::size_t left = out.size() - got;
        const std::size_t perEdge = bulkEdges == 0 ? GUESSED_EDGE_BYTES : bulkBytes / bulkEdges + 1;
        const auto readable = static_cast<std::size_t>(in.end() - in.pos());
        const std::size_t fit =
            readable > READ_PAST ? (readable - READ_PAST) / stage1::BLOCK_BYTES : 0;
        // One edge more than guessed, so that the last one wanted is rarely cut.
        const std::size_t blocks = std::min({blocksFor((left + 1) * perEdge), most, fit});
        bool served = false;
        if (blocks > 0) {
            const char* base = in.pos();
            stage1::indexTokens(base, blocks, index);
            const stage2::Taken taken = stage2::takeEdges(base, index, n, out.subspan(got));
            in.advanceTo(base + taken.after);
            got += taken.edges;
            bulkEdges += taken.edges;
            bulkBytes += taken.after;
            served = taken.edges > 0 && !taken.refused && !index.stopped;
        }
        if (served) {
            most = std::min(2 * most, stage1::INDEX_BLOCKS);
        } else if (got < out.size()) {
            const Edge e = readEdge(in, n);
            if (!ok(in)) {
                break;
            }
            out[got++] = e;
            most = 1;
        }
    }
    return got;
}

} // namespace graphio
