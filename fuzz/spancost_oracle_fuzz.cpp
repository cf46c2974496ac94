// spancost against the oracle on small graphs decoded from the fuzz bytes (oracle_check.h).
#include "oracle_check.h"
#include "solver.h"

#include <limits>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh solver per input, so no input's answer depends on an earlier one.
    const auto solver = std::make_unique<spancost::Solver>();
    const fuzzcheck::Program SPANCOST{
        "spancost",
        [&solver = *solver](graphio::Reader& in, graphio::Writer& out) {
            spancost::solveCase(solver, in, out);
        },
        0, std::numeric_limits<std::int64_t>::max()};
    fuzzcheck::checkAgainstOracle(SPANCOST, oracle::spancostLine, {data, size});
    return 0;
}
