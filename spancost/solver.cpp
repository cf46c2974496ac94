// Kruskal's scan over packed edge keys. Only the order of the keys matters to the answer, and
// a spanning tree's total is the same whichever tree of equal total is found, so the scan
// stops at n - 1 accepted edges and never sorts edges that can no longer be accepted.
#include "solver.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace spancost {
namespace {

// Up to this many keys are placed by rank: comparing every pair costs less than any set-up.
constexpr std::size_t FEW_KEYS = 16;
// Up to this many vertices, a case of FEW_KEYS keys at most takes the scan of fewKeysTreeCost.
constexpr int32_t FEW_VERTICES = 16;
// Below this many keys (and above FEW_KEYS) sortByTopBits sorts them, from here on the radix
// sort over every digit.
constexpr std::size_t RADIX_THRESHOLD = 1 << 12;
// Up to this many keys are sorted and scanned at once; above, a pivot cuts off the lightest.
constexpr std::size_t FILTER_THRESHOLD = 1 << 13;
// The first round's share of keys below the pivot aims at this many edges per vertex: a random
// dense graph is spanned by far fewer. Each further round aims at twice the share before, so
// a graph that needs more costs at most a few rounds before the rest is sorted at once.
constexpr std::size_t KEPT_PER_VERTEX = 8;
constexpr std::size_t SAMPLES = 512;

// A handful of keys in ascending order, written to `sorted`, without a branch on them: each
// key's place is the number of keys below it and of equal keys before it, all pairs compared
// at once. An insertion sort here mispredicts about every other comparison.
void placeFewKeys(std::span<const std::uint64_t> keys, std::span<std::uint64_t, FEW_KEYS> sorted) {
    assert(keys.size() <= FEW_KEYS);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint64_t key = keys[i];
        std::size_t place = 0;
        for (std::size_t j = 0; j < i; ++j) {
            place += static_cast<std::size_t>(keys[j] <= key);
        }
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            place += static_cast<std::size_t>(keys[j] < key);
        }
        sorted[place] = key;
    }
}

// placeFewKeys in place.
void sortFewKeys(std::span<std::uint64_t> keys) {
    std::array<std::uint64_t, FEW_KEYS> sorted;
    placeFewKeys(keys, sorted);
    std::copy_n(sorted.begin(), keys.size(), keys.begin());
}

// Sorts keys with the stream's scratch space.
void sortKeys(EdgeStream& scratch, std::span<std::uint64_t> keys) {
    if (keys.size() <= FEW_KEYS) {
        sortFewKeys(keys);
        return;
    }
    if (scratch.spare.size() < keys.size()) {
        scratch.spare.resize(keys.size());
    }
    if (keys.size() < RADIX_THRESHOLD) {
        sortByTopBits(keys, std::span(scratch.spare).first(keys.size()));
        return;
    }
    scratch.filterWork += keys.size();
    radixSort(keys, std::span(scratch.spare).first(keys.size()), scratch.counts);
}

struct Scan {
    Forest& forest;
    Trees& trees;
    std::int64_t total = 0;
    int32_t joined = 0; // the first `joined` of trees.accepted are the scan's tree so far
};

// Every vertex below n a tree of its own, and the forest's roots likewise.
void resetTrees(Scan& scan, int32_t n) {
    resetForest(scan.forest, n);
    for (int32_t v = 0; v < n; ++v) {
        scan.trees.size[static_cast<std::size_t>(v)] = 1;
        scan.trees.nextMember[static_cast<std::size_t>(v)] = v;
    }
    scan.trees.moved = 0;
}

// a when `pick` holds, otherwise b, by a mask: for a plain choice here the compiler emits a
// jump, and these choices follow no pattern a predictor can learn.
constexpr int32_t choose(bool pick, int32_t a, int32_t b) {
    return b ^ ((a ^ b) & -static_cast<int32_t>(pick));
}

