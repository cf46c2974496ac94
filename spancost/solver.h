// Minimum spanning tree cost of one test case by Kruskal's method over the forest.
#pragma once

#include "graphio.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace spancost {

// Ascending weight, then first endpoint, then second endpoint; only fully equal edges tie.
bool edgeLess(const graphio::Edge& a, const graphio::Edge& b);

// The total weight of a minimum spanning tree of vertices 0..n-1 (0 for n of 0 or 1), or
// nothing when the edges do not connect them all. Sorts `list` in place. The total is kept in
// 64 bits: 511 edges of weight near 2^31 do not fit in 32. Endpoints must lie in 0..n-1.
std::optional<std::int64_t> spanningTreeCost(std::vector<graphio::Edge>& list, int32_t n);

// One test case of the batch: reads it, writes the total or "no solution" (also for a
// negative total).
void solveCase(graphio::Reader& in, graphio::Writer& out);

} // namespace spancost
