// Runs of the parallel batch held to the one-thread batch, for its tests: a solver that sums
// each case's numbers (so that every number read shows in the lines), the batch on one thread
// and on workers from memory, a file or a pipe, random and spoiled batches, and a look at what
// a thread of this process is doing, as the kernel shows it.
#pragma once

#include "graphio.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/types.h>

namespace paralleltest {

// What an edge adds to a case's sum: each of its numbers shows in it.
std::uint64_t edgeValue(const graphio::Edge& e);

// The solver's answer for a case whose header is read already: a sum of its counts and its edges
// in input order, written when the case reads whole.
void sumCaseAfter(graphio::CaseHeader header, graphio::Reader& in, graphio::Writer& out);

// sumCaseAfter from the case's header on.
void sumCase(graphio::Reader& in, graphio::Writer& out);

// More edges, as many as `edges` says, folded into a part's summary so far, {sum, power}.
graphio::PartSummary foldEdges(graphio::Reader& in, int32_t n, graphio::PartEdges& edges,
                               graphio::PartSummary summary);

// Solvers that fold their parts' sums, each set into a sum of its own.
void foldSumsOfParts(graphio::CaseSolvers& solvers);

// Solvers of sumCase that split nothing.
graphio::CaseSolvers newSumSolver();

// A solver that splits large cases into parts and hands pieces of each case to helpers.
graphio::CaseSolvers newSplittingSumSolver();

// What a batch gives: its lines, and its first error ("" when none).
struct Outcome {
    std::string lines;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& outcome);

// The batch on one thread, from memory.
Outcome oneThread(const std::string& bytes);

// A regular file of the bytes, at offset 0.
int fileOf(const std::string& bytes);

// The batch on one thread from descriptor `input`, read in blocks of blockSize, into `out`:
// the reader flushes before each read, as the programs' does. Its input error, "" when none.
std::string oneThreadFrom(int input, graphio::Writer& out, std::size_t blockSize);

// The bytes as a regular file on a descriptor of their own, read in blocks of blockSize.
Outcome parallel(const std::string& bytes, int workers, const graphio::ParallelLimits& limits,
                 std::size_t blockSize, const graphio::SolverFactory& newSolver);

// `cases` cases of 1 to 20 vertices and up to mostEdges edges, with white space of every kind
// between the numbers.
std::string randomBatch(std::mt19937_64& rng, int cases, int mostEdges);

// One byte of the batch made wrong, or the batch cut short: every kind of error at every kind
// of place (a count, an endpoint, a weight, the white space, the end).
std::string spoiled(std::mt19937_64& rng, std::string text);

// A batch of cases of 700 to 900 edges (many to a stretch walked ahead), or of other counts, a
// header or an edge a line, in one of these ways of breaking that layout: a stretch's guess at
// its first header must then be found wrong, or the walk stop short, and the cases go the
// general way.
enum class Layout {
    LINES,           // a header or an edge a line, as most batches come
    CRLF,            // the same with CRLF line ends
    BLANK_LINES,     // now and then a blank line, or white space before a header
    SPLIT_EDGES,     // now and then an edge over two lines, the first of two tokens like a header
    CASES_ON_A_LINE, // now and then a case's header on the line of the last edge before it
    LONG_GAP         // once, white space longer than two stretches between two cases
};

// With `caseEnds`, the offset of the line end after each case's last edge. Cases of more edges
// reach further past a stretch's end than a walk reads at first.
std::string largeCasesBatch(std::mt19937_64& rng, int cases, Layout layout,
                            std::vector<std::size_t>* caseEnds = nullptr, int leastEdges = 700,
                            int mostEdges = 900);

// Limits under which batches of a few hundred kilobytes are walked ahead in many stretches.
graphio::ParallelLimits scoutedInSmallStretches();

// Whether thread `tid` of this process is in one of the system calls `calls`, as the kernel
// shows it.
bool inSystemCall(pid_t tid, std::initializer_list<long> calls);

// Whether thread `tid` of this process is blocked in read(2), as the kernel shows it.
bool blockedInRead(pid_t tid);

// Whether `happened` comes true; only a fault keeps it from that, so after 10 s it gives up.
bool happensInTime(const std::function<bool()>& happened);

// Bytes written into a pipe that no one has read yet.
int unreadBytes(int readEnd);

// Writes all of `bytes` into the pipe's end `fd`.
void writeAll(int fd, const std::string& bytes);

// The batch run on `workers` workers from the pipe `ends`, which `feed` writes on a thread of
// its own and then closes.
Outcome parallelFromPipeFedBy(const std::function<void()>& feed, int workers,
                              const graphio::ParallelLimits& limits,
                              const graphio::SolverFactory& newSolver, int ends[2]);

// The batch run on `workers` workers from a pipe that holds `firstBytes`; once `firstJobStarted`
// comes true, another thread writes `restBytes` and closes the pipe.
Outcome parallelFromPipe(const std::string& firstBytes, const std::string& restBytes,
                         const std::atomic<bool>& firstJobStarted, int workers,
                         const graphio::ParallelLimits& limits,
                         const graphio::SolverFactory& newSolver, int ends[2],
                         std::atomic<bool>& restWritten);

} // namespace paralleltest
