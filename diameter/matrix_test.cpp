// The matrix: reset state of the upper triangle (also after a case that dirtied a corner or
// only loaded some pairs), the lighter weight kept in the pair's upper cell, self-loops.
#include "matrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using diameter::UNREACHABLE;

// A matrix of its own per test, on the heap (1 MiB).
struct MatrixTest : testing::Test {
    std::unique_ptr<diameter::Matrix> matrix = std::make_unique<diameter::Matrix>();
    int32_t (&dist)[graphio::MAX_VERTICES][graphio::MAX_VERTICES] = matrix->dist;

    // Of the upper triangle, all that the matrix keeps.
    void expectResetState() const {
        for (int32_t i = 0; i < graphio::MAX_VERTICES; ++i) {
            for (int32_t j = i; j < graphio::MAX_VERTICES; ++j) {
                ASSERT_EQ(dist[i][j], i == j ? 0 : UNREACHABLE) << i << ", " << j;
            }
        }
    }
};

TEST(Matrix, UnreachableIsEveryByte0x3F) {
    int32_t filled = 0;
    std::memset(&filled, 0x3F, sizeof filled);
    EXPECT_EQ(filled, UNREACHABLE);
}

TEST_F(MatrixTest, ResetRestoresEveryCell) {
    diameter::resetMatrix(*matrix);
    expectResetState();
    diameter::useCorner(*matrix, 300);
    dist[0][299] = 5;
    dist[7][7] = 9;
    diameter::loadEdge(*matrix, {0, 299, -4});
    diameter::resetMatrix(*matrix);
    expectResetState();
    diameter::useCorner(*matrix, graphio::MAX_VERTICES);
    dist[511][511] = 1;
    dist[0][511] = 2;
    diameter::resetMatrix(*matrix);
    expectResetState();
}

TEST_F(MatrixTest, ResetUndoesLoadedPairsOutsideTheCorner) {
    // Pairs loaded with no corner announced, as by a case answered without relaxing: a lone
    // pair far from the corner and a negative self-loop.
    diameter::resetMatrix(*matrix);
    diameter::loadEdge(*matrix, {0, 511, 5});
    diameter::loadEdge(*matrix, {300, 300, -3});
    diameter::resetMatrix(*matrix);
    expectResetState();
    // A log's worth of changes to one pair, then one more to another pair, which only the
    // fallback on the whole matrix resets.
    for (int32_t k = 0; k < diameter::LOADED_CAPACITY; ++k) {
        diameter::loadEdge(*matrix, {0, 1, diameter::LOADED_CAPACITY - k});
    }
    diameter::loadEdge(*matrix, {400, 401, 7});
    diameter::resetMatrix(*matrix);
    expectResetState();
}

struct LoadCase {
    const char* name;
    graphio::Edge first;
    graphio::Edge second;
    int32_t x;
    int32_t y;
    int32_t expected;
};

TEST_F(MatrixTest, LoadKeepsTheLighterWeightInThePairsUpperCell) {
    // (x, y) names the upper cell, x <= y, whichever way round the edges give the pair.
    const LoadCase cases[] = {
        {"lighter second edge wins", {0, 1, 9}, {1, 0, 4}, 0, 1, 4},
        {"heavier second edge loses", {0, 1, 4}, {0, 1, 9}, 0, 1, 4},
        {"lighter second edge wins, far pair", {511, 3, 9}, {3, 511, 2}, 3, 511, 2},
        {"heavier second edge loses, reversed", {300, 20, 4}, {300, 20, 9}, 20, 300, 4},
        {"equal edge changes nothing", {0, 1, 4}, {0, 1, 4}, 0, 1, 4},
        {"weight of UNREACHABLE is no edge", {0, 1, UNREACHABLE}, {2, 3, 1}, 0, 1, UNREACHABLE},
        {"self-loop keeps the diagonal at 0", {1, 1, 7}, {1, 1, 3}, 1, 1, 0},
        {"negative self-loop replaces 0", {1, 1, -2}, {1, 1, 3}, 1, 1, -2},
    };
    for (const LoadCase& c : cases) {
        diameter::resetMatrix(*matrix);
        diameter::loadEdge(*matrix, c.first);
        diameter::loadEdge(*matrix, c.second);
        EXPECT_EQ(dist[c.x][c.y], c.expected) << c.name;
        // No corner was announced: the reset of the loaded pairs alone must undo both loads.
        diameter::resetMatrix(*matrix);
        expectResetState();
    }
}

} // namespace
