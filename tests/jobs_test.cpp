// Both programs with worker threads against themselves on one: for every --jobs count the same
// standard output, the same error line and the same exit status, on seeded random batches valid
// and spoiled at every kind of place, small cases and large streamed ones, fed through a pipe in
// pieces and from a file, and written to a full disk.
#include "child.h"
#include "oracle.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::BOTH;
using testsupport::Program;

const char* const JOB_COUNTS[] = {"2", "3", "8", "17"};

// A batch of many small cases, or of a few with one large case among them (large enough to be
// split into parts).
std::string randomBatch(std::mt19937_64& rng, bool withLargeCase) {
    oracle::Shape small{.minVertices = 0,
                        .maxVertices = 20,
                        .maxComponents = 2,
                        .minWeight = -5,
                        .maxWeight = 1000};
    small.negativeChance = 0.02;
    std::vector<oracle::Graph> graphs;
    const int cases = withLargeCase ? 5 : 200 + static_cast<int>(rng() % 600);
    graphs.reserve(static_cast<std::size_t>(cases) + 1);
    for (int i = 0; i < cases; ++i) {
        graphs.push_back(oracle::randomGraph(rng, small));
    }
    if (withLargeCase) {
        // 150,000 to 380,000 edges: streamed in parts, or, from a file when it has more than
        // four parts' edges, read in parts by the workers themselves.
        const oracle::Shape large{
            .minVertices = 100, .maxVertices = 160, .density = 30.0, .maxWeight = 1000000};
        graphs.insert(graphs.begin() + static_cast<std::ptrdiff_t>(rng() % 5),
                      oracle::randomGraph(rng, large));
    }
    return oracle::batchText(graphs);
}

// The batch with one thing wrong: cut short, a byte made junk, a number out of range, an endless
// run of zeros, a stray sign; anywhere, in a count, an endpoint, a weight or the white space.
std::string spoiled(std::mt19937_64& rng, std::string text) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 6) {
    case 0:
        return text.substr(0, at);
    case 1:
        text[at] = 'x';
        return text;
    case 2:
        text.insert(at, " 4294967296 ");
        return text;
    case 3:
        text.insert(at, std::string(3000, '0'));
        return text;
    case 4:
        text.insert(at, "-");
        return text;
    default:
        text.insert(at, "\n513 ");
        return text;
    }
}

// The batch through a pipe in pieces of random sizes, so reads end anywhere.
testsupport::Feed inPieces(std::string batch, std::uint64_t seed) {
    return [batch = std::move(batch), at = std::size_t{0},
            rng = std::mt19937_64(seed)](std::string& chunk) mutable {
        if (at >= batch.size()) {
            return false;
        }
        const std::size_t size = 1 + rng() % 100000;
        chunk = batch.substr(at, size);
        at += chunk.size();
        return true;
    };
}

void expectSameOutcome(const testsupport::Outcome& one, const testsupport::Outcome& many,
                       const std::string& label) {
    ASSERT_FALSE(many.timedOut) << label;
    EXPECT_EQ(many.status, one.status) << label;
    EXPECT_EQ(many.err, one.err) << label;
    EXPECT_TRUE(many.out == one.out) << label << ": " << many.out.size() << " bytes of output, "
                                     << one.out.size() << " on one thread";
}

