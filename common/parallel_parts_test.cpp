// One large case in parts: read by its workers from guesses at where the parts start, or
// streamed while the reading thread reads on, it gives the one-thread outcome.
#include "parallel_batch.h"

#include "parallel_runs.h"
#include "parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using paralleltest::blockedInRead;
using paralleltest::edgeValue;
using paralleltest::foldEdges;
using paralleltest::foldSumsOfParts;
using paralleltest::happensInTime;
using paralleltest::newSplittingSumSolver;
using paralleltest::newSumSolver;
using paralleltest::oneThread;
using paralleltest::Outcome;
using paralleltest::parallel;
using paralleltest::parallelFromPipe;

// A large case read from a file is read in parts from guesses at where they start, cut after the
// last token before a line end; laid out otherwise, or with an error, or ending inside a part, the
// parts from there on are counted first: every layout gives the one-thread outcome. The three
// small cases after the large one have fifteen tokens, so that a part that reaches past the
// large case's end still holds whole edges.
TEST(ParallelBatch, PartsReadFromGuessesGiveTheOneThreadOutcome) {
    std::mt19937_64 rng(47);
    std::vector<std::string> edges;
    edges.reserve(400);
    for (int e = 0; e < 400; ++e) {
        edges.push_back(std::to_string(1 + rng() % 9) + " " + std::to_string(1 + rng() % 9) + " " +
                        std::to_string(rng() % 1000));
    }
    const auto largeCase = [&](const std::string& lineEnd) {
        std::string text = "9 " + std::to_string(edges.size()) + "\n";
        for (const std::string& edge : edges) {
            text += edge + lineEnd;
        }
        return text;
    };
    const std::string after = "2 1\n1 2 7\n2 1\n2 1 8\n3 1\n3 1 9\n";
    const auto batchOf = [&](const std::string& large) { return "4\n" + large + after; };
    const std::string lines = largeCase("\n");
    const std::size_t middle = lines.find('\n', lines.size() / 2) + 1;
    const std::size_t late = lines.find('\n', lines.size() * 4 / 5) + 1;
    const auto changed = [&](std::size_t at, std::size_t length, const std::string& with) {
        std::string large = lines;
        large.replace(at, length, with);
        return batchOf(large);
    };
    std::string oneLine = lines;
    std::replace(oneLine.begin() + static_cast<std::ptrdiff_t>(lines.find('\n') + 1), oneLine.end(),
                 '\n', ' ');
    struct Case {
        const char* name;
        std::string batch;
    };
    const Case cases[] = {
        {"an edge a line", batchOf(lines)},
        {"an edge a line, the case last in the file", "1\n" + lines},
        {"the last line end left out", "1\n" + lines.substr(0, lines.size() - 1)},
        {"white space before each line end", batchOf(largeCase(" \t\r\n"))},
        {"an edge over two lines", changed(lines.find(' ', middle), 1, "\n")},
        {"line ends further apart than a cut is looked for",
         changed(middle, 0, "\n\n" + std::string(300, ' ') + "\n")},
        {"a token longer than a cut is looked for", changed(middle, 0, std::string(300, '0'))},
        {"junk late in the case", changed(late, 1, "x")},
        {"cut short late in the case", batchOf(lines.substr(0, late + 2))},
        {"cut short after a whole edge", "1\n" + lines.substr(0, late)},
        {"cut short right after a token", "1\n" + lines.substr(0, late - 1)},
        {"junk after the case", batchOf(lines) + "x"},
        {"junk in the next case's header", "4\n" + lines + "2 x\n" + after.substr(4)},
        {"the edges on one line", batchOf(oneLine)},
    };
    const graphio::ParallelLimits tiny{64, 96, 2, 2, 5};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // White space of every length before the last line end, so that some part's cut falls
    // right at the large case's end, with more cases after it.
    for (std::size_t pad = 0; pad < 200; pad += 5) {
        all.push_back({"white space before the last line end",
                       changed(lines.size() - 1, 0, std::string(pad, ' '))});
    }
    for (const Case& c : all) {
        const Outcome expected = oneThread(c.batch);
        for (const int workers : {1, 3, 8}) {
            for (const std::size_t blockSize : {std::size_t{64}, std::size_t{1000}}) {
                EXPECT_EQ(parallel(c.batch, workers, tiny, blockSize, newSplittingSumSolver),
                          expected)
                    << c.name << ", " << c.batch.size() << " bytes, " << workers
                    << " workers, block " << blockSize;
            }
        }
    }
}

// A large case goes out in parts; when the pipe runs dry in the middle of it, the reading thread
// reads on at once instead of waiting for the case's earlier parts, which answer nothing before
// its last part. Here the first part is solved only once the reading thread is seen blocked in
// read(2) on the dry pipe, and the rest of the case is written only after that.
TEST(ParallelBatch, ReadsOnWhileTheEarlierPartsOfACaseAreSolved) {
    // Five parts of four: a lone case of fewer parts is solved on the reading thread.
    constexpr int EDGES = 20;
    std::string firstBytes = "1\n3 " + std::to_string(EDGES) + "\n";
    std::string restBytes;
    for (int e = 0; e < EDGES; ++e) {
        // Weight e, so that a part knows itself by its first edge; the first part and half the
        // second come first.
        (e < 6 ? firstBytes : restBytes) += "1 2 " + std::to_string(e) + "\n";
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t reading = ::gettid();
    std::atomic<bool> firstPartStarted{false};
    std::atomic<bool> restWritten{false};
    std::atomic<bool> readOnMeanwhile{false};
    const graphio::SolverFactory newSolver = [&] {
        graphio::CaseSolvers solvers = newSumSolver();
        solvers.solvePart = [&](graphio::Reader& in, int32_t n, graphio::PartEdges& edges,
                                graphio::PartBound& /*bound*/) {
            const graphio::Edge first = graphio::readEdge(in, n);
            if (first.z == 0) {
                readOnMeanwhile = happensInTime([&] { return blockedInRead(reading); });
                firstPartStarted = true;
            }
            graphio::PartEdges rest{edges.count - 1, edges.upToEnd};
            graphio::PartSummary summary = foldEdges(in, n, rest, {edgeValue(first), 31});
            edges.count = rest.count + 1;
            return summary;
        };
        foldSumsOfParts(solvers);
        return solvers;
    };
    const graphio::ParallelLimits partsOfFour{64, 4096, 4, 4, 4};
    const Outcome got = parallelFromPipe(firstBytes, restBytes, firstPartStarted, 3, partsOfFour,
                                         newSolver, ends, restWritten);
    EXPECT_TRUE(readOnMeanwhile);
    EXPECT_EQ(got, oneThread(firstBytes + restBytes));
}

} // namespace
