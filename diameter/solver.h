// All-pairs shortest paths (Floyd-Warshall, in place) and the largest distance of one test case.
#pragma once

#include "graphio.h"

#include <cstdint>

namespace diameter {

// Turns the direct distances of the n x n corner into shortest path lengths, capped at
// UNREACHABLE: a pair whose shortest path is UNREACHABLE or longer ends at UNREACHABLE.
// Every cell of the corner must lie in 0..UNREACHABLE (no negative edge), and the corner must
// be symmetric, as loadEdge keeps it. Only the upper triangle (j >= i) is sure to hold the
// lengths afterwards: above 64 vertices the cells below the diagonal are not computed.
void shortestPaths(int32_t n);

// The largest cell of the corner's upper triangle (0 when n is 0).
int32_t largestDistance(int32_t n);

// One test case of the batch: reads it into the matrix, writes the diameter or "no solution".
void solveCase(graphio::Reader& in, graphio::Writer& out);

} // namespace diameter
