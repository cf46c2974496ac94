// Block reader and buffered writer behind graphio.h. The fast path parses a token that lies
// whole inside the current block; anything unusual (a token cut by the block end, a bad or
// out-of-range token, a very long run of digits) is redone by the slow path, which also
// builds the error message.
#include "graphio.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <limits>

#include <poll.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace graphio {
namespace {

// 128 KiB: the block stays in the level 2 cache, and a larger one only adds peak memory.
constexpr std::size_t READ_BLOCK = std::size_t{1} << 17;
constexpr std::size_t WRITE_BLOCK = std::size_t{1} << 16;
// Longest line writeValue can add: sign, 19 digits, newline.
constexpr std::size_t LONGEST_VALUE_LINE = 21;
// How much of a bad token an error message shows.
constexpr std::size_t SHOWN_TOKEN_BYTES = 32;
// Any magnitude above this is out of every range; saturating here keeps the sum defined.
constexpr std::uint64_t MAGNITUDE_CAP = std::uint64_t{1} << 40;

// White space as C's isspace has it in the "C" locale: blank, \t, \n, \v, \f, \r.
constexpr bool isSpace(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

constexpr bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') <= 9;
}

// SWAR digit parsing: eight input bytes in one 64-bit word, the first byte lowest.
constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101u;

std::uint64_t loadEight(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The byte values minus '0': digits become 0..9, anything else 10 or more.
std::uint64_t digitValues(std::uint64_t word) {
    return word ^ (0x30 * EVERY_BYTE);
}

// The number written by eight digit values: pairs, then fours, then all eight.
std::uint64_t eightDigitsValue(std::uint64_t x) {
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
    return (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
}

// The fast path looks at a window of 32 bytes at once: one bit a byte for white space and one
// for digits, so a token's ends are found by counting bits instead of a loop whose length
// (and mispredicted exit) depends on the token. Loads reach up to 8 bytes past the window.
constexpr std::ptrdiff_t WINDOW_BYTES = 32;
constexpr std::ptrdiff_t WINDOW_READ = WINDOW_BYTES + 16;
// Longest run of digits the fast path takes: 16, two SWAR words.
constexpr std::uint32_t QUICK_DIGITS = 16;

struct Window {
    const char* bytes;
    std::uint32_t space; // bit i: bytes[i] is white space
    std::uint32_t digit; // bit i: bytes[i] is a decimal digit
};

#if defined(__SSE2__)
std::uint32_t spaceBits(__m128i v) {
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    // \t..\r are 9..13: subtract 9 and ask, unsigned, whether it is at most 4.
    const __m128i control = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i isControl =
        _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8('\r' - '\t')), control);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(blank, isControl)));
}

std::uint32_t digitBits(__m128i v) {
    const __m128i value = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value)));
}

[[gnu::always_inline]] inline Window classify(const char* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return {p, spaceBits(low) | spaceBits(high) << 16, digitBits(low) | digitBits(high) << 16};
}
#else
Window classify(const char* p) {
    Window w{p, 0, 0};
    for (std::uint32_t i = 0; i < WINDOW_BYTES; ++i) {
        w.space |= std::uint32_t{isSpace(p[i])} << i;
        w.digit |= std::uint32_t{isDigit(p[i])} << i;
    }
    return w;
}
#endif

// The value of 1 to 16 digits at p: the first word is shifted so that the bytes before the
// digits read as leading zeros. Up to four digits (the endpoints) take a 32-bit word.
[[gnu::always_inline]] inline std::uint64_t digitsValue(const char* p, std::uint32_t length) {
    if (length <= 4) {
        std::uint32_t x = 0;
        std::memcpy(&x, p, sizeof x);
        x = (x ^ 0x30303030u) << (8 * (4 - length));
        x = (x * 10 + (x >> 8)) & 0x00FF00FFu;
        return (x * 100 + (x >> 16)) & 0xFFFFu;
    }
    if (length <= 8) {
        return eightDigitsValue(digitValues(loadEight(p)) << (8 * (8 - length)));
    }
    if (length == 9) {
        // Nine digits, as most weights of a large batch have: one byte and one word.
        return static_cast<std::uint64_t>(p[0] - '0') * 100000000 +
               eightDigitsValue(digitValues(loadEight(p + 1)));
    }
    const std::uint64_t head = eightDigitsValue(digitValues(loadEight(p)) << (8 * (16 - length)));
    return head * 100000000 + eightDigitsValue(digitValues(loadEight(p + length - 8)));
}

