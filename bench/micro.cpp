// Microbenchmarks of the three hot loops, each beside the plain way of doing the same work:
// the reader against std::strtol, the edge sort against std::sort of records, and the
// relaxation against a bare vectorised min-plus loop over the same 512 x 512 matrix; and
// diameter on whole small cases and on cases that need no relaxation.
#include "diameter/matrix.h"
#include "diameter/solver.h"
#include "graphio.h"
#include "processor.h"
#include "spancost/solver.h"
#include "spancost/testing/edges.h"
#include "target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t EDGE_LINES = 1000000;
constexpr int32_t N = graphio::MAX_VERTICES;

// One case of S1's shape: endpoints up to 512, nine-digit weights.
const std::string& edgeText() {
    static const std::string text = [] {
        std::mt19937_64 rng(1);
        std::string t = "512 " + std::to_string(EDGE_LINES) + "\n";
        for (int32_t i = 0; i < EDGE_LINES; ++i) {
            t += std::to_string(1 + rng() % 512) + " " + std::to_string(1 + rng() % 512) + " " +
                 std::to_string(100000000 + rng() % 900000000) + "\n";
        }
        return t;
    }();
    return text;
}

void readerEdges(benchmark::State& state) {
    const std::string& text = edgeText(); // built before the clock starts
    for (auto _ : state) {
        graphio::Reader in = graphio::Reader::fromMemory(text);
        const graphio::CaseHeader header = graphio::readCaseHeader(in);
        std::int64_t sum = 0;
        for (int32_t m = header.m; m > 0; --m) {
            const graphio::Edge e = graphio::readEdge(in, header.n);
            sum += e.x + e.y + e.z;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(edgeText().size()));
}
BENCHMARK(readerEdges)->Unit(benchmark::kMillisecond);

void strtolEdges(benchmark::State& state) {
    const std::string& text = edgeText();
    for (auto _ : state) {
        const char* p = text.c_str();
        char* end = nullptr;
        std::int64_t sum = 0;
        for (long value = std::strtol(p, &end, 10); end != p; value = std::strtol(p, &end, 10)) {
            sum += value;
            p = end;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(edgeText().size()));
}
BENCHMARK(strtolEdges)->Unit(benchmark::kMillisecond);

std::vector<graphio::Edge> randomEdges(std::size_t count) {
    std::mt19937_64 rng(2);
    std::vector<graphio::Edge> edges(count);
    for (graphio::Edge& e : edges) {
        e = {static_cast<int32_t>(rng() % 512), static_cast<int32_t>(rng() % 512),
             static_cast<int32_t>(100000000 + rng() % 900000000)};
    }
    return edges;
}

void sortRecords(benchmark::State& state) {
    const auto original = randomEdges(static_cast<std::size_t>(state.range(0)));
    std::vector<graphio::Edge> edges;
    for (auto _ : state) {
        edges = original;
        std::sort(edges.begin(), edges.end(), spancost::edgeLess);
        benchmark::DoNotOptimize(edges.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sortRecords)->RangeMultiplier(100)->Range(1000, 10000000)->Unit(benchmark::kMicrosecond);

std::vector<std::uint64_t> randomKeys(std::size_t count) {
    std::vector<std::uint64_t> keys;
    for (const graphio::Edge& e : randomEdges(count)) {
        keys.push_back(spancost::edgeKey(e));
    }
    return keys;
}

void sortKeysComparing(benchmark::State& state) {
    const auto original = randomKeys(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint64_t> keys;
    for (auto _ : state) {
        keys = original;
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sortKeysComparing)
    ->RangeMultiplier(100)
    ->Range(1000, 10000000)
    ->Unit(benchmark::kMicrosecond);

void sortKeysRadix(benchmark::State& state) {
    const auto original = randomKeys(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> scratch(original.size());
    const auto counts = std::make_unique<spancost::DigitCounts>();
    for (auto _ : state) {
        keys = original;
        spancost::radixSort(keys, scratch, *counts);
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sortKeysRadix)
    ->RangeMultiplier(100)
    ->Range(1000, 10000000)
    ->Unit(benchmark::kMicrosecond);

// The whole of Kruskal on S1's shape: the solver's filter-Kruskal on keys.
void spanningTreeOfKeys(benchmark::State& state) {
    const auto original = randomKeys(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint64_t> keys;
    const auto solver = std::make_unique<spancost::Solver>();
    for (auto _ : state) {
        keys = original;
        benchmark::DoNotOptimize(spancost::spanningTreeCost(*solver, std::span(keys), N));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(spanningTreeOfKeys)
    ->RangeMultiplier(100)
    ->Range(1000, 10000000)
    ->Unit(benchmark::kMicrosecond);

// D1's shape: 512 vertices, 20,000 random edges, loaded into the solver's matrix.
void loadRandomGraph(diameter::Solver& solver) {
    std::mt19937_64 rng(3);
    diameter::CaseLoad load = diameter::beginCase(solver, N);
    for (int32_t e = 0; e < 20000; ++e) {
        diameter::addEdge(solver, load,
                          {static_cast<int32_t>(rng() % N), static_cast<int32_t>(rng() % N),
                           static_cast<int32_t>(1 + rng() % 1000000)});
    }
}

// In each build of the loops (the argument: 0 plain, 1 AVX2, 2 AVX-512), where the processor
// runs it.
void shortestPaths512(benchmark::State& state) {
    const auto vectors = static_cast<diameter::Vectors>(state.range(0));
    if (!diameter::runsVectors(vectors)) {
        state.SkipWithError("this processor does not run that build");
        return;
    }
    const auto solver = std::make_unique<diameter::Solver>();
    loadRandomGraph(*solver);
    const auto loaded = std::make_unique<diameter::Matrix>(solver->matrix);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(solver->matrix.dist, loaded->dist, sizeof loaded->dist);
        state.ResumeTiming();
        diameter::shortestPaths(solver->matrix, solver->scratch, N, vectors);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N * N * N);
}
BENCHMARK(shortestPaths512)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A number drawn evenly enough from 0..bound-1.
int32_t below(std::mt19937_64& rng, int32_t bound) {
    return static_cast<int32_t>(rng() % static_cast<std::uint64_t>(bound));
}

// Whole small cases from their edges to their answer, D2's and D3's shapes: a random tree
// (so each is joined) and random further edges, 1,000 cases of n vertices and m edges loaded
// and answered in turn on one solver, in a build of the loops (the third argument, as above).
void smallCases(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const auto m = static_cast<int32_t>(state.range(1));
    const auto vectors = static_cast<diameter::Vectors>(state.range(2));
    if (!diameter::runsVectors(vectors)) {
        state.SkipWithError("this processor does not run that build");
        return;
    }
    constexpr int32_t CASES = 1000;
    std::mt19937_64 rng(5);
    std::vector<graphio::Edge> edges;
    for (int32_t c = 0; c < CASES; ++c) {
        for (int32_t e = 0; e < m; ++e) {
            // The first n - 1 edges join vertex e + 1 to one before it.
            const int32_t x = e + 1 < n ? e + 1 : below(rng, n);
            const int32_t y = below(rng, e + 1 < n ? e + 1 : n);
            edges.push_back({x, y, 1 + below(rng, 1000000)});
        }
    }
    const auto solver = std::make_unique<diameter::Solver>();
    solver->vectors = vectors;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t c = 0; c < CASES; ++c) {
            diameter::CaseLoad load = diameter::beginCase(*solver, n);
            const std::size_t first = static_cast<std::size_t>(c) * static_cast<std::size_t>(m);
            for (std::size_t e = 0; e < static_cast<std::size_t>(m); ++e) {
                diameter::addEdge(*solver, load, edges[first + e]);
            }
            sum += diameter::finishCase(*solver, load).value_or(-1);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * CASES);
}
BENCHMARK(smallCases)
    ->Args({8, 12, 0})
    ->Args({8, 12, 1})
    ->Args({16, 60, 0})
    ->Args({16, 60, 1})
    ->Args({16, 60, 2})
    ->Args({32, 150, 0})
    ->Args({32, 150, 1})
    ->Args({32, 150, 2})
    ->Args({64, 300, 0})
    ->Args({64, 300, 1})
    ->Args({64, 300, 2})
    ->Unit(benchmark::kMicrosecond);

// Cases no edge can connect, the input that costs least per case: 1,000 cases of 512
// vertices and no edge (6 KB), answered from the edges alone, without the cubic pass.
void unconnectedCases(benchmark::State& state) {
    std::string text;
    for (int32_t c = 0; c < 1000; ++c) {
        text += "512 0\n";
    }
    const auto solver = std::make_unique<diameter::Solver>();
    std::string sink;
    for (auto _ : state) {
        graphio::Reader in = graphio::Reader::fromMemory(text);
        graphio::Writer out = graphio::Writer::toString(sink);
        for (int32_t c = 0; c < 1000; ++c) {
            diameter::solveCase(*solver, in, out);
        }
        sink.clear();
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(unconnectedCases)->Unit(benchmark::kMicrosecond);

// The bare loop: intermediate vertex outermost, one vectorised min per cell, nothing skipped.
// Built for AVX2 where the processor runs it, as the solver's loops are.
[[gnu::always_inline]] inline void bareMinPlusIn(int32_t (*d)[N]) {
    for (int32_t k = 0; k < N; ++k) {
        for (int32_t i = 0; i < N; ++i) {
            const int32_t viaK = d[i][k];
            for (int32_t j = 0; j < N; ++j) {
                d[i][j] = std::min(d[i][j], viaK + d[k][j]);
            }
        }
    }
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void bareMinPlusAvx2(int32_t (*d)[N]) {
    bareMinPlusIn(d);
}
#endif

void bareMinPlus(int32_t (*d)[N]) {
#if defined(BUILT_FOR_AVX2)
    if (graphio::runsAvx2()) {
        bareMinPlusAvx2(d);
        return;
    }
#endif
    bareMinPlusIn(d);
}

void bareMinPlus512(benchmark::State& state) {
    const auto solver = std::make_unique<diameter::Solver>();
    loadRandomGraph(*solver);
    const auto work = std::make_unique<diameter::Matrix>();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work->dist, solver->matrix.dist, sizeof work->dist);
        state.ResumeTiming();
        bareMinPlus(work->dist);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N * N * N);
}
BENCHMARK(bareMinPlus512)->Unit(benchmark::kMillisecond);

// The same number of relaxations with everything in level 1 cache: one 64 x 64 tile relaxed
// by two others 512 times over, the speed of the vector units alone.
[[gnu::always_inline]] inline void minPlusInCacheIn(int32_t* c, const int32_t* a,
                                                    const int32_t* b) {
    constexpr int32_t T = 64;
    for (int32_t i = 0; i < T; ++i) {
        for (int32_t k = 0; k < T; ++k) {
            const int32_t viaK = a[i * T + k];
            for (int32_t j = 0; j < T; ++j) {
                c[i * T + j] = std::min(c[i * T + j], viaK + b[k * T + j]);
            }
        }
    }
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void minPlusInCacheAvx2(int32_t* c, const int32_t* a, const int32_t* b) {
    minPlusInCacheIn(c, a, b);
}
#endif

void minPlusInCache(int32_t* c, const int32_t* a, const int32_t* b) {
#if defined(BUILT_FOR_AVX2)
    if (graphio::runsAvx2()) {
        minPlusInCacheAvx2(c, a, b);
        return;
    }
#endif
    minPlusInCacheIn(c, a, b);
}

void bareMinPlusInCache(benchmark::State& state) {
    static int32_t a[64 * 64];
    static int32_t b[64 * 64];
    static int32_t c[64 * 64];
    std::mt19937_64 rng(4);
    for (int32_t i = 0; i < 64 * 64; ++i) {
        a[i] = static_cast<int32_t>(rng() % 1000000);
        b[i] = static_cast<int32_t>(rng() % 1000000);
        c[i] = diameter::UNREACHABLE;
    }
    for (auto _ : state) {
        for (int32_t round = 0; round < (N / 64) * (N / 64) * (N / 64); ++round) {
            minPlusInCache(c, a, b);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N * N * N);
}
BENCHMARK(bareMinPlusInCache)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
