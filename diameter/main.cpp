// diameter: for each test case of the batch on standard input, the largest shortest-path
// distance between two vertices, or "no solution".
#include "cli.h"
#include "graphio.h"
#include "matrix.h"
#include "solver.h"

#include <memory>
#include <optional>
#include <string_view>

namespace {

// What --help says of this program; the usage lines, the input format, the options and the exit
// statuses are the same for both programs and come from cli.
constexpr auto PURPOSE_TEXT =
    cli::FixedText<512>{}
    << R"(Reads a batch of test cases about weighted undirected graphs from standard
input and writes one line per test case to standard output: the largest
shortest-path distance between two vertices, or "no solution" when some pair
of vertices has no path, the distance is )"
    << diameter::UNREACHABLE << R"( or more, or an edge has a
negative weight (walking it back and forth is a negative cycle).
)";
constexpr std::string_view PURPOSE = PURPOSE_TEXT.view();

constexpr std::string_view OUTPUT =
    R"(Output: one line per test case, in order: the distance or "no solution". A
batch that is not valid gets the lines of the test cases before the bad one,
then one line on standard error that says what was expected, what was found
and where.
)";

constexpr std::string_view EXAMPLE =
    R"(  $ printf '2\n3 3\n1 2 5\n2 3 7\n1 3 4\n4 2\n1 2 1\n3 4 1\n' | diameter
  7
  no solution
)";

constexpr cli::Program PROGRAM{"diameter", PURPOSE, OUTPUT, EXAMPLE};

} // namespace

int main(int argc, char* argv[]) {
    const cli::Settled settled = cli::settleArguments(PROGRAM, argc, argv);
    if (settled.exitStatus) {
        return *settled.exitStatus;
    }
    return graphio::runProgram(PROGRAM.name, diameter::newSolvers, settled.workers,
                               [] { graphio::stopOutOfMemory(PROGRAM.name); });
}
