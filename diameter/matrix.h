// The distance matrix of diameter: a fixed 512 x 512 table of path lengths, reset between test
// cases and loaded edge by edge as the edges are read, with the bookkeeping that keeps its reset
// cheap for small cases. Distances are symmetric, so only the upper triangle is kept.
#pragma once

#include "graphio.h"

#include <cstdint>

namespace diameter {

// The length of a pair with no known path: every byte 0x3F. Twice it still fits in 32 bits,
// which keeps every relaxation sum of cells in 0..UNREACHABLE defined.
inline constexpr int32_t UNREACHABLE = 0x3F3F3F3F;

// Cells loadEdge can change before the reset has to fall back on a corner: a case that changes
// more is at least this many edges long, which pays for rewriting the whole matrix.
inline constexpr int32_t LOADED_CAPACITY = 4096;

struct Matrix {
    // dist[i][j] for j >= i: best known path length between i and j. The cells below the
    // diagonal are not kept: loading and the reset leave them as they were, and whoever reads
    // one (the relaxation, for its own blocks) writes it first.
    alignas(64) int32_t dist[graphio::MAX_VERTICES][graphio::MAX_VERTICES];
    // Rows and columns below this may differ from the reset state. A new matrix is not in its
    // reset state, so at first that is all of it.
    int32_t usedCorner = graphio::MAX_VERTICES;
    // The pairs loadEdge changed since the last reset and not yet inside usedCorner, as
    // x * MAX_VERTICES + y with x <= y, so that a case answered without relaxing costs a reset of
    // its edges, not of its whole corner.
    int32_t loadedCount = 0;
    int32_t loaded[LOADED_CAPACITY];
};

// Brings the upper triangle to its reset state: UNREACHABLE off the diagonal, 0 on it. Only the
// corner announced by useCorner and the pairs loaded since the last reset can differ from that
// state, so only they are rewritten (all of the matrix the first time).
void resetMatrix(Matrix& matrix);

// Announces that rows and columns below n are about to be rewritten (the relaxation of a case
// of n vertices). Every pair loaded since the last reset must lie below n.
void useCorner(Matrix& matrix, int32_t n);

// Keeps the lighter of the stored and the new direct distance, in the pair's one cell of the
// upper triangle: one cache line a edge, where both directions took two. A self-loop compares
// against the diagonal's 0, so only a negative one changes it. Endpoints lie in
// 0..MAX_VERTICES-1.
void loadEdge(Matrix& matrix, const graphio::Edge& e);

} // namespace diameter
