// The block reader over a descriptor: tokens and lines cut at every kind of block end must read
// as they do whole, and positions in messages must count every line, however it ends.
#include "parser.h"

#include "pipe_input.h"

#include <gtest/gtest.h>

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

} // namespace
