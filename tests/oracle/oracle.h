// Slow, plainly correct answers for both programs and a seeded generator of nasty graphs, for
// the differential tests and fuzz targets. The answers come from other methods than the
// programs' own (Prim's method on a matrix, Dijkstra from every vertex), all in 64 bits.
#pragma once

#include "graphio.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace oracle {

// One test case; endpoints are 0-based, as readEdge returns them.
struct Graph {
    int32_t n = 0;
    std::vector<graphio::Edge> edges;
};

// The answer line of spancost for g, without its newline: the weight of a minimum spanning
// tree ("0" for fewer than two vertices), or "no solution" when g is not connected or that
// weight is negative.
std::string spancostLine(const Graph& g);

// The answer line of diameter for g, without its newline: the largest shortest-path distance
// ("0" without vertices), or "no solution" when an edge is negative (walked back and forth it
// is a negative cycle) or some pair is farther apart than 1061109566 or not joined at all.
std::string diameterLine(const Graph& g);

// The batch as the programs read it: the test count, then each case with 1-based endpoints.
std::string batchText(const std::vector<Graph>& graphs);

// What randomGraph draws. The defaults give small connected-or-not graphs with ties,
// self-loops and parallel edges and nothing extreme.
struct Shape {
    int32_t minVertices = 0; // n is drawn evenly from minVertices..maxVertices (at most 512)
    int32_t maxVertices = 8;
    int32_t maxComponents = 1;   // vertices split into 1..maxComponents groups with no edge between
    double treeChance = 0.8;     // chance that a group gets a random spanning tree first
    double density = 0.3;        // further edges of a group, as a share of its vertex pairs
    double selfLoopChance = 0.1; // chance, per edge, of an extra self-loop somewhere
    double parallelChance = 0.1; // chance, per edge, of an extra edge on the same pair
    int32_t minWeight = 0;       // the common weights; a small range gives many ties
    int32_t maxWeight = 9;
    double negativeChance = 0.0; // chance, per edge, of a weight from -maxWeight..-1 instead
    double extremeChance = 0.0;  // chance, per edge, of a weight close to one of `anchors`
    // Within 2 of these, clamped to 32 bits: the limits, and 1061109567 and its half and
    // third, so that sums of two or three edges fall on either side of it.
    std::vector<int32_t> anchors = {INT32_MIN,  -1061109567,   -1,       0, 1, 353703189, 530554783,
                                    1061109567, INT32_MAX / 2, INT32_MAX};
};

Graph randomGraph(std::mt19937_64& rng, const Shape& shape);

} // namespace oracle
