// Stage 2 held to readInt on a table of tokens, and readEdgesInBulk, forEachEdge and
// forEachEdgeUpToEnd held to readEdge over random runs of edges, whole and through blocks so small
// that tokens straddle every block end: the same edges, and on a bad one the same error at the same
// line and column.
#include "stage2.h"

#include "parser.h"

#include "bare_digits.h"
#include "pipe_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

constexpr int32_t LOWEST = std::numeric_limits<int32_t>::min();
constexpr int32_t HIGHEST = std::numeric_limits<int32_t>::max();

// What readInt makes of the token: its value, or nothing when it is refused.
std::optional<int32_t> readIntOf(const std::string& token, int32_t lo, int32_t hi) {
    const std::string bytes = token + " ";
    graphio::Reader in = graphio::Reader::fromMemory(bytes);
    const int32_t value = graphio::readInt(in, {"a number", lo, hi});
    return ok(in) ? std::optional(value) : std::nullopt;
}

template <bool SIGNS>
std::optional<int32_t> stage2Of(const std::string& token, int32_t lo, int32_t hi) {
    const std::string bytes = token + " " + std::string(16, '9'); // the digit loads read on
    int32_t value = 0;
    const bool taken = graphio::stage2::tokenValue<SIGNS>(
        bytes.data(), static_cast<std::uint32_t>(token.size()), {lo, hi}, value);
    return taken ? std::optional(value) : std::nullopt;
}

TEST(Stage2Token, TakesWhatReadIntTakesUpToSixteenDigits) {
    struct Case {
        std::string token;
        int32_t lo;
        int32_t hi;
        bool taken; // by stage 2; it leaves longer numbers to the general path
    };
    const Case cases[] = {
        {"0", LOWEST, HIGHEST, true},
        {"-0", LOWEST, HIGHEST, true},
        {"+0", LOWEST, HIGHEST, true},
        {"2147483647", LOWEST, HIGHEST, true},
        {"+2147483647", LOWEST, HIGHEST, true},
        {"2147483648", LOWEST, HIGHEST, false},
        {"-2147483648", LOWEST, HIGHEST, true},
        {"-2147483649", LOWEST, HIGHEST, false},
        {"4294967296", LOWEST, HIGHEST, false},
        {"9999999999999999", LOWEST, HIGHEST, false},
        {"0000000000000007", LOWEST, HIGHEST, true},
        {"-0000000000000007", LOWEST, HIGHEST, true},
        {"00000000000000007", LOWEST, HIGHEST, false}, // valid, but for the general path
        {"-", LOWEST, HIGHEST, false},
        {"+", LOWEST, HIGHEST, false},
        {"1", 1, 512, true},
        {"512", 1, 512, true},
        {"0512", 1, 512, true},
        {"0", 1, 512, false},
        {"513", 1, 512, false},
        {"-1", 1, 512, false},
        {"123456789", LOWEST, HIGHEST, true},
        {"-987654321", LOWEST, HIGHEST, true},
    };
    for (const Case& c : cases) {
        const std::optional<int32_t> general = readIntOf(c.token, c.lo, c.hi);
        const std::optional<int32_t> signedPath = stage2Of<true>(c.token, c.lo, c.hi);
        EXPECT_EQ(signedPath.has_value(), c.taken) << c.token;
        if (signedPath) {
            EXPECT_EQ(signedPath, general) << c.token;
        }
        if (c.token.find_first_of("+-") == std::string::npos) {
            EXPECT_EQ(stage2Of<false>(c.token, c.lo, c.hi), signedPath) << c.token;
        }
    }
}

