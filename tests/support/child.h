// Runs one of the built programs as a child process on real pipes, for the behaviour tests:
// bytes in, standard output, standard error and exit status out, always within a time limit.
#pragma once

#include <chrono>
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
};

inline constexpr std::chrono::milliseconds DEFAULT_LIMIT{20000};

// Runs `program` with `input` on standard input (then closed), collecting both outputs.
Outcome run(const std::string& program, std::string_view input,
            std::chrono::milliseconds limit = DEFAULT_LIMIT);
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

// Starts `program` with `args` after its name (argv[0] is the program's path).
Session start(const std::string& program, const std::vector<std::string>& args = {});
void send(Session& session, std::string_view bytes);
// The next line of standard output without its newline, or nothing if none came in time.
std::optional<std::string> readLine(Session& session, std::chrono::milliseconds limit);
// Waits for the child to exit without closing its input; kills it at the limit.
Outcome waitForExit(Session& session, std::chrono::milliseconds limit);

} // namespace testsupport
