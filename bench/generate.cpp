// Writes the benchmark batches (and small random ones for output comparison) to standard output.
// Every batch comes from a fixed seed through our own splitmix64, so the bytes are the same on
// every machine and with every standard library.
#include "adversary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Random {
    std::uint64_t state;
};

std::uint64_t next(Random& r) {
    std::uint64_t z = (r.state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Uniform in lo..hi (inclusive); the modulo bias is far below anything measured.
std::int64_t between(Random& r, std::int64_t lo, std::int64_t hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(next(r) % span);
}

// Large output goes through one buffer and fwrite; printf per number would dominate.
struct Output {
    std::vector<char> bytes;
};

void put(Output& out, std::int64_t value, char after) {
    char digits[24];
    int length = 0;
    auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    do {
        digits[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out.bytes.push_back('-');
    }
    while (length > 0) {
        out.bytes.push_back(digits[--length]);
    }
    out.bytes.push_back(after);
    if (out.bytes.size() >= (std::size_t{1} << 22)) {
        std::fwrite(out.bytes.data(), 1, out.bytes.size(), stdout);
        out.bytes.clear();
    }
}

void finish(Output& out) {
    std::fwrite(out.bytes.data(), 1, out.bytes.size(), stdout);
    out.bytes.clear();
}

struct Shape {
    std::int64_t cases;
    std::int64_t n;
    std::int64_t m;
    std::int64_t minWeight;
    std::int64_t maxWeight;
};

using CaseEdges = std::vector<std::array<std::int64_t, 3>>;

// One case of uniformly random endpoints and weights: dense shapes connect, sparse ones often
// do not.
void uniformCase(const Shape& shape, Random& r, CaseEdges& edges) {
    edges.clear();
    for (std::int64_t e = 0; e < shape.m; ++e) {
        edges.push_back({between(r, 1, shape.n), between(r, 1, shape.n),
                         between(r, shape.minWeight, shape.maxWeight)});
    }
}

// One connected case (when m >= n - 1): a random spanning tree (each vertex after the first
// hangs under an earlier one of a random numbering), then random edges, all shuffled.
void connectedCase(const Shape& shape, Random& r, std::vector<std::int64_t>& label,
                   CaseEdges& edges) {
    label.resize(static_cast<std::size_t>(shape.n));
    for (std::size_t i = 0; i < label.size(); ++i) {
        label[i] = static_cast<std::int64_t>(i) + 1;
        std::swap(label[i],
                  label[static_cast<std::size_t>(between(r, 0, static_cast<std::int64_t>(i)))]);
    }
    edges.clear();
    for (std::int64_t v = 1; v < shape.n && v <= shape.m; ++v) {
        edges.push_back({label[static_cast<std::size_t>(v)],
                         label[static_cast<std::size_t>(between(r, 0, v - 1))],
                         between(r, shape.minWeight, shape.maxWeight)});
    }
    while (static_cast<std::int64_t>(edges.size()) < shape.m) {
        edges.push_back({between(r, 1, shape.n), between(r, 1, shape.n),
                         between(r, shape.minWeight, shape.maxWeight)});
    }
    for (std::size_t i = edges.size(); i > 1; --i) {
        std::swap(edges[i - 1],
                  edges[static_cast<std::size_t>(between(r, 0, static_cast<std::int64_t>(i - 1)))]);
    }
}

// How many cases of a batch the programs can answer before their main work: spancost a case
// with a vertex that no edge touches (before any sort), diameter a disconnected case (before
// the relaxation).
struct Census {
    std::int64_t cases = 0;
    std::int64_t lone = 0;
    std::int64_t disconnected = 0;
};

std::int64_t rootOf(std::vector<std::int64_t>& parent, std::int64_t v) {
    while (parent[static_cast<std::size_t>(v)] != v) {
        v = parent[static_cast<std::size_t>(v)] =
            parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])];
    }
    return v;
}

