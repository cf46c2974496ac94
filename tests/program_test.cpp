// Both programs run on real bytes: a batch in, the exact standard output, standard error and
// exit status out. One table of answers per program, one table of errors shared by both.
#include "child.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using testsupport::BOTH;
using testsupport::DIAMETER;
using testsupport::Program;
using testsupport::SPANCOST;

// One whole batch and the exact bytes expected back, so output carries a newline after each answer
// line and stays empty when the batch holds no test cases.
struct AnswerCase {
    const char* name;
    const char* input;
    const char* output;
};

// The batch goes in on standard input with no arguments. EXPECT rather than ASSERT lets a failing
// case still report its output, error text and status together, and lets the table go on to the
// next case.
void expectAnswers(const Program& program, const AnswerCase& c) {
    const testsupport::Outcome outcome = testsupport::run(program.path, c.input);
    EXPECT_EQ(outcome.out, c.output) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
}

TEST(Spancost, AnswersEachTestCase) {
    // The triangle takes edges 4 and 5 and leaves out 7, which would close a cycle, giving 9. A
    // negative edge is fine while the total is not negative: -3 + 10 = 7. Two edges of 2147483647
    // add up to 4294967294, so the sum needs more than 32 bits. The weight 010 must be read as
    // decimal 10, not as octal 8.
    const AnswerCase cases[] = {
        {"no test cases", "0\n", ""},
        {"one vertex", "1 1 0", "0\n"},
        {"two vertices, no edge", "1 2 0", "no solution\n"},
        {"no vertices", "1 0 0", "0\n"},
        {"triangle", "1 3 3 1 2 5 2 3 7 1 3 4", "9\n"},
        {"heavier parallel edge unused", "1 2 2 1 2 10 2 1 3", "3\n"},
        {"self-loop never counts", "1 2 2 1 1 4 1 2 6", "6\n"},
        {"two components", "1 4 2 1 2 1 3 4 1", "no solution\n"},
        {"negative total", "1 2 1 1 2 -3", "no solution\n"},
        {"zero total", "1 2 1 1 2 0", "0\n"},
        {"negative edges, positive total", "1 3 3 1 2 -3 2 3 10 1 3 20", "7\n"},
        {"total beyond 32 bits", "1 3 2 1 2 2147483647 2 3 2147483647", "4294967294\n"},
        {"two cases in order", "2 2 1 1 2 8 3 1 1 2 1", "8\nno solution\n"},
        {"one number per line, CRLF", "1\r\n3\r\n2\r\n1\r\n2\r\n1\r\n2\r\n3\r\n2\r\n", "3\n"},
        {"tabs and form feeds", "1\t2\v1\f1 2 5", "5\n"},
        {"leading zeros and plus signs", "+01 002 01 1 +2 010", "10\n"},
        {"last vertex number is n", "1 512 0", "no solution\n"},
        {"input after the batch is not read", "1 1 0 garbage", "0\n"},
    };
    for (const AnswerCase& c : cases) {
        expectAnswers(SPANCOST, c);
    }
}

TEST(Spancost, SameAnswerInAnyEdgeOrder) {
    // The same five edges each time. Edges 3-4 (1) and 1-3 (2) belong to the tree, and vertex 2
    // can join through 1-2 or 2-3, both of weight 3. Whichever of the tied edges comes first, the
    // total stays 1 + 2 + 3 = 6.
    const char* orders[] = {
        "1 4 5 1 2 3 2 3 3 3 4 1 4 1 3 1 3 2",
        "1 4 5 1 3 2 4 1 3 3 4 1 2 3 3 1 2 3",
        "1 4 5 3 4 1 1 3 2 1 2 3 2 3 3 4 1 3",
    };
    for (const char* input : orders) {
        EXPECT_EQ(testsupport::run(SPANCOST.path, input).out, "6\n") << input;
    }
}

