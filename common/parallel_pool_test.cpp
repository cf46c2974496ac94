// The pool's workers: one that comes free helps with the tasks of a case still being solved,
// and the worker that fell asleep last takes the next case.
#include "parallel_batch.h"

#include "parallel_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using paralleltest::blockedInRead;
using paralleltest::happensInTime;
using paralleltest::inSystemCall;
using paralleltest::newSumSolver;
using paralleltest::oneThread;
using paralleltest::Outcome;
using paralleltest::parallel;
using paralleltest::parallelFromPipeFedBy;
using paralleltest::sumCase;
using paralleltest::unreadBytes;
using paralleltest::writeAll;

// A case's tasks are taken by a worker that comes free while they are out, though none is woken
// for them: here the first case's first task waits until its second has run on another thread,
// which only the worker done with the second case can be. That case is done only once the tasks
// are out, since a worker that finds none once all input is read leaves.
TEST(ParallelBatch, AWorkerThatComesFreeTakesTheTasksOfACaseStillSolved) {
    // Bundles of 64 bytes: each case streams to a worker of its own.
    const graphio::ParallelLimits limits{64, 4096, 4, 4, 1 << 16};
    std::string bytes = "2\n";
    for (int c = 0; c < 2; ++c) {
        bytes += "5 20\n";
        for (int e = 0; e < 20; ++e) {
            bytes += "1 2 " + std::to_string(e + c) + "\n";
        }
    }
    std::atomic<bool> firstCase{true};
    std::atomic<bool> tasksOut{false};
    std::atomic<bool> secondTaskRan{false};
    std::atomic<bool> ranElsewhere{false};
    const graphio::SolverFactory newSolver = [&] {
        const auto helpers = std::make_shared<const graphio::Helpers*>(nullptr);
        graphio::CaseSolvers solvers = newSumSolver();
        solvers.solveCase = [&, helpers](graphio::Reader& in, graphio::Writer& out) {
            if (firstCase.exchange(false)) {
                const std::thread::id poster = std::this_thread::get_id();
                graphio::forEachTask(*helpers, 2, [&](std::size_t task) {
                    if (task == 0) {
                        tasksOut = true;
                        happensInTime([&] { return secondTaskRan.load(); });
                    } else {
                        ranElsewhere = std::this_thread::get_id() != poster;
                        secondTaskRan = true;
                    }
                });
            } else {
                happensInTime([&] { return tasksOut.load(); });
            }
            sumCase(in, out);
        };
        solvers.useHelpers = [helpers](const graphio::Helpers& given) { *helpers = &given; };
        return solvers;
    };
    EXPECT_EQ(parallel(bytes, 2, limits, 4096, newSolver), oneThread(bytes));
    EXPECT_TRUE(ranElsewhere);
}

// Whether thread `tid` of this process sleeps in one of the system calls `calls`, as the kernel
// shows it: a thread woken there that has not run yet is runnable, not asleep.
bool asleepIn(pid_t tid, std::initializer_list<long> calls) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    const std::size_t name = fields.rfind(')');
    return name != std::string::npos && name + 2 < fields.size() && fields[name + 2] == 'S' &&
           inSystemCall(tid, calls);
}

// poll(2), where the architecture has one apart from ppoll(2).
#ifdef SYS_poll
constexpr long POLL = SYS_poll;
#else
constexpr long POLL = SYS_ppoll;
#endif

pid_t threadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// A case that comes while every worker is asleep is taken by the worker that fell asleep last:
// the one that has just solved the case before, whose caches and tables are warm. Each case is
// sent in two writes, the second once the reading thread has read the first and waits for more,
// so that the case streams to a worker rather than being solved by the reading thread as a
// case that comes whole and alone is. Each is sent once every worker sleeps in futex(2) before
// and after the reading thread is seen asleep in read(2): no thread can then hold the lock that
// they share, and a worker that waited for it would have been woken, so each sleeps where it
// waits for a job. The first case is solved only once the other two workers, started with it,
// sleep so too. The batch's last case is not held to it: the input's end wakes every worker to
// leave, and one of them may take that case first.
TEST(ParallelBatch, TheWorkerThatFellAsleepLastTakesTheNextCase) {
    // A case through a pipe streams once 16 bytes of it are read and more are still to come.
    graphio::ParallelLimits limits;
    limits.chunkBytes = 16;
    constexpr int WORKERS = 3;
    constexpr std::size_t CASES = 5;
    struct Case {
        std::string head;
        std::string rest;
    };
    std::vector<Case> cases;
    for (std::size_t c = 0; c < CASES; ++c) {
        cases.push_back({"3 4\n1 2 5\n2 3 6\n1 3 7\n", "1 2 " + std::to_string(c) + "\n"});
    }
    cases.front().head.insert(0, std::to_string(CASES) + "\n");
    const pid_t reading = threadId();
    std::mutex lock;
    std::vector<pid_t> workers; // each worker makes its solver on its own thread
    // Whether every worker but `besides` waits for a job (WORKERS - 1 of them with `besides`),
    // the reading thread asleep meanwhile in one of `readingIn`: waiting for input, or for the
    // case it has read whole to be answered.
    const auto waitingForJobs = [&](pid_t besides, std::initializer_list<long> readingIn) {
        const std::lock_guard<std::mutex> held(lock);
        const auto asleep = [&] {
            return std::count_if(workers.begin(), workers.end(), [besides](pid_t tid) {
                       return tid != besides && asleepIn(tid, {SYS_futex});
                   }) == (besides == 0 ? WORKERS : WORKERS - 1);
        };
        return asleep() && asleepIn(reading, readingIn) && asleep();
    };
    std::array<std::atomic<pid_t>, CASES> solvedBy{};
    std::atomic<std::size_t> casesSeen{0};
    const graphio::SolverFactory newSolver = [&] {
        if (threadId() != reading) {
            const std::lock_guard<std::mutex> held(lock);
            workers.push_back(threadId());
        }
        graphio::CaseSolvers solvers = newSumSolver();
        solvers.solveCase = [&](graphio::Reader& in, graphio::Writer& out) {
            const std::size_t c = std::min(casesSeen++, CASES - 1);
            solvedBy[c] = threadId();
            if (c == 0) {
                happensInTime([&] {
                    return waitingForJobs(threadId(), {SYS_read, SYS_ppoll, POLL});
                });
            }
            sumCase(in, out);
        };
        return solvers;
    };
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const Outcome got = parallelFromPipeFedBy(
        [&] {
            for (std::size_t c = 0; c < CASES; ++c) {
                happensInTime([&] {
                    return casesSeen == c &&
                           (c == 0 ? blockedInRead(reading) : waitingForJobs(0, {SYS_read}));
                });
                writeAll(input[1], cases[c].head);
                happensInTime([&] { return unreadBytes(input[0]) == 0 && blockedInRead(reading); });
                writeAll(input[1], cases[c].rest);
            }
        },
        WORKERS, limits, newSolver, input);
    std::string batch;
    for (const Case& c : cases) {
        batch += c.head + c.rest;
    }
    EXPECT_EQ(got, oneThread(batch));
    EXPECT_NE(solvedBy[0], reading) << "the first case streams to a worker";
    for (std::size_t c = 1; c + 1 < CASES; ++c) {
        EXPECT_EQ(solvedBy[c], solvedBy[0]) << "case " << c + 1;
    }
}

} // namespace
