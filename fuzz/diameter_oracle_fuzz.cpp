// diameter against the oracle on small graphs decoded from the fuzz bytes (oracle_check.h).
#include "diameter_program.h"
#include "oracle_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::checkAgainstOracle(fuzzcheck::DIAMETER, oracle::diameterLine, {data, size});
    return 0;
}