void countCase(Census& census, std::int64_t n, const CaseEdges& edges) {
    ++census.cases;
    if (n < 2) {
        return;
    }
    std::vector<std::int64_t> parent(static_cast<std::size_t>(n) + 1);
    std::vector<bool> touched(static_cast<std::size_t>(n) + 1);
    for (std::size_t v = 0; v < parent.size(); ++v) {
        parent[v] = static_cast<std::int64_t>(v);
    }
    std::int64_t trees = n;
    for (const auto& e : edges) {
        touched[static_cast<std::size_t>(e[0])] = true;
        touched[static_cast<std::size_t>(e[1])] = true;
        const std::int64_t x = rootOf(parent, e[0]);
        const std::int64_t y = rootOf(parent, e[1]);
        if (x != y) {
            parent[static_cast<std::size_t>(x)] = y;
            --trees;
        }
    }
    census.lone += std::count(touched.begin() + 1, touched.end(), false) > 0 ? 1 : 0;
    census.disconnected += trees > 1 ? 1 : 0;
}

void writeCase(Output& out, std::int64_t n, const CaseEdges& edges) {
    put(out, n, ' ');
    put(out, static_cast<std::int64_t>(edges.size()), '\n');
    for (const auto& e : edges) {
        put(out, e[0], ' ');
        put(out, e[1], ' ');
        put(out, e[2], '\n');
    }
}

// A batch of `shape`, connected or uniformly random, written out or (with a census) only counted.
void writeBatch(const Shape& shape, bool connected, std::uint64_t seed, Census* census) {
    Random r{seed};
    Output out;
    if (census == nullptr) {
        put(out, shape.cases, '\n');
    }
    std::vector<std::int64_t> label;
    CaseEdges edges;
    for (std::int64_t c = 0; c < shape.cases; ++c) {
        if (connected) {
            connectedCase(shape, r, label, edges);
        } else {
            uniformCase(shape, r, edges);
        }
        if (census != nullptr) {
            countCase(*census, shape.n, edges);
        } else {
            writeCase(out, shape.n, edges);
        }
    }
    finish(out);
}

// Small cases with everything that is hard to get right: no vertices, self-loops, parallel
// edges, disconnected graphs, zero, negative and extreme weights (for spancost; diameter's
// fast paths assume weights in 0..UNREACHABLE, so its mix stays there and around the limit).
void writeTricky(std::int64_t cases, bool negativeWeights, std::uint64_t seed) {
    Random r{seed};
    Output out;
    put(out, cases, '\n');
    for (std::int64_t c = 0; c < cases; ++c) {
        const std::int64_t n = between(r, 0, 100) < 5 ? between(r, 0, 512) : between(r, 0, 12);
        const std::int64_t m = n == 0 ? 0 : between(r, 0, 3 * n + 2);
        put(out, n, ' ');
        put(out, m, '\n');
        for (std::int64_t e = 0; e < m; ++e) {
            const std::int64_t x = between(r, 1, n);
            const std::int64_t y = between(r, 0, 9) == 0 ? x : between(r, 1, n);
            std::int64_t z = 0;
            switch (between(r, 0, 5)) {
            case 0:
                z = between(r, 0, 3);
                break;
            case 1:
                z = negativeWeights ? between(r, -2147483648LL, 2147483647LL)
                                    : between(r, 1061109560LL, 1061109567LL);
                break;
            case 2:
                z = negativeWeights ? between(r, -20, 20) : between(r, 500000000, 600000000);
                break;
            default:
                z = between(r, 0, 1000);
                break;
            }
            put(out, x, ' ');
            put(out, y, ' ');
            put(out, z, '\n');
        }
    }
    finish(out);
}

// One case of spancost's adversarial order, as it is or shuffled: the same edges either way.
void writeAdversarial(std::int64_t blocks, bool shuffled) {
    std::vector<graphio::Edge> edges =
        spancost::adversarialEdges(static_cast<int32_t>(blocks), 0xad5e0001u);
    if (shuffled) {
        Random r{0x5e1f};
        for (std::size_t i = edges.size(); i > 1; --i) {
            std::swap(
                edges[i - 1],
                edges[static_cast<std::size_t>(between(r, 0, static_cast<std::int64_t>(i - 1)))]);
        }
    }
    Output out;
    put(out, 1, '\n');
    put(out, graphio::MAX_VERTICES, ' ');
    put(out, static_cast<std::int64_t>(edges.size()), '\n');
    for (const graphio::Edge& e : edges) {
        put(out, e.x + 1, ' ');
        put(out, e.y + 1, ' ');
        put(out, e.z, '\n');
    }
    finish(out);
}

struct Named {
    const char* name;
    Shape shape;
};

constexpr std::int64_t NINE_DIGITS = 999999999;
constexpr std::int64_t SMALL_WEIGHT = 1000000;