TEST(Jobs, EveryCountGivesTheOneThreadOutcomeOnRandomBatches) {
    const std::string file =
        testing::TempDir() + "jobs-test-batch-" + std::to_string(::getpid()) + ".txt";
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        std::mt19937_64 rng(seed);
        std::string batch = randomBatch(rng, seed % 4 == 0);
        if (seed % 3 != 0) {
            batch = spoiled(rng, batch);
        } else if (seed % 2 == 0) {
            // The last number ends at the end of input, with no line end after it, and the
            // count promises one case more than there is.
            batch.pop_back();
            const std::size_t countEnd = batch.find('\n');
            batch =
                std::to_string(std::stoi(batch.substr(0, countEnd)) + 1) + batch.substr(countEnd);
        }
        { std::ofstream(file, std::ios::binary) << batch; }
        testsupport::Launch fromFile;
        fromFile.in = {testsupport::Stream::PATH, file};
        // With every write failing, where the run stops shows: at the first write with a line
        // waiting, or at an input error found before it.
        testsupport::Launch toFullDisk = fromFile;
        toFullDisk.out = {testsupport::Stream::PATH, "/dev/full"};
        const testsupport::Feed nothing = [](std::string&) { return false; };
        for (const Program& program : BOTH) {
            const testsupport::Outcome plain =
                testsupport::run(program.path, {}, inPieces(batch, seed));
            const testsupport::Outcome one = testsupport::run(program.path, {"--jobs", "1"}, batch);
            const std::string label = std::string(program.name) + ", seed " + std::to_string(seed);
            expectSameOutcome(plain, one, label + ", --jobs 1");
            const testsupport::Outcome plainToFullDisk =
                testsupport::run(program.path, toFullDisk, nothing);
            for (const char* jobs : JOB_COUNTS) {
                testsupport::Launch piped;
                piped.args = {"--jobs", jobs};
                expectSameOutcome(plain,
                                  testsupport::run(program.path, piped, inPieces(batch, seed)),
                                  label + ", --jobs " + jobs + " through a pipe");
                fromFile.args = {"--jobs", jobs};
                expectSameOutcome(plain, testsupport::run(program.path, fromFile, nothing),
                                  label + ", --jobs " + jobs + " from a file");
                toFullDisk.args = {"--jobs", jobs};
                expectSameOutcome(plainToFullDisk,
                                  testsupport::run(program.path, toFullDisk, nothing),
                                  label + ", --jobs " + jobs + " from a file to a full disk");
            }
        }
    }
    std::remove(file.c_str());
}

// What a large spanning-tree case's parts learn about which edges its tree cannot use stays
// with that case, and with edges that are the case's: the parts of a second, heavier case must
// not use it, through a pipe (parts streamed) or from a file (parts read by their workers); nor
// may a part read from a guess past the case's end, where the cases after it read as light
// edges of it (200 1 200, 3 7 3, ...), lower it below the bridge to vertex 200, the case's last
// edge and the heaviest of its tree.
TEST(Jobs, WhatOneLargeCaseLearnsInPartsStaysWithThatCase) {
    const std::string file =
        testing::TempDir() + "jobs-test-two-large-" + std::to_string(::getpid()) + ".txt";
    std::mt19937_64 rng(31);
    std::vector<oracle::Graph> graphs;
    for (const int32_t lightest : {0, 1000000}) {
        oracle::Graph g;
        g.n = 200;
        for (int e = 0; e < 300000; ++e) {
            g.edges.push_back({static_cast<int32_t>(rng() % 200), static_cast<int32_t>(rng() % 200),
                               lightest + static_cast<int32_t>(rng() % 1000)});
        }
        graphs.push_back(std::move(g));
    }
    const std::string twoLarge = oracle::batchText(graphs);
    oracle::Graph bridged;
    bridged.n = 200;
    for (int e = 0; e < 300000; ++e) {
        bridged.edges.push_back({static_cast<int32_t>(rng() % 199),
                                 static_cast<int32_t>(rng() % 199),
                                 1000000 + static_cast<int32_t>(rng() % 500000)});
    }
    bridged.edges.push_back({199, 0, 1999999});
    const std::string lightAfter = "200 1\n200 3 7\n3 1\n1 2 4\n2 0\n";
    const std::string bridgedText = oracle::batchText({bridged});
    const std::string bridgedThenSmall =
        "4" + bridgedText.substr(bridgedText.find('\n')) + lightAfter;
    const std::string expected[] = {
        oracle::spancostLine(graphs[0]) + "\n" + oracle::spancostLine(graphs[1]) + "\n",
        oracle::spancostLine(bridged) + "\nno solution\nno solution\nno solution\n"};
    const std::string batches[] = {twoLarge, bridgedThenSmall};
    for (std::size_t b = 0; b < std::size(batches); ++b) {
        const std::string& batch = batches[b];
        { std::ofstream(file, std::ios::binary) << batch; }
        const testsupport::Outcome one = testsupport::run(testsupport::SPANCOST.path, {}, batch);
        ASSERT_EQ(one.out, expected[b]) << "batch " << b;
        for (const char* jobs : {"3", "8"}) {
            const std::string label = "batch " + std::to_string(b) + ", --jobs " + jobs;
            testsupport::Launch fromFile;
            fromFile.args = {"--jobs", jobs};
            fromFile.in = {testsupport::Stream::PATH, file};
            expectSameOutcome(one,
                              testsupport::run(testsupport::SPANCOST.path, fromFile,
                                               [](std::string&) { return false; }),
                              label + " from a file");
            testsupport::Launch piped;
            piped.args = {"--jobs", jobs};
            expectSameOutcome(
                one, testsupport::run(testsupport::SPANCOST.path, piped, inPieces(batch, 7)),
                label + " through a pipe");
        }
    }
    std::remove(file.c_str());
}

