// The block reader over a descriptor: tokens and lines cut at every kind of block end must read
// as they do whole, and positions in messages must count every line, however it ends.
#include "parser.h"

#include "pipe_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr graphio::Expect ANY_INT{"a number", std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};

graphio::Reader descriptorReader(std::size_t blockSize) {
    return graphio::Reader::fromDescriptor(STDIN_FILENO, nullptr, blockSize);
}

// The same numbers read in blocks of every small size, so tokens and blanks straddle every
// kind of block end; the reader must see what it sees when they arrive whole.
TEST(StandardInput, ReadsTokensCutAtBlockEnds) {
    const std::string bytes = "12345 -678\n\n90 +1 2147483647 7";
    const int32_t expected[] = {12345, -678, 90, 1, 2147483647, 7};
    for (std::size_t blockSize = 1; blockSize <= 12; ++blockSize) {
        testsupport::pipeIntoStandardInput(bytes);
        graphio::Reader in = descriptorReader(blockSize);
        for (const int32_t value : expected) {
            EXPECT_EQ(graphio::readInt(in, ANY_INT), value) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error(), "line 3, column 19: expected a number from -2147483648 to "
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
        bytes += i % 4 == 0 ? "7\r\n" : "7\n\n";
    }
    bytes += "  x";
    for (const std::size_t blockSize : {15UL, 16UL, 17UL, 4079UL, 4080UL, 4081UL, 4096UL, 8192UL}) {
        testsupport::pipeIntoStandardInput(bytes);
        graphio::Reader in = descriptorReader(blockSize);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(graphio::readInt(in, ANY_INT), 7) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error(), "line 5251, column 3: expected a number from -2147483648 to "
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
        const graphio::Edge e{i % 7, (i * 3) % 7, (i % 2 == 0 ? -1 : 1) * i * 55000001};
        bytes += std::to_string(e.x + 1) + (i % 3 == 0 ? "\r\n" : " ") + std::to_string(e.y + 1) +
                 std::string(static_cast<std::size_t>(i % 5) + 1, ' ') + std::to_string(e.z) + "\n";
        expected.push_back(e);
    }
    for (std::size_t blockSize = 40; blockSize <= 120; ++blockSize) {
        testsupport::pipeIntoStandardInput(bytes);
        graphio::Reader in = descriptorReader(blockSize);
        for (const graphio::Edge& want : expected) {
            const graphio::Edge e = graphio::readEdge(in, 7);
            ASSERT_TRUE(ok(in)) << "block size " << blockSize << ": " << in.error();
            EXPECT_EQ(e.x, want.x) << "block size " << blockSize;
            EXPECT_EQ(e.y, want.y) << "block size " << blockSize;
            EXPECT_EQ(e.z, want.z) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error(), "line 55, column 1: expected a number from -2147483648 to "
                              "2147483647, found end of input")
            << "block size " << blockSize;
    }
}

// A lone CR ends a line as LF and CRLF do, and CRLF stays one line end when a block ends
// between its CR and its LF; the column counts from after the line end.
TEST(StandardInput, CountsLoneCarriageReturnsAtBlockEnds) {
    const std::string bytes = "1\r2\r\n3\n\r4\r\r\n\r  x";
    for (std::size_t blockSize = 1; blockSize <= 12; ++blockSize) {
        testsupport::pipeIntoStandardInput(bytes);
        graphio::Reader in = descriptorReader(blockSize);
        for (const int32_t value : {1, 2, 3, 4}) {
            EXPECT_EQ(graphio::readInt(in, ANY_INT), value) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error(), "line 8, column 3: expected a number from -2147483648 to "
                              "2147483647, found \"x\"")
            << "block size " << blockSize;
    }
}

// CR-only, CRLF and LF lines mixed through blocks around the line-end count's stretches, so
// that each stretch and each block end between a CR and an LF must be counted exactly.
TEST(StandardInput, CountsMixedLineEndsAcrossLargeBlocks) {
    std::string bytes;
    const char* ends[] = {"\r", "\r\n", "\n", "\r\r", "\n\r"};
    int lines = 1;
    for (int i = 0; i < 3000; ++i) {
        bytes += "7";
        bytes += ends[i % 5];
        lines += i % 5 < 3 ? 1 : 2;
    }
    bytes += "  x";
    const std::string expected = "line " + std::to_string(lines) +
                                 ", column 3: expected a number from -2147483648 to 2147483647, "
                                 "found \"x\"";
    for (const std::size_t blockSize :
         {15UL, 16UL, 17UL, 4063UL, 4064UL, 4065UL, 4080UL, 4096UL, 8192UL}) {
        testsupport::pipeIntoStandardInput(bytes);
        graphio::Reader in = descriptorReader(blockSize);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(graphio::readInt(in, ANY_INT), 7) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error(), expected) << "block size " << blockSize;
    }
}

// A reader whose reads are handed out in shares (as from a widened pipe) must read what a
// reader of whole blocks reads, run its hook before every share as before a read, hand out no
// share larger than asked for, and give a regular file back every byte it did not use.
TEST(StandardInput, HandsOutEachReadInSharesNoLargerThanAsked) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes += i % 3 == 0 ? "7\r\n" : "7\n";
    }
    bytes += "  x";
    const std::string expected = "line 3001, column 3: expected a number from -2147483648 to "
                                 "2147483647, found \"x\"";
    struct Shares {
        std::size_t blockSize;
        std::size_t most;
    };
    for (const Shares shares : {Shares{64, 1}, Shares{64, 7}, Shares{64, 16}, Shares{4096, 1000},
                                Shares{4096, 4096}, Shares{4096, 8192}}) {
        const std::string label =
            std::to_string(shares.most) + " of blocks of " + std::to_string(shares.blockSize);
        testsupport::pipeIntoStandardInput(bytes);
        graphio::Reader in = descriptorReader(shares.blockSize);
        std::vector<std::uint64_t> hooked;
        in.setBeforeRead([&in, &hooked] {
            hooked.push_back(in.offsetOf(in.end()));
            return true;
        });
        in.readAtMost(shares.most);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(graphio::readInt(in, ANY_INT), 7) << label;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error(), expected) << label;
        const std::size_t most = std::min(shares.most, shares.blockSize);
        ASSERT_GE(hooked.size(), bytes.size() / most) << label;
        for (std::size_t i = 1; i < hooked.size(); ++i) {
            EXPECT_LE(hooked[i] - hooked[i - 1], most) << label << ", share " << i;
        }
    }
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fflush(file);
    ASSERT_EQ(::lseek(::fileno(file), 0, SEEK_SET), 0);
    graphio::Reader in = graphio::Reader::fromDescriptor(::fileno(file), nullptr, 4096);
    in.readAtMost(1000);
    for (int i = 0; i < 400; ++i) { // 400 numbers end inside the first share of the first read
        ASSERT_EQ(graphio::readInt(in, ANY_INT), 7);
    }
    const std::uint64_t used = in.offsetOf(in.pos());
    in.returnUnread();
    EXPECT_EQ(static_cast<std::uint64_t>(::lseek(::fileno(file), 0, SEEK_CUR)), used);
    std::fclose(file);
}

} // namespace
