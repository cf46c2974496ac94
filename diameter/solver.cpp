// Floyd-Warshall over the distance matrix. Every cell stays in 0..UNREACHABLE (no negative
// edge gets here), so a sum of two cells fits in 32 bits and min-plus is exact: the order in
// which relaxations happen cannot change a single result, only how well they use the caches.
// Small cases run in a compact copy (in registers up to 8 vertices, in blocks of 16 up to 64);
// large ones run in 64 x 64 tiles, each diagonal tile in blocks of 16. The products of tiles
// and blocks run in 512-bit vectors where the processor has them, 256-bit ones elsewhere.
#include "solver.h"

#include "matrix.h"
#include "processor.h"
#include "target.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace diameter {
namespace {

constexpr std::ptrdiff_t STRIDE = graphio::MAX_VERTICES;
// A tile row of the scratch holds one packed tile per tile column.
using TileRow = int32_t[graphio::MAX_VERTICES / TILE][TILE * TILE];

// On x86-64 the loops below are built twice, plainly (for any x86-64) and for AVX2
// (BUILT_FOR_AVX2, in target.h): the body of each is inlined into both builds, and the solver's
// Vectors picks one, so that a test can run each on a processor that has them all. All give the
// same cells. Other targets build them once, plainly. The products of tiles and panels, and the
// in-order loop of a block, are built a third time for 512-bit vectors (BUILT_FOR_AVX512), which
// a solver runs when its processor has them (Vectors::Wide); its other loops run the AVX2 build.

// Whether the solver runs the AVX2 build of a loop that has no 512-bit one.
[[maybe_unused]] bool inAvx2(Vectors vectors) {
    return vectors != Vectors::Plain;
}

// Eight cells as one vector value (GCC and Clang vector extension), two SSE2 registers in the
// plain build and one AVX2 register in the AVX2 build.
using Lanes = int32_t __attribute__((vector_size(32)));
constexpr int32_t LANES = 8;
template <typename V> constexpr int32_t LANES_IN = sizeof(V) / sizeof(int32_t);

// Four cells as one vector value: one SSE2 register, which every x86-64 has.
using Quad = int32_t __attribute__((vector_size(16)));
constexpr int32_t QUAD = 4;

// The vectors of the products and the in-order loop in the plain build. On x86-64, one SSE2
// register: a value of eight cells takes two of its sixteen registers there, so the tile's
// register block spilled to the stack and every cell broadcast to a vector went through memory,
// 19x slower than the AVX2 build. Elsewhere (aarch64's 32 registers) eight cells, as in AVX2.
#if defined(__x86_64__)
using PlainLanes = Quad;
#else
using PlainLanes = Lanes;
#endif

// c = min(c, a (min-plus) b) over rows x columns cells and k below depth, for blocks whose a
// and b are final for this round, so any order works: a register block of ROWS rows by VECTORS
// vectors of c stays in registers while k runs (rows and columns multiples of it). a's cell (i, k)
// is a[i * rowStep + k * columnStep], so a may also be a block read transposed. Inlined into each
// caller, so the sizes and strides are constants there. The loops over the register block are
// unrolled in full: only then does the compiler keep it in registers, not in a copy on the
// stack.
template <typename V, int32_t ROWS, int32_t VECTORS>
[[gnu::always_inline]] inline void
minPlusBlock(int32_t* c, std::ptrdiff_t cStride, const int32_t* a, std::ptrdiff_t rowStep,
             std::ptrdiff_t columnStep, const int32_t* b, std::ptrdiff_t bStride, int32_t rows,
             int32_t columns, int32_t depth) {
    constexpr int32_t CELLS = ROWS * VECTORS;
    for (int32_t i = 0; i < rows; i += ROWS) {
        for (int32_t h = 0; h < columns; h += VECTORS * LANES_IN<V>) {
            int32_t* cBlock = c + i * cStride + h;
            const int32_t* aBlock = a + i * rowStep;
            V r[static_cast<std::size_t>(CELLS)];
#pragma GCC unroll 16
            for (int32_t q = 0; q < CELLS; ++q) {
                std::memcpy(&r[q], cBlock + q / VECTORS * cStride + q % VECTORS * LANES_IN<V>,
                            sizeof(V));
            }
            for (int32_t k = 0; k < depth; ++k) {
                const int32_t* rowB = b + k * bStride + h;
                V bv[static_cast<std::size_t>(VECTORS)];
#pragma GCC unroll 16
                for (int32_t v = 0; v < VECTORS; ++v) {
                    std::memcpy(&bv[v], rowB + v * LANES_IN<V>, sizeof(V));
                }
#pragma GCC unroll 16
                for (int32_t q = 0; q < CELLS; ++q) {
                    const V x = aBlock[q / VECTORS * rowStep + k * columnStep] + V{};
                    const V sum = x + bv[q % VECTORS];
                    r[q] = sum < r[q] ? sum : r[q];
                }
            }
#pragma GCC unroll 16
            for (int32_t q = 0; q < CELLS; ++q) {
                std::memcpy(cBlock + q / VECTORS * cStride + q % VECTORS * LANES_IN<V>, &r[q],
                            sizeof(V));
            }
        }
    }
}

// The register block of a tile: two rows by 32 columns of c. Measured against 1 x 8, 2 x 2,
// 4 x 2, 4 x 4 and 8 x 1 vectors, and against k unrolled twice, it is the fastest.
constexpr int32_t TILE_KERNEL_ROWS = 2;
constexpr int32_t TILE_KERNEL_VECTORS = 4;

// The kernel for a tile of the matrix: c at the matrix's stride, b packed (stride TILE).
template <typename V>
[[gnu::always_inline]] inline void minPlusTileIn(int32_t* c, const int32_t* a,
                                                 std::ptrdiff_t rowStep, std::ptrdiff_t columnStep,
                                                 const int32_t* b) {
    minPlusBlock<V, TILE_KERNEL_ROWS, TILE_KERNEL_VECTORS>(c, STRIDE, a, rowStep, columnStep, b,
                                                           TILE, TILE, TILE, TILE);
}

void minPlusTilePlainly(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                        std::ptrdiff_t columnStep, const int32_t* b) {
    minPlusTileIn<PlainLanes>(c, a, rowStep, columnStep, b);
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void minPlusTileAvx2(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                                    std::ptrdiff_t columnStep, const int32_t* b) {
    minPlusTileIn<Lanes>(c, a, rowStep, columnStep, b);
}
#endif

// A run of 16 columns takes a register block of four rows by two vectors (a panel's last 16
// columns, and a diagonal tile's).
constexpr int32_t PANEL_KERNEL_ROWS = 4;
template <typename V> constexpr int32_t PANEL_KERNEL_VECTORS = BLOCK / LANES_IN<V>;

// The same for a tile on the diagonal, whose product is symmetric: each band of BAND rows
// starts at its vector on the diagonal, and what lies left of that is left out, 9/16 of the
// tile computed (halves of 32 columns computed 3/4, bands of 16 rows 5/8). Nothing reads
// below a tile's diagonal but its own round, which works from its blocks of BLOCK cells on and
// above the diagonal and then mirrors them down (relaxDiagonalTile), and a band's first vector
// covers the band's part of its block.
template <typename V> constexpr int32_t BAND = LANES_IN<V>;

// The first columns of a band, fewer than a run of four vectors: a register block as wide as
// they are, of as many rows as leave the block in registers.
template <typename V>
[[gnu::always_inline]] inline void
minPlusBandStart(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep, std::ptrdiff_t columnStep,
                 const int32_t* b, int32_t columns) {
    constexpr int32_t L = LANES_IN<V>;
    switch (columns / L) {
    case 1:
        minPlusBlock<V, BAND<V>, 1>(c, STRIDE, a, rowStep, columnStep, b, TILE, BAND<V>, L, TILE);
        break;
    case 2:
        minPlusBlock<V, 4, 2>(c, STRIDE, a, rowStep, columnStep, b, TILE, BAND<V>, 2 * L, TILE);
        break;
    case 3:
        minPlusBlock<V, BLOCK / L, 3>(c, STRIDE, a, rowStep, columnStep, b, TILE, BAND<V>, 3 * L,
                                      TILE);
        break;
    default:
        break;
    }
}

template <typename V>
[[gnu::always_inline]] inline void
minPlusTileOnDiagonalIn(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                        std::ptrdiff_t columnStep, const int32_t* b) {
    constexpr int32_t WIDE = TILE_KERNEL_VECTORS * LANES_IN<V>;
#pragma GCC unroll 16
    for (int32_t band = 0; band < TILE; band += BAND<V>) {
        int32_t* cBand = c + band * STRIDE;
        const int32_t* aBand = a + band * rowStep;
        const int32_t narrow = (TILE - band) % WIDE;
        minPlusBandStart<V>(cBand + band, aBand, rowStep, columnStep, b + band, narrow);
        const int32_t wide = band + narrow;
        if (wide < TILE) {
            minPlusBlock<V, TILE_KERNEL_ROWS, TILE_KERNEL_VECTORS>(
                cBand + wide, STRIDE, aBand, rowStep, columnStep, b + wide, TILE, BAND<V>,
                TILE - wide, TILE);
        }
    }
}

void minPlusTileOnDiagonalPlainly(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                                  std::ptrdiff_t columnStep, const int32_t* b) {
    minPlusTileOnDiagonalIn<PlainLanes>(c, a, rowStep, columnStep, b);
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void minPlusTileOnDiagonalAvx2(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                                              std::ptrdiff_t columnStep, const int32_t* b) {
    minPlusTileOnDiagonalIn<Lanes>(c, a, rowStep, columnStep, b);
}
#endif

// to = the size x size block at from (size a multiple of 4), transposed four by four cells
// with two steps of shuffles each: a fraction of the stores of one cell at a time.
void transposeBlock(const int32_t* from, std::ptrdiff_t fromStride, int32_t* to,
                    std::ptrdiff_t toStride, int32_t size) {
    for (int32_t i = 0; i < size; i += QUAD) {
        for (int32_t j = 0; j < size; j += QUAD) {
            Quad r[QUAD];
            for (int32_t q = 0; q < QUAD; ++q) {
                std::memcpy(&r[q], from + (i + q) * fromStride + j, sizeof(Quad));
            }
            // Pairs of rows interleaved, then pairs of pairs: column q of r becomes row q.
            const Quad low01 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
            const Quad high01 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
            const Quad low23 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
            const Quad high23 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
            const Quad t[QUAD] = {__builtin_shufflevector(low01, low23, 0, 1, 4, 5),
                                  __builtin_shufflevector(low01, low23, 2, 3, 6, 7),
                                  __builtin_shufflevector(high01, high23, 0, 1, 4, 5),
                                  __builtin_shufflevector(high01, high23, 2, 3, 6, 7)};
            for (int32_t q = 0; q < QUAD; ++q) {
                std::memcpy(to + (j + q) * toStride + i, &t[q], sizeof(Quad));
            }
        }
    }
}

// Writes the cells below the diagonal of the size x size square at d as the mirrors of those
// above it.
void mirrorUpperTriangle(int32_t* d, std::ptrdiff_t stride, int32_t size) {
    for (int32_t i = 1; i < size; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            d[i * stride + j] = d[j * stride + i];
        }
    }
}

int32_t* tileAt(Matrix& matrix, int32_t ib, int32_t jb) {
    return &matrix.dist[ib * TILE][jb * TILE];
}

// Copies a tile's rows between the matrix's stride and a packed tile's, a vector at a time: a
// string move a row would cost more to start than its 256 bytes take to copy.
[[gnu::always_inline]] inline void copyTileIn(const int32_t* from, std::ptrdiff_t fromStride,
                                              int32_t* to, std::ptrdiff_t toStride) {
    for (int32_t k = 0; k < TILE; ++k) {
#pragma GCC unroll 8
        for (int32_t v = 0; v < TILE / LANES; ++v) {
            Lanes cells;
            std::memcpy(&cells, from + k * fromStride + v * LANES, sizeof cells);
            std::memcpy(to + k * toStride + v * LANES, &cells, sizeof cells);
        }
    }
}

void copyTilePlainly(const int32_t* from, std::ptrdiff_t fromStride, int32_t* to,
                     std::ptrdiff_t toStride) {
    copyTileIn(from, fromStride, to, toStride);
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void copyTileAvx2(const int32_t* from, std::ptrdiff_t fromStride, int32_t* to,
                                 std::ptrdiff_t toStride) {
    copyTileIn(from, fromStride, to, toStride);
}
#endif

void copyTile([[maybe_unused]] Vectors vectors, const int32_t* from, std::ptrdiff_t fromStride,
              int32_t* to, std::ptrdiff_t toStride) {
#if defined(BUILT_FOR_AVX2)
    if (inAvx2(vectors)) {
        copyTileAvx2(from, fromStride, to, toStride);
        return;
    }
#endif
    copyTilePlainly(from, fromStride, to, toStride);
}

void packTile(Vectors vectors, const int32_t* tile, int32_t* packed) {
    copyTile(vectors, tile, STRIDE, packed, TILE);
}

// Tile row kb of the whole symmetric matrix, from the upper triangle of tiles.
void packTileRow(Vectors vectors, Matrix& matrix, TileRow& tileRow, int32_t kb, int32_t tiles) {
    for (int32_t jb = 0; jb < tiles; ++jb) {
        if (jb >= kb) {
            packTile(vectors, tileAt(matrix, kb, jb), tileRow[jb]);
        } else {
            transposeBlock(tileAt(matrix, jb, kb), STRIDE, tileRow[jb], TILE, TILE);
        }
    }
}

// Blocks of BLOCK x BLOCK cells in a square of up to TILE x TILE at a stride of TILE (a compact
// copy of a small case, or a diagonal tile packed): the blocked method again, one level down,
// so that only a diagonal block per round needs the in-order loop.
constexpr int32_t BLOCKS_PER_TILE = TILE / BLOCK;
// A panel's 32 columns at a time run the tile's register block; a last 16, four rows by two
// vectors.

// The in-order loop over a block at a stride of TILE, two rounds in one pass over its rows:
// a row's loads and stores, the loop's limit, are shared by the two. Round k leaves row k and
// column k as they are (the cell (k, k) is 0), so each row takes round k from its cell k as it
// stands and round k + 1 from its cell k + 1 lowered by round k first, with row k + 1 lowered
// by round k before the pass; every cell is then exactly what the two rounds one after the
// other make of it. A row of the block is one vector of V or two; inlined into each width's
// build below.
template <typename V> [[gnu::always_inline]] inline void relaxBlockInOrderIn(int32_t* d) {
    constexpr int32_t VECTORS = BLOCK / LANES_IN<V>;
    for (int32_t k = 0; k < BLOCK; k += 2) {
        const int32_t* k0 = d + k * TILE;
        const int32_t* k1 = k0 + TILE;
        const V toNextFromK = k1[k] + V{};
        const int32_t kToNext = k0[k + 1];
        V rowK[static_cast<std::size_t>(VECTORS)];
        V nextK[static_cast<std::size_t>(VECTORS)];
#pragma GCC unroll 2
        for (int32_t v = 0; v < VECTORS; ++v) {
            std::memcpy(&rowK[v], k0 + v * LANES_IN<V>, sizeof(V));
            std::memcpy(&nextK[v], k1 + v * LANES_IN<V>, sizeof(V));
            const V sum = toNextFromK + rowK[v];
            nextK[v] = sum < nextK[v] ? sum : nextK[v];
        }
        for (int32_t i = 0; i < BLOCK; ++i) {
            int32_t* rowI = d + i * TILE;
            const int32_t toK = rowI[k];
            const V viaK = toK + V{};
            const V viaNext = std::min(rowI[k + 1], toK + kToNext) + V{};
#pragma GCC unroll 2
            for (int32_t v = 0; v < VECTORS; ++v) {
                V cells;
                std::memcpy(&cells, rowI + v * LANES_IN<V>, sizeof cells);
                const V first = viaK + rowK[v];
                cells = first < cells ? first : cells;
                const V second = viaNext + nextK[v];
                cells = second < cells ? second : cells;
                std::memcpy(rowI + v * LANES_IN<V>, &cells, sizeof cells);
            }
        }
    }
}

void relaxBlockInOrderPlainly(int32_t* d) {
    relaxBlockInOrderIn<PlainLanes>(d);
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void relaxBlockInOrderAvx2(int32_t* d) {
    relaxBlockInOrderIn<Lanes>(d);
}
#endif

// c = min(c, a (min-plus) b) over a panel of rows x columns cells (multiples of BLOCK), k below
// BLOCK, c and b at a stride of TILE and a read as in minPlusBlock.
template <typename V>
[[gnu::always_inline]] inline void minPlusPanelIn(int32_t* c, const int32_t* a,
                                                  std::ptrdiff_t rowStep, std::ptrdiff_t columnStep,
                                                  const int32_t* b, int32_t rows, int32_t columns) {
    constexpr int32_t WIDE = TILE_KERNEL_VECTORS * LANES_IN<V>;
    const int32_t wide = columns / WIDE * WIDE;
    minPlusBlock<V, TILE_KERNEL_ROWS, TILE_KERNEL_VECTORS>(c, TILE, a, rowStep, columnStep, b, TILE,
                                                           rows, wide, BLOCK);
    // Only with eight cells a vector: four vectors of four are a whole block.
    if (wide < columns) {
        minPlusBlock<V, PANEL_KERNEL_ROWS, PANEL_KERNEL_VECTORS<V>>(
            c + wide, TILE, a, rowStep, columnStep, b + wide, TILE, rows, columns - wide, BLOCK);
    }
}

void minPlusPanelPlainly(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                         std::ptrdiff_t columnStep, const int32_t* b, int32_t rows,
                         int32_t columns) {
    minPlusPanelIn<PlainLanes>(c, a, rowStep, columnStep, b, rows, columns);
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 void minPlusPanelAvx2(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                                     std::ptrdiff_t columnStep, const int32_t* b, int32_t rows,
                                     int32_t columns) {
    minPlusPanelIn<Lanes>(c, a, rowStep, columnStep, b, rows, columns);
}
#endif

#if defined(BUILT_FOR_AVX512)
// Sixteen cells, one AVX-512 register: twice the cells an instruction, where the processor
// runs 512-bit vectors at full width.
using Wide = int32_t __attribute__((vector_size(64)));

// The same three products in 512-bit vectors. A tile's register block is two rows by its 64
// columns: a little faster than 4 x 2, 8 x 2 and 4 x 4 vectors in a test of one tile.
BUILT_FOR_AVX512 void minPlusTileWide(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                                      std::ptrdiff_t columnStep, const int32_t* b) {
    minPlusBlock<Wide, 2, 4>(c, STRIDE, a, rowStep, columnStep, b, TILE, TILE, TILE, TILE);
}

// A run of columns after the whole register blocks of four vectors: one, two or three vectors
// of sixteen columns, by eight or four rows (two rows, as a tile has, ran a compact case of 64
// vertices 1.2x slower).
[[gnu::always_inline]] inline void minPlusRunWide(int32_t* c, std::ptrdiff_t cStride,
                                                  const int32_t* a, std::ptrdiff_t rowStep,
                                                  std::ptrdiff_t columnStep, const int32_t* b,
                                                  int32_t rows, int32_t columns, int32_t depth) {
    switch (columns / LANES_IN<Wide>) {
    case 1:
        minPlusBlock<Wide, 8, 1>(c, cStride, a, rowStep, columnStep, b, TILE, rows, columns, depth);
        break;
    case 2:
        minPlusBlock<Wide, 4, 2>(c, cStride, a, rowStep, columnStep, b, TILE, rows, columns, depth);
        break;
    case 3:
        minPlusBlock<Wide, 4, 3>(c, cStride, a, rowStep, columnStep, b, TILE, rows, columns, depth);
        break;
    default:
        break;
    }
}

// Bands of BLOCK rows, each from its block on the diagonal to the tile's end: 5/8 of the tile,
// every block on and above the diagonal whole.
BUILT_FOR_AVX512 void minPlusTileOnDiagonalWide(int32_t* c, const int32_t* a,
                                                std::ptrdiff_t rowStep, std::ptrdiff_t columnStep,
                                                const int32_t* b) {
#pragma GCC unroll 4
    for (int32_t band = 0; band < TILE; band += BLOCK) {
        int32_t* cBand = c + band * STRIDE + band;
        const int32_t* aBand = a + band * rowStep;
        if (band == 0) {
            minPlusBlock<Wide, 2, 4>(cBand, STRIDE, aBand, rowStep, columnStep, b, TILE, BLOCK,
                                     TILE, TILE);
        } else {
            minPlusRunWide(cBand, STRIDE, aBand, rowStep, columnStep, b + band, BLOCK, TILE - band,
                           TILE);
        }
    }
}

BUILT_FOR_AVX512 void minPlusPanelWide(int32_t* c, const int32_t* a, std::ptrdiff_t rowStep,
                                       std::ptrdiff_t columnStep, const int32_t* b, int32_t rows,
                                       int32_t columns) {
    constexpr int32_t WHOLE = 4 * LANES_IN<Wide>;
    const int32_t whole = columns / WHOLE * WHOLE;
    minPlusBlock<Wide, 2, 4>(c, TILE, a, rowStep, columnStep, b, TILE, rows, whole, BLOCK);
    if (whole < columns) {
        minPlusRunWide(c + whole, TILE, a, rowStep, columnStep, b + whole, rows, columns - whole,
                       BLOCK);
    }
}

// A row of a block in one register, where the narrow build takes two: half the instructions of
// the in-order loop, which every round of a compact case and of a diagonal tile runs.
BUILT_FOR_AVX512 void relaxBlockInOrderWide(int32_t* d) {
    relaxBlockInOrderIn<Wide>(d);
}
#endif

// The products in the solver's width of vectors.
void tileProduct([[maybe_unused]] Vectors vectors, int32_t* c, const int32_t* a,
                 std::ptrdiff_t rowStep, std::ptrdiff_t columnStep, const int32_t* b) {
#if defined(BUILT_FOR_AVX512)
    if (vectors == Vectors::Wide) {
        minPlusTileWide(c, a, rowStep, columnStep, b);
        return;
    }
#endif
#if defined(BUILT_FOR_AVX2)
    if (vectors == Vectors::Narrow) {
        minPlusTileAvx2(c, a, rowStep, columnStep, b);
        return;
    }
#endif
    minPlusTilePlainly(c, a, rowStep, columnStep, b);
}

void diagonalTileProduct([[maybe_unused]] Vectors vectors, int32_t* c, const int32_t* a,
                         std::ptrdiff_t rowStep, std::ptrdiff_t columnStep, const int32_t* b) {
#if defined(BUILT_FOR_AVX512)
    if (vectors == Vectors::Wide) {
        minPlusTileOnDiagonalWide(c, a, rowStep, columnStep, b);
        return;
    }
#endif
#if defined(BUILT_FOR_AVX2)
    if (vectors == Vectors::Narrow) {
        minPlusTileOnDiagonalAvx2(c, a, rowStep, columnStep, b);
        return;
    }
#endif
    minPlusTileOnDiagonalPlainly(c, a, rowStep, columnStep, b);
}

// The in-order loop of a block, in the solver's width of vectors.
void blockInOrder([[maybe_unused]] Vectors vectors, int32_t* d) {
#if defined(BUILT_FOR_AVX512)
    if (vectors == Vectors::Wide) {
        relaxBlockInOrderWide(d);
        return;
    }
#endif
#if defined(BUILT_FOR_AVX2)
    if (vectors == Vectors::Narrow) {
        relaxBlockInOrderAvx2(d);
        return;
    }
#endif
    relaxBlockInOrderPlainly(d);
}

void panelProduct([[maybe_unused]] Vectors vectors, int32_t* c, const int32_t* a,
                  std::ptrdiff_t rowStep, std::ptrdiff_t columnStep, const int32_t* b, int32_t rows,
                  int32_t columns) {
#if defined(BUILT_FOR_AVX512)
    if (vectors == Vectors::Wide) {
        minPlusPanelWide(c, a, rowStep, columnStep, b, rows, columns);
        return;
    }
#endif
#if defined(BUILT_FOR_AVX2)
    if (vectors == Vectors::Narrow) {
        minPlusPanelAvx2(c, a, rowStep, columnStep, b, rows, columns);
        return;
    }
#endif
    minPlusPanelPlainly(c, a, rowStep, columnStep, b, rows, columns);
}

int32_t* blockAt(int32_t* square, int32_t ib, int32_t jb) {
    return square + ib * BLOCK * TILE + jb * BLOCK;
}

// The first `blocks` x `blocks` blocks of the square, as relaxInTiles does with tiles (see
// there): only the blocks on and above the diagonal are computed. The diagonal block's row and
// column are their own b and a: cells they have lowered already are products with the
// diagonal block, which its triangle inequality leaves at the same minimum. The blocks of its
// row below the diagonal are then written as the transposes of their mirrors, so that the row
// is whole for a round and each product takes a run of blocks side by side as one panel. What
// is left below the diagonal at the end means nothing.
void relaxInBlocks(int32_t* square, int32_t blocks, Vectors vectors) {
    for (int32_t kb = 0; kb < blocks; ++kb) {
        int32_t* diagonal = blockAt(square, kb, kb);
        blockInOrder(vectors, diagonal);
        const int32_t after = blocks - 1 - kb;
        if (after > 0) {
            int32_t* row = blockAt(square, kb, kb + 1);
            panelProduct(vectors, row, diagonal, TILE, 1, row, BLOCK, after * BLOCK);
        }
        if (kb > 0) {
            int32_t* column = blockAt(square, 0, kb);
            panelProduct(vectors, column, column, TILE, 1, diagonal, kb * BLOCK, BLOCK);
            for (int32_t ib = 0; ib < kb; ++ib) {
                transposeBlock(blockAt(square, ib, kb), TILE, blockAt(square, kb, ib), TILE, BLOCK);
            }
        }
        for (int32_t ib = 0; ib < blocks; ++ib) {
            if (ib == kb) {
                continue;
            }
            // Block (ib, kb) of the column, or the transpose of its mirror (kb, ib).
            const bool above = ib < kb;
            const int32_t* a = above ? blockAt(square, ib, kb) : blockAt(square, kb, ib);
            const std::ptrdiff_t rowStep = above ? TILE : 1;
            const std::ptrdiff_t columnStep = above ? 1 : TILE;
            if (above) {
                panelProduct(vectors, blockAt(square, ib, ib), a, rowStep, columnStep,
                             blockAt(square, kb, ib), BLOCK, (kb - ib) * BLOCK);
            }
            const int32_t first = std::max(ib, kb + 1);
            if (first < blocks) {
                panelProduct(vectors, blockAt(square, ib, first), a, rowStep, columnStep,
                             blockAt(square, kb, first), BLOCK, (blocks - first) * BLOCK);
            }
        }
    }
}

// A diagonal tile at the matrix's stride, relaxed in blocks in its packed copy, which comes out
// whole: the blocks below its diagonal are mirrored from above, as the products of its row
// and column read all of it.
void relaxDiagonalTile(int32_t* tile, Scratch& scratch, Vectors vectors) {
    int32_t* packed = scratch.diagonalTile;
    packTile(vectors, tile, packed);
    // Its blocks on the diagonal are read whole, but neither the matrix, which keeps only its
    // upper triangle, nor the products of earlier rounds (diagonalTileProduct) kept their
    // lower halves.
    for (int32_t b = 0; b < BLOCKS_PER_TILE; ++b) {
        mirrorUpperTriangle(blockAt(packed, b, b), TILE, BLOCK);
    }
    relaxInBlocks(packed, BLOCKS_PER_TILE, vectors);
    for (int32_t ib = 0; ib < BLOCKS_PER_TILE; ++ib) {
        for (int32_t jb = ib + 1; jb < BLOCKS_PER_TILE; ++jb) {
            transposeBlock(blockAt(packed, ib, jb), TILE, blockAt(packed, jb, ib), TILE, BLOCK);
        }
    }
    copyTile(vectors, packed, TILE, tile, STRIDE);
}

// The blocked method over the corner rounded up to whole tiles. The cells past n are in their
// reset state, vertices without edges, which no relaxation changes or uses.
// Once the diagonal tile D holds its shortest paths (D[k][k] = 0 and no sum of two of its cells
// beats a third), running k through a tile of its row or column in order gives exactly the
// product D (min-plus) tile or tile (min-plus) D, so those tiles use the fast kernel too.
// The matrix is symmetric and every step keeps it so (the transpose of a product is the
// product of the transposes the other way round), so only tiles on or above the diagonal are
// computed; a tile below is read as the transpose of its mirror.
// Within a round, the tiles of the diagonal tile's row and column depend only on it, and every
// other tile only on those, so each of the two steps is a set of independent tasks, which
// idle worker threads may take a share of (each writes its own tile and packs its own slot).
void relaxInTiles(Matrix& matrix, Scratch& scratch, int32_t n, Vectors vectors,
                  const graphio::Helpers* helpers) {
    TileRow& tileRow = scratch.tileRow;
    int32_t* diagonalTile = scratch.diagonalTile;
    const int32_t tiles = (n + TILE - 1) / TILE;
    // The tiles on and above the diagonal that are in neither the row nor the column of kb.
    constexpr int32_t MOST_TILES = graphio::MAX_VERTICES / TILE;
    std::array<std::pair<int32_t, int32_t>, MOST_TILES*(MOST_TILES + 1) / 2> rest{};
    for (int32_t kb = 0; kb < tiles; ++kb) {
        int32_t* diagonal = tileAt(matrix, kb, kb);
        relaxDiagonalTile(diagonal, scratch, vectors);
        graphio::forEachTask(helpers, static_cast<std::size_t>(tiles), [&](std::size_t task) {
            const auto b = static_cast<int32_t>(task);
            if (b > kb) {
                // Its values before this round.
                packTile(vectors, tileAt(matrix, kb, b), tileRow[b]);
                tileProduct(vectors, tileAt(matrix, kb, b), diagonal, STRIDE, 1, tileRow[b]);
            } else if (b < kb) {
                // Reads its own row as a: cells already lowered by this product are still
                // products with D, and D's triangle inequality makes them give the same minimum.
                tileProduct(vectors, tileAt(matrix, b, kb), tileAt(matrix, b, kb), STRIDE, 1,
                            diagonalTile);
            }
        });
        packTileRow(vectors, matrix, tileRow, kb, tiles);
        std::size_t count = 0;
        for (int32_t ib = 0; ib < tiles; ++ib) {
            for (int32_t jb = ib; jb < tiles; ++jb) {
                if (ib != kb && jb != kb) {
                    rest[count++] = {ib, jb};
                }
            }
        }
        graphio::forEachTask(helpers, count, [&](std::size_t task) {
            const auto [ib, jb] = rest[task];
            // Tile (ib, kb) is tile (kb, ib) transposed.
            if (ib == jb) {
                diagonalTileProduct(vectors, tileAt(matrix, ib, jb), tileRow[ib], 1, TILE,
                                    tileRow[jb]);
            } else {
                tileProduct(vectors, tileAt(matrix, ib, jb), tileRow[ib], 1, TILE, tileRow[jb]);
            }
        });
    }
}

// Up to eight vertices, in a block of its own (row by row, as the matrix's corner would be),
// relaxed in registers that pair the rows: vector 2p + h holds the half h (four cells) of row
// 2p and, beside it, the same half of row 2p + 1, two loads from the block. The
// cell that each row adds in round k is then a shuffle within each half of a register, one
// shuffle for two rows, and row k's half, copied to both halves, is the one value that
// crosses: two shuffles a round, where rows of two vectors of four cells took one a row, and
// whole small cases ran 1.05x faster for it. (Rows of eight cells a vector need a shuffle
// across the halves of an AVX2 register per row and round, which ran 1.04x slower than rows
// of four-cell halves; rows kept by pairs, cell (i, j) in lane i of vector i ^ j, 1.35x
// slower: each round waits on a tree of blends.) The block itself is left as it was: only
// its largest cell, of the first n rows and columns, is wanted.
template <int32_t K> [[gnu::always_inline]] inline void relaxPairedRound(Lanes (&r)[LANES]) {
    constexpr int32_t HALF = K / QUAD;
    constexpr int32_t LANE = K % QUAD;
    // Row K's half HALF, and its other half; row K is beside row K - 1, in the high halves,
    // when K is odd.
    const Lanes& pair = r[K / 2 * 2 + HALF];
    Lanes rowK[2];
    if constexpr (K % 2 == 0) {
        rowK[HALF] = __builtin_shufflevector(pair, pair, 0, 1, 2, 3, 0, 1, 2, 3);
        const Lanes& other = r[K / 2 * 2 + 1 - HALF];
        rowK[1 - HALF] = __builtin_shufflevector(other, other, 0, 1, 2, 3, 0, 1, 2, 3);
    } else {
        rowK[HALF] = __builtin_shufflevector(pair, pair, 4, 5, 6, 7, 4, 5, 6, 7);
        const Lanes& other = r[K / 2 * 2 + 1 - HALF];
        rowK[1 - HALF] = __builtin_shufflevector(other, other, 4, 5, 6, 7, 4, 5, 6, 7);
    }
#pragma GCC unroll 4
    for (int32_t p = 0; p < LANES / 2; ++p) {
        const Lanes& holder = r[p * 2 + HALF];
        const Lanes viaK =
            __builtin_shufflevector(holder, holder, LANE, LANE, LANE, LANE, QUAD + LANE,
                                    QUAD + LANE, QUAD + LANE, QUAD + LANE);
#pragma GCC unroll 2
        for (int32_t h = 0; h < 2; ++h) {
            Lanes& cells = r[p * 2 + h];
            const Lanes sum = viaK + rowK[h];
            cells = sum < cells ? sum : cells;
        }
    }
}

[[gnu::always_inline]] inline int32_t relaxEightIn(const int32_t* d, int32_t n) {
    Lanes r[LANES];
#pragma GCC unroll 8
    for (int32_t v = 0; v < LANES; ++v) {
        Quad first;
        Quad second;
        std::memcpy(&first, d + v / 2 * 2 * LANES + v % 2 * QUAD, sizeof first);
        std::memcpy(&second, d + (v / 2 * 2 + 1) * LANES + v % 2 * QUAD, sizeof second);
        r[v] = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    relaxPairedRound<0>(r);
    relaxPairedRound<1>(r);
    relaxPairedRound<2>(r);
    relaxPairedRound<3>(r);
    relaxPairedRound<4>(r);
    relaxPairedRound<5>(r);
    relaxPairedRound<6>(r);
    relaxPairedRound<7>(r);
    // Lane l of vector 2p + h is cell (2p + l / 4, 4h + l % 4).
    const Lanes rowOfLane = {0, 0, 0, 0, 1, 1, 1, 1};
    const Lanes columnOfLane = {0, 1, 2, 3, 0, 1, 2, 3};
    Lanes largest = {};
#pragma GCC unroll 8
    for (int32_t v = 0; v < LANES; ++v) {
        const Lanes inCase = rowOfLane + v / 2 * 2 < n && columnOfLane + v % 2 * QUAD < n;
        const Lanes cells = inCase ? r[v] : Lanes{};
        largest = cells > largest ? cells : largest;
    }
    int32_t result = 0;
#pragma GCC unroll 8
    for (int32_t l = 0; l < LANES; ++l) {
        result = std::max(result, largest[l]);
    }
    return result;
}

#if defined(__x86_64__)
// The plain x86-64 build: sixteen SSE2 registers do not hold the eight rows of pairs, which
// then spill at every round (12x slower than the AVX2 build), so a copy of the block is relaxed
// in level 1 cache instead, a row of two vectors of four at a time.
int32_t relaxEightInCache(const int32_t* d, int32_t n) {
    constexpr int32_t SIDE = SMALL_CASE;
    alignas(16) std::array<int32_t, SIDE * SIDE> cells{};
    std::memcpy(cells.data(), d, sizeof cells);
    for (int32_t k = 0; k < SIDE; ++k) {
        Quad rowK[2];
        std::memcpy(rowK, cells.data() + k * SIDE, sizeof rowK);
        for (int32_t i = 0; i < SIDE; ++i) {
            int32_t* rowI = cells.data() + i * SIDE;
            const Quad viaK = rowI[k] + Quad{};
            for (int32_t h = 0; h < 2; ++h) {
                Quad row;
                std::memcpy(&row, rowI + h * QUAD, sizeof row);
                const Quad sum = viaK + rowK[h];
                row = sum < row ? sum : row;
                std::memcpy(rowI + h * QUAD, &row, sizeof row);
            }
        }
    }
    int32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t* rowI = cells.data() + i * SIDE;
        for (int32_t j = 0; j < n; ++j) {
            largest = std::max(largest, rowI[j]);
        }
    }
    return largest;
}
#endif

int32_t relaxEightPlainly(const int32_t* d, int32_t n) {
#if defined(__x86_64__)
    return relaxEightInCache(d, n);
#else
    return relaxEightIn(d, n);
#endif
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 int32_t relaxEightAvx2(const int32_t* d, int32_t n) {
    return relaxEightIn(d, n);
}
#endif

int32_t relaxEight([[maybe_unused]] Vectors vectors, const int32_t* d, int32_t n) {
#if defined(BUILT_FOR_AVX2)
    if (inAvx2(vectors)) {
        return relaxEightAvx2(d, n);
    }
#endif
    return relaxEightPlainly(d, n);
}

// Copies whole vectors of cells: a small case copies a few dozen bytes a row, where a string
// move's start-up costs more than the copy.
void copyVectors(int32_t* to, const int32_t* from, int32_t vectors) {
    for (int32_t v = 0; v < vectors; ++v) {
        std::memcpy(to + v * LANES, from + v * LANES, sizeof(Lanes));
    }
}

// Blocks of a compact case's square: its side rounded up to whole blocks.
int32_t compactBlocks(int32_t n) {
    return (n + BLOCK - 1) / BLOCK;
}

// Copies the corner with rows and columns rounded up to whole blocks: the cells past n come
// along in their reset state, vertices without edges, which only ever meet each other, so no
// relaxation changes them and copying them back leaves them as they were.
void relaxCompact(Matrix& matrix, Scratch& scratch, int32_t n, Vectors vectors) {
    int32_t* compact = scratch.compact;
    const int32_t blocks = compactBlocks(n);
    const int32_t rowVectors = blocks * BLOCK / LANES;
    for (int32_t i = 0; i < blocks * BLOCK; ++i) {
        copyVectors(compact + i * TILE, matrix.dist[i], rowVectors);
    }
    mirrorUpperTriangle(compact, TILE, blocks * BLOCK);
    relaxInBlocks(compact, blocks, vectors);
    for (int32_t i = 0; i < n; ++i) {
        copyVectors(matrix.dist[i], compact + i * TILE, rowVectors);
    }
}

// The largest cell of the upper triangle (j >= i) of the first n rows of d, in whole vectors:
// the cells before i in the vector of row i's diagonal cell and those from n on in its last
// vector are masked out, the vectors between taken whole.
[[gnu::always_inline]] inline int32_t largestInUpperTriangleIn(const int32_t* d,
                                                               std::ptrdiff_t stride, int32_t n) {
    const Lanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
    Lanes largest = {};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t* row = d + i * stride;
        const int32_t first = i / LANES * LANES;
        Lanes cells;
        std::memcpy(&cells, row + first, sizeof cells);
        const Lanes firstColumn = lane + first;
        cells = firstColumn >= i && firstColumn < n ? cells : Lanes{};
        largest = cells > largest ? cells : largest;
        int32_t v = first + LANES;
        for (; v + LANES <= n; v += LANES) {
            std::memcpy(&cells, row + v, sizeof cells);
            largest = cells > largest ? cells : largest;
        }
        if (v < n) {
            std::memcpy(&cells, row + v, sizeof cells);
            cells = lane + v < n ? cells : Lanes{};
            largest = cells > largest ? cells : largest;
        }
    }
    int32_t result = 0;
    for (int32_t l = 0; l < LANES; ++l) {
        result = std::max(result, largest[l]);
    }
    return result;
}

int32_t largestInUpperTrianglePlainly(const int32_t* d, std::ptrdiff_t stride, int32_t n) {
    return largestInUpperTriangleIn(d, stride, n);
}

#if defined(BUILT_FOR_AVX2)
BUILT_FOR_AVX2 int32_t largestInUpperTriangleAvx2(const int32_t* d, std::ptrdiff_t stride,
                                                  int32_t n) {
    return largestInUpperTriangleIn(d, stride, n);
}
#endif

int32_t largestInUpperTriangle([[maybe_unused]] Vectors vectors, const int32_t* d,
                               std::ptrdiff_t stride, int32_t n) {
#if defined(BUILT_FOR_AVX2)
    if (inAvx2(vectors)) {
        return largestInUpperTriangleAvx2(d, stride, n);
    }
#endif
    return largestInUpperTrianglePlainly(d, stride, n);
}

// The root of v's tree, halving the path on the way (every vertex met then points to its
// grandparent), which keeps the trees shallow without ranks.
int32_t findRoot(int32_t* parent, int32_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

// The reset state of a small case's block: UNREACHABLE off the diagonal, 0 on it.
constexpr std::array<int32_t, SMALL_CASE* SMALL_CASE> SMALL_RESET = [] {
    std::array<int32_t, SMALL_CASE * SMALL_CASE> cells{};
    for (int32_t i = 0; i < SMALL_CASE * SMALL_CASE; ++i) {
        cells[static_cast<std::size_t>(i)] = i % (SMALL_CASE + 1) == 0 ? 0 : UNREACHABLE;
    }
    return cells;
}();

// loadEdge's rule, on a small case's block or a compact case's square.
// Both cells are written whatever the weight: a branch on it guesses wrong at every parallel
// edge that is not the lighter, which costs a small case more than the stores.
void loadEdgeAt(int32_t* cells, std::ptrdiff_t stride, const graphio::Edge& e) {
    const int32_t lighter = std::min(cells[e.x * stride + e.y], e.z);
    cells[e.y * stride + e.x] = lighter;
    cells[e.x * stride + e.y] = lighter;
}

// The compact square's first rows in their reset state: UNREACHABLE off the diagonal, 0 on it.
// Whole rows of TILE cells, a fixed size, which the compiler writes as a few vector stores;
// a size known only at run time would become a string store, which takes longer to start than
// a small row takes to write.
void resetCompact(int32_t* compact, int32_t rows) {
    for (int32_t i = 0; i < rows; ++i) {
        int32_t* row = compact + i * TILE;
        std::fill_n(row, TILE, UNREACHABLE);
        row[i] = 0;
    }
}

// Whether the n vertices are one tree by their `neighbours` bits: each vertex reached from the
// first is visited once, taking in its neighbours not reached yet.
bool allJoined(const std::uint64_t* neighbours, int32_t n) {
    std::uint64_t reached = 1;
    for (std::uint64_t toVisit = 1; toVisit != 0;) {
        const std::uint64_t fresh = neighbours[std::countr_zero(toVisit)] & ~reached;
        toVisit &= toVisit - 1;
        reached |= fresh;
        toVisit |= fresh;
    }
    return reached == (n == TILE ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
}

} // namespace

bool runsVectors(Vectors vectors) {
    switch (vectors) {
    case Vectors::Plain:
        return true;
    case Vectors::Narrow:
#if defined(BUILT_FOR_AVX2)
        return graphio::runsAvx2();
#else
        return false;
#endif
    case Vectors::Wide:
#if defined(BUILT_FOR_AVX512)
        return graphio::runsAvx512();
#else
        return false;
#endif
    }
    return false;
}

Vectors widestVectors() {
    for (const Vectors vectors : {Vectors::Wide, Vectors::Narrow}) {
        if (runsVectors(vectors)) {
            return vectors;
        }
    }
    return Vectors::Plain;
}

void shortestPaths(Matrix& matrix, Scratch& scratch, int32_t n, Vectors vectors,
                   const graphio::Helpers* helpers) {
    if (n <= TILE) {
        relaxCompact(matrix, scratch, n, vectors);
    } else {
        relaxInTiles(matrix, scratch, n, vectors, helpers);
    }
}

int32_t largestDistance(const Matrix& matrix, int32_t n, Vectors vectors) {
    return largestInUpperTriangle(vectors, &matrix.dist[0][0], STRIDE, n);
}

CaseLoad beginCase(Solver& solver, int32_t n) {
    if (n <= SMALL_CASE) {
        std::memcpy(solver.small, SMALL_RESET.data(), sizeof solver.small);
        return {.n = n};
    }
    if (n <= TILE) {
        resetCompact(solver.scratch.compact, compactBlocks(n) * BLOCK);
        std::fill_n(solver.neighbours, n, 0);
        return {.n = n};
    }
    resetMatrix(solver.matrix);
    for (int32_t v = 0; v < n; ++v) {
        solver.parent[v] = v;
    }
    return {.n = n, .trees = n};
}

void addEdge(Solver& solver, CaseLoad& load, const graphio::Edge& e) {
    load.lightestWeight = std::min(load.lightestWeight, e.z);
    if (load.n <= SMALL_CASE) {
        loadEdgeAt(solver.small, SMALL_CASE, e);
        return;
    }
    // An edge of UNREACHABLE or more never lowers a cell, so it joins nothing; once the forest
    // is one tree, no edge can change the answer it gives. A compact case keeps its
    // neighbours' bits instead.
    if (load.n <= TILE) {
        loadEdgeAt(solver.scratch.compact, TILE, e);
        if (e.z < UNREACHABLE) {
            solver.neighbours[e.x] |= std::uint64_t{1} << e.y;
            solver.neighbours[e.y] |= std::uint64_t{1} << e.x;
        }
        return;
    }
    loadEdge(solver.matrix, e);
    if (e.z < UNREACHABLE && load.trees > 1) {
        const int32_t x = findRoot(solver.parent, e.x);
        const int32_t y = findRoot(solver.parent, e.y);
        if (x != y) {
            solver.parent[x] = y;
            --load.trees;
        }
    }
}

std::optional<int32_t> finishCase(Solver& solver, CaseLoad load) {
    // A negative edge can be walked back and forth without end, so no shortest path exists.
    if (load.lightestWeight < 0) {
        return std::nullopt;
    }
    // A small case is relaxed whether it is joined or not: a pair in different trees stays at
    // UNREACHABLE, which answers the same.
    if (load.n <= SMALL_CASE) {
        const int32_t d = relaxEight(solver.vectors, solver.small, load.n);
        return d >= UNREACHABLE ? std::nullopt : std::optional(d);
    }
    // Vertices in different trees stay UNREACHABLE apart: every path between them passes a
    // pair of UNREACHABLE, and a sum through it is never below the cell's UNREACHABLE.
    if (load.n <= TILE ? !allJoined(solver.neighbours, load.n) : load.trees > 1) {
        return std::nullopt;
    }
    int32_t d = 0;
    if (load.n <= TILE) {
        relaxInBlocks(solver.scratch.compact, compactBlocks(load.n), solver.vectors);
        d = largestInUpperTriangle(solver.vectors, solver.scratch.compact, TILE, load.n);
    } else {
        useCorner(solver.matrix, load.n);
        shortestPaths(solver.matrix, solver.scratch, load.n, solver.vectors, solver.helpers);
        d = largestDistance(solver.matrix, load.n, solver.vectors);
    }
    if (d >= UNREACHABLE) {
        return std::nullopt;
    }
    return d;
}

void solveCase(Solver& solver, graphio::Reader& in, graphio::Writer& out) {
    const graphio::CaseHeader header = graphio::readCaseHeader(in);
    if (!ok(in)) {
        return;
    }
    CaseLoad load = beginCase(solver, header.n);
    graphio::forEachEdge(in, header.n, header.m,
                         [&solver, &load](const graphio::Edge& e) { addEdge(solver, load, e); });
    if (!ok(in)) {
        return;
    }
    if (const std::optional<int32_t> d = finishCase(solver, load)) {
        graphio::writeValue(out, *d);
    } else {
        graphio::writeNoSolution(out);
    }
}

graphio::CaseSolvers newSolvers() {
    // Its tables are reset by every case (the first reset writes the whole matrix), so they are
    // not cleared here.
    const auto solver = std::shared_ptr(std::make_unique_for_overwrite<Solver>());
    return {[solver](graphio::Reader& in, graphio::Writer& out) { solveCase(*solver, in, out); },
            {},
            {},
            {},
            [solver](const graphio::Helpers& helpers) { solver->helpers = &helpers; }};
}

std::string answerLine(Solver& solver, int32_t n, std::span<const graphio::Edge> edges) {
    CaseLoad load = beginCase(solver, n);
    for (const graphio::Edge& e : edges) {
        addEdge(solver, load, e);
    }
    const std::optional<int32_t> d = finishCase(solver, load);
    return d ? std::to_string(*d) : "no solution";
}

} // namespace diameter
