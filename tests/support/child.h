// Runs one of the built programs as a child process on real pipes, for the behaviour tests:
// bytes in, standard output, standard error and exit status out, always within a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;       // exit status, or -1 when the child did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    bool timedOut = false; // killed at the time limit
    long peakKb = 0;       // the child's peak resident memory, in KiB
};

inline constexpr std::chrono::milliseconds DEFAULT_LIMIT{20000};

// Runs `program` with `input` on standard input (then closed), collecting both outputs.
Outcome run(const std::string& program, std::string_view input,
            std::chrono::milliseconds limit = DEFAULT_LIMIT);

// Where a child's standard input comes from or its standard output goes, for the fault tests.
enum class Stream {
    PIPE,   // a pipe to or from the test
    CLOSED, // no descriptor at all
    PATH,   // a file opened read-only for input, write-only for output (a directory, /dev/full)
};

struct Redirect {
    Stream stream = Stream::PIPE;
    std::string path; // for Stream::PATH
};

struct Launch {
    Redirect in{};
    Redirect out{};
    // The child's ends of its pipes are non-blocking, as some parents leave them: reads and
    // writes then fail with EAGAIN instead of waiting.
    bool nonBlocking = false;
    std::vector<std::string> args{}; // after the program's name (argv[0] is its path)
    // When more than 0, the child runs as the unprivileged user nobody, under a limit of this
    // many processes and threads (RLIMIT_NPROC, which does not bind root); only root can start
    // such a child, and it exits with status 126 when it cannot become nobody.
    int mostThreadsAsNobody = 0;
    // When more than 0, the child runs under a limit of this many bytes of address space
    // (RLIMIT_AS), which binds root too.
    std::uint64_t mostAddressSpace = 0;
    // When more than 0, the child's main thread may grow its stack to this many bytes at most
    // (RLIMIT_STACK, `ulimit -s`).
    std::uint64_t mostStack = 0;
};

// Hands the next piece of input to `run`'s feeding loop; returns false when there is no more.
using Feed = std::function<bool(std::string& chunk)>;

// Runs `program` with the streams of `launch`, its input taken piece by piece from `feed` while
// its output is collected, so input of any size never has to be held whole.
Outcome run(const std::string& program, const Launch& launch, const Feed& feed,
            std::chrono::milliseconds limit = DEFAULT_LIMIT);

// Runs `program` with `args` and `input` on standard input (then closed).
Outcome run(const std::string& program, const std::vector<std::string>& args,
            std::string_view input, std::chrono::milliseconds limit = DEFAULT_LIMIT);

// A child whose standard input stays open, for driving it one test case at a time.
struct Session {
    int pid = -1;
    int toChild = -1;
    int fromChild = -1;
    int errFromChild = -1;
    std::string pending; // bytes read from the child's standard output but not yet returned
};

Session start(const std::string& program, const Launch& launch = {});
// Sends bytes to the child's standard input; gives up and closes it if the child stops reading
// for `limit` (or goes away).
void send(Session& session, std::string_view bytes,
          std::chrono::milliseconds limit = DEFAULT_LIMIT);
// Waits until the child has read everything sent so far; false if it did not in time.
bool waitUntilRead(const Session& session, std::chrono::milliseconds limit);
// Stops reading the child's standard output, as a reader that goes away does.
void closeOutput(Session& session);
// The next line of standard output without its newline, or nothing if none came in time.
std::optional<std::string> readLine(Session& session, std::chrono::milliseconds limit);
// Waits for the child to exit without closing its input; kills it at the limit.
Outcome waitForExit(Session& session, std::chrono::milliseconds limit);

} // namespace testsupport
