// The batch driver that is the whole of each program's main: the test count, the loop over the
// test cases with one program's solver, the report of what went wrong and the exit status.
#pragma once

#include "graph_types.h"
#include "reader.h"
#include "writer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graphio {

// One program's handling of one test case: reads its header and edges from `in` and writes
// exactly one line, or returns early without writing as soon as `in` reports an error. A
// callable, so that a solver object that owns its tables can be bound to it.
using CaseSolver = std::function<void(Reader& in, Writer& out)>;

// Runs the whole batch: the test count, then every test case, stopping at the first error of
// either stream. Returns without reading anything after the last test case.
void runBatch(Reader& in, Writer& out, const CaseSolver& solveCase);

// What went wrong with the batch as "<program>: error: ...\n" lines, or "" when nothing did.
// Call it after the final flush, so a failed last write is in it.
std::string batchReport(const char* program, const Reader& in, const Writer& out);

// The same for an input error given as its message ("" for none).
std::string batchReport(const char* program, std::string_view inputError, const Writer& out);

// Flushes the output and turns the outcome into the exit status (0 or 1); a failure is also
// reported, as batchReport has it, on standard error.
int finishBatch(const char* program, Reader& in, Writer& out);
int finishBatch(const char* program, std::string_view inputError, Writer& out);

// Threads that a solver may hand independent pieces of one test case's work to.
struct Helpers {
    // Runs task(0) to task(count - 1), perhaps several at once, and returns when all are done.
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)> forEach;
};

// task(0) to task(count - 1) on the helpers, or one after another here when there are none.
void forEachTask(const Helpers* helpers, std::size_t count,
                 const std::function<void(std::size_t)>& task);

// A summary of part of a test case's edges, in a program's own words.
using PartSummary = std::vector<std::uint64_t>;

// What the parts of one test case share while they are solved, in a program's own words: it
// starts at its largest value, and a part may lower it to what the edges it has seen show, so
// that the parts solved after it skip work that cannot change the case's answer. A part that the
// batch may yet drop (its bytes a guess) lowers a copy, which goes into the case's bound only
// once the part is known to be the case's.
using PartBound = std::atomic<std::uint64_t>;

// Lowers the bound to `found`, unless it is lower already: whichever part finds a lower value,
// none is lost to another's, whatever order they finish in.
inline void lowerBound(PartBound& bound, std::uint64_t found) {
    std::uint64_t shown = bound.load(std::memory_order_relaxed);
    while (found < shown && !bound.compare_exchange_weak(shown, found, std::memory_order_relaxed)) {
    }
}

// The edges a part is to read: `count` of them; or, when upToEnd, whole edges until its input
// ends before one, at most `count`, and then `count` is set to how many were read.
struct PartEdges {
    std::int64_t count = 0;
    bool upToEnd = false;
};

// What a program solves test cases with, one set for each thread that solves them. Besides the
// whole-case solver a program may solve a large case in parts: the edges of each part (read
// after the parts before it) into a summary, the parts of one case sharing one bound; the
// summaries folded in input order as they come, the first part's starting the case afresh;
// and the case's line from what is folded. All three empty when it does not. With worker
// threads, useHelpers (if set) is given threads that its solver may hand pieces of a large
// case to.
struct CaseSolvers {
    CaseSolver solveCase;
    std::function<PartSummary(Reader& in, int32_t n, PartEdges& edges, PartBound& bound)> solvePart;
    std::function<void(CaseHeader header, bool first, const PartSummary& part)> foldPart;
    std::function<void(Writer& out, CaseHeader header)> writeFolded;
    std::function<void(const Helpers& helpers)> useHelpers;
};

// Makes solvers that own tables of their own.
using SolverFactory = std::function<CaseSolvers()>;

// The whole of a program's main: standard streams, the batch, the exit status. With workers 0
// the batch runs on this thread with one solver from newSolver, else on that many worker
// threads, with the same output, error and exit status; there an allocation that fails, on any
// thread, calls outOfMemory (which stopOutOfMemory serves). After a whole batch, a standard
// input that is a regular file is left just after the last test case's last byte, for whoever
// reads it next.
int runProgram(const char* program, const SolverFactory& newSolver, int workers,
               std::new_handler outOfMemory);

// Ends the program at once with "<program>: error: out of memory" on standard error and exit
// status 1: the lines not yet written are lost. Only the first thread to call it writes the
// line; any other waits for the end.
[[noreturn]] void stopOutOfMemory(const char* program);

} // namespace graphio
