// The reference spancost for the benchmarks: the design written down the plain way, with
// formatted stream input and output, std::sort of the edge records and a scan of every edge.
// It answers valid batches exactly as spancost does and checks nothing.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

namespace {

constexpr int32_t MAX_VERTICES = 512;

struct Edge {
    int32_t x;
    int32_t y;
    int32_t z;
};

int32_t parent[MAX_VERTICES];
std::vector<Edge> edges;

bool edgeLess(const Edge& a, const Edge& b) {
    if (a.z != b.z) {
        return a.z < b.z;
    }
    if (a.x != b.x) {
        return a.x < b.x;
    }
    return a.y < b.y;
}

int32_t findRoot(int32_t vertex) {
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

} // namespace

int main() {
    int32_t testNo = 0;
    std::cin >> testNo;
    while (testNo-- > 0) {
        edges.clear();
        edges.shrink_to_fit();
        int32_t n = 0;
        int32_t m = 0;
        std::cin >> n >> m;
        for (int32_t i = 0; i < m; ++i) {
            Edge e{};
            std::cin >> e.x >> e.y >> e.z;
            --e.x;
            --e.y;
            edges.push_back(e);
        }
        for (int32_t i = 0; i < n; ++i) {
            parent[i] = i;
        }
        std::sort(edges.begin(), edges.end(), edgeLess);
        std::int64_t total = 0; // 64 bits, as spancost keeps it
        for (const Edge& e : edges) {
            const int32_t rootX = findRoot(e.x);
            const int32_t rootY = findRoot(e.y);
            if (rootX != rootY) {
                total += e.z;
                parent[rootX] = rootY;
            }
        }
        const int32_t firstRoot = findRoot(0);
        for (int32_t i = 0; i < n; ++i) {
            if (findRoot(i) != firstRoot) {
                total = -1;
                break;
            }
        }
        if (total >= 0) {
            std::cout << total << '\n';
        } else {
            std::cout << "no solution\n";
        }
    }
    return 0;
}
