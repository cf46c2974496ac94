// The parallel batch held to the one-thread batch on the same bytes: the same lines and the
// same error, whatever the number of workers and wherever jobs, pieces and read blocks cut the
// input. The solver here sums each case's numbers, so every number read shows in the lines.
#include "parallel_batch.h"

#include "parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::uint64_t edgeValue(const graphio::Edge& e) {
    return static_cast<std::uint64_t>(e.x * 7 + e.y * 3) + static_cast<std::uint64_t>(e.z);
}

void sumCaseAfter(graphio::CaseHeader header, graphio::Reader& in, graphio::Writer& out) {
    // Unsigned, so that a long case's sum wraps instead of overflowing.
    auto sum = static_cast<std::uint64_t>(header.n * 1000003LL + header.m);
    for (int32_t m = header.m; m > 0 && ok(in); --m) {
        const graphio::Edge e = graphio::readEdge(in, header.n);
        sum = sum * 31 + edgeValue(e);
    }
    if (ok(in)) {
        graphio::writeValue(out, static_cast<std::int64_t>(sum));
    }
}

void sumCase(graphio::Reader& in, graphio::Writer& out) {
    sumCaseAfter(graphio::readCaseHeader(in), in, out);
}

// `edges` more edges folded into a part's summary so far, {sum, power}.
graphio::PartSummary foldEdges(graphio::Reader& in, int32_t n, std::int64_t edges,
                               graphio::PartSummary summary) {
    for (std::int64_t left = edges; left > 0 && ok(in); --left) {
        summary[0] = summary[0] * 31 + edgeValue(graphio::readEdge(in, n));
        summary[1] *= 31;
    }
    return summary;
}

// A part's summary: its edges' sum as sumCase folds them from 0, and 31 to the power of their
// count, so that the parts fold into the whole case's sum.
graphio::PartSummary sumPart(graphio::Reader& in, int32_t n, std::int64_t edges,
                             graphio::PartBound& /*bound*/) {
    return foldEdges(in, n, edges, {0, 1});
}

// The parts' summaries folded into `sum` in input order, the first starting from the header as
// sumCase does.
void foldSum(std::uint64_t& sum, graphio::CaseHeader header, bool first,
             const graphio::PartSummary& part) {
    if (first) {
        sum = static_cast<std::uint64_t>(header.n * 1000003LL + header.m);
    }
    sum = sum * part[1] + part[0];
}

// Solvers that fold their parts' sums, each set into a sum of its own.
void foldSumsOfParts(graphio::CaseSolvers& solvers) {
    const auto sum = std::make_shared<std::uint64_t>(0);
    solvers.foldPart = [sum](graphio::CaseHeader header, bool first,
                             const graphio::PartSummary& part) {
        foldSum(*sum, header, first, part);
    };
    solvers.writeFolded = [sum](graphio::Writer& out, graphio::CaseHeader /*header*/) {
        graphio::writeValue(out, static_cast<std::int64_t>(*sum));
    };
}

// sumCase with the fold of a case's edges cut into pieces folded as separate tasks, which idle
// workers may take: the pieces' sums combine into exactly sumCase's.
void sumCaseInTasks(const graphio::Helpers* helpers, graphio::Reader& in, graphio::Writer& out) {
    const graphio::CaseHeader header = graphio::readCaseHeader(in);
    std::vector<std::uint64_t> values;
    for (int32_t m = header.m; m > 0 && ok(in); --m) {
        values.push_back(edgeValue(graphio::readEdge(in, header.n)));
    }
    if (!ok(in)) {
        return;
    }
    constexpr std::size_t PIECES = 5;
    std::array<graphio::PartSummary, PIECES> pieces{};
    graphio::forEachTask(helpers, PIECES, [&](std::size_t piece) {
        std::uint64_t sum = 0;
        std::uint64_t power = 1;
        const std::size_t from = values.size() * piece / PIECES;
        const std::size_t to = values.size() * (piece + 1) / PIECES;
        for (std::size_t i = from; i < to; ++i) {
            sum = sum * 31 + values[i];
            power *= 31;
        }
        pieces[piece] = {sum, power};
    });
    std::uint64_t sum = 0;
    for (std::size_t piece = 0; piece < PIECES; ++piece) {
        foldSum(sum, header, piece == 0, pieces[piece]);
    }
    graphio::writeValue(out, static_cast<std::int64_t>(sum));
}

graphio::CaseSolvers newSumSolver() {
    return {sumCase, {}, {}, {}, {}};
}

// A solver that splits large cases into parts and hands pieces of each case to helpers.
graphio::CaseSolvers newSplittingSumSolver() {
    const auto helpers = std::make_shared<const graphio::Helpers*>(nullptr);
    graphio::CaseSolvers solvers{
        [helpers](graphio::Reader& in, graphio::Writer& out) { sumCaseInTasks(*helpers, in, out); },
        sumPart,
        {},
        {},
        [helpers](const graphio::Helpers& given) { *helpers = &given; }};
    foldSumsOfParts(solvers);
    return solvers;
}

struct Outcome {
    std::string lines;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
    return os << "lines \"" << outcome.lines << "\", error \"" << outcome.error << "\"";
}

Outcome oneThread(const std::string& bytes) {
    Outcome outcome;
    graphio::Writer out = graphio::Writer::toString(outcome.lines);
    graphio::Reader in = graphio::Reader::fromMemory(bytes);
    graphio::runBatch(in, out, sumCase);
    out.flush();
    outcome.error = in.error();
    return outcome;
}

