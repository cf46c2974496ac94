// Small test cases found many at a time by the reading thread: from masks of the token ends of
// 4 KiB of input, a walk over the headers finds where each case ends without parsing it, and
// whole runs of them join the bundle at once.
#include "parallel_splitter.h"

#include "graph_types.h"
#include "processor.h"
#include "token_ends.h"
#include "token_kernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace graphio::parallel {

std::int64_t plainCount(const char* from, const char* end) {
    std::int64_t value = 0;
    std::int64_t scale = 1;
    const char* p = end;
    for (int digits = 0; p > from && !isSpace(p[-1]); ++digits, --p, scale *= 10) {
        if (digits == 10 || !isDigit(p[-1])) {
            return -1;
        }
        value += (p[-1] - '0') * scale;
    }
    return p == end ? -1 : value;
}

namespace {

// A walk over the token ends of endMasks: the ends not yet passed of the block it is in.
struct EndWalk {
    const std::uint64_t* masks;
    std::size_t blocks;
    std::size_t block;
    std::uint64_t left;
};

// Passes `ends` more token ends (at least 1): the offset of the last one from the masks' first
// byte, or -1 when the masks end first. Whole blocks are passed by their counts.
template <std::uint32_t (*bitCount)(std::uint64_t)>
[[gnu::always_inline]] inline std::ptrdiff_t passEnds(EndWalk& walk, std::uint64_t ends) {
    for (std::uint64_t inBlock = bitCount(walk.left); ends > inBlock;
         inBlock = bitCount(walk.left)) {
        ends -= inBlock;
        if (++walk.block == walk.blocks) {
            return -1;
        }
        walk.left = walk.masks[walk.block];
    }
    for (; ends > 1; --ends) {
        walk.left &= walk.left - 1;
    }
    const auto at =
        static_cast<std::ptrdiff_t>(walk.block) * END_BLOCK + std::countr_zero(walk.left);
    walk.left &= walk.left - 1;
    return at;
}

// The cases that lie whole in the masked bytes at `from`, up to `most` of them: the offset of
// each one's end (the white space after its last token) in `ends`, and how many there are.
struct SmallCases {
    const char* from;
    const std::uint64_t* masks;
    std::size_t blocks;
    std::size_t most;
    std::int64_t mostEdges; // a case with more goes the general way
    std::uint32_t* ends;
};

// Walks the headers: a case of m edges ends 2 + 3m tokens on. It stops before a case that
// crosses the masked bytes' end, or whose header is not two plain counts in range.
template <std::uint32_t (*bitCount)(std::uint64_t)>
[[gnu::always_inline]] inline std::size_t walkCases(const SmallCases& cases) {
    EndWalk walk{cases.masks, cases.blocks, 0, cases.masks[0]};
    const char* taken = cases.from;
    std::size_t found = 0;
    while (found < cases.most) {
        const std::ptrdiff_t nEnd = passEnds<bitCount>(walk, 1);
        const std::ptrdiff_t mEnd = nEnd < 0 ? -1 : passEnds<bitCount>(walk, 1);
        if (mEnd < 0) {
            break;
        }
        const std::int64_t n = plainCount(taken, cases.from + nEnd);
        const std::int64_t m = plainCount(cases.from + nEnd, cases.from + mEnd);
        if (n < 1 || n > MAX_VERTICES || m < 0 || m > cases.mostEdges) {
            break;
        }
        const std::ptrdiff_t last =
            m == 0 ? mEnd : passEnds<bitCount>(walk, 3 * static_cast<std::uint64_t>(m));
        if (last < 0) {
            break;
        }
        cases.ends[found++] = static_cast<std::uint32_t>(last);
        taken = cases.from + last;
    }
    return found;
}

#if defined(__x86_64__)
[[gnu::target("popcnt,bmi")]] std::size_t walkCasesWithBitInstructions(const SmallCases& cases) {
    return walkCases<bitCountInstruction>(cases);
}
#endif

// walkCases with the processor's population count and lowest-bit clear where it has them.
std::size_t findSmallCases(const SmallCases& cases) {
#if defined(__x86_64__)
    if (runsPopcntAndBmi()) {
        return walkCasesWithBitInstructions(cases);
    }
#endif
    return walkCases<bitCountSwar>(cases);
}

} // namespace

// Takes the cases that lie whole in the next MASK_BLOCKS blocks of the current block, as far as
// their headers are two plain counts, from the masks of their token ends. True when it took any.
// What it leaves (a case that crosses the masked bytes' end, a header whose counts are not plain,
// a case to split into parts) is the general path's, which also leaves every error to the worker
// that parses the case, as this does: a job's bytes are the same whichever path found its cases'
// ends.
bool Splitter::takeSmallRun(int32_t testNo) {
    const char* from = in.pos();
    const auto blocks =
        std::min(static_cast<std::size_t>(in.end() - from) / END_BLOCK, MASK_BLOCKS);
    if (blocks == 0) {
        return false;
    }
    endMasks(from, blocks, endMask.data());
    const std::int64_t mostEdges =
        mine.solvePart ? limits.partEdges : std::numeric_limits<int32_t>::max();
    const std::size_t found = findSmallCases(
        {from, endMask.data(), blocks, static_cast<std::size_t>(testNo - caseNumber + 1),
         std::min(mostEdges, std::int64_t{std::numeric_limits<int32_t>::max()}), caseEnds.data()});
    takeFound(from, found);
    return found > 0;
}

// Adds the `found` cases whose ends caseEnds holds (as offsets from `from`) to the bundle, many
// at a time: a bundle is handed out at the first of them that takes it to bundleBytes, as
// finishCase would, so only those cases cost more than a count.
void Splitter::takeFound(const char* from, std::size_t found) {
    const std::uint32_t* ends = caseEnds.data();
    for (std::size_t i = 0; i < found && !stopped;) {
        // The bundle reaches bundleBytes at the case that ends `room` bytes or more from `from`.
        const std::size_t gathered = gatheredBytes();
        const std::size_t reach = limits.bundleBytes + static_cast<std::size_t>(in.pos() - from);
        const std::size_t room = reach > gathered ? reach - gathered : 0;
        const std::uint32_t* filling =
            std::lower_bound(ends + i, ends + found, static_cast<std::uint32_t>(room));
        const std::size_t last =
            filling == ends + found ? found - 1 : static_cast<std::size_t>(filling - ends);
        if (bundleCases == 0) {
            bundleCasesBefore = caseNumber - 1;
        }
        const auto cases = static_cast<int32_t>(last + 1 - i);
        bundleCases += cases;
        caseNumber += cases;
        in.advanceTo(from + ends[last]);
        caseOffset = gatheredBytes();
        if (caseOffset >= limits.bundleBytes) {
            dispatchBundle(false);
        }
        i = last + 1;
    }
}

// Runs of cases found by their token ends, one run after another while each takes some.
void Splitter::takeSmallCases(int32_t testNo) {
    while (caseNumber <= testNo && !stopped && takeSmallRun(testNo)) {
    }
}

} // namespace graphio::parallel
