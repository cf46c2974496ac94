// The tiled and compact shortest paths against the oracle's Dijkstra: sizes around the tile
// and vector widths, long paths that carry distances across every tile, dense graphs; and the
// cases answered without relaxing, at the edge of being connected.
#include "matrix.h"
#include "solver.h"

#include "oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace diameter {

// The width's name where a test names its parameter.
void PrintTo(Vectors vectors, std::ostream* out) {
    *out << (vectors == Vectors::Wide     ? "512-bit vectors"
             : vectors == Vectors::Narrow ? "AVX2 vectors"
                                          : "plain vectors");
}

} // namespace diameter

namespace {

// A path through all vertices in random order, plus a few random chords: the farthest pair
// is many tiles apart. Weights near `heavy` make sums straddle UNREACHABLE.
oracle::Graph shuffledPath(std::mt19937_64& rng, int32_t n, int32_t chords, int32_t heavy) {
    std::vector<int32_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    oracle::Graph g;
    g.n = n;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        g.edges.push_back({order[i], order[i + 1], heavy + static_cast<int32_t>(rng() % 1000)});
    }
    for (int32_t c = 0; c < chords; ++c) {
        g.edges.push_back({static_cast<int32_t>(rng() % static_cast<std::uint64_t>(n)),
                           static_cast<int32_t>(rng() % static_cast<std::uint64_t>(n)),
                           heavy + static_cast<int32_t>(rng() % 100000)});
    }
    return g;
}

// One solver for all the cases of a test, on the heap as the program has it: each case must
// leave it ready for the next. Each test runs in every build of the loops that this processor
// runs, since the program runs only the widest.
struct ShortestPaths : testing::TestWithParam<diameter::Vectors> {
    std::unique_ptr<diameter::Solver> solver = std::make_unique<diameter::Solver>();

    void SetUp() override {
        if (!diameter::runsVectors(GetParam())) {
            GTEST_SKIP() << "this processor does not run that build";
        }
        solver->vectors = GetParam();
    }

    // What the program writes for g.
    std::string solverLine(const oracle::Graph& g) const {
        return diameter::answerLine(*solver, g.n, g.edges);
    }
};

TEST_P(ShortestPaths, AgreeWithDijkstraAcrossTileAndVectorSizes) {
    // Ascending, then small again after the largest: the half-tile copy of 33 to 64 vertices
    // takes rows past n too, which a larger case before must have left reset.
    const int32_t sizes[] = {1,   7,   8,   9,   32,  33,  48,  63, 64, 65,
                             100, 127, 128, 129, 200, 511, 512, 40, 32, 64};
    std::mt19937_64 rng(9);
    for (const int32_t n : sizes) {
        const oracle::Graph path = shuffledPath(rng, n, n / 8, 0);
        EXPECT_EQ(solverLine(path), oracle::diameterLine(path)) << "path, n = " << n;
        // 511 edges of about 2,000,000: the longest paths pass 1061109567.
        const oracle::Graph nearLimit = shuffledPath(rng, n, 0, 2076000);
        EXPECT_EQ(solverLine(nearLimit), oracle::diameterLine(nearLimit))
            << "near the limit, n = " << n;
    }
}

TEST_P(ShortestPaths, NeverReadTheMatrixBelowItsDiagonal) {
    // The matrix keeps only its upper triangle: with every cell below the diagonal 0, a path
    // of length 0 between any two vertices, any read of one lowers the answer. Both ways to
    // relax a corner of the matrix: a compact copy up to a tile, tiles beyond.
    const int32_t sizes[] = {2, 5, 8, 9, 16, 17, 40, 64, 65, 130, 200, 512};
    std::mt19937_64 rng(12);
    diameter::Matrix& matrix = solver->matrix;
    for (const int32_t n : sizes) {
        const oracle::Graph g = shuffledPath(rng, n, n, 0);
        diameter::resetMatrix(matrix);
        for (const graphio::Edge& e : g.edges) {
            diameter::loadEdge(matrix, e);
        }
        for (int32_t i = 0; i < graphio::MAX_VERTICES; ++i) {
            std::fill_n(matrix.dist[i], i, 0);
        }
        diameter::useCorner(matrix, n);
        diameter::shortestPaths(matrix, solver->scratch, n, GetParam());
        EXPECT_EQ(std::to_string(diameter::largestDistance(matrix, n, GetParam())),
                  oracle::diameterLine(g))
            << "n = " << n;
    }
}

