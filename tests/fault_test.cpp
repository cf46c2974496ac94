// Both programs under faults of their surroundings: standard output that cannot be written or
// whose reader goes away, standard input that cannot be read, arrives a byte at a time or comes
// on non-blocking pipes, and batches far larger than any buffer, whose peak memory must stay
// what the batch needs.
#include "child.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::BOTH;
using testsupport::DIAMETER;
using testsupport::Program;
using testsupport::SPANCOST;

// Sanitized programs hold shadow memory and a quarantine of freed blocks, so their peak memory
// says nothing about the batch.
constexpr bool MEMORY_MEASURED = !PROGRAMS_SANITIZED;

std::string errorLine(const Program& program, const char* what, int errorNumber) {
    return std::string(program.name) + ": error: " + what + ": " + std::strerror(errorNumber) +
           "\n";
}

testsupport::Feed once(std::string input) {
    return [input = std::move(input), given = false](std::string& chunk) mutable {
        chunk = input;
        return !std::exchange(given, true);
    };
}

TEST(Faults, StandardStreamsThatCannotBeUsed) {
    using testsupport::Stream;
    struct FaultCase {
        const char* name;
        testsupport::Launch launch;
        const char* what;
        int errorNumber;
    };
    const FaultCase cases[] = {
        {"standard output closed",
         {.out = {Stream::CLOSED, ""}},
         "cannot write standard output",
         EBADF},
        {"standard output a full disk",
         {.out = {Stream::PATH, "/dev/full"}},
         "cannot write standard output",
         ENOSPC},
        {"standard input closed",
         {.in = {Stream::CLOSED, ""}},
         "cannot read standard input",
         EBADF},
        {"standard input a directory",
         {.in = {Stream::PATH, EXAMPLES_DIR}},
         "cannot read standard input",
         EISDIR},
    };
    for (const Program& program : BOTH) {
        for (const FaultCase& c : cases) {
            const std::string label = std::string(program.name) + ": " + c.name;
            const testsupport::Outcome outcome =
                testsupport::run(program.path, c.launch, once("2 1 0 2 1 1 2 5\n"));
            EXPECT_EQ(outcome.out, "") << label;
            EXPECT_EQ(outcome.err, errorLine(program, c.what, c.errorNumber)) << label;
            EXPECT_EQ(outcome.status, 1) << label;
        }
    }
}

// With standard output closed, a batch whose lines are written while it is still being read
// must fail at the first write as on one thread, with any number of workers, and from a pipe
// or a file: no descriptor that a worker opens may take the closed one's place.
TEST(Faults, ClosedStandardOutputFailsTheSameWithWorkers) {
    constexpr int CASES = 200000;
    std::string batch = std::to_string(CASES) + "\n";
    for (int i = 0; i < CASES; ++i) {
        batch += "2 1\n1 2 1234567\n"; // each line "1234567\n" is as long as an eventfd's count
    }
    const std::string file =
        testing::TempDir() + "closed-output-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(file, std::ios::binary) << batch;
    const std::vector<std::string> settings[] = {
        {}, {"--jobs", "1"}, {"--jobs", "3"}, {"--jobs", "0"}};
    for (const Program& program : BOTH) {
        for (const std::vector<std::string>& args : settings) {
            for (const bool fromFile : {false, true}) {
                testsupport::Launch launch{.out = {testsupport::Stream::CLOSED, ""}, .args = args};
                if (fromFile) {
                    launch.in = {testsupport::Stream::PATH, file};
                }
                const std::string label = std::string(program.name) + " " +
                                          (args.empty() ? "" : args[1]) +
                                          (fromFile ? " from a file" : " from a pipe");
                const testsupport::Outcome outcome =
                    testsupport::run(program.path, launch,
                                     fromFile ? [](std::string&) { return false; } : once(batch));
                EXPECT_FALSE(outcome.timedOut) << label;
                EXPECT_EQ(outcome.err, errorLine(program, "cannot write standard output", EBADF))
                    << label;
                EXPECT_EQ(outcome.status, 1) << label;
            }
        }
    }
    std::remove(file.c_str());
}