// Where the window's tokens start and end: bit i of `starts` is the first byte of a token,
// bit i of `ends` the white space right after one. The window always begins at a token or at
// white space, never inside a token, so the k-th end belongs to the k-th start.
struct Bounds {
    std::uint32_t starts;
    std::uint32_t ends;
};

Bounds boundsOf(const Window& w) {
    const std::uint32_t afterSpace = (w.space << 1) | 1; // byte 0 counts as after white space
    return {~w.space & afterSpace, w.space & ~afterSpace};
}

// The first token left in `bounds`, taken off it.
struct Token {
    std::uint32_t start;
    std::uint32_t end;
};

Token nextToken(Bounds& bounds) {
    const Token token{static_cast<std::uint32_t>(std::countr_zero(bounds.starts)),
                      static_cast<std::uint32_t>(std::countr_zero(bounds.ends))};
    bounds.starts &= bounds.starts - 1;
    bounds.ends &= bounds.ends - 1;
    return token;
}

// True when the token is plainly a number in lo..hi (a sign and 1 to 16 digits); false
// leaves every other case, and every error, to readInt's general path.
[[gnu::always_inline]] inline bool tokenValue(const Window& w, Token token, std::int64_t lo,
                                              std::int64_t hi, int32_t& value) {
    const char sign = w.bytes[token.start];
    const bool negative = sign == '-';
    const std::uint32_t first = token.start + static_cast<std::uint32_t>(negative || sign == '+');
    const std::uint32_t length = token.end - first;
    if (length == 0 || length > QUICK_DIGITS) {
        return false;
    }
    const std::uint32_t wanted = ((std::uint32_t{1} << length) - 1) << first;
    if ((w.digit & wanted) != wanted) {
        return false;
    }
    const auto magnitude = static_cast<std::int64_t>(digitsValue(w.bytes + first, length));
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < lo || signedValue > hi) {
        return false;
    }
    value = static_cast<int32_t>(signedValue);
    return true;
}

// True when every byte of the window before `end` is white space or a digit: then the tokens
// there have no sign and need no check of their bytes, only of their length and value.
bool plainDigitsBefore(const Window& w, std::uint32_t end) {
    const std::uint32_t before = (std::uint32_t{1} << end) - 1;
    return (~(w.space | w.digit) & before) == 0;
}

// tokenValue for a token known to be all digits.
[[gnu::always_inline]] inline bool digitsValueIn(const Window& w, Token token, std::int64_t lo,
                                                 std::int64_t hi, int32_t& value) {
    const std::uint32_t length = token.end - token.start;
    if (length > QUICK_DIGITS) {
        return false;
    }
    const auto magnitude = static_cast<std::int64_t>(digitsValue(w.bytes + token.start, length));
    if (magnitude < lo || magnitude > hi) {
        return false;
    }
    value = static_cast<int32_t>(magnitude);
    return true;
}

bool windowFits(const Reader& in) {
    return in.end - in.pos >= WINDOW_READ;
}

[[gnu::always_inline]] inline bool readIntQuickly(Reader& in, std::int64_t lo, std::int64_t hi,
                                                  int32_t& value) {
    if (!windowFits(in)) {
        return false;
    }
    const Window w = classify(in.pos);
    Bounds bounds = boundsOf(w);
    const Token token = nextToken(bounds);
    // No end in the window: the token may go on past it.
    if (token.end >= WINDOW_BYTES || !tokenValue(w, token, lo, hi, value)) {
        return false;
    }
    in.pos += token.end;
    return true;
}

struct Position {
    std::uint64_t line;
    std::uint64_t column;
};

// The newlines in [from, to). Every block is counted whole when it is replaced, so this runs
// over all of the input: 16 bytes a step, the matches summed in byte lanes that are folded
// into the total before any can pass 255.
std::uint64_t countNewlines(const char* from, const char* to) {
    std::uint64_t count = 0;
#if defined(__SSE2__)
    constexpr std::ptrdiff_t LANE_LIMIT = 255;
    const __m128i newline = _mm_set1_epi8('\n');
    while (to - from >= 16) {
        const std::ptrdiff_t steps = std::min((to - from) / 16, LANE_LIMIT);
        __m128i lanes = _mm_setzero_si128();
        for (std::ptrdiff_t i = 0; i < steps; ++i, from += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, newline));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    return count + static_cast<std::uint64_t>(std::count(from, to, '\n'));
}