// A regular file of the bytes, at offset 0.
int fileOf(const std::string& bytes) {
    const int fd = ::memfd_create("batch", 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The batch on one thread from descriptor `input`, read in blocks of blockSize, into `out`:
// the reader flushes before each read, as the programs' does. Its input error, "" when none.
std::string oneThreadFrom(int input, graphio::Writer& out, std::size_t blockSize) {
    graphio::Reader in = graphio::Reader::fromDescriptor(
        input,
        [&out] {
            out.flush();
            return ok(out);
        },
        blockSize);
    graphio::runBatch(in, out, sumCase);
    out.flush();
    return in.error();
}

// The bytes as a regular file on a descriptor of their own, read in blocks of blockSize.
Outcome parallel(const std::string& bytes, int workers, const graphio::ParallelLimits& limits,
                 std::size_t blockSize, const graphio::SolverFactory& newSolver) {
    const int fd = fileOf(bytes);
    Outcome outcome;
    graphio::Writer out = graphio::Writer::toString(outcome.lines);
    graphio::Reader in = graphio::Reader::fromDescriptor(fd, nullptr, blockSize);
    outcome.error = graphio::runBatchInParallel(in, fd, out, newSolver, workers, limits);
    out.flush();
    ::close(fd);
    return outcome;
}

std::string randomBatch(std::mt19937_64& rng, int cases, int mostEdges) {
    std::string text = std::to_string(cases) + "\n";
    const char* gaps[] = {" ", "\n", "\t", "  ", "\r\n", " \n\n "};
    auto gap = [&] { return std::string(gaps[rng() % std::size(gaps)]); };
    for (int c = 0; c < cases; ++c) {
        const int n = 1 + static_cast<int>(rng() % 20);
        const int m = static_cast<int>(rng() % static_cast<unsigned>(mostEdges + 1));
        text += std::to_string(n) + gap() + std::to_string(m) + gap();
        for (int e = 0; e < m; ++e) {
            text += std::to_string(1 + rng() % static_cast<unsigned>(n)) + gap() +
                    std::to_string(1 + rng() % static_cast<unsigned>(n)) + gap() +
                    std::to_string(static_cast<int64_t>(rng() % 2000001) - 1000000) + gap();
        }
    }
    return text;
}

// One byte of the batch made wrong, or the batch cut short: every kind of error at every kind
// of place (a count, an endpoint, a weight, the white space, the end).
std::string spoiled(std::mt19937_64& rng, std::string text) {
    switch (rng() % 5) {
    case 0:
        return text.substr(0, rng() % (text.size() + 1));
    case 1:
        text[rng() % text.size()] = 'x';
        return text;
    case 2:
        text.insert(rng() % text.size(), "99999999999");
        return text;
    case 3:
        text.insert(rng() % text.size(), std::string(1500, '0'));
        return text;
    default:
        text[rng() % text.size()] = '-';
        return text;
    }
}

TEST(ParallelBatch, GivesTheOneThreadLinesAndErrorOnRandomBatches) {
    std::mt19937_64 rng(17);
    // Tiny jobs and pieces, so that small batches cross every kind of boundary.
    const graphio::ParallelLimits tiny{64, 96, 2, 2, 5};
    for (int round = 0; round < 300; ++round) {
        const int mostEdges = round % 3 == 0 ? 60 : 5;
        std::string batch = randomBatch(rng, 1 + static_cast<int>(rng() % 30), mostEdges);
        if (round % 8 == 2) {
            // A test count below the cases that follow: the rest is never read.
            batch = std::to_string(1 + rng() % 5) + batch.substr(batch.find('\n'));
        }
        if (round % 2 == 1) {
            batch = spoiled(rng, batch);
        }
        const Outcome expected = oneThread(batch);
        for (const int workers : {1, 2, 3, 8}) {
            const std::size_t blockSize = 1 + rng() % 200;
            const graphio::ParallelLimits limits =
                round % 4 == 0 ? graphio::ParallelLimits{} : tiny;
            const graphio::SolverFactory& newSolver =
                workers % 2 == 0 ? newSplittingSumSolver : newSumSolver;
            const Outcome got = parallel(batch, workers, limits, blockSize, newSolver);
            ASSERT_EQ(got.lines, expected.lines)
                << "round " << round << ", " << workers << " workers, block " << blockSize;
            ASSERT_EQ(got.error, expected.error)
                << "round " << round << ", " << workers << " workers, block " << blockSize;
        }
    }
}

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

// A batch of cases of 700 to 900 edges (many to a stretch walked ahead), or of other counts, a
// header or an edge a line, in one of these ways of breaking that layout: a stretch's guess at
// its first header must then be found wrong, or the walk stop short, and the cases go the
// general way.
enum class Layout {
    LINES,           // a header or an edge a line, as most batches come
    CRLF,            // the same with CRLF line ends
    BLANK_LINES,     // now and then a blank line, or white space before a header
    SPLIT_EDGES,     // now and then an edge over two lines, the first of two tokens like a header
    CASES_ON_A_LINE, // now and then a case's header on the line of the last edge before it
    LONG_GAP         // once, white space longer than two stretches between two cases
};

// With `caseEnds`, the offset of the line end after each case's last edge. Cases of more edges
// reach further past a stretch's end than a walk reads at first.
std::string largeCasesBatch(std::mt19937_64& rng, int cases, Layout layout,
                            std::vector<std::size_t>* caseEnds = nullptr, int leastEdges = 700,
                            int mostEdges = 900) {
    const std::string end = layout == Layout::CRLF ? "\r\n" : "\n";
    const auto now = [&rng] { return rng() % 40 == 0; };
    std::string text = std::to_string(cases) + end;
    for (int c = 0; c < cases; ++c) {
        const int n = 1 + static_cast<int>(rng() % 20);
        const int m = leastEdges +
                      static_cast<int>(rng() % static_cast<unsigned>(mostEdges - leastEdges + 1));
        if (layout == Layout::BLANK_LINES && now()) {
            text += rng() % 2 == 0 ? end : "  ";
        }
        if (layout == Layout::LONG_GAP && c == cases / 2) {
            text += std::string(120000, ' ') + end;
        }
        if (layout == Layout::CASES_ON_A_LINE && c > 0 && now()) {
            text.back() = ' ';
        }
        text += std::to_string(n) + " " + std::to_string(m) + end;
        for (int e = 0; e < m; ++e) {
            const std::string endpoints = std::to_string(1 + rng() % static_cast<unsigned>(n)) +
                                          " " +
                                          std::to_string(1 + rng() % static_cast<unsigned>(n));
            text += endpoints;
            text += layout == Layout::SPLIT_EDGES && now() ? end : " ";
            text += std::to_string(static_cast<int64_t>(rng() % 2000001) - 1000000);
            text += end;
        }
        if (caseEnds != nullptr) {
            caseEnds->push_back(text.size() - end.size());
        }
    }
    return text;
}

// Limits under which batches of a few hundred kilobytes are walked ahead in many stretches.
graphio::ParallelLimits scoutedInSmallStretches() {
    graphio::ParallelLimits limits;
    limits.scoutBytes = 48 * 1024;
    return limits;
}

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

// What a batch leaves when every write of its output fails: its input error, when the run
// found it before a failed write stopped the batch, and whether a write failed.
struct StoppedOutcome {
    std::string error;
    bool writeFailed;
    bool operator==(const StoppedOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StoppedOutcome& outcome) {
    return os << "error \"" << outcome.error << "\""
              << (outcome.writeFailed ? ", write failed" : "");
}

StoppedOutcome stoppedOutcome(const std::string& error, const graphio::Writer& out) {
    return {error, !ok(out)};
}

// The bytes as records of a socket of their own, each of 1 to `most` bytes as the seed cuts
// them: a read of `most` bytes takes exactly one, so every run reads the same pieces, as from a
// pipe whose writer sends them one at a time, and the reading thread often finds none waiting.
struct RecordFeed {
    int readEnd = -1;
    std::thread writer;

    RecordFeed(const std::string& bytes, std::size_t most, std::uint64_t seed) {
        std::array<int, 2> ends{};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
        readEnd = ends[0];
        writer = std::thread([&bytes, most, seed, writeEnd = ends[1]] {
            std::mt19937_64 rng(seed);
            for (std::size_t at = 0; at < bytes.size();) {
                const std::size_t size = std::min<std::size_t>(bytes.size() - at, 1 + rng() % most);
                if (::send(writeEnd, bytes.data() + at, size, MSG_NOSIGNAL) < 0) {
                    break; // the run stopped reading
                }
                at += size;
            }
            ::close(writeEnd);
        });
    }
    RecordFeed(const RecordFeed&) = delete;
    RecordFeed& operator=(const RecordFeed&) = delete;
    ~RecordFeed() {
        ::shutdown(readEnd, SHUT_RDWR); // a send still waiting fails
        writer.join();
        ::close(readEnd);
    }
};

// The batch run on one thread, read from `input` in blocks of blockSize, with every write of
// its output failing.
StoppedOutcome oneThreadToFailingOutput(int input, int failing, std::size_t blockSize) {
    graphio::Writer out = graphio::Writer::toDescriptor(failing);
    const std::string error = oneThreadFrom(input, out, blockSize);
    return stoppedOutcome(error, out);
}

StoppedOutcome parallelToFailingOutput(int input, int failing, std::size_t blockSize, int workers,
                                       const graphio::ParallelLimits& limits) {
    const graphio::SolverFactory& newSolver =
        workers % 2 == 0 ? newSplittingSumSolver : newSumSolver;
    graphio::Writer out = graphio::Writer::toDescriptor(failing);
    graphio::Reader in = graphio::Reader::fromDescriptor(input, nullptr, blockSize);
    const std::string error =
        graphio::runBatchInParallel(in, input, out, newSolver, workers, limits);
    out.flush();
    return stoppedOutcome(error, out);
}

// The one-thread run writes nothing until its buffer fills or it reads: the first of those with
// a line waiting fails, and the run stops there, unless the error of the case it is reading came
// first. Whichever job holds the bytes of that read must tell which came first, however the
// case went out: in a bundle, streamed, in parts, in parts read from the file, or still being
// gathered; from a file, and from a socket that the reading thread often finds empty.
TEST(ParallelBatch, StopsAtAFailedWriteWhereTheOneThreadRunStops) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const graphio::ParallelLimits tiny{64, 96, 2, 2, 5};
    const auto expectOneThreadOutcome = [&](const std::string& batch, std::size_t blockSize,
                                            const graphio::ParallelLimits& limits) {
        const int input = fileOf(batch);
        StoppedOutcome expected = oneThreadToFailingOutput(input, full, blockSize);
        for (const int workers : {1, 2, 3, 8}) {
            ::lseek(input, 0, SEEK_SET);
            EXPECT_EQ(parallelToFailingOutput(input, full, blockSize, workers, limits), expected)
                << workers << " workers, block " << blockSize << ": " << batch;
        }
        ::close(input);
        return expected;
    };
    const auto expectOneThreadOutcomeFromRecords =
        [&](const std::string& batch, std::size_t blockSize, const graphio::ParallelLimits& limits,
            std::uint64_t seed) {
            StoppedOutcome expected{};
            {
                const RecordFeed feed(batch, blockSize, seed);
                expected = oneThreadToFailingOutput(feed.readEnd, full, blockSize);
            }
            for (const int workers : {1, 2, 3, 8}) {
                const RecordFeed feed(batch, blockSize, seed);
                EXPECT_EQ(parallelToFailingOutput(feed.readEnd, full, blockSize, workers, limits),
                          expected)
                    << workers << " workers, records of up to " << blockSize << ": " << batch;
            }
            return expected;
        };
    // A large case that ends where the file does, so that the one-thread run reads the file's
    // end inside it; a line waits when the next case's header is found missing.
    std::string endsAtTheEnd = "2\n3 30";
    for (int e = 0; e < 30; ++e) {
        endsAtTheEnd += "\n1 " + std::to_string(1 + e % 3) + " " + std::to_string(e);
    }
    for (const std::size_t blockSize : {std::size_t{16}, std::size_t{64}, std::size_t{100}}) {
        const StoppedOutcome expected = expectOneThreadOutcome(endsAtTheEnd, blockSize, tiny);
        EXPECT_NE(expected.error, "");
        EXPECT_TRUE(expected.writeFailed);
    }
    // A case of 40 edges after one whose line waits, with a bad weight at several places and
    // read in blocks of every size: some block ends where the case's parts or pieces do.
    for (const int badEdge : {-1, 2, 11, 30}) {
        std::string batch = "2\n1 0\n3 40\n";
        for (int e = 0; e < 40; ++e) {
            batch += "1 2 " + (e == badEdge ? std::string("x") : std::to_string(e)) + "\n";
        }
        for (std::size_t blockSize = 16; blockSize <= 200; ++blockSize) {
            expectOneThreadOutcome(batch, blockSize, tiny);
        }
    }
    std::mt19937_64 rng(43);
    int inputErrorsReported = 0;
    int writeErrorsOnly = 0;
    for (int round = 0; round < 300; ++round) {
        const int mostEdges = round % 3 == 0 ? 60 : 8;
        const std::string batch =
            spoiled(rng, randomBatch(rng, 1 + static_cast<int>(rng() % 30), mostEdges));
        const std::size_t blockSize = 1 + rng() % 200;
        const graphio::ParallelLimits limits = round % 4 == 0 ? graphio::ParallelLimits{} : tiny;
        const StoppedOutcome expected =
            round % 2 == 0 ? expectOneThreadOutcome(batch, blockSize, limits)
                           : expectOneThreadOutcomeFromRecords(batch, blockSize, limits, rng());
        inputErrorsReported += expected.error.empty() ? 0 : 1;
        writeErrorsOnly += expected.error.empty() && expected.writeFailed ? 1 : 0;
    }
    // Cases found by walks ahead, which the reading thread neither reads nor walks: the reads
    // among their bytes are placed from the walks' case ends, some right at a case's end or
    // after, where an error may come before or after the bytes read.
    for (int round = 0; round < 24; ++round) {
        std::vector<std::size_t> caseEnds;
        std::string batch =
            largeCasesBatch(rng, 20 + static_cast<int>(rng() % 20), Layout::LINES, &caseEnds);
        const std::size_t nearEnd = caseEnds[2 + rng() % 8] + rng() % 3;
        if (round % 2 == 1) {
            batch = spoiled(rng, batch);
        }
        const StoppedOutcome expected = expectOneThreadOutcome(
            batch, round % 3 == 0 ? 64 + rng() % 40000 : nearEnd, scoutedInSmallStretches());
        inputErrorsReported += expected.error.empty() ? 0 : 1;
        writeErrorsOnly += expected.error.empty() && expected.writeFailed ? 1 : 0;
    }
    // The first read with lines waiting falls inside the third case found ahead: an error just
    // before it is the batch's, one just after it is never reached.
    for (const int shift : {-50, 50}) {
        std::vector<std::size_t> caseEnds;
        std::string batch = largeCasesBatch(rng, 30, Layout::LINES, &caseEnds);
        const std::size_t blockSize = caseEnds[1] + 10;
        batch[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(blockSize) + shift)] = 'x';
        const StoppedOutcome expected =
            expectOneThreadOutcome(batch, blockSize, scoutedInSmallStretches());
        EXPECT_EQ(expected.error.empty(), shift > 0) << expected.error;
        EXPECT_TRUE(expected.writeFailed);
    }
    ::close(full);
    // Both ways of stopping were met often.
    EXPECT_GT(inputErrorsReported, 30);
    EXPECT_GT(writeErrorsOnly, 30);
}

// Headers and white space longer than a piece, where a case starts streaming before its counts
// are known: the case must stay one stream, or be split into parts, and answer as on one thread.
TEST(ParallelBatch, LongHeadersAndWhiteSpaceStreamAsOneThreadReads) {
    const std::string edges = "1 2 3\n2 3 -4\n3 1 5\n1 1 7\n2 2 8\n3 3 9\n1 3 10\n";
    const std::string zeros(100, '0');
    const std::string blanks(300, ' ');
    const std::string batches[] = {
        "2\n3 " + zeros + "7\n" + edges + "1 0\n",
        "2\n3" + blanks + "7" + blanks + edges + "1 0\n",
        "3\n1 0" + blanks + "\n" + blanks + "3 7\n" + edges + "1 0\n",
        "2\n" + zeros + "3 " + zeros + "7 " + edges + blanks + "1 0",
        "2\n3 " + zeros + "7\n" + edges.substr(0, 20),
        "2\n3 " + zeros + "7\n" + edges + "1 " + zeros + "x\n",
    };
    const graphio::ParallelLimits tiny{64, 96, 2, 2, 2};
    for (const std::string& batch : batches) {
        const Outcome expected = oneThread(batch);
        for (const int workers : {1, 2, 3}) {
            for (const graphio::SolverFactory& newSolver :
                 {graphio::SolverFactory(newSumSolver),
                  graphio::SolverFactory(newSplittingSumSolver)}) {
                const Outcome got = parallel(batch, workers, tiny, 7, newSolver);
                EXPECT_EQ(got.lines, expected.lines) << batch;
                EXPECT_EQ(got.error, expected.error) << batch;
            }
        }
    }
}

// Where byte `offset` of `text` is, counted plainly: LF, CRLF and a lone CR each end a line.
graphio::Position placeOf(const std::string& text, std::size_t offset) {
    graphio::Position at{1, 1};
    for (std::size_t i = 0; i < offset; ++i) {
        const bool lineEnd = text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n');
        at =
            lineEnd ? graphio::Position{at.line + 1, 1} : graphio::Position{at.line, at.column + 1};
    }
    return at;
}

// A batch of cases on 3 vertices with the given edge counts, each count and edge followed by
// `lineEnd`, where the weight of edge `badEdge` of case `badCase` (both 0-based) is "x"; and the
// message that the bad weight gets, its place counted here from the bytes.
struct SpoiledBatch {
    std::string text;
    std::string error;
};

SpoiledBatch batchWithBadWeight(const std::vector<int>& edgeCounts, const std::string& lineEnd,
                                std::size_t badCase, int badEdge) {
    SpoiledBatch batch{std::to_string(edgeCounts.size()) + "\n", ""};
    std::size_t badAt = 0;
    for (std::size_t c = 0; c < edgeCounts.size(); ++c) {
        batch.text += "3 " + std::to_string(edgeCounts[c]) + lineEnd;
        for (int e = 0; e < edgeCounts[c]; ++e) {
            batch.text += std::to_string(1 + (c + static_cast<std::size_t>(e)) % 3) + " " +
                          std::to_string(1 + e % 3) + " ";
            if (c == badCase && e == badEdge) {
                badAt = batch.text.size();
                batch.text += "x";
            } else {
                batch.text += std::to_string(static_cast<int>(c) * 7 - e);
            }
            batch.text += lineEnd;
        }
    }
    const graphio::Position at = placeOf(batch.text, badAt);
    batch.error = "test case " + std::to_string(badCase + 1) + ", line " + std::to_string(at.line) +
                  ", column " + std::to_string(at.column) +
                  ": expected an edge weight from -2147483648 to 2147483647, found \"x\"";
    return batch;
}

// An error far into the batch, many jobs after the first, is named at its exact line and
// column: every job before it, whatever its line ends or the lack of them, adds its lines, and
// on a job's first line its columns, to where the error's own job starts.
TEST(ParallelBatch, NamesTheExactPlaceOfAnErrorManyJobsIn) {
    const std::vector<int> small(400, 2);
    std::vector<int> withLarge(60, 1);
    withLarge[20] = 300; // streamed in pieces, or split into parts
    const struct {
        const char* what;
        std::vector<int> edgeCounts;
        const char* lineEnd;
        std::size_t badCase;
        int badEdge;
    } cases[] = {
        {"small cases, LF", small, "\n", 350, 1},
        {"small cases, CRLF", small, "\r\n", 351, 0},
        {"small cases, lone CR", small, "\r", 352, 1},
        {"small cases on one long line", small, " ", 353, 1},
        {"after a large case", withLarge, "\n", 55, 0},
        {"deep in a large case", withLarge, "\r\n", 20, 280},
        {"deep in a large case on one long line", withLarge, "  ", 20, 250},
    };
    const graphio::ParallelLimits tiny{64, 96, 2, 2, 5};
    for (const auto& c : cases) {
        const SpoiledBatch batch =
            batchWithBadWeight(c.edgeCounts, c.lineEnd, c.badCase, c.badEdge);
        const Outcome expected = oneThread(batch.text);
        ASSERT_EQ(expected.error, batch.error) << c.what;
        for (const int workers : {1, 3, 8}) {
            for (const std::size_t blockSize : {std::size_t{7}, std::size_t{1} << 17}) {
                for (const graphio::SolverFactory& newSolver :
                     {graphio::SolverFactory(newSumSolver),
                      graphio::SolverFactory(newSplittingSumSolver)}) {
                    const Outcome got = parallel(batch.text, workers, tiny, blockSize, newSolver);
                    EXPECT_EQ(got.error, batch.error)
                        << c.what << ", " << workers << " workers, block " << blockSize;
                    EXPECT_EQ(got.lines, expected.lines)
                        << c.what << ", " << workers << " workers, block " << blockSize;
                }
            }
        }
    }
}

// Whether thread `tid` of this process is in one of the system calls `calls`, as the kernel
// shows it.
bool inSystemCall(pid_t tid, std::initializer_list<long> calls) {
    std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    return state >> number && std::any_of(calls.begin(), calls.end(), [&number](long call) {
               return number == std::to_string(call);
           });
}

// Whether thread `tid` of this process is blocked in read(2), as the kernel shows it.
bool blockedInRead(pid_t tid) {
    return inSystemCall(tid, {SYS_read});
}

// Whether `happened` comes true; only a fault keeps it from that, so after 10 s it gives up.
bool happensInTime(const std::function<bool()>& happened) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!happened() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    return happened();
}

