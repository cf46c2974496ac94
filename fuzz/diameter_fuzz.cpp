// diameter on arbitrary bytes: answered whole or stopped with one clear line, never a crash, a
// stray access or a malformed line (the rules are in batch_check.h).
#include "batch_check.h"
#include "matrix.h"
#include "solver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzcheck::Program DIAMETER{"diameter", diameter::solveCase, 0,
                                                 diameter::UNREACHABLE - 1};
    fuzzcheck::checkBatch(DIAMETER, {reinterpret_cast<const char*>(data), size});
    return 0;
}
