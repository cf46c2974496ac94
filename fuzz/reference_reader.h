// The batch as a plain reader sees it, written as simply as it can be and sharing no code
// with the programs' reader: the input split at white space, each token judged whole, the
// grammar walked number by number. The fuzz targets hold the real reader to it: the same
// numbers, the same verdict, the same error at the same place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzcheck {

struct ReferenceBatch {
    // Every number read, in input order: the test count, then each case's n and m, and its
    // edges' x, y, z with endpoints as written (1-based); a header or edge only when all of its
    // numbers are good, so none of the bad one's.
    std::vector<std::int64_t> numbers;
    std::int32_t casesRead = 0; // test cases read whole
    std::string error;          // the first error as the reader words it; "" when none
};

ReferenceBatch readReference(std::string_view bytes);

} // namespace fuzzcheck
