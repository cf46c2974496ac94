// The guess at a stretch's first case behind case_guess.h.
#include "case_guess.h"

#include "token_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace graphio {
namespace {

constexpr std::size_t BLOCK = 64;

// A block's white space and line ends, a bit a byte; p..p+63 must be readable.
struct BlockMasks {
    std::uint64_t space;
    std::uint64_t lineEnd;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline std::uint64_t lineEndBits(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(ends));
}

[[gnu::always_inline]] inline BlockMasks masksOf(const char* p) {
    return {classify(p).space | std::uint64_t{classify(p + 32).space} << 32,
            lineEndBits(p) | lineEndBits(p + 16) << 16 | lineEndBits(p + 32) << 32 |
                lineEndBits(p + 48) << 48};
}
#else
[[gnu::always_inline]] inline BlockMasks masksOf(const char* p) {
    BlockMasks masks{0, 0};
    for (std::size_t i = 0; i < BLOCK; ++i) {
        masks.space |= std::uint64_t{isSpace(p[i])} << i;
        masks.lineEnd |= std::uint64_t{isLineEnd(p[i])} << i;
    }
    return masks;
}
#endif

// The masks of the n bytes at p (0 < n <= 64); the bits past them are clear.
[[gnu::always_inline]] inline BlockMasks masksOf(const char* p, std::size_t n) {
    if (n == BLOCK) {
        return masksOf(p);
    }
    char padded[BLOCK];
    std::memcpy(padded, p, n);
    std::memset(padded + n, 'x', BLOCK - n);
    const BlockMasks masks = masksOf(padded);
    const std::uint64_t kept = (std::uint64_t{1} << n) - 1;
    return {masks.space & kept, masks.lineEnd & kept};
}

std::uint64_t highestBit(std::uint64_t x) {
    return BLOCK - 1 - static_cast<std::uint64_t>(std::countl_zero(x));
}

// One piece's scan. The guess's white space, line ends and CR stay those that the bytes before
// the piece left until the piece is done.
struct PieceScan {
    CaseGuess& guess;
    const char* piece;
    std::uint64_t at;        // the piece's file offset
    std::uint64_t lastToken; // the piece's last token byte so far, as an offset in it
    bool anyToken;           // there is one
};

// The current line's first token is now known: where it stands from the white space before it.
void placeLead(PieceScan& scan) {
    CaseGuess& guess = scan.guess;
    const char* first = scan.piece + (guess.first - scan.at);
    const std::uint64_t lineEnds =
        guess.spaceBefore >= scan.at
            ? countLineEnds(scan.piece + (guess.spaceBefore - scan.at), first, false)
            : guess.lineEnds + countLineEnds(scan.piece, first, guess.afterCR);
    guess.lead = {1 + lineEnds, guess.first - guess.lineFrom + 1};
    guess.leadKnown = true;
}

// Counts the token starts `starts` of the block at `block` (an offset in the piece) on the
// current line; `tokenBytes` are the block's bytes that are not white space.
[[gnu::always_inline]] inline void countStarts(PieceScan& scan, std::uint64_t starts,
                                               std::uint64_t block, std::uint64_t tokenBytes) {
    CaseGuess& guess = scan.guess;
    if (starts == 0) {
        return;
    }
    if (guess.tokens == 0) {
        const auto bit = static_cast<std::uint64_t>(std::countr_zero(starts));
        const std::uint64_t before = tokenBytes & ((std::uint64_t{1} << bit) - 1);
        guess.first = scan.at + block + bit;
        guess.spaceBefore = before != 0     ? scan.at + block + highestBit(before) + 1
                            : scan.anyToken ? scan.at + scan.lastToken + 1
                                            : guess.spaceFrom;
        guess.leadKnown = false;
    }
    for (; starts != 0 && guess.tokens < 3; starts &= starts - 1) {
        ++guess.tokens;
    }
}

} // namespace

CaseGuess startGuess(std::uint64_t from, std::uint64_t stretchEnd) {
    CaseGuess guess;
    guess.stretchEnd = stretchEnd;
    guess.lineFrom = from;
    guess.spaceFrom = from;
    return guess;
}

