// The values both programs pass around: the vertex capacity of their tables, an edge as read,
// and a test case's counts. They own no memory and hold no state.
#pragma once

#include <cstdint>

namespace graphio {

// Fixed vertex capacity of both programs' tables.
inline constexpr int32_t MAX_VERTICES = 512;

// One edge as read: 0-based endpoints and the weight exactly as written.
struct Edge {
    int32_t x;
    int32_t y;
    int32_t z;
};

// A test case's vertex count and edge count.
struct CaseHeader {
    int32_t n;
    int32_t m;
};

} // namespace graphio
