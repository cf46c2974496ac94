// The decoder and the comparison behind oracle_check.h.
#include "oracle_check.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace fuzzcheck {
namespace {

constexpr int32_t MOST_SMALL_VERTICES = 12;
constexpr int32_t MOST_SMALL_EDGES = 16;
constexpr std::size_t MOST_CASES = 4;

// Weights where the programs' arithmetic has edges: the 32-bit limits, diameter's UNREACHABLE
// and the fractions of it that two or three edges add up to, and zero.
constexpr int32_t ANCHORS[] = {std::numeric_limits<int32_t>::min(),
                               -1061109567,
                               0,
                               353703189,
                               530554783,
                               1061109567,
                               std::numeric_limits<int32_t>::max() / 2,
                               std::numeric_limits<int32_t>::max()};

// The fuzz bytes read one at a time; past their end every byte is 0.
struct ByteSource {
    std::span<const std::uint8_t> bytes;
    std::size_t next = 0;
};

std::uint8_t take(ByteSource& source) {
    return source.next < source.bytes.size() ? source.bytes[source.next++] : 0;
}

bool exhausted(const ByteSource& source) {
    return source.next >= source.bytes.size();
}

int32_t takeWeight(ByteSource& source) {
    const std::uint8_t kind = take(source);
    switch (kind % 4) {
    case 0:
    case 1: // small, with many ties; now and then negative
        return static_cast<int32_t>(take(source) % 20) - (kind % 16 == 1 ? 5 : 0);
    case 2: { // within 2 of an anchor, kept in range
        const std::int64_t near =
            std::int64_t{ANCHORS[take(source) % std::size(ANCHORS)]} + take(source) % 5 - 2;
        return static_cast<int32_t>(std::clamp<std::int64_t>(
            near, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    default: { // any 32-bit value
        std::uint32_t raw = 0;
        for (int i = 0; i < 4; ++i) {
            raw = raw << 8 | take(source);
        }
        return static_cast<int32_t>(raw);
    }
    }
}

// A vertex-count byte below this gives a small case of 0..MOST_SMALL_VERTICES vertices; the
// bytes above it give a large one.
constexpr int32_t SMALL_CASE_BYTES = 240;

void takeEdges(ByteSource& source, oracle::Graph& g, int32_t m) {
    for (int32_t i = 0; i < m; ++i) {
        graphio::Edge e{};
        e.x = take(source) % g.n;
        e.y = take(source) % g.n;
        e.z = takeWeight(source);
        g.edges.push_back(e);
    }
}

// Small cases are where ties, loops and parallel edges meet. Large ones (13..140 vertices)
// reach the block and tile sizes of the solvers: a random spanning tree keeps them connected
// often enough to have an answer, and a few more edges make cycles.
oracle::Graph takeGraph(ByteSource& source) {
    oracle::Graph g;
    const int32_t size = take(source);
    if (size < SMALL_CASE_BYTES) {
        g.n = size % (MOST_SMALL_VERTICES + 1);
        takeEdges(source, g, g.n == 0 ? 0 : take(source) % (MOST_SMALL_EDGES + 1));
        return g;
    }
    g.n = MOST_SMALL_VERTICES + 1 + (size - SMALL_CASE_BYTES) * 8 + take(source) % 8;
    for (int32_t v = 1; v < g.n; ++v) {
        g.edges.push_back({v, take(source) % v, takeWeight(source)});
    }
    takeEdges(source, g, take(source) % (MOST_SMALL_EDGES + 1));
    return g;
}

} // namespace

std::vector<oracle::Graph> decodeGraphs(std::span<const std::uint8_t> bytes) {
    ByteSource source{bytes};
    const std::size_t cases = 1 + take(source) % MOST_CASES;
    std::vector<oracle::Graph> graphs;
    while (graphs.size() < cases && (graphs.empty() || !exhausted(source))) {
        graphs.push_back(takeGraph(source));
    }
    return graphs;
}

void checkAgainstOracle(const Program& program, OracleLine oracleLine,
                        std::span<const std::uint8_t> bytes) {
    const std::vector<oracle::Graph> graphs = decodeGraphs(bytes);
    const std::string batch = oracle::batchText(graphs);
    const BatchResult result = checkBatch(program, batch);
    require(result.report.empty(), "a valid batch was rejected", batch);
    std::string_view lines = result.out;
    for (std::size_t i = 0; i < graphs.size(); ++i) {
        const std::size_t newline = lines.find('\n');
        const std::string expected = oracleLine(graphs[i]);
        if (lines.substr(0, newline) != expected) {
            std::fprintf(stderr, "test case %zu: %s answers \"%.*s\", the oracle \"%s\"\n", i + 1,
                         program.name, static_cast<int>(lines.substr(0, newline).size()),
                         lines.data(), expected.c_str());
            require(false, "answer differs from the oracle's", batch);
        }
        lines.remove_prefix(newline + 1);
    }
}

} // namespace fuzzcheck