TEST_P(ShortestPaths, AgreeWithDijkstraOnDenseAndSplitGraphs) {
    oracle::Shape shape;
    shape.minVertices = 60;
    shape.maxVertices = 300;
    shape.maxComponents = 2;
    shape.density = 0.2;
    shape.parallelChance = 0.2;
    shape.maxWeight = 1000000;
    std::mt19937_64 rng(10);
    for (int i = 0; i < 12; ++i) {
        const oracle::Graph g = oracle::randomGraph(rng, shape);
        EXPECT_EQ(solverLine(g), oracle::diameterLine(g)) << "graph " << i << ", n = " << g.n;
    }
}

TEST_P(ShortestPaths, AgreeWithDijkstraOnNastyGraphsOfEverySmallSize) {
    // Each kernel of a small case, up to its largest size and just past it: self-loops,
    // parallel edges, negative weights, weights around UNREACHABLE and its half and third, and
    // graphs split in two, so every way to answer "no solution" comes up.
    // The chances are per edge, so they shrink as the graphs grow.
    struct Sizes {
        int32_t least;
        int32_t most;
        int32_t graphs;
        double negativeChance;
        double extremeChance;
    };
    const Sizes table[] = {{0, 8, 3000, 0.005, 0.05},
                           {9, 16, 800, 0.001, 0.01},
                           {17, 32, 300, 0.0002, 0.003},
                           {33, 64, 100, 0.00005, 0.0008}};
    std::mt19937_64 rng(11);
    for (const Sizes& sizes : table) {
        oracle::Shape shape;
        shape.minVertices = sizes.least;
        shape.maxVertices = sizes.most;
        shape.maxComponents = 2;
        shape.maxWeight = 1000;
        shape.negativeChance = sizes.negativeChance;
        shape.extremeChance = sizes.extremeChance;
        shape.selfLoopChance = 0.2;
        shape.parallelChance = 0.2;
        int32_t answered = 0;
        for (int32_t i = 0; i < sizes.graphs; ++i) {
            const oracle::Graph g = oracle::randomGraph(rng, shape);
            const std::string expected = oracle::diameterLine(g);
            answered += expected != "no solution";
            EXPECT_EQ(solverLine(g), expected) << "graph " << i << ", n = " << g.n;
        }
        // The shapes must leave enough cases with a diameter to test the relaxation itself.
        EXPECT_GT(answered, sizes.graphs / 4) << sizes.least << " to " << sizes.most;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, ShortestPaths,
                         testing::Values(diameter::Vectors::Plain, diameter::Vectors::Narrow,
                                         diameter::Vectors::Wide),
                         [](const testing::TestParamInfo<diameter::Vectors>& width) {
                             switch (width.param) {
                             case diameter::Vectors::Plain:
                                 return "Plain";
                             case diameter::Vectors::Narrow:
                                 return "Narrow";
                             case diameter::Vectors::Wide:
                                 return "Wide";
                             }
                             return "Unknown";
                         });

} // namespace

