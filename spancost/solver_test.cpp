// The spanning-tree solver's fast paths: key order, the radix sort, and filter-Kruskal on
// graphs whose tree needs the heaviest edges, checked against the oracle's Prim's method.
#include "solver.h"

#include "adversary.h"
#include "edges.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t INT_MIN32 = std::numeric_limits<int32_t>::min();
constexpr int32_t INT_MAX32 = std::numeric_limits<int32_t>::max();

TEST(EdgeKey, OrdersExactlyAsEdgeLess) {
    std::mt19937_64 rng(11);
    const int32_t weights[] = {INT_MIN32, INT_MIN32 + 1, -1, 0, 1, INT_MAX32 - 1, INT_MAX32};
    std::vector<graphio::Edge> edges;
    edges.reserve(402);
    for (int i = 0; i < 400; ++i) {
        edges.push_back({static_cast<int32_t>(rng() % 512), static_cast<int32_t>(rng() % 512),
                         weights[rng() % std::size(weights)]});
    }
    edges.push_back({0, 0, INT_MIN32});
    edges.push_back({511, 511, INT_MAX32});
    for (const graphio::Edge& a : edges) {
        const graphio::Edge back = spancost::keyEdge(spancost::edgeKey(a));
        EXPECT_TRUE(back.x == a.x && back.y == a.y && back.z == a.z);
        for (const graphio::Edge& b : edges) {
            ASSERT_EQ(spancost::edgeLess(a, b), spancost::edgeKey(a) < spancost::edgeKey(b))
                << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
        }
    }
}

TEST(RadixSort, SortsAsStdSortDoes) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t mask; // random bits kept, so some digits are shared by every key
    };
    const Case cases[] = {
        {"one key", 1, ~std::uint64_t{0}},
        {"full keys", 5000, (std::uint64_t{1} << 50) - 1},
        {"only endpoints differ", 5000, (std::uint64_t{1} << 18) - 1},
        {"only weights differ", 5000, ((std::uint64_t{1} << 32) - 1) << 18},
        {"many duplicates", 20000, 0x3000000000F},
        {"all equal", 3000, 0},
    };
    std::mt19937_64 rng(5);
    for (const Case& c : cases) {
        std::vector<std::uint64_t> keys(c.size);
        for (std::uint64_t& key : keys) {
            key = rng() & c.mask;
        }
        std::vector<std::uint64_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        std::vector<std::uint64_t> scratch(keys.size());
        const auto counts = std::make_unique<spancost::DigitCounts>();
        spancost::radixSort(keys, scratch, *counts);
        EXPECT_EQ(keys, expected) << c.name;
    }
}

TEST(SortByWeight, OrdersByWeightAndKeepsTheOrderOfEqualWeights) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t mask; // random bits kept, so some bytes are shared by every key
    };
    const std::uint64_t weights = ((std::uint64_t{1} << 32) - 1) << 18;
    const Case cases[] = {
        {"just above the insertion sort", 17, (std::uint64_t{1} << 50) - 1},
        {"full keys", 1000, (std::uint64_t{1} << 50) - 1},
        {"just below the radix sort", 4095, (std::uint64_t{1} << 50) - 1},
        {"only endpoints differ", 1000, (std::uint64_t{1} << 18) - 1},
        {"only the top weight byte differs", 1000, std::uint64_t{0xFF} << 42},
        {"only the low weight byte differs", 1000, std::uint64_t{0xFF} << 18},
        {"few weights, many endpoints", 3000, 0x3000003FFFF},
        {"all equal", 500, 0},
    };
    std::mt19937_64 rng(7);
    for (const Case& c : cases) {
        std::vector<std::uint64_t> keys(c.size);
        for (std::uint64_t& key : keys) {
            key = rng() & c.mask;
        }
        std::vector<std::uint64_t> expected = keys;
        std::stable_sort(expected.begin(), expected.end(), [&](std::uint64_t a, std::uint64_t b) {
            return (a & weights) < (b & weights);
        });
        std::vector<std::uint64_t> spare(keys.size());
        spancost::sortByWeight(keys, spare);
        EXPECT_EQ(keys, expected) << c.name;
    }
}