// Bytes written into a pipe that no one has read yet.
int unreadBytes(int readEnd) {
    int bytes = 0;
    EXPECT_EQ(::ioctl(readEnd, FIONREAD, &bytes), 0);
    return bytes;
}

// Writes all of `bytes` into the pipe's end `fd`.
void writeAll(int fd, const std::string& bytes) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The batch run on `workers` workers from the pipe `ends`, which `feed` writes on a thread of
// its own and then closes.
Outcome parallelFromPipeFedBy(const std::function<void()>& feed, int workers,
                              const graphio::ParallelLimits& limits,
                              const graphio::SolverFactory& newSolver, int ends[2]) {
    std::thread writer([&] {
        feed();
        ::close(ends[1]);
    });
    Outcome got;
    graphio::Writer out = graphio::Writer::toString(got.lines);
    graphio::Reader in = graphio::Reader::fromDescriptor(ends[0], nullptr, std::size_t{1} << 17);
    got.error = graphio::runBatchInParallel(in, ends[0], out, newSolver, workers, limits);
    out.flush();
    writer.join();
    ::close(ends[0]);
    return got;
}

// The batch run on `workers` workers from a pipe that holds `firstBytes`; once `firstJobStarted`
// comes true, another thread writes `restBytes` and closes the pipe.
Outcome parallelFromPipe(const std::string& firstBytes, const std::string& restBytes,
                         const std::atomic<bool>& firstJobStarted, int workers,
                         const graphio::ParallelLimits& limits,
                         const graphio::SolverFactory& newSolver, int ends[2],
                         std::atomic<bool>& restWritten) {
    writeAll(ends[1], firstBytes);
    return parallelFromPipeFedBy(
        [&] {
            while (!firstJobStarted) {
                std::this_thread::yield();
            }
            writeAll(ends[1], restBytes);
            restWritten = true;
        },
        workers, limits, newSolver, ends);
}

