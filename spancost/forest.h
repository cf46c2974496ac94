// Disjoint-set forest over vertex indices, for the spanning-tree scan: a fixed table of parent
// links with full path compression and no balancing (amortised logarithmic cost per search).
#pragma once

#include "graphio.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace spancost {

// parent[v] is v's parent; a vertex whose slot holds its own index is a root. Every slot holds
// 0 when the forest is made; slots at or above the current test case's vertex count may still
// hold an earlier case's links.
struct Forest {
    std::array<int32_t, graphio::MAX_VERTICES> parent{};
};

// Makes every vertex below n (0..MAX_VERTICES) its own root; higher slots are left alone.
void resetForest(Forest& forest, int32_t n);

// The root of vertex's tree (0 <= vertex < MAX_VERTICES); afterwards every vertex on the way
// points straight at that root.
int32_t findRoot(Forest& forest, int32_t vertex);

// findRoot for a forest kept flat, every vertex linked straight to its root: one read, no search.
inline int32_t rootOfFlat(const Forest& forest, int32_t vertex) {
    return forest.parent[static_cast<std::size_t>(vertex)];
}

// Points vertex straight at root, which must already be the root of vertex's tree: the
// compression a search would make, for a caller that knows the root without searching.
void pointAtRoot(Forest& forest, int32_t vertex, int32_t root);

// Hangs root a under root b. Both must be roots.
void linkRoots(Forest& forest, int32_t a, int32_t b);

} // namespace spancost