// A token of an edge: mostly plain, sometimes what only the general path takes or refuses.
std::string randomToken(std::mt19937_64& rng, int32_t n, bool weight) {
    const auto plain = [&] {
        return std::to_string(
            weight ? static_cast<int64_t>(rng() % 2000000000)
                   : static_cast<int64_t>(1 + rng() % static_cast<std::uint64_t>(n)));
    };
    switch (rng() % 40) {
    case 0:
        return "-" + plain();
    case 1:
        return "+" + plain();
    case 2:
        return std::string(1 + rng() % 20, '0') + plain(); // leading zeros, some too many
    case 3:
        return plain() + "x";
    case 7:
        return plain() + "-" + plain(); // a sign glued inside
    case 8:
        return "+-" + plain();
    case 4:
        return weight ? "2147483648" : std::to_string(n + 1);
    case 5:
        return weight ? "-2147483648" : "0";
    case 6:
        return std::string(rng() % 3 == 0 ? 1200 : 30, '0') + "1"; // longer than a block
    default:
        return plain();
    }
}

// White space between tokens; `single`: one byte, as most batches have it.
std::string randomSpace(std::mt19937_64& rng, bool single) {
    if (single) {
        return rng() % 3 == 0 ? "\n" : " ";
    }
    switch (rng() % 12) {
    case 0:
        return "\r\n";
    case 1:
        return "\r";
    case 2:
        return std::string(1 + rng() % 100, ' ');
    case 3:
        return "\n\t ";
    default:
        return rng() % 3 == 0 ? "\n" : " ";
    }
}

// One case of m edges; `bad` edges in a thousand have a token the stages leave alone.
// singleGaps: every gap between tokens is one byte of white space.
std::string randomCase(std::mt19937_64& rng, int32_t n, int32_t m, int bad, bool singleGaps) {
    std::string text = "1\n" + std::to_string(n) + " " + std::to_string(m) + "\n";
    for (int32_t e = 0; e < m; ++e) {
        const bool odd = static_cast<int>(rng() % 1000) < bad;
        for (int t = 0; t < 3; ++t) {
            text += odd ? randomToken(rng, n, t == 2) : [&] {
                std::mt19937_64 plainRng(rng());
                std::string token;
                do {
                    token = randomToken(plainRng, n, t == 2);
                } while (token.find_first_not_of("0123456789") != std::string::npos ||
                         token.size() > 9 || token[0] == '0');
                return token;
            }();
            text += randomSpace(rng, singleGaps);
        }
    }
    return text;
}

struct Outcome {
    std::vector<std::array<int32_t, 3>> edges;
    std::string error;
};

// A reader of the text through a pipe, a block of blockSize bytes at a time.
graphio::Reader readerThroughPipe(const std::string& text, std::size_t blockSize) {
    testsupport::pipeIntoStandardInput(text);
    return graphio::Reader::fromDescriptor(STDIN_FILENO, nullptr, blockSize);
}

// The batch's test count and its one case's header, read.
graphio::CaseHeader readHeader(graphio::Reader& in) {
    (void)graphio::readTestCount(in);
    in.beginCase();
    return graphio::readCaseHeader(in);
}

// The case's edges read by readEdge, one at a time.
Outcome readSingly(graphio::Reader& in) {
    Outcome out;
    const graphio::CaseHeader header = readHeader(in);
    for (int32_t m = header.m; m > 0; --m) {
        const graphio::Edge e = graphio::readEdge(in, header.n);
        if (!ok(in)) {
            break;
        }
        out.edges.push_back({e.x, e.y, e.z});
    }
    out.error = in.error();
    return out;
}

// The same edges read in bulk, in runs of `run` edges.
Outcome readInBulk(graphio::Reader& in, std::size_t run) {
    Outcome out;
    const graphio::CaseHeader header = readHeader(in);
    std::vector<graphio::Edge> edges(run);
    for (int32_t left = header.m; left > 0 && ok(in);) {
        const std::size_t wanted = std::min<std::size_t>(run, static_cast<std::size_t>(left));
        const std::size_t got = graphio::readEdgesInBulk(in, header.n, {edges.data(), wanted});
        EXPECT_TRUE(got == wanted || !ok(in)) << "fewer edges than wanted without an error";
        for (std::size_t i = 0; i < got; ++i) {
            out.edges.push_back({edges[i].x, edges[i].y, edges[i].z});
        }
        left -= static_cast<int32_t>(got);
    }
    out.error = in.error();
    return out;
}

