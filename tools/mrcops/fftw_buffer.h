// FFTW's aligned arrays, released when their owner goes.
#pragma once

#include <fftw3.h>

#include <memory>

namespace mrcops {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T, FftwFree>;

}  // namespace mrcops
