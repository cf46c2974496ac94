// The plain reader behind reference_reader.h.
#include "reference_reader.h"

#include <cstddef>
#include <limits>

namespace fuzzcheck {
namespace {

// Counts the sign too, so a token of 1001 zeros is refused although its value is 0.
constexpr std::size_t LONGEST_NUMBER = 1000;
// Counts bytes of the token, not characters of the text: an unprintable byte takes four characters
// once escaped.
constexpr std::size_t SHOWN = 32;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The reading position and the result so far. next() moves the position on and sets the batch's
// error; readReference sets caseNumber and appends the numbers.
struct Tokens {
    std::string_view bytes;
    std::size_t at = 0;
    std::uint64_t line = 1;
    // Offset of the current line's first byte, so a token's column is its offset minus this, plus
    // 1.
    std::size_t lineStart = 0;
    // Counts from 1; while it is 0, during the test count, the message names no test case.
    int32_t caseNumber = 0;
    ReferenceBatch batch;
};

std::string shown(std::string_view token) {
    const char* hex = "0123456789abcdef";
    std::string text = "\"";
    for (std::size_t i = 0; i < token.size() && i < SHOWN; ++i) {
        // Made unsigned before the comparisons and the division: byte 0xE9 would be negative in a
        // signed char, but here gives digits 14 and 9, shown as \xe9.
        const auto c = static_cast<unsigned char>(token[i]);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            text += "\\x";
            text += hex[c / 16];
            text += hex[c % 16];
        } else {
            text += static_cast<char>(c);
        }
    }
    text += '"';
    if (token.size() > SHOWN) {
        text += "...";
    }
    return text;
}

// The next number, or false with the batch's error set.
bool next(Tokens& t, const char* what, std::int64_t lo, std::int64_t hi, std::int64_t& value,
          const char* why = nullptr) {
    while (t.at < t.bytes.size() && isBlank(t.bytes[t.at])) {
        // LF, CRLF and a lone CR each end a line; the column counts from after the line end.
        const char c = t.bytes[t.at];
        if (c == '\r' || c == '\n') {
            // The LF of a CRLF adds no line because its CR already did, yet it still moves
            // lineStart. So "\r\n" counts one line and "\n\r" two.
            t.line += c == '\r' || t.at == 0 || t.bytes[t.at - 1] != '\r' ? 1 : 0;
            t.lineStart = t.at + 1;
        }
        ++t.at;
    }
    const std::size_t start = t.at;
    while (t.at < t.bytes.size() && !isBlank(t.bytes[t.at])) {
        ++t.at;
    }
    const std::string_view token = t.bytes.substr(start, t.at - start);
    std::string found;
    bool good = !token.empty() && token.size() <= LONGEST_NUMBER;
    const bool negative = !token.empty() && token[0] == '-';
    const std::size_t digitsFrom = !token.empty() && (token[0] == '-' || token[0] == '+') ? 1 : 0;
    // A sign with no digit after it is no number.
    good = good && token.size() > digitsFrom;
    std::int64_t magnitude = 0;
    // The loop ends at the first bad character or once the magnitude passes 2^32, so the
    // multiplication works on at most 2^32 and cannot overflow 64 bits.
    for (std::size_t i = digitsFrom; good && i < token.size(); ++i) {
        good = token[i] >= '0' && token[i] <= '9';
        magnitude = magnitude * 10 + (token[i] - '0');
        good = good && magnitude <= (std::int64_t{1} << 32);
    }
    // Stored even when the token is refused, so callers may use value only after true.
    value = negative ? -magnitude : magnitude;
    if (good && value >= lo && value <= hi) {
        return true;
    }
    if (token.empty()) {
        found = "end of input";
    } else {
        found = shown(token);
        bool onlyValidSoFar = true;
        std::int64_t soFar = 0;
        // Looks at no more than the first 1001 characters, and the cap of 2^40 keeps the product
        // within 64 bits while staying above the 2^31 tested below.
        for (std::size_t i = digitsFrom; i < LONGEST_NUMBER + 1 && i < token.size(); ++i) {
            onlyValidSoFar = onlyValidSoFar && token[i] >= '0' && token[i] <= '9';
            soFar = onlyValidSoFar ? std::min<std::int64_t>(soFar * 10 + (token[i] - '0'),
                                                            std::int64_t{1} << 40)
                                   : soFar;
        }
        // Length is given as the reason only when the digits looked at do not already make the
        // number too large: 1001 zeros get the note, 1001 nines do not.
        if (token.size() > LONGEST_NUMBER && onlyValidSoFar && soFar <= (std::int64_t{1} << 31)) {
            found += " (longer than 1000 characters)";
        }
    }
    std::string message;
    if (t.caseNumber > 0) {
        message = "test case " + std::to_string(t.caseNumber) + ", ";
    }
    message += "line " + std::to_string(t.line) + ", column " +
               std::to_string(start - t.lineStart + 1) + ": expected " + what + " from " +
               std::to_string(lo) + " to " + std::to_string(hi);
    if (why != nullptr) {
        message += std::string(" (") + why + ")";
    }
    t.batch.error = message + ", found " + found;
    return false;
}

} // namespace

ReferenceBatch readReference(std::string_view bytes) {
    constexpr std::int64_t LOWEST = std::numeric_limits<int32_t>::min();
    constexpr std::int64_t HIGHEST = std::numeric_limits<int32_t>::max();
    Tokens t;
    t.bytes = bytes;
    std::int64_t cases = 0;
    if (!next(t, "the test count", 0, HIGHEST, cases)) {
        return t.batch;
    }
    t.batch.numbers.push_back(cases);
    for (std::int64_t c = 0; c < cases; ++c) {
        t.caseNumber = static_cast<int32_t>(c + 1);
        std::int64_t n = 0;
        std::int64_t m = 0;
        // The second count is read only if the first is good, so the error kept is the earliest.
        // With n = 0 only m = 0 passes, so no edge is ever read against the empty range 1 to 0.
        if (!next(t, "a vertex count", 0, 512, n) ||
            !(n == 0
                  ? next(t, "an edge count", 0, 0, m, "a test case with no vertices has no edges")
                  : next(t, "an edge count", 0, HIGHEST, m))) {
            return t.batch;
        }
        t.batch.numbers.insert(t.batch.numbers.end(), {n, m});
        for (std::int64_t e = 0; e < m; ++e) {
            std::int64_t x = 0;
            std::int64_t y = 0;
            std::int64_t z = 0;
            if (!next(t, "a vertex number", 1, n, x) || !next(t, "a vertex number", 1, n, y) ||
                !next(t, "an edge weight", LOWEST, HIGHEST, z)) {
                return t.batch;
            }
            t.batch.numbers.insert(t.batch.numbers.end(), {x, y, z});
        }
        // Reached only after the case's last edge; a case that fails midway leaves its good
        // numbers in the batch but is not counted.
        ++t.batch.casesRead;
    }
    return t.batch;
}

} // namespace fuzzcheck
