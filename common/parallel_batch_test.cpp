// The parallel batch held to the one-thread batch on the same bytes: the same lines and the
// same error, whatever the number of workers and wherever jobs, pieces and read blocks cut the
// input; writes and flushes where the one-thread run makes them, a failed write stopping the
// batch where it stops that run; and input read on while earlier cases are solved.
#include "parallel_batch.h"

#include "parallel_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using paralleltest::fileOf;
using paralleltest::happensInTime;
using paralleltest::largeCasesBatch;
using paralleltest::Layout;
using paralleltest::newSplittingSumSolver;
using paralleltest::newSumSolver;
using paralleltest::oneThread;
using paralleltest::oneThreadFrom;
using paralleltest::Outcome;
using paralleltest::parallel;
using paralleltest::parallelFromPipe;
using paralleltest::randomBatch;
using paralleltest::scoutedInSmallStretches;
using paralleltest::spoiled;
using paralleltest::sumCase;
using paralleltest::unreadBytes;
using paralleltest::writeAll;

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
                                        graphio::Reader& in, int32_t n,
                                        graphio::PartEdges& partEdges, graphio::PartBound& bound) {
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

} // namespace
