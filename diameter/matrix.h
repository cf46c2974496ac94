// The distance matrix of diameter: a fixed 512 x 512 table of path lengths, reset between test
// cases and loaded edge by edge as the edges are read.
#pragma once

#include "graphio.h"

#include <cstdint>

namespace diameter {

// The length of a pair with no known path: every byte 0x3F. Twice it still fits in 32 bits,
// which keeps every relaxation sum of cells in 0..UNREACHABLE defined.
inline constexpr int32_t UNREACHABLE = 0x3F3F3F3F;

// dist[i][j]: best known path length from i to j; kept symmetric by loadEdge.
extern int32_t dist[graphio::MAX_VERTICES][graphio::MAX_VERTICES];

// Brings the whole matrix to its reset state: UNREACHABLE off the diagonal, 0 on it. Only the
// corner announced by useCorner since the last reset can differ from that state, so only that
// corner is rewritten (all of the matrix the first time).
void resetMatrix();

// Announces that the coming test case reads and writes only rows and columns below n.
void useCorner(int32_t n);

// Keeps the lighter of the stored and the new direct distance, in both directions. A self-loop
// compares against the diagonal's 0, so only a negative one changes it.
void loadEdge(const graphio::Edge& e);

} // namespace diameter
