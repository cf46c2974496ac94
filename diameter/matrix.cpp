// The matrix behind matrix.h and the bookkeeping that keeps its reset cheap for small cases.
#include "matrix.h"

#include <algorithm>
#include <cassert>

namespace diameter {
namespace {

// Rows and columns below this may differ from the reset state. The static matrix starts as
// zeros, not in its reset state, so at first that is all of it.
int32_t usedCorner = graphio::MAX_VERTICES;

} // namespace

int32_t dist[graphio::MAX_VERTICES][graphio::MAX_VERTICES];

void resetMatrix() {
    for (int32_t i = 0; i < usedCorner; ++i) {
        std::fill_n(dist[i], usedCorner, UNREACHABLE);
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
