// diameter: for each test case of the batch on standard input, the largest shortest-path
// distance between two vertices, or "no solution".
#include "cli.h"
#include "graphio.h"
#include "solver.h"

#include <optional>
#include <string_view>

namespace {

constexpr std::string_view HELP = R"(Usage: diameter < BATCH
       diameter --help | --version

Reads a batch of test cases about weighted undirected graphs from standard
input and writes one line per test case to standard output: the largest
shortest-path distance between two vertices, or "no solution" when some pair
of vertices has no path, the distance is 1061109567 or more, or an edge has a
negative weight (walking it back and forth is a negative cycle).

Input: whitespace-separated decimal integers. First the test count; then for
each test case the vertex count n (0 to 512), the edge count m, and m edges
"x y z": two vertex numbers from 1 to n and a signed 32-bit weight.

Output: one line per test case, in order: the distance or "no solution". A
batch that is not valid gets the lines of the test cases before the bad one,
then one line on standard error that says what was expected, what was found
and where.

Options:
  --help     show this text and exit
  --version  show the version and exit

Exit status:
  0  every test case answered
  1  the batch was not valid, or input could not be read or output written
  2  usage error: an argument other than --help or --version

Example:
  $ printf '2\n3 3\n1 2 5\n2 3 7\n1 3 4\n4 2\n1 2 1\n3 4 1\n' | diameter
  7
  no solution
)";

constexpr cli::Program PROGRAM{"diameter", HELP};

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = cli::settleArguments(PROGRAM, argc, argv)) {
        return *status;
    }
    return graphio::runProgram(PROGRAM.name, diameter::solveCase);
}
