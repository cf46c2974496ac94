// An edge order built against a filter that takes its pivot from evenly spaced positions: at
// every sampled position the filter finds the next lightest edges, so each round joins one
// vertex and drops almost nothing. The same edges shuffled are an ordinary dense case.
#pragma once

#include "graphio.h"

#include <cstdint>
#include <vector>

namespace spancost {

// One case of MAX_VERTICES vertices, `blocks` stream blocks long (66,048 edges, then 65,537 for
// each further block), in the order that defeats evenly spaced pivots. Weights are positive
// and the graph is connected.
std::vector<graphio::Edge> adversarialEdges(int32_t blocks, std::uint64_t seed);

} // namespace spancost