// When the pipe runs dry with cases handed out but not yet answered, the reading thread takes
// input that comes meanwhile instead of waiting for the answers first: here the first case is
// solved only once the rest of the batch, written after it started, has been read. Bundles of 8
// bytes: the first case fills one and goes to a worker as soon as it is read.
TEST(ParallelBatch, ReadsOnWhileEarlierCasesAreSolved) {
    const std::string firstBytes = "2\n3 1\n1 2 5\n";
    const std::string restBytes = "3 1\n2 3 7\n";
    graphio::ParallelLimits limits;
    limits.bundleBytes = 8;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::atomic<bool> firstCaseStarted{false};
    std::atomic<bool> restWritten{false};
    std::atomic<bool> readOnMeanwhile{false};
    const graphio::SolverFactory newSolver = [&] {
        graphio::CaseSolvers solvers = newSumSolver();
        solvers.solveCase = [&](graphio::Reader& in, graphio::Writer& out) {
            if (!firstCaseStarted.exchange(true)) {
                readOnMeanwhile =
                    happensInTime([&] { return restWritten && unreadBytes(ends[0]) == 0; });
            }
            sumCase(in, out);
        };
        return solvers;
    };
    const Outcome got = parallelFromPipe(firstBytes, restBytes, firstCaseStarted, 2, limits,
                                         newSolver, ends, restWritten);
    EXPECT_TRUE(readOnMeanwhile);
    EXPECT_EQ(got, oneThread(firstBytes + restBytes));
}

