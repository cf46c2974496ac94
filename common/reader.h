// The block reader under the parser: it owns the input buffer, the window of unread bytes, the
// line and column bookkeeping and the batch's first error. LF, CRLF and a lone CR each end a
// line. Line bookkeeping is lazy: line ends are counted only up to the bytes already passed, so
// an error can say where it is without the fast path tracking lines byte by byte.
#pragma once

#include "stage1.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace graphio {

// Where a byte is, 1-based, for messages.
struct Position {
    std::uint64_t line;
    std::uint64_t column;
};

// Where a byte is in the whole input, from where it is in a stretch of the input that starts at
// `start`: within the stretch, line 1 is the line it starts on, whose columns count from the
// stretch's first byte. A stretch must not start between the CR and the LF of one line end.
Position placedFrom(Position start, Position withinStretch);

// The batch's first input error, kept in parts so that a position found relative to a stretch
// of the input can be placed in the whole input before the message is made.
struct InputError {
    std::string what;       // the message, or, when placed, what follows its position
    bool placed = false;    // the message names a test case (when caseNumber > 0) and `where`
    int32_t caseNumber = 0; // the test case being read, 0 before the first
    Position where{1, 1};
};

// The message: "[test case <c>, ]line <l>, column <k>: <what>" when placed, else `what`.
std::string describe(const InputError& error);

// The bulk tokenizer's index of the current block's bytes from `base` on, kept from call to call
// so that the headers and edges of consecutive small test cases are all read from one index.
// The parser alone reads and moves it; the reader forgets it whenever the block is replaced.
struct TokenCursor {
    const char* base = nullptr; // the first byte indexed; nullptr: no index
    const char* at = nullptr;   // where the cursor last left the reader
    const std::uint16_t* ends = nullptr;
    std::uint32_t next = 0;                    // the next token to take
    std::uint32_t count = 0;                   // tokens indexed
    bool signs = false;                        // as the index has it
    bool singleGaps = false;                   // as the index has it
    std::unique_ptr<stage1::TokenIndex> index; // made when first needed
};

class Reader {
  public:
    // 128 KiB: the block stays in the level 2 cache, and a larger one only adds peak memory.
    static constexpr std::size_t READ_BLOCK = std::size_t{1} << 17;

    // Reads fd in blocks of blockSize bytes (tests lower it to cut tokens); beforeRead runs
    // before every read, so pending output leaves first and a driver that feeds one test case
    // at a time always gets its line before the program waits. When it returns false (the
    // output is gone) the reader stops as if halted.
    static Reader fromDescriptor(int fd, std::function<bool()> beforeRead,
                                 std::size_t blockSize = READ_BLOCK);
    // Reads the bytes, which must outlive the reader; nothing follows them.
    static Reader fromMemory(std::string_view bytes);
    // Reads the chunks that nextChunk hands out, in order, until it hands out an empty one; a
    // chunk need only stay valid until the next call. The first byte lies at `start` in the
    // whole input, after `casesBefore` test cases, so messages name the batch's lines and cases.
    static Reader fromChunks(std::function<std::string_view()> nextChunk, Position start,
                             int32_t casesBefore);

    // The bytes of the current block (or share of one) from begin() to end(); the unread ones
    // from pos().
    const char* begin() const { return base; }
    // The unread bytes of the current block: pos() up to end().
    const char* pos() const { return next; }
    const char* end() const { return last; }
    // Marks the bytes before p (pos() <= p <= end()) as read; or moves back to where a read
    // of one window (which changes nothing else) started.
    void advanceTo(const char* p) { next = p; }

    // The token index the parser keeps over the current block.
    TokenCursor& cursor() { return tokens; }

    // Replaces the hook that runs before every read of the descriptor.
    void setBeforeRead(std::function<bool()> hook) { beforeRead = std::move(hook); }
    // From here on the reader hands out `bytes` at most of each read (never more than a block),
    // as a reader whose reads took no more would: a read still asks for a whole block, and the
    // rest waits in it for the next refills, each of which runs beforeRead as before a read.
    void readAtMost(std::size_t bytes) { readBytes = std::min(bytes, blockSize); }
    // True when the next refill hands out bytes already read, without reading the descriptor.
    bool holdsReadBytes() const { return last < filled; }