// Keys whose varying bits lie anywhere from the endpoints to the top of the weight, a few
// crowded ones among them: the order must be std::sort's whenever the two top digits and
// the insertion sort do the work, and by weight when crowded keys send it to sortByWeight.
TEST(SortByTopBits, SortsAsStdSortDoesOrByWeightWhenKeysCrowd) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t mask;   // random bits kept
        std::uint64_t spread; // or'ed into one key of every hundred, so the top bits vary
        bool crowded;         // most keys fall into one pair of top digits
    };
    const std::uint64_t weights = ((std::uint64_t{1} << 32) - 1) << 18;
    const Case cases[] = {
        {"just above the insertion sort", 17, (std::uint64_t{1} << 50) - 1, 0, false},
        {"full keys", 1000, (std::uint64_t{1} << 50) - 1, 0, false},
        {"just below the radix sort", 4095, (std::uint64_t{1} << 50) - 1, 0, false},
        {"weights below 10^9", 1000, (std::uint64_t{1} << 48) - 1, 0, false},
        {"only endpoints differ", 1000, (std::uint64_t{1} << 18) - 1, 0, false},
        {"few varying bits, all in the digits", 300, 0x3F000, 0, false},
        {"only the low weight byte differs", 1000, std::uint64_t{0xFF} << 18, 0, false},
        {"many duplicates", 3000, 0x3000000000F, 0, true},
        {"all equal", 500, 0, 0, false},
        {"a few heavy keys above narrow ones", 2000, (std::uint64_t{1} << 30) - 1,
         std::uint64_t{1} << 49, true},
        {"one heavy weight bit above endpoints", 1000, (std::uint64_t{1} << 18) - 1,
         std::uint64_t{1} << 40, true},
    };
    std::mt19937_64 rng(17);
    for (const Case& c : cases) {
        std::vector<std::uint64_t> keys(c.size);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keys[i] = (rng() & c.mask) | (i % 100 == 0 ? c.spread : 0);
        }
        std::vector<std::uint64_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        std::vector<std::uint64_t> spare(keys.size());
        spancost::sortByTopBits(keys, spare);
        if (!c.crowded) {
            EXPECT_EQ(keys, expected) << c.name;
            continue;
        }
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [&](std::uint64_t a, std::uint64_t b) {
            return (a & weights) < (b & weights);
        })) << c.name;
        EXPECT_NE(keys, expected) << c.name << ": sorted whole, so the crowded path went untried";
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, expected) << c.name << ": not the same keys";
    }
}

// Groups of vertices with many light edges inside and only heavy edges between them: the
// pivot's light share never spans the graph, so the heavy bridges must survive the filter.
oracle::Graph bridgedGroups(std::mt19937_64& rng, int32_t n, int32_t groups, int32_t edges,
                            int32_t lightWeights) {
    oracle::Graph g;
    g.n = n;
    auto vertexIn = [&](int32_t group) {
        const int32_t first = group * n / groups;
        const int32_t last = (group + 1) * n / groups;
        return first + static_cast<int32_t>(rng() % static_cast<std::uint64_t>(last - first));
    };
    for (int32_t e = 0; e < edges; ++e) {
        const auto group = static_cast<int32_t>(rng() % static_cast<std::uint64_t>(groups));
        g.edges.push_back({vertexIn(group), vertexIn(group),
                           static_cast<int32_t>(rng() % static_cast<std::uint64_t>(lightWeights))});
    }
    for (int32_t bridge = 0; bridge < 3 * groups; ++bridge) {
        const auto a = static_cast<int32_t>(rng() % static_cast<std::uint64_t>(groups));
        const auto b = static_cast<int32_t>(rng() % static_cast<std::uint64_t>(groups));
        g.edges.push_back(
            {vertexIn(a), vertexIn(b), 1000000000 + static_cast<int32_t>(rng() % 1000)});
    }
    std::shuffle(g.edges.begin(), g.edges.end(), rng);
    return g;
}

