// Both programs fed what a hostile user would feed them: tokens that never end, on an input
// that stays open, and a batch whose output cannot be written and whose input goes bad.
// Each must end at once with the one right error line, without reading on to the input's end.
#include "child.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

using testsupport::BOTH;
using testsupport::Program;

// Far longer than any answer takes; only a program that reads on to the token's end (which
// never comes, since the input stays open) runs into it.
constexpr std::chrono::milliseconds EXIT_LIMIT{10000};
// More than one read block of the endless token, so the program sees that much of it.
constexpr std::size_t ENDLESS_BYTES = std::size_t{1} << 18;

// On one thread, and with worker threads, which must stop just as soon.
const std::vector<std::string> RUNS[] = {{}, {"--jobs", "3"}};

std::string argsText(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += " " + arg;
    }
    return text;
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

TEST(HostileInput, EndlessTokensAreJudgedWithoutWaitingForTheirEnd) {
    const std::string weight = "expected an edge weight from -2147483648 to 2147483647, found ";
    struct EndlessCase {
        const char* name;
        std::string start; // then `repeated` without end
        char repeated;
        std::string error; // after "<program>: error: "
        std::string out;   // the lines of the cases before it
    };
    const EndlessCase cases[] = {
        {"NUL bytes from the first byte", "", '\0',
         "line 1, column 1: expected the test count from 0 to 2147483647, found \"" +
             repeated("\\x00", 32) + "\"...",
         ""},
        {"junk letters as a weight", "1\n2 1\n1 2 ", 'x',
         "test case 1, line 3, column 5: " + weight + "\"" + repeated("x", 32) + "\"...", ""},
        {"digits as a weight", "1\n2 1\n1 2 ", '9',
         "test case 1, line 3, column 5: " + weight + "\"" + repeated("9", 32) + "\"...", ""},
        {"leading zeros as a weight", "1\n2 1\n1 2 -", '0',
         "test case 1, line 3, column 5: " + weight + "\"-" + repeated("0", 31) +
             "\"... (longer than 1000 characters)",
         ""},
        // After a first case, so that worker threads take the batch (a lone small case runs as
        // on one thread), and in a header.
        {"junk letters as a weight, second case", "2\n1 0\n2 1\n1 2 ", 'x',
         "test case 2, line 4, column 5: " + weight + "\"" + repeated("x", 32) + "\"...", "0\n"},
        {"digits as an edge count, second case", "2\n1 0\n2 ", '7',
         "test case 2, line 3, column 3: expected an edge count from 0 to 2147483647, found \"" +
             repeated("7", 32) + "\"...",
         "0\n"},
    };
    for (const Program& program : BOTH) {
        for (const EndlessCase& c : cases) {
            for (const std::vector<std::string>& args : RUNS) {
                const std::string label =
                    std::string(program.name) + argsText(args) + ": " + c.name;
                testsupport::Launch launch;
                launch.args = args;
                testsupport::Session session = testsupport::start(program.path, launch);
                testsupport::send(session, c.start + std::string(ENDLESS_BYTES, c.repeated),
                                  EXIT_LIMIT);
                const testsupport::Outcome outcome = testsupport::waitForExit(session, EXIT_LIMIT);
                EXPECT_FALSE(outcome.timedOut) << label << ": still reading the endless token";
                EXPECT_EQ(outcome.status, 1) << label;
                EXPECT_EQ(outcome.out, c.out) << label;
                EXPECT_EQ(outcome.err, std::string(program.name) + ": error: " + c.error + "\n")
                    << label;
            }
        }
    }
}

// Output on a full disk: a write fails when a read block or the output buffer is full and lines
// are waiting, and the batch stops there, as with one thread. An input error after that place is
// never reached; one before it is the batch's first error and is reported before the failed
// write. The batch comes from a file, so each read fills a whole block.
TEST(HostileInput, AFailedWriteStopsTheBatchWhereItFails) {
    struct WriteCase {
        const char* name;
        std::string batch;
        std::string inputError; // after "<program>: error: ", or "" when the write comes first
    };
    // 6,500 lines of 11 bytes fill the output buffer within the first 128 KiB block of input,
    // so the write fails between two test cases with the bad token in the same block.
    const std::string fillsOutput = "6501\n" + repeated("2 1\n1 2 1000000000\n", 6500) + "x\n";
    // One line is pending when the second block is read, in the middle of a case whose bad
    // token lies blocks later: the write fails inside the case.
    const std::string failsMidCase = "2\n1 0\n2 300000\n" + repeated("1 2 5\n", 200000) + "1 2 x\n";
    // The same case with its bad token in its first block: it is found before that read.
    const std::string badBeforeTheRead = "2\n1 0\n2 300000\n1 2 x\n" + repeated("1 2 5\n", 299999);
    const WriteCase cases[] = {
        {"between test cases", fillsOutput, ""},
        {"inside a test case", failsMidCase, ""},
        {"inside a test case after its error", badBeforeTheRead,
         "test case 2, line 4, column 5: expected an edge weight from -2147483648 to "
         "2147483647, found \"x\""},
    };
    for (const WriteCase& c : cases) {
        const std::string path =
            testing::TempDir() + "hostile-write-batch-" + std::to_string(::getpid()) + ".txt";
        {
            std::ofstream file(path, std::ios::binary);
            file << c.batch;
        }
        for (const Program& program : BOTH) {
            const std::string prefix = std::string(program.name) + ": error: ";
            std::string expected;
            if (!c.inputError.empty()) {
                expected += prefix + c.inputError + "\n";
            }
            expected += prefix + "cannot write standard output: No space left on device\n";
            for (const std::vector<std::string>& args : RUNS) {
                const std::string label =
                    std::string(program.name) + argsText(args) + ": " + c.name;
                testsupport::Launch launch;
                launch.args = args;
                launch.in = {testsupport::Stream::PATH, path};
                launch.out = {testsupport::Stream::PATH, "/dev/full"};
                const testsupport::Outcome outcome =
                    testsupport::run(program.path, launch, [](std::string&) { return false; });
                EXPECT_EQ(outcome.err, expected) << label;
                EXPECT_EQ(outcome.status, 1) << label;
            }
        }
        std::remove(path.c_str());
    }
}

} // namespace
