// The reader's tokens as a table, and the block boundary handling of the descriptor reader.
#include "graphio.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <unistd.h>

namespace {

constexpr graphio::Expect ANY_INT{"a number", std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};

struct TokenCase {
    const char* input;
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
        graphio::Reader in = graphio::memoryInput(c.input);
        const int32_t value = graphio::readInt(in, ANY_INT);
        EXPECT_EQ(ok(in), c.valid) << '"' << c.input << "\": " << in.error;
        EXPECT_EQ(value, c.value) << '"' << c.input << '"';
    }
}

TEST(ReadInt, StopsAfterTheFirstError) {
    graphio::Reader in = graphio::memoryInput("1 x 3");
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 1);
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 0);
    const std::string first = in.error;
    EXPECT_EQ(graphio::readInt(in, ANY_INT), 0);
    EXPECT_EQ(in.error, first);
}

TEST(ReadEdge, ConvertsEndpointsToZeroBasedIndices) {
    graphio::Reader in = graphio::memoryInput("1 5 -9");
    const graphio::Edge e = graphio::readEdge(in, 5);
    ASSERT_TRUE(ok(in)) << in.error;
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 4);
    EXPECT_EQ(e.z, -9);
}

// The same numbers read in blocks of every small size, so tokens and blanks straddle every
// kind of block end; the reader must see what it sees when they arrive whole.
TEST(StandardInput, ReadsTokensCutAtBlockEnds) {
    const std::string bytes = "12345 -678\n\n90 +1 2147483647 7";
    const int32_t expected[] = {12345, -678, 90, 1, 2147483647, 7};
    for (std::size_t blockSize = 1; blockSize <= 12; ++blockSize) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
        ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        ::close(fds[0]);
        std::string sink;
        graphio::Writer out = graphio::memoryOutput(sink);
        graphio::Reader in = graphio::standardInput(out);
        in.blockSize = blockSize;
        for (const int32_t value : expected) {
            EXPECT_EQ(graphio::readInt(in, ANY_INT), value) << "block size " << blockSize;
        }
        graphio::readInt(in, ANY_INT);
        EXPECT_EQ(in.error, "line 3, column 19: expected a number from -2147483648 to "
                            "2147483647, found end of input")
            << "block size " << blockSize;
    }
}

TEST(Writer, WritesSignedDecimalsAndNoSolution) {
    std::string sink;
    graphio::Writer out = graphio::memoryOutput(sink);
    graphio::writeValue(out, 0);
    graphio::writeValue(out, -3);
    graphio::writeValue(out, 4294967294);
    graphio::writeValue(out, std::numeric_limits<std::int64_t>::min());
    graphio::writeNoSolution(out);
    graphio::flush(out);
    EXPECT_EQ(sink, "0\n-3\n4294967294\n-9223372036854775808\nno solution\n");
}

} // namespace