// The same edges read by the programs' loop, forEachEdge.
Outcome readByLoop(graphio::Reader& in) {
    Outcome out;
    const graphio::CaseHeader header = readHeader(in);
    graphio::forEachEdge(in, header.n, header.m, [&out](const graphio::Edge& e) {
        out.edges.push_back({e.x, e.y, e.z});
    });
    out.error = in.error();
    return out;
}

TEST(ReadEdgesInBulk, ReadsWhatReadEdgeReadsWholeAndThroughSmallBlocks) {
    std::mt19937_64 rng(21);
    const int badPerMille[] = {0, 0, 2, 20, 300};
    const std::size_t blockSizes[] = {1, 7, 63, 65, 81, 200, 4099};
    for (int round = 0; round < 400; ++round) {
        const auto n = static_cast<int32_t>(1 + rng() % 512);
        const auto m = static_cast<int32_t>(rng() % 2 == 0 ? 32 + rng() % 64 : 200 + rng() % 800);
        std::string text = randomCase(rng, n, m, badPerMille[round % 5], round % 3 == 0);
        if (round % 4 == 2) {
            // No signs: the stages' paths for bare digits meet the odd tokens too.
            testsupport::replaceSignsByDigits(text);
        }
        graphio::Reader whole = graphio::Reader::fromMemory(text);
        const Outcome expected = readSingly(whole);
        const std::size_t run =
            round % 2 == 0 ? static_cast<std::size_t>(m) : graphio::EDGES_AT_ONCE;
        graphio::Reader memory = graphio::Reader::fromMemory(text);
        const Outcome bulk =
            readInBulk(memory, std::max<std::size_t>(run, graphio::FEWEST_IN_BULK));
        ASSERT_EQ(bulk.edges, expected.edges) << "round " << round;
        ASSERT_EQ(bulk.error, expected.error) << "round " << round;
        if (text.size() < 60000) { // what a pipe holds without a reader
            const std::size_t blockSize = blockSizes[round % 7];
            graphio::Reader piped = readerThroughPipe(text, blockSize);
            const Outcome cut = readInBulk(piped, graphio::EDGES_AT_ONCE);
            ASSERT_EQ(cut.edges, expected.edges) << "round " << round << ", block " << blockSize;
            ASSERT_EQ(cut.error, expected.error) << "round " << round << ", block " << blockSize;
        }
    }
}

// The edges after the case's header, one readEdge at a time while a token follows, at most
// `most`: what forEachEdgeUpToEnd reads of input that may end before an edge. `read` is how many,
// and `after` where the reader stands once they are read.
struct UpToEnd {
    Outcome outcome;
    std::int64_t read = 0;
    std::uint64_t after = 0;
};

UpToEnd readSinglyUpToEnd(graphio::Reader& in, std::int64_t most) {
    UpToEnd got;
    const graphio::CaseHeader header = readHeader(in);
    for (; got.read < most && graphio::skipSpace(in); ++got.read) {
        const graphio::Edge e = graphio::readEdge(in, header.n);
        if (!ok(in)) {
            break;
        }
        got.outcome.edges.push_back({e.x, e.y, e.z});
    }
    got.outcome.error = in.error();
    got.after = in.offsetOf(in.pos());
    return got;
}

UpToEnd readByLoopUpToEnd(graphio::Reader& in, std::int64_t most) {
    UpToEnd got;
    const graphio::CaseHeader header = readHeader(in);
    auto take = [&got](const graphio::Edge& e) { got.outcome.edges.push_back({e.x, e.y, e.z}); };
    got.read = graphio::forEachEdgeUpToEnd(in, header.n, most, take);
    got.outcome.error = in.error();
    got.after = in.offsetOf(in.pos());
    return got;
}

