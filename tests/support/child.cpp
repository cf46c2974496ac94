// fork/exec with three pipes and a poll loop; every wait is bounded so a hung child fails its
// test instead of hanging the suite.
#include "child.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Used for the steps in the parent without which no child can be started; what names the call in
// the exception's text.
void mustSucceed(bool done, const char* what) {
    if (!done) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

// Clamped at 0 because poll takes a negative timeout as "wait forever". Less than a millisecond
// left also becomes 0, which makes poll look once without waiting.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Resetting fd to -1 makes a second call harmless, marks the stream as finished for the loops
// below, and makes poll skip its entry.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Appends what is readable on fd; closes it at end of file.
void drain(int& fd, std::string& into) {
    std::array<char, 65536> block{};
    const ssize_t got = ::read(fd, block.data(), block.size());
    // One read per call, at most 65536 bytes; callers come back through poll for more. An
    // interrupted read leaves fd open to be tried again, while any other error ends the stream
    // like end of file.
    if (got > 0) {
        into.append(block.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        closeFd(fd);
    }
}

// Reaps the child and fills in either the exit status or the signal, plus its peak memory. Without
// block, a child that is still running leaves outcome unchanged.
void collectStatus(int pid, Outcome& outcome, bool block) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, block ? 0 : WNOHANG, &usage) == pid) {
        outcome.peakKb = usage.ru_maxrss;
        if (WIFEXITED(status)) {
            outcome.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.signal = WTERMSIG(status);
        }
    }
}

// In the child: sets both the soft and the hard limit of `resource` to `most`.
bool limitTo(int resource, std::uint64_t most) {
    const rlimit limit{static_cast<rlim_t>(most), static_cast<rlim_t>(most)};
    return ::setrlimit(resource, &limit) == 0;
}

// In the child: puts the stream of `redirect` on descriptor `target`, or leaves it closed.
void redirectInChild(const Redirect& redirect, int target, int pipeEnd, int openFlags) {
    switch (redirect.stream) {
    case Stream::PIPE:
        ::dup2(pipeEnd, target);
        return;
    case Stream::CLOSED:
        ::close(target);
        return;
    case Stream::PATH: {
        const int fd = ::open(redirect.path.c_str(), openFlags);
        if (fd < 0) {
            // _Exit skips the exit handlers and stream buffers copied from the test process, which
            // would otherwise run or be written twice. Status 126 stands for a failed setup here
            // and 127 for a failed exec.
            std::_Exit(126);
        }
        ::dup2(fd, target);
        ::close(fd);
        return;
    }
    }
}

} // namespace

// The user and group id of nobody on Debian and most other systems.
constexpr uid_t NOBODY = 65534;

