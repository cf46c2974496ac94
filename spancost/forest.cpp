// The forest behind forest.h: two iterative passes per search, search then compress.
#include "forest.h"

#include <cassert>
#include <cstddef>

namespace spancost {
namespace {

int32_t& slot(Forest& forest, int32_t vertex) {
    return forest.parent[static_cast<std::size_t>(vertex)];
}

} // namespace

void resetForest(Forest& forest, int32_t n) {
    assert(n >= 0 && n <= graphio::MAX_VERTICES);
    for (int32_t i = 0; i < n; ++i) {
        slot(forest, i) = i;
    }
}

int32_t findRoot(Forest& forest, int32_t vertex) {
    assert(vertex >= 0 && vertex < graphio::MAX_VERTICES);
    int32_t root = vertex;
    while (slot(forest, root) != root) {
        root = slot(forest, root);
    }
    // The link is read before it is overwritten, or the rest of the path would be lost. For
    // 0->1->2->3, a search from 0 leaves 0, 1 and 2 pointing at 3.
    while (vertex != root) {
        const int32_t next = slot(forest, vertex);
        slot(forest, vertex) = root;
        vertex = next;
    }
    return root;
}

void pointAtRoot(Forest& forest, int32_t vertex, int32_t root) {
    // With assertions on, this search itself compresses the path; with NDEBUG only vertex's own
    // slot is written.
    assert(findRoot(forest, vertex) == root);
    slot(forest, vertex) = root;
}

void linkRoots(Forest& forest, int32_t a, int32_t b) {
    assert(slot(forest, a) == a && slot(forest, b) == b);
    // Were a not a root, this would cut it off from its old tree.
    slot(forest, a) = b; // postcondition: findRoot(forest, a) == b
}

} // namespace spancost
