// diameter: for each test case of the batch on standard input, the largest shortest-path
// distance between two vertices, or "no solution".
#include "graphio.h"
#include "solver.h"

int main() { return graphio::runProgram("diameter", diameter::solveCase); }
