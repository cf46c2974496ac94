// diameter on arbitrary bytes: answered whole or stopped with one clear line, never a crash, a
// stray access or a malformed line (the rules are in batch_check.h).
#include "batch_check.h"
#include "matrix.h"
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
    fuzzcheck::checkBatch(program, {reinterpret_cast<const char*>(data), size});
    return 0;
}
