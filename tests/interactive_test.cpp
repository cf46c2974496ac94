// Both programs driven the way an interactive judge drives them: one test case at a time over
// real pipes, each line awaited before the next case is sent, and standard input left open at
// the end. Every wait is bounded, so a program that holds a line back fails instead of hanging.
#include "child.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// Far longer than any answer takes; only a program that waits for more input runs into it.
constexpr milliseconds LINE_LIMIT{10000};
// Long enough for a program to have read and answered a partial case, had it done so.
constexpr milliseconds PAUSE{150};

struct StepCase {
    const char* text; // one test case, ending with a newline so its last token is complete
    const char* spancost;
    const char* diameter;
};

// Each program with the field of StepCase that holds its answer.
struct Driven {
    const testsupport::Program& program;
    const char* StepCase::*answer;
};

const Driven DRIVEN[] = {{testsupport::SPANCOST, &StepCase::spancost},
                         {testsupport::DIAMETER, &StepCase::diameter}};

const StepCase STEPS[] = {
    {"3 3\n1 2 5\n2 3 7\n1 3 4\n", "9", "7"},
    {"2 0\n", "no solution", "no solution"},
    {"1 0\n", "0", "0"},
    {"3 2\n1 2 4\n2 3 5\n", "9", "9"},
};

// Each way of running: on one thread as without options, and with worker threads, which must
// answer a driver exactly as one thread does.
const std::vector<std::string> RUNS[] = {{}, {"--jobs", "1"}, {"--jobs", "4"}, {"-j", "0"}};

testsupport::Launch withArgs(const std::vector<std::string>& args) {
    testsupport::Launch launch;
    launch.args = args;
    return launch;
}

std::string labelOf(const testsupport::Program& program, const std::vector<std::string>& args) {
    std::string label = program.name;
    for (const std::string& arg : args) {
        label += " " + arg;
    }
    return label;
}

// After the last line the program must exit on its own, with nothing more written.
void expectCleanExit(testsupport::Session& session, const std::string& label) {
    const testsupport::Outcome outcome = testsupport::waitForExit(session, LINE_LIMIT);
    EXPECT_FALSE(outcome.timedOut) << label << ": still waiting for input after the last case";
    EXPECT_EQ(outcome.status, 0) << label;
    EXPECT_EQ(outcome.out, "") << label;
    EXPECT_EQ(outcome.err, "") << label;
}

TEST(BothPrograms, AnswerEachCaseBeforeTheNextIsSent) {
    for (const Driven& driven : DRIVEN) {
        for (const std::vector<std::string>& args : RUNS) {
            const std::string label = labelOf(driven.program, args);
            testsupport::Session session = testsupport::start(driven.program.path, withArgs(args));
            testsupport::send(session, std::to_string(std::size(STEPS)) + "\n");
            int number = 0;
            for (const StepCase& step : STEPS) {
                ++number;
                testsupport::send(session, step.text);
                const std::optional<std::string> line = testsupport::readLine(session, LINE_LIMIT);
                ASSERT_TRUE(line.has_value()) << label << ": no line for case " << number;
                EXPECT_EQ(*line, step.*driven.answer) << label << ", case " << number;
            }
            expectCleanExit(session, label);
        }
    }
}

// "2\n3 2\n1 2 12\n2 3 30\n" in pieces that cut the test count from its blank and the
// weights 12 and 30 in the middle; nothing may be answered before the case is whole. Two cases,
// since with worker threads a batch of one small case runs as on one thread.
TEST(BothPrograms, AnswerACaseSplitAcrossWritesOnceItIsWhole) {
    const std::vector<std::string> pieces = {"2", "\n3 2\n1 ", "2 1", "2\n2 3 3"};
    for (const testsupport::Program& program : testsupport::BOTH) {
        for (const std::vector<std::string>& args : RUNS) {
            const std::string label = labelOf(program, args);
            testsupport::Session session = testsupport::start(program.path, withArgs(args));
            for (const std::string& piece : pieces) {
                testsupport::send(session, piece);
                EXPECT_EQ(testsupport::readLine(session, PAUSE), std::nullopt)
                    << label << ": answered before the case was whole, after \"" << piece << "\"";
            }
            testsupport::send(session, "0\n");
            const std::optional<std::string> line = testsupport::readLine(session, LINE_LIMIT);
            ASSERT_TRUE(line.has_value()) << label << ": no line for the split case";
            EXPECT_EQ(*line, "42") << label;
            testsupport::send(session, "1 0\n");
            EXPECT_EQ(testsupport::readLine(session, LINE_LIMIT), "0") << label;
            expectCleanExit(session, label);
        }
    }
}

