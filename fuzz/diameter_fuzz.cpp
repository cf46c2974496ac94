// diameter on arbitrary bytes: answered whole or stopped with one clear line, never a crash, a
// stray access or a malformed line (the rules are in batch_check.h).
#include "diameter_program.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::checkBatch(fuzzcheck::DIAMETER, {reinterpret_cast<const char*>(data), size});
    return 0;
}
