// Floyd-Warshall over the distance matrix with the intermediate vertex outermost.
#include "solver.h"

#include "matrix.h"

#include <algorithm>

namespace diameter {

void shortestPaths(int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t* rowK = dist[k];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t viaK = dist[i][k];
            // Row k cannot improve itself (dist[k][k] is 0), and from an UNREACHABLE start
            // every sum is at least UNREACHABLE, which no cell exceeds.
            if (i == k || viaK >= UNREACHABLE) {
                continue;
            }
            int32_t* rowI = dist[i];
            for (int32_t j = 0; j < n; ++j) {
                rowI[j] = std::min(rowI[j], viaK + rowK[j]);
            }
        }
    }
}

int32_t largestDistance(int32_t n) {
    int32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        largest = std::max(largest, *std::max_element(dist[i] + i, dist[i] + n));
    }
    return largest;
}

void solveCase(graphio::Reader& in, graphio::Writer& out) {
    resetMatrix();
    const graphio::CaseHeader header = graphio::readCaseHeader(in);
    if (!ok(in)) {
        return;
    }
    useCorner(header.n);
    // A negative edge can be walked back and forth without end, so no shortest path exists.
    bool negativeCycle = false;
    for (int32_t m = header.m; m > 0; --m) {
        const graphio::Edge e = graphio::readEdge(in, header.n);
        if (!ok(in)) {
            return;
        }
        negativeCycle = negativeCycle || e.z < 0;
        loadEdge(e);
    }
    if (negativeCycle) {
        graphio::writeNoSolution(out);
        return;
    }
    shortestPaths(header.n);
    const int32_t d = largestDistance(header.n);
    if (d >= UNREACHABLE) {
        graphio::writeNoSolution(out);
    } else {
        graphio::writeValue(out, d);
    }
}

} // namespace diameter
