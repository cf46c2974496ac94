// Each fast kernel held to its plain twin: the window's bitmasks on every byte value at every
// place, the SWAR digit value at every length, and the line-end count over dense and sparse LF,
// CRLF and lone CR at every length around the points where its stretches and lanes end; and
// an edge's three numbers converted together at every length and place.
#include "processor.h"
#include "token_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using LineEndCount = std::uint64_t (*)(const char*, const char*, bool);

TEST(Classify, MatchesThePlainKernelOnEveryByteValue) {
    std::mt19937_64 rng(3);
    std::vector<char> bytes(64);
    for (int round = 0; round < 2000; ++round) {
        for (char& b : bytes) {
            // Half the bytes from the interesting few, half from all 256 values.
            constexpr std::string_view COMMON = " \t\n\v\f\r0123456789+-/:x\x7f";
            b = rng() % 2 == 0 ? COMMON[rng() % COMMON.size()] : static_cast<char>(rng());
        }
        const graphio::Window fast = graphio::classify(bytes.data());
        const graphio::Window plain = graphio::classifyPlain(bytes.data());
        ASSERT_EQ(fast.space, plain.space) << "round " << round;
        ASSERT_EQ(fast.digit, plain.digit) << "round " << round;
    }
    for (int value = 0; value < 256; ++value) {
        for (std::size_t place = 0; place < graphio::WINDOW_BYTES; ++place) {
            std::vector<char> one(64, 'a');
            one[place] = static_cast<char>(value);
            const graphio::Window fast = graphio::classify(one.data());
            const graphio::Window plain = graphio::classifyPlain(one.data());
            ASSERT_EQ(fast.space, plain.space) << "byte " << value << " at " << place;
            ASSERT_EQ(fast.digit, plain.digit) << "byte " << value << " at " << place;
        }
    }
}

// Runs of random digits of every length the fast path takes, with digits and non-digits after
// them (the SWAR loads read past the run), including the values where a lane's sum carries;
// and each piece by length on the lengths it takes.
TEST(DigitsValue, MatchesThePlainKernelAtEveryLength) {
    std::mt19937_64 rng(4);
    const std::string fixed[] = {"4096",      "9999",       "5000",
                                 "0999",      "99999999",   "100000000",
                                 "999999999", "2147483647", "9999999999999999"};
    for (const std::string& digits : fixed) {
        const std::string padded = digits + std::string(16, '9');
        const auto length = static_cast<std::uint32_t>(digits.size());
        EXPECT_EQ(graphio::digitsValue(padded.data(), length),
                  graphio::digitsValuePlain(padded.data(), length))
            << digits;
        EXPECT_EQ(graphio::digitsValue(padded.data(), length), std::stoull(digits)) << digits;
    }
    for (std::uint32_t length = 1; length <= graphio::QUICK_DIGITS; ++length) {
        for (int round = 0; round < 500; ++round) {
            std::string text;
            for (std::uint32_t i = 0; i < length + 16; ++i) {
                text += static_cast<char>('0' + rng() % 10);
            }
            if (round % 2 == 0) {
                text[length] = ' ';
            }
            ASSERT_EQ(graphio::digitsValue(text.data(), length),
                      graphio::digitsValuePlain(text.data(), length))
                << text.substr(0, length);
            // The pieces by length that stage 2 calls on their own.
            const std::uint64_t plain = graphio::digitsValuePlain(text.data(), length);
            if (length <= 4) {
                ASSERT_EQ(graphio::fourDigitsValue(text.data(), length), plain) << text;
            }
            if (length <= 8) {
                ASSERT_EQ(graphio::eightDigitsValue(text.data(), length), plain) << text;
            }
            if (length == 9) {
                ASSERT_EQ(graphio::nineDigitsValue(text.data()), plain) << text;
            }
        }
    }
}

#if defined(BUILT_FOR_AVX2)
// The kernel is inlined where it is used; this is such a place.
BUILT_FOR_AVX2 graphio::EdgeDigits edgeDigitsAvx2(const char* p, std::uint32_t lx, std::uint32_t ly,
                                                  const char* w, std::uint32_t lz) {
    return graphio::edgeDigits(p, lx, ly, w, lz);
}