TEST(Diameter, AnswersEachTestCase) {
    // Distances must stay below 1061109567: one edge of 1061109566 is still an answer, while
    // 600000000 + 600000000 = 1200000000 is not, although it fits in 32 bits. The last two rows
    // follow a case with one of another size, so distances left over from the earlier case would
    // show up as a wrong answer, for instance a finite distance to the isolated vertex 3.
    const AnswerCase cases[] = {
        {"no test cases", "0", ""},
        {"no vertices", "1 0 0", "0\n"},
        {"one vertex", "1 1 0", "0\n"},
        {"two vertices, no edge", "1 2 0", "no solution\n"},
        {"path", "1 3 2 1 2 4 2 3 5", "9\n"},
        {"direct edge loses to path", "1 3 3 1 2 4 2 3 5 1 3 20", "9\n"},
        {"one vertex cut off", "1 3 1 1 2 4", "no solution\n"},
        {"distance equals UNREACHABLE", "1 2 1 1 2 1061109567", "no solution\n"},
        {"distance just below UNREACHABLE", "1 2 1 1 2 1061109566", "1061109566\n"},
        {"path sum reaches UNREACHABLE", "1 3 2 1 2 600000000 2 3 600000000", "no solution\n"},
        {"largest 32-bit weight", "1 2 1 1 2 2147483647", "no solution\n"},
        {"negative edge is a negative cycle", "1 3 2 1 2 -1 2 3 5", "no solution\n"},
        {"negative self-loop", "1 2 2 1 2 5 2 2 -1", "no solution\n"},
        {"lighter parallel edge kept", "1 2 2 1 2 9 2 1 4", "4\n"},
        {"self-loop ignored", "1 2 2 2 2 7 1 2 3", "3\n"},
        {"zero weights", "1 3 2 1 2 0 2 3 0", "0\n"},
        {"small case after a large one", "2 4 3 1 2 1 2 3 1 3 4 1 2 1 1 2 5", "3\n5\n"},
        {"cut-off vertex beyond an earlier case's corner", "2 2 1 1 2 1 3 1 1 2 1",
         "1\nno solution\n"},
    };
    for (const AnswerCase& c : cases) {
        expectAnswers(DIAMETER, c);
    }
}

TEST(BothPrograms, RunTheBundledExample) {
    // EXAMPLES_DIR must be a string literal, because it is joined to the file name at compile
    // time. If the file can't be opened, batch stays empty and the comparisons with four answer
    // lines fail.
    std::ifstream file(EXAMPLES_DIR "/batch.txt");
    std::stringstream batch;
    batch << file.rdbuf();
    EXPECT_EQ(testsupport::run(SPANCOST.path, batch.str()).out, "9\nno solution\n3\n0\n");
    EXPECT_EQ(testsupport::run(DIAMETER.path, batch.str()).out, "7\nno solution\n3\n0\n");
}

// A batch that must be refused. The message leaves out the program name and the final newline,
// which the test adds, so one row serves both programs.
struct ErrorCase {
    const char* name;
    const char* input;
    const char* lines;   // the answers of the test cases before the bad one
    const char* message; // standard error after "<program>: error: "
};

