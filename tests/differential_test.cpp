// Both programs against the oracle on seeded random batches, through the real built programs.
// Each scenario stresses one kind of nasty graph; a failure names the seed that rebuilds its
// batch and, for a small case, the case itself.
#include "child.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Program {
    const char* name;
    const char* path;
    std::string (*answer)(const oracle::Graph&);
};

const Program PROGRAMS[] = {
    {"spancost", SPANCOST_PATH, oracle::spancostLine},
    {"diameter", DIAMETER_PATH, oracle::diameterLine},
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
void expectOracleAnswers(const Program& program, const std::vector<oracle::Graph>& graphs,
                         const std::string& label) {
    const testsupport::Outcome outcome = testsupport::run(program.path, oracle::batchText(graphs));
    ASSERT_FALSE(outcome.timedOut) << label;
    EXPECT_EQ(outcome.status, 0) << label;
    EXPECT_EQ(outcome.err, "") << label;
    const std::vector<std::string> lines = linesOf(outcome.out);
    ASSERT_EQ(lines.size(), graphs.size()) << label;
    int shown = 0;
    for (std::size_t i = 0; i < graphs.size() && shown < 5; ++i) {
        const std::string expected = program.answer(graphs[i]);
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

oracle::Shape tinyTies() {
    oracle::Shape shape;
    shape.maxVertices = 4;
    shape.maxComponents = 2;
    shape.density = 0.6;
    shape.selfLoopChance = 0.2;
    shape.parallelChance = 0.4;
    shape.maxWeight = 3;
    return shape;
}

oracle::Shape mixedSigns() {
    oracle::Shape shape;
    shape.maxVertices = 12;
    shape.minWeight = -3;
    shape.maxWeight = 12;
    return shape;
}

oracle::Shape rareNegatives() {
    oracle::Shape shape;
    shape.minVertices = 1;
    shape.maxVertices = 12;
    shape.maxWeight = 50;
    shape.negativeChance = 0.01;
    shape.selfLoopChance = 0.2;
    return shape;
}

oracle::Shape scatteredGroups() {
    oracle::Shape shape;
    shape.minVertices = 2;
    shape.maxVertices = 24;
    shape.maxComponents = 4;
    shape.treeChance = 0.9;
    shape.density = 0.15;
    shape.maxWeight = 100;
    return shape;
}

oracle::Shape sparseNoTree() {
    oracle::Shape shape;
    shape.minVertices = 1;
    shape.maxVertices = 30;
    shape.treeChance = 0.0;
    shape.density = 0.25;
    shape.maxWeight = 20;
    return shape;
}

oracle::Shape denseParallel() {
    oracle::Shape shape;
    shape.minVertices = 10;
    shape.maxVertices = 60;
    shape.density = 0.7;
    shape.parallelChance = 0.3;
    shape.maxWeight = 1000;
    return shape;
}

oracle::Shape extremeWeights() {
    oracle::Shape shape;
    shape.minVertices = 1;
    shape.maxVertices = 8;
    shape.treeChance = 0.9;
    shape.extremeChance = 0.6;
    return shape;
}

// Paths and small cycles of edges near a half or a third of 1061109567, so that the sums
// land just below, on and just above the point where diameter stops answering.
oracle::Shape straddlingSums() {
    oracle::Shape shape;
    shape.minVertices = 2;
    shape.maxVertices = 5;
    shape.treeChance = 1.0;
    shape.density = 0.2;
    shape.selfLoopChance = 0.0;
    shape.parallelChance = 0.2;
    shape.maxWeight = 3;
    shape.extremeChance = 0.85;
    shape.anchors = {353703189, 530554783, 1061109567};
    return shape;
}

// Near the limit of 512 vertices, sparse enough for the oracle in a Debug build.
oracle::Shape fullSize() {
    oracle::Shape shape;
    shape.minVertices = 500;
    shape.maxVertices = 512;
    shape.maxComponents = 2;
    shape.treeChance = 1.0;
    shape.density = 0.004;
    shape.selfLoopChance = 0.01;
    shape.parallelChance = 0.05;
    shape.maxWeight = 1000;
    shape.extremeChance = 0.002;
    return shape;
}

struct Scenario {
    const char* name;
    oracle::Shape shape;
    int batches;
    int casesPerBatch;
};

TEST(BothPrograms, AgreeWithTheOracleOnRandomBatches) {
    const Scenario scenarios[] = {
        {"tiny graphs, many ties", tinyTies(), 4, 60},
        {"mixed signs", mixedSigns(), 3, 40},
        {"rare negative edges", rareNegatives(), 3, 40},
        {"scattered groups", scatteredGroups(), 3, 30},
        {"sparse, no tree laid", sparseNoTree(), 3, 30},
        {"dense with parallel edges", denseParallel(), 2, 10},
        {"extreme weights", extremeWeights(), 4, 50},
        {"sums straddling the limit", straddlingSums(), 4, 50},
        {"full size", fullSize(), 1, 3},
    };
    std::uint64_t seed = 20261222;
    for (const Scenario& scenario : scenarios) {
        for (int b = 0; b < scenario.batches; ++b, ++seed) {
            const auto graphs = randomBatch(seed, scenario.shape, scenario.casesPerBatch);
            for (const Program& program : PROGRAMS) {
                expectOracleAnswers(program, graphs,
                                    std::string(program.name) + ", " + scenario.name + ", seed " +
                                        std::to_string(seed));
            }
        }
    }
}

// Tables are reused across the batch: a full-size case, then thousands of tiny ones, then a
// middle-sized one and tiny ones again, must each answer as if run alone.
TEST(BothPrograms, AgreeWithTheOracleOnThousandsOfTinyCasesAfterLargeOnes) {
    const std::uint64_t seed = 7;
    std::mt19937_64 rng(seed);
    oracle::Shape large = fullSize();
    large.minVertices = large.maxVertices = 512;
    large.maxComponents = 1;
    oracle::Shape middle = scatteredGroups();
    middle.minVertices = middle.maxVertices = 100;
    const oracle::Shape tiny = tinyTies();
    std::vector<oracle::Graph> graphs;
    graphs.push_back(oracle::randomGraph(rng, large));
    for (int i = 0; i < 2500; ++i) {
        graphs.push_back(oracle::randomGraph(rng, tiny));
    }
    graphs.push_back(oracle::randomGraph(rng, middle));
    for (int i = 0; i < 2500; ++i) {
        graphs.push_back(oracle::randomGraph(rng, tiny));
    }
    for (const Program& program : PROGRAMS) {
        expectOracleAnswers(program, graphs,
                            std::string(program.name) + ", seed " + std::to_string(seed));
    }
}

} // namespace
