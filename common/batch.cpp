// The batch driver behind batch.h.
#include "batch.h"

#include "descriptor.h"
#include "parallel_batch.h"
#include "parser.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

namespace graphio {
namespace {

// How far the C library's heaps grow at a time, and the largest block they serve (a larger
// one is a mapping of its own), with worker threads.
constexpr int HEAP_STEP = 4 << 20;
// How much free room at a heap's top it keeps, with worker threads.
constexpr int HEAP_KEPT = 64 << 20;
// The stack a worker thread is given. A worker's frames are small (the largest a few KiB), so
// this leaves a wide margin: every test passed with a quarter of it under the address
// sanitizer, when a stretch's count still kept a buffer of 64 KiB on the stack.
constexpr std::size_t WORKER_STACK = std::size_t{1} << 20;

// With worker threads, every change to the process's mappings (a heap that grows or shrinks, a
// buffer mapped and unmapped) holds up the page faults of every thread until it is done, and the
// threads fault in fresh memory all through their first jobs: their tables, their buffers. So
// every thread takes its memory from the one main heap, where a heap of each worker's own would
// be mapped (and then grown) as the worker starts, while the workers started before it fault
// through their first stretches: D3 ran 1.10x to 1.13x as fast at --jobs 0. The heap grows in
// large steps, buffers of up to a few MiB come from it, and freed room is kept for the next job.
// Workers allocate little once started (their buffers are kept), so its one lock costs them no
// measurable time, S1's and S2's parts included. The one-thread run keeps the library's defaults
// and their smaller peak.
void growHeapsInLargeSteps() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, HEAP_STEP);
    mallopt(M_MMAP_THRESHOLD, HEAP_STEP);
    mallopt(M_TRIM_THRESHOLD, HEAP_KEPT);
#endif
}

// Each worker's stack is given back to the system as the worker ends, and once the stacks of
// the workers ended so far pass the C library's cache of them (40 MiB), the thread that joins
// a worker unmaps its stack too, while the others still run: 14 stacks of the usual 8 MiB took
// joining 0.7 to 0.8 ms at the end of D3 at --jobs 0, against 0.4 to 0.6 ms at 1 MiB. The size
// is the same whatever the limit on the main thread's stack (`ulimit -s`), which the C library
// otherwise gives every thread: a worker needs the same under any limit.
void setWorkerStacks() {
#ifdef __GLIBC__
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) {
        return;
    }
    if (pthread_attr_setstacksize(&attributes, WORKER_STACK) == 0) {
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
#endif
}

// What a thread that runs out of memory after the first does: the first one ends the program.
[[noreturn]] void waitForTheEnd() {
    for (;;) {
        ::pause();
    }
}

} // namespace

void stopOutOfMemory(const char* program) {
    if (std::set_new_handler(waitForTheEnd) == waitForTheEnd) {
        waitForTheEnd();
    }
    // Composed here, since nothing more can be allocated.
    constexpr std::string_view TAIL = ": error: out of memory\n";
    std::array<char, 128> line{};
    const std::string_view name(program, std::min(std::strlen(program), line.size() - TAIL.size()));
    char* const end =
        std::copy(TAIL.begin(), TAIL.end(), std::copy(name.begin(), name.end(), line.begin()));
    exitBetweenWrites(STDERR_FILENO,
                      std::string_view(line.data(), static_cast<std::size_t>(end - line.begin())),
                      1);
}

void forEachTask(const Helpers* helpers, std::size_t count,
                 const std::function<void(std::size_t)>& task) {
    if (helpers != nullptr && helpers->forEach) {
        helpers->forEach(count, task);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        task(i);
    }
}

void runBatch(Reader& in, Writer& out, const CaseSolver& solveCase) {
    int32_t testNo = readTestCount(in);
    while (testNo > 0 && ok(in) && ok(out)) {
        --testNo;
        in.beginCase();
        solveCase(in, out);
    }
}

std::string batchReport(const char* program, const Reader& in, const Writer& out) {
    return batchReport(program, in.error(), out);
}

std::string batchReport(const char* program, std::string_view inputError, const Writer& out) {
    std::string report;
    if (!inputError.empty()) {
        report += std::string(program) + ": error: ";
        report += inputError;
        report += "\n";
    }
    if (!ok(out)) {
        report += std::string(program) +
                  ": error: cannot write standard output: " + std::strerror(out.errorNumber()) +
                  "\n";
    }
    return report;
}

int finishBatch(const char* program, Reader& in, Writer& out) {
    return finishBatch(program, in.error(), out);
}

int finishBatch(const char* program, std::string_view inputError, Writer& out) {
    out.flush();
    const std::string report = batchReport(program, inputError, out);
    if (report.empty()) {
        return 0;
    }
    // Nothing more can be done if standard error is gone too.
    [[maybe_unused]] const int ignored = writeAll(STDERR_FILENO, report);
    return 1;
}

int runProgram(const char* program, const SolverFactory& newSolver, int workers,
               std::new_handler outOfMemory) {
    // A reader that goes away early is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    Writer out = Writer::toDescriptor(STDOUT_FILENO);
    Reader in = Reader::fromDescriptor(STDIN_FILENO, [&out] {
        out.flush();
        return out.ok();
    });
    std::string inputError;
    if (workers == 0) {
        runBatch(in, out, newSolver().solveCase);
        inputError = in.error();
    } else {
        // Fed through a pipe of the usual 64 KiB, the reading thread would wait for its writer
        // every 64 KiB, and the workers with it: the pipe, not the workers, would set the pace.
        // Its reads still take no more than the pipe held before: where one thread's reads
        // fall decides which lines it writes before a failed write stops it, and so whether it
        // still reaches a bad test case beyond them.
        if (const std::size_t held = widenPipe(STDIN_FILENO); held > 0) {
            in.readAtMost(held);
        }
        growHeapsInLargeSteps();
        setWorkerStacks();
        // One thread needs a few MiB, and an allocation that fails there unwinds to an abort,
        // as it always has. Workers need far more (each a stack and tables of its own), and an
        // allocation may fail on any thread in the middle of any job, where unwinding would
        // leave the others waiting on it: the program ends at once, with a clear error.
        std::set_new_handler(outOfMemory);
        inputError = runBatchInParallel(in, STDIN_FILENO, out, newSolver, workers);
    }
    // Only a whole batch ends at a known place: after an error the rest is not worth reading.
    if (inputError.empty() && ok(in) && ok(out)) {
        in.returnUnread();
    }
    return finishBatch(program, inputError, out);
}

} // namespace graphio
