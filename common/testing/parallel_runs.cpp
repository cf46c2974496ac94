// The runs of the parallel batch against the one-thread batch behind parallel_runs.h.
#include "parallel_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace paralleltest {

// Each term is brought into unsigned 64-bit arithmetic before the last addition, so a negative z
// wraps modulo 2^64 instead of being lost. With x = 2, y = 3 and z = -1 the first two give 14 + 9
// = 23, and the sum wraps to 22.
std::uint64_t edgeValue(const graphio::Edge& e) {
    return static_cast<std::uint64_t>(e.x * 7 + e.y * 3) + static_cast<std::uint64_t>(e.z);
}

void sumCaseAfter(graphio::CaseHeader header, graphio::Reader& in, graphio::Writer& out) {
    // Unsigned, so that a long case's sum wraps instead of overflowing.
    auto sum = static_cast<std::uint64_t>(header.n * 1000003LL + header.m);
    // Multiplying by 31 before each addition makes the order of the edges count. With n = 2, m = 1
    // and an edge worth 22, the header gives 2000007 and the result is 2000007 * 31 + 22 =
    // 62000239.
    for (int32_t m = header.m; m > 0 && ok(in); --m) {
        const graphio::Edge e = graphio::readEdge(in, header.n);
        sum = sum * 31 + edgeValue(e);
    }
    // A failed read ends the loop early, and its half-done sum must not reach the output.
    if (ok(in)) {
        graphio::writeValue(out, static_cast<std::int64_t>(sum));
    }
}

void sumCase(graphio::Reader& in, graphio::Writer& out) {
    sumCaseAfter(graphio::readCaseHeader(in), in, out);
}

// On entry edges.count is the most edges to read. With upToEnd set, the part may hold fewer, and
// the count is replaced by the number actually read.
graphio::PartSummary foldEdges(graphio::Reader& in, int32_t n, graphio::PartEdges& edges,
                               graphio::PartSummary summary) {
    std::int64_t read = 0;
    for (; read < edges.count && ok(in); ++read) {
        // The end is looked for between edges, so that running out of input there stops the loop
        // rather than making readEdge fail.
        if (edges.upToEnd && !graphio::skipSpace(in)) {
            break;
        }
        // The sum and its power of 31 move together. From {0, 1}, edges worth 5 and 7 give {5, 31}
        // and then {162, 961}.
        summary[0] = summary[0] * 31 + edgeValue(graphio::readEdge(in, n));
        summary[1] *= 31;
    }
    if (edges.upToEnd) {
        edges.count = read;
    }
    return summary;
}

namespace {

// A part's summary: its edges' sum as sumCase folds them from 0, and 31 to the power of their
// count, so that the parts fold into the whole case's sum.
graphio::PartSummary sumPart(graphio::Reader& in, int32_t n, graphio::PartEdges& edges,
                             graphio::PartBound& /*bound*/) {
    // {0, 1} is the neutral start: a part without edges then leaves the case's sum as it was when
    // folded in.
    return foldEdges(in, n, edges, {0, 1});
}

// The parts' summaries folded into `sum` in input order, the first starting from the header as
// sumCase does.
void foldSum(std::uint64_t& sum, graphio::CaseHeader header, bool first,
             const graphio::PartSummary& part) {
    if (first) {
        sum = static_cast<std::uint64_t>(header.n * 1000003LL + header.m);
    }
    // Shifting by the part's power makes room for its edges, as if they had been read one by one.
    // From a header sum H, parts {5, 31} and {7, 31} give (H * 31 + 5) * 31 + 7 = H * 961 + 162,
    // the same as one part {162, 961}.
    sum = sum * part[1] + part[0];
}

} // namespace

// Both functions hold the same shared sum, which also stays shared between copies of the solvers.
// Nothing clears it after writing: the next case's first part overwrites it, so a case's parts
// must be folded in order, starting with `first`, before writeFolded runs.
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

namespace {

// sumCase with the fold of a case's edges cut into pieces folded as separate tasks, which idle
// workers may take: the pieces' sums combine into exactly sumCase's.
void sumCaseInTasks(const graphio::Helpers* helpers, graphio::Reader& in, graphio::Writer& out) {
    // The edges are read in order on the calling thread, because they come from one reader; just
    // the arithmetic is handed out.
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
    // Each task writes its own element of `pieces` and only reads `values`, so the tasks need no
    // lock. Both are locals captured by reference and are used right after, so every task must
    // have finished when this call returns.
    graphio::forEachTask(helpers, PIECES, [&](std::size_t piece) {
        std::uint64_t sum = 0;
        std::uint64_t power = 1;
        // Neighbouring pieces share a bound, so no value is skipped or taken twice. Seven values
        // are cut at 0, 1, 2, 4, 5 and 7. With fewer than five values some pieces are empty and
        // stay {0, 1}.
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
        // Piece 0 is folded even when it is empty, so the header enters the sum of a case without
        // edges too.
        foldSum(sum, header, piece == 0, pieces[piece]);
    }
    graphio::writeValue(out, static_cast<std::int64_t>(sum));
}

} // namespace

graphio::CaseSolvers newSumSolver() {
    return {sumCase, {}, {}, {}, {}};
}

// The solver function and the one that receives the helpers share a slot holding a pointer, null
// until helpers are given. The slot is read at each case, so helpers given later still take
// effect. Only their address is kept, so they must outlive the solver's use of them.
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

// The file lives in memory and has no path. Writing leaves the offset at the end, so it is moved
// back to 0 for the reader. The caller owns the descriptor and closes it.
int fileOf(const std::string& bytes) {
    const int fd = ::memfd_create("batch", 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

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
            // Endpoints fall in 1 to n. The weight is made signed before the subtraction, since an
            // unsigned value below 1000000 would wrap; it ranges from -1000000 to 1000000.
            text += std::to_string(1 + rng() % static_cast<unsigned>(n)) + gap() +
                    std::to_string(1 + rng() % static_cast<unsigned>(n)) + gap() +
                    std::to_string(static_cast<int64_t>(rng() % 2000001) - 1000000) + gap();
        }
    }
    return text;
}

