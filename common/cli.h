// Command-line handling shared by spancost and diameter. Their work is the batch on standard
// input, so the only arguments are the options -h (--help), --version and the end of options "--";
// anything else is a usage error, reported before any input is read rather than silently ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Exit status of a usage error; 0 and 1 belong to the batch.
inline constexpr int USAGE_ERROR = 2;

// What a program says about itself in --help, each part ending in a newline.
struct Program {
    const char* name;         // in every message, e.g. "spancost"
    std::string_view purpose; // what it reads and answers
    std::string_view output;  // what its lines mean, and what a bad batch gets
    std::string_view example; // an indented command and the lines it prints
};

// Text joined at compile time, so that a help paragraph can quote a constant of the code (a
// limit, a sentinel) instead of a copy of its digits that could fall behind. Appending past
// CAPACITY bytes does not compile.
template <std::size_t CAPACITY> struct FixedText {
    char bytes[CAPACITY] = {};
    std::size_t size = 0;

    constexpr FixedText& operator<<(std::string_view piece) {
        for (const char c : piece) {
            bytes[size++] = c;
        }
        return *this;
    }

    // In decimal, with a minus sign only when negative.
    constexpr FixedText& operator<<(int64_t value) {
        char digits[20] = {};
        std::size_t count = 0;
        uint64_t rest =
            value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (value < 0) {
            bytes[size++] = '-';
        }
        while (count != 0) {
            bytes[size++] = digits[--count];
        }
        return *this;
    }

    constexpr std::string_view view() const { return {bytes, size}; }
};

// The whole --help text: usage lines, purpose, the input format, output, options, exit
// statuses and example.
std::string helpText(const Program& program);

// What main is to do: exit at once with a status, or run the batch.
struct Settled {
    std::optional<int> exitStatus;
    int workers = 0; // 0: the batch on one thread, as without --jobs; else that many workers
};

// Settles the run from main's arguments. Every argument is checked before any is acted on: an
// unknown option, a --jobs (-j) without a valid count, or any argument after "--" gives a
// one-line usage error on standard error and USAGE_ERROR. Else -h, --help or --version, the
// first of them, is answered on standard output (help text or "<name> <version>") with status 0,
// or 1 if that write failed; else the batch runs, with the workers --jobs asked for (its last
// value; 0 asks for every CPU this process may run on: one reads, the others solve).
Settled settleArguments(const Program& program, int argc, const char* const argv[]);

} // namespace cli
