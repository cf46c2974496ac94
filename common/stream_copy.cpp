// The copies behind stream_copy.h: SSE2 streaming stores, which every x86-64 processor has, for
// the aligned middle of the destination, and ordinary copies for its ends.
#include "stream_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace graphio {

void copyPlainly(char* to, const char* from, std::size_t n) {
    // An empty buffer may have no storage, and memcpy may not be given a null pointer.
    if (n > 0) {
        std::memcpy(to, from, n);
    }
}

#if defined(__x86_64__)

namespace {

constexpr std::size_t LANE = 16;
constexpr std::size_t LINE = 4 * LANE;

void streamLine(char* to, const char* from) {
    for (std::size_t lane = 0; lane < LINE; lane += LANE) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + lane));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + lane), bytes);
    }
}

} // namespace

void copyBypassingCache(char* to, const char* from, std::size_t n) {
    if (n == 0) {
        return;
    }
    // Streaming stores need an aligned destination: the bytes up to a 16-byte boundary go first.
    const std::size_t head =
        std::min(n, (LANE - reinterpret_cast<std::uintptr_t>(to) % LANE) % LANE);
    std::memcpy(to, from, head);
    std::size_t done = head;
    for (; n - done >= LINE; done += LINE) {
        streamLine(to + done, from + done);
    }
    std::memcpy(to + done, from + done, n - done);
    _mm_sfence();
}

#else

void copyBypassingCache(char* to, const char* from, std::size_t n) {
    copyPlainly(to, from, n);
}

#endif

} // namespace graphio