    // Replaces the fully read block with the next one. False at the end of input, or when the
    // read failed (then the failure is the reader's error).
    bool refill();

    // Gives the unread bytes of the current block back to the input when it is a regular file,
    // by moving its offset back over them, so the next reader of the same open file (a shell's
    // `{ spancost; cat; } < file`) starts right after what was used. A pipe cannot take bytes
    // back; for it, and when the seek fails, this does nothing: the offset is a courtesy.
    void returnUnread();

    // Where p (a byte of the current block, or end()) is in the whole input.
    Position positionAt(const char* p);
    // How many bytes of the input come before p (a byte of the current block, or end()).
    std::uint64_t offsetOf(const char* p) const {
        return baseOffset + static_cast<std::uint64_t>(p - base);
    }
    // The bytes a read of the descriptor asks for: from a regular file, each read but the last
    // gets them all, so reads fall at every multiple of this after the first.
    std::size_t blockBytes() const { return blockSize; }
    // Moves on to the byte `offset` bytes into the input (not before pos()) without reading the
    // whole blocks before its own: the offset of the regular file read moves over them, so the
    // block read then is the one that reading every block would have read, and the hook runs
    // before that read as before any. Only for a reader that counts no line ends. False when
    // the file's offset cannot be moved (the reader's error then) or the input ends first.
    bool skipTo(std::uint64_t offset);
    // From here on no position is asked for: line ends are no longer counted, which spares a
    // reader that only finds where test cases end a pass over every byte.
    void stopCountingLines() { countingLines = false; }

    // True while nothing has gone wrong; the first error stays, later ones are dropped.
    bool ok() const { return !stopped; }
    // The first error's message, without the program's name; empty while ok, and after a halt.
    std::string error() const { return failure ? describe(*failure) : std::string(); }
    // The first error in parts; none while ok, and after a halt.
    const std::optional<InputError>& firstFailure() const { return failure; }
    // A batch fails once at most: cold, so that the parsing paths that call these are laid out
    // and their registers allotted for the bytes that do not fail.
    [[gnu::cold]] void fail(std::string error);
    // An error at `where` in the test case being read, `what` saying what was wrong there.
    [[gnu::cold]] void failAt(Position where, std::string what);
    // Stops reading without an error of its own: nothing more is worth reading.
    void halt() { stopped = true; }

    // The 1-based number of the test case being read; 0 before the first.
    int32_t caseNumber() const { return currentCase; }
    void beginCase() { ++currentCase; }

  private:
    Reader() = default;
    void countLinesUpTo(const char* p);
    bool takeNextChunk();
    void forgetCursor();

    int fd = -1; // -1: the bytes are in memory, or come from nextChunk
    std::function<std::string_view()> nextChunk;
    std::unique_ptr<char[]> buffer;
    std::size_t blockSize = 0;
    std::size_t readBytes = 0;    // the most a refill hands out
    const char* filled = nullptr; // the end of the bytes the last read put in the block
    std::function<bool()> beforeRead;
    const char* next = nullptr;
    const char* last = nullptr;
    bool atEof = false;
    int32_t currentCase = 0;

    // Everything before lineScan has been counted into line.
    const char* lineScan = nullptr;
    const char* base = nullptr;   // first byte handed out by the last refill
    std::uint64_t baseOffset = 0; // input offset of base
    std::uint64_t line = 1;
    std::uint64_t lineStart = 0; // input offset of the first byte of the current line
    bool afterCR = false;        // the last byte counted was a carriage return
    bool countingLines = true;

    bool stopped = false; // after an error or a halt

    TokenCursor tokens;
    std::optional<InputError> failure;
};

inline bool ok(const Reader& in) {
    return in.ok();
}

} // namespace graphio
