// The reader's tokens as a table, and the block boundary handling of the descriptor reader.
#include "graphio.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The name and inclusive bounds that readInt checks a token against and repeats in its message,
// here "expected a number from -2147483648 to 2147483647". The full int32 range means a rejection
// comes from the token itself, not from a narrower limit.
constexpr graphio::Expect ANY_INT{"a number", std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};

// One token and its outcome. For an invalid token the value is 0, because readInt returns 0 on
// failure and the tests check that too.
struct TokenCase {
    const char* input;
    bool valid;
    int32_t value;
};

TEST(ReadInt, AcceptsExactlyTheSigned32BitDecimals) {
    // These inputs carry no padding, so a token may end exactly where the input does. Limits sit
    // on value, not length: a long run of zeros before 123 is accepted, while 2147483648, one past
    // the maximum, is not. Leading zeros do not mean octal, so "010" is ten.
    const TokenCase cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"+7", true, 7},
        {"  \t\n42\n", true, 42},
        {"010", true, 10},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"0000000000000000000000000000000000000000000000123", true, 123},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999999", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"--5", false, 0},
        {"+-5", false, 0},
        {"5x", false, 0},
        {"x5", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
        {"", false, 0},
        {" \r\n", false, 0},
    };
    for (const TokenCase& c : cases) {
        // A fresh reader for each case, since an error would otherwise stick and fail the cases
        // after it.
        graphio::Reader in = graphio::memoryInput(c.input);
        const int32_t value = graphio::readInt(in, ANY_INT);
        // The unqualified ok is found through its graphio::Reader argument. Printing in.error
        // shows why a token expected to be valid was refused.
        EXPECT_EQ(ok(in), c.valid) << '"' << c.input << "\": " << in.error;
        EXPECT_EQ(value, c.value) << '"' << c.input << '"';
    }
}

// The same tokens with room around them, so that the fast path sees them inside its window at
// every offset (and across the window's end): it must take the valid ones and leave the rest,
// unchanged, to the general path and its message.
TEST(ReadInt, WindowTakesTheSameTokensAtEveryOffset) {
    // Lengths step across 8 to 9 and 16 to 17 digits, so tokens both fit and overrun fixed-width
    // steps. "1/2" and "4:" hold the characters just before '0' and just after '9' in ASCII, which
    // a digit test that is off by one would let through.
    const TokenCase cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"+7", true, 7},
        {"512", true, 512},
        {"12345678", true, 12345678},
        {"123456789", true, 123456789},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"0000000000000042", true, 42},
        {"00000000000000042", true, 42},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"9999999999999999", false, 0},
        {"-", false, 0},
        {"--5", false, 0},
        {"+-5", false, 0},
        {"5x", false, 0},
        {"x5", false, 0},
        {"1/2", false, 0},
        {"4:", false, 0},
    };
    for (const TokenCase& c : cases) {
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            const std::string input = std::string(offset, ' ') + c.input + std::string(64, '\n');
            graphio::Reader in = graphio::memoryInput(input);
            const int32_t value = graphio::readInt(in, ANY_INT);
            EXPECT_EQ(value, c.value) << '"' << c.input << "\" at " << offset;
            if (c.valid) {
                EXPECT_TRUE(ok(in)) << '"' << c.input << "\" at " << offset << ": " << in.error;
            } else {
                // Columns count from 1, so "5x" after 3 blanks is reported at column 4. The
                // message quotes the whole token and points at its start, not at the offending
                // character.
                EXPECT_EQ(in.error, "line 1, column " + std::to_string(offset + 1) +
                                        ": expected a number from -2147483648 to 2147483647, "
                                        "found \"" +
                                        c.input + "\"");
            }
        }
    }
}