Session start(const std::string& program, const Launch& launch) {
    // Writing to a child that has gone away then fails with an error code instead of killing the
    // test process. The setting holds for the whole process, and an ignored signal stays ignored
    // across exec, so the child starts with it too.
    std::signal(SIGPIPE, SIG_IGN);
    // Built before the fork: the child only execs.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : launch.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // A stream without a pipe keeps -1, which the loops below skip and which reaches the Session
    // as "not open". Standard error always gets a pipe.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2];
    mustSucceed(::pipe(err) == 0, "pipe");
    if (launch.in.stream == Stream::PIPE) {
        mustSucceed(::pipe(in) == 0, "pipe");
    }
    if (launch.out.stream == Stream::PIPE) {
        mustSucceed(::pipe(out) == 0, "pipe");
    }
    // Only the child's ends are switched. The flag belongs to the open pipe end, so it survives
    // dup2 and exec.
    if (launch.nonBlocking) {
        for (int fd : {in[0], out[1]}) {
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, O_NONBLOCK);
            }
        }
    }
    const int pid = ::fork();
    mustSucceed(pid >= 0, "fork");
    if (pid == 0) {
        redirectInChild(launch.in, 0, in[0], O_RDONLY);
        redirectInChild(launch.out, 1, out[1], O_WRONLY);
        ::dup2(err[1], 2);
        // The child must drop its copy of in[1] above all: while it held a write end of its own
        // input, it would never see end of file there. Descriptors up to 2 are the streams just
        // set up, or -1.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd > 2) {
                ::close(fd);
            }
        }
        // The group goes first, since after setuid the process may no longer change it. The limit
        // counts the threads of the user, so it is set for nobody and not for the user running the
        // tests.
        if (launch.mostThreadsAsNobody > 0 &&
            (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 ||
             !limitTo(RLIMIT_NPROC, static_cast<std::uint64_t>(launch.mostThreadsAsNobody)))) {
            std::_Exit(126);
        }
        if ((launch.mostAddressSpace > 0 && !limitTo(RLIMIT_AS, launch.mostAddressSpace)) ||
            (launch.mostStack > 0 && !limitTo(RLIMIT_STACK, launch.mostStack))) {
            std::_Exit(126);
        }
        ::execv(program.c_str(), argv.data());
        std::_Exit(127);
    }
    // If the parent kept out[1] or err[1] open, its reads would never reach end of file and
    // waitForExit would run into its limit.
    for (int fd : {in[0], out[1], err[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Session session;
    session.pid = pid;
    session.toChild = in[1];
    session.fromChild = out[0];
    session.errFromChild = err[0];
    return session;
}

// Returns with toChild still open once all bytes are written, so more can be sent. On a timeout or
// a failed write it closes toChild, which is how a caller can tell.
void send(Session& session, std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    if (session.toChild >= 0) {
        ::fcntl(session.toChild, F_SETFL, O_NONBLOCK);
    }
    while (!bytes.empty() && session.toChild >= 0) {
        pollfd watch{session.toChild, POLLOUT, 0};
        if (::poll(&watch, 1, remainingMs(deadline)) <= 0 || (watch.revents & POLLOUT) == 0) {
            closeFd(session.toChild);
            return;
        }
        const ssize_t wrote = ::write(session.toChild, bytes.data(), bytes.size());
        // The pipe may have no room after all; going back to poll waits for it within the same
        // deadline.
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (wrote <= 0) {
            closeFd(session.toChild);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// Returns the line without its newline and keeps anything after it in pending for the next call.
// On a timeout or end of file, an unfinished line also stays in pending, from where waitForExit
// puts it into the output.
std::optional<std::string> readLine(Session& session, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto newline = session.pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = session.pending.substr(0, newline);
            session.pending.erase(0, newline + 1);
            return line;
        }
        if (session.fromChild < 0) {
            return std::nullopt;
        }
        pollfd watch{session.fromChild, POLLIN, 0};
        if (::poll(&watch, 1, remainingMs(deadline)) <= 0) {
            return std::nullopt;
        }
        drain(session.fromChild, session.pending);
    }
}

Outcome waitForExit(Session& session, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    Outcome outcome;
    // Bytes read earlier but not handed out come first, so the output keeps its order.
    outcome.out = std::move(session.pending);
    while (session.fromChild >= 0 || session.errFromChild >= 0) {
        std::array<pollfd, 2> watch{pollfd{session.fromChild, POLLIN, 0},
                                    pollfd{session.errFromChild, POLLIN, 0}};
        const int ready = ::poll(watch.data(), watch.size(), remainingMs(deadline));
        // Killing the child first ensures that the blocking wait below comes to an end.
        if (ready <= 0) {
            outcome.timedOut = true;
            ::kill(session.pid, SIGKILL);
            break;
        }
        // Any event counts, not just POLLIN: a hang-up without data must reach drain too, so that
        // its empty read closes the descriptor and the loop can finish.
        if (watch[0].revents != 0) {
            drain(session.fromChild, outcome.out);
        }
        if (watch[1].revents != 0) {
            drain(session.errFromChild, outcome.err);
        }
    }
    closeFd(session.toChild);
    closeFd(session.fromChild);
    closeFd(session.errFromChild);
    collectStatus(session.pid, outcome, true);
    return outcome;
}

// Polls the number of bytes still in the pipe. True means that the child has taken them, not that
// it has acted on them; it is also the result when the pipe can't be queried.
bool waitUntilRead(const Session& session, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int unread = 0;
        if (::ioctl(session.toChild, FIONREAD, &unread) != 0 || unread == 0) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Takes away the reader of the child's output, so that its later writes to the pipe fail.
// waitForExit then follows standard error alone.
void closeOutput(Session& session) {
    closeFd(session.fromChild);
}

Outcome run(const std::string& program, const Launch& launch, const Feed& feed,
            std::chrono::milliseconds limit) {
    Session session = start(program, launch);
    const auto deadline = Clock::now() + limit;
    Outcome outcome;
    std::string chunk;
    std::string_view input;
    // Feed the input while collecting output, so neither side can fill a pipe and stall.
    if (session.toChild >= 0) {
        ::fcntl(session.toChild, F_SETFL, O_NONBLOCK);
    }
    while (session.toChild >= 0) {
        if (input.empty()) {
            chunk.clear();
            // The view in input points into chunk, so chunk is refilled only once input is used
            // up. A feed that returns true with an empty chunk is simply asked again.
            if (!feed(chunk)) {
                closeFd(session.toChild);
                break;
            }
            input = chunk;
            continue;
        }
        std::array<pollfd, 3> watch{pollfd{session.toChild, POLLOUT, 0},
                                    pollfd{session.fromChild, POLLIN, 0},
                                    pollfd{session.errFromChild, POLLIN, 0}};
        if (::poll(watch.data(), watch.size(), remainingMs(deadline)) <= 0) {
            break;
        }
        // The child has stopped reading. The remaining input is dropped, but its output and status
        // are still collected.
        if (watch[0].revents & (POLLERR | POLLHUP)) {
            closeFd(session.toChild);
        } else if (watch[0].revents & POLLOUT) {
            const ssize_t wrote = ::write(session.toChild, input.data(), input.size());
            if (wrote > 0) {
                input.remove_prefix(static_cast<std::size_t>(wrote));
            } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
                closeFd(session.toChild);
            }
        }
        if (watch[1].revents != 0) {
            drain(session.fromChild, session.pending);
        }
        if (watch[2].revents != 0) {
            std::string err;
            drain(session.errFromChild, err);
            outcome.err += err;
        }
    }
    // What is left of the same limit covers the wait, so feeding and waiting together stay within
    // it. Output gathered so far travels in session.pending; error text was kept apart and is put
    // in front afterwards.
    Outcome rest = waitForExit(session, std::chrono::milliseconds(remainingMs(deadline)));
    rest.err = outcome.err + rest.err;
    return rest;
}

Outcome run(const std::string& program, const std::vector<std::string>& args,
            std::string_view input, std::chrono::milliseconds limit) {
    bool given = false;
    // The first call delivers the whole input and returns true, the second returns false and so
    // closes the child's input. Empty input takes the same two calls.
    const Feed once = [&](std::string& chunk) {
        chunk = input;
        return !std::exchange(given, true);
    };
    Launch launch;
    launch.args = args;
    return run(program, launch, once, limit);
}

Outcome run(const std::string& program, std::string_view input, std::chrono::milliseconds limit) {
    return run(program, {}, input, limit);
}

} // namespace testsupport