// The batch at --jobs `jobs` under the limits of `limited`: read from `file`, which holds it, or
// through a pipe in pieces when `file` is empty.
testsupport::Outcome runLimited(const Program& program, testsupport::Launch limited,
                                const char* jobs, const std::string& batch, std::uint64_t seed,
                                const std::string& file) {
    limited.args = {"--jobs", jobs};
    if (file.empty()) {
        return testsupport::run(program.path, limited, inPieces(batch, seed));
    }
    limited.in = {testsupport::Stream::PATH, file};
    return testsupport::run(program.path, limited, [](std::string&) { return false; });
}

// Under a limit on threads (as a user's process limit or a container's sets), the workers
// that the system refuses leave the batch to those that started, with the one-thread outcome;
// when it refuses the first, the batch stops with a clear error before any line, not an abort.
TEST(Jobs, WorkersThatTheSystemRefusesLeaveTheBatchToTheOthers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child under a limit of threads that binds it";
    }
    if (PROGRAMS_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's runtime starts threads of its own, which the limit counts";
    }
    const std::string file =
        testing::TempDir() + "jobs-test-refused-" + std::to_string(::getpid()) + ".txt";
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        std::mt19937_64 rng(seed);
        std::string batch = randomBatch(rng, seed % 2 == 0);
        if (seed > 4) {
            batch = spoiled(rng, batch);
        }
        { std::ofstream(file, std::ios::binary) << batch; }
        ::chmod(file.c_str(), 0644);
        for (const Program& program : BOTH) {
            const testsupport::Outcome one = testsupport::run(program.path, {}, batch);
            // The reading thread, and then 0, 1, 2 or 4 workers.
            for (const int threads : {1, 2, 3, 5}) {
                for (const char* jobs : {"8", "0"}) {
                    for (const bool fromFile : {true, false}) {
                        const std::string label =
                            std::string(program.name) + ", seed " + std::to_string(seed) + ", " +
                            std::to_string(threads) + " threads, --jobs " + jobs +
                            (fromFile ? " from a file" : " through a pipe");
                        testsupport::Launch limited;
                        limited.mostThreadsAsNobody = threads;
                        const testsupport::Outcome many =
                            runLimited(program, limited, jobs, batch, seed, fromFile ? file : "");
                        ASSERT_NE(many.status, 126) << label << ": the child could not be nobody";
                        // A batch of one job (64 KiB) needs no worker.
                        if (threads > 1 || batch.size() <= std::size_t{1} << 16) {
                            expectSameOutcome(one, many, label);
                            continue;
                        }
                        EXPECT_EQ(many.err, std::string(program.name) +
                                                ": error: cannot start a worker thread: " +
                                                std::strerror(EAGAIN) + "\n")
                            << label;
                        EXPECT_EQ(many.out, "") << label;
                        EXPECT_EQ(many.status, 1) << label;
                    }
                }
            }
        }
    }
    std::remove(file.c_str());
}