std::string solverLine(spancost::Solver& solver, const oracle::Graph& g) {
    return spancost::answerLine(solver, g.n, g.edges);
}

// The edges through a stream that compacts every `block` keys.
std::string streamLine(spancost::Solver& solver, const oracle::Graph& g, std::size_t block) {
    return spancost::answerLine(solver, g.n, g.edges, block);
}

// One solver for every case of a test, as the program keeps one for the whole batch.
struct SpanningTreeCost : ::testing::Test {
    std::unique_ptr<spancost::Solver> solver = std::make_unique<spancost::Solver>();
};
using EdgeStream = SpanningTreeCost;

TEST_F(SpanningTreeCost, AgreesWithPrimOnLargeFilteredCases) {
    struct Case {
        const char* name;
        int32_t n;
        int32_t groups;
        int32_t edges;
        int32_t lightWeights;
    };
    const Case cases[] = {
        {"two groups", 512, 2, 60000, 1000},
        {"many small groups", 512, 100, 60000, 1000},
        {"a group per vertex pair", 512, 256, 30000, 1000000},
        {"all light weights equal", 400, 5, 50000, 1},
        {"just above the comparison sort", 300, 3, 4097, 50},
        {"just above the filter", 512, 4, 8193, 50},
        {"few vertices, many edges", 3, 1, 20000, 5},
    };
    std::mt19937_64 rng(3);
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            const oracle::Graph g = bridgedGroups(rng, c.n, c.groups, c.edges, c.lightWeights);
            const std::string expected = oracle::spancostLine(g);
            EXPECT_EQ(solverLine(*solver, g), expected) << c.name << ", round " << round;
            for (const std::size_t block : {std::size_t{100}, std::size_t{5000}}) {
                EXPECT_EQ(streamLine(*solver, g, block), expected)
                    << c.name << ", round " << round << ", compacting every " << block;
            }
        }
    }
}

// The edges as the input has them, a line each, with endpoints counted from 1.
std::string edgeLines(std::span<const graphio::Edge> edges) {
    std::string text;
    for (const graphio::Edge& e : edges) {
        text += std::to_string(e.x + 1) + " " + std::to_string(e.y + 1) + " " +
                std::to_string(e.z) + "\n";
    }
    return text;
}

// A case long enough for the stream to compact in the middle of the edge loop's runs, read from
// real bytes as the program reads it. The edges are a path laid again and again, each time a
// little lighter, so the tree is the last time round, and the second compaction falls within
// it: no key before a compaction may be lost, nor any after it.
TEST_F(SpanningTreeCost, CaseReadInRunsAcrossSeveralCompactions) {
    constexpr int32_t N = graphio::MAX_VERTICES;
    const std::size_t firstCompaction = spancost::STREAM_BLOCK + N;
    const std::size_t secondCompaction = firstCompaction + (firstCompaction - (N - 1));
    const std::size_t edges = secondCompaction + 100;
    std::mt19937_64 rng(23);
    oracle::Graph g;
    g.n = N;
    for (int32_t round = 0; g.edges.size() < edges; ++round) {
        std::vector<graphio::Edge> path;
        for (int32_t v = 0; v + 1 < N; ++v) {
            path.push_back({v, v + 1, 1000000000 - round});
        }
        std::shuffle(path.begin(), path.end(), rng);
        g.edges.insert(g.edges.end(), path.begin(), path.end());
    }
    g.edges.resize(edges);
    const std::string text =
        std::to_string(g.n) + " " + std::to_string(g.edges.size()) + "\n" + edgeLines(g.edges);
    graphio::Reader in = graphio::Reader::fromMemory(text);
    std::string line;
    graphio::Writer out = graphio::Writer::toString(line);
    spancost::solveCase(*solver, in, out);
    out.flush();
    ASSERT_TRUE(ok(in));
    EXPECT_EQ(line, oracle::spancostLine(g) + "\n");
}

