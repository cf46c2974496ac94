// A walk's guess at where the first test case of a stretch of a file starts: the first token of
// the first line of exactly two tokens (a header, as a case's edges have three) after the
// stretch's first line end. The stretch is scanned a piece at a time, and what the scan has seen
// is carried from one piece to the next. The fast scan looks at 64 bytes at once, from masks of
// white space and line ends, and stops only at line ends; its plain twin, a byte at a time, is
// what the tests hold it to.
#pragma once

#include "reader.h"

#include <cstddef>
#include <cstdint>

namespace graphio {

// What a scan has found so far, as file offsets.
struct CaseGuess {
    std::uint64_t stretchEnd = 0; // a line that starts here or after is past the stretch
    bool pastFirstLineEnd = false;
    std::uint64_t lineFrom = 0; // where the current line starts
    int tokens = 0;             // that start on the current line; counted up to 3
    // The current line's first token, the white space right before it, and where the token
    // stands counted from there (known once `leadKnown`).
    std::uint64_t first = 0;
    std::uint64_t spaceBefore = 0;
    Position lead{1, 1};
    bool leadKnown = false;
    // The white space that the scanned bytes end in (empty when they end in a token): where it
    // starts and its line ends so far, a CR and the LF after it counted once.
    std::uint64_t spaceFrom = 0;
    std::uint64_t lineEnds = 0;
    bool afterSpace = true; // the byte before the next one is white space
    bool afterCR = false;   // it is a carriage return
};

// A scan of the stretch from file offset `from`, which counts as coming after white space.
CaseGuess startGuess(std::uint64_t from, std::uint64_t stretchEnd);

enum class GuessStep {
    more,    // the next piece is needed
    found,   // the guess is first, spaceBefore and lead
    nowhere, // no line of two tokens starts within the stretch
};

// Scans the `size` bytes at `piece` (size > 0), the next ones after those scanned, which start
// at file offset `at`.
GuessStep guessInPiece(CaseGuess& guess, const char* piece, std::size_t size, std::uint64_t at);

// guessInPiece, a byte at a time.
GuessStep guessInPiecePlain(CaseGuess& guess, const char* piece, std::size_t size,
                            std::uint64_t at);

} // namespace graphio
