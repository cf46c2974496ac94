// Stage 1's kernels held to the plain one on every byte value at every place of a block, and
// the index held to a plain tokenizer over random input: tokens and white space straddling the
// 64-byte steps and the index's end, signs, junk, tokens and blank runs longer than a block.
#include "stage1.h"

#include "token_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using graphio::stage1::BLOCK_BYTES;
using graphio::stage1::Kernel;

constexpr Kernel KERNELS[] = {Kernel::plain, Kernel::sse2, Kernel::avx2};

graphio::stage1::BlockMasks classifyWith(Kernel kernel, const char* block) {
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::sse2:
        return graphio::stage1::classifySse2(block);
#endif
#if defined(BUILT_FOR_AVX2)
    case Kernel::avx2:
        return graphio::stage1::classifyAvx2(block);
#endif
    default:
        return graphio::stage1::classifyPlain(block);
    }
}

void expectSameMasks(const graphio::stage1::BlockMasks& fast,
                     const graphio::stage1::BlockMasks& plain, const std::string& where) {
    EXPECT_EQ(fast.space, plain.space) << where;
    EXPECT_EQ(fast.sign, plain.sign) << where;
    EXPECT_EQ(fast.other, plain.other) << where;
}

TEST(Stage1Classify, EveryKernelMatchesThePlainOneOnEveryByteAtEveryPlace) {
    std::string known;
    while (known.size() < BLOCK_BYTES) {
        known += "0123456789 \t\n\v\f\r+-";
    }
    known.resize(BLOCK_BYTES);
    const graphio::stage1::BlockMasks all = graphio::stage1::classifyPlain(known.data());
    EXPECT_EQ(all.other, 0U) << "digits, white space and signs are all known";
    EXPECT_EQ(all.sign, 0b11ULL << 16 | 0b11ULL << 34 | 0b11ULL << 52);
    EXPECT_EQ(all.space, 0b111111ULL << 10 | 0b111111ULL << 28 | 0b111111ULL << 46);
    for (const Kernel kernel : KERNELS) {
        if (!graphio::stage1::hasKernel(kernel)) {
            continue;
        }
        for (int value = 0; value < 256; ++value) {
            for (std::size_t place = 0; place < BLOCK_BYTES; ++place) {
                std::vector<char> block(BLOCK_BYTES, '7');
                block[place] = static_cast<char>(value);
                expectSameMasks(classifyWith(kernel, block.data()),
                                graphio::stage1::classifyPlain(block.data()),
                                "kernel " + std::to_string(static_cast<int>(kernel)) + " byte " +
                                    std::to_string(value) + " at " + std::to_string(place));
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

// Random bytes from the interesting few and from all 256 values.
std::string randomText(std::mt19937_64& rng, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        switch (rng() % 8) {
        case 0: // a run of blanks, sometimes longer than a block
            text.append(rng() % 4 == 0 ? 60 + rng() % 80 : 1 + rng() % 3, " \t\n\r\v\f"[rng() % 6]);
            break;
        case 1: // a long token, sometimes longer than a block
            text.append(rng() % 4 == 0 ? 60 + rng() % 80 : 10 + rng() % 10, '0');
            text += ' ';
            break;
        case 2:
            text += "+-"[rng() % 2];
            break;
        case 3:
            text += static_cast<char>(rng() % 1000 == 0 ? rng() : 'x' + rng() % 3);
            break;
        default:
            text += std::to_string(rng() % 100000);
            text += ' ';
        }
    }
    text.resize(size);
    return text;
}

// The plain tokenizer the index must agree with: each whole token's end, in order, up to the
// first token with a byte no number can have or the first that does not end in the bytes.
std::vector<std::uint16_t> plainEnds(std::string_view bytes) {
    std::vector<std::uint16_t> ends;
    std::size_t i = 0;
    for (;;) {
        while (i < bytes.size() && graphio::isSpace(bytes[i])) {
            ++i;
        }
        const std::size_t start = i;
        bool bad = false;
        for (; i < bytes.size() && !graphio::isSpace(bytes[i]); ++i) {
            const char c = bytes[i];
            bad = bad || !(graphio::isDigit(c) || (i == start && (c == '+' || c == '-')));
        }
        if (bad || i == bytes.size()) {
            return ends;
        }
        ends.push_back(static_cast<std::uint16_t>(i));
    }
}

// Whether any byte before `end` but the first is white space after white space.
bool spaceTwiceBefore(std::string_view text, std::size_t end) {
    for (std::size_t i = 1; i < end; ++i) {
        if (graphio::isSpace(text[i - 1]) && graphio::isSpace(text[i])) {
            return true;
        }
    }
    return false;
}

TEST(Stage1Index, EveryKernelFindsThePlainTokenizersTokens) {
    std::mt19937_64 rng(11);
    graphio::stage1::TokenIndex index;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t blocks = round % 10 == 0 ? graphio::stage1::INDEX_BLOCKS : 1 + rng() % 8;
        std::string text = randomText(rng, blocks * BLOCK_BYTES);
        if (round % 3 == 0) {
            // Mostly plain numbers, so that the index runs far before any junk.
            for (char& c : text) {
                if (!graphio::isSpace(c) && !graphio::isDigit(c) && rng() % 50 != 0) {
                    c = ' ';
                }
            }
        }
        if (round % 4 == 1) {
            // Gaps of one byte, as most batches have them: squeezed, the end padded with digits.
            text.erase(std::unique(text.begin(), text.end(),
                                   [](char a, char b) {
                                       return graphio::isSpace(a) && graphio::isSpace(b);
                                   }),
                       text.end());
            text.resize(blocks * BLOCK_BYTES, '7');
        }
        const std::vector<std::uint16_t> expected = plainEnds(text);
        const std::size_t lastEnd = expected.empty() ? 0 : expected.back();
        bool anySign = false;
        for (std::size_t i = 0; i < (expected.empty() ? 0 : expected.back()); ++i) {
            anySign = anySign || text[i] == '+' || text[i] == '-';
        }
        for (const Kernel kernel : KERNELS) {
            if (!graphio::stage1::hasKernel(kernel)) {
                continue;
            }
            graphio::stage1::indexTokens(text.data(), blocks, index, kernel);
            const std::vector<std::uint16_t> found(index.ends.begin(),
                                                   index.ends.begin() + index.count);
            ASSERT_EQ(found, expected) << "kernel " << static_cast<int>(kernel) << ", round "
                                       << round << ": \"" << text << '"';
            // Signs of indexed tokens must be seen; the flag only chooses a faster stage 2.
            ASSERT_TRUE(!anySign || index.signs) << "round " << round;
            // Gaps of two bytes before the last end must be seen; past it, or where the index
            // stopped early, the flag may err towards false.
            ASSERT_TRUE(!index.singleGaps || !spaceTwiceBefore(text, lastEnd)) << "round " << round;
            if (!index.stopped) {
                ASSERT_EQ(index.singleGaps, !spaceTwiceBefore(text, text.size()))
                    << "round " << round;
            }
        }
    }
}

// A gap of two bytes anywhere in the indexed bytes, across the blocks' seam too, is seen.
TEST(Stage1Index, SeesAGapOfTwoBytesAtEveryPlace) {
    std::string text;
    while (text.size() < 2 * BLOCK_BYTES) {
        text += "1 ";
    }
    graphio::stage1::TokenIndex index;
    for (const Kernel kernel : KERNELS) {
        if (!graphio::stage1::hasKernel(kernel)) {
            continue;
        }
        graphio::stage1::indexTokens(text.data(), 2, index, kernel);
        EXPECT_TRUE(index.singleGaps) << "kernel " << static_cast<int>(kernel);
        for (std::size_t place = 0; place + 1 < text.size(); ++place) {
            std::string gapped(text.size(), '1'); // the gap is the only white space
            gapped[place] = '\n';
            gapped[place + 1] = '\t';
            graphio::stage1::indexTokens(gapped.data(), 2, index, kernel);
            EXPECT_FALSE(index.singleGaps)
                << "kernel " << static_cast<int>(kernel) << ", gap at " << place;
        }
    }
}

TEST(Stage1Index, StopsAtJunkAndOnlyThere) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<std::uint16_t> ends;
        bool stopped;
        bool singleGaps;
    };
    const Case cases[] = {
        {"plain", "1 22 333 ", {1, 4, 8}, false, true},
        {"a token at the first byte and white space at the first", " 1 2", {2}, false, true},
        {"signs first", "-1 +2 -", {2, 5}, false, true},
        {"a sign inside a token", "1 2-3 4 ", {1}, true, true},
        {"two signs", "1 --3 4 ", {1}, true, true},
        {"junk glued to digits", "12 34x 5 ", {2}, true, true},
        {"junk in the last byte", "12 34 5 x", {2, 5, 7}, true, true},
        {"a token cut by the end", "12 34 56", {2, 5}, false, true},
        {"two blanks", "1  2 ", {1, 4}, false, false},
        {"CRLF", "1\r\n2 ", {1, 4}, false, false},
        {"two blanks first", "  1 2 ", {3, 5}, false, false},
        {"two blanks last", "1 2  ", {1, 3}, false, false},
    };
    graphio::stage1::TokenIndex index;
    for (const Case& c : cases) {
        std::string block(c.text);
        block.resize(BLOCK_BYTES, '7'); // a token running to the block's end is cut there
        for (const Kernel kernel : KERNELS) {
            if (!graphio::stage1::hasKernel(kernel)) {
                continue;
            }
            graphio::stage1::indexTokens(block.data(), 1, index, kernel);
            const std::vector<std::uint16_t> found(index.ends.begin(),
                                                   index.ends.begin() + index.count);
            EXPECT_EQ(found, c.ends) << c.name;
            EXPECT_EQ(index.stopped, c.stopped) << c.name;
            EXPECT_EQ(index.singleGaps, c.singleGaps) << c.name;
        }
    }
}

} // namespace
