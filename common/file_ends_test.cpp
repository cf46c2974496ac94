// The stretch count held to a count a byte at a time over the same file, for stretches that
// start and end anywhere: inside a token, on the white space right after one, across the reads
// and mask groups inside a stretch, at and past the file's end.
#include "file_ends.h"
#include "token_ends.h"

#include "token_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The file offsets of the token ends in [from, from + length) of `text`, a byte at a time.
std::vector<std::uint64_t> plainEnds(const std::string& text, std::uint64_t from,
                                     std::uint64_t length) {
    std::vector<std::uint64_t> ends;
    for (std::uint64_t at = from; at < from + length && at <= text.size(); ++at) {
        const bool tokenBefore = at > 0 && !graphio::isSpace(text[at - 1]);
        const bool spaceHere = at == text.size() || graphio::isSpace(text[at]);
        if (tokenBefore && spaceHere) {
            ends.push_back(at);
        }
    }
    return ends;
}

struct File {
    int fd = ::memfd_create("stretch", 0);
    explicit File(const std::string& text) {
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { ::close(fd); }
};

// Tokens of 1 to 12 bytes (now and then one of 5000) between runs of 1 to 3 white-space bytes.
std::string randomText(std::mt19937_64& rng, std::size_t size) {
    const char spaces[] = {' ', '\n', '\t', '\r', '\v', '\f'};
    std::string text;
    while (text.size() < size) {
        const std::size_t tokenBytes = rng() % 50 == 0 ? 5000 : 1 + rng() % 12;
        for (std::size_t i = 0; i < tokenBytes; ++i) {
            text += static_cast<char>('0' + rng() % 10);
        }
        for (std::size_t i = 1 + rng() % 3; i > 0; --i) {
            text += spaces[rng() % std::size(spaces)];
        }
    }
    // Half the files end in a token, whose end the file's end is.
    if (rng() % 2 == 0) {
        text += "17";
    }
    return text;
}

TEST(StretchEnds, FindsEveryTokenEndAsAPlainCountDoes) {
    std::mt19937_64 rng(41);
    for (int round = 0; round < 60; ++round) {
        const std::string text = randomText(rng, 1 + rng() % 300000);
        const File file(text);
        for (int stretch = 0; stretch < 20; ++stretch) {
            const std::uint64_t from = rng() % (text.size() + 2);
            const std::uint64_t length = rng() % 2 == 0 ? rng() % 300 : rng() % 200000;
            const std::vector<std::uint64_t> ends = plainEnds(text, from, length);
            const std::uint64_t wanted = ends.empty() ? 0 : 1 + rng() % ends.size();
            const graphio::StretchEnds found =
                graphio::findEnds(file.fd, from, length, false, wanted);
            const std::string where = "round " + std::to_string(round) + ", stretch " +
                                      std::to_string(from) + " + " + std::to_string(length);
            ASSERT_EQ(found.ends, ends.size()) << where;
            for (std::size_t i = 0; i < found.first.size() && i < ends.size(); ++i) {
                ASSERT_EQ(found.first[i], ends[i]) << where << ", end " << i;
            }
            if (wanted > 0) {
                ASSERT_EQ(found.wantedAt, ends[wanted - 1]) << where;
            }
            const std::uint64_t inFile = from >= text.size() ? 0 : text.size() - from;
            ASSERT_EQ(found.bytes, std::min(length, inFile)) << where;
            ASSERT_EQ(found.errorNumber, 0) << where;
        }
    }
}

// A stretch that starts right after a token ends it there, unless the caller says the byte
// before is white space: the first stretch of a case's edges starts after its edge count, which
// the count has already passed.
TEST(StretchEnds, TakesTheByteBeforeForWhiteSpaceWhenTold) {
    const File file("12 34\n");
    EXPECT_EQ(graphio::findEnds(file.fd, 2, 4, false, 0).ends, 2U);
    const graphio::StretchEnds told = graphio::findEnds(file.fd, 2, 4, true, 0);
    EXPECT_EQ(told.ends, 1U);
    EXPECT_EQ(told.first[0], 5U);
}

// A descriptor that cannot be read at an offset fails the read of the stretch, and that of the
// byte before it.
TEST(StretchEnds, ReportsAReadThatFails) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    for (const bool spaceBefore : {true, false}) {
        const graphio::StretchEnds found = graphio::findEnds(ends[0], 10, 100, spaceBefore, 0);
        EXPECT_EQ(found.errorNumber, ESPIPE) << spaceBefore;
        EXPECT_EQ(found.bytes, 0U) << spaceBefore;
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