// Counts the newlines between lineScan and p; p never moves backwards within a window. A
// whole block is counted at once when it is replaced, so this is a vector count, not a search.
void countLinesUpTo(Reader& in, const char* p) {
    const char* scan = in.lineScan;
    if (scan < p) {
        in.line += countNewlines(scan, p);
        const void* last = ::memrchr(scan, '\n', static_cast<std::size_t>(p - scan));
        if (last != nullptr) {
            const char* next = static_cast<const char*>(last) + 1;
            in.lineStart = in.baseOffset + static_cast<std::uint64_t>(next - in.base);
        }
    }
    in.lineScan = p;
}

Position positionAt(Reader& in, const char* p) {
    countLinesUpTo(in, p);
    const std::uint64_t offset = in.baseOffset + static_cast<std::uint64_t>(p - in.base);
    return {in.line, offset - in.lineStart + 1};
}

// A descriptor left non-blocking by whoever started us says EAGAIN instead of waiting; wait
// here until it is ready, as a blocking one would. True when the call is worth retrying.
bool waitedForReady(int fd, short events) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd watch{fd, events, 0};
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
}

void failReading(Reader& in, int errorNumber) {
    in.error = "cannot read standard input: ";
    in.error += std::strerror(errorNumber);
}

// Replaces the fully consumed window with the next block. Pending output goes first, so a
// driver waiting for a line before it sends more input is never left waiting.
bool refill(Reader& in) {
    if (in.atEof || in.fd < 0) {
        in.atEof = true;
        return false;
    }
    if (in.flushBeforeRead != nullptr) {
        flush(*in.flushBeforeRead);
    }
    countLinesUpTo(in, in.end);
    in.baseOffset += static_cast<std::uint64_t>(in.end - in.base);
    char* block = in.buffer.get();
    in.pos = in.end = in.lineScan = block;
    for (;;) {
        const ssize_t got = ::read(in.fd, block, in.blockSize);
        if (got > 0) {
            in.end = block + got;
            return true;
        }
        if (got < 0 && waitedForReady(in.fd, POLLIN)) {
            continue;
        }
        in.atEof = true;
        if (got < 0) {
            failReading(in, errno);
        }
        return false;
    }
}

bool skipSpace(Reader& in) {
    for (;;) {
        while (in.pos < in.end && isSpace(*in.pos)) {
            ++in.pos;
        }
        if (in.pos < in.end) {
            return true;
        }
        if (!refill(in)) {
            return false;
        }
    }
}

// A token seen byte by byte, for the slow path.
struct TokenScan {
    std::size_t length = 0;
    bool negative = false;
    bool sawDigit = false;
    bool malformed = false;
    std::uint64_t magnitude = 0;
    char shown[SHOWN_TOKEN_BYTES] = {};
};

void feed(TokenScan& token, char c) {
    if (token.length == 0 && (c == '+' || c == '-')) {
        token.negative = c == '-';
    } else if (isDigit(c)) {
        token.sawDigit = true;
        token.magnitude =
            std::min(token.magnitude * 10 + static_cast<unsigned>(c - '0'), MAGNITUDE_CAP);
    } else {
        token.malformed = true;
    }
    if (token.length < SHOWN_TOKEN_BYTES) {
        token.shown[token.length] = c;
    }
    ++token.length;
}

std::string quoted(const TokenScan& token) {
    const std::size_t shown = std::min(token.length, SHOWN_TOKEN_BYTES);
    return quotedForMessage({token.shown, shown}, token.length > shown);
}

void fail(Reader& in, Position where, const Expect& expect, const std::string& found) {
    std::string message;
    if (in.caseNumber > 0) {
        message += "test case " + std::to_string(in.caseNumber) + ", ";
    }
    message += "line " + std::to_string(where.line) + ", column " + std::to_string(where.column);
    message += ": expected ";
    message += expect.what;
    message += " from " + std::to_string(expect.lo) + " to " + std::to_string(expect.hi);
    if (expect.why != nullptr) {
        message += " (";
        message += expect.why;
        message += ")";
    }
    message += ", found " + found;
    in.error = std::move(message);
}

bool inRange(bool negative, std::uint64_t magnitude, const Expect& expect) {
    const auto value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return value >= expect.lo && value <= expect.hi;
}

