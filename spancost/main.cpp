// spancost: for each test case of the batch on standard input, the total weight of a minimum
// spanning tree, or "no solution".
#include "graphio.h"
#include "solver.h"

int main() { return graphio::runProgram("spancost", spancost::solveCase); }
