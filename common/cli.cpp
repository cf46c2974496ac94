// --help, --version and usage errors for both programs, written straight to the file descriptors
// (no stream state to set up) and checked, so help sent to a full disk is not reported as success.
#include "cli.h"

#include "graphio.h"
#include "version.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include <sched.h>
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

// "-x" and "--word" read as options; anything else ("graph.txt", "-", "") as a file name.
bool looksLikeOption(std::string_view arg) {
    return arg.size() >= 2 && arg.front() == '-';
}

std::string quoted(std::string_view arg) {
    return graphio::quotedForMessage(arg.substr(0, SHOWN_ARGUMENT_BYTES),
                                     arg.size() > SHOWN_ARGUMENT_BYTES);
}

constexpr std::string_view JOBS_OPTION = "--jobs";
constexpr std::string_view SHORT_JOBS_OPTION = "-j";
constexpr std::string_view JOBS_PREFIX = "--jobs=";

bool isAnswered(std::string_view arg) {
    return arg == HELP_OPTION || arg == SHORT_HELP_OPTION || arg == VERSION_OPTION;
}

// The CPUs this process may run on: its affinity mask, which a container or taskset narrows.
int usableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        return std::max(1, CPU_COUNT(&cpus));
    }
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

// Every CPU: one for the thread that reads the input and writes the lines, the rest for workers;
// one worker more would only take turns with the reader, which the rest wait for. On one or two
// CPUs, though, the reader leaves most of a CPU idle: there a worker on each CPU solved S2, S3,
// D2 and D3 1.4x to 1.7x faster than one worker beside the reader.
int workersForEveryCpu(int cpus) {
    return cpus <= 2 ? cpus : cpus - 1;
}

// The workers a --jobs value asks for: a count from 0 to MOST_WORKERS, written in decimal
// digits alone; 0 is every usable CPU. Nothing for anything else.
std::optional<int> workersFor(std::string_view value) {
    int count = 0;
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value.front())) ||
        failure != std::errc{} || end != value.data() + value.size() ||
        count > graphio::MOST_WORKERS) {
        return std::nullopt;
    }
    return count == 0 ? workersForEveryCpu(usableCpus()) : count;
}

std::string badJobs(std::string_view value, bool missing) {
    const std::string what = "--jobs wants a number of worker threads from 0 to " +
                             std::to_string(graphio::MOST_WORKERS) + " (0: all CPUs)";
    return missing ? what + ", and none followed it" : what + ", not " + quoted(value);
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
        "Usage: " + name + " [-j N] [--] < BATCH\n       " + name + " -h | --help | --version\n\n";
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
  -h, --help    show this text and exit
  --version     show the version and exit
  -j, --jobs N  solve test cases on N worker threads (0: all CPUs), with
                the same output; without it, on one thread
  --            end of the options; nothing may follow it

Exit status:
  0  every test case answered
  1  the batch was not valid, or input could not be read or output written
  2  usage error: an unknown option, --jobs without a count from 0 to )";
    text += std::to_string(graphio::MOST_WORKERS);
    text += R"(,
     or any argument after the options

Example:
)";
    text += program.example;
    return text;
}

Settled settleArguments(const Program& program, int argc, const char* const argv[]) {
    const std::span<const char* const> args(argv + std::min(argc, 1),
                                            static_cast<std::size_t>(std::max(argc - 1, 0)));
    Settled settled;
    std::optional<std::string_view> answered;
    std::size_t i = 0;
    for (; i < args.size() && std::string_view(args[i]) != END_OF_OPTIONS; ++i) {
        const std::string_view arg = args[i];
        std::optional<std::string_view> jobs;
        if (arg == JOBS_OPTION || arg == SHORT_JOBS_OPTION) {
            if (i + 1 == args.size()) {
                return {reportUsageError(program, badJobs({}, true))};
            }
            jobs = args[++i];
        } else if (arg.starts_with(JOBS_PREFIX)) {
            jobs = arg.substr(JOBS_PREFIX.size());
        } else if (isAnswered(arg)) {
            answered = answered.value_or(arg);
            continue;
        } else {
            return {reportUsageError(program, strayArgument(arg))};
        }
        const std::optional<int> workers = workersFor(*jobs);
        if (!workers) {
            return {reportUsageError(program, badJobs(*jobs, false))};
        }
        settled.workers = *workers;
    }
    // Whatever follows "--" is an operand, even "--help", and there are none.
    if (i + 1 < args.size()) {
        return {reportUsageError(program, unexpectedArgument(args[i + 1]))};
    }
    if (answered) {
        return {answer(program, *answered)};
    }
    return settled;
}

} // namespace cli
