// Command-line handling shared by spancost and diameter. Their work is the batch on standard
// input, so the only arguments are --help and --version; anything else is a usage error, reported
// before any input is read rather than silently ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Exit status of a usage error; 0 and 1 belong to the batch.
inline constexpr int USAGE_ERROR = 2;

// What a program says about itself.
// What a program says about itself in --help, each part ending in a newline.
struct Program {
    const char* name;         // in every message, e.g. "spancost"
    std::string_view purpose; // what it reads and answers
    std::string_view output;  // what its lines mean, and what a bad batch gets
    std::string_view example; // an indented command and the lines it prints
};

// The whole --help text: usage lines, purpose, the input format, output, options, exit
// statuses and example.
std::string helpText(const Program& program);

// Settles the run from main's arguments. Returns nothing when there are none and the batch should
// run. Otherwise every argument is checked before any is acted on: one that is not an option gives
// a one-line usage error on standard error and USAGE_ERROR; else the first option is answered on
// standard output (help text or "<name> <version>") with status 0, or 1 if that write failed.
std::optional<int> settleArguments(const Program& program, int argc, const char* const argv[]);

} // namespace cli
