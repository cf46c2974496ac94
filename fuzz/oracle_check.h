// Differential fuzzing: fuzz bytes decoded into small graphs (self-loops, parallel edges, ties,
// extreme and negative weights), the batch of them run through a program's own batch path, and
// every answer line compared with the tests' independent oracle.
#pragma once

#include "batch_check.h"
#include "oracle.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzzcheck {

// One to four test cases, most of up to 12 vertices and 16 edges, some of up to 140 vertices on
// a spanning tree; every byte string decodes to a valid batch, and small changes to the bytes
// make small changes to the graphs.
std::vector<oracle::Graph> decodeGraphs(std::span<const std::uint8_t> bytes);

using OracleLine = std::string (*)(const oracle::Graph& g);

// Aborts unless the program answers every decoded case exactly as the oracle does.
void checkAgainstOracle(const Program& program, OracleLine oracleLine,
                        std::span<const std::uint8_t> bytes);

} // namespace fuzzcheck