// Every pair of endpoint lengths with every weight length, each digit value at each of the
// edge's places, among random digits, with digits after the weight that the loads read on.
TEST(EdgeDigits, MatchesThePlainKernelAtEveryLengthAndPlace) {
    if (!graphio::runsAvx2()) {
        GTEST_SKIP() << "the processor has no AVX2";
    }
    std::mt19937_64 rng(5);
    const auto check = [](const std::string& text, std::uint32_t lx, std::uint32_t ly,
                          std::uint32_t lz) {
        const char* w = text.data() + lx + ly + 2;
        const graphio::EdgeDigits fast = edgeDigitsAvx2(text.data(), lx, ly, w, lz);
        const graphio::EdgeDigits plain = graphio::edgeDigitsPlain(text.data(), lx, ly, w, lz);
        const std::string shown = text.substr(0, lx + ly + lz + 2);
        ASSERT_EQ(fast.x, plain.x) << shown;
        ASSERT_EQ(fast.y, plain.y) << shown;
        ASSERT_EQ(fast.z, plain.z) << shown;
    };
    for (std::uint32_t lx = 1; lx <= 4; ++lx) {
        for (std::uint32_t ly = 1; ly <= 4; ++ly) {
            for (std::uint32_t lz = 1; lz <= 9; ++lz) {
                const std::uint32_t length = lx + ly + lz + 2;
                const auto digit = [&rng] { return static_cast<char>('0' + rng() % 10); };
                for (std::uint32_t place = 0; place < length; ++place) {
                    if (place == lx || place == lx + ly + 1) {
                        continue; // the gaps
                    }
                    for (char d = '0'; d <= '9'; ++d) {
                        std::string text(length + 16, ' ');
                        for (std::uint32_t i = 0; i < text.size(); ++i) {
                            if (i != lx && i != lx + ly + 1) {
                                text[i] = digit();
                            }
                        }
                        text[length] = rng() % 2 == 0 ? ' ' : '\n';
                        text[place] = d;
                        check(text, lx, ly, lz);
                        // The same digit among zeros and among nines, where sums carry most.
                        for (const char other : {'0', '9'}) {
                            std::string flat = text;
                            for (std::uint32_t i = 0; i < length; ++i) {
                                if (i != lx && i != lx + ly + 1 && i != place) {
                                    flat[i] = other;
                                }
                            }
                            check(flat, lx, ly, lz);
                        }
                    }
                }
            }
        }
    }
}
#endif

// What a line end is: LF, CRLF once, a lone CR; a CR just before the range joins an LF at
// its start. The vector kernel must agree on each.
TEST(CountLineEnds, CountsEachKindOfLineEndOnce) {
    struct Case {
        const char* name;
        std::string_view bytes;
        bool afterCR;
        std::uint64_t lineEnds;
    };
    const Case cases[] = {
        {"nothing", "", false, 0},
        {"LF", "\n", false, 1},
        {"CRLF", "\r\n", false, 1},
        {"lone CR", "\r", false, 1},
        {"LF then CR", "\n\r", false, 2},
        {"CR, CRLF", "\r\r\n", false, 2},
        {"CRLF cut before the LF", "\n", true, 0},
        {"CR cut before a CR", "\r", true, 1},
        {"CR cut before other bytes", "7\n", true, 1},
        {"other white space is no line end", " \t\v\f", false, 0},
    };
    for (const Case& c : cases) {
        const char* from = c.bytes.data();
        const char* to = from + c.bytes.size();
        EXPECT_EQ(graphio::countLineEndsPlain(from, to, c.afterCR), c.lineEnds) << c.name;
        EXPECT_EQ(graphio::countLineEnds(from, to, c.afterCR), c.lineEnds) << c.name;
    }
}

// Every line-end kernel this processor can run, by name: the one the reader calls, and each
// SIMD kernel on its own.
std::vector<std::pair<std::string, LineEndCount>> lineEndKernels() {
    std::vector<std::pair<std::string, LineEndCount>> kernels{{"dispatch", graphio::countLineEnds}};
#if defined(__SSE2__)
    kernels.emplace_back("SSE2", graphio::countLineEndsSse2);
#endif
#if defined(BUILT_FOR_AVX2)
    if (graphio::runsAvx2()) {
        kernels.emplace_back("AVX2", graphio::countLineEndsAvx2);
    }
#endif
    return kernels;
}

