// The forest: reset, linking direction, full path compression, chains built both ways.
#include "forest.h"

#include <gtest/gtest.h>

namespace {

using spancost::findRoot;
using spancost::linkRoots;
using spancost::parent;
using spancost::resetForest;

TEST(Forest, ResetMakesEveryVertexItsOwnRoot) {
    resetForest(graphio::MAX_VERTICES);
    linkRoots(3, 4);
    resetForest(8);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(findRoot(i), i);
    }
}

TEST(Forest, ResetLeavesSlotsAtOrAboveNAlone) {
    resetForest(graphio::MAX_VERTICES);
    linkRoots(10, 11);
    resetForest(10);
    EXPECT_EQ(parent[10], 11);
    resetForest(0);
    EXPECT_EQ(parent[10], 11);
}

TEST(Forest, LinkHangsTheFirstRootUnderTheSecond) {
    resetForest(8);
    linkRoots(2, 5);
    EXPECT_EQ(findRoot(2), 5);
    EXPECT_EQ(findRoot(5), 5);
}

TEST(Forest, ChainIsCompressedOntoItsRoot) {
    resetForest(8);
    linkRoots(0, 1);
    linkRoots(1, 2);
    linkRoots(2, 3);
    EXPECT_EQ(findRoot(0), 3);
    EXPECT_EQ(parent[0], 3);
    EXPECT_EQ(parent[1], 3);
    EXPECT_EQ(parent[2], 3);
}

TEST(Forest, LongChainsInBothDirectionsEndAtOneRoot) {
    constexpr int32_t n = graphio::MAX_VERTICES;
    resetForest(n);
    for (int32_t i = 0; i + 1 < n; ++i) {
        linkRoots(findRoot(i), findRoot(i + 1));
    }
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(findRoot(i), n - 1);
    }
    resetForest(n);
    for (int32_t i = n - 1; i > 0; --i) {
        linkRoots(findRoot(i), findRoot(i - 1));
    }
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(findRoot(i), 0);
        EXPECT_EQ(parent[i], 0);
    }
}

} // namespace