// Whole edges in the window, and edges of which one token is wrong: the message names the
// first wrong token, as if each had been read on its own.
TEST(ReadEdge, WindowTakesAWholeEdgeOrLeavesItToTheGeneralPath) {
    struct EdgeCase {
        const char* input;
        // Endpoints are zero-based here although the input is one-based: "5 1" becomes x 4 and y
        // 0. The weight is unchanged.
        graphio::Edge edge;  // as returned, when valid
        const char* failure; // the message's tail, or nullptr
        // Counted from 0, unlike the column in the message; the check below adds 1.
        std::size_t column;  // of the wrong token, within the input
    };
    const EdgeCase cases[] = {
        {"1 5 -9", {0, 4, -9}, nullptr, 0},
        {"5\t1\r\n2147483647", {4, 0, 2147483647}, nullptr, 0},
        {"3 3 +0", {2, 2, 0}, nullptr, 0},
        // Digits only: taken without looking at each token's bytes, but never past their end,
        // their length or their range.
        {"2 4 7 x", {1, 3, 7}, nullptr, 0},
        {"2 4 999999999", {1, 3, 999999999}, nullptr, 0},
        {"2 4 000000042", {1, 3, 42}, nullptr, 0},
        {"2 4 -100000001", {1, 3, -100000001}, nullptr, 0},
        {"5 5 0000000000000007", {4, 4, 7}, nullptr, 0},
        {"5 5 00000000000000000007", {4, 4, 7}, nullptr, 0},
        {"6 1 1", {}, "expected a vertex number from 1 to 5, found \"6\"", 0},
        {"1 2 2147483648",
         {},
         "expected an edge weight from -2147483648 to 2147483647, found \"2147483648\"",
         4},
        {"1 2 99999999999999999",
         {},
         "expected an edge weight from -2147483648 to 2147483647, found \"99999999999999999\"",
         4},
        {"1 -2 3", {}, "expected a vertex number from 1 to 5, found \"-2\"", 2},
        {"0 5 1", {}, "expected a vertex number from 1 to 5, found \"0\"", 0},
        {"1 6 1", {}, "expected a vertex number from 1 to 5, found \"6\"", 2},
        {"1 2 3x", {}, "expected an edge weight from -2147483648 to 2147483647, found \"3x\"", 4},
        {"1 2 -2147483649",
         {},
         "expected an edge weight from -2147483648 to 2147483647, found \"-2147483649\"",
         4},
    };
    for (const EdgeCase& c : cases) {
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            const std::string input = std::string(offset, ' ') + c.input + std::string(64, ' ');
            graphio::Reader in = graphio::memoryInput(input);
            const graphio::Edge e = graphio::readEdge(in, 5);
            // On failure only the message is checked; the returned edge is left unspecified by
            // this test.
            if (c.failure == nullptr) {
                ASSERT_TRUE(ok(in)) << '"' << c.input << "\" at " << offset << ": " << in.error;
                EXPECT_EQ(e.x, c.edge.x);
                EXPECT_EQ(e.y, c.edge.y);
                EXPECT_EQ(e.z, c.edge.z);
            } else {
                // For "1 2 2147483648" the bad token starts at index 4, so with 10 blanks in front
                // the message must say column 15.
                EXPECT_EQ(in.error, "line 1, column " + std::to_string(offset + c.column + 1) +
                                        ": " + c.failure);
            }
        }
    }
}