TEST(BothPrograms, RejectBadBatchesWithOneClearLine) {
    // Lines and columns count from 1 and point at the start of the offending token, or just past
    // the last byte when input runs out: "1 2 2000000000" has 14 characters, so the end is at
    // column 15. That row also shows that the declared edge count alone is accepted and the
    // missing endpoint is what gets reported. Quoted tokens are cut after 32 characters and marked
    // with dots, and the escape byte is printed as text.
    const ErrorCase cases[] = {
        {"empty input", "", "",
         "line 1, column 1: expected the test count from 0 to 2147483647, found end of input"},
        {"blank input", "  \n \n", "",
         "line 3, column 1: expected the test count from 0 to 2147483647, found end of input"},
        {"negative test count", "-1", "",
         "line 1, column 1: expected the test count from 0 to 2147483647, found \"-1\""},
        {"sign alone", "1 2 1 1 2 -", "",
         "test case 1, line 1, column 11: expected an edge weight from -2147483648 to "
         "2147483647, found \"-\""},
        {"junk after digits", "1 5x", "",
         "test case 1, line 1, column 3: expected a vertex count from 0 to 512, found \"5x\""},
        {"double sign", "1 2 1 1 2 --5", "",
         "test case 1, line 1, column 11: expected an edge weight from -2147483648 to "
         "2147483647, found \"--5\""},
        {"weight one past the 32-bit range", "1 2 1\n1 2 2147483648\n", "",
         "test case 1, line 2, column 5: expected an edge weight from -2147483648 to "
         "2147483647, found \"2147483648\""},
        {"weight one below the 32-bit range", "1 2 1\n1 2 -2147483649\n", "",
         "test case 1, line 2, column 5: expected an edge weight from -2147483648 to "
         "2147483647, found \"-2147483649\""},
        {"too many vertices", "2 1 0\n513 0\n", "0\n",
         "test case 2, line 2, column 1: expected a vertex count from 0 to 512, found \"513\""},
        {"negative vertex count", "1 -1 0", "",
         "test case 1, line 1, column 3: expected a vertex count from 0 to 512, found \"-1\""},
        {"negative edge count", "1 2 -1", "",
         "test case 1, line 1, column 5: expected an edge count from 0 to 2147483647, found "
         "\"-1\""},
        {"edges in a case without vertices", "1 0 1 1 1 1", "",
         "test case 1, line 1, column 5: expected an edge count from 0 to 0 (a test case with "
         "no vertices has no edges), found \"1\""},
        {"endpoint above n", "2 2 1 1 2 1\n3 1\n1 4 2\n", "1\n",
         "test case 2, line 3, column 3: expected a vertex number from 1 to 3, found \"4\""},
        {"lone CRs end lines", "2 1 0\r3 1\r1 4 2\r", "0\n",
         "test case 2, line 3, column 3: expected a vertex number from 1 to 3, found \"4\""},
        {"CRLF ends a line once", "2 1 0\r\n3 1\r\n1 4 2\r\n", "0\n",
         "test case 2, line 3, column 3: expected a vertex number from 1 to 3, found \"4\""},
        {"endpoint zero", "1 3 1 0 1 2", "",
         "test case 1, line 1, column 7: expected a vertex number from 1 to 3, found \"0\""},
        {"batch ends inside a test case", "3 1 0\n2 1 1 2 5\n2 5\n1 2 3\n", "0\n5\n",
         "test case 3, line 5, column 1: expected a vertex number from 1 to 2, found end of "
         "input"},
        {"huge declared edge count, then nothing", "1 2 2000000000", "",
         "test case 1, line 1, column 15: expected a vertex number from 1 to 2, found end of "
         "input"},
        {"long token shortened", "1 123456789012345678901234567890123456789", "",
         "test case 1, line 1, column 3: expected a vertex count from 0 to 512, found "
         "\"12345678901234567890123456789012\"..."},
        {"control bytes escaped", "1 \x1b[2J", "",
         "test case 1, line 1, column 3: expected a vertex count from 0 to 512, found "
         "\"\\x1b[2J\""},
    };
    // Answers to cases before the bad one must still reach standard output, even though the run as
    // a whole fails with status 1.
    for (const Program& program : BOTH) {
        for (const ErrorCase& c : cases) {
            const testsupport::Outcome outcome = testsupport::run(program.path, c.input);
            const std::string label = std::string(program.name) + ": " + c.name;
            // The answers before the bad case are only the same for both programs by design
            // of the table: single-edge and edgeless cases.
            EXPECT_EQ(outcome.out, c.lines) << label;
            // Comparing all of standard error, not a part of it, also catches a second message or
            // a missing newline.
            EXPECT_EQ(outcome.err, std::string(program.name) + ": error: " + c.message + "\n")
                << label;
            EXPECT_EQ(outcome.status, 1) << label;
        }
    }
}