// A large case cut into parts, solved in any order with one ceiling between them (as workers
// finish them), and their forests combined in input order: the whole case's answer. The light
// parts that span only some of the vertices come first, so a ceiling taken from a forest that
// does not span would drop the heavy edges that the tree needs.
TEST_F(SpanningTreeCost, PartsSharingOneCeilingGiveTheWholeCaseAnswerInAnyOrder) {
    struct Case {
        const char* name;
        oracle::Graph graph;
        std::size_t parts;
    };
    std::mt19937_64 rng(29);
    oracle::Graph lightHalfFirst;
    lightHalfFirst.n = 300;
    for (int32_t e = 0; e < 40000; ++e) {
        lightHalfFirst.edges.push_back({static_cast<int32_t>(rng() % 150),
                                        static_cast<int32_t>(rng() % 150),
                                        static_cast<int32_t>(rng() % 100)});
    }
    for (int32_t e = 0; e < 40000; ++e) {
        lightHalfFirst.edges.push_back({static_cast<int32_t>(rng() % 300),
                                        static_cast<int32_t>(rng() % 300),
                                        1000 + static_cast<int32_t>(rng() % 100000)});
    }
    oracle::Graph disconnected = bridgedGroups(rng, 512, 4, 100000, 1000);
    std::erase_if(disconnected.edges, [](const graphio::Edge& e) {
        return (e.x < 128) != (e.y < 128); // every bridge out of the first group
    });
    const Case cases[] = {
        {"random groups, every part spanning", bridgedGroups(rng, 512, 2, 200000, 1000), 5},
        {"light parts over half the vertices first", lightHalfFirst, 8},
        {"no spanning tree", disconnected, 4},
    };
    for (const Case& c : cases) {
        const std::string expected = oracle::spancostLine(c.graph);
        const std::span<const graphio::Edge> all(c.graph.edges);
        std::vector<std::size_t> order(c.parts);
        std::iota(order.begin(), order.end(), std::size_t{0});
        for (int round = 0; round < 4; ++round) {
            graphio::PartBound ceiling{std::numeric_limits<std::uint64_t>::max()};
            std::vector<std::vector<std::uint64_t>> forests(c.parts);
            for (const std::size_t part : order) {
                const std::size_t from = all.size() * part / c.parts;
                const std::size_t to = all.size() * (part + 1) / c.parts;
                const std::string text = edgeLines(all.subspan(from, to - from));
                graphio::Reader in = graphio::Reader::fromMemory(text);
                // Odd rounds read each part up to its end, as a part whose bytes were guessed is.
                const bool upToEnd = round % 2 == 1;
                graphio::PartEdges edges{upToEnd ? static_cast<std::int64_t>(all.size())
                                                 : std::int64_t(to - from),
                                         upToEnd};
                forests[part] = spancost::solvePart(*solver, in, c.graph.n, edges, ceiling);
                ASSERT_TRUE(ok(in)) << c.name;
                ASSERT_EQ(edges.count, static_cast<std::int64_t>(to - from)) << c.name;
            }
            spancost::Solver folding;
            for (std::size_t part = 0; part < c.parts; ++part) {
                spancost::foldForest(folding, c.graph.n, part == 0, forests[part]);
            }
            std::string line;
            graphio::Writer out = graphio::Writer::toString(line);
            spancost::writeFolded(folding, out, c.graph.n);
            out.flush();
            EXPECT_EQ(line, expected + "\n") << c.name << ", round " << round;
            // In input order first, then in random orders.
            std::shuffle(order.begin(), order.end(), rng);
        }
    }
}

// Small nasty graphs through a stream that compacts after every key: self-loops only, one
// vertex, parallel edges, negative and extreme weights, a disconnected pair.
// Sizes around the one-word lone-vertex check (up to 64 vertices) and the insertion sort (up
// to 16 keys): a path in descending weight order, with or without a vertex left out.
TEST_F(SpanningTreeCost, LoneVertexAndFewKeysAroundTheirLimits) {
    for (const int32_t n : {2, 15, 16, 17, 18, 63, 64, 65, 128}) {
        for (const int32_t lone : {-1, 0, n - 1}) {
            oracle::Graph g;
            g.n = n;
            for (int32_t v = 0; v + 1 < n; ++v) {
                if (v != lone && v + 1 != lone) {
                    g.edges.push_back({v + 1, v, 1000 - v});
                }
            }
            EXPECT_EQ(solverLine(*solver, g), oracle::spancostLine(g))
                << "n = " << n << ", lone " << lone;
        }
    }
}