// Works on its own copy of the text, which must not be empty, as the positions are taken modulo
// its size. The result is not sure to be wrong: a cut at the full length, for one, changes
// nothing.
std::string spoiled(std::mt19937_64& rng, std::string text) {
    switch (rng() % 5) {
    case 0:
        return text.substr(0, rng() % (text.size() + 1));
    case 1:
        text[rng() % text.size()] = 'x';
        return text;
    case 2:
        // Eleven digits exceed what 32 bits hold, whichever number they land in or beside.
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

std::string largeCasesBatch(std::mt19937_64& rng, int cases, Layout layout,
                            std::vector<std::size_t>* caseEnds, int leastEdges, int mostEdges) {
    const std::string end = layout == Layout::CRLF ? "\r\n" : "\n";
    // True about once in 40 calls. It stands after the layout test in each condition, so LINES,
    // CRLF and LONG_GAP draw no extra random numbers, and one seed gives them the same cases.
    const auto now = [&rng] { return rng() % 40 == 0; };
    std::string text = std::to_string(cases) + end;
    for (int c = 0; c < cases; ++c) {
        const int n = 1 + static_cast<int>(rng() % 20);
        // Both bounds are included: the defaults give 700 + (0 to 200). mostEdges must not be less
        // than leastEdges.
        const int m = leastEdges +
                      static_cast<int>(rng() % static_cast<unsigned>(mostEdges - leastEdges + 1));
        if (layout == Layout::BLANK_LINES && now()) {
            text += rng() % 2 == 0 ? end : "  ";
        }
        if (layout == Layout::LONG_GAP && c == cases / 2) {
            // 120000 bytes exceed two stretches of scoutedInSmallStretches, 2 * 48 * 1024 = 98304.
            text += std::string(120000, ' ') + end;
        }
        if (layout == Layout::CASES_ON_A_LINE && c > 0 && now()) {
            // This layout ends lines with a single newline, so replacing the last byte joins the
            // header to the edge before it. The first case is left out, which keeps the batch's
            // count on its own line.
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

graphio::ParallelLimits scoutedInSmallStretches() {
    graphio::ParallelLimits limits;
    limits.scoutBytes = 48 * 1024;
    return limits;
}

// The first word of that file is the call's number, or "running" for a thread that is not blocked,
// so it is compared as text. A thread that is gone gives no word, and the answer is false.
bool inSystemCall(pid_t tid, std::initializer_list<long> calls) {
    std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    return state >> number && std::any_of(calls.begin(), calls.end(), [&number](long call) {
               return number == std::to_string(call);
           });
}

bool blockedInRead(pid_t tid) {
    return inSystemCall(tid, {SYS_read});
}

bool happensInTime(const std::function<bool()>& happened) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!happened() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    // Asked once more after the loop, so `happened` must give a lasting answer: a state that
    // passes between the two calls counts as not seen.
    return happened();
}

int unreadBytes(int readEnd) {
    int bytes = 0;
    EXPECT_EQ(::ioctl(readEnd, FIONREAD, &bytes), 0);
    return bytes;
}

void writeAll(int fd, const std::string& bytes) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The feeding thread closes the write end, which is how the batch sees the end of its input. The
// read end stays open until that thread is joined, because a write to a pipe without a reader
// would raise SIGPIPE. Both ends are closed on return.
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

Outcome parallelFromPipe(const std::string& firstBytes, const std::string& restBytes,
                         const std::atomic<bool>& firstJobStarted, int workers,
                         const graphio::ParallelLimits& limits,
                         const graphio::SolverFactory& newSolver, int ends[2],
                         std::atomic<bool>& restWritten) {
    // Nobody reads yet, so firstBytes must fit in the pipe's buffer, or this write would block for
    // good.
    writeAll(ends[1], firstBytes);
    return parallelFromPipeFedBy(
        [&] {
            // This wait has no time limit: something run by the batch has to set firstJobStarted,
            // or the join never returns.
            while (!firstJobStarted) {
                std::this_thread::yield();
            }
            writeAll(ends[1], restBytes);
            // Set after the write has returned and before the pipe is closed, so it tells that the
            // pipe has taken all the bytes, not that they were read.
            restWritten = true;
        },
        workers, limits, newSolver, ends);
}

} // namespace paralleltest