// Under a limit on address space (`ulimit -v`), each worker needs room for its stack (1 MiB) and
// its tables: a batch that runs out of it ends with a clear error and exit status 1 after a prefix
// of the one-thread lines, or with the one-thread outcome; never with an abort.
TEST(Jobs, MemoryThatRunsOutEndsTheBatchWithAClearError) {
    if (PROGRAMS_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's runtime reserves more address space than any such limit";
    }
    const std::string file =
        testing::TempDir() + "jobs-test-memory-" + std::to_string(::getpid()) + ".txt";
    int ranOut = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::mt19937_64 rng(seed);
        const std::string batch = randomBatch(rng, seed % 2 == 0);
        { std::ofstream(file, std::ios::binary) << batch; }
        for (const Program& program : BOTH) {
            const testsupport::Outcome one = testsupport::run(program.path, {}, batch);
            const std::string outOfMemory = std::string(program.name) + ": error: out of memory\n";
            const std::string refused =
                std::string(program.name) + ": error: cannot start a worker thread: ";
            for (const std::uint64_t mebibytes : {16U, 24U, 32U, 48U, 96U, 160U, 256U, 400U}) {
                for (const char* jobs : {"8", "17"}) {
                    for (const bool fromFile : {true, false}) {
                        const std::string label =
                            std::string(program.name) + ", seed " + std::to_string(seed) + ", " +
                            std::to_string(mebibytes) + " MiB, --jobs " + jobs +
                            (fromFile ? " from a file" : " through a pipe");
                        testsupport::Launch limited;
                        limited.mostAddressSpace = mebibytes << 20;
                        const testsupport::Outcome many =
                            runLimited(program, limited, jobs, batch, seed, fromFile ? file : "");
                        ASSERT_FALSE(many.timedOut) << label;
                        ASSERT_EQ(many.signal, 0) << label << ": " << many.err;
                        if (many.err == outOfMemory) {
                            ++ranOut;
                            EXPECT_EQ(many.status, 1) << label;
                            EXPECT_EQ(one.out.substr(0, many.out.size()), many.out) << label;
                        } else if (many.err.starts_with(refused)) {
                            EXPECT_EQ(many.status, 1) << label;
                            EXPECT_EQ(many.out, "") << label;
                        } else {
                            expectSameOutcome(one, many, label);
                        }
                    }
                }
            }
        }
    }
    std::remove(file.c_str());
    // The limits are chosen so that some runs do run out; else this proves nothing.
    EXPECT_GT(ranOut, 0);
}

// Under a small limit on the stack (`ulimit -s 64`, which the one-thread run lives with), the
// reading thread, whose stack the limit binds and which counts the stretches of a case read in
// parts as every worker does, stays within it: the one-thread outcome, from a file and through
// a pipe, for a case of more than four parts among small ones.
TEST(Jobs, ASmallLimitOnTheStackLeavesTheOneThreadOutcome) {
    if (PROGRAMS_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's build takes more stack than such a limit leaves one thread";
    }
    const std::string file =
        testing::TempDir() + "jobs-test-stack-" + std::to_string(::getpid()) + ".txt";
    std::mt19937_64 rng(53);
    std::vector<oracle::Graph> graphs;
    graphs.reserve(4);
    const oracle::Shape small{.minVertices = 2, .maxVertices = 20, .maxWeight = 1000};
    for (int i = 0; i < 3; ++i) {
        graphs.push_back(oracle::randomGraph(rng, small));
    }
    oracle::Graph large;
    large.n = 300;
    large.edges.reserve(300000);
    for (int e = 0; e < 300000; ++e) {
        large.edges.push_back({static_cast<int32_t>(rng() % 300), static_cast<int32_t>(rng() % 300),
                               static_cast<int32_t>(rng() % 1000000)});
    }
    graphs.insert(graphs.begin() + 1, std::move(large));
    const std::string batch = oracle::batchText(graphs);
    { std::ofstream(file, std::ios::binary) << batch; }
    constexpr std::uint64_t STACK = std::uint64_t{64} << 10;
    for (const Program& program : BOTH) {
        testsupport::Launch alone;
        alone.mostStack = STACK;
        const testsupport::Outcome one = testsupport::run(program.path, alone, inPieces(batch, 3));
        ASSERT_EQ(one.signal, 0) << program.name << " on one thread: " << one.err;
        ASSERT_EQ(one.status, 0) << program.name << " on one thread: " << one.err;
        for (const char* jobs : {"3", "8"}) {
            testsupport::Launch limited;
            limited.mostStack = STACK;
            for (const bool fromFile : {true, false}) {
                const std::string label = std::string(program.name) + ", --jobs " + jobs +
                                          (fromFile ? " from a file" : " through a pipe");
                expectSameOutcome(
                    one, runLimited(program, limited, jobs, batch, 5, fromFile ? file : ""), label);
            }
        }
    }
    std::remove(file.c_str());
}

