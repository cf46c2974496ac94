// The grammar's tokens as a table: what readInt, readCaseHeader and readEdge take and what
// they reject with which message, on the window path at every offset and on the general path.
#include "parser.h"

#include "bare_digits.h"
#include "pipe_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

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

// A batch of small test cases, mostly plain, with what the cursor must leave to the other paths:
// signs, leading zeros up to twenty digits, junk glued to numbers, counts and endpoints out of
// range, cases without vertices, and (sometimes) input that ends in the middle of a case.
std::string randomNumber(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo + 1);
    const std::int64_t value = lo + static_cast<std::int64_t>(rng() % span);
    std::string digits = std::to_string(value < 0 ? -value : value);
    switch (rng() % 30) {
    case 0:
        digits = std::string(1 + rng() % 19, '0') + digits; // 2 to 20 digits and more
        break;
    case 1:
        return std::to_string(hi + 1 + static_cast<std::int64_t>(rng() % 3)); // past the range
    case 2:
        return std::to_string(lo - 1);
    case 3:
        digits += "x"; // junk glued on
        break;
    case 4:
        return "+" + digits;
    case 5:
        return "-" + digits + (rng() % 2 == 0 ? "-" : "");
    default:
        break;
    }
    return (value < 0 ? "-" : "") + digits;
}

constexpr const char* GAPS[] = {" ", " ", " ", "\n", "\r\n", "\t", "  \n  ", "\r"};

// A gap between tokens; `single`: one byte, as most batches have it.
std::string randomGap(std::mt19937_64& rng, bool single) {
    if (single) {
        return GAPS[rng() % 4];
    }
    return rng() % 50 == 0 ? std::string(1 + rng() % 90, ' ') : GAPS[rng() % 8];
}

std::string randomBatch(std::mt19937_64& rng, int odd, bool singleGaps) {
    const auto cases = static_cast<int>(1 + rng() % 200);
    std::string text = std::to_string(cases) + "\n";
    const auto token = [&](std::int64_t lo, std::int64_t hi) {
        text += static_cast<int>(rng() % 1000) < odd
                    ? randomNumber(rng, lo, hi)
                    : std::to_string(lo + static_cast<std::int64_t>(
                                              rng() % static_cast<std::uint64_t>(hi - lo + 1)));
        text += randomGap(rng, singleGaps);
    };
    for (int c = 0; c < cases; ++c) {
        const bool empty = rng() % 20 == 0;
        auto n = static_cast<int32_t>(empty ? 0 : 1 + rng() % (rng() % 4 == 0 ? 512 : 9));
        if (rng() % 100 == 0) {
            n = static_cast<int32_t>(512 + rng() % 2); // the most vertices, and one more
        }
        const auto m = static_cast<int32_t>(empty ? 0 : rng() % (rng() % 8 == 0 ? 60 : 13));
        token(n, n);
        token(m, m);
        for (int32_t e = 0; e < m; ++e) {
            token(1, n);
            token(1, n);
            token(rng() % 2 == 0 ? 0 : std::numeric_limits<int32_t>::min(),
                  rng() % 2 == 0 ? 999 : std::numeric_limits<int32_t>::max());
        }
    }
    if (rng() % 4 == 0) {
        text.resize(rng() % text.size()); // the input ends mid-case, or mid-token
    }
    return text;
}

struct Reading {
    std::vector<std::int64_t> numbers; // every count and edge, in input order
    std::string error;
};

// The batch as the programs read it: readCaseHeader, then forEachEdge (every other case a
// readEdge at a time), both of which take what they can from the cursor.
Reading readWithCursor(graphio::Reader& in) {
    Reading r;
    int32_t testNo = graphio::readTestCount(in);
    for (int32_t c = 0; testNo > 0 && ok(in); --testNo, ++c) {
        in.beginCase();
        const graphio::CaseHeader h = graphio::readCaseHeader(in);
        if (!ok(in)) {
            break;
        }
        r.numbers.insert(r.numbers.end(), {h.n, h.m});
        const auto keep = [&r](const graphio::Edge& e) {
            r.numbers.insert(r.numbers.end(), {e.x, e.y, e.z});
        };
        if (c % 2 == 0) {
            graphio::forEachEdge(in, h.n, h.m, keep);
        }
        for (int32_t e = 0; c % 2 == 1 && e < h.m && ok(in); ++e) {
            const graphio::Edge got = graphio::readEdge(in, h.n);
            if (ok(in)) {
                keep(got);
            }
        }
    }
    r.error = in.error();
    return r;
}

// The same batch through the window and general paths alone.
Reading readWithoutCursor(graphio::Reader& in) {
    Reading r;
    int32_t testNo = graphio::readTestCount(in);
    for (; testNo > 0 && ok(in); --testNo) {
        in.beginCase();
        graphio::CaseHeader h{};
        if (!graphio::readCaseHeaderQuickly(in, h)) {
            h = graphio::readCaseHeaderByTokens(in);
        }
        if (!ok(in)) {
            break;
        }
        r.numbers.insert(r.numbers.end(), {h.n, h.m});
        for (int32_t e = 0; e < h.m; ++e) {
            const graphio::Edge got = graphio::readEdgeByWindow(in, h.n);
            if (!ok(in)) {
                break;
            }
            r.numbers.insert(r.numbers.end(), {got.x, got.y, got.z});
        }
    }
    r.error = in.error();
    return r;
}