// A bad case that a driver sends ends the batch at once, with standard input still open: the
// one-thread error line and status, and no line for it, whatever the workers. With them the
// case comes alone through a dry pipe, which the reading thread then solves itself.
TEST(BothPrograms, EndTheBatchAtABadCaseWithoutWaitingForMore) {
    for (const testsupport::Program& program : testsupport::BOTH) {
        std::optional<testsupport::Outcome> oneThread;
        for (const std::vector<std::string>& args : RUNS) {
            const std::string label = labelOf(program, args);
            testsupport::Session session = testsupport::start(program.path, withArgs(args));
            testsupport::send(session, "3\n3 2\n1 2 5\n2 3 7\n");
            EXPECT_EQ(testsupport::readLine(session, LINE_LIMIT), "12") << label;
            testsupport::send(session, "2 1\n1 9 5\n");
            const testsupport::Outcome outcome = testsupport::waitForExit(session, LINE_LIMIT);
            EXPECT_FALSE(outcome.timedOut) << label << ": waited for more input after the error";
            EXPECT_EQ(outcome.status, 1) << label;
            EXPECT_EQ(outcome.out, "") << label;
            EXPECT_NE(outcome.err.find("test case 2, line 6, column 3"), std::string::npos)
                << label << ": " << outcome.err;
            if (!oneThread) {
                oneThread = outcome;
            }
            EXPECT_EQ(outcome.err, oneThread->err) << label;
        }
    }
}

// A bad token that a driver leaves unfinished, with standard input open, ends the batch as soon
// as the error message has all it shows: the token's first 32 bytes, and that more follow. One
// thread stops there; the reading thread, which finds where cases end, must not wait for the
// token's end either.
TEST(BothPrograms, EndTheBatchAtABadTokenLeftUnfinished) {
    const std::string unfinished[] = {
        "2 1\n1 " + std::string(33, 'x'),    // not a number, a vertex
        "2 " + std::string(40, '9'),         // past every range, an edge count
        "2 1\n1 2 -" + std::string(40, '-'), // not a number, a weight
    };
    for (const testsupport::Program& program : testsupport::BOTH) {
        for (const std::string& tail : unfinished) {
            std::optional<testsupport::Outcome> oneThread;
            for (const std::vector<std::string>& args : RUNS) {
                const std::string label = labelOf(program, args) + " after \"" + tail + "\"";
                testsupport::Session session = testsupport::start(program.path, withArgs(args));
                testsupport::send(session, "3\n3 2\n1 2 5\n2 3 7\n");
                EXPECT_EQ(testsupport::readLine(session, LINE_LIMIT), "12") << label;
                testsupport::send(session, tail);
                const testsupport::Outcome outcome = testsupport::waitForExit(session, LINE_LIMIT);
                EXPECT_FALSE(outcome.timedOut) << label << ": waited for the rest of the token";
                EXPECT_EQ(outcome.status, 1) << label;
                EXPECT_NE(outcome.err.find("\"..."), std::string::npos)
                    << label << ": " << outcome.err;
                if (!oneThread) {
                    oneThread = outcome;
                }
                EXPECT_EQ(outcome.err, oneThread->err) << label;
            }
        }
    }
}

// The size of a new pipe's buffer, and the size that this process may widen one to (the same
// as the new size when the kernel refuses).
struct PipeSizes {
    int usual = 0;
    int widened = 0;
};

PipeSizes pipeSizes() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    PipeSizes sizes;
    sizes.usual = ::fcntl(ends[0], F_GETPIPE_SZ);
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
    sizes.widened = ::fcntl(ends[0], F_GETPIPE_SZ);
    ::close(ends[0]);
    ::close(ends[1]);
    return sizes;
}

// With worker threads a program widens the pipe it reads, so that its writer hands over more
// at a time; without them it leaves the pipe as it is. Either way it still answers each case
// as it comes.
TEST(BothPrograms, WidenTheirInputPipeOnlyWithWorkerThreads) {
    const PipeSizes sizes = pipeSizes();
    for (const Driven& driven : DRIVEN) {
        for (const std::vector<std::string>& args : RUNS) {
            const std::string label = labelOf(driven.program, args);
            testsupport::Session session = testsupport::start(driven.program.path, withArgs(args));
            testsupport::send(session, "2\n1 0\n");
            EXPECT_EQ(testsupport::readLine(session, LINE_LIMIT), "0") << label;
            EXPECT_EQ(::fcntl(session.toChild, F_GETPIPE_SZ),
                      args.empty() ? sizes.usual : sizes.widened)
                << label;
            testsupport::send(session, "1 0\n");
            EXPECT_EQ(testsupport::readLine(session, LINE_LIMIT), "0") << label;
            expectCleanExit(session, label);
        }
    }
}

} // namespace
