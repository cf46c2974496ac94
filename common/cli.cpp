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
constexpr std::string_view VERSION_OPTION = "--version";

// A stray paste can be long: a usage error quotes at most this many bytes of it.
constexpr std::size_t SHOWN_ARGUMENT_BYTES = 64;

bool isKnownOption(std::string_view arg) {
    return arg == HELP_OPTION || arg == VERSION_OPTION;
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

int reportUsageError(const Program& program, std::string_view arg) {
    const std::string name = program.name;
    std::string line = name + ": error: ";
    if (looksLikeOption(arg)) {
        line += "unknown option " + quoted(arg);
    } else {
        line += "unexpected argument " + quoted(arg) + ": the batch is read from standard input";
    }
    line += "; try \"" + name + " --help\"\n";
    writeError(line);
    return USAGE_ERROR;
}

int answer(const Program& program, std::string_view option) {
    const std::string text = option == HELP_OPTION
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
    std::string text = "Usage: " + name + " < BATCH\n       " + name + " --help | --version\n\n";
    text += program.purpose;
    text += R"(
Input: whitespace-separated decimal integers. First the test count; then for
each test case the vertex count n (0 to )";
    text += std::to_string(graphio::MAX_VERTICES);
    text += R"(), the edge count m, and m edges
"x y z": two vertex numbers from 1 to n and a signed 32-bit weight.

)";
    text += program.output;
    text += R"(
Options:
  --help     show this text and exit
  --version  show the version and exit

Exit status:
  0  every test case answered
  1  the batch was not valid, or input could not be read or output written
  2  usage error: an argument other than --help or --version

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
    const auto stray = std::ranges::find_if_not(args, isKnownOption);
    if (stray != args.end()) {
        return reportUsageError(program, *stray);
    }
    return answer(program, args.front());
}

} // namespace cli