// A part whose bytes were guessed is read up to their end: the input ends after whole edges
// (no error), inside an edge (the error readEdge gives there), or holds more edges than the
// most asked for (those are left, the reader right after the last edge read). Cut anywhere,
// and read through blocks so small that tokens straddle their ends.
TEST(ForEachEdgeUpToEnd, ReadsWhatReadEdgeReadsUntilTheInputEnds) {
    std::mt19937_64 rng(23);
    const int badPerMille[] = {0, 0, 0, 20, 300};
    const std::size_t blockSizes[] = {1, 7, 63, 65, 200, 4099};
    for (int round = 0; round < 400; ++round) {
        const auto n = static_cast<int32_t>(1 + rng() % 512);
        const auto m = static_cast<int32_t>(1 + rng() % (round % 2 == 0 ? 40 : 1000));
        std::string text = randomCase(rng, n, m, badPerMille[round % 5], round % 3 == 0);
        if (round % 3 == 1) {
            const std::size_t header = text.find('\n', 2) + 1;
            text.resize(header + rng() % (text.size() - header + 1)); // cut anywhere
        }
        const std::int64_t most =
            round % 4 == 3 ? 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(m))
                           : std::int64_t{m} + 5;
        graphio::Reader whole = graphio::Reader::fromMemory(text);
        const UpToEnd expected = readSinglyUpToEnd(whole, most);
        graphio::Reader memory = graphio::Reader::fromMemory(text);
        const UpToEnd looped = readByLoopUpToEnd(memory, most);
        ASSERT_EQ(looped.outcome.edges, expected.outcome.edges) << "round " << round;
        ASSERT_EQ(looped.outcome.error, expected.outcome.error) << "round " << round;
        ASSERT_EQ(looped.read, expected.read) << "round " << round;
        if (expected.outcome.error.empty()) {
            ASSERT_EQ(looped.read, static_cast<std::int64_t>(looped.outcome.edges.size()));
            ASSERT_EQ(looped.after, expected.after) << "round " << round;
        }
        if (text.size() < 60000) { // what a pipe holds without a reader
            const std::size_t blockSize = blockSizes[round % 6];
            graphio::Reader piped = readerThroughPipe(text, blockSize);
            const UpToEnd cut = readByLoopUpToEnd(piped, most);
            ASSERT_EQ(cut.outcome.edges, expected.outcome.edges)
                << "round " << round << ", block " << blockSize;
            ASSERT_EQ(cut.outcome.error, expected.outcome.error)
                << "round " << round << ", block " << blockSize;
            ASSERT_EQ(cut.read, expected.read) << "round " << round << ", block " << blockSize;
        }
    }
}

// Cases of fewer edges than the stages take: the loop reads two short edges from one window
// where it can, and must read what readEdge reads, a bad token in either edge of a pair too.
TEST(ForEachEdge, ReadsWhatReadEdgeReadsInCasesOfAFewEdges) {
    std::mt19937_64 rng(22);
    const int badPerMille[] = {0, 0, 20, 100, 300};
    const std::size_t blockSizes[] = {1, 7, 33, 49, 63, 200};
    for (int round = 0; round < 3000; ++round) {
        const auto n = static_cast<int32_t>(1 + rng() % (round % 3 == 0 ? 512 : 9));
        const auto m = static_cast<int32_t>(1 + rng() % (graphio::FEWEST_IN_BULK - 1));
        std::string text = randomCase(rng, n, m, badPerMille[round % 5], round % 3 == 0);
        if (round % 4 == 2) {
            testsupport::replaceSignsByDigits(text);
        }
        graphio::Reader whole = graphio::Reader::fromMemory(text);
        const Outcome expected = readSingly(whole);
        graphio::Reader memory = graphio::Reader::fromMemory(text);
        const Outcome looped = readByLoop(memory);
        ASSERT_EQ(looped.edges, expected.edges) << "round " << round << "\n" << text;
        ASSERT_EQ(looped.error, expected.error) << "round " << round << "\n" << text;
        if (round % 10 == 0) {
            const std::size_t blockSize = blockSizes[round / 10 % 6];
            graphio::Reader piped = readerThroughPipe(text, blockSize);
            const Outcome cut = readByLoop(piped);
            ASSERT_EQ(cut.edges, expected.edges) << "round " << round << ", block " << blockSize;
            ASSERT_EQ(cut.error, expected.error) << "round " << round << ", block " << blockSize;
        }
    }
}

