// Minimum spanning tree cost of one test case by Kruskal's method over the forest.
// Edges are kept as 64-bit keys (keys.h), sorted by a radix sort when there are many, by two
// counting passes over their top bits when there are hundreds, and placed by rank when there
// are few; dense cases are filtered (filter-Kruskal) and, while they are read, cut down to a
// spanning forest block by block. A Solver owns every table this needs.
#pragma once

#include "forest.h"
#include "graphio.h"
#include "keys.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace spancost {

inline constexpr int RADIX_BITS = 11;
inline constexpr std::size_t RADIX_SIZE = std::size_t{1} << RADIX_BITS;
inline constexpr int RADIX_PASSES = (KEY_BITS + RADIX_BITS - 1) / RADIX_BITS;

// One count per value of every digit of a radix sort, reused from sort to sort.
using DigitCounts = std::array<std::array<std::size_t, RADIX_SIZE>, RADIX_PASSES>;

// Sorts keys ascending: least significant digit first, skipping digits all keys share; needs
// scratch space of the same length. The answer is the same as std::sort's.
void radixSort(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare, DigitCounts& counts);

// Sorts keys by their weight alone, least significant byte first, skipping bytes all keys
// share; keys of equal weight keep their order. Needs scratch space of the same length. Every
// order it gives is one in which Kruskal's scan finds a minimum spanning tree, as only the
// total counts, not which tree of that total is found.
void sortByWeight(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare);

// Sorts keys ascending, as std::sort does: two counting passes over the highest bits in which
// the keys differ, each digit with a quarter as many values as there are keys, then an
// insertion sort for the rare keys those bits do not tell apart. Keys that crowd into few
// values of those bits stop the insertion sort after FINISH_MOVES_PER_KEY moves a key and are
// then ordered by weight alone, as sortByWeight orders them, so no choice of keys costs more
// than a few passes. For fewer than 2^16 keys; needs scratch space of the same length.
inline constexpr int TOP_DIGIT_BITS = 12;
inline constexpr int DIGIT_BITS_BELOW_KEYS = 2; // 2^this keys a digit value, on average
inline constexpr std::size_t FINISH_MOVES_PER_KEY = 4;
void sortByTopBits(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare);

// Keys gathered between compactions of a case's stream: 512 KiB, whatever the case's size.
inline constexpr std::size_t STREAM_BLOCK = std::size_t{1} << 16;

// A seed that no input can know in advance, for something that lies at `place`.
std::uint64_t unpredictableSeed(const void* place);

// The edges of one case as they arrive, in bounded memory: whenever a block of keys has
// gathered they are cut down to their minimum spanning forest, which changes no answer.
// Its buffers keep their storage from case to case.
struct EdgeStream {
    std::unique_ptr<std::uint64_t[]> keys; // the first `count` are the case's
    std::size_t capacity = 0;              // room for a block and a spanning forest
    // Not a std::size_t, which is the keys' own type: a key stored could then be the count, and
    // the edge loop would read the count back from memory after every key.
    std::uint32_t count = 0;
    std::size_t compactAt = 0;        // the count that sets off a compaction
    std::uint64_t ceiling = 0;        // keys above this cannot be in the tree any more
    std::vector<std::uint64_t> spare; // the radix sort's second buffer
    DigitCounts counts;               // the radix sort's digit counts, set by every sort
    // Keys that filter rounds passed over and radix sorts ordered since startStream: the work
    // of a large case, whatever the machine.
    std::uint64_t filterWork = 0;
    // Where the filter samples its pivots; seeded afresh for every stream.
    std::uint64_t randomState = unpredictableSeed(this);
};

// The trees of the forest while a case is scanned: each root's vertex count, a ring through
// the vertices of each tree, and the keys the scan has accepted, in order. A join hangs the smaller
// tree under the larger one's root and points every vertex of the smaller one straight at that
// root, so the forest stays flat: each search is a single step without a loop, and all the joins of
// a case cost O(n log n) in total.
struct Trees {
    std::array<int32_t, graphio::MAX_VERTICES> size;
    std::array<int32_t, graphio::MAX_VERTICES> nextMember;
    std::array<std::uint64_t, graphio::MAX_VERTICES> accepted; // at most n - 1 are ever kept
    // Vertices pointed at a new root since the scan began: the joins' work, whatever the machine.
    std::uint64_t moved = 0;
};

// Everything one program run needs, made once and reused by every test case.
struct Solver {
    Forest forest;
    Trees trees;
    EdgeStream stream;
};

// The total weight of a minimum spanning tree of vertices 0..n-1 (0 for n of 0 or 1), or
// nothing when the edges do not connect them all. Reorders `keys`, which may be the stream's
// own. The total is kept in 64 bits: 511 edges of weight near 2^31 do not fit in 32.
// Endpoints must lie in 0..n-1.
std::optional<std::int64_t> spanningTreeCost(Solver& solver, std::span<std::uint64_t> keys,
                                             int32_t n);

void startStream(EdgeStream& stream, std::size_t compactAfter);
void addEdge(Solver& solver, int32_t n, std::uint64_t key);
// The answer for all the edges added since startStream, as spanningTreeCost gives it.
std::optional<std::int64_t> finishStream(Solver& solver, int32_t n);

// One test case of the batch: reads it, writes the total or "no solution" (also for a
// negative total).
void solveCase(Solver& solver, graphio::Reader& in, graphio::Writer& out);

// One part of a large test case, read from `in` after the parts before it: its edges (as `edges`
// says how many) cut down to their minimum spanning forest (at most n - 1 keys), all that the
// case's tree can take from them. The ceiling, shared by the case's parts, is the heaviest key of
// the lightest spanning forest that a part has found; the part drops the keys above it, and lowers
// it when its own forest spans and is lighter. Nothing when `in` reports an error.
std::vector<std::uint64_t> solvePart(Solver& solver, graphio::Reader& in, int32_t n,
                                     graphio::PartEdges& edges, graphio::PartBound& ceiling);

// The forests of a large case's parts, folded into a stream of their own as they come (the
// first part's starts it afresh), and then the case's line: the same as solveCase writes for
// the whole case, since a tree of all its edges uses only edges of the parts' forests.
void foldForest(Solver& folding, int32_t n, bool first, std::span<const std::uint64_t> forest);
void writeFolded(Solver& folding, graphio::Writer& out, int32_t n);

// The solvers of one thread that solves test cases, sharing one Solver of their own: a whole
// case, a part of a large one, and the parts' forests combined.
graphio::CaseSolvers newSolvers();

// The line solveCase writes for a case of n vertices and these edges, without its newline,
// with the edges streamed in blocks of compactAfter keys.
std::string answerLine(Solver& solver, int32_t n, std::span<const graphio::Edge> edges,
                       std::size_t compactAfter = STREAM_BLOCK);

} // namespace spancost
