// The batch with several worker threads, for --jobs: the input is cut into jobs of whole test
// cases (or one large case streamed in pieces) found by their headers, each worker solves jobs
// with a solver of its own, and one writer emits their lines strictly in input order. Output,
// error line and exit status are those of the one-thread run; input in flight is bounded.
#pragma once

#include "batch.h"

#include <cstddef>
#include <functional>
#include <string>

namespace graphio {

// The most worker threads --jobs may ask for.
inline constexpr int MOST_WORKERS = 1024;

// Sizes of the work in flight; the defaults are the programs'. Tests lower them so that small
// batches cross every boundary.
struct ParallelLimits {
    std::size_t bundleBytes = std::size_t{1} << 16; // a job of whole test cases
    std::size_t chunkBytes = std::size_t{1} << 18;  // a piece of a large case's stream
    std::size_t chunksAhead = 4;                    // pieces a large case's worker may lag
    std::size_t jobsPerWorker = 4;                  // jobs waiting or unwritten, per worker
    std::int64_t partEdges = std::int64_t{1} << 16; // edges of a part, for a program that splits
    std::size_t scoutBytes = std::size_t{1} << 19;  // a stretch of a file walked ahead (below)
};
// A walk counts where its cases end in 32 bits, up to two stretches from where it starts.
static_assert(ParallelLimits{}.scoutBytes < (std::size_t{1} << 30));

// Runs the batch from `in` (which reads descriptor inputFd) to `out` as runBatch does, with
// `workers` threads (at least 1): the same lines, and returns the first input error in input
// order as runBatch leaves it in `in` ("" when there is none, or when `out` failed first).
// Before `in` blocks for input, every complete test case is answered and written out.
// A batch of one test case that workers would not speed up runs on the calling thread.
std::string runBatchInParallel(Reader& in, int inputFd, Writer& out, const SolverFactory& newSolver,
                               int workers, const ParallelLimits& limits = {});

} // namespace graphio
