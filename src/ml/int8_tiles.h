// Inside the 8-bit products (int8_gemm.cpp and the AVX-512 VNNI tile kernel in
// int8_gemm_vnni.cpp): the tile a kernel computes. Not for callers outside
// src/ml/int8_gemm*.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/int8_gemm.h"

namespace app_lib::ml::int8 {

// Where a kernel's tile goes: rows × cols (≤ kPanelWidth) of y, the runs
// [first_run, last_run) of the inputs. The first run of a product starts from
// bias and residual, later ones add to what y holds (still in the first-level
// cache when the tile takes all its runs at once).
struct Tile {
    const int8_t* x;               // the tile's activation codes (Int8Rows::tile)
    const float* x_scales;         // the first row's run scales
    const int32_t* x_zero_points;  // and zero points
    size_t x_runs;                 // scales (and zero points) per row
    const Int8Matrix* w;
    size_t panel;
    size_t first_run, last_run;
    float* y;
    size_t ldy;
    size_t rows, cols;
    const float* bias;      // at the tile's first column, or null
    const float* residual;  // at the tile's first row and column, or null
    // y is the product's last word on a whole tile (rows 64-byte aligned) that
    // nothing reads soon: a kernel may write it past the caches, and the
    // caller then fences before others read it.
    bool stream = false;
};

// Kernels of at most kTileRows rows.
inline constexpr size_t kTileRows = Int8Rows::kTileRows;
using TileKernel = void (*)(const Tile& tile);
void tile_vnni(const Tile& tile);

}  // namespace app_lib::ml::int8
