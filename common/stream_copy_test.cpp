// The copy that bypasses the cache held to its plain twin: the same bytes land, none outside the
// destination is touched, at every alignment of either end and every length across the lines
// it streams whole.
#include "stream_copy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

namespace {

TEST(StreamCopy, LandsTheBytesOfItsPlainTwinAndNoOthers) {
    std::mt19937_64 rng(5);
    std::string source(700, '\0');
    for (char& byte : source) {
        byte = static_cast<char>(rng());
    }
    for (std::size_t length = 0; length <= 300; ++length) {
        for (std::size_t toOffset = 0; toOffset < 20; ++toOffset) {
            const std::size_t fromOffset = (length * 7 + toOffset) % 33;
            std::string plain(400, '#');
            std::string streamed(400, '#');
            graphio::copyPlainly(plain.data() + toOffset, source.data() + fromOffset, length);
            graphio::copyBypassingCache(streamed.data() + toOffset, source.data() + fromOffset,
                                        length);
            ASSERT_EQ(streamed, plain) << length << " bytes at offset " << toOffset;
            ASSERT_EQ(plain.substr(toOffset, length), source.substr(fromOffset, length));
        }
    }
}

// An empty buffer owns no storage: copying none of it must not touch either pointer.
TEST(StreamCopy, CopiesNothingFromNowhere) {
    graphio::copyPlainly(nullptr, nullptr, 0);
    graphio::copyBypassingCache(nullptr, nullptr, 0);
}

} // namespace
