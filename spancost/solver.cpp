// Kruskal's scan: sort by edgeLess, accept every edge that joins two trees.
#include "solver.h"

#include "forest.h"

#include <algorithm>

namespace spancost {
namespace {

// The batch's edge list, kept across test cases so its storage is reused.
std::vector<graphio::Edge> edges;

} // namespace

bool edgeLess(const graphio::Edge& a, const graphio::Edge& b) {
    if (a.z != b.z) {
        return a.z < b.z;
    }
    if (a.x != b.x) {
        return a.x < b.x;
    }
    return a.y < b.y;
}

std::optional<std::int64_t> spanningTreeCost(std::vector<graphio::Edge>& list, int32_t n) {
    resetForest(n);
    std::sort(list.begin(), list.end(), edgeLess);
    std::int64_t total = 0;
    int32_t joined = 0;
    // A spanning tree has n - 1 edges and its total is unique, so the scan may stop there.
    for (const graphio::Edge& e : list) {
        if (joined + 1 >= n) {
            break;
        }
        const int32_t rootX = findRoot(e.x);
        const int32_t rootY = findRoot(e.y);
        if (rootX != rootY) {
            total += e.z;
            linkRoots(rootX, rootY);
            ++joined;
        }
    }
    if (n > 1 && joined < n - 1) {
        return std::nullopt;
    }
    return total;
}

void solveCase(graphio::Reader& in, graphio::Writer& out) {
    edges.clear();
    const graphio::CaseHeader header = graphio::readCaseHeader(in);
    for (int32_t m = header.m; m > 0 && ok(in); --m) {
        edges.push_back(graphio::readEdge(in, header.n));
    }
    if (!ok(in)) {
        return;
    }
    const std::optional<std::int64_t> total = spanningTreeCost(edges, header.n);
    if (total && *total >= 0) {
        graphio::writeValue(out, *total);
    } else {
        graphio::writeNoSolution(out);
    }
}

} // namespace spancost
