// What only the tests and benchmarks need of edges: the edge order on records, which the keys
// must reproduce, and the way back from a key to its edge.
#pragma once

#include "graphio.h"

#include <cstdint>

namespace spancost {

// Ascending weight, then first endpoint, then second endpoint; only fully equal edges tie.
bool edgeLess(const graphio::Edge& a, const graphio::Edge& b);

// The edge that edgeKey packed into key.
graphio::Edge keyEdge(std::uint64_t key);

} // namespace spancost
