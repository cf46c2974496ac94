// Token ends of a stretch of a regular file, read with pread(2), for a large test case that the
// workers of a parallel batch read for themselves: the reading thread learns where its edges
// lie without reading them, the stretches counted at once on several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace graphio {

// The token ends of a stretch: white-space bytes right after a token's byte, and the end of the
// file right after one. Each is given as the file offset of that byte (or of the file's end),
// which is where the token's test case or part of it may end.
struct StretchEnds {
    std::uint64_t ends = 0;               // in the stretch
    std::array<std::uint64_t, 3> first{}; // the offsets of its first three, as far as it has them
    std::uint64_t wantedAt = 0;           // the offset of the end asked for, if it has that many
    std::uint64_t bytes = 0;              // read: fewer than asked when the file ends first
    int errorNumber = 0;                  // of a read that failed, which ends the stretch there
};

// The token ends of the `length` bytes of fd at `from`, and where its `wanted`-th end lies (0:
// none wanted). The byte before `from` is read too, unless the caller knows it for white space.
StretchEnds findEnds(int fd, std::uint64_t from, std::uint64_t length, bool spaceBefore,
                     std::uint64_t wanted);

} // namespace graphio
