// The forest behind forest.h: two iterative passes per search, search then compress.
#include "forest.h"

#include <cassert>

namespace spancost {

int32_t parent[graphio::MAX_VERTICES];

void resetForest(int32_t n) {
    assert(n >= 0 && n <= graphio::MAX_VERTICES);
    for (int32_t i = 0; i < n; ++i) {
        parent[i] = i;
    }
}

int32_t findRoot(int32_t vertex) {
    assert(vertex >= 0 && vertex < graphio::MAX_VERTICES);
    int32_t root = vertex;
    while (parent[root] != root) {
        root = parent[root];
    }
    while (vertex != root) {
        const int32_t next = parent[vertex];
        parent[vertex] = root;
        vertex = next;
    }
    return root;
}

void linkRoots(int32_t a, int32_t b) {
    assert(parent[a] == a && parent[b] == b);
    parent[a] = b; // postcondition: findRoot(a) == b
}

} // namespace spancost
