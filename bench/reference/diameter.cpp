// The reference diameter for the benchmarks: the design written down the plain way, with
// formatted stream input and output, a full reset of the matrix every case and the literal
// triple loop. It answers valid batches exactly as diameter does and checks nothing.
#include <cstdint>
#include <cstring>
#include <iostream>

namespace {

constexpr int32_t MAX_VERTICES = 512;
constexpr int32_t UNREACHABLE = 0x3F3F3F3F;

int32_t dist[MAX_VERTICES][MAX_VERTICES];

} // namespace

int main() {
    int32_t testNo = 0;
    std::cin >> testNo;
    while (testNo-- > 0) {
        std::memset(dist, 0x3F, sizeof dist);
        for (int32_t i = 0; i < MAX_VERTICES; ++i) {
            dist[i][i] = 0;
        }
        int32_t n = 0;
        int32_t m = 0;
        std::cin >> n >> m;
        bool negativeEdge = false; // a negative cycle, answered as diameter does
        for (int32_t i = 0; i < m; ++i) {
            int32_t x = 0;
            int32_t y = 0;
            int32_t z = 0;
            std::cin >> x >> y >> z;
            --x;
            --y;
            negativeEdge = negativeEdge || z < 0;
            if (z < dist[x][y]) {
                dist[y][x] = z;
                dist[x][y] = z;
            }
        }
        if (negativeEdge) {
            std::cout << "no solution\n";
            continue;
        }
        for (int32_t k = 0; k < n; ++k) {
            for (int32_t i = 0; i < n; ++i) {
                for (int32_t j = 0; j < n; ++j) {
                    const int32_t s = dist[i][k] + dist[k][j];
                    if (s < dist[i][j]) {
                        dist[i][j] = s;
                    }
                }
            }
        }
        int32_t best = dist[0][0];
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = i; j < n; ++j) {
                if (dist[i][j] > best) {
                    best = dist[i][j];
                }
            }
        }
        if (best >= UNREACHABLE) {
            std::cout << "no solution\n";
        } else {
            std::cout << best << '\n';
        }
    }
    return 0;
}