TEST(ReadCaseHeader, WindowTakesBothCountsOrLeavesThemToTheGeneralPath) {
    // On failure the header still holds what was read before the error: "4 2147483648" gives {4,
    // 0}, while "513 1" fails on the first count and gives {0, 0}.
    struct HeaderCase {
        const char* input;
        graphio::CaseHeader header;
        const char* error; // or nullptr
    };
    // The first count decides the range of the second. With 0 vertices the edge count may only be
    // 0, so "0 1" is refused with its own wording, while "1 0" is fine.
    const HeaderCase cases[] = {
        {"4 4", {4, 4}, nullptr},
        {"512 2147483647", {512, 2147483647}, nullptr},
        {"0 0", {0, 0}, nullptr},
        {"1 0", {1, 0}, nullptr},
        {"0 1",
         {0, 0},
         "line 1, column 3: expected an edge count from 0 to 0 (a test case with no vertices "
         "has no edges), found \"1\""},
        {"513 1", {0, 0}, "line 1, column 1: expected a vertex count from 0 to 512, found \"513\""},
        {"+4 4", {4, 4}, nullptr},
        {"4 00000000000000000004", {4, 4}, nullptr},
        {"4 2147483648",
         {4, 0},
         "line 1, column 3: expected an edge count from 0 to 2147483647, found \"2147483648\""},
        {"3 -1",
         {3, 0},
         "line 1, column 3: expected an edge count from 0 to 2147483647, found \"-1\""},
    };
    for (const HeaderCase& c : cases) {
        const std::string input = c.input + std::string(64, '\n');
        graphio::Reader in = graphio::memoryInput(input);
        const graphio::CaseHeader header = graphio::readCaseHeader(in);
        EXPECT_EQ(header.n, c.header.n) << c.input;
        EXPECT_EQ(header.m, c.header.m) << c.input;
        // A valid header must leave the error empty, so this one comparison covers both outcomes.
        EXPECT_EQ(in.error, c.error == nullptr ? "" : c.error) << c.input;
    }
}

TEST(ReadInt, StopsAfterTheFirstError) {
    graphio::Reader in = graphio::memoryInput("1 x 3");
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 1);
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 0);
    // Copied so that the later read can be compared with the message as it stood after "x".
    const std::string first = in.error;
    // The 3 is a valid number, yet the read must give 0, because no token is accepted after an
    // error.
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 0);
    EXPECT_EQ(in.error, first);
}

TEST(ReadEdge, ConvertsEndpointsToZeroBasedIndices) {
    graphio::Reader in = graphio::memoryInput("1 5 -9");
    const graphio::Edge e = graphio::readEdge(in, 5);
    ASSERT_TRUE(ok(in)) << in.error;
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 4);
    EXPECT_EQ(e.z, -9);
}

// The same numbers read in blocks of every small size, so tokens and blanks straddle every
// kind of block end; the reader must see what it sees when they arrive whole.
TEST(StandardInput, ReadsTokensCutAtBlockEnds) {
    // Holds a sign, a blank line and a 10-digit token, so the block sizes from 1 to 12 range from
    // cutting every token to holding the longest one whole.
    const std::string bytes = "12345 -678\n\n90 +1 2147483647 7";
    const int32_t expected[] = {12345, -678, 90, 1, 2147483647, 7};
    for (std::size_t blockSize = 1; blockSize <= 12; ++blockSize) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Written before anyone reads, which works because these 30 bytes fit in the pipe's
        // buffer; a much larger input would block here.
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
        // Makes the pipe the process's standard input, replacing the previous round's. The write
        // end must already be closed, or the read past the last number would wait forever instead
        // of seeing end of input.
        ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        ::close(fds[0]);
        std::string sink;
        // standardInput needs a writer to flush before it reads a block; these tests write nothing
        // to it.
        graphio::Writer out = graphio::memoryOutput(sink);
        graphio::Reader in = graphio::standardInput(out);
        // Set before the first read so that every block has this size.
        in.blockSize = blockSize;
        for (const int32_t value : expected) {
            EXPECT_EQ(graphio::readInt(in, ANY_INT), value) << "block size " << blockSize;
        }
        // The value is dropped: this extra read is there to reach end of input and produce the
        // message.
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error, "line 3, column 19: expected a number from -2147483648 to "
                            "2147483647, found end of input")
            << "block size " << blockSize;
    }
}