// Joins the trees of roots a and b (a != b): the smaller hangs under the larger's root, and
// each of its vertices is pointed straight at that root. Which tree is the smaller follows no
// pattern, so it is chosen by masks. Returns the vertex count of the tree that moved.
int32_t joinTrees(Forest& forest, Trees& trees, int32_t a, int32_t b) {
    auto& size = trees.size;
    auto& next = trees.nextMember;
    const auto at = [](int32_t v) { return static_cast<std::size_t>(v); };
    const int32_t sizeA = size[at(a)];
    const int32_t sizeB = size[at(b)];
    const bool aLarger = sizeA > sizeB;
    const int32_t small = choose(aLarger, b, a);
    const int32_t large = a ^ b ^ small;
    const int32_t moving = choose(aLarger, sizeB, sizeA);
    linkRoots(forest, small, large);
    int32_t member = next[at(small)];
    for (int32_t left = moving - 1; left > 0; --left) {
        pointAtRoot(forest, member, large);
        member = next[at(member)];
    }
    std::swap(next[at(small)], next[at(large)]); // the two rings become one
    size[at(large)] = sizeA + sizeB;
    return moving;
}

// Kruskal's step over sorted keys, until the tree is complete.
void scanSorted(std::span<const std::uint64_t> keys, int32_t n, Scan& scan) {
    // The scan's state in locals: kept in the Scan, it would go back to memory at every join.
    Forest& forest = scan.forest;
    Trees& trees = scan.trees;
    std::int64_t total = scan.total;
    int32_t joined = scan.joined;
    std::uint64_t moved = trees.moved;
    for (const std::uint64_t key : keys) {
        if (joined + 1 >= n) {
            break;
        }
        const int32_t rootX = rootOfFlat(forest, keyX(key));
        const int32_t rootY = rootOfFlat(forest, keyY(key));
        if (rootX != rootY) {
            total += keyZ(key);
            moved += static_cast<std::uint64_t>(joinTrees(forest, trees, rootX, rootY));
            trees.accepted[static_cast<std::size_t>(joined)] = key;
            ++joined;
        }
    }
    scan.total = total;
    scan.joined = joined;
    trees.moved = moved;
}

// The next number of the stream's own splitmix64 sequence.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// A key such that about `wanted` of the keys are at or below it, from samples at random
// positions: no order of the keys can put chosen keys where the samples fall.
std::uint64_t pivotFor(std::span<const std::uint64_t> keys, std::size_t wanted,
                       std::uint64_t& randomState) {
    std::array<std::uint64_t, SAMPLES> sample{};
    for (std::uint64_t& key : sample) {
        key = keys[nextRandom(randomState) % keys.size()];
    }
    const std::size_t rank = std::min(SAMPLES - 1, wanted * SAMPLES / keys.size());
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(rank),
                     sample.end());
    return sample[rank];
}

// True when some vertex below n has no edge at all, so no tree can span the graph. Far
// cheaper than the sort it saves on a sparse graph; not worth a pass over a dense one.
bool hasLoneVertex(std::span<const std::uint64_t> keys, int32_t n) {
    constexpr int32_t WORD_BITS = 64;
    if (n <= WORD_BITS) {
        // One word in a register: clearing the array below costs a string store, which
        // shows on batches of tiny cases.
        std::uint64_t touched = 0;
        for (const std::uint64_t key : keys) {
            touched |= std::uint64_t{1} << keyX(key);
            touched |= std::uint64_t{1} << keyY(key);
        }
        const std::uint64_t wanted =
            n == WORD_BITS ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        return touched != wanted;
    }
    // One byte a vertex, set by plain stores: with bits, keys whose ends share a word would
    // each wait for the key before them.
    std::array<std::uint8_t, graphio::MAX_VERTICES> touched{};
    for (const std::uint64_t key : keys) {
        touched[static_cast<std::size_t>(keyX(key))] = 1;
        touched[static_cast<std::size_t>(keyY(key))] = 1;
    }
    std::uint8_t every = 1;
    for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v) {
        every &= touched[v];
    }
    return every == 0;
}

} // namespace