// Reads the token at in.pos whatever its length or shape, across block ends, and either
// returns its value or records why it is not what was expected.
int32_t readTokenSlowly(Reader& in, const Expect& expect) {
    const Position start = positionAt(in, in.pos);
    TokenScan token;
    for (;;) {
        while (in.pos < in.end && !isSpace(*in.pos)) {
            feed(token, *in.pos++);
        }
        if (in.pos < in.end || !refill(in)) {
            break;
        }
    }
    if (!ok(in)) {
        return 0;
    }
    if (token.malformed || !token.sawDigit || !inRange(token.negative, token.magnitude, expect)) {
        fail(in, start, expect, quoted(token));
        return 0;
    }
    return static_cast<int32_t>(token.negative ? -static_cast<std::int64_t>(token.magnitude)
                                               : static_cast<std::int64_t>(token.magnitude));
}

} // namespace

std::string quotedForMessage(std::string_view bytes, bool cut) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += byte;
        } else if (c >= 0x20 && c < 0x7f) {
            text += byte;
        } else {
            text += "\\x";
            text += HEX[c >> 4];
            text += HEX[c & 15];
        }
    }
    text += '"';
    if (cut) {
        text += "...";
    }
    return text;
}

int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && waitedForReady(fd, POLLOUT)) {
            continue;
        }
        if (wrote <= 0) {
            return wrote < 0 ? errno : EIO;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

Writer standardOutput() {
    Writer out;
    out.fd = STDOUT_FILENO;
    out.buffer = std::make_unique<char[]>(WRITE_BLOCK);
    return out;
}

Writer memoryOutput(std::string& sink) {
    Writer out;
    out.sink = &sink;
    out.buffer = std::make_unique<char[]>(WRITE_BLOCK);
    return out;
}

Reader standardInput(Writer& flushBeforeRead) {
    Reader in;
    in.fd = STDIN_FILENO;
    in.buffer = std::make_unique<char[]>(READ_BLOCK);
    in.blockSize = READ_BLOCK;
    in.pos = in.end = in.base = in.lineScan = in.buffer.get();
    in.flushBeforeRead = &flushBeforeRead;
    return in;
}

Reader memoryInput(std::string_view bytes) {
    Reader in;
    in.pos = in.base = in.lineScan = bytes.data();
    in.end = bytes.data() + bytes.size();
    in.atEof = true;
    return in;
}

int32_t readInt(Reader& in, const Expect& expect) {
    if (!ok(in)) {
        return 0;
    }
    if (int32_t value = 0; readIntQuickly(in, expect.lo, expect.hi, value)) {
        return value;
    }
    if (!skipSpace(in)) {
        if (ok(in)) {
            fail(in, positionAt(in, in.pos), expect, "end of input");
        }
        return 0;
    }
    // Near the window's end: a sign, up to 18 digits and a blank, all inside this block.
    const char* s = in.pos;
    const bool negative = *s == '-';
    s += static_cast<int>(negative || *s == '+');
    const char* digits = s;
    const char* digitsEnd = std::min(in.end, digits + 18);
    std::uint64_t magnitude = 0;
    while (s < digitsEnd && isDigit(*s)) {
        magnitude = magnitude * 10 + static_cast<unsigned>(*s - '0');
        ++s;
    }
    if (s > digits && s < in.end && isSpace(*s) && inRange(negative, magnitude, expect)) {
        in.pos = s;
        return static_cast<int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude));
    }
    return readTokenSlowly(in, expect);
}

int32_t readTestCount(Reader& in) {
    return readInt(in, {"the test count", 0, std::numeric_limits<int32_t>::max()});
}

CaseHeader readCaseHeader(Reader& in) {
    CaseHeader header{};
    // Both counts in one window, when there are vertices; anything else token by token.
    if (ok(in) && windowFits(in)) {
        const Window w = classify(in.pos);
        Bounds bounds = boundsOf(w);
        const Token n = nextToken(bounds);
        const Token m = nextToken(bounds);
        const std::int64_t mostEdges = std::numeric_limits<int32_t>::max();
        if (m.end < WINDOW_BYTES &&
            (plainDigitsBefore(w, m.end) ? digitsValueIn(w, n, 1, MAX_VERTICES, header.n) &&
                                               digitsValueIn(w, m, 0, mostEdges, header.m)
                                         : tokenValue(w, n, 1, MAX_VERTICES, header.n) &&
                                               tokenValue(w, m, 0, mostEdges, header.m))) {
            in.pos += m.end;
            return header;
        }
    }
    header.n = readInt(in, {"a vertex count", 0, MAX_VERTICES});
    if (header.n == 0) {
        header.m =
            readInt(in, {"an edge count", 0, 0, "a test case with no vertices has no edges"});
    } else {
        header.m = readInt(in, {"an edge count", 0, std::numeric_limits<int32_t>::max()});
    }
    return header;
}

