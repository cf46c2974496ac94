// Stage 2 of the bulk tokenizer: stage 1's index of whole tokens turned into numbers, their
// ranges checked, and delivered as whole edges. Whatever it cannot take plainly it leaves,
// from that edge on, to the parser's per-edge path, which also owns every error message.
#pragma once

#include "graph_types.h"
#include "stage1.h"
#include "token_kernels.h"
#include "window_parse.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace graphio::stage2 {

// The value of one indexed token at p, of `length` bytes: a sign first, perhaps (only when
// SIGNS), then digits only, as stage 1 vouches. True when it has 1 to QUICK_DIGITS digits and
// its value lies in range; false leaves it to the general path. p..p+15 must be readable.
template <bool SIGNS>
[[gnu::always_inline]] inline bool tokenValue(const char* p, std::uint32_t length,
                                              window::Range range, int32_t& value) {
    bool negative = false;
    if constexpr (SIGNS) {
        const char sign = *p;
        negative = sign == '-';
        const bool skip = negative || sign == '+';
        p += skip;
        length -= static_cast<std::uint32_t>(skip);
        if (length == 0) {
            return false;
        }
    }
    if (length > QUICK_DIGITS) {
        return false;
    }
    return window::takeIfIn(window::withSign(negative, digitsValue(p, length)), range, value);
}

// Whole edges from the index of the bytes at base, into out: as many as out holds and the
// index has, up to the first edge with a token that tokenValue does not take. `after` is then
// the offset of the white space right after the last edge taken (0 when none is), and
// `refused` says whether a token stopped it.
struct Taken {
    std::size_t edges;
    std::uint32_t after;
    bool refused;
};
Taken takeEdges(const char* base, const stage1::TokenIndex& index, int32_t n, std::span<Edge> out);

} // namespace graphio::stage2
