// What must hold for one program on any bytes at all, checked the way main runs the batch: the
// reader over the bytes, the program's own test-case solver, the writer into a buffer. A broken
// rule prints what broke and aborts, which libFuzzer records as a crash with the input.
#pragma once

#include "graphio.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzcheck {

struct Program {
    const char* name;
    graphio::SolverFactory newSolvers; // fresh ones for every run, as a fresh process has
    // The numbers this program can answer with: spancost's totals are never negative,
    // diameter's distances lie in 0..UNREACHABLE-1.
    std::int64_t lowest;
    std::int64_t highest;
};

struct BatchResult {
    std::string out;    // standard output
    std::string report; // what finishBatch would write to standard error
    int32_t lastCase;   // number of the last test case begun, 0 if none
};

// Runs the batch over memory, checks every rule on its outcome, and checks that the same bytes
// read through a descriptor in small blocks, or by worker threads, give exactly the same
// outcome.
BatchResult checkBatch(const Program& program, std::string_view bytes);

// Aborts with `what` and the input when `holds` is false.
void require(bool holds, const char* what, std::string_view bytes);

} // namespace fuzzcheck