// Between line ends only the token starts are counted; at each line end the line just ended is
// judged as the plain scan judges it there.
GuessStep guessInPiece(CaseGuess& guess, const char* piece, std::size_t size, std::uint64_t at) {
    PieceScan scan{guess, piece, at, 0, false};
    std::uint64_t afterSpace = guess.afterSpace ? 1 : 0;
    for (std::uint64_t block = 0; block < size; block += BLOCK) {
        const std::size_t n = std::min<std::size_t>(BLOCK, size - block);
        const BlockMasks masks = masksOf(piece + block, n);
        const std::uint64_t tokenBytes =
            ~masks.space & (n == BLOCK ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
        std::uint64_t starts = tokenBytes & ((masks.space << 1) | afterSpace);
        afterSpace = (masks.space >> (n - 1)) & 1;
        for (std::uint64_t ends = masks.lineEnd; ends != 0; ends &= ends - 1) {
            const auto end = static_cast<std::uint64_t>(std::countr_zero(ends));
            const std::uint64_t before = starts & ((std::uint64_t{1} << end) - 1);
            if (guess.pastFirstLineEnd) {
                countStarts(scan, before, block, tokenBytes);
                if (guess.tokens == 2) {
                    if (!guess.leadKnown) {
                        placeLead(scan);
                    }
                    return guess.first < guess.stretchEnd ? GuessStep::found : GuessStep::nowhere;
                }
            }
            if (guess.lineFrom >= guess.stretchEnd) {
                return GuessStep::nowhere; // a line found from here would start past the stretch
            }
            guess.lineFrom = at + block + end + 1;
            guess.pastFirstLineEnd = true;
            guess.tokens = 0;
            starts &= ~before;
        }
        if (guess.pastFirstLineEnd) {
            countStarts(scan, starts, block, tokenBytes);
        }
        if (tokenBytes != 0) {
            scan.lastToken = block + highestBit(tokenBytes);
            scan.anyToken = true;
        }
    }
    // The current line's first token is placed while its bytes are at hand.
    if (guess.tokens > 0 && !guess.leadKnown) {
        placeLead(scan);
    }
    if (scan.anyToken) {
        guess.spaceFrom = at + scan.lastToken + 1;
        guess.lineEnds = countLineEnds(piece + scan.lastToken + 1, piece + size, false);
    } else {
        guess.lineEnds += countLineEnds(piece, piece + size, guess.afterCR);
    }
    guess.afterSpace = afterSpace != 0;
    guess.afterCR = piece[size - 1] == '\r';
    return GuessStep::more;
}

GuessStep guessInPiecePlain(CaseGuess& guess, const char* piece, std::size_t size,
                            std::uint64_t at) {
    for (std::size_t i = 0; i < size; ++i, ++at) {
        const char c = piece[i];
        if (!isSpace(c)) {
            if (guess.afterSpace && guess.pastFirstLineEnd && guess.tokens++ == 0) {
                guess.first = at;
                guess.lead = {1 + guess.lineEnds, at - guess.lineFrom + 1};
                guess.spaceBefore = guess.spaceFrom;
                guess.leadKnown = true;
            }
            guess.tokens = std::min(guess.tokens, 3);
            guess.afterSpace = false;
        } else {
            if (!guess.afterSpace) {
                guess.spaceFrom = at;
                guess.lineEnds = 0;
            }
            guess.afterSpace = true;
            if (isLineEnd(c)) {
                if (guess.pastFirstLineEnd && guess.tokens == 2) {
                    return guess.first < guess.stretchEnd ? GuessStep::found : GuessStep::nowhere;
                }
                if (guess.lineFrom >= guess.stretchEnd) {
                    return GuessStep::nowhere;
                }
                guess.lineEnds += c == '\r' || !guess.afterCR ? 1 : 0;
                guess.lineFrom = at + 1;
                guess.pastFirstLineEnd = true;
                guess.tokens = 0;
            }
        }
        guess.afterCR = c == '\r';
    }
    return GuessStep::more;
}

} // namespace graphio