// Where one thread reads decides which lines it writes before a failed write stops it, and so
// whether it still reaches a bad case beyond them. With workers the program widens its input
// pipe; its reads must still take no more than the pipe held before, or a batch that arrives
// all at once is read further than one thread could read it. The batch is sent only once the
// pipe is wide, so that it is all there when the program reads.
TEST(Faults, AFailedWriteStopsTheBatchWhereOneThreadReadsFromAPipe) {
    constexpr int CASES = 25000; // 100 kB, more than the usual pipe and less than a read block
    std::string batch = std::to_string(CASES + 1) + "\n";
    for (int i = 0; i < CASES; ++i) {
        batch += "1 0\n";
    }
    batch += "x\n";
    const std::vector<std::string> settings[] = {{}, {"--jobs", "1"}, {"--jobs", "0"}};
    for (const Program& program : BOTH) {
        for (const std::vector<std::string>& args : settings) {
            const std::string label =
                std::string(program.name) + " " + (args.empty() ? "" : args[1]);
            testsupport::Session session = testsupport::start(
                program.path, {.out = {testsupport::Stream::PATH, "/dev/full"}, .args = args});
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!args.empty() && ::fcntl(session.toChild, F_GETPIPE_SZ) < (1 << 20) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            testsupport::send(session, batch);
            const testsupport::Outcome outcome =
                testsupport::waitForExit(session, std::chrono::seconds(20));
            EXPECT_FALSE(outcome.timedOut) << label;
            EXPECT_EQ(outcome.err, errorLine(program, "cannot write standard output", ENOSPC))
                << label;
            EXPECT_EQ(outcome.status, 1) << label;
        }
    }
}

// The reader takes one line and goes away while the batch still has thousands of lines to
// answer: the program must notice at its next write and stop, not hang or die of SIGPIPE.
TEST(Faults, ReaderOfStandardOutputGoesAway) {
    constexpr int CASES = 400000;
    std::string head = std::to_string(CASES) + "\n";
    std::string rest;
    for (int i = 0; i < 1000; ++i) {
        head += "1 0\n";
    }
    for (int i = 1000; i < CASES; ++i) {
        rest += "1 0\n";
    }
    for (const Program& program : BOTH) {
        testsupport::Session session = testsupport::start(program.path);
        testsupport::send(session, head);
        EXPECT_EQ(testsupport::readLine(session, std::chrono::seconds(10)), "0") << program.name;
        testsupport::closeOutput(session);
        testsupport::send(session, rest, std::chrono::seconds(10));
        const testsupport::Outcome outcome =
            testsupport::waitForExit(session, std::chrono::seconds(10));
        EXPECT_FALSE(outcome.timedOut) << program.name;
        EXPECT_EQ(outcome.err, errorLine(program, "cannot write standard output", EPIPE))
            << program.name;
        EXPECT_EQ(outcome.status, 1) << program.name;
    }
}

// Every read returns a single byte, so every token, sign and line end is cut at a block end.
// The program must exit on the batch's last byte without waiting for the end of input.
TEST(Faults, InputArrivingOneByteAtATime) {
    const std::string batch = "3\r\n3 3\n1 2 15\n2 3 +7\n1 3 040\n2 1\n1 2 -2147483648\n1 0\n";
    for (const Program& program : BOTH) {
        testsupport::Session session = testsupport::start(program.path);
        for (const char byte : batch) {
            testsupport::send(session, std::string_view(&byte, 1));
            ASSERT_TRUE(testsupport::waitUntilRead(session, std::chrono::seconds(10)))
                << program.name << " stopped reading";
        }
        const testsupport::Outcome outcome =
            testsupport::waitForExit(session, std::chrono::seconds(10));
        // Both programs answer these three the same way.
        EXPECT_EQ(outcome.out, "22\nno solution\n0\n") << program.name;
        EXPECT_EQ(outcome.err, "") << program.name;
        EXPECT_EQ(outcome.status, 0) << program.name;
    }
}