// A vertex without an edge is found before any sort or scan, wherever it lies among the bytes
// that mark the vertices; a graph without one is scanned. The scan's count of moved vertices,
// set beforehand, tells whether it ran.
TEST_F(SpanningTreeCost, LoneVertexAnswersBeforeAnyScan) {
    constexpr std::uint64_t UNTOUCHED = 12345;
    for (const int32_t n : {65, 128, 512}) {
        for (const int32_t lone : {-1, 0, 63, 64, n - 1}) {
            std::vector<std::uint64_t> keys;
            for (int32_t v = 0; v + 1 < n; ++v) {
                const int32_t x = v == lone ? (v + 2) % n : v;
                const int32_t y = v + 1 == lone ? (v + 2) % n : v + 1;
                keys.push_back(spancost::edgeKey({x, y, 7}));
            }
            solver->trees.moved = UNTOUCHED;
            const std::optional<std::int64_t> total =
                spancost::spanningTreeCost(*solver, std::span(keys), n);
            if (lone < 0) {
                EXPECT_EQ(total, std::int64_t{7} * (n - 1)) << "n = " << n;
                EXPECT_NE(solver->trees.moved, UNTOUCHED) << "n = " << n;
            } else {
                EXPECT_EQ(total, std::nullopt) << "n = " << n << ", lone " << lone;
                EXPECT_EQ(solver->trees.moved, UNTOUCHED) << "n = " << n << ", lone " << lone;
            }
        }
    }
}

TEST_F(EdgeStream, CompactingAfterEveryKeyChangesNoAnswer) {
    std::mt19937_64 rng(8);
    oracle::Shape shape;
    shape.maxVertices = 10;
    shape.maxComponents = 2;
    shape.selfLoopChance = 0.3;
    shape.parallelChance = 0.3;
    shape.minWeight = -5;
    shape.extremeChance = 0.2;
    for (int i = 0; i < 300; ++i) {
        const oracle::Graph g = oracle::randomGraph(rng, shape);
        EXPECT_EQ(streamLine(*solver, g, 1), oracle::spancostLine(g)) << oracle::batchText({g});
    }
}