Edge readEdge(Reader& in, int32_t n) {
    const Expect endpoint{"a vertex number", 1, n};
    const Expect weight{"an edge weight", std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max()};
    Edge e{};
    // A whole edge usually lies in one window: all three tokens, or none, are taken here.
    if (ok(in) && windowFits(in)) {
        const Window w = classify(in.pos);
        Bounds bounds = boundsOf(w);
        const Token x = nextToken(bounds);
        const Token y = nextToken(bounds);
        const Token z = nextToken(bounds);
        if (z.end < WINDOW_BYTES &&
            (plainDigitsBefore(w, z.end)
                 ? digitsValueIn(w, x, 1, n, e.x) && digitsValueIn(w, y, 1, n, e.y) &&
                       digitsValueIn(w, z, weight.lo, weight.hi, e.z)
                 : tokenValue(w, x, 1, n, e.x) && tokenValue(w, y, 1, n, e.y) &&
                       tokenValue(w, z, weight.lo, weight.hi, e.z))) {
            in.pos += z.end;
            return {e.x - 1, e.y - 1, e.z};
        }
    }
    // Token by token otherwise: each is taken quickly or left whole to readInt, in order.
    if (!ok(in) || !readIntQuickly(in, endpoint.lo, endpoint.hi, e.x)) {
        e.x = readInt(in, endpoint);
    }
    if (!ok(in) || !readIntQuickly(in, endpoint.lo, endpoint.hi, e.y)) {
        e.y = readInt(in, endpoint);
    }
    if (!ok(in) || !readIntQuickly(in, weight.lo, weight.hi, e.z)) {
        e.z = readInt(in, weight);
    }
    return {e.x - 1, e.y - 1, e.z};
}

void flush(Writer& out) {
    const char* data = out.buffer.get();
    std::size_t left = out.used;
    out.used = 0;
    if (!ok(out) || left == 0) {
        return;
    }
    if (out.sink != nullptr) {
        out.sink->append(data, left);
        return;
    }
    out.errorNumber = writeAll(out.fd, {data, left});
}

void writeValue(Writer& out, std::int64_t value) {
    if (out.used + LONGEST_VALUE_LINE > WRITE_BLOCK) {
        flush(out);
    }
    char* line = out.buffer.get() + out.used;
    char* last = std::to_chars(line, line + LONGEST_VALUE_LINE, value).ptr;
    *last++ = '\n';
    out.used += static_cast<std::size_t>(last - line);
}

void writeNoSolution(Writer& out) {
    static constexpr std::string_view LINE = "no solution\n";
    if (out.used + LINE.size() > WRITE_BLOCK) {
        flush(out);
    }
    std::memcpy(out.buffer.get() + out.used, LINE.data(), LINE.size());
    out.used += LINE.size();
}

void runBatch(Reader& in, Writer& out, const CaseSolver& solveCase) {
    int32_t testNo = readTestCount(in);
    while (testNo > 0 && ok(in) && ok(out)) {
        --testNo;
        ++in.caseNumber;
        solveCase(in, out);
    }
}

std::string batchReport(const char* program, const Reader& in, const Writer& out) {
    std::string report;
    if (!ok(in)) {
        report += std::string(program) + ": error: " + in.error + "\n";
    }
    if (!ok(out)) {
        report += std::string(program) +
                  ": error: cannot write standard output: " + std::strerror(out.errorNumber) + "\n";
    }
    return report;
}

int finishBatch(const char* program, Reader& in, Writer& out) {
    flush(out);
    const std::string report = batchReport(program, in, out);
    if (report.empty()) {
        return 0;
    }
    // Nothing more can be done if standard error is gone too.
    [[maybe_unused]] const int ignored = writeAll(STDERR_FILENO, report);
    return 1;
}

int runProgram(const char* program, const CaseSolver& solveCase) {
    // A reader that goes away early is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    Writer out = standardOutput();
    Reader in = standardInput(out);
    runBatch(in, out, solveCase);
    return finishBatch(program, in, out);
}

} // namespace graphio