// Many short lines through blocks around the sizes where the newline count folds its byte
// lanes (every 255 steps of 16 bytes), so an error's line number depends on every block's
// count being exact.
TEST(StandardInput, CountsLinesAcrossLargeBlocks) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        // Each entry is 3 bytes but holds one or two newlines, so line numbers do not follow from
        // byte offsets.
        bytes += i % 4 == 0 ? "7\r\n" : "7\n\n";
    }
    bytes += "  x";
    // 15 to 17 surround one 16-byte step, and 4079 to 4081 surround 255 steps, as 255 * 16 is
    // 4080.
    for (const std::size_t blockSize : {15UL, 16UL, 17UL, 4079UL, 4080UL, 4081UL, 4096UL, 8192UL}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
        ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        ::close(fds[0]);
        std::string sink;
        graphio::Writer out = graphio::memoryOutput(sink);
        graphio::Reader in = graphio::standardInput(out);
        in.blockSize = blockSize;
        for (int i = 0; i < 3000; ++i) {
            // Asserts rather than expects, so that one misread does not report thousands of
            // follow-on failures.
            ASSERT_EQ(graphio::readInt(in, ANY_INT), 7) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error, "line 5251, column 3: expected a number from -2147483648 to "
                            "2147483647, found \"x\"")
            << "block size " << blockSize;
    }
}

// Edges read through blocks a little larger than the fast path's window, so that windows run
// into block ends at every offset and tokens straddle them; every third edge spans two lines.
TEST(StandardInput, ReadsEdgesCutAtBlockEndsNearTheWindow) {
    std::string bytes;
    std::vector<graphio::Edge> expected;
    for (int32_t i = 0; i < 40; ++i) {
        // Endpoints stay within 0 to 6, matching the 7 vertices passed to readEdge. Weights
        // alternate in sign and grow to 39 * 55000001 = 2145000039, just inside int32; raising the
        // edge count to 41 would overflow.
        const graphio::Edge e{i % 7, (i * 3) % 7, (i % 2 == 0 ? -1 : 1) * i * 55000001};
        // Varies the separators as well as the token lengths: i = 4 gives "5 6", five blanks and
        // -220000004.
        bytes += std::to_string(e.x + 1) + (i % 3 == 0 ? "\r\n" : " ") + std::to_string(e.y + 1) +
                 std::string(static_cast<std::size_t>(i % 5) + 1, ' ') + std::to_string(e.z) + "\n";
        expected.push_back(e);
    }
    for (std::size_t blockSize = 40; blockSize <= 120; ++blockSize) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
        ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        ::close(fds[0]);
        std::string sink;
        graphio::Writer out = graphio::memoryOutput(sink);
        graphio::Reader in = graphio::standardInput(out);
        in.blockSize = blockSize;
        for (const graphio::Edge& want : expected) {
            const graphio::Edge e = graphio::readEdge(in, 7);
            ASSERT_TRUE(ok(in)) << "block size " << blockSize << ": " << in.error;
            EXPECT_EQ(e.x, want.x) << "block size " << blockSize;
            EXPECT_EQ(e.y, want.y) << "block size " << blockSize;
            EXPECT_EQ(e.z, want.z) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error, "line 55, column 1: expected a number from -2147483648 to "
                            "2147483647, found end of input")
            << "block size " << blockSize;
    }
}

TEST(Writer, WritesSignedDecimalsAndNoSolution) {
    std::string sink;
    graphio::Writer out = graphio::memoryOutput(sink);
    graphio::writeValue(out, 0);
    graphio::writeValue(out, -3);
    // Beyond int32, so the value must be carried in 64 bits.
    graphio::writeValue(out, 4294967294);
    // The one int64 value whose negation does not fit, so digits cannot be produced by simply
    // flipping the sign.
    graphio::writeValue(out, std::numeric_limits<std::int64_t>::min());
    graphio::writeNoSolution(out);
    // Output is buffered, so the sink is compared only after this flush.
    graphio::flush(out);
    EXPECT_EQ(sink, "0\n-3\n4294967294\n-9223372036854775808\nno solution\n");
}

} // namespace