void radixSort(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare, DigitCounts& counts) {
    std::uint64_t* from = keys.data();
    std::uint64_t* to = spare.data();
    const std::size_t size = keys.size();
    for (auto& count : counts) {
        count.fill(0);
    }
    for (std::size_t i = 0; i < size; ++i) {
        for (int pass = 0; pass < RADIX_PASSES; ++pass) {
            ++counts[static_cast<std::size_t>(pass)]
                    [(from[i] >> (pass * RADIX_BITS)) & (RADIX_SIZE - 1)];
        }
    }
    for (int pass = 0; pass < RADIX_PASSES; ++pass) {
        auto& count = counts[static_cast<std::size_t>(pass)];
        const int shift = pass * RADIX_BITS;
        // A digit that every key shares moves nothing.
        if (count[(from[0] >> shift) & (RADIX_SIZE - 1)] == size) {
            continue;
        }
        std::size_t offset = 0;
        for (std::size_t& c : count) {
            offset += std::exchange(c, offset);
        }
        for (std::size_t i = 0; i < size; ++i) {
            to[count[(from[i] >> shift) & (RADIX_SIZE - 1)]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != keys.data()) {
        std::memcpy(keys.data(), from, size * sizeof *from);
    }
}

void sortByWeight(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare) {
    constexpr int BYTE_BITS = 8;
    constexpr int WEIGHT_BYTES = 4;
    constexpr std::size_t BYTE_VALUES = std::size_t{1} << BYTE_BITS;
    // Counts fit 32 bits: this sort is for blocks far below 2^32 keys.
    std::array<std::array<std::uint32_t, BYTE_VALUES>, WEIGHT_BYTES> counts{};
    std::uint64_t* from = keys.data();
    std::uint64_t* to = spare.data();
    const std::size_t size = keys.size();
    const auto digit = [](std::uint64_t key, int pass) {
        return static_cast<std::size_t>((key >> (2 * ENDPOINT_BITS + pass * BYTE_BITS)) &
                                        (BYTE_VALUES - 1));
    };
    for (std::size_t i = 0; i < size; ++i) {
        for (int pass = 0; pass < WEIGHT_BYTES; ++pass) {
            ++counts[static_cast<std::size_t>(pass)][digit(from[i], pass)];
        }
    }
    for (int pass = 0; pass < WEIGHT_BYTES; ++pass) {
        auto& count = counts[static_cast<std::size_t>(pass)];
        // A byte that every key shares moves nothing.
        if (count[digit(from[0], pass)] == size) {
            continue;
        }
        std::uint32_t offset = 0;
        for (std::uint32_t& c : count) {
            offset += std::exchange(c, offset);
        }
        for (std::size_t i = 0; i < size; ++i) {
            to[count[digit(from[i], pass)]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != keys.data()) {
        std::memcpy(keys.data(), from, size * sizeof *from);
    }
}

namespace {

// Counts of one digit's values turned into each value's first place, in place.
void countsToOffsets(std::span<std::uint16_t> counts) {
    std::uint16_t offset = 0;
    for (std::uint16_t& c : counts) {
        offset = static_cast<std::uint16_t>(offset + std::exchange(c, offset));
    }
}

// An insertion sort of nearly sorted keys, which gives up once it has moved keys `budget`
// places in all: true when the keys are sorted.
bool finishSort(std::span<std::uint64_t> keys, std::size_t budget) {
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const std::uint64_t key = keys[i];
        if (keys[i - 1] <= key) {
            continue;
        }
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) {
            keys[j] = keys[j - 1];
        }
        keys[j] = key;
        const std::size_t moves = i - j;
        if (moves > budget) {
            return false;
        }
        budget -= moves;
    }
    return true;
}

} // namespace

void sortByTopBits(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare) {
    // Bits above the highest one in which two keys differ are shared by all; the two digits
    // just below it order the keys but for keys that share both, which are few when the pair
    // of digits has far more values than there are keys.
    assert(keys.size() < (std::size_t{1} << 16) && spare.size() >= keys.size());
    std::uint64_t any = 0;
    std::uint64_t all = ~std::uint64_t{0};
    for (const std::uint64_t key : keys) {
        any |= key;
        all &= key;
    }
    const int varying = static_cast<int>(std::bit_width(any ^ all));
    if (varying == 0) {
        return; // all keys equal
    }
    const int digitBits = std::clamp(
        static_cast<int>(std::bit_width(keys.size())) - DIGIT_BITS_BELOW_KEYS, 1, TOP_DIGIT_BITS);
    const int lowShift = std::max(0, varying - 2 * digitBits);
    const int highShift = lowShift + digitBits;
    const std::size_t values = std::size_t{1} << digitBits;
    const auto digit = [values](std::uint64_t key, int shift) {
        return static_cast<std::size_t>(key >> shift) & (values - 1);
    };
    // Counts fit 16 bits: this sort is for fewer than 2^16 keys.
    std::array<std::array<std::uint16_t, std::size_t{1} << TOP_DIGIT_BITS>, 2> counts;
    auto low = std::span(counts[0]).first(values);
    auto high = std::span(counts[1]).first(values);
    std::fill(low.begin(), low.end(), std::uint16_t{0});
    std::fill(high.begin(), high.end(), std::uint16_t{0});
    for (const std::uint64_t key : keys) {
        ++low[digit(key, lowShift)];
        ++high[digit(key, highShift)];
    }
    countsToOffsets(low);
    countsToOffsets(high);
    for (const std::uint64_t key : keys) {
        spare[low[digit(key, lowShift)]++] = key;
    }
    for (const std::uint64_t key : spare.first(keys.size())) {
        keys[high[digit(key, highShift)]++] = key;
    }
    if (lowShift > 0 && !finishSort(keys, FINISH_MOVES_PER_KEY * keys.size())) {
        // Keys that crowd into few pairs of digits: their other bits sorted in passes instead.
        sortByWeight(keys, spare);
    }
}

namespace {

// Kruskal's method over the keys, which it reorders: the scan's total and count, and the
// accepted keys in the trees' `accepted`.
void minimumForest(EdgeStream& scratch, std::span<std::uint64_t> keys, int32_t n, Scan& scan) {
    resetTrees(scan, n);
    // Filter-Kruskal: sort and scan the lightest part, then drop every heavier edge whose ends
    // are already joined; it could never be accepted. Each round keeps at least the pivot.
    // The rounds' shares double, so there are at most log2(size / (2 * wanted)) + 1 of them
    // whatever the keys and their order.
    std::size_t wanted = KEPT_PER_VERTEX * static_cast<std::size_t>(std::max(n, 1));
    while (keys.size() > std::max(FILTER_THRESHOLD, 2 * wanted) && scan.joined + 1 < n) {
        scratch.filterWork += keys.size();
        const std::uint64_t pivot = pivotFor(keys, wanted, scratch.randomState);
        const auto light = std::partition(keys.begin(), keys.end(),
                                          [pivot](std::uint64_t key) { return key <= pivot; });
        const auto lightCount = static_cast<std::size_t>(light - keys.begin());
        sortKeys(scratch, keys.first(lightCount));
        scanSorted(keys.first(lightCount), n, scan);
        keys = keys.subspan(lightCount);
        if (scan.joined + 1 >= n) {
            break;
        }
        const auto kept = std::remove_if(keys.begin(), keys.end(), [&scan](std::uint64_t key) {
            return rootOfFlat(scan.forest, keyX(key)) == rootOfFlat(scan.forest, keyY(key));
        });
        keys = keys.first(static_cast<std::size_t>(kept - keys.begin()));
        wanted *= 2;
    }
    if (scan.joined + 1 < n) {
        sortKeys(scratch, keys);
        scanSorted(keys, n, scan);
    }
}

// What the solver's own paths return for a graph that no tree spans: below every total, so
// the answer's one test is whether the total is negative. Unlike a std::optional, a plain
// number comes back in a register, not through memory read back at once.
constexpr std::int64_t NO_TREE = std::numeric_limits<std::int64_t>::min();

std::int64_t totalOf(const Scan& scan, int32_t n) {
    if (n > 1 && scan.joined < n - 1) {
        return NO_TREE;
    }
    return scan.total;
}

// Replaces the stream's keys by their minimum spanning forest. Every dropped edge is the
// heaviest on a cycle of kept ones (or a self-loop), so no spanning tree of all the case's
// edges can use it. Once the forest spans, an edge heavier than all of it is dropped at once.
void compact(Solver& solver, int32_t n) {
    EdgeStream& stream = solver.stream;
    Scan scan{solver.forest, solver.trees};
    minimumForest(stream, std::span(stream.keys.get(), stream.count), n, scan);
    const auto forest =
        std::span(solver.trees.accepted).first(static_cast<std::size_t>(scan.joined));
    std::copy(forest.begin(), forest.end(), stream.keys.get());
    stream.count = static_cast<std::uint32_t>(forest.size());
    if (scan.joined == n - 1) {
        stream.ceiling = forest.empty() ? 0 : *std::max_element(forest.begin(), forest.end());
    }
}

// The one rule for what a case answers: its total when the edges span the graph and the total
// is not negative, otherwise "no solution" (NO_TREE is negative).
void writeAnswer(graphio::Writer& out, std::int64_t total) {
    if (total >= 0) {
        graphio::writeValue(out, total);
    } else {
        graphio::writeNoSolution(out);
    }
}

// The roots of FEW_VERTICES vertices packed in one word, ROOT_BITS each: vertex v's root is
// the v-th field. Every vertex starts as its own root.
constexpr int ROOT_BITS = 4;
constexpr std::uint64_t EVERY_FIELD = 0x1111111111111111u; // 1 in each field
constexpr std::uint64_t OWN_ROOTS = 0xFEDCBA9876543210u;

// The root field of vertex v.
constexpr int32_t rootField(std::uint64_t roots, int32_t v) {
    return static_cast<int32_t>((roots >> (ROOT_BITS * v)) & 0xF);
}

// Every field that holds root a made to hold b instead (nothing changes when a == b).
constexpr std::uint64_t relabel(std::uint64_t roots, int32_t a, int32_t b) {
    constexpr std::uint64_t LOW_BITS = 0x7 * EVERY_FIELD;
    constexpr std::uint64_t HIGH_BIT = 0x8 * EVERY_FIELD;
    const std::uint64_t diff = roots ^ (static_cast<std::uint64_t>(a) * EVERY_FIELD);
    // A field's high bit is set here when the field is not 0; no carry leaves a field.
    const std::uint64_t nonZero = ((diff & LOW_BITS) + LOW_BITS) | diff;
    const std::uint64_t isA = ((~nonZero & HIGH_BIT) >> 3) * 0xF;
    return roots ^ (isA & (static_cast<std::uint64_t>(a ^ b) * EVERY_FIELD));
}

// Kruskal's method for a handful of keys among FEW_VERTICES vertices. The forest is a word of
// root fields, kept flat, and every key takes the same steps without a branch: a join
// relabels the fields of one tree, a key within one tree relabels nothing and adds nothing.
// Once the tree is complete every key that is left joins nothing.
std::int64_t fewKeysTreeCost(std::span<const std::uint64_t> keys, int32_t n) {
    static_assert(FEW_VERTICES * ROOT_BITS == 64);
    if (n <= 1) {
        return 0;
    }
    // Scanned where they were placed: copying them back would cost a call to memmove.
    std::array<std::uint64_t, FEW_KEYS> sorted;
    placeFewKeys(keys, sorted);
    std::uint64_t roots = OWN_ROOTS;
    std::int64_t total = 0;
    int32_t joined = 0;
    for (const std::uint64_t key : std::span(sorted).first(keys.size())) {
        const int32_t a = rootField(roots, keyX(key));
        const int32_t b = rootField(roots, keyY(key));
        const bool apart = a != b;
        total += std::int64_t{keyZ(key)} & -std::int64_t{apart};
        joined += static_cast<int32_t>(apart);
        roots = relabel(roots, a, b);
    }
    return joined == n - 1 ? total : NO_TREE;
}

// spanningTreeCost's total, or NO_TREE.
std::int64_t treeCost(Solver& solver, std::span<std::uint64_t> keys, int32_t n) {
    if (n <= FEW_VERTICES && keys.size() <= FEW_KEYS) {
        return fewKeysTreeCost(keys, n);
    }
    if (n > 1 && keys.size() <= FILTER_THRESHOLD && hasLoneVertex(keys, n)) {
        return NO_TREE;
    }
    Scan scan{solver.forest, solver.trees};
    minimumForest(solver.stream, keys, n, scan);
    return totalOf(scan, n);
}

// finishStream's total, or NO_TREE.
std::int64_t streamCost(Solver& solver, int32_t n) {
    // What compactions dropped never joined anything new, so a vertex without an edge here
    // had none in the whole case (self-loops aside).
    return treeCost(solver, std::span(solver.stream.keys.get(), solver.stream.count), n);
}

std::optional<std::int64_t> orNothing(std::int64_t total) {
    if (total == NO_TREE) {
        return std::nullopt;
    }
    return total;
}

} // namespace

std::optional<std::int64_t> spanningTreeCost(Solver& solver, std::span<std::uint64_t> keys,
                                             int32_t n) {
    return orNothing(treeCost(solver, keys, n));
}

std::uint64_t unpredictableSeed(const void* place) {
    // The clock's nanoseconds and where the stream lies in memory: neither is in the input,
    // and both are far cheaper to ask than the system's random device.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(place);
}

void startStream(EdgeStream& stream, std::size_t compactAfter) {
    // Compacting leaves at most n - 1 keys, so every compaction has new keys to work on.
    stream.compactAt = compactAfter + graphio::MAX_VERTICES;
    assert(stream.compactAt <= std::numeric_limits<std::uint32_t>::max());
    if (stream.capacity < stream.compactAt) {
        // Left unset: only keys that were added are ever read.
        stream.keys = std::make_unique_for_overwrite<std::uint64_t[]>(stream.compactAt);
        stream.capacity = stream.compactAt;
    }
    stream.count = 0;
    stream.filterWork = 0;
    stream.ceiling = ~std::uint64_t{0};
}

void addEdge(Solver& solver, int32_t n, std::uint64_t key) {
    EdgeStream& stream = solver.stream;
    if (key > stream.ceiling) {
        return;
    }
    stream.keys[stream.count++] = key;
    if (stream.count == stream.compactAt) {
        compact(solver, n);
    }
}

namespace {

// addEdge for a run of edges, with the stream's count and bounds in locals: through memory,
// each key would wait for the count that the key before it stored.
void addEdges(Solver& solver, int32_t n, std::span<const graphio::Edge> run) {
    EdgeStream& stream = solver.stream;
    std::uint32_t count = stream.count;
    std::uint64_t ceiling = stream.ceiling;
    const std::size_t compactAt = stream.compactAt;
    for (const graphio::Edge& e : run) {
        const std::uint64_t key = edgeKey(e);
        if (key > ceiling) {
            continue;
        }
        stream.keys[count++] = key;
        if (count == compactAt) {
            stream.count = count;
            compact(solver, n);
            count = stream.count;
            ceiling = stream.ceiling;
        }
    }
    stream.count = count;
}

// What the edge loop hands a case's edges to: one at a time, or a whole run at once.
struct StreamedEdges {
    Solver& solver;
    int32_t n;
    void operator()(const graphio::Edge& e) const { addEdge(solver, n, edgeKey(e)); }
    void operator()(std::span<const graphio::Edge> run) const { addEdges(solver, n, run); }
};

} // namespace

std::optional<std::int64_t> finishStream(Solver& solver, int32_t n) {
    return orNothing(streamCost(solver, n));
}

void solveCase(Solver& solver, graphio::Reader& in, graphio::Writer& out) {
    const graphio::CaseHeader header = graphio::readCaseHeader(in);
    startStream(solver.stream, STREAM_BLOCK);
    graphio::forEachEdge(in, header.n, header.m, StreamedEdges{solver, header.n});
    if (!ok(in)) {
        return;
    }
    writeAnswer(out, streamCost(solver, header.n));
}

std::vector<std::uint64_t> solvePart(Solver& solver, graphio::Reader& in, int32_t n,
                                     graphio::PartEdges& edges, graphio::PartBound& ceiling) {
    startStream(solver.stream, STREAM_BLOCK);
    // The lightest ceiling that any part of the case has shown so far: a key above the heaviest
    // key of a spanning forest of any of the case's edges is the heaviest on a cycle, so its
    // part need not keep it.
    solver.stream.ceiling = ceiling.load(std::memory_order_relaxed);
    StreamedEdges take{solver, n};
    if (edges.upToEnd) {
        edges.count = graphio::forEachEdgeUpToEnd(in, n, edges.count, take);
    } else {
        graphio::forEachEdge(in, n, edges.count, take);
    }
    if (!ok(in)) {
        return {};
    }
    compact(solver, n);
    graphio::lowerBound(ceiling, solver.stream.ceiling);
    return {solver.stream.keys.get(), solver.stream.keys.get() + solver.stream.count};
}

void foldForest(Solver& folding, int32_t n, bool first, std::span<const std::uint64_t> forest) {
    if (first) {
        startStream(folding.stream, STREAM_BLOCK);
    }
    for (const std::uint64_t key : forest) {
        addEdge(folding, n, key);
    }
}

void writeFolded(Solver& folding, graphio::Writer& out, int32_t n) {
    writeAnswer(out, streamCost(folding, n));
}

graphio::CaseSolvers newSolvers() {
    // The radix sort's counts alone are 80 KiB and are cleared before every sort, so the tables
    // are not cleared here.
    const auto solver = std::shared_ptr(std::make_unique_for_overwrite<Solver>());
    // The writing thread folds a case's forests while it solves parts of the case itself, so
    // the fold has a Solver of its own; one that folds nothing leaves most of its pages untouched.
    const auto folding = std::shared_ptr(std::make_unique_for_overwrite<Solver>());
    return {
        [solver](graphio::Reader& in, graphio::Writer& out) { solveCase(*solver, in, out); },
        [solver](graphio::Reader& in, int32_t n, graphio::PartEdges& edges,
                 graphio::PartBound& ceiling) { return solvePart(*solver, in, n, edges, ceiling); },
        [folding](graphio::CaseHeader header, bool first, const graphio::PartSummary& forest) {
            foldForest(*folding, header.n, first, forest);
        },
        [folding](graphio::Writer& out, graphio::CaseHeader header) {
            writeFolded(*folding, out, header.n);
        },
        {}};
}

std::string answerLine(Solver& solver, int32_t n, std::span<const graphio::Edge> edges,
                       std::size_t compactAfter) {
    startStream(solver.stream, compactAfter);
    for (const graphio::Edge& e : edges) {
        addEdge(solver, n, edgeKey(e));
    }
    std::string line;
    graphio::Writer out = graphio::Writer::toString(line);
    writeAnswer(out, streamCost(solver, n));
    out.flush();
    line.pop_back(); // the newline
    return line;
}

} // namespace spancost