TEST(Cursor, ReadsWhatTheWindowAndGeneralPathsReadAcrossCasesAndBlocks) {
    std::mt19937_64 rng(7);
    const int oddPerMille[] = {0, 0, 3, 30, 200};
    const std::size_t blockSizes[] = {1, 7, 63, 65, 200, 4099};
    int errors = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = randomBatch(rng, oddPerMille[round % 5], round % 3 == 0);
        if (round % 4 == 2) {
            // No signs: the cursor's paths for bare digits meet the odd numbers too.
            testsupport::replaceSignsByDigits(text);
        }
        graphio::Reader plain = graphio::Reader::fromMemory(text);
        const Reading expected = readWithoutCursor(plain);
        errors += expected.error.empty() ? 0 : 1;
        graphio::Reader memory = graphio::Reader::fromMemory(text);
        const Reading fromMemory = readWithCursor(memory);
        ASSERT_EQ(fromMemory.numbers, expected.numbers) << "round " << round;
        ASSERT_EQ(fromMemory.error, expected.error) << "round " << round;
        if (text.size() < 60000) { // what a pipe holds without a reader
            const std::size_t blockSize = blockSizes[round % 6];
            testsupport::pipeIntoStandardInput(text);
            graphio::Reader piped =
                graphio::Reader::fromDescriptor(STDIN_FILENO, nullptr, blockSize);
            const Reading cut = readWithCursor(piped);
            ASSERT_EQ(cut.numbers, expected.numbers)
                << "round " << round << ", block " << blockSize;
            ASSERT_EQ(cut.error, expected.error) << "round " << round << ", block " << blockSize;
        }
    }
    // Both kinds of batch were seen: whole ones, and ones stopped by an error.
    EXPECT_GT(errors, 30);
    EXPECT_LT(errors, 270);
}

// Another reader path moving the reader between cursor reads: the cursor must find where it
// stands, never take a token twice or skip one.
TEST(Cursor, FollowsTheReaderAfterOtherPathsReadOn) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += std::to_string(1 + i % 5) + " " + std::to_string(1 + (i * 7) % 5) + " " +
                std::to_string(i) + (i % 3 == 0 ? "\n" : " ");
    }
    text += std::string(64, ' ');
    graphio::Reader in = graphio::Reader::fromMemory(text);
    for (int i = 0; i < 400; ++i) {
        int32_t z = 0;
        if (i % 4 == 1) {
            // The general path, a token at a time.
            (void)graphio::readInt(in, ANY_INT);
            (void)graphio::readInt(in, ANY_INT);
            z = graphio::readInt(in, ANY_INT);
        } else if (i % 4 == 2) {
            z = graphio::readEdgeByWindow(in, 5).z;
        } else {
            const graphio::Edge e = graphio::readEdge(in, 5);
            EXPECT_EQ(e.x, i % 5);
            EXPECT_EQ(e.y, (i * 7) % 5);
            z = e.z;
        }
        ASSERT_TRUE(ok(in)) << in.error();
        ASSERT_EQ(z, i);
    }
}

// Chunks handed out in one buffer, each written over the last: an index of the old bytes must
// not serve the new ones, even where the reader stands where the cursor left it.
TEST(Cursor, ForgetsItsIndexWhenTheBlockIsReplaced) {
    const std::string chunks[] = {"1 2 3 4 5 6 7 8 9" + std::string(90, ' '),
                                  "7 8 9 1 22 33 44" + std::string(90, ' '), ""};
    std::string buffer(200, ' ');
    std::size_t handed = 0;
    graphio::Reader in = graphio::Reader::fromChunks(
        [&] {
            const std::string& chunk = chunks[handed++];
            std::copy(chunk.begin(), chunk.end(), buffer.begin());
            return std::string_view(buffer.data(), chunk.size());
        },
        {1, 1}, 0);
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 1); // the general path takes the first chunk
    EXPECT_EQ(graphio::readEdge(in, 5).z, 4);    // from the cursor
    for (const int32_t expected : {5, 6, 7, 8, 9, 7, 8, 9, 1}) {
        EXPECT_EQ(graphio::readInt(in, ANY_INT), expected);
    }
    // The reader stands where the cursor left it, in other bytes.
    const graphio::Edge e = graphio::readEdge(in, 50);
    ASSERT_TRUE(ok(in)) << in.error();
    EXPECT_EQ(e.x, 21);
    EXPECT_EQ(e.y, 32);
    EXPECT_EQ(e.z, 44);
}

// A cursor that lost its place would take a token's bytes with the white space after it and
// the next token's: the values would be wrong, not refused.
TEST(Cursor, TakesEachTokenOnceAfterTheGeneralPath) {
    const std::string text = "3 1 7 3 3 2 8 1 5 5 5" + std::string(100, ' ');
    graphio::Reader in = graphio::Reader::fromMemory(text);
    EXPECT_EQ(graphio::readEdge(in, 3).z, 7); // indexes the bytes
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 3);
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 3);
    const graphio::Edge e = graphio::readEdge(in, 9);
    ASSERT_TRUE(ok(in)) << in.error();
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, 7);
    EXPECT_EQ(e.z, 1);
}

} // namespace
