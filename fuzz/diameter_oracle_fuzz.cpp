// diameter against the oracle on small graphs decoded from the fuzz bytes (oracle_check.h).
#include "matrix.h"
#include "oracle_check.h"
#include "solver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzcheck::Program DIAMETER{"diameter", diameter::solveCase, 0,
                                                 diameter::UNREACHABLE - 1};
    fuzzcheck::checkAgainstOracle(DIAMETER, oracle::diameterLine, {data, size});
    return 0;
}
