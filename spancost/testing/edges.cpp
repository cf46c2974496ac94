// The record order written plainly, as the keys' order is checked against it.
#include "edges.h"

#include "keys.h"

namespace spancost {

bool edgeLess(const graphio::Edge& a, const graphio::Edge& b) {
    if (a.z != b.z) {
        return a.z < b.z;
    }
    if (a.x != b.x) {
        return a.x < b.x;
    }
    return a.y < b.y;
}

graphio::Edge keyEdge(std::uint64_t key) {
    return {keyX(key), keyY(key), keyZ(key)};
}

} // namespace spancost