// The benchmark shapes of the README's table. Each is a batch of connected cases (named as the
// shape) and a batch of uniformly random ones (the name with "-random").
constexpr Named BATCHES[] = {
    {"S1", {1, 512, 10000000, 100000000, NINE_DIGITS}},
    {"S2", {20000, 512, 1000, 100000000, NINE_DIGITS}},
    {"S3", {1000000, 4, 4, 100000000, NINE_DIGITS}},
    {"D1", {20, 512, 20000, 1, SMALL_WEIGHT}},
    {"D2", {200000, 8, 12, 1, SMALL_WEIGHT}},
    {"D3", {2000, 64, 300, 1, SMALL_WEIGHT}},
};

// The seeds: the random batches keep those of the earlier rounds' tables (the same bytes), the
// connected ones get their own (S2's is that of the earlier S2-connected batch).
std::uint64_t seedOf(const Named& batch, bool connected) {
    const auto digit = static_cast<std::uint64_t>(batch.name[1] - '0');
    if (!connected) {
        return 0x5eed0000u + static_cast<std::uint64_t>(batch.name[1]);
    }
    return (batch.name[0] == 'S' ? 0x5eed00c0u : 0x5eed00d0u) + digit;
}

// Writes (or, with a census, counts) a benchmark batch by its name ("S1", "S1-random", ...);
// false when there is none.
bool benchmarkBatch(std::string_view what, Census* census) {
    constexpr std::string_view RANDOM = "-random";
    const bool connected = !what.ends_with(RANDOM);
    const std::string_view shape = connected ? what : what.substr(0, what.size() - RANDOM.size());
    const Named* batch =
        std::ranges::find_if(BATCHES, [shape](const Named& b) { return shape == b.name; });
    if (batch == std::end(BATCHES)) {
        return false;
    }
    writeBatch(batch->shape, connected, seedOf(*batch, connected), census);
    return true;
}

int usage() {
    std::fputs("usage: generate S1|S2|S3|D1|D2|D3 (connected) | S1-random ... D3-random\n"
               "       generate census NAME   (cases, with a lone vertex, disconnected)\n"
               "       generate sweep-spancost[-random] M | sweep-diameter[-random] N\n"
               "       generate tricky-spancost SEED | tricky-diameter SEED\n"
               "       generate adversarial-spancost BLOCKS | shuffled-spancost BLOCKS\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string_view what = argv[1];
    if (benchmarkBatch(what, nullptr)) {
        return 0;
    }
    if (argc < 3) {
        return usage();
    }
    if (what == "census") {
        Census census;
        if (!benchmarkBatch(argv[2], &census)) {
            return usage();
        }
        std::printf("%lld %lld %lld\n", static_cast<long long>(census.cases),
                    static_cast<long long>(census.lone),
                    static_cast<long long>(census.disconnected));
        return 0;
    }
    const std::int64_t value = std::atoll(argv[2]);
    // The sweeps' cases are connected, as the table's are; "-random" gives uniformly random ones.
    const bool sweepConnected = !what.ends_with("-random");
    if (what == "sweep-spancost" || what == "sweep-spancost-random") {
        // About a million edges per batch, so every size takes comparable time.
        const std::int64_t cases = std::max<std::int64_t>(1, 1000000 / value);
        writeBatch({cases, 512, value, 100000000, NINE_DIGITS}, sweepConnected,
                   sweepConnected ? 0x5ee1c0u : 0x5ee1u, nullptr);
    } else if (what == "sweep-diameter" || what == "sweep-diameter-random") {
        // About 2^28 relaxations per batch, within a case count that keeps the file small.
        const std::int64_t cases = std::min<std::int64_t>(
            50000, std::max<std::int64_t>(2, (1 << 28) / (value * value * value)));
        writeBatch({cases, value, 4 * value, 1, SMALL_WEIGHT}, sweepConnected,
                   sweepConnected ? 0x5ee2c0u : 0x5ee2u, nullptr);
    } else if (what == "tricky-spancost") {
        writeTricky(3000, true, static_cast<std::uint64_t>(value));
    } else if (what == "adversarial-spancost" || what == "shuffled-spancost") {
        writeAdversarial(value, what == "shuffled-spancost");
    } else if (what == "tricky-diameter") {
        writeTricky(3000, false, static_cast<std::uint64_t>(value));
    } else {
        return usage();
    }
    return 0;
}
