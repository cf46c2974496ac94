// spancost as the fuzz targets run it: its name, its solvers, and the answers it can give
// (totals are never negative).
#pragma once

#include "batch_check.h"
#include "solver.h"

#include <limits>

namespace fuzzcheck {

inline const Program SPANCOST{"spancost", spancost::newSolvers, 0,
                              std::numeric_limits<std::int64_t>::max()};

} // namespace fuzzcheck