namespace {

using diameter::UNREACHABLE;

struct AnswerCase {
    const char* name;
    oracle::Graph graph;
    const char* expected;
};

// A path 0 - 1 - ... - (n-1) with every edge of weight z.
oracle::Graph path(int32_t n, int32_t z) {
    oracle::Graph g{.n = n, .edges = {}};
    for (int32_t v = 0; v + 1 < n; ++v) {
        g.edges.push_back({v, v + 1, z});
    }
    return g;
}

TEST(Solver, CasesAtTheEdgeOfConnectedAnswerAsTheOracleDoes) {
    // Around the point where a case is answered without relaxing: the edges that can join
    // vertices are those lighter than UNREACHABLE, and a negative one answers first. The cases
    // run in this order on one solver, so each also starts from what the one before left.
    oracle::Graph lastIsolated = path(5, 3);
    lastIsolated.n = 6;
    oracle::Graph farEndsOnly{.n = 512, .edges = {{0, 511, 5}}};
    const AnswerCase cases[] = {
        {"no vertices", {.n = 0, .edges = {}}, "0"},
        {"one vertex", {.n = 1, .edges = {}}, "0"},
        {"one vertex, self-loop", {.n = 1, .edges = {{0, 0, 9}}}, "0"},
        {"one vertex, negative self-loop", {.n = 1, .edges = {{0, 0, -1}}}, "no solution"},
        {"two vertices, no edge", {.n = 2, .edges = {}}, "no solution"},
        {"self-loops only", {.n = 3, .edges = {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}}, "no solution"},
        {"last vertex isolated", lastIsolated, "no solution"},
        {"first vertex isolated", {.n = 3, .edges = {{1, 2, 4}}}, "no solution"},
        {"joined by UNREACHABLE", {.n = 2, .edges = {{0, 1, UNREACHABLE}}}, "no solution"},
        {"joined by UNREACHABLE - 1", {.n = 2, .edges = {{0, 1, UNREACHABLE - 1}}}, "1061109566"},
        {"joined by the largest weight", {.n = 2, .edges = {{1, 0, INT32_MAX}}}, "no solution"},
        {"joined by weight 0", {.n = 2, .edges = {{0, 1, 0}}}, "0"},
        {"UNREACHABLE, then a lighter parallel edge",
         {.n = 2, .edges = {{0, 1, UNREACHABLE}, {1, 0, 6}}},
         "6"},
        {"two pairs bridged by UNREACHABLE",
         {.n = 4, .edges = {{0, 1, 0}, {2, 3, 0}, {1, 2, UNREACHABLE}}},
         "no solution"},
        {"two pairs bridged by UNREACHABLE - 1",
         {.n = 4, .edges = {{0, 1, 0}, {2, 3, 0}, {1, 2, UNREACHABLE - 1}}},
         "1061109566"},
        {"connected, but the ends UNREACHABLE + 1 apart",
         {.n = 4, .edges = {{0, 1, 1}, {2, 3, 1}, {1, 2, UNREACHABLE - 1}}},
         "no solution"},
        {"split, with a negative edge", {.n = 4, .edges = {{0, 1, -5}, {2, 3, 1}}}, "no solution"},
        {"512 vertices, one edge between the ends", farEndsOnly, "no solution"},
        {"512 on a path, after that lone edge", path(512, 1000), "511000"},
        {"512 vertices, no edge", {.n = 512, .edges = {}}, "no solution"},
        {"three on a path, after 512", path(3, 5000), "10000"},
    };
    const auto solver = std::make_unique<diameter::Solver>();
    for (const AnswerCase& c : cases) {
        EXPECT_EQ(oracle::diameterLine(c.graph), c.expected) << c.name;
        EXPECT_EQ(diameter::answerLine(*solver, c.graph.n, c.graph.edges), c.expected) << c.name;
    }
}

TEST(Solver, TwoSolversKeepTheirOwnCases) {
    // Cases loaded edge by edge into two solvers at once, in turns: a table shared between them
    // would mix the graphs.
    const auto first = std::make_unique<diameter::Solver>();
    const auto second = std::make_unique<diameter::Solver>();
    diameter::CaseLoad firstCase = diameter::beginCase(*first, 3);
    diameter::CaseLoad secondCase = diameter::beginCase(*second, 100);
    diameter::addEdge(*first, firstCase, {0, 1, 4});
    diameter::addEdge(*second, secondCase, {0, 1, 7});
    diameter::addEdge(*first, firstCase, {1, 2, 5});
    for (int32_t v = 1; v + 1 < 100; ++v) {
        diameter::addEdge(*second, secondCase, {v, v + 1, 1});
    }
    EXPECT_EQ(diameter::finishCase(*first, firstCase), 9);
    EXPECT_EQ(diameter::finishCase(*second, secondCase), 7 + 98);
}

} // namespace