// A file on standard input is left just after the batch's last byte, so the next command on the
// same open file reads on from there, from the white space that ended the last number. The big
// cases end their batch, or their rest, past the reader's 128 KiB block; with worker threads, a
// case large enough to go out in parts is read by the workers from the file, past whole blocks.
TEST(BothPrograms, LeaveARegularFileRightAfterTheBatch) {
    // The file holds batch followed directly by rest. The two are kept apart because rest is
    // exactly what must remain unread.
    struct Case {
        const char* name;
        std::string batch;
        std::string rest;
        const char* spancostLines;
        const char* diameterLines;
    };
    // Builds one test case with two vertices and many parallel edges of weight 1000, so both
    // programs answer 1000 whatever the count. Each edge takes 9 bytes: 30000 edges make about
    // 270000 bytes, past one 128 KiB block, and 300000 make about 2.7 million. There is no final
    // newline, so the batch ends on a digit.
    const auto longCase = [](int edges) {
        std::string text = "1 2 " + std::to_string(edges);
        for (int i = 0; i < edges; ++i) {
            text += "\n1 2 1000";
        }
        return text;
    };
    // The same case after a first one: with worker threads a lone case of a few parts runs as on
    // one thread, two cases do not.
    const auto afterAFirstCase = [&longCase](int edges) {
        // Dropping the first two characters removes the "1 " test count of longCase, and the new
        // prefix supplies a count of 2 and a one-vertex case that answers 0.
        return "2\n1 0\n" + longCase(edges).substr(2);
    };
    // A rest that isn't empty starts with white space; a digit there would become part of the
    // batch's last number. The rest of 300001 bytes checks the opposite direction: the reader may
    // take in far more than the batch and must still leave the file position at its end.
    const Case cases[] = {
        {"rest on the same line", "1 1 0", " 7 8 9\n", "0\n", "0\n"},
        {"rest on the next line", "1\n2 1\n1 2 5", "\ntail\n", "5\n", "5\n"},
        {"no test cases", "0", "\n1 1 0\n", "", ""},
        {"only a line end after the batch", "1 1 0", "\n", "0\n", "0\n"},
        {"nothing after the batch", "1 1 0", "", "0\n", "0\n"},
        {"rest longer than a block", "1 1 0", " " + std::string(300000, 'r'), "0\n", "0\n"},
        {"batch longer than a block", longCase(30000), "\nafter\n", "1000\n", "1000\n"},
        {"case in parts", longCase(300000), " \nafter\n", "1000\n", "1000\n"},
        {"two cases longer than a block", afterAFirstCase(30000), "\nafter\n", "0\n1000\n",
         "0\n1000\n"},
        {"two cases, the second in parts", afterAFirstCase(300000), " \nafter\n", "0\n1000\n",
         "0\n1000\n"},
    };
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    const std::string file =
        ::testing::TempDir() + "graphbatch_rest_of_file-" + std::to_string(::getpid()) + ".txt";
    for (const Program& program : BOTH) {
        for (const Case& c : cases) {
            // In the script $0 is the program, $1 the file and $2 the options. $2 is unquoted on
            // purpose: "--jobs 3" becomes two arguments and the empty string becomes none. The
            // redirection applies to the whole group, so the program and cat share one file
            // position, and cat prints whatever the program left.
            for (const char* options : {"", "--jobs 3"}) {
                // The temporary stream is destroyed at the end of this statement, which flushes
                // and closes the file before the shell opens it. Opening it again for the next run
                // truncates the old contents.
                std::ofstream(file, std::ios::binary) << c.batch << c.rest;
                // The options are split into words by the shell.
                const testsupport::Outcome outcome = testsupport::run(
                    "/bin/sh", {"-c", "{ \"$0\" $2; cat; } < \"$1\"", program.path, file, options},
                    "");
                const std::string lines =
                    program.name == SPANCOST.name ? c.spancostLines : c.diameterLines;
                const std::string label = std::string(program.name) + " " + options + ": " + c.name;
                // A byte too many taken by the program would be missing at the start of rest, and
                // a byte too few would show up twice or as extra text between the two.
                EXPECT_EQ(outcome.out, lines + c.rest) << label;
                EXPECT_EQ(outcome.err, "") << label;
                EXPECT_EQ(outcome.status, 0) << label;
            }
        }
    }
    // Two batches in one file, one program after the other.
    std::ofstream(file, std::ios::binary) << "1 2 1 1 2 4\n2 3 2 1 2 1 2 3 2 1 0\n";
    // The first program answers 4 and must stop after its single case. The second then finds a
    // batch of two cases, a path of 1 + 2 = 3 and a lone vertex with 0.
    const testsupport::Outcome outcome = testsupport::run(
        "/bin/sh", {"-c", "{ \"$0\"; \"$1\"; } < \"$2\"", SPANCOST.path, DIAMETER.path, file}, "");
    EXPECT_EQ(outcome.out, "4\n3\n0\n");
    EXPECT_EQ(outcome.status, 0);
    std::remove(file.c_str());
}

} // namespace
