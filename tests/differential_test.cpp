// Both programs against the oracle on seeded random batches, through the real built programs.
// Each scenario stresses one kind of nasty graph; a failure names the seed that rebuilds its
// batch and, for a small case, the case itself.
#include "child.h"
#include "oracle.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each program with the oracle's answer for it.
struct Checked {
    const testsupport::Program& program;
    std::string (*answer)(const oracle::Graph&);
};

const Checked CHECKED[] = {
    {testsupport::SPANCOST, oracle::spancostLine},
    {testsupport::DIAMETER, oracle::diameterLine},
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs the batch through the program and compares every line with the oracle's answer.
void expectOracleAnswers(const Checked& checked, const std::vector<oracle::Graph>& graphs,
                         const std::string& label) {
    const testsupport::Outcome outcome =
        testsupport::run(checked.program.path, oracle::batchText(graphs));
    ASSERT_FALSE(outcome.timedOut) << label;
    EXPECT_EQ(outcome.status, 0) << label;
    EXPECT_EQ(outcome.err, "") << label;
    const std::vector<std::string> lines = linesOf(outcome.out);
    ASSERT_EQ(lines.size(), graphs.size()) << label;
    int shown = 0;
    for (std::size_t i = 0; i < graphs.size() && shown < 5; ++i) {
        const std::string expected = checked.answer(graphs[i]);
        if (lines[i] != expected) {
            ++shown;
            const std::string text =
                graphs[i].n <= 16 ? "\n" + oracle::batchText({graphs[i]}) : std::string();
            ADD_FAILURE() << label << ", case " << i + 1 << ": expected \"" << expected
                          << "\", got \"" << lines[i] << "\"" << text;
        }
    }
}

std::vector<oracle::Graph> randomBatch(std::uint64_t seed, const oracle::Shape& shape, int count) {
    std::mt19937_64 rng(seed);
    std::vector<oracle::Graph> graphs;
    graphs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        graphs.push_back(oracle::randomGraph(rng, shape));
    }
    return graphs;
}

// The graph shapes the scenarios draw from, each stressing one kind of nasty graph.
const oracle::Shape TINY_TIES{.maxVertices = 4,
                              .maxComponents = 2,
                              .density = 0.6,
                              .selfLoopChance = 0.2,
                              .parallelChance = 0.4,
                              .maxWeight = 3};
const oracle::Shape MIXED_SIGNS{.maxVertices = 12, .minWeight = -3, .maxWeight = 12};
const oracle::Shape RARE_NEGATIVES{.minVertices = 1,
                                   .maxVertices = 12,
                                   .selfLoopChance = 0.2,
                                   .maxWeight = 50,
                                   .negativeChance = 0.01};
const oracle::Shape SCATTERED_GROUPS{.minVertices = 2,
                                     .maxVertices = 24,
                                     .maxComponents = 4,
                                     .treeChance = 0.9,
                                     .density = 0.15,
                                     .maxWeight = 100};
const oracle::Shape SPARSE_NO_TREE{
    .minVertices = 1, .maxVertices = 30, .treeChance = 0.0, .density = 0.25, .maxWeight = 20};
const oracle::Shape DENSE_PARALLEL{
    .minVertices = 10, .maxVertices = 60, .density = 0.7, .parallelChance = 0.3, .maxWeight = 1000};
const oracle::Shape EXTREME_WEIGHTS{
    .minVertices = 1, .maxVertices = 8, .treeChance = 0.9, .extremeChance = 0.6};
// Paths and small cycles of edges near a half or a third of 1061109567, so that the sums
// land just below, on and just above the point where diameter stops answering.
const oracle::Shape STRADDLING_SUMS{.minVertices = 2,
                                    .maxVertices = 5,
                                    .treeChance = 1.0,
                                    .density = 0.2,
                                    .selfLoopChance = 0.0,
                                    .parallelChance = 0.2,
                                    .maxWeight = 3,
                                    .extremeChance = 0.85,
                                    .anchors = {353703189, 530554783, 1061109567}};
// Near the limit of 512 vertices, sparse enough for the oracle in a Debug build.
const oracle::Shape FULL_SIZE{.minVertices = 500,
                              .maxVertices = 512,
                              .maxComponents = 2,
                              .treeChance = 1.0,
                              .density = 0.004,
                              .selfLoopChance = 0.01,
                              .parallelChance = 0.05,
                              .maxWeight = 1000,
                              .extremeChance = 0.002};

struct Scenario {
    const char* name;
    oracle::Shape shape;
    int batches;
    int casesPerBatch;
};

TEST(BothPrograms, AgreeWithTheOracleOnRandomBatches) {
    const Scenario scenarios[] = {
        {"tiny graphs, many ties", TINY_TIES, 4, 60},
        {"mixed signs", MIXED_SIGNS, 3, 40},
        {"rare negative edges", RARE_NEGATIVES, 3, 40},
        {"scattered groups", SCATTERED_GROUPS, 3, 30},
        {"sparse, no tree laid", SPARSE_NO_TREE, 3, 30},
        {"dense with parallel edges", DENSE_PARALLEL, 2, 10},
        {"extreme weights", EXTREME_WEIGHTS, 4, 50},
        {"sums straddling the limit", STRADDLING_SUMS, 4, 50},
        {"full size", FULL_SIZE, 1, 3},
    };
    std::uint64_t seed = 20261222;
    for (const Scenario& scenario : scenarios) {
        for (int b = 0; b < scenario.batches; ++b, ++seed) {
            const auto graphs = randomBatch(seed, scenario.shape, scenario.casesPerBatch);
            for (const Checked& checked : CHECKED) {
                expectOracleAnswers(checked, graphs,
                                    std::string(checked.program.name) + ", " + scenario.name +
                                        ", seed " + std::to_string(seed));
            }
        }
    }
}

// Tables are reused across the batch: a full-size case, then thousands of tiny ones, then a
// middle-sized one and tiny ones again, must each answer as if run alone.
TEST(BothPrograms, AgreeWithTheOracleOnThousandsOfTinyCasesAfterLargeOnes) {
    const std::uint64_t seed = 7;
    std::mt19937_64 rng(seed);
    oracle::Shape large = FULL_SIZE;
    large.minVertices = large.maxVertices = 512;
    large.maxComponents = 1;
    oracle::Shape middle = SCATTERED_GROUPS;
    middle.minVertices = middle.maxVertices = 100;
    const oracle::Shape tiny = TINY_TIES;
    std::vector<oracle::Graph> graphs;
    graphs.push_back(oracle::randomGraph(rng, large));
    for (int i = 0; i < 2500; ++i) {
        graphs.push_back(oracle::randomGraph(rng, tiny));
    }
    graphs.push_back(oracle::randomGraph(rng, middle));
    for (int i = 0; i < 2500; ++i) {
        graphs.push_back(oracle::randomGraph(rng, tiny));
    }
    for (const Checked& checked : CHECKED) {
        expectOracleAnswers(checked, graphs,
                            std::string(checked.program.name) + ", seed " + std::to_string(seed));
    }
}

} // namespace
