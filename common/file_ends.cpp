// The stretch count behind file_ends.h: the stretch is read 64 KiB at a time into a buffer of
// its own, and its token ends are counted a block at a time as the reading thread counts them
// (countEndsInBlocks), or found by its masks (endMasks) where an offset is asked for.
#include "file_ends.h"

#include "descriptor.h"
#include "token_ends.h"
#include "token_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <memory>

namespace graphio {
namespace {

constexpr std::size_t READ_BYTES = std::size_t{1} << 16;

// A read's bytes, with the room after them that the count's last blocks take.
struct alignas(END_BLOCK) ReadRoom {
    std::array<char, READ_BYTES + END_BLOCK> bytes;
};

// One token end more, at `offset`.
void note(StretchEnds& found, std::uint64_t wanted, std::uint64_t offset) {
    ++found.ends;
    if (found.ends <= found.first.size()) {
        found.first[found.ends - 1] = offset;
    }
    if (found.ends == wanted) {
        found.wantedAt = offset;
    }
}

// The ends that a mask of the block at file offset `offset` shows: counted at once, unless one
// of them is to be given by its offset.
void noteMask(StretchEnds& found, std::uint64_t wanted, std::uint64_t offset, std::uint64_t mask) {
    const std::uint64_t count = bitCountSwar(mask);
    const bool named =
        found.ends < found.first.size() || (wanted > found.ends && wanted <= found.ends + count);
    if (!named) {
        found.ends += count;
        return;
    }
    for (; mask != 0; mask &= mask - 1) {
        note(found, wanted, offset + static_cast<std::uint64_t>(std::countr_zero(mask)));
    }
}

// The ends of the group of at most MASK_BLOCKS blocks at block `first` of `bytes`, by their
// masks, the byte before it a token's when tokenBefore.
void noteGroup(StretchEnds& found, std::uint64_t wanted, std::uint64_t offset, const char* bytes,
               std::size_t first, std::size_t count, bool tokenBefore) {
    const char* group = bytes + first * END_BLOCK;
    // endMasks takes the byte before a group for white space.
    if (tokenBefore && isSpace(group[0])) {
        note(found, wanted, offset + first * END_BLOCK);
    }
    std::array<std::uint64_t, MASK_BLOCKS> masks{};
    endMasks(group, count, masks.data());
    for (std::size_t b = 0; b < count; ++b) {
        noteMask(found, wanted, offset + (first + b) * END_BLOCK, masks[b]);
    }
}

// The ends of `size` bytes read into `bytes` (which has END_BLOCK bytes of room after them) from
// file offset `offset`, the byte before them a token's when afterToken. Blocks among which no
// end is to be given by its offset are only counted, by countEndsInBlocks (a block's count
// straight from its white space, with the processor's population count), which stops short of
// the wanted end; the masks take the rest.
void noteBytes(StretchEnds& found, std::uint64_t wanted, std::uint64_t offset, char* bytes,
               std::size_t size, bool afterToken) {
    // A byte that is not white space, after the last, ends no token and makes whole blocks.
    std::fill(bytes + size, bytes + size + END_BLOCK, '0');
    const std::size_t blocks = (size + END_BLOCK - 1) / END_BLOCK;
    std::size_t first = 0;
    bool tokenBefore = afterToken;
    while (first < blocks) {
        if (found.ends >= found.first.size()) {
            const std::size_t left =
                wanted > found.ends ? wanted - found.ends : std::numeric_limits<std::size_t>::max();
            EndCount count{bytes + first * END_BLOCK, left, tokenBefore ? std::size_t{1} : 0};
            countEndsInBlocks(count, bytes + blocks * END_BLOCK,
                              std::numeric_limits<std::size_t>::max());
            found.ends += left - count.tokens;
            first = static_cast<std::size_t>(count.at - bytes) / END_BLOCK;
            tokenBefore = count.tokenBytes > 0;
            if (first == blocks) {
                break;
            }
        }
        const std::size_t count = std::min(MASK_BLOCKS, blocks - first);
        noteGroup(found, wanted, offset, bytes, first, count, tokenBefore);
        first += count;
        tokenBefore = !isSpace(bytes[first * END_BLOCK - 1]);
    }
}

} // namespace

StretchEnds findEnds(int fd, std::uint64_t from, std::uint64_t length, bool spaceBefore,
                     std::uint64_t wanted) {
    StretchEnds found;
    bool afterToken = false;
    if (!spaceBefore && from > 0) {
        char before = ' ';
        const ReadResult got = readAt(fd, &before, 1, from - 1);
        if (got.errorNumber != 0) {
            found.errorNumber = got.errorNumber;
            return found;
        }
        afterToken = !isSpace(before);
    }
    // From the heap, not the stack: the reading thread counts stretches too, and its stack is
    // as large as `ulimit -s` says, where 64 KiB made the count overflow it.
    const auto room = std::make_unique_for_overwrite<ReadRoom>();
    char* const buffer = room->bytes.data();
    while (found.bytes < length) {
        const std::size_t asked = std::min<std::uint64_t>(READ_BYTES, length - found.bytes);
        const ReadResult got = readAt(fd, buffer, asked, from + found.bytes);
        if (got.errorNumber != 0) {
            found.errorNumber = got.errorNumber;
            break;
        }
        if (got.bytes == 0) {
            // The end of the file ends a token as white space does.
            if (afterToken) {
                note(found, wanted, from + found.bytes);
            }
            break;
        }
        const std::size_t size = got.bytes;
        noteBytes(found, wanted, from + found.bytes, buffer, size, afterToken);
        afterToken = !isSpace(buffer[size - 1]);
        found.bytes += size;
    }
    return found;
}

} // namespace graphio
