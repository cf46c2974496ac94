// Each block count of token ends, and each kernel of the end masks, held to its plain twin: on
// dense and sparse tokens, on runs of white space and tokens longer than a block, from every kind
// of starting state, up to each of the points where a count must stop (the ends left, the bytes
// left, a token grown too long).
#include "token_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Bytes whose tokens and gaps have lengths up to the given ones.
std::string tokensAndGaps(std::mt19937_64& rng, std::size_t size, unsigned longestToken,
                          unsigned longestGap) {
    constexpr std::string_view SPACE = " \t\n\v\f\r";
    constexpr std::string_view OTHER = "0123456789-+x\x7f\x80\xff";
    std::string bytes;
    while (bytes.size() < size) {
        for (auto i = rng() % longestToken + 1; i > 0; --i) {
            bytes += OTHER[rng() % OTHER.size()];
        }
        for (auto i = rng() % longestGap + 1; i > 0; --i) {
            bytes += SPACE[rng() % SPACE.size()];
        }
    }
    bytes.resize(size);
    return bytes;
}

// The best kernel the processor has (AVX2 where it has it), and the one taken without AVX2.
struct Kernel {
    const char* name;
    void (*count)(graphio::EndCount&, const char*, std::size_t);
};
constexpr Kernel KERNELS[] = {
    {"best kernel", graphio::countEndsInBlocks},
    {"kernel without AVX2", graphio::countEndsInBlocksSse2},
};

TEST(CountEndsInBlocks, MatchesThePlainCountFromEveryState) {
    struct Shape {
        const char* name;
        unsigned longestToken;
        unsigned longestGap;
    };
    const Shape shapes[] = {
        {"dense one-byte tokens", 1, 1},
        {"numbers", 10, 3},
        {"long gaps", 3, 200},
        {"tokens longer than a block", 300, 2},
    };
    std::mt19937_64 rng(11);
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 3000; ++round) {
            const std::string bytes =
                tokensAndGaps(rng, rng() % 700, shape.longestToken, shape.longestGap);
            const std::size_t offset = bytes.empty() ? 0 : rng() % bytes.size();
            const char* end = bytes.data() + bytes.size();
            const graphio::EndCount start{bytes.data() + offset, rng() % 200,
                                          rng() % 3 == 0 ? 0 : rng() % 400};
            const std::size_t longest = rng() % 2 == 0 ? 1000 : rng() % 300;
            graphio::EndCount plain = start;
            graphio::countEndsInBlocksPlain(plain, end, longest);
            for (const Kernel& kernel : KERNELS) {
                graphio::EndCount fast = start;
                kernel.count(fast, end, longest);
                ASSERT_EQ(fast.at - bytes.data(), plain.at - bytes.data())
                    << kernel.name << ", " << shape.name << ", round " << round;
                ASSERT_EQ(fast.tokens, plain.tokens)
                    << kernel.name << ", " << shape.name << ", round " << round;
                ASSERT_EQ(fast.tokenBytes, plain.tokenBytes)
                    << kernel.name << ", " << shape.name << ", round " << round;
            }
        }
    }
}

// The count stops before the block that could hold the last end, before a part block, and
// after the block in which a token outgrows `longest`.
TEST(CountEndsInBlocks, StopsWhereTheGatheringMustLookCloser) {
    for (const Kernel& kernel : KERNELS) {
        SCOPED_TRACE(kernel.name);

        std::string tokens;
        for (int i = 0; i < 320; ++i) {
            tokens += "7 "; // 32 ends a block
        }
        const char* end = tokens.data() + tokens.size();
        graphio::EndCount count{tokens.data(), 100, 0};
        kernel.count(count, end, 1000);
        EXPECT_EQ(count.at - tokens.data(), 64 * 3) << "three blocks leave 4 ends to find";
        EXPECT_EQ(count.tokens, 4U);

        count = {tokens.data(), 10000, 0};
        kernel.count(count, tokens.data() + 100, 1000);
        EXPECT_EQ(count.at - tokens.data(), 64) << "no part block";

        const std::string longToken = std::string(200, '9') + std::string(640, ' ');
        count = {longToken.data(), 10000, 0};
        kernel.count(count, longToken.data() + longToken.size(), 100);
        EXPECT_EQ(count.at - longToken.data(), 128) << "stops once the token has 128 bytes";
        EXPECT_EQ(count.tokenBytes, 128U);
        EXPECT_EQ(count.tokens, 10000U);
    }
}

// The end masks of each kernel held to the plain ones, on the shapes above: ends in every bit,
// at block edges, and blocks without any.
TEST(EndMasks, MatchThePlainMasks) {
    using MaskKernel = void (*)(const char*, std::size_t, std::uint64_t*);
    const std::pair<const char*, MaskKernel> kernels[] = {
        {"best kernel", graphio::endMasks},
        {"kernel without AVX2", graphio::endMasksSse2},
    };
    std::mt19937_64 rng(23);
    for (int round = 0; round < 2000; ++round) {
        const unsigned longestToken = round % 4 == 0 ? 1 : 1 + static_cast<unsigned>(rng() % 90);
        const unsigned longestGap = round % 3 == 0 ? 1 : 1 + static_cast<unsigned>(rng() % 90);
        const std::size_t blocks = 1 + rng() % graphio::MASK_BLOCKS;
        const std::string bytes = tokensAndGaps(rng, blocks * 64, longestToken, longestGap);
        std::vector<std::uint64_t> plain(blocks);
        graphio::endMasksPlain(bytes.data(), blocks, plain.data());
        for (const auto& [name, kernel] : kernels) {
            std::vector<std::uint64_t> fast(blocks, 0x5555);
            kernel(bytes.data(), blocks, fast.data());
            ASSERT_EQ(fast, plain) << name << ", round " << round;
        }
    }
}

} // namespace
