// The guess at a stretch's first case: what it finds on a few batches laid out as people write
// them, and the fast scan held to the plain one on random bytes cut into random pieces, with
// stretches that start and end anywhere in them.
#include "case_guess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using graphio::CaseGuess;
using graphio::GuessStep;

using GuessIn = GuessStep (*)(CaseGuess&, const char*, std::size_t, std::uint64_t);

// What a scan of `bytes` from `from` found, the bytes given to it in pieces of the sizes in
// `cuts` (the last size repeated), as the walks read them.
struct Outcome {
    GuessStep step;
    CaseGuess guess;
};

Outcome scan(GuessIn guessIn, std::string_view bytes, std::uint64_t from, std::uint64_t stretchEnd,
             const std::vector<std::size_t>& cuts) {
    CaseGuess guess = graphio::startGuess(from, stretchEnd);
    std::size_t cut = 0;
    for (std::uint64_t at = from; at < bytes.size();) {
        const std::size_t size =
            std::min<std::size_t>(cuts[std::min(cut++, cuts.size() - 1)], bytes.size() - at);
        const GuessStep step = guessIn(guess, bytes.data() + at, size, at);
        if (step != GuessStep::more) {
            return {step, guess};
        }
        at += size;
    }
    return {GuessStep::more, guess};
}

struct Layout {
    const char* name;
    std::string bytes;
    std::uint64_t from;
    std::uint64_t stretchEnd;
    GuessStep step;
    std::uint64_t first;
    std::uint64_t spaceBefore;
    graphio::Position lead;
};

TEST(CaseGuess, FindsTheFirstHeaderAfterTheStretchsFirstLineEnd) {
    const std::string edges = "1 2 3\n2 3 4\n";
    const Layout layouts[] = {
        // The stretch starts inside an edge: its line is passed, then the edges, to the header.
        {"mid-edge", "2 3\n4 5 6\n4 5\n1 2 3\n", 2, 100, GuessStep::found, 10, 9, {2, 1}},
        // A header at the very first line after the first line end.
        {"header first", "9\n3 1\n1 2 3\n", 0, 100, GuessStep::found, 2, 1, {2, 1}},
        // Blank lines and blanks before the header: the lead counts them from the edge's end.
        {"blank lines", "7 8 9\n\n  \n  3 1\n", 0, 100, GuessStep::found, 12, 5, {4, 3}},
        // CRLF is one line end, a lone CR another.
        {"crlf", "7 8 9\r\n\r\r\n3 1\r\n", 0, 100, GuessStep::found, 10, 5, {4, 1}},
        // The first line of two tokens starts past the stretch.
        {"past the stretch",
         "1\n" + edges + edges + "3 1\n",
         0,
         20,
         GuessStep::nowhere,
         0,
         0,
         {1, 1}},
        // Its line starts within the stretch, its token after the end.
        {"token past the end", "1\n      3 1\n", 0, 4, GuessStep::nowhere, 0, 0, {1, 1}},
        // Only edges: the scan needs more.
        {"edges only", "5\n" + edges + edges, 0, 100, GuessStep::more, 0, 0, {1, 1}},
    };
    for (const Layout& layout : layouts) {
        for (const GuessIn guessIn : {graphio::guessInPiece, graphio::guessInPiecePlain}) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
                const Outcome got =
                    scan(guessIn, layout.bytes, layout.from, layout.stretchEnd, {piece});
                SCOPED_TRACE(std::string(layout.name) + ", pieces of " + std::to_string(piece) +
                             (guessIn == graphio::guessInPiece ? ", fast" : ", plain"));
                ASSERT_EQ(got.step, layout.step);
                if (layout.step == GuessStep::found) {
                    EXPECT_EQ(got.guess.first, layout.first);
                    EXPECT_EQ(got.guess.spaceBefore, layout.spaceBefore);
                    EXPECT_EQ(got.guess.lead.line, layout.lead.line);
                    EXPECT_EQ(got.guess.lead.column, layout.lead.column);
                }
            }
        }
    }
}

// Bytes from a few that matter (white space of every kind, CRLF, digits, a sign) in runs long
// and short, so that lines of one to four tokens, long white space and long tokens cross the
// 64-byte blocks and the pieces.
std::string randomBytes(std::mt19937_64& rng, std::size_t size) {
    constexpr std::string_view SPACE = " \t\n\v\f\r";
    constexpr std::string_view TOKEN = "0123456789-+x";
    std::string bytes;
    while (bytes.size() < size) {
        switch (rng() % 8) {
        case 0:
            bytes += "\r\n";
            break;
        case 1:
            bytes += std::string(rng() % 150, SPACE[rng() % SPACE.size()]);
            break;
        case 2:
            bytes += std::string(1 + rng() % 100, TOKEN[rng() % TOKEN.size()]);
            break;
        case 3:
            bytes += SPACE[rng() % SPACE.size()];
            break;
        default:
            bytes += std::to_string(rng() % 1000) + (rng() % 3 == 0 ? "\n" : " ");
            break;
        }
    }
    return bytes;
}

TEST(CaseGuess, FastScanMatchesThePlainOneOnRandomBytesAndPieces) {
    std::mt19937_64 rng(17);
    int steps[3] = {0, 0, 0};
    for (int round = 0; round < 20000; ++round) {
        const std::string bytes = randomBytes(rng, 1 + rng() % 700);
        const std::uint64_t from = rng() % bytes.size();
        const std::uint64_t stretchEnd = from + rng() % (bytes.size() + 1 - from) + 1;
        std::vector<std::size_t> cuts;
        for (int c = 0; c < 6; ++c) {
            const std::size_t sizes[] = {1 + rng() % 8, 1 + rng() % 70, 60 + rng() % 200};
            cuts.push_back(sizes[rng() % 3]);
        }
        const Outcome fast = scan(graphio::guessInPiece, bytes, from, stretchEnd, cuts);
        const Outcome plain = scan(graphio::guessInPiecePlain, bytes, from, stretchEnd, cuts);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + bytes.substr(from, 200));
        ASSERT_EQ(fast.step, plain.step);
        ++steps[static_cast<int>(plain.step)];
        if (plain.step == GuessStep::found) {
            ASSERT_EQ(fast.guess.first, plain.guess.first);
            ASSERT_EQ(fast.guess.spaceBefore, plain.guess.spaceBefore);
            ASSERT_EQ(fast.guess.lead.line, plain.guess.lead.line);
            ASSERT_EQ(fast.guess.lead.column, plain.guess.lead.column);
        }
    }
    // Every outcome comes up often enough to be tested.
    for (const int step : steps) {
        EXPECT_GT(step, 2000);
    }
}

} // namespace