// A case that the pipe running dry leaves as the only job is solved by the reading thread, as one
// thread solves it, once a worker has started; the first case goes to a worker all the same, and
// one that comes while another job is in flight goes to a worker too. Each case is written once
// the line before it is out, or once the case before it is being solved; the third (a bundle of
// its own, over 64 KiB) is held until the fourth is being solved, and a fifth follows, so that
// the fourth is handed out as the pipe runs dry rather than as the batch's last.
TEST(ParallelBatch, SolvesACaseThatComesAloneOnTheReadingThread) {
    std::string large = "3 12000\n";
    for (int e = 0; e < 12000; ++e) {
        large += "1 2 " + std::to_string(e % 10) + "\n";
    }
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    const std::thread::id reading = std::this_thread::get_id();
    std::atomic<int> casesSeen{0};
    std::atomic<int> linesOut{0};
    std::array<std::atomic<bool>, 5> onReadingThread{};
    const graphio::SolverFactory newSolver = [&] {
        graphio::CaseSolvers solvers = newSumSolver();
        solvers.solveCase = [&](graphio::Reader& in, graphio::Writer& out) {
            const int c = casesSeen++;
            onReadingThread[static_cast<std::size_t>(std::min(c, 4))] =
                std::this_thread::get_id() == reading;
            if (c == 2) {
                happensInTime([&] { return casesSeen == 4; });
            }
            sumCase(in, out);
        };
        return solvers;
    };
    struct Piece {
        std::string bytes;
        std::function<bool()> due;
    };
    const Piece pieces[] = {{"5\n3 1\n1 2 5\n", [] { return true; }},
                            {"3 1\n2 3 7\n", [&] { return linesOut >= 1; }},
                            {large, [&] { return linesOut >= 2; }},
                            {"3 1\n1 3 2\n", [&] { return casesSeen >= 3; }},
                            {"2 0\n", [&] { return casesSeen >= 4; }}};
    std::string batch;
    for (const Piece& piece : pieces) {
        batch += piece.bytes;
    }
    std::thread feeder([&] {
        for (const Piece& piece : pieces) {
            happensInTime(piece.due);
            writeAll(input[1], piece.bytes);
        }
        happensInTime([&] { return casesSeen == 5; });
        ::close(input[1]);
    });
    std::string lines;
    std::thread collector([&] {
        std::array<char, 4096> buffer{};
        for (ssize_t got = 0; (got = ::read(output[0], buffer.data(), buffer.size())) > 0;) {
            lines.append(buffer.data(), static_cast<std::size_t>(got));
            linesOut = static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
        }
    });
    Outcome got;
    {
        // Flushed before each read, as the programs' output is.
        graphio::Writer out = graphio::Writer::toDescriptor(output[1]);
        graphio::Reader in = graphio::Reader::fromDescriptor(
            input[0],
            [&out] {
                out.flush();
                return ok(out);
            },
            std::size_t{1} << 17);
        got.error = graphio::runBatchInParallel(in, input[0], out, newSolver, 2);
        out.flush();
    }
    ::close(output[1]);
    feeder.join();
    collector.join();
    ::close(input[0]);
    ::close(output[0]);
    got.lines = lines;
    EXPECT_EQ(got, oneThread(batch));
    EXPECT_FALSE(onReadingThread[0]) << "the first case, before any worker had started";
    EXPECT_TRUE(onReadingThread[1]) << "the case that came alone";
    EXPECT_FALSE(onReadingThread[2]) << "the case of a bundle of its own";
    EXPECT_FALSE(onReadingThread[3]) << "the case that came while another was in flight";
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
        solvers.solvePart = [&](graphio::Reader& in, int32_t n, std::int64_t edges,
                                graphio::PartBound& /*bound*/) {
            const graphio::Edge first = graphio::readEdge(in, n);
            if (first.z == 0) {
                readOnMeanwhile = happensInTime([&] { return blockedInRead(reading); });
                firstPartStarted = true;
            }
            return foldEdges(in, n, edges - 1, {edgeValue(first), 31});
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

// The sizes of the writes that `run` makes to the descriptor it is given, in order: a socket of
// records keeps each write whole, and a thread takes them as they come.
std::vector<std::size_t> writeSizes(const std::function<void(int)>& run) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    std::vector<std::size_t> sizes;
    std::thread taker([&] {
        std::vector<char> record(std::size_t{1} << 17);
        for (ssize_t got; (got = ::recv(ends[1], record.data(), record.size(), 0)) > 0;) {
            sizes.push_back(static_cast<std::size_t>(got));
        }
    });
    run(ends[0]);
    ::shutdown(ends[0], SHUT_WR);
    taker.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return sizes;
}

// The sizes of the writes of the batch in file fd, run on one thread and read in blocks of
// blockSize.
std::vector<std::size_t> oneThreadWrites(int fd, std::size_t blockSize) {
    ::lseek(fd, 0, SEEK_SET);
    return writeSizes([&](int outFd) {
        graphio::Writer out = graphio::Writer::toDescriptor(outFd);
        EXPECT_EQ(oneThreadFrom(fd, out, blockSize), "");
    });
}

std::vector<std::size_t> parallelWrites(int fd, std::size_t blockSize, int workers,
                                        const graphio::SolverFactory& newSolver,
                                        const graphio::ParallelLimits& limits) {
    ::lseek(fd, 0, SEEK_SET);
    return writeSizes([&](int outFd) {
        graphio::Writer out = graphio::Writer::toDescriptor(outFd);
        graphio::Reader in = graphio::Reader::fromDescriptor(fd, nullptr, blockSize);
        EXPECT_EQ(graphio::runBatchInParallel(in, fd, out, newSolver, workers, limits), "");
        out.flush();
    });
}

// A batch of cases with lines of 2 to 20 bytes, several buffers of them; with `largeEvery`, every
// that many cases one of 3000 edges, which goes out in parts.
std::string flushBatch(std::mt19937_64& rng, int largeEvery) {
    constexpr int CASES = 30000;
    std::string batch = std::to_string(CASES) + "\n";
    for (int c = 0; c < CASES; ++c) {
        const int n = 1 + static_cast<int>(rng() % 20);
        if (largeEvery > 0 && c % largeEvery == 0) {
            batch += std::to_string(n) + " 3000\n";
            for (int e = 0; e < 3000; ++e) {
                batch += "1 " + std::to_string(1 + rng() % static_cast<unsigned>(n)) + " " +
                         std::to_string(rng() % 1000) + "\n";
            }
            continue;
        }
        batch += std::to_string(n) + " 1\n1 1 " + std::to_string(rng() % 1000000000) + "\n";
    }
    return batch;
}

// Where the one-thread run flushes its buffer, because it is full or before a read, the
// parallel run flushes too: the same writes, whatever cuts the jobs, and where the reading thread
// passes over a large case's bytes that the workers read from the file for themselves.
TEST(ParallelBatch, WritesWhereTheOneThreadRunWrites) {
    std::mt19937_64 rng(29);
    for (const int largeEvery : {0, 5000}) {
        const std::string batch = flushBatch(rng, largeEvery);
        const int fd = fileOf(batch);
        for (const std::size_t blockSize : {std::size_t{1} << 17, std::size_t{4000}}) {
            const std::vector<std::size_t> expected = oneThreadWrites(fd, blockSize);
            ASSERT_GT(expected.size(), 3U);
            for (const int workers : {1, 3, 8}) {
                for (const graphio::ParallelLimits& limits :
                     {graphio::ParallelLimits{}, graphio::ParallelLimits{64, 96, 2, 2, 5}}) {
                    const graphio::SolverFactory& newSolver =
                        largeEvery > 0 ? newSplittingSumSolver : newSumSolver;
                    EXPECT_EQ(parallelWrites(fd, blockSize, workers, newSolver, limits), expected)
                        << workers << " workers, block " << blockSize << ", a large case every "
                        << largeEvery;
                }
            }
        }
        ::close(fd);
    }
    // Cases found by walks ahead of the reading thread flush where their reads fall, also where a
    // read falls right at a case's end, which the case's parser asks for.
    std::vector<std::size_t> caseEnds;
    const std::string batch = largeCasesBatch(rng, 150, Layout::LINES, &caseEnds);
    const int fd = fileOf(batch);
    for (const std::size_t blockSize :
         {std::size_t{1} << 17, std::size_t{4000}, std::size_t{999}, caseEnds[4], caseEnds[9]}) {
        const std::vector<std::size_t> expected = oneThreadWrites(fd, blockSize);
        ASSERT_GT(expected.size(), 3U);
        for (const int workers : {1, 3, 8}) {
            EXPECT_EQ(
                parallelWrites(fd, blockSize, workers, newSumSolver, scoutedInSmallStretches()),
                expected)
                << workers << " workers, block " << blockSize << ", cases found ahead";
        }
    }
    ::close(fd);
}

// A batch of one test case that workers would not speed up is solved on the calling thread, as
// one thread solves it: a case of a program that solves no parts, or of four parts' edges at
// most. A larger case still goes out in parts, and a batch of two cases to workers; each gives
// the one-thread lines and error.
TEST(ParallelBatch, ABatchOfOneCaseOfFewPartsRunsOnTheCallingThread) {
    constexpr std::int64_t PART_EDGES = 100;
    // Bundles of 64 bytes: any case here is larger and would stream to a worker.
    const graphio::ParallelLimits limits{64, 4096, 4, 4, PART_EDGES};
    const auto edges = [](int m) {
        std::string text;
        for (int e = 0; e < m; ++e) {
            text += std::to_string(1 + e % 7) + " " + std::to_string(1 + e * 3 % 7) + " " +
                    std::to_string(e * 37 % 1000) + "\n";
        }
        return text;
    };
    struct Batch {
        const char* name;
        std::string bytes;
        bool splits; // the program solves parts
        bool onCaller;
    };
    const Batch batches[] = {
        {"no parts", "1\n7 300\n" + edges(300), false, true},
        {"no parts, an error inside", "1\n7 300\n" + edges(200) + "1 9 4\n", false, true},
        {"no parts, cut short", "1\n7 300\n" + edges(250), false, true},
        {"a part's edges", "1\n7 100\n" + edges(100), true, true},
        {"four parts' edges", "1\n7 400\n" + edges(400), true, true},
        {"four parts, an error inside", "1\n7 400\n" + edges(260) + "1 x 4\n", true, true},
        {"one edge more than four parts", "1\n7 401\n" + edges(401), true, false},
        {"two cases", "2\n7 150\n" + edges(150) + "7 150\n" + edges(150), false, false},
    };
    const std::thread::id caller = std::this_thread::get_id();
    for (const Batch& batch : batches) {
        std::atomic<int> onCaller{0};
        std::atomic<int> elsewhere{0};
        const auto counted = [&](graphio::CaseSolvers solvers) {
            const auto count = [&] {
                ++(std::this_thread::get_id() == caller ? onCaller : elsewhere);
            };
            solvers.solveCase = [count, solve = solvers.solveCase](graphio::Reader& in,
                                                                   graphio::Writer& out) {
                count();
                solve(in, out);
            };
            if (solvers.solvePart) {
                solvers.solvePart = [count, solve = solvers.solvePart](
                                        graphio::Reader& in, int32_t n, std::int64_t partEdges,
                                        graphio::PartBound& bound) {
                    count();
                    return solve(in, n, partEdges, bound);
                };
            }
            return solvers;
        };
        const graphio::SolverFactory newSolver = [&] {
            return counted(batch.splits ? newSplittingSumSolver() : newSumSolver());
        };
        for (const int workers : {1, 4}) {
            onCaller = 0;
            elsewhere = 0;
            EXPECT_EQ(parallel(batch.bytes, workers, limits, 4096, newSolver),
                      oneThread(batch.bytes))
                << batch.name << ", " << workers << " workers";
            EXPECT_EQ(onCaller > 0 && elsewhere == 0, batch.onCaller)
                << batch.name << ", " << workers << " workers: " << onCaller << " on the caller, "
                << elsewhere << " elsewhere";
        }
    }
}

// A case streamed to a worker starts no more workers than the cases left can use, since each
// start holds up the reading thread; with many cases left it starts every one.
TEST(ParallelBatch, AStreamedCaseStartsNoMoreWorkersThanTheCasesLeftCanUse) {
    // Cases of about 7 KB, more than the reading thread's walk over small cases takes, and
    // bundles of 64 bytes: every case streams to a worker of its own.
    const graphio::ParallelLimits limits{64, 4096, 4, 4, 1 << 16};
    const auto batchOf = [](int cases) {
        std::string text = std::to_string(cases) + "\n";
        for (int c = 0; c < cases; ++c) {
            text += "5 1000\n";
            for (int e = 0; e < 1000; ++e) {
                text += std::to_string(1 + e % 5) + " " + std::to_string(1 + (e + c) % 5) + " " +
                        std::to_string(e * 11 + c) + "\n";
            }
        }
        return text;
    };
    constexpr int WORKERS = 8;
    struct Batch {
        int cases;
        int mostSolvers; // the reading thread's and its workers'
        int leastSolvers;
    };
    // Two cases: the first starts two workers, the last at most one more, as a bundle would.
    const Batch batches[] = {{2, 4, 2}, {20, WORKERS + 1, WORKERS + 1}};
    for (const Batch& batch : batches) {
        std::atomic<int> solvers{0};
        const graphio::SolverFactory newSolver = [&solvers] {
            ++solvers;
            return newSumSolver();
        };
        const std::string bytes = batchOf(batch.cases);
        EXPECT_EQ(parallel(bytes, WORKERS, limits, 4096, newSolver), oneThread(bytes))
            << batch.cases << " cases";
        EXPECT_LE(solvers, batch.mostSolvers) << batch.cases << " cases";
        EXPECT_GE(solvers, batch.leastSolvers) << batch.cases << " cases";
    }
}

// A case's tasks are taken by a worker that comes free while they are out, though none is woken
// for them: here the first case's first task waits until its second has run on another thread,
// which only the worker done with the second case can be. That case is done only once the tasks
// are out, since a worker that finds none once all input is read leaves.
TEST(ParallelBatch, AWorkerThatComesFreeTakesTheTasksOfACaseStillSolved) {
    // Bundles of 64 bytes: each case streams to a worker of its own.
    const graphio::ParallelLimits limits{64, 4096, 4, 4, 1 << 16};
    std::string bytes = "2\n";
    for (int c = 0; c < 2; ++c) {
        bytes += "5 20\n";
        for (int e = 0; e < 20; ++e) {
            bytes += "1 2 " + std::to_string(e + c) + "\n";
        }
    }
    std::atomic<bool> firstCase{true};
    std::atomic<bool> tasksOut{false};
    std::atomic<bool> secondTaskRan{false};
    std::atomic<bool> ranElsewhere{false};
    const graphio::SolverFactory newSolver = [&] {
        const auto helpers = std::make_shared<const graphio::Helpers*>(nullptr);
        graphio::CaseSolvers solvers = newSumSolver();
        solvers.solveCase = [&, helpers](graphio::Reader& in, graphio::Writer& out) {
            if (firstCase.exchange(false)) {
                const std::thread::id poster = std::this_thread::get_id();
                graphio::forEachTask(*helpers, 2, [&](std::size_t task) {
                    if (task == 0) {
                        tasksOut = true;
                        happensInTime([&] { return secondTaskRan.load(); });
                    } else {
                        ranElsewhere = std::this_thread::get_id() != poster;
                        secondTaskRan = true;
                    }
                });
            } else {
                happensInTime([&] { return tasksOut.load(); });
            }
            sumCase(in, out);
        };
        solvers.useHelpers = [helpers](const graphio::Helpers& given) { *helpers = &given; };
        return solvers;
    };
    EXPECT_EQ(parallel(bytes, 2, limits, 4096, newSolver), oneThread(bytes));
    EXPECT_TRUE(ranElsewhere);
}

// Whether thread `tid` of this process sleeps in one of the system calls `calls`, as the kernel
// shows it: a thread woken there that has not run yet is runnable, not asleep.
bool asleepIn(pid_t tid, std::initializer_list<long> calls) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    const std::size_t name = fields.rfind(')');
    return name != std::string::npos && name + 2 < fields.size() && fields[name + 2] == 'S' &&
           inSystemCall(tid, calls);
}