TEST(CountLineEnds, MatchesThePlainKernelOnDenseAndSparseLineEnds) {
    std::mt19937_64 rng(5);
    // Lengths around one step of 32 bytes (SSE2) and of 64 (AVX2), around a stretch of 127
    // steps (4064 and 8128 bytes) and a fold of 255 steps of 16 bytes (4080), past two
    // stretches, and odd tails.
    const std::size_t lengths[] = {0,    1,    15,   16,   17,   31,    32,    33,    63,
                                   64,   65,   4063, 4064, 4065, 4079,  4080,  4081,  4096,
                                   4097, 8127, 8128, 8129, 8161, 12000, 16256, 16257, 16400};
    // Line feeds only, then CRLF, lone CRs and line feeds mixed; dense and sparse.
    const std::string_view alphabets[] = {"\n", "\r\n\r\n\n\r", "\r"};
    for (const std::size_t length : lengths) {
        for (const std::string_view alphabet : alphabets) {
            for (const int share : {100, 50, 3}) {
                std::string text(length + 1, 'x');
                for (std::size_t i = 1; i <= length; ++i) {
                    if (static_cast<int>(rng() % 100) < share) {
                        text[i] = alphabet[rng() % alphabet.size()];
                    }
                }
                // Starting one byte in, so the vector loads are not aligned.
                const char* from = text.data() + 1;
                const char* to = from + length;
                for (const bool afterCR : {false, true}) {
                    const std::uint64_t plain = graphio::countLineEndsPlain(from, to, afterCR);
                    for (const auto& [kernel, count] : lineEndKernels()) {
                        ASSERT_EQ(count(from, to, afterCR), plain)
                            << kernel << ": " << length << " bytes, " << share << "% of \""
                            << alphabet << "\", after a CR: " << afterCR;
                    }
                }
            }
        }
    }
    const std::string allNewlines(5000, '\n');
    EXPECT_EQ(
        graphio::countLineEnds(allNewlines.data(), allNewlines.data() + allNewlines.size(), false),
        5000U);
    const std::string allCarriageReturns(5000, '\r');
    EXPECT_EQ(graphio::countLineEnds(allCarriageReturns.data(),
                                     allCarriageReturns.data() + allCarriageReturns.size(), false),
              5000U);
}

// The bytes through the count-th line feed, found a byte at a time.
std::size_t bytesThroughLineFeed(std::string_view text, std::int64_t count) {
    std::size_t at = 0;
    for (; count > 0; ++at) {
        count -= text[at] == '\n' ? 1 : 0;
    }
    return at;
}

// Lines as the programs write them (numbers and "no solution", a few bytes each), runs of bare
// line feeds, and every byte value beside a line feed, where a SWAR count that let a byte's
// carry or top bit pass for a line feed would go wrong; each count from none to all, from every
// alignment of the first byte.
TEST(BytesOfLines, EndsRightAfterTheCountthLineFeed) {
    std::mt19937_64 rng(9);
    std::string written;
    for (int line = 0; line < 300; ++line) {
        written += rng() % 5 == 0 ? "no solution" : std::to_string(rng() % 100000000);
        written += '\n';
    }
    std::string everyByte;
    for (int value = 0; value < 256; ++value) {
        everyByte += static_cast<char>(value);
        everyByte += '\n';
    }
    const std::string texts[] = {written, std::string(40, '\n'), everyByte, "7\n"};
    for (const std::string& text : texts) {
        for (std::size_t shift = 0; shift < std::min<std::size_t>(8, text.size()); ++shift) {
            const std::string_view lines = std::string_view(text).substr(shift);
            const auto feeds =
                static_cast<std::int64_t>(std::count(lines.begin(), lines.end(), '\n'));
            for (std::int64_t count = 0; count <= feeds; ++count) {
                ASSERT_EQ(graphio::bytesOfLines(lines, count), bytesThroughLineFeed(lines, count))
                    << count << " of " << feeds << " lines, from byte " << shift << " of "
                    << text.size();
            }
        }
    }
}

} // namespace
