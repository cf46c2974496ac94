// Minimum spanning tree cost of one test case by Kruskal's method over the forest.
// Edges are kept as 64-bit keys whose order is edgeLess, sorted by a radix sort when there are
// many and by a comparison sort when there are few; dense cases are filtered (filter-Kruskal)
// and, while they are read, cut down to a spanning forest block by block.
#pragma once

#include "graphio.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace spancost {

// Ascending weight, then first endpoint, then second endpoint; only fully equal edges tie.
bool edgeLess(const graphio::Edge& a, const graphio::Edge& b);

// An edge packed so that unsigned key order is edgeLess order: the weight biased to unsigned,
// then x, then y, 9 bits each (endpoints must lie in 0..MAX_VERTICES-1).
std::uint64_t edgeKey(const graphio::Edge& e);
graphio::Edge keyEdge(std::uint64_t key);

// Sorts keys ascending: least significant digit first, skipping digits all keys share; needs
// scratch space of the same length. The answer is the same as std::sort's.
void radixSort(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare);

// The total weight of a minimum spanning tree of vertices 0..n-1 (0 for n of 0 or 1), or
// nothing when the edges do not connect them all. Reorders `keys`. The total is kept in
// 64 bits: 511 edges of weight near 2^31 do not fit in 32. Endpoints must lie in 0..n-1.
std::optional<std::int64_t> spanningTreeCost(std::span<std::uint64_t> keys, int32_t n);

// The edges of one case as they arrive, in bounded memory: whenever a block of keys has
// gathered they are cut down to their minimum spanning forest, which changes no answer.
struct EdgeStream {
    std::vector<std::uint64_t> keys;
    std::uint64_t ceiling = 0;    // keys above this cannot be in the tree any more
    std::size_t compactAfter = 0; // new keys gathered before the next compaction
};

void startStream(EdgeStream& stream, std::size_t compactAfter);
void addEdge(EdgeStream& stream, int32_t n, std::uint64_t key);
// The answer for all the edges added since startStream, as spanningTreeCost gives it.
std::optional<std::int64_t> finishStream(EdgeStream& stream, int32_t n);

// The same for edge records, for callers that hold them so.
std::optional<std::int64_t> spanningTreeCost(std::vector<graphio::Edge>& edges, int32_t n);

// One test case of the batch: reads it, writes the total or "no solution" (also for a
// negative total).
void solveCase(graphio::Reader& in, graphio::Writer& out);

} // namespace spancost
