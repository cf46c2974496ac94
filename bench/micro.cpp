// Microbenchmarks of the three hot loops: the reader, the edge sort and the relaxation.
#include "graphio.h"
#include "matrix.h"
#include "solver.h"

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
