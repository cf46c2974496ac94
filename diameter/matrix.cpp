// The reset and edge loading of the distance matrix; the reset rewrites only the corner that
// the test cases since the last reset could have changed.
#include "matrix.h"

#include <algorithm>
#include <cassert>

namespace diameter {
namespace {

// Cells rewritten at a time by the reset: a fixed count is a few vector stores, where a
// count known only at run time is a library call that costs more than a small corner.
constexpr int32_t RESET_RUN = 8;

} // namespace

void resetMatrix(Matrix& matrix) {
    for (int32_t k = 0; k < matrix.loadedCount; ++k) {
        const int32_t x = matrix.loaded[k] / graphio::MAX_VERTICES;
        const int32_t y = matrix.loaded[k] % graphio::MAX_VERTICES;
        matrix.dist[x][y] = x == y ? 0 : UNREACHABLE;
    }
    matrix.loadedCount = 0;
    // Rows are rewritten in whole runs from the run that holds the diagonal; the cells past
    // the corner that this adds are off the diagonal and already UNREACHABLE, those before
    // the diagonal are not kept.
    const int32_t corner = matrix.usedCorner;
    const int32_t columns = (corner + RESET_RUN - 1) / RESET_RUN * RESET_RUN;
    for (int32_t i = 0; i < corner; ++i) {
        int32_t* row = matrix.dist[i];
        for (int32_t j = i / RESET_RUN * RESET_RUN; j < columns; j += RESET_RUN) {
            std::fill_n(row + j, RESET_RUN, UNREACHABLE);
        }
        row[i] = 0;
    }
    matrix.usedCorner = 0;
}

void useCorner(Matrix& matrix, int32_t n) {
    assert(n >= 0 && n <= graphio::MAX_VERTICES);
    matrix.usedCorner = std::max(matrix.usedCorner, n);
    // The corner now covers every loaded pair.
    matrix.loadedCount = 0;
}

void loadEdge(Matrix& matrix, const graphio::Edge& e) {
    assert(e.x >= 0 && e.x < graphio::MAX_VERTICES && e.y >= 0 && e.y < graphio::MAX_VERTICES);
    // The pair's cell in the upper triangle is the one of its two with the lower index, found
    // without a branch on which endpoint is the smaller (as good as a coin toss). Nor is there
    // a branch on the cell: its load misses the caches for most edges of a large case, and a
    // branch on it waits for it whenever it guesses wrong.
    const int32_t pair =
        std::min(e.x * graphio::MAX_VERTICES + e.y, e.y * graphio::MAX_VERTICES + e.x);
    int32_t& cell = (&matrix.dist[0][0])[pair];
    cell = std::min(cell, e.z);
    if (matrix.loadedCount < LOADED_CAPACITY) {
        matrix.loaded[matrix.loadedCount] = pair;
        ++matrix.loadedCount;
    } else {
        matrix.usedCorner = graphio::MAX_VERTICES;
    }
}

} // namespace diameter
