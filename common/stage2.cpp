// Stage 2 behind stage2.h, and readEdgesInBulk: the two stages over the reader's unread bytes, a
// few KiB at a time, with the per-edge path taking every edge they leave.
#include "stage2.h"

#include "parser.h"

#include <algorithm>
#include <memory>

namespace graphio {
namespace stage2 {
namespace {

// The edges that can be taken from token `first` on: as many as out holds and the index has.
std::size_t wholeEdges(const stage1::TokenIndex& index, std::uint32_t first,
                       std::span<const Edge> out) {
    return std::min<std::size_t>(out.size(), first < index.count ? (index.count - first) / 3 : 0);
}

// The offset of the white space before token `first`, which starts at the first byte after it
// that is not white space (there is one: the token ends in the index). Before the index's first
// token it is byte 0 or, when that is a token's, the byte before it: offset -1, which wraps.
std::uint32_t spaceBefore(const char* base, const stage1::TokenIndex& index, std::uint32_t first) {
    return first > 0        ? std::uint32_t{index.ends[first - 1]}
           : isSpace(*base) ? 0
                            : ~std::uint32_t{0};
}

// SINGLE: the index's gaps are single bytes of white space (stage1::TokenIndex::singleGaps).
template <bool SIGNS, bool SINGLE>
Taken takeEdgesOf(const char* base, const stage1::TokenIndex& index, std::uint32_t first, int32_t n,
                  std::span<Edge> out) {
    const window::Range endpoint{1, n};
    const std::size_t whole = wholeEdges(index, first, out);
    std::uint32_t before = spaceBefore(base, index, first);
    const std::uint16_t* ends = index.ends.data() + first;
    // The next token: its first byte and its length.
    const auto token = [&](std::size_t t) {
        std::uint32_t start = before + 1;
        if constexpr (!SINGLE) {
            while (isSpace(base[start])) {
                ++start;
            }
        }
        before = ends[t];
        return std::pair{base + start, before - start};
    };
    const auto endpointOf = [&](std::size_t t, int32_t& value) {
        const auto [p, length] = token(t);
        if constexpr (SIGNS) {
            return tokenValue<true>(p, length, endpoint, value);
        } else {
            return smallValue(p, length, endpoint, value);
        }
    };
    const auto weightOf = [&](std::size_t t, int32_t& value) {
        const auto [p, length] = token(t);
        if constexpr (SIGNS) {
            return tokenValue<true>(p, length, ANY_WEIGHT, value);
        } else {
            return wideValue(p, length, ANY_WEIGHT, value);
        }
    };
    std::size_t e = 0;
    for (; e < whole; ++e) {
        int32_t x = 0;
        int32_t y = 0;
        int32_t z = 0;
        if (!endpointOf(3 * e, x) || !endpointOf(3 * e + 1, y) || !weightOf(3 * e + 2, z)) {
            break;
        }
        out[e] = {x - 1, y - 1, z};
    }
    return {e, e == 0 ? 0 : std::uint32_t{ends[3 * e - 1]}, e < whole};
}

#if defined(BUILT_FOR_AVX2)
// One edge of takeBareEdgesAvx2 that edgeDigits does not take, token by token as takeEdgesOf
// takes it: its three tokens end at ends[0..2], the first starts at start. Kept out of line, so
// that the loop's common path has the registers to itself.
[[gnu::noinline]] bool edgeByTokens(const char* base, std::uint32_t start,
                                    const std::uint16_t* ends, int32_t n, Edge& edge) {
    const window::Range endpoint{1, n};
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    if (!smallValue(base + start, ends[0] - start, endpoint, x) ||
        !smallValue(base + ends[0] + 1, ends[1] - ends[0] - 1U, endpoint, y) ||
        !wideValue(base + ends[1] + 1, ends[2] - ends[1] - 1U, ANY_WEIGHT, z)) {
        return false;
    }
    edge = {x - 1, y - 1, z};
    return true;
}

// takeEdgesOf<false, true> with each edge whose endpoints have 1 to 4 digits and whose weight
// has 1 to 9 converted at once (edgeDigits); any other edge, and one with an endpoint out of
// range, is taken or refused as there.
BUILT_FOR_AVX2 Taken takeBareEdgesAvx2(const char* base, const stage1::TokenIndex& index,
                                       std::uint32_t first, int32_t n, std::span<Edge> out) {
    const std::size_t whole = wholeEdges(index, first, out);
    std::uint32_t before = spaceBefore(base, index, first);
    const std::uint16_t* ends = index.ends.data() + first;
    const auto vertices = static_cast<std::uint32_t>(n);
    std::size_t e = 0;
    for (; e < whole; ++e) {
        const std::uint32_t endX = ends[3 * e];
        const std::uint32_t endY = ends[3 * e + 1];
        const std::uint32_t endZ = ends[3 * e + 2];
        const std::uint32_t startX = before + 1; // wraps to 0 for a token at byte 0
        const std::uint32_t lx = endX - startX;
        const std::uint32_t ly = endY - endX - 1;
        const std::uint32_t lz = endZ - endY - 1;
        before = endZ;
        // Every token has a byte, so each length less one is below its bound or wraps above it;
        // the tests are joined so that the common edge takes one branch for them.
        if ((((lx - 1) | (ly - 1)) < 4) & (lz - 1 < 9)) [[likely]] {
            const EdgeDigits d = edgeDigits(base + startX, lx, ly, base + endY + 1, lz);
            if ((d.x - 1 < vertices) & (d.y - 1 < vertices)) [[likely]] {
                out[e] = {static_cast<int32_t>(d.x) - 1, static_cast<int32_t>(d.y) - 1,
                          static_cast<int32_t>(d.z)};
                continue;
            }
        }
        if (!edgeByTokens(base, startX, ends + 3 * e, n, out[e])) {
            break;
        }
    }
    return {e, e == 0 ? 0 : std::uint32_t{ends[3 * e - 1]}, e < whole};
}
#endif

} // namespace

Taken takeEdges(const char* base, const stage1::TokenIndex& index, std::uint32_t first, int32_t n,
                std::span<Edge> out) {
    if (index.singleGaps) {
#if defined(BUILT_FOR_AVX2)
        if (!index.signs && index.kernel == stage1::Kernel::avx2) {
            return takeBareEdgesAvx2(base, index, first, n, out);
        }
#endif
        return index.signs ? takeEdgesOf<true, true>(base, index, first, n, out)
                           : takeEdgesOf<false, true>(base, index, first, n, out);
    }
    return index.signs ? takeEdgesOf<true, false>(base, index, first, n, out)
                       : takeEdgesOf<false, false>(base, index, first, n, out);
}

namespace {

// The digit loads of stage 2 read up to 16 bytes past a token's start.
constexpr std::size_t READ_PAST = 16;

// Moves the cursor to the reader's position when another path has read on from where the
// cursor left it, as the per-edge path does for an edge the cursor refused: the reader has
// only moved forward in this block, most often to the end of a token the index holds.
bool findReader(TokenCursor& c, const char* pos) {
    const std::ptrdiff_t offset = pos - c.base;
    std::uint32_t k = c.next;
    while (k < c.count && c.ends[k] < offset) {
        ++k;
    }
    if (k == c.count || c.ends[k] != offset) {
        return false;
    }
    c.next = k + 1;
    c.at = pos;
    return true;
}

} // namespace

bool prepareCursor(Reader& in, std::uint32_t wanted) {
    TokenCursor& c = in.cursor();
    const char* pos = in.pos();
    if (c.base != nullptr) {
        if (c.at != pos && findReader(c, pos) && c.next + wanted <= c.count) {
            return true;
        }
        if (c.base == pos) {
            return false; // indexed right here: there is nothing more to index
        }
    }
    // Indexed again from the reader's position: as many blocks as the index takes, and as leave
    // the digit loads' bytes readable after them. Only the unconsumed tail of the last index is
    // indexed twice, since this index reaches past the last one's end (or stops at a bad byte,
    // which ends the batch).
    const auto readable = static_cast<std::size_t>(in.end() - pos);
    const std::size_t blocks =
        readable > READ_PAST
            ? std::min((readable - READ_PAST) / stage1::BLOCK_BYTES, stage1::INDEX_BLOCKS)
            : 0;
    if (blocks == 0) {
        c.base = c.at = nullptr;
        c.next = c.count = 0;
        return false;
    }
    if (!c.index) {
        c.index = std::make_unique_for_overwrite<stage1::TokenIndex>();
    }
    stage1::indexTokens(pos, blocks, *c.index);
    c.base = c.at = pos;
    c.ends = c.index->ends.data();
    c.next = 0;
    c.count = c.index->count;
    c.signs = c.index->signs;
    c.singleGaps = c.index->singleGaps;
    return c.count >= wanted;
}

} // namespace stage2

namespace {

template <bool UP_TO_END>
std::size_t readEdgesThroughStages(Reader& in, int32_t n, std::span<Edge> out) {
    std::size_t got = 0;
    while (got < out.size() && ok(in)) {
        if (stage2::cursorHolds(in, 3)) {
            TokenCursor& c = in.cursor();
            const stage2::Taken taken =
                stage2::takeEdges(c.base, *c.index, c.next, n, out.subspan(got));
            if (taken.edges > 0) {
                c.next += static_cast<std::uint32_t>(3 * taken.edges);
                c.at = c.base + taken.after;
                in.advanceTo(c.at);
                got += taken.edges;
                continue;
            }
        }
        // An edge the stages cannot take, or no room to index: the per-edge path reads it. Only
        // here can the input end before an edge, since the stages take whole edges only.
        if (UP_TO_END && !skipSpace(in)) {
            break;
        }
        const Edge e = readEdgeByWindow(in, n);
        if (!ok(in)) {
            break;
        }
        out[got++] = e;
    }
    return got;
}

} // namespace

std::size_t readEdgesInBulk(Reader& in, int32_t n, std::span<Edge> out) {
    return readEdgesThroughStages<false>(in, n, out);
}

std::size_t readEdgesInBulkUpToEnd(Reader& in, int32_t n, std::span<Edge> out) {
    return readEdgesThroughStages<true>(in, n, out);
}

} // namespace graphio
