// The reference answers behind oracle.h, written for clarity over speed, and the generator.
// Every sum is 64-bit, so no weight in the 32-bit range can overflow a path or a tree.
#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <utility>

namespace oracle {
namespace {

// Distances from this value up are answered "no solution" by diameter.
constexpr std::int64_t FARTHEST_ANSWER_LIMIT = 1061109567;

const std::string NO_SOLUTION = "no solution";

// The lightest direct edge between each pair of distinct vertices, self-loops left out.
std::vector<std::vector<std::optional<std::int64_t>>> lightestEdges(const Graph& g) {
    const auto n = static_cast<std::size_t>(g.n);
    std::vector<std::vector<std::optional<std::int64_t>>> weight(
        n, std::vector<std::optional<std::int64_t>>(n));
    for (const graphio::Edge& e : g.edges) {
        if (e.x == e.y) {
            continue;
        }
        auto& cell = weight[static_cast<std::size_t>(e.x)][static_cast<std::size_t>(e.y)];
        if (!cell || e.z < *cell) {
            cell = e.z;
            weight[static_cast<std::size_t>(e.y)][static_cast<std::size_t>(e.x)] = e.z;
        }
    }
    return weight;
}

// Prim's method from vertex 0; nothing when some vertex cannot be reached.
std::optional<std::int64_t> primTotal(const Graph& g) {
    const auto n = static_cast<std::size_t>(g.n);
    const auto weight = lightestEdges(g);
    std::vector<std::optional<std::int64_t>> link(n); // lightest edge into the tree so far
    std::vector<bool> inTree(n, false);
    std::int64_t total = 0;
    link[0] = 0;
    for (std::size_t added = 0; added < n; ++added) {
        std::optional<std::size_t> next;
        for (std::size_t v = 0; v < n; ++v) {
            if (!inTree[v] && link[v] && (!next || *link[v] < *link[*next])) {
                next = v;
            }
        }
        if (!next) {
            return std::nullopt;
        }
        inTree[*next] = true;
        total += *link[*next];
        for (std::size_t v = 0; v < n; ++v) {
            const auto& w = weight[*next][v];
            if (!inTree[v] && w && (!link[v] || *w < *link[v])) {
                link[v] = w;
            }
        }
    }
    return total;
}

using Adjacency = std::vector<std::vector<std::pair<std::size_t, std::int64_t>>>;

// Shortest distances from `source` by Dijkstra's method; weights must not be negative.
std::vector<std::optional<std::int64_t>> distancesFrom(const Adjacency& next, std::size_t source) {
    std::vector<std::optional<std::int64_t>> distance(next.size());
    using Entry = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    distance[source] = 0;
    queue.emplace(0, source);
    while (!queue.empty()) {
        const auto [d, v] = queue.top();
        queue.pop();
        if (d != *distance[v]) {
            continue; // a stale entry: v was reached more cheaply since
        }
        for (const auto& [w, z] : next[v]) {
            if (!distance[w] || d + z < *distance[w]) {
                distance[w] = d + z;
                queue.emplace(d + z, w);
            }
        }
    }
    return distance;
}

std::int64_t draw(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

bool chance(std::mt19937_64& rng, double p) {
    return std::bernoulli_distribution(std::clamp(p, 0.0, 1.0))(rng);
}

int32_t drawWeight(std::mt19937_64& rng, const Shape& shape) {
    if (!shape.anchors.empty() && chance(rng, shape.extremeChance)) {
        const auto pick = static_cast<std::size_t>(
            draw(rng, 0, static_cast<std::int64_t>(shape.anchors.size()) - 1));
        const std::int64_t near = shape.anchors[pick] + draw(rng, -2, 2);
        return static_cast<int32_t>(std::clamp<std::int64_t>(
            near, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    if (chance(rng, shape.negativeChance)) {
        return static_cast<int32_t>(-draw(rng, 1, std::max(1, shape.maxWeight)));
    }
    return static_cast<int32_t>(draw(rng, shape.minWeight, shape.maxWeight));
}

// An edge between x and y, in either order, then perhaps a parallel edge and a self-loop.
void addEdge(std::mt19937_64& rng, const Shape& shape, int32_t x, int32_t y, Graph& g) {
    if (chance(rng, 0.5)) {
        std::swap(x, y);
    }
    g.edges.push_back({x, y, drawWeight(rng, shape)});
    if (chance(rng, shape.parallelChance)) {
        g.edges.push_back({y, x, drawWeight(rng, shape)});
    }
    if (chance(rng, shape.selfLoopChance)) {
        const auto v = static_cast<int32_t>(draw(rng, 0, g.n - 1));
        g.edges.push_back({v, v, drawWeight(rng, shape)});
    }
}

// A spanning tree over `group` (if drawn), then its share of further edges.
void fillGroup(std::mt19937_64& rng, const Shape& shape, const std::vector<int32_t>& group,
               Graph& g) {
    const auto size = static_cast<std::int64_t>(group.size());
    auto member = [&](std::int64_t i) { return group[static_cast<std::size_t>(i)]; };
    if (chance(rng, shape.treeChance)) {
        for (std::int64_t i = 1; i < size; ++i) {
            addEdge(rng, shape, member(i), member(draw(rng, 0, i - 1)), g);
        }
    }
    const std::int64_t pairs = size * (size - 1) / 2;
    const std::int64_t extra = std::llround(shape.density * static_cast<double>(pairs));
    for (std::int64_t i = 0; i < extra; ++i) {
        addEdge(rng, shape, member(draw(rng, 0, size - 1)), member(draw(rng, 0, size - 1)), g);
    }
}

} // namespace

std::string spancostLine(const Graph& g) {
    if (g.n <= 1) {
        return "0";
    }
    const std::optional<std::int64_t> total = primTotal(g);
    if (!total || *total < 0) {
        return NO_SOLUTION;
    }
    return std::to_string(*total);
}

std::string diameterLine(const Graph& g) {
    const bool anyNegative =
        std::any_of(g.edges.begin(), g.edges.end(), [](const graphio::Edge& e) { return e.z < 0; });
    if (anyNegative) {
        return NO_SOLUTION;
    }
    const auto n = static_cast<std::size_t>(g.n);
    Adjacency next(n);
    for (const graphio::Edge& e : g.edges) {
        next[static_cast<std::size_t>(e.x)].emplace_back(static_cast<std::size_t>(e.y), e.z);
        next[static_cast<std::size_t>(e.y)].emplace_back(static_cast<std::size_t>(e.x), e.z);
    }
    std::int64_t farthest = 0;
    for (std::size_t source = 0; source < n; ++source) {
        for (const std::optional<std::int64_t>& d : distancesFrom(next, source)) {
            if (!d || *d >= FARTHEST_ANSWER_LIMIT) {
                return NO_SOLUTION;
            }
            farthest = std::max(farthest, *d);
        }
    }
    return std::to_string(farthest);
}

std::string batchText(const std::vector<Graph>& graphs) {
    std::string text = std::to_string(graphs.size()) + "\n";
    for (const Graph& g : graphs) {
        text += std::to_string(g.n) + " " + std::to_string(g.edges.size()) + "\n";
        for (const graphio::Edge& e : g.edges) {
            text += std::to_string(e.x + 1) + " " + std::to_string(e.y + 1) + " " +
                    std::to_string(e.z) + "\n";
        }
    }
    return text;
}

Graph randomGraph(std::mt19937_64& rng, const Shape& shape) {
    Graph g;
    g.n = static_cast<int32_t>(draw(rng, shape.minVertices, shape.maxVertices));
    if (g.n == 0) {
        return g; // a case without vertices has no edges
    }
    // Shuffled vertices cut into groups: no edge is ever drawn between two groups.
    std::vector<int32_t> order(static_cast<std::size_t>(g.n));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    const std::int64_t groups = draw(rng, 1, std::clamp(shape.maxComponents, 1, g.n));
    std::vector<std::int64_t> cuts(order.size() - 1);
    std::iota(cuts.begin(), cuts.end(), 1);
    std::shuffle(cuts.begin(), cuts.end(), rng);
    cuts.resize(static_cast<std::size_t>(groups - 1));
    cuts.push_back(0);
    cuts.push_back(g.n);
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::vector<int32_t> group(order.begin() + cuts[k], order.begin() + cuts[k + 1]);
        fillGroup(rng, shape, group, g);
    }
    // The programs must not depend on the order edges come in.
    std::shuffle(g.edges.begin(), g.edges.end(), rng);
    return g;
}

} // namespace oracle
