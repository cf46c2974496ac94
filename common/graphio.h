// The batch reader and result writer shared by spancost and diameter.
// Input is read in large blocks and parsed by hand; output is buffered and flushed before every
// block read, so a driver that feeds one test case at a time always gets its line first.
// Errors are sticky: the first bad token or failed read/write stops the batch with one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace graphio {

// Fixed vertex capacity of both programs' tables.
inline constexpr int32_t MAX_VERTICES = 512;

// One edge as read: 0-based endpoints and the weight exactly as written.
struct Edge {
    int32_t x;
    int32_t y;
    int32_t z;
};

struct CaseHeader {
    int32_t n;
    int32_t m;
};

// Buffered output to a file descriptor, or to a string when fd is -1 (tests and fuzzing).
struct Writer {
    int fd = -1;
    std::string* sink = nullptr;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    int errorNumber = 0; // errno of the first failed write; 0 while all is well
};

// Block reader over a file descriptor, or over bytes in memory when fd is -1.
// Line bookkeeping is lazy: newlines are counted only up to the bytes already passed, so an
// error can say where it is without the fast path tracking lines byte by byte.
struct Reader {
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    const char* pos = nullptr;
    const char* end = nullptr;
    std::size_t blockSize = 0; // bytes asked of each read; tests lower it to cut tokens
    bool atEof = false;
    Writer* flushBeforeRead = nullptr;

    int32_t caseNumber = 0; // 1-based number of the test case being read; 0 before the first

    // Position bookkeeping: everything before lineScan has been counted into line.
    const char* lineScan = nullptr;
    const char* base = nullptr;   // first byte of the current window's storage
    std::uint64_t baseOffset = 0; // absolute input offset of base
    std::uint64_t line = 1;
    std::uint64_t lineStart = 0; // absolute offset of the first byte of the current line

    std::string error; // first error, without the program's name; empty while all is well
};

Reader standardInput(Writer& flushBeforeRead);
Reader memoryInput(std::string_view bytes);
Writer standardOutput();
Writer memoryOutput(std::string& sink);

inline bool ok(const Reader& in) {
    return in.error.empty();
}
inline bool ok(const Writer& out) {
    return out.errorNumber == 0;
}

// What a number must be, for the error message: "expected <what> from <lo> to <hi>[ (<why>)]".
struct Expect {
    const char* what;
    std::int64_t lo;
    std::int64_t hi;
    const char* why = nullptr;
};

// Reads one whitespace-separated decimal integer (optional + or - sign) within the expected
// range. On a malformed token, a value out of range, end of input or a failed read it records
// the error and returns 0; once an error is recorded every read returns 0 at once.
int32_t readInt(Reader& in, const Expect& expect);

// The batch's test count, 0 or more.
int32_t readTestCount(Reader& in);

// n in 0..MAX_VERTICES, then m >= 0 (exactly 0 when n is 0, since no endpoint could be valid).
CaseHeader readCaseHeader(Reader& in);

// First endpoint, second endpoint (each 1..n in the input, returned 0-based), then the weight.
Edge readEdge(Reader& in, int32_t n);

void writeValue(Writer& out, std::int64_t value);
void writeNoSolution(Writer& out);
void flush(Writer& out);

// Bytes from outside as one safe line of a message: in double quotes, with quotes, backslashes,
// control and non-ASCII bytes escaped (they could otherwise drive the terminal), and "..."
// after the quote when the bytes were cut short.
std::string quotedForMessage(std::string_view bytes, bool cut);

// Writes all of text to fd, waiting out a descriptor left non-blocking; 0, or the errno of the
// write that failed.
int writeAll(int fd, std::string_view text);

// One program's handling of one test case: reads its header and edges from `in` and writes
// exactly one line, or returns early without writing as soon as `in` reports an error.
// A callable, so that a solver object that owns its tables can be bound to it.
using CaseSolver = std::function<void(Reader& in, Writer& out)>;

// Runs the whole batch: the test count, then every test case, stopping at the first error.
// Returns without reading anything after the last test case.
void runBatch(Reader& in, Writer& out, const CaseSolver& solveCase);

// What went wrong with the batch as "<program>: error: ...\n" lines, or "" when nothing did.
// Call it after the final flush, so a failed last write is in it.
std::string batchReport(const char* program, const Reader& in, const Writer& out);

// Flushes the output and turns the outcome into the exit status (0 or 1); a failure is also
// reported, as batchReport has it, on standard error.
int finishBatch(const char* program, Reader& in, Writer& out);

// The whole of a program's main: standard streams, the batch, the exit status.
int runProgram(const char* program, const CaseSolver& solveCase);

} // namespace graphio