// A parent may hand over pipes in non-blocking mode. An empty input pipe or a full output pipe
// is then an EAGAIN to wait out, not an error. The program first finds no input at all, then
// half the batch while nobody reads its answers, more than the output pipe holds.
TEST(Faults, NonBlockingPipesAreWaitedFor) {
    constexpr int CASES = 100000; // 200 kB of answers; a pipe holds 64 kB
    std::string batch = std::to_string(CASES) + "\n";
    std::string expected;
    for (int i = 0; i < CASES; ++i) {
        batch += "1 0\n";
        expected += "0\n";
    }
    const std::size_t half = batch.size() / 2;
    const auto pause = std::chrono::milliseconds(200);
    testsupport::Launch launch;
    launch.nonBlocking = true;
    for (const Program& program : BOTH) {
        testsupport::Session session = testsupport::start(program.path, launch);
        // Room for the whole batch, so sending never waits for the program.
        ASSERT_GE(::fcntl(session.toChild, F_SETPIPE_SZ, 1 << 20), 1 << 20);
        std::this_thread::sleep_for(pause);
        testsupport::send(session, std::string_view(batch).substr(0, half));
        std::this_thread::sleep_for(pause);
        testsupport::send(session, std::string_view(batch).substr(half));
        const testsupport::Outcome outcome =
            testsupport::waitForExit(session, std::chrono::seconds(20));
        EXPECT_EQ(outcome.err, "") << program.name;
        EXPECT_EQ(outcome.status, 0) << program.name;
        EXPECT_TRUE(outcome.out == expected)
            << program.name << ": " << outcome.out.size() << " bytes of output";
    }
}

// A batch of `cases` copies of one test case, made a megabyte at a time as it is sent.
testsupport::Feed repeatedCase(const std::string& text, std::size_t cases) {
    const std::size_t perChunk = std::max<std::size_t>(1, (std::size_t{1} << 20) / text.size());
    std::string chunk;
    for (std::size_t i = 0; i < perChunk; ++i) {
        chunk += text;
    }
    return [chunk, text, perChunk, left = cases, headerSent = false](std::string& out) mutable {
        if (!headerSent) {
            out = std::to_string(left) + "\n";
            headerSent = true;
            return true;
        }
        if (left == 0) {
            return false;
        }
        if (left >= perChunk) {
            out = chunk;
            left -= perChunk;
        } else {
            for (; left > 0; --left) {
                out += text;
            }
        }
        return true;
    };
}

std::string edgeText(int x, int y, long long z) {
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
}

struct BigBatch {
    const Program& program;
    std::string caseText;
    std::string answer; // the line of every copy
};

// 512 vertices on a path of light edges, each path pair also joined by a heavy parallel edge
// and every other vertex by a heavy chord: the path is the tree. Ten-digit weights keep the
// sort's share of the run small; the total needs more than 32 bits.
BigBatch bigSpancostCase() {
    std::string text = "512 1533\n";
    long long total = 0;
    for (int v = 1; v < 512; ++v) {
        const long long light = 1000000000 + v % 100;
        total += light;
        text += edgeText(v + 1, v, 1500000000 + v) + edgeText(v, v + 1, light);
    }
    for (int v = 1; v <= 511; ++v) {
        text += edgeText(v, v % 510 + 2, 2000000000 - v);
    }
    return {SPANCOST, text, std::to_string(total)};
}

// 16 vertices on a path of weight-3 edges, each also given heavier parallel edges, and one
// heavy edge between the ends: the diameter is the path's length, 45.
BigBatch bigDiameterCase() {
    std::string text = "16 751\n";
    for (int round = 0; round < 50; ++round) {
        for (int v = 1; v < 16; ++v) {
            text += edgeText(v, v + 1, 3 + 7 * ((round + v) % 50));
        }
    }
    text += edgeText(16, 1, 1000);
    return {DIAMETER, text, "45"};
}

// About 256 MiB of test cases: the answers must all be right, and the program's peak memory
// must stay that of one test case plus its fixed tables and buffers, far below the batch.
TEST(Faults, BatchOfHundredsOfMegabytes) {
    constexpr std::size_t BATCH_BYTES = std::size_t{256} << 20;
    constexpr long PEAK_LIMIT_KB = 16 << 10;
    for (const BigBatch& big : {bigSpancostCase(), bigDiameterCase()}) {
        const std::size_t cases = BATCH_BYTES / big.caseText.size();
        const testsupport::Outcome outcome = testsupport::run(
            big.program.path, {}, repeatedCase(big.caseText, cases), std::chrono::minutes(3));
        ASSERT_FALSE(outcome.timedOut) << big.program.name;
        EXPECT_EQ(outcome.err, "") << big.program.name;
        EXPECT_EQ(outcome.status, 0) << big.program.name;
        std::string expected;
        for (std::size_t i = 0; i < cases; ++i) {
            expected += big.answer + "\n";
        }
        EXPECT_TRUE(outcome.out == expected)
            << big.program.name << ": " << outcome.out.size() << " bytes of output, expected "
            << expected.size() << " starting \"" << outcome.out.substr(0, 40) << "\"";
        if (MEMORY_MEASURED) {
            EXPECT_LT(outcome.peakKb, PEAK_LIMIT_KB) << big.program.name;
        }
    }
}

