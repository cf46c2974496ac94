// diameter as the fuzz targets run it: its name, its solvers, and the answers it can give
// (distances lie in 0..UNREACHABLE-1).
#pragma once

#include "batch_check.h"
#include "matrix.h"
#include "solver.h"

namespace fuzzcheck {

inline const Program DIAMETER{"diameter", diameter::newSolvers, 0, diameter::UNREACHABLE - 1};

} // namespace fuzzcheck
