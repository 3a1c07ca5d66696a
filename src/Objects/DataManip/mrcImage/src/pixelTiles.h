// Tiles for the image core's batch services (mrcPixelDataBatch.h), which an
// operation takes only when the linked core offers them and is the one that
// serves its single calls; with any other core it makes the single calls.
#pragma once

#include "mrcImageCore.hpp"
#include "mrcPixelDataBatch.h"

#include <cstddef>
#include <memory>
#include <new>

namespace tiles {

// Values in one tile's buffer: the image core's block of rows, 128 KiB of
// doubles, inside a core's own cache, and small beside any image worth
// batching.
constexpr size_t kValues = mrcimage::kBlockValues;

// Columns of a block of rows: narrow enough that a block has many rows, so
// that the core decodes each axis's positions for many pixels.
constexpr size_t kWidth = 256;

// Positions start, start + 1, ... (float sums): a float counter from 0
// added to start.
inline mrcPixelAxis run(size_t n, float start) { return mrcPixelAxis{n, nullptr, start}; }

inline mrcPixelAxis list(size_t n, const float* at) { return mrcPixelAxis{n, at, 0.0f}; }

// The passes of a float counter from 0 below a header's size: none for a
// size of 0 or less.
inline size_t passes(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Room for n values, or null when there is none: the caller then makes the
// single calls instead.
template <typename T>
std::unique_ptr<T[]> room(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace tiles
