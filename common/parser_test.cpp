// The grammar's tokens as a table: what readInt, readCaseHeader and readEdge take and what
// they reject with which message, on the window path at every offset and on the general path.
#include "parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr graphio::Expect ANY_INT{"a number", std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};

struct TokenCase {
    std::string input;
    bool valid;
    int32_t value;
};

TEST(ReadInt, AcceptsExactlyTheSigned32BitDecimals) {
    const TokenCase cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"+7", true, 7},
        {"  \t\n42\n", true, 42},
        {"010", true, 10},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"0000000000000000000000000000000000000000000000123", true, 123},
        // A number may be up to 1000 characters long, leading zeros and sign included.
        {std::string(999, '0') + "7", true, 7},
        {"-" + std::string(998, '0') + "7", true, -7},
        {std::string(1000, '0') + "7", false, 0},
        {"+" + std::string(1000, '0'), false, 0},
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
        graphio::Reader in = graphio::Reader::fromMemory(c.input);
        const int32_t value = graphio::readInt(in, ANY_INT);
        EXPECT_EQ(ok(in), c.valid) << '"' << c.input << "\": " << in.error();
        EXPECT_EQ(value, c.value) << '"' << c.input << '"';
    }
}

// The same tokens with room around them, so that the fast path sees them inside its window at
// every offset (and across the window's end): it must take the valid ones and leave the rest,
// unchanged, to the general path and its message.
TEST(ReadInt, WindowTakesTheSameTokensAtEveryOffset) {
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
        // Four digits of 4096 and more, and signed tokens glued to junk.
        {"4096", true, 4096},
        {"9999", true, 9999},
        {"-8191", true, -8191},
        {"-3x", false, 0},
        {"+12x", false, 0},
        {"-1234567x", false, 0},
        {"-", false, 0},
        {"-x3", false, 0},
    };
    for (const TokenCase& c : cases) {
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            const std::string input = std::string(offset, ' ') + c.input + std::string(64, '\n');
            graphio::Reader in = graphio::Reader::fromMemory(input);
            const int32_t value = graphio::readInt(in, ANY_INT);
            EXPECT_EQ(value, c.value) << '"' << c.input << "\" at " << offset;
            if (c.valid) {
                EXPECT_TRUE(ok(in)) << '"' << c.input << "\" at " << offset << ": " << in.error();
            } else {
                EXPECT_EQ(in.error(), "line 1, column " + std::to_string(offset + 1) +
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
        graphio::Edge edge;  // as returned, when valid
        const char* failure; // the message's tail, or nullptr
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
        // Weights of four digits past 4095, and signed weights glued to junk: the window must
        // check the digits where they are, after the sign.
        {"1 2 4096", {0, 1, 4096}, nullptr, 0},
        {"5 4 -9999", {4, 3, -9999}, nullptr, 0},
        {"1 2 -3x", {}, "expected an edge weight from -2147483648 to 2147483647, found \"-3x\"", 4},
        {"1 2 +45x",
         {},
         "expected an edge weight from -2147483648 to 2147483647, found \"+45x\"",
         4},
        {"1 2 -4096-",
         {},
         "expected an edge weight from -2147483648 to 2147483647, found \"-4096-\"",
         4},
        {"+1 2 3", {0, 1, 3}, nullptr, 0},
        {"+1x 2 3", {}, "expected a vertex number from 1 to 5, found \"+1x\"", 0},
    };
    for (const EdgeCase& c : cases) {
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            const std::string input = std::string(offset, ' ') + c.input + std::string(64, ' ');
            graphio::Reader in = graphio::Reader::fromMemory(input);
            const graphio::Edge e = graphio::readEdge(in, 5);
            if (c.failure == nullptr) {
                ASSERT_TRUE(ok(in)) << '"' << c.input << "\" at " << offset << ": " << in.error();
                EXPECT_EQ(e.x, c.edge.x);
                EXPECT_EQ(e.y, c.edge.y);
                EXPECT_EQ(e.z, c.edge.z);
            } else {
                EXPECT_EQ(in.error(), "line 1, column " + std::to_string(offset + c.column + 1) +
                                          ": " + c.failure);
            }
        }
    }
}

// Signed tokens glued to junk after endpoints of two digits: the window must look for the
// weight's digits after its sign, where they are, not at the window's first bytes (which are
// digits here, so a check in the wrong place would pass).
TEST(ReadEdge, ChecksASignedWeightsDigitsWhereTheyAre) {
    const char* const tokens[] = {"-3x", "+3x", "-45x", "-4096-", "+7+", "-12345678x"};
    for (const char* token : tokens) {
        for (std::size_t gap = 1; gap <= 12; ++gap) {
            const std::string input =
                "12" + std::string(gap, ' ') + "13 " + token + std::string(64, ' ');
            graphio::Reader in = graphio::Reader::fromMemory(input);
            graphio::readEdge(in, graphio::MAX_VERTICES);
            EXPECT_EQ(in.error(), "line 1, column " + std::to_string(gap + 6) +
                                      ": expected an edge weight from -2147483648 to "
                                      "2147483647, found \"" +
                                      token + "\"")
                << token << " after a gap of " << gap;
        }
    }
}

TEST(ReadCaseHeader, WindowTakesBothCountsOrLeavesThemToTheGeneralPath) {
    struct HeaderCase {
        const char* input;
        graphio::CaseHeader header;
        const char* error; // or nullptr
    };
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
        graphio::Reader in = graphio::Reader::fromMemory(input);
        const graphio::CaseHeader header = graphio::readCaseHeader(in);
        EXPECT_EQ(header.n, c.header.n) << c.input;
        EXPECT_EQ(header.m, c.header.m) << c.input;
        EXPECT_EQ(in.error(), c.error == nullptr ? "" : c.error) << c.input;
    }
}

TEST(ReadInt, StopsAfterTheFirstError) {
    graphio::Reader in = graphio::Reader::fromMemory("1 x 3");
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 1);
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 0);
    const std::string first = in.error();
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 0);
    EXPECT_EQ(in.error(), first);
}

TEST(ReadEdge, ConvertsEndpointsToZeroBasedIndices) {
    graphio::Reader in = graphio::Reader::fromMemory("1 5 -9");
    const graphio::Edge e = graphio::readEdge(in, 5);
    ASSERT_TRUE(ok(in)) << in.error();
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 4);
    EXPECT_EQ(e.z, -9);
}

} // namespace