// The scan of at most 16 keys among at most 16 vertices, which packs the forest into one word:
// vertex 15 in the top field, duplicate keys (whose places must not collide), ties, negative
// and extreme weights, graphs left in pieces, and the limits either side of it.
TEST_F(SpanningTreeCost, FewKeysAmongFewVerticesAgreeWithPrim) {
    struct Case {
        const char* name;
        int32_t minVertices;
        int32_t maxVertices;
        int32_t maxComponents;
        int32_t maxWeight;
        double parallelChance;
        double negativeChance;
        double extremeChance;
        double density; // further edges beyond a spanning tree
    };
    const Case cases[] = {
        {"tiny, many ties", 0, 5, 1, 2, 0.3, 0.0, 0.0, 0.3},
        {"spanning trees up to the top field", 14, 16, 1, 1000, 0.05, 0.0, 0.0, 0.0},
        {"parallel edges, so duplicate keys", 2, 8, 1, 1, 0.8, 0.0, 0.0, 0.2},
        {"in pieces", 2, 16, 3, 9, 0.1, 0.0, 0.0, 0.05},
        {"negative weights", 2, 16, 1, 9, 0.1, 0.5, 0.0, 0.05},
        {"extreme weights", 2, 16, 1, 9, 0.1, 0.0, 0.5, 0.05},
        {"just past the limits", 15, 18, 1, 9, 0.2, 0.1, 0.1, 0.0},
    };
    std::mt19937_64 rng(19);
    int fewPathCases = 0;
    for (const Case& c : cases) {
        oracle::Shape shape;
        shape.minVertices = c.minVertices;
        shape.maxVertices = c.maxVertices;
        shape.maxComponents = c.maxComponents;
        shape.parallelChance = c.parallelChance;
        shape.maxWeight = c.maxWeight;
        shape.negativeChance = c.negativeChance;
        shape.extremeChance = c.extremeChance;
        shape.density = c.density;
        for (int round = 0; round < 400; ++round) {
            oracle::Graph g = oracle::randomGraph(rng, shape);
            if (g.edges.size() > 17) {
                g.edges.resize(17 - static_cast<std::size_t>(round % 3));
            }
            if (g.n <= 16 && g.edges.size() <= 16) {
                ++fewPathCases;
            }
            std::vector<std::uint64_t> keys;
            for (const graphio::Edge& e : g.edges) {
                keys.push_back(spancost::edgeKey(e));
            }
            const std::string expected = oracle::spancostLine(g);
            const std::optional<std::int64_t> total =
                spancost::spanningTreeCost(*solver, std::span(keys), g.n);
            const std::string got = !total       ? "no solution"
                                    : *total < 0 ? "no solution"
                                                 : std::to_string(*total);
            ASSERT_EQ(got, expected) << c.name << "\n" << oracle::batchText({g});
        }
    }
    EXPECT_GT(fewPathCases, 2000); // most cases took the few-keys scan
}

// A path whose edges come in order, so that every join meets one tree that holds all the
// vertices joined so far: whichever endpoint comes first, the lone vertex moves, not the tree
// (the other way round would move n^2 / 2 vertices in all).
TEST_F(SpanningTreeCost, JoinsMoveTheSmallerTreeWhicheverEndpointComesFirst) {
    constexpr int32_t N = graphio::MAX_VERTICES;
    for (const bool grownTreeFirst : {true, false}) {
        std::vector<std::uint64_t> keys;
        for (int32_t v = 0; v + 1 < N; ++v) {
            const graphio::Edge e =
                grownTreeFirst ? graphio::Edge{v, v + 1, v} : graphio::Edge{v + 1, v, v};
            keys.push_back(spancost::edgeKey(e));
        }
        EXPECT_EQ(spancost::spanningTreeCost(*solver, std::span(keys), N),
                  std::int64_t{N - 1} * (N - 2) / 2);
        EXPECT_EQ(solver->trees.moved, std::uint64_t{N - 1}) << grownTreeFirst;
    }
}

// One block of the order built against evenly spaced pivots, against the same keys shuffled:
// the same answer, and the filter passes over at most twice as many keys (work, not time).
TEST_F(SpanningTreeCost, NoKeyOrderCostsTheFilterTwiceTheShuffledOrder) {
    std::mt19937_64 rng(13);
    const std::vector<graphio::Edge> edges = spancost::adversarialEdges(1, rng());
    std::vector<std::uint64_t> hostile;
    hostile.reserve(edges.size());
    for (const graphio::Edge& e : edges) {
        hostile.push_back(spancost::edgeKey(e));
    }
    std::vector<std::uint64_t> shuffled = hostile;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const auto workOf = [this](std::vector<std::uint64_t>& keys) {
        solver->stream.filterWork = 0;
        const std::optional<std::int64_t> total =
            spancost::spanningTreeCost(*solver, std::span(keys), graphio::MAX_VERTICES);
        return std::pair(total, solver->stream.filterWork);
    };
    const auto [hostileTotal, hostileWork] = workOf(hostile);
    const auto [shuffledTotal, shuffledWork] = workOf(shuffled);
    EXPECT_EQ(hostileTotal, shuffledTotal);
    EXPECT_LE(hostileWork, 2 * shuffledWork);
    EXPECT_EQ(spancost::answerLine(*solver, graphio::MAX_VERTICES, edges),
              oracle::spancostLine({graphio::MAX_VERTICES, edges}));
}

} // namespace
