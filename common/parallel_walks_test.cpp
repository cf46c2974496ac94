// Stretches of a file walked ahead by the workers: every wrong guess at where a stretch's first
// case starts is found wrong, a walk stops where it must, and errors are placed as on one
// thread.
#include "parallel_batch.h"

#include "parallel_runs.h"
#include "parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <thread>

namespace {

using paralleltest::largeCasesBatch;
using paralleltest::Layout;
using paralleltest::newSumSolver;
using paralleltest::oneThread;
using paralleltest::Outcome;
using paralleltest::parallel;
using paralleltest::scoutedInSmallStretches;
using paralleltest::spoiled;
using paralleltest::sumCaseAfter;

// Cases found and solved by walks ahead of the reading thread, from guesses at where stretches
// of the file start, answer as on one thread: every guess that is wrong is found wrong, the
// batch's test count cuts the cases found where it says, and an error anywhere in them stops the
// batch as there. The cases are of hundreds of edges, of thousands (which reach past a stretch's
// end), or of a few (thousands to a stretch).
TEST(ParallelBatch, CasesFoundAheadGiveTheOneThreadOutcome) {
    std::mt19937_64 rng(61);
    graphio::ParallelLimits longer;
    longer.scoutBytes = 128 * 1024;
    for (const Layout layout : {Layout::LINES, Layout::CRLF, Layout::BLANK_LINES,
                                Layout::SPLIT_EDGES, Layout::CASES_ON_A_LINE, Layout::LONG_GAP}) {
        for (int round = 0; round < 14; ++round) {
            const bool longCases = round == 8 || round == 9;
            const bool fewEdges = round >= 10;
            const graphio::ParallelLimits limits = longCases ? longer : scoutedInSmallStretches();
            std::string batch =
                longCases  ? largeCasesBatch(rng, 40, layout, nullptr, 1500, 2600)
                : fewEdges ? largeCasesBatch(rng, 3000 + static_cast<int>(rng() % 2000), layout,
                                             nullptr, 0, 12)
                           : largeCasesBatch(rng, 20 + static_cast<int>(rng() % 40), layout);
            if (round % 4 == 1) {
                // A test count below the cases that follow, or above: the cases found past the
                // count are never solved, and the input ends inside a case the count asks for.
                const int count = round % 8 == 1 ? 5 + static_cast<int>(rng() % 30) : 200;
                batch = std::to_string(count) + batch.substr(batch.find('\n'));
            }
            if (round % 2 == 1) {
                batch = spoiled(rng, batch);
            }
            const Outcome expected = oneThread(batch);
            for (const int workers : {1, 2, 3, 8}) {
                const std::size_t blockSize = 64 + rng() % 70000;
                const Outcome got = parallel(batch, workers, limits, blockSize, newSumSolver);
                ASSERT_EQ(got.lines, expected.lines)
                    << "layout " << static_cast<int>(layout) << ", round " << round << ", "
                    << workers << " workers, block " << blockSize;
                ASSERT_EQ(got.error, expected.error)
                    << "layout " << static_cast<int>(layout) << ", round " << round << ", "
                    << workers << " workers, block " << blockSize;
            }
        }
    }
}

// The last case of a stretch's walk ends just before the stretch after next, and white space
// runs on past that stretch's start to the next header: the stretch between holds no header to
// guess, so the cases after the walk's go the general way. Line ends in that white space still
// count.
TEST(ParallelBatch, WhiteSpaceOverAStretchEndAfterALongCaseIsNotLost) {
    std::mt19937_64 rng(67);
    const graphio::ParallelLimits limits = scoutedInSmallStretches();
    const std::size_t stretch = limits.scoutBytes;
    const std::string count = "32\n";
    const std::size_t from = count.size() - 1; // the first stretch starts after the count
    // A first case whose end leaves the walk's last block of its first three reads cut short.
    std::string first;
    do {
        first = largeCasesBatch(rng, 1, Layout::LINES);
        first = first.substr(first.find('\n') + 1);
    } while ((2 * stretch - first.size()) % 64 == 0);
    // A case of single-byte edges that the walk finds only in its fourth read, ending with its
    // last token right before the third stretch.
    const std::size_t caseStart = count.size() + first.size();
    const std::size_t lastEnd = from + 2 * stretch - 1;
    const std::size_t edges = (lastEnd - caseStart - 16) / 6;
    std::string header = "1 " + std::to_string(edges);
    const std::size_t edgeBytes = 6 * edges - 1;
    header += std::string(lastEnd - caseStart - edgeBytes - header.size() - 1, ' ') + "\n";
    std::string batch = count + first + header;
    for (std::size_t e = 0; e < edges; ++e) {
        batch += e + 1 < edges ? "1 1 1\n" : "1 1 1";
    }
    ASSERT_EQ(batch.size(), lastEnd);
    batch += "\n" + std::string(99, ' ') + "\n";
    const std::string rest = largeCasesBatch(rng, 30, Layout::LINES);
    batch += rest.substr(rest.find('\n') + 1);
    batch[batch.rfind(' ') + 1] = 'x'; // an error placed from where the cases before it end
    const Outcome expected = oneThread(batch);
    ASSERT_NE(expected.error, "");
    for (const int workers : {1, 2, 8}) {
        const Outcome got = parallel(batch, workers, limits, 4096, newSumSolver);
        EXPECT_EQ(got.lines, expected.lines) << workers << " workers";
        EXPECT_EQ(got.error, expected.error) << workers << " workers";
    }
}

// A walk that stops at a case with an error gives the reading thread the cases before it, which
// then places the error from where they end: here on the same line, where the column counts.
TEST(ParallelBatch, AnErrorThatStopsAWalkIsPlacedAsOnOneThread) {
    graphio::ParallelLimits limits;
    limits.scoutBytes = 128 * 1024; // the walk reads pieces of 64 KiB
    std::string line;
    int cases = 0;
    for (; line.size() < 5 * limits.scoutBytes; ++cases) {
        line += "2 1 1 2 5 ";
    }
    for (const std::size_t at : {std::size_t{1000}, std::size_t{100000}, limits.scoutBytes - 3}) {
        std::string batch = std::to_string(cases) + "\n" + line;
        batch[batch.find(' ', at) + 1] = 'x';
        const Outcome expected = oneThread(batch);
        ASSERT_NE(expected.error, "");
        for (const int workers : {1, 3}) {
            const Outcome got = parallel(batch, workers, limits, 4096, newSumSolver);
            EXPECT_EQ(got, expected) << workers << " workers, error near byte " << at;
        }
    }
}

// Cases of one edge, `oneEdgeCase` each, added until the batch holds `size` bytes; how many.
int addOneEdgeCases(std::string& batch, std::size_t size, const std::string& oneEdgeCase) {
    int cases = 0;
    for (; batch.size() < size; ++cases) {
        batch += oneEdgeCase;
    }
    return cases;
}

// The batch, whose first line "COUNT" becomes its count of `cases`, gives the one-thread lines
// with 1, 3 and 8 workers, and no error.
void expectOneThreadLinesOfCounted(std::string batch, int cases,
                                   const graphio::ParallelLimits& limits) {
    batch.replace(0, 5, std::to_string(cases));
    const Outcome expected = oneThread(batch);
    ASSERT_EQ(expected.error, "");
    for (const int workers : {1, 3, 8}) {
        const Outcome got = parallel(batch, workers, limits, 4096, newSumSolver);
        EXPECT_EQ(got, expected) << workers << " workers";
    }
}

// A walk reads its stretch 64 KiB at a time. A guessed header whose line ends in the next piece
// than its first token is read again from that token.
TEST(ParallelBatch, AGuessedHeaderOverTwoPiecesIsReadWhole) {
    graphio::ParallelLimits limits;
    limits.scoutBytes = 128 * 1024;
    const std::size_t stretch = limits.scoutBytes;
    std::string batch = "COUNT\n";
    const std::size_t from = batch.size() - 1; // the first stretch starts after the count
    int cases = addOneEdgeCases(batch, from + stretch - 1000, "2 1\n1 2 5\n");
    // A case of edges up to the header that the second stretch's walk guesses: its "2 " ends
    // the walk's first piece, and its "1\n" begins the second.
    const std::size_t header = from + stretch + 65536 - 2;
    const std::size_t caseStart = batch.size();
    const std::size_t edges = (header - caseStart - 20) / 6;
    std::string line = "2 " + std::to_string(edges);
    line += std::string(header - caseStart - 6 * edges - line.size() - 1, ' ') + "\n";
    batch += line;
    for (std::size_t e = 0; e < edges; ++e) {
        batch += "1 2 1\n";
    }
    ++cases;
    ASSERT_EQ(batch.size(), header);
    cases += addOneEdgeCases(batch, from + 5 * stretch, "2 1\n1 2 7\n");
    expectOneThreadLinesOfCounted(batch, cases, limits);
}

// A walk reads no further than a stretch's length past its stretch's end. A case whose last
// weight crosses that point is cut there, and must not be taken for a case that ends with the
// weight's first digit: the reading thread takes it, as it does any case that stops a walk.
TEST(ParallelBatch, AWalkDoesNotEndACaseWhereItMayReadNoFurther) {
    const graphio::ParallelLimits limits = scoutedInSmallStretches();
    const std::size_t stretch = limits.scoutBytes;
    std::string batch = "COUNT\n";
    const std::size_t from = batch.size() - 1; // the first stretch starts after the count
    int cases = addOneEdgeCases(batch, from + stretch - 1000, "2 1\n1 2 5\n");
    // Its last weight is "17", whose "1" is the last byte the first stretch's walk may read.
    const std::size_t firstDigit = from + 2 * stretch - 1;
    const std::size_t caseStart = batch.size();
    const std::size_t edges = (firstDigit - caseStart - 20) / 6 + 1;
    std::string header = "2 " + std::to_string(edges);
    header += std::string(firstDigit - caseStart - 6 * (edges - 1) - 4 - header.size() - 1, ' ');
    batch += header + "\n";
    for (std::size_t e = 0; e + 1 < edges; ++e) {
        batch += "1 2 1\n";
    }
    batch += "1 2 17\n";
    ++cases;
    ASSERT_EQ(batch.substr(firstDigit, 2), "17");
    cases += addOneEdgeCases(batch, from + 6 * stretch, "2 1\n1 2 5\n");
    expectOneThreadLinesOfCounted(batch, cases, limits);
}

// A case of a large one's edges, all "5 5 5", read from a guess at one of its lines of two
// tokens: a walk whose guess is wrong reads it as cases of 5 vertices and 5 edges.
constexpr graphio::CaseHeader WRONG_CASE{5, 5};

const std::string WRONG_CASES_BLOCK = "5 5\n5 5 5\n5 5 5\n5 5 5\n5 5 5\n5 5 5\n";

// The case of 5 vertices and `edges` edges laid out as WRONG_CASES_BLOCKs, of at least `size`
// bytes; `edges` comes out a multiple of 17, the block's tokens.
std::string caseOfWrongCases(std::size_t size) {
    std::string body;
    std::size_t blocks = 0;
    for (; body.size() < size || blocks % 3 != 0; ++blocks) {
        body += WRONG_CASES_BLOCK;
    }
    return "5 " + std::to_string(blocks * 17 / 3) + "\n" + body;
}

// A walk whose guess is found wrong, or whose cases come after one that stopped an earlier walk,
// is dropped: it stops after the case it is in, and the reading thread does not wait for the
// rest of its stretch. Read from a wrong guess, a stretch may hold far costlier cases than its
// real ones (shortest paths of 512 vertices in 6 KB); here each such case takes a millisecond,
// and is counted. The large case either reaches further than the first walk may read, which
// stops that walk, or ends inside the second stretch, after which the second walk's cases would
// all read well.
TEST(ParallelBatch, AWalkThatWentWrongStopsAfterTheCaseItIsIn) {
    const graphio::ParallelLimits limits = scoutedInSmallStretches();
    const std::size_t stretch = limits.scoutBytes;
    const std::size_t wrongInAStretch = stretch / WRONG_CASES_BLOCK.size();
    for (const std::size_t largeCase : {5 * stretch, stretch}) {
        std::string batch = "COUNT\n";
        int cases = addOneEdgeCases(batch, stretch - stretch / 8, "2 1\n1 2 5\n");
        batch += caseOfWrongCases(largeCase);
        ++cases;
        cases += addOneEdgeCases(batch, batch.size() + 4 * stretch, "2 1\n1 2 7\n");
        batch.replace(0, 5, std::to_string(cases));
        const Outcome expected = oneThread(batch);
        ASSERT_EQ(expected.error, "");
        for (const int workers : {1, 3, 8}) {
            std::atomic<int> wrongCases = 0;
            const graphio::SolverFactory countingWrongCases = [&wrongCases] {
                return graphio::CaseSolvers{
                    [&wrongCases](graphio::Reader& in, graphio::Writer& out) {
                        const graphio::CaseHeader header = graphio::readCaseHeader(in);
                        if (header.n == WRONG_CASE.n && header.m == WRONG_CASE.m) {
                            ++wrongCases;
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        sumCaseAfter(header, in, out);
                    },
                    {},
                    {},
                    {},
                    {}};
            };
            const Outcome got = parallel(batch, workers, limits, 4096, countingWrongCases);
            EXPECT_EQ(got, expected) << workers << " workers, large case of " << largeCase;
            // Each walk's thread may have read a few of them before the walk is dropped; all of
            // a stretch's would be a tenth of that stretch's.
            EXPECT_LT(wrongCases.load(), workers * static_cast<int>(wrongInAStretch / 10))
                << workers << " workers, large case of " << largeCase;
        }
    }
}

} // namespace
