// --help, --version and usage errors for both programs, written straight to the file descriptors
// (no stream state to set up) and checked, so help sent to a full disk is not reported as success.
#include "cli.h"

#include "graphio.h"
#include "version.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include <unistd.h>

namespace cli {
namespace {

constexpr std::string_view HELP_OPTION = "--help";
constexpr std::string_view SHORT_HELP_OPTION = "-h";
constexpr std::string_view VERSION_OPTION = "--version";
// Ends the options, as in POSIX's utility conventions; the programs take no operands, so it must
// be the last argument.
constexpr std::string_view END_OF_OPTIONS = "--";

// A stray paste can be long: a usage error quotes at most this many bytes of it.
constexpr std::size_t SHOWN_ARGUMENT_BYTES = 64;

bool isKnownOption(std::string_view arg) {
    return arg == HELP_OPTION || arg == SHORT_HELP_OPTION || arg == VERSION_OPTION;
}

// "-x" and "--word" read as options; anything else ("graph.txt", "-", "") as a file name.
bool looksLikeOption(std::string_view arg) {
    return arg.size() >= 2 && arg.front() == '-';
}

std::string quoted(std::string_view arg) {
    return graphio::quotedForMessage(arg.substr(0, SHOWN_ARGUMENT_BYTES),
                                     arg.size() > SHOWN_ARGUMENT_BYTES);
}

// Nothing more can be done if standard error is gone too.
void writeError(const std::string& line) {
    [[maybe_unused]] const int ignored = graphio::writeAll(STDERR_FILENO, line);
}

// The usage error for problem, on standard error.
int reportUsageError(const Program& program, const std::string& problem) {
    const std::string name = program.name;
    writeError(name + ": error: " + problem + "; try \"" + name + " --help\"\n");
    return USAGE_ERROR;
}

std::string unexpectedArgument(std::string_view arg) {
    return "unexpected argument " + quoted(arg) + ": the batch is read from standard input";
}

// An argument among the options: an unknown option, or a file name given by mistake.
std::string strayArgument(std::string_view arg) {
    return looksLikeOption(arg) ? "unknown option " + quoted(arg) : unexpectedArgument(arg);
}

int answer(const Program& program, std::string_view option) {
    const std::string text = option != VERSION_OPTION
                                 ? helpText(program)
                                 : std::string(program.name) + " " + std::string(VERSION) + "\n";
    const int failure = graphio::writeAll(STDOUT_FILENO, text);
    if (failure == 0) {
        return 0;
    }
    writeError(std::string(program.name) +
               ": error: cannot write standard output: " + std::strerror(failure) + "\n");
    return 1;
}

} // namespace

std::string helpText(const Program& program) {
    const std::string name = program.name;
    std::string text =
        "Usage: " + name + " [--] < BATCH\n       " + name + " -h | --help | --version\n\n";
    text += program.purpose;
    text += R"(
Input: decimal integers separated by white space (blanks, tabs, line feeds,
carriage returns, vertical tabs, form feeds). First the test count; then for
each test case the vertex count n (0 to )";
    text += std::to_string(graphio::MAX_VERTICES);
    text += R"(), the edge count m, and m edges
"x y z": two vertex numbers from 1 to n and a signed 32-bit weight.

)";
    text += program.output;
    text += R"(
Options:
  -h, --help  show this text and exit
  --version   show the version and exit
  --          end of the options; nothing may follow it

Exit status:
  0  every test case answered
  1  the batch was not valid, or input could not be read or output written
  2  usage error: an unknown option, or any argument after the options

Example:
)";
    text += program.example;
    return text;
}

std::optional<int> settleArguments(const Program& program, int argc, const char* const argv[]) {
    if (argc < 2) {
        return std::nullopt;
    }
    const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
    const auto optionsEnd =
        std::ranges::find_if(args, [](std::string_view arg) { return arg == END_OF_OPTIONS; });
    const auto stray = std::find_if_not(args.begin(), optionsEnd, isKnownOption);
    if (stray != optionsEnd) {
        return reportUsageError(program, strayArgument(*stray));
    }
    // Whatever follows "--" is an operand, even "--help", and there are none.
    if (optionsEnd != args.end() && optionsEnd + 1 != args.end()) {
        return reportUsageError(program, unexpectedArgument(optionsEnd[1]));
    }
    if (optionsEnd == args.begin()) {
        return std::nullopt;
    }
    return answer(program, args.front());
}

} // namespace cli
