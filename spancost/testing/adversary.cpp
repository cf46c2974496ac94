// The adversary replays the filter as it was when its samples sat at evenly spaced positions
// (the same std::partition and std::remove_if, driven by the same outcomes) and decides each
// edge only when a round first samples it; an edge not yet decided behaves, in every earlier
// round, as the heavier edge it later becomes.
#include "adversary.h"

#include "keys.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <numeric>
#include <random>
#include <span>

namespace spancost {
namespace {

constexpr int32_t N = graphio::MAX_VERTICES;
// The filter's settings at the time: the block, the size below which it sorts at once, the
// keys it wants per round and the number of samples.
constexpr std::size_t BLOCK = std::size_t{1} << 16;
constexpr std::size_t COMPACT_AT = BLOCK + N;
constexpr std::size_t FILTER_THRESHOLD = 1 << 13;
constexpr std::size_t WANTED = 8 * N;
constexpr std::size_t SAMPLES = 512;
// Each block's weights lie below the heaviest tree edge of the block before, so that no edge
// is dropped as it arrives; a round's edges take 64 weights, the block's star edges lie above.
constexpr int32_t FIRST_BASE = 1000000000;
constexpr int32_t BLOCK_STEP = 200000;
constexpr int32_t ROUND_STEP = 64;
constexpr int32_t STAR_SPREAD = 50000;

struct Replay {
    std::vector<graphio::Edge> edges;
    std::vector<bool> known;
    std::vector<int32_t> parent;
    std::mt19937_64 rng;
};

int32_t root(Replay& r, int32_t v) {
    while (r.parent[static_cast<std::size_t>(v)] != v) {
        v = r.parent[static_cast<std::size_t>(v)];
    }
    return v;
}

std::uint64_t keyOf(const Replay& r, int32_t id) {
    return edgeKey(r.edges[static_cast<std::size_t>(id)]);
}

bool knownAtOrBelow(const Replay& r, int32_t id, std::uint64_t pivot) {
    return r.known[static_cast<std::size_t>(id)] && keyOf(r, id) <= pivot;
}

void decide(Replay& r, int32_t id, graphio::Edge e) {
    r.edges[static_cast<std::size_t>(id)] = e;
    r.known[static_cast<std::size_t>(id)] = true;
}

// One block's filter rounds over `ids` (edge numbers in stream order); returns the accepted
// edges in the order the scan accepted them.
std::vector<int32_t> replayBlock(Replay& r, std::vector<int32_t> ids, int32_t base) {
    std::iota(r.parent.begin(), r.parent.end(), 0);
    std::vector<int32_t> accepted;
    std::span<int32_t> keys(ids);
    int32_t joined = 0;
    while (keys.size() > std::max(FILTER_THRESHOLD, 2 * WANTED) && joined + 1 < N) {
        const std::size_t stride = keys.size() / SAMPLES;
        const std::size_t rank = std::min(SAMPLES - 1, WANTED * SAMPLES / keys.size());
        // The first rank + 1 undecided samples become this round's edges: the chain edge that
        // joins vertex joined + 1, and edges from it back into the chain, which are redundant
        // as soon as the chain edge is taken. Every undecided sample stays heavier.
        std::size_t taken = 0;
        std::uint64_t pivot = 0;
        for (std::size_t i = 0; i < SAMPLES && taken <= rank; ++i) {
            const int32_t id = keys[i * stride];
            if (r.known[static_cast<std::size_t>(id)]) {
                continue;
            }
            const int32_t weight = base + joined * ROUND_STEP + static_cast<int32_t>(taken % 60);
            const int32_t back =
                taken == 0 ? joined
                           : static_cast<int32_t>(r.rng() % static_cast<std::uint64_t>(joined + 1));
            decide(r, id, {back, joined + 1, weight});
            pivot = std::max(pivot, keyOf(r, id));
            ++taken;
        }
        assert(taken == rank + 1);
        const auto light = std::partition(keys.begin(), keys.end(),
                                          [&](int32_t id) { return knownAtOrBelow(r, id, pivot); });
        const auto lightCount = static_cast<std::size_t>(light - keys.begin());
        assert(lightCount == rank + 1);
        std::vector<int32_t> sorted(keys.begin(), light);
        std::sort(sorted.begin(), sorted.end(),
                  [&](int32_t a, int32_t b) { return keyOf(r, a) < keyOf(r, b); });
        for (const int32_t id : sorted) {
            const graphio::Edge& e = r.edges[static_cast<std::size_t>(id)];
            const int32_t a = root(r, e.x);
            const int32_t b = root(r, e.y);
            if (a != b && joined + 1 < N) {
                r.parent[static_cast<std::size_t>(a)] = b;
                ++joined;
                accepted.push_back(id);
            }
        }
        keys = keys.subspan(lightCount);
        if (joined + 1 >= N) {
            break;
        }
        const auto kept = std::remove_if(keys.begin(), keys.end(), [&](int32_t id) {
            const graphio::Edge& e = r.edges[static_cast<std::size_t>(id)];
            return r.known[static_cast<std::size_t>(id)] && root(r, e.x) == root(r, e.y);
        });
        keys = keys.first(static_cast<std::size_t>(kept - keys.begin()));
    }
    assert(joined + 1 == N);
    return accepted;
}

} // namespace

std::vector<graphio::Edge> adversarialEdges(int32_t blocks, std::uint64_t seed) {
    Replay r;
    r.rng.seed(seed);
    r.parent.resize(N);
    std::vector<int32_t> carried; // the spanning forest a compaction keeps
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t base = FIRST_BASE - b * BLOCK_STEP;
        const auto first = static_cast<int32_t>(r.edges.size());
        const auto count = static_cast<int32_t>(COMPACT_AT - carried.size());
        r.edges.resize(r.edges.size() + static_cast<std::size_t>(count));
        r.known.resize(r.edges.size());
        std::vector<int32_t> ids = carried;
        for (int32_t id = first; id < first + count; ++id) {
            ids.push_back(id);
        }
        carried = replayBlock(r, ids, base);
        // What no round sampled joins the chain to the last vertex, heavier than every round.
        for (int32_t id = first; id < first + count; ++id) {
            if (!r.known[static_cast<std::size_t>(id)]) {
                const auto v = static_cast<int32_t>(r.rng() % (N - 1));
                const int32_t weight =
                    base + N * ROUND_STEP + static_cast<int32_t>(r.rng() % STAR_SPREAD);
                decide(r, id, {v, N - 1, weight});
            }
        }
    }
    return r.edges;
}

} // namespace spancost