// One test case of millions of edges: spancost streams them, cutting what it holds to a spanning
// forest every 64 Ki keys, so its memory must stay near that of a batch of one tiny case. The
// edges are made as they are fed, so the test's own memory (which a forked child starts with)
// does not hide the program's.
TEST(Faults, TestCaseOfMillionsOfEdges) {
    constexpr int EDGES = 3000000;
    constexpr int EDGES_PER_CHUNK = 1 << 16;
    auto weightOf = [](int k) { return 1000 + (k * 7919LL) % 100000; };
    std::vector<long long> lightest(512, 1LL << 40);
    for (int k = 0; k < EDGES; ++k) {
        const auto v = static_cast<std::size_t>(k % 511 + 1);
        lightest[v] = std::min(lightest[v], weightOf(k));
    }
    long long total = 0;
    for (int v = 1; v < 512; ++v) {
        total += lightest[static_cast<std::size_t>(v)];
    }
    auto edgesFed = [&weightOf]() -> testsupport::Feed {
        return [next = -1, &weightOf](std::string& chunk) mutable {
            const int count = EDGES;
            chunk.clear();
            if (next < 0) {
                chunk = "1\n512 " + std::to_string(count) + "\n";
                next = 0;
                return true;
            }
            for (const int last = std::min(count, next + EDGES_PER_CHUNK); next < last; ++next) {
                const int v = next % 511 + 1;
                chunk += edgeText(v, v + 1, weightOf(next));
            }
            return !chunk.empty();
        };
    };
    const testsupport::Outcome outcome =
        testsupport::run(SPANCOST.path, {}, edgesFed(), std::chrono::minutes(3));
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.out, std::to_string(total) + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    // What the program needs for a batch of one tiny case, against which both peaks are set.
    const long tinyPeakKb =
        MEMORY_MEASURED ? testsupport::run(SPANCOST.path, "1\n1 0\n").peakKb : 0;
    if (MEMORY_MEASURED) {
        // One block of 64 Ki keys and the sort's spare copy of it is 1 MiB; the whole edge list
        // would be 24 MB more, an eighth of it 3 MB.
        constexpr long STREAM_ALLOWANCE_KB = 2 << 10;
        EXPECT_LT(outcome.peakKb, tinyPeakKb + STREAM_ALLOWANCE_KB)
            << "a batch of one tiny case peaks at " << tinyPeakKb << " KiB";
    }
    // With worker threads the case is cut into parts, each streamed to a worker with a few
    // pieces in flight: the same answer, in memory that does not grow with the case. Read from
    // a file, so that input comes faster than one worker takes it: there a queue without a
    // bound would fill up with the case's 40 MB.
    const std::string file =
        testing::TempDir() + "millions-of-edges-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream batch(file, std::ios::binary);
        const testsupport::Feed feed = edgesFed();
        for (std::string chunk; feed(chunk);) {
            batch << chunk;
        }
    }
    testsupport::Launch oneWorker;
    oneWorker.args = {"--jobs", "1"};
    oneWorker.in = {testsupport::Stream::PATH, file};
    const testsupport::Outcome parallel = testsupport::run(
        SPANCOST.path, oneWorker, [](std::string&) { return false; }, std::chrono::minutes(3));
    std::remove(file.c_str());
    ASSERT_FALSE(parallel.timedOut);
    EXPECT_EQ(parallel.out, outcome.out);
    EXPECT_EQ(parallel.err, "");
    EXPECT_EQ(parallel.status, 0);
    if (MEMORY_MEASURED) {
        constexpr long IN_FLIGHT_KB = 16 << 10;
        EXPECT_LT(parallel.peakKb, tinyPeakKb + IN_FLIGHT_KB)
            << "a batch of one tiny case peaks at " << tinyPeakKb << " KiB";
    }
}

} // namespace
