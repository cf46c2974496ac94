// The forest: reset, linking direction, full path compression, pointing a vertex at its known
// root, chains built both ways.
#include "forest.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using spancost::findRoot;
using spancost::linkRoots;
using spancost::resetForest;

// Each test gets a forest of its own, all slots 0 as at program start.
struct Forest : ::testing::Test {
    spancost::Forest forest;

    // Reads the raw link without a search, so a check does not compress the path it is looking at.
    int32_t parent(int32_t vertex) const {
        return forest.parent.at(static_cast<std::size_t>(vertex));
    }
};

TEST_F(Forest, StartsWithEverySlotZero) {
    for (int32_t i = 0; i < graphio::MAX_VERTICES; ++i) {
        EXPECT_EQ(parent(i), 0);
    }
    resetForest(forest, 0);
    // Slot 0 holds 0, so vertex 0 is a root even though a reset with n = 0 writes nothing.
    EXPECT_EQ(findRoot(forest, 0), 0);
}

TEST_F(Forest, ResetMakesEveryVertexItsOwnRoot) {
    resetForest(forest, graphio::MAX_VERTICES);
    // Leaves a link 3->4 below the next reset's bound, which that reset has to erase.
    linkRoots(forest, 3, 4);
    resetForest(forest, 8);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(findRoot(forest, i), i);
    }
}

TEST_F(Forest, ResetLeavesSlotsAtOrAboveNAlone) {
    resetForest(forest, graphio::MAX_VERTICES);
    linkRoots(forest, 10, 11);
    resetForest(forest, 10);
    // Vertex 10 is the first one outside a reset of 10, so this catches a bound that is one too
    // high.
    EXPECT_EQ(parent(10), 11);
    resetForest(forest, 0);
    EXPECT_EQ(parent(10), 11);
}

TEST_F(Forest, LinkHangsTheFirstRootUnderTheSecond) {
    resetForest(forest, 8);
    linkRoots(forest, 2, 5);
    EXPECT_EQ(findRoot(forest, 2), 5);
    EXPECT_EQ(findRoot(forest, 5), 5);
}

TEST_F(Forest, ChainIsCompressedOntoItsRoot) {
    resetForest(forest, 8);
    linkRoots(forest, 0, 1);
    linkRoots(forest, 1, 2);
    linkRoots(forest, 2, 3);
    // Each link joined two roots, so the path is still 0->1->2->3 here. This one search must
    // flatten all of it, as the raw reads below confirm.
    EXPECT_EQ(findRoot(forest, 0), 3);
    EXPECT_EQ(parent(0), 3);
    EXPECT_EQ(parent(1), 3);
    EXPECT_EQ(parent(2), 3);
}

TEST_F(Forest, PointingAtTheRootSkipsTheChainAndTouchesNoOtherSlot) {
    resetForest(forest, 8);
    linkRoots(forest, 0, 1);
    linkRoots(forest, 1, 2);
    // Vertex 1 already points at 2, so only slot 0 has to change, from 1 to 2.
    spancost::pointAtRoot(forest, 0, 2);
    EXPECT_EQ(parent(0), 2);
    EXPECT_EQ(parent(1), 2);
    EXPECT_EQ(parent(2), 2);
    EXPECT_EQ(spancost::rootOfFlat(forest, 0), 2);
}

TEST_F(Forest, LongChainsInBothDirectionsEndAtOneRoot) {
    constexpr int32_t n = graphio::MAX_VERTICES;
    resetForest(forest, n);
    for (int32_t i = 0; i + 1 < n; ++i) {
        // Vertex i is still a root when it is linked, so the searches compress nothing and the
        // chain grows to n - 1 links. The first search below, from vertex 0, walks its whole
        // length.
        linkRoots(forest, findRoot(forest, i), findRoot(forest, i + 1));
    }
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(findRoot(forest, i), n - 1);
    }
    resetForest(forest, n);
    for (int32_t i = n - 1; i > 0; --i) {
        // The same chain downwards, ending at 0. Checked from 0 up, each search finds the vertex
        // below already pointing at the root, so it follows at most two links.
        linkRoots(forest, findRoot(forest, i), findRoot(forest, i - 1));
    }
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(findRoot(forest, i), 0);
        EXPECT_EQ(parent(i), 0);
    }
}

// Two forests side by side: what one does never shows in the other.
TEST_F(Forest, TwoForestsAreIndependent) {
    spancost::Forest other;
    resetForest(forest, 8);
    resetForest(other, 8);
    linkRoots(forest, 1, 2);
    EXPECT_EQ(findRoot(forest, 1), 2);
    EXPECT_EQ(findRoot(other, 1), 1);
}

} // namespace
