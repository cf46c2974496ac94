// spancost against the oracle on small graphs decoded from the fuzz bytes (oracle_check.h).
#include "oracle_check.h"
#include "solver.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzcheck::Program SPANCOST{"spancost", spancost::solveCase, 0,
                                                 std::numeric_limits<std::int64_t>::max()};
    fuzzcheck::checkAgainstOracle(SPANCOST, oracle::spancostLine, {data, size});
    return 0;
}