// poll(2), where the architecture has one apart from ppoll(2).
#ifdef SYS_poll
constexpr long POLL = SYS_poll;
#else
constexpr long POLL = SYS_ppoll;
#endif

pid_t threadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// A case that comes while every worker is asleep is taken by the worker that fell asleep last:
// the one that has just solved the case before, whose caches and tables are warm. Each case is
// sent in two writes, the second once the reading thread has read the first and waits for more,
// so that the case streams to a worker rather than being solved by the reading thread as a
// case that comes whole and alone is. Each is sent once every worker sleeps in futex(2) before
// and after the reading thread is seen asleep in read(2): no thread can then hold the lock that
// they share, and a worker that waited for it would have been woken, so each sleeps where it
// waits for a job. The first case is solved only once the other two workers, started with it,
// sleep so too. The batch's last case is not held to it: the input's end wakes every worker to
// leave, and one of them may take that case first.
TEST(ParallelBatch, TheWorkerThatFellAsleepLastTakesTheNextCase) {
    // A case through a pipe streams once 16 bytes of it are read and more are still to come.
    graphio::ParallelLimits limits;
    limits.chunkBytes = 16;
    constexpr int WORKERS = 3;
    constexpr std::size_t CASES = 5;
    struct Case {
        std::string head;
        std::string rest;
    };
    std::vector<Case> cases;
    for (std::size_t c = 0; c < CASES; ++c) {
        cases.push_back({"3 4\n1 2 5\n2 3 6\n1 3 7\n", "1 2 " + std::to_string(c) + "\n"});
    }
    cases.front().head.insert(0, std::to_string(CASES) + "\n");
    const pid_t reading = threadId();
    std::mutex lock;
    std::vector<pid_t> workers; // each worker makes its solver on its own thread
    // Whether every worker but `besides` waits for a job (WORKERS - 1 of them with `besides`),
    // the reading thread asleep meanwhile in one of `readingIn`: waiting for input, or for the
    // case it has read whole to be answered.
    const auto waitingForJobs = [&](pid_t besides, std::initializer_list<long> readingIn) {
        const std::lock_guard<std::mutex> held(lock);
        const auto asleep = [&] {
            return std::count_if(workers.begin(), workers.end(), [besides](pid_t tid) {
                       return tid != besides && asleepIn(tid, {SYS_futex});
                   }) == (besides == 0 ? WORKERS : WORKERS - 1);
        };
        return asleep() && asleepIn(reading, readingIn) && asleep();
    };
    std::array<std::atomic<pid_t>, CASES> solvedBy{};
    std::atomic<std::size_t> casesSeen{0};
    const graphio::SolverFactory newSolver = [&] {
        if (threadId() != reading) {
            const std::lock_guard<std::mutex> held(lock);
            workers.push_back(threadId());
        }
        graphio::CaseSolvers solvers = newSumSolver();
        solvers.solveCase = [&](graphio::Reader& in, graphio::Writer& out) {
            const std::size_t c = std::min(casesSeen++, CASES - 1);
            solvedBy[c] = threadId();
            if (c == 0) {
                happensInTime([&] {
                    return waitingForJobs(threadId(), {SYS_read, SYS_ppoll, POLL});
                });
            }
            sumCase(in, out);
        };
        return solvers;
    };
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const Outcome got = parallelFromPipeFedBy(
        [&] {
            for (std::size_t c = 0; c < CASES; ++c) {
                happensInTime([&] {
                    return casesSeen == c &&
                           (c == 0 ? blockedInRead(reading) : waitingForJobs(0, {SYS_read}));
                });
                writeAll(input[1], cases[c].head);
                happensInTime([&] { return unreadBytes(input[0]) == 0 && blockedInRead(reading); });
                writeAll(input[1], cases[c].rest);
            }
        },
        WORKERS, limits, newSolver, input);
    std::string batch;
    for (const Case& c : cases) {
        batch += c.head + c.rest;
    }
    EXPECT_EQ(got, oneThread(batch));
    EXPECT_NE(solvedBy[0], reading) << "the first case streams to a worker";
    for (std::size_t c = 1; c + 1 < CASES; ++c) {
        EXPECT_EQ(solvedBy[c], solvedBy[0]) << "case " << c + 1;
    }
}

} // namespace