// A case of n vertices whose edges, three tokens at a time, are the tokens of `copies` copies of
// a case of n vertices in a path, laid out a header or an edge a line: a walk ahead that guesses
// its first case at one of those headers reads the copies as cases, each a table of shortest
// paths between n vertices to fill, far costlier than the edges they are.
std::string caseOfPathCases(int n, int copies) {
    std::string path = std::to_string(n) + " " + std::to_string(n - 1) + "\n";
    for (int v = 1; v < n; ++v) {
        path += std::to_string(v) + " " + std::to_string(v + 1) + " 1\n";
    }
    const std::size_t tokens =
        static_cast<std::size_t>(2 + 3 * (n - 1)) * static_cast<std::size_t>(copies);
    const std::size_t pad = (3 - tokens % 3) % 3;
    std::string text = std::to_string(n) + " " + std::to_string((tokens + pad) / 3) + "\n";
    for (int c = 0; c < copies; ++c) {
        text += path;
    }
    for (std::size_t t = 0; t < pad; ++t) {
        text += "1\n";
    }
    return text;
}

// From a file of a few MiB, whose stretches the workers walk ahead: small cases laid out a line
// a count, each before a large case that reads, from the walks' guesses inside it, as cases of
// shortest paths. Walks dropped in the middle of those cases leave the one-thread outcome,
// whole, cut short or with an error in the last large case.
TEST(Jobs, WalksAheadThatGuessWrongLeaveTheOneThreadOutcome) {
    const std::string file =
        testing::TempDir() + "jobs-test-walks-" + std::to_string(::getpid()) + ".txt";
    const std::string large = caseOfPathCases(128, 450);
    std::string cases;
    int count = 0;
    for (int round = 0; round < 6; ++round) {
        cases += "2 1\n1 2 1\n" + large;
        count += 2;
    }
    for (; count < 3000; ++count) {
        cases += "3 2\n1 2 4\n2 3 5\n";
    }
    const std::string whole = std::to_string(count) + "\n" + cases;
    const std::size_t lastLarge = whole.rfind("128 127\n");
    std::string junk = whole;
    junk[lastLarge + 3] = 'x';
    for (const std::string& batch : {whole, junk, whole.substr(0, lastLarge + 1000)}) {
        { std::ofstream(file, std::ios::binary) << batch; }
        testsupport::Launch fromFile;
        fromFile.in = {testsupport::Stream::PATH, file};
        const testsupport::Feed nothing = [](std::string&) { return false; };
        for (const Program& program : BOTH) {
            const testsupport::Outcome one = testsupport::run(program.path, fromFile, nothing);
            for (const char* jobs : {"3", "8"}) {
                fromFile.args = {"--jobs", jobs};
                expectSameOutcome(one, testsupport::run(program.path, fromFile, nothing),
                                  std::string(program.name) + ", " + std::to_string(batch.size()) +
                                      " bytes, --jobs " + jobs);
            }
            fromFile.args = {};
        }
    }
    std::remove(file.c_str());
}

} // namespace