// Stage 2 on its own: edges stop at the first token it refuses, and `after` is the white space
// after the last edge taken. Each case runs with gaps of one byte when it has them (the bytes
// after it are a token cut by the end) and with the longer gaps of blank padding.
TEST(Stage2Edges, StopsBeforeTheFirstEdgeItCannotTake) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::size_t edges;
        std::uint32_t after;
        bool refused;
    };
    const Case cases[] = {
        {"two plain edges", "1 2 3\n4 5 6\n", 2, 11, false},
        {"an endpoint out of range", "1 2 3 9 1 1\n", 1, 5, true},
        {"a weight out of range", "1 2 3 1 1 2147483648\n", 1, 5, true},
        {"a signed weight", " 1 2 -3\r\n4 5 +6 ", 2, 15, false},
        {"signed weights, one-byte gaps", "1 2 -3\n4 5 +6 ", 2, 13, false},
        {"a third edge cut short", "1 2 3 4 5 6 7 8", 2, 11, false},
        {"an empty sign", "1 2 - 1 1 1", 0, 0, true},
        {"white space first", "\n1 2 3 4 5 6 ", 2, 12, false},
        {"nine-digit weights", "5 1 999999999 1 5 100000000\n", 2, 27, false},
        {"endpoints and weights longer than most", "00005 0001 0000000001 1 5 2147483647\n", 2, 36,
         false},
        {"an endpoint of 0", "1 2 3 0 1 1\n", 1, 5, true},
        {"a long endpoint out of range", "1 2 3 00006 1 1\n", 1, 5, true},
        {"a second endpoint out of range", "1 2 3 1 6 1\n", 1, 5, true},
        {"endpoints at the range's ends", "1 5 7 5 1 80\n", 2, 12, false},
        {"a second endpoint of 0", "1 2 3 4 0 1\n", 1, 5, true},
        {"five-digit endpoints in range", "1 2 3 00004 1 1 1 00003 1\n", 3, 25, false},
        {"ten-digit weights", "1 2 1234567890 3 4 0000000005\n", 2, 29, false},
        {"every length of endpoint", "0004 003 1 02 1 55555 5 4 7\n", 3, 27, false},
    };
    graphio::stage1::TokenIndex index;
    for (const Case& c : cases) {
        for (const char padding : {' ', '7'}) {
            std::vector<graphio::Edge> out(8);
            std::string block(c.text);
            block.resize(2 * graphio::stage1::BLOCK_BYTES, padding);
            block.back() = '7'; // nothing after the cases' edges ends a token
            graphio::stage1::indexTokens(block.data(), 1, index);
            const bool single = padding != ' ' && c.text.find("\r\n") == std::string_view::npos;
            EXPECT_EQ(index.singleGaps, single) << c.name << ", padding " << padding;
            const graphio::stage2::Taken taken =
                graphio::stage2::takeEdges(block.data(), index, 0, 5, out);
            EXPECT_EQ(taken.edges, c.edges) << c.name << ", padding " << padding;
            EXPECT_EQ(taken.after, c.after) << c.name << ", padding " << padding;
            EXPECT_EQ(taken.refused, c.refused) << c.name << ", padding " << padding;
            std::istringstream numbers{std::string(c.text)};
            for (std::size_t e = 0; e < taken.edges; ++e) {
                std::int64_t x = 0;
                std::int64_t y = 0;
                std::int64_t z = 0;
                numbers >> x >> y >> z;
                EXPECT_EQ(out[e].x, x - 1) << c.name << ", padding " << padding << ", edge " << e;
                EXPECT_EQ(out[e].y, y - 1) << c.name << ", padding " << padding << ", edge " << e;
                EXPECT_EQ(out[e].z, z) << c.name << ", padding " << padding << ", edge " << e;
            }
        }
    }
}

} // namespace
