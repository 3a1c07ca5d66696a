#include "fourierCrop.h"

#include "fftwPlan.h"
#include "fourierPlane.h"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <vector>

namespace imagejobs {
namespace {

// Where an output frequency takes its value from along one axis: at most
// two input frequencies (signed indices) with their weights.
struct Sources {
    int count = 0;
    int k[2] = {0, 0};
    double w[2] = {0.0, 0.0};
    void add(int index, double weight) {
        k[count] = index;
        w[count] = weight;
        ++count;
    }
};

// Output frequency kOut of an axis going from nIn to nOut points.  An even
// axis's Nyquist, -n/2, is also +n/2: cropping onto it sums both input
// coefficients, padding from it splits it in halves, as a real signal's
// transform requires; either way a pad followed by the crop back is exact.
Sources sourcesOf(int kOut, int nIn, int nOut) {
    Sources s;
    const int reach = std::abs(kOut);
    if (nOut == nIn) {
        s.add(kOut, 1.0);
    } else if (nOut < nIn) {
        if (nOut % 2 == 0 && reach == nOut / 2) {
            s.add(nOut / 2, 1.0);
            s.add(-nOut / 2, 1.0);
        } else {
            s.add(kOut, 1.0);
        }
    } else if (nIn % 2 == 0 && reach == nIn / 2) {
        s.add(kOut > 0 ? nIn / 2 : -(nIn / 2), 0.5);
    } else if (nIn % 2 == 0 ? reach < nIn / 2 : reach <= nIn / 2) {
        s.add(kOut, 1.0);
    }
    return s;
}

// Signed frequency of stored index j of n: 0, 1, ..., then the negatives,
// an even axis's middle index being -n/2.
int signedFrequency(int j, int n) { return j <= (n - 1) / 2 ? j : j - n; }

std::size_t storedIndex(int k, int n) { return static_cast<std::size_t>(k < 0 ? k + n : k); }

// The crop or pad itself: each output coefficient from at most eight input
// ones.  `in(kz, ky, kx)` and `out(jz, jy, jx)` give the stored coefficients
// (non-negative kx).
template <typename In, typename Out>
void cropSpectrum(const int n[3], const int m[3], const In& in, const Out& out) {
    const int nx = n[0], ny = n[1], nz = n[2], mx = m[0], my = m[1], mz = m[2];
    std::vector<Sources> sx(static_cast<std::size_t>(mx / 2 + 1)), sy(static_cast<std::size_t>(my)),
        sz(static_cast<std::size_t>(mz));
    for (int j = 0; j < mx / 2 + 1; ++j) sx[static_cast<std::size_t>(j)] = sourcesOf(j, nx, mx);
    for (int j = 0; j < my; ++j) sy[static_cast<std::size_t>(j)] = sourcesOf(signedFrequency(j, my), ny, my);
    for (int j = 0; j < mz; ++j) sz[static_cast<std::size_t>(j)] = sourcesOf(signedFrequency(j, mz), nz, mz);
    // The input's coefficient at signed (kx, ky, kz); a negative kx is the
    // conjugate of the stored (-kx, -ky, -kz).
    auto coefficient = [&](int kx, int ky, int kz) {
        const bool mirrored = kx < 0;
        if (mirrored) {
            kx = -kx;
            ky = -ky;
            kz = -kz;
        }
        const fftw_complex& stored = in(storedIndex(kz, nz), storedIndex(ky, ny), static_cast<std::size_t>(kx));
        const std::complex<double> c(stored[0], stored[1]);
        return mirrored ? std::conj(c) : c;
    };
    for (int jz = 0; jz < mz; ++jz)
        for (int jy = 0; jy < my; ++jy)
            for (int jx = 0; jx < mx / 2 + 1; ++jx) {
                const Sources& a = sx[static_cast<std::size_t>(jx)];
                const Sources& b = sy[static_cast<std::size_t>(jy)];
                const Sources& c = sz[static_cast<std::size_t>(jz)];
                std::complex<double> sum = 0.0;
                for (int p = 0; p < c.count; ++p)
                    for (int q = 0; q < b.count; ++q)
                        for (int r = 0; r < a.count; ++r)
                            sum += (a.w[r] * b.w[q] * c.w[p]) * coefficient(a.k[r], b.k[q], c.k[p]);
                fftw_complex& to = out(static_cast<std::size_t>(jz), static_cast<std::size_t>(jy), static_cast<std::size_t>(jx));
                to[0] = sum.real();
                to[1] = sum.imag();
            }
}

// One section to one section: the 2-D transforms of the Fourier jobs, on
// threads.
bool cropPlane(const double* values, const int n[3], double* result, const int m[3], int threads) {
    FourierPlane from(n[0], n[1]), to(m[0], m[1]);
    if (!from.ready() || !to.ready()) return false;
    const std::size_t nx = static_cast<std::size_t>(n[0]), mx = static_cast<std::size_t>(m[0]);
    for (int y = 0; y < n[1]; ++y) std::copy_n(values + static_cast<std::size_t>(y) * nx, nx, from.realRow(y));
    from.forward(threads);
    cropSpectrum(
        n, m, [&](std::size_t, std::size_t y, std::size_t x) -> const fftw_complex& { return from.spectrumRow(static_cast<int>(y))[x]; },
        [&](std::size_t, std::size_t y, std::size_t x) -> fftw_complex& { return to.spectrumRow(static_cast<int>(y))[x]; });
    to.inverse(threads);
    const double scale = 1.0 / (static_cast<double>(n[0]) * static_cast<double>(n[1]));
    for (int y = 0; y < m[1]; ++y) {
        const double* row = to.realRow(y);
        for (std::size_t x = 0; x < mx; ++x) result[static_cast<std::size_t>(y) * mx + x] = row[x] * scale;
    }
    return true;
}

}  // namespace

bool fourierCrop(const double* values, const int n[3], double* result, const int m[3], int threads) {
    if (n[2] == 1 && m[2] == 1) return cropPlane(values, n, result, m, threads);
    const int nx = n[0], ny = n[1], nz = n[2], mx = m[0], my = m[1], mz = m[2];
    const std::size_t inReal = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    const std::size_t inColumns = static_cast<std::size_t>(nx / 2 + 1);
    const std::size_t outColumns = static_cast<std::size_t>(mx / 2 + 1);
    const std::size_t inComplex = inColumns * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    const std::size_t outReal = static_cast<std::size_t>(mx) * static_cast<std::size_t>(my) * static_cast<std::size_t>(mz);
    const std::size_t outComplex = outColumns * static_cast<std::size_t>(my) * static_cast<std::size_t>(mz);

    FftwBuffer<double> real(fftw_alloc_real(inReal));
    FftwBuffer<fftw_complex> spectrum(fftw_alloc_complex(inComplex));
    FftwBuffer<fftw_complex> cropped(fftw_alloc_complex(outComplex));
    FftwBuffer<double> back(fftw_alloc_real(outReal));
    if (!real || !spectrum || !cropped || !back) return false;
    const FftwPlan forward([&] { return fftw_plan_dft_r2c_3d(nz, ny, nx, real.get(), spectrum.get(), FFTW_ESTIMATE); });
    const FftwPlan inverse([&] { return fftw_plan_dft_c2r_3d(mz, my, mx, cropped.get(), back.get(), FFTW_ESTIMATE); });
    if (!forward || !inverse) return false;
    for (std::size_t i = 0; i < inReal; ++i) real.get()[i] = values[i];
    forward.execute();
    cropSpectrum(
        n, m,
        [&](std::size_t z, std::size_t y, std::size_t x) -> const fftw_complex& {
            return spectrum.get()[(z * static_cast<std::size_t>(ny) + y) * inColumns + x];
        },
        [&](std::size_t z, std::size_t y, std::size_t x) -> fftw_complex& {
            return cropped.get()[(z * static_cast<std::size_t>(my) + y) * outColumns + x];
        });
    inverse.execute();
    // The forward transform is unnormalised and the inverse scales by the
    // output's size: 1 / (input size) in all keeps the mean.
    const double scale = 1.0 / static_cast<double>(inReal);
    for (std::size_t i = 0; i < outReal; ++i) result[i] = back.get()[i] * scale;
    return true;
}

}  // namespace imagejobs
