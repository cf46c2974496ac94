// The matrix behind matrix.h and the bookkeeping that keeps its reset cheap for small cases.
#include "matrix.h"

#include <algorithm>
#include <cassert>

namespace diameter {
namespace {

// Rows and columns below this may differ from the reset state. The static matrix starts as
// zeros, not in its reset state, so at first that is all of it.
int32_t usedCorner = graphio::MAX_VERTICES;

// Cells rewritten at a time by the reset: a fixed count is a few vector stores, where a
// count known only at run time is a library call that costs more than a small corner.
constexpr int32_t RESET_RUN = 8;

} // namespace

int32_t dist[graphio::MAX_VERTICES][graphio::MAX_VERTICES];

void resetMatrix() {
    // Rows are rewritten in whole runs; the cells past the corner that this adds are off the
    // diagonal and already UNREACHABLE.
    const int32_t columns = (usedCorner + RESET_RUN - 1) / RESET_RUN * RESET_RUN;
    for (int32_t i = 0; i < usedCorner; ++i) {
        for (int32_t j = 0; j < columns; j += RESET_RUN) {
            std::fill_n(dist[i] + j, RESET_RUN, UNREACHABLE);
        }
        dist[i][i] = 0;
    }
    usedCorner = 0;
}

void useCorner(int32_t n) {
    assert(n >= 0 && n <= graphio::MAX_VERTICES);
    usedCorner = std::max(usedCorner, n);
}

void loadEdge(const graphio::Edge& e) {
    assert(e.x >= 0 && e.x < usedCorner && e.y >= 0 && e.y < usedCorner);
    if (e.z < dist[e.x][e.y]) {
        dist[e.y][e.x] = e.z;
        dist[e.x][e.y] = e.z;
    }
}

} // namespace diameter
