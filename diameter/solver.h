// All-pairs shortest paths (Floyd-Warshall, in place) and the largest distance of one test case,
// over a solver that owns the matrix and the relaxation's scratch tables for the whole batch.
#pragma once

#include "graphio.h"
#include "matrix.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace diameter {

// Side of the square tiles the relaxation works in.
inline constexpr int32_t TILE = 64;
// Side of the blocks that a compact copy of up to a tile, and a diagonal tile, are worked in.
inline constexpr int32_t BLOCK = 16;

// A case of up to this many vertices is loaded and relaxed in a block of its own, eight rows of
// one vector, and never touches the matrix: its reset is eight vector stores.
inline constexpr int32_t SMALL_CASE = 8;

// The build of the relaxation's loops that a solver runs: Plain, built for any processor of the
// target (on x86-64, eight cells are two SSE2 registers); Narrow, for AVX2 (one 256-bit
// register); Wide, the products of tiles and blocks and the in-order loop of a block in
// AVX-512's 512-bit registers, the other loops as Narrow. All give the same cells.
enum class Vectors : uint8_t { Plain, Narrow, Wide };

// Whether this processor, and the system that saves its registers, runs that build (Plain:
// always).
bool runsVectors(Vectors vectors);

// The widest build it runs.
Vectors widestVectors();

// Where the relaxation works besides the matrix itself; what it holds between test cases
// means nothing.
struct Scratch {
    // A case of more than SMALL_CASE vertices and up to a tile is loaded and relaxed here (and
    // shortestPaths copies such a corner here): at the matrix's 2 KiB row stride the rows of a
    // small corner fall into a handful of cache sets and evict each other.
    alignas(64) int32_t compact[TILE * TILE];
    // The current tile row, tile by tile, so the innermost kernel reads it from level 1 cache.
    alignas(64) int32_t tileRow[graphio::MAX_VERTICES / TILE][TILE * TILE];
    alignas(64) int32_t diagonalTile[TILE * TILE];
};

// Everything diameter keeps across the test cases of a batch: about 1.2 MiB, so it lives on
// the heap, allocated once and reused for every test case.
struct Solver {
    Matrix matrix;
    Scratch scratch;
    // The direct distances of a case of up to SMALL_CASE vertices, row by row, laid out and
    // reset as the matrix's corner would be.
    alignas(32) int32_t small[SMALL_CASE * SMALL_CASE];
    // A disjoint-set forest over the case's vertices, joined by the edges that can lower a
    // cell: parent[v] is v at a root. A case it leaves in more than one tree has a pair no
    // relaxation can bring below UNREACHABLE, so it is answered without the cubic pass. A small
    // case keeps no forest: relaxing it costs less than the forest would.
    int32_t parent[graphio::MAX_VERTICES];
    // A case of up to TILE vertices keeps, in place of the forest, each vertex's neighbours by
    // those edges as bits, and walks them once all are loaded: two independent writes an edge,
    // where the forest's finds chase parents one load after another (D3 took 1.2x as long).
    std::uint64_t neighbours[TILE];
    // Threads that may take a share of a large case's tiles; none on one thread.
    const graphio::Helpers* helpers = nullptr;
    // The build the relaxation runs: the widest this processor runs, unless a test asks for
    // another.
    Vectors vectors = widestVectors();
};

// The test case being loaded, beside the solver's tables: a small value, so that the edge loop
// keeps it in registers.
struct CaseLoad {
    int32_t n = 0;
    int32_t lightestWeight = INT32_MAX; // of the edges added so far
    int32_t trees = 0;                  // of the solver's forest (none for a small case)
};

// Turns the direct distances of the n x n corner into shortest path lengths, capped at
// UNREACHABLE: a pair whose shortest path is UNREACHABLE or longer ends at UNREACHABLE.
// Every cell of the corner's upper triangle (j >= i, all that is read of it, as loadEdge
// keeps it) must lie in 0..UNREACHABLE (no negative edge). Only the upper triangle is sure to
// hold the lengths afterwards.
void shortestPaths(Matrix& matrix, Scratch& scratch, int32_t n, Vectors vectors = widestVectors(),
                   const graphio::Helpers* helpers = nullptr);

// The largest cell of the corner's upper triangle (0 when n is 0), once shortestPaths has run
// on the same corner.
int32_t largestDistance(const Matrix& matrix, int32_t n, Vectors vectors = widestVectors());

// Starts a test case of n vertices (0..MAX_VERTICES) with no edge: the matrix in its reset
// state, or for a small case its own block (the matrix then waits for the next large case).
CaseLoad beginCase(Solver& solver, int32_t n);

// Adds one edge of the test case (endpoints below its n).
void addEdge(Solver& solver, CaseLoad& load, const graphio::Edge& e);

// The test case's answer once all its edges are added: the diameter, or nothing for
// "no solution" (a negative edge, or a pair UNREACHABLE or more apart, or not joined at all).
std::optional<int32_t> finishCase(Solver& solver, CaseLoad load);

// One test case of the batch: reads it into the matrix, writes the diameter or "no solution".
// Returns without writing as soon as `in` reports an error.
void solveCase(Solver& solver, graphio::Reader& in, graphio::Writer& out);

// The solver of one thread that solves test cases, owning a Solver of its own.
graphio::CaseSolvers newSolvers();

// The line solveCase writes for a test case of n vertices and these edges (0-based endpoints
// below n), without its newline.
std::string answerLine(Solver& solver, int32_t n, std::span<const graphio::Edge> edges);

} // namespace diameter
