// Edges packed into 64-bit keys whose unsigned order is the edge order (weight, then first
// endpoint, then second): the solver sorts and compares keys, never edge records.
#pragma once

#include "graphio.h"

#include <cstdint>

namespace spancost {

inline constexpr int ENDPOINT_BITS = 9;
inline constexpr std::uint64_t ENDPOINT_MASK = (std::uint64_t{1} << ENDPOINT_BITS) - 1;
inline constexpr std::uint32_t WEIGHT_BIAS = 0x80000000u; // signed order as unsigned order
inline constexpr int KEY_BITS = 32 + 2 * ENDPOINT_BITS;

// The weight biased to unsigned, then x, then y, 9 bits each (endpoints must lie in
// 0..MAX_VERTICES-1).
constexpr std::uint64_t edgeKey(const graphio::Edge& e) {
    const std::uint32_t weight = static_cast<std::uint32_t>(e.z) ^ WEIGHT_BIAS;
    return (std::uint64_t{weight} << (2 * ENDPOINT_BITS)) |
           (static_cast<std::uint64_t>(e.x) << ENDPOINT_BITS) | static_cast<std::uint64_t>(e.y);
}

constexpr int32_t keyX(std::uint64_t key) {
    return static_cast<int32_t>((key >> ENDPOINT_BITS) & ENDPOINT_MASK);
}
constexpr int32_t keyY(std::uint64_t key) {
    return static_cast<int32_t>(key & ENDPOINT_MASK);
}
constexpr int32_t keyZ(std::uint64_t key) {
    return static_cast<int32_t>(static_cast<std::uint32_t>(key >> (2 * ENDPOINT_BITS)) ^
                                WEIGHT_BIAS);
}

} // namespace spancost
