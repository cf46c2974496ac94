// diameter against the oracle on small graphs decoded from the fuzz bytes (oracle_check.h).
#include "matrix.h"
#include "oracle_check.h"
#include "solver.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh solver per input, as a fresh process would have.
    const auto solver = std::make_unique<diameter::Solver>();
    const fuzzcheck::Program program{"diameter",
                                     [&solver](graphio::Reader& in, graphio::Writer& out) {
                                         diameter::solveCase(*solver, in, out);
                                     },
                                     0, diameter::UNREACHABLE - 1};
    fuzzcheck::checkAgainstOracle(program, oracle::diameterLine, {data, size});
    return 0;
}
