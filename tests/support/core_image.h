// Small helpers shared by the image core's tests.
#pragma once

#include "mrcImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace coretest {

// An mrcImage with zeroed header and core-made storage, released on scope exit.
struct Image {
    mrcImage m;
    Image(int nx, int ny, int nz, int mode)
    {
        std::memset(&m, 0, sizeof m);
        m.Header.Cont.N = {nx, ny, nz};
        m.Header.Cont.Mode = mode;
        EXPECT_EQ(mrcInit(&m, nullptr), 0);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { mrcImageFree(&m); }

    double get(float x, float y, float z, int part = 0, int how = 0) const
    {
        double v = -12345.0;
        const double returned = mrcPixelDataGet(&m, x, y, z, &v, part, how);
        EXPECT_TRUE(sameValue(v, returned)) << "returned value differs from *data";
        return v;
    }
    void set(float x, float y, float z, double v, int part = 0) { mrcPixelDataSet(&m, x, y, z, v, part); }

    static bool sameValue(double a, double b)
    {
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        return a == b && std::signbit(a) == std::signbit(b);
    }
};

// Bit-exact comparison that treats every NaN as equal and tells -0 from +0.
#define EXPECT_SAME_VALUE(got, want)                                               \
    EXPECT_TRUE(::coretest::Image::sameValue((got), (want)))                       \
        << "got " << (got) << ", want " << (want)

}  // namespace coretest
