#include "fourierCrop.h"

#include "fftwPlan.h"
#include "fourierLayout.h"
#include "fourierPlane.h"
#include "fourierSections.h"
#include "largeBuffer.h"
#include "parallelBlocks.h"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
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

std::size_t storedIndex(int k, int n) { return static_cast<std::size_t>(k < 0 ? k + n : k); }

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The 2-D crop or pad of a section's transform held by `from` into `to`
// (to(y, x): rows of m[0] / 2 + 1 coefficients, m[1] of them), each output
// coefficient from at most four input ones; the z axis has a pass of its
// own (cropAlongZ).
template <typename Out>
void cropSection(FourierPlane& from, const int n[2], const int m[2], const Out& to) {
    const int nx = n[0], ny = n[1], mx = m[0], my = m[1];
    std::vector<Sources> sx(sz(mx / 2 + 1)), sy(sz(my));
    for (int j = 0; j < mx / 2 + 1; ++j) sx[sz(j)] = sourcesOf(j, nx, mx);
    for (int j = 0; j < my; ++j) sy[sz(j)] = sourcesOf(signedFrequency(j, my), ny, my);
    // The input's coefficient at signed (kx, ky); a negative kx is the
    // conjugate of the stored (-kx, -ky).
    auto coefficient = [&](int kx, int ky) {
        const bool mirrored = kx < 0;
        if (mirrored) {
            kx = -kx;
            ky = -ky;
        }
        const fftw_complex& stored = from.spectrumRow(static_cast<int>(storedIndex(ky, ny)))[kx];
        const std::complex<double> c(stored[0], stored[1]);
        return mirrored ? std::conj(c) : c;
    };
    for (int jy = 0; jy < my; ++jy)
        for (int jx = 0; jx < mx / 2 + 1; ++jx) {
            const Sources& a = sx[sz(jx)];
            const Sources& b = sy[sz(jy)];
            std::complex<double> sum = 0.0;
            for (int q = 0; q < b.count; ++q)
                for (int r = 0; r < a.count; ++r) sum += (a.w[r] * b.w[q]) * coefficient(a.k[r], b.k[q]);
            fftw_complex& t = to(sz(jy), sz(jx));
            t[0] = sum.real();
            t[1] = sum.imag();
        }
}

// One FourierPlane of nx x ny per worker, as many as FFTW gives (one at
// least, else none).
std::vector<std::unique_ptr<FourierPlane>> planesFor(int workers, int nx, int ny) {
    std::vector<std::unique_ptr<FourierPlane>> planes;
    for (int w = 0; w < workers; ++w) {
        auto plane = std::make_unique<FourierPlane>(nx, ny);
        if (!plane->ready()) break;
        planes.push_back(std::move(plane));
    }
    return planes;
}

// Columns along z per block of the z pass.
constexpr int kZColumns = 16;

// The z pass: every column of `spectra` (sections of `width` coefficients,
// n of them) transformed along z, cropped or padded to m, and transformed
// back into the first m sections.  false when FFTW gives no buffers or plans.
bool cropAlongZ(fftw_complex* spectra, std::size_t width, int n, int m, int threads) {
    std::vector<Sources> sources(sz(m));
    for (int j = 0; j < m; ++j) sources[sz(j)] = sourcesOf(signedFrequency(j, m), n, m);
    const long blocks = static_cast<long>((width + kZColumns - 1) / kZColumns);
    const int full = static_cast<int>(std::min<std::size_t>(kZColumns, width));
    const int tail = static_cast<int>(width % kZColumns);
    // Worker buffers: the input columns and the output columns.
    struct Buffers {
        FftwBuffer<fftw_complex> in, out;
    };
    std::vector<Buffers> buffers;
    const int workers = blockThreads(threads, blocks);
    for (int w = 0; w < workers; ++w) {
        Buffers b{FftwBuffer<fftw_complex>(fftw_alloc_complex(sz(full) * sz(n))),
                  FftwBuffer<fftw_complex>(fftw_alloc_complex(sz(full) * sz(m)))};
        if (!b.in || !b.out) break;
        buffers.push_back(std::move(b));
    }
    if (buffers.empty()) return false;
    auto plan = [&](int count, int length, fftw_complex* data, int sign) {
        int size[1] = {length};
        return std::make_unique<FftwPlan>([&] {
            return fftw_plan_many_dft(1, size, count, data, nullptr, 1, length, data, nullptr, 1, length, sign,
                                      FFTW_ESTIMATE);
        });
    };
    // [forward][tail]; made on worker 0's buffers, run on each worker's own.
    std::unique_ptr<FftwPlan> plans[2][2];
    plans[1][0] = plan(full, n, buffers[0].in.get(), FFTW_FORWARD);
    plans[0][0] = plan(full, m, buffers[0].out.get(), FFTW_BACKWARD);
    if (!*plans[1][0] || !*plans[0][0]) return false;
    if (width > kZColumns && tail > 0) {
        plans[1][1] = plan(tail, n, buffers[0].in.get(), FFTW_FORWARD);
        plans[0][1] = plan(tail, m, buffers[0].out.get(), FFTW_BACKWARD);
        if (!*plans[1][1] || !*plans[0][1]) return false;
    }
    forEachBlock(static_cast<int>(buffers.size()), blocks, [&](int worker, long block) {
        const std::size_t c0 = sz(block) * kZColumns;
        const bool isTail = c0 + kZColumns > width && width > kZColumns;
        const int count = static_cast<int>(std::min<std::size_t>(kZColumns, width - c0));
        fftw_complex* in = buffers[sz(worker)].in.get();
        fftw_complex* out = buffers[sz(worker)].out.get();
        gatherColumns(spectra, width, n, c0, count, in);
        fftw_execute_dft(plans[1][isTail ? 1 : 0]->get(), in, in);
        for (int j = 0; j < count; ++j)
            for (int jz = 0; jz < m; ++jz) {
                const Sources& s = sources[sz(jz)];
                std::complex<double> sum = 0.0;
                for (int p = 0; p < s.count; ++p) {
                    const fftw_complex& c = in[sz(j) * sz(n) + storedIndex(s.k[p], n)];
                    sum += s.w[p] * std::complex<double>(c[0], c[1]);
                }
                out[sz(j) * sz(m) + sz(jz)][0] = sum.real();
                out[sz(j) * sz(m) + sz(jz)][1] = sum.imag();
            }
        fftw_execute_dft(plans[0][isTail ? 1 : 0]->get(), out, out);
        scatterColumns(out, width, m, c0, count, spectra);
    });
    return true;
}

}  // namespace

bool fourierCropSection(mrcImage* out, const mrcImage* in, int z, int threads) {
    const int n[2] = {in->Header.Cont.N.x, in->Header.Cont.N.y};
    const int m[2] = {out->Header.Cont.N.x, out->Header.Cont.N.y};
    FourierPlane from(n[0], n[1]), to(m[0], m[1]);
    if (!from.ready() || !to.ready()) return false;
    readPlane(from, in, z, threads);
    from.forward(threads);
    cropSection(from, n, m, [&](std::size_t y, std::size_t x) -> fftw_complex& { return to.spectrumRow(static_cast<int>(y))[x]; });
    to.inverse(threads);
    writePlane(out, z, to, 1.0 / (static_cast<double>(n[0]) * static_cast<double>(n[1])), threads);
    return true;
}

VolumeCrop fourierCropVolume(const std::function<void(int z, FourierPlane& plane, int threads)>& read, const int n[3],
                             const std::function<void(int z, FourierPlane& plane, double scale, int threads)>& write,
                             const int m[3], int threads, const std::function<bool(int stage)>& between) {
    const int nx = n[0], ny = n[1], nz = n[2], mx = m[0], my = m[1], mz = m[2];
    const std::size_t columns = sz(mx / 2 + 1);
    const std::size_t section = columns * sz(my);
    ReusedBuffer<fftw_complex> spectra(
        static_cast<fftw_complex*>(allocateReused(section * sz(std::max(nz, mz)) * sizeof(fftw_complex))));
    if (!spectra) return VolumeCrop::noMemory;
    // Threads beyond one per section share each section's transforms (all
    // of them for a single section).
    auto inner = [threads](std::size_t planes) { return std::max(1, threads / static_cast<int>(planes)); };
    {
        auto planes = planesFor(blockThreads(threads, nz), nx, ny);
        if (planes.empty()) return VolumeCrop::noMemory;
        const int each = inner(planes.size());
        forEachBlock(static_cast<int>(planes.size()), nz, [&](int worker, long z) {
            FourierPlane& plane = *planes[sz(worker)];
            read(static_cast<int>(z), plane, each);
            plane.forward(each);
            fftw_complex* to = spectra.get() + sz(z) * section;
            cropSection(plane, n, m, [&](std::size_t y, std::size_t x) -> fftw_complex& { return to[y * columns + x]; });
        });
    }
    if (!between(1)) return VolumeCrop::stopped;
    if (nz != mz && !cropAlongZ(spectra.get(), section, nz, mz, threads)) return VolumeCrop::noMemory;
    // The forward transforms are unnormalised and the inverses scale by the
    // output's size: 1 / (input size) in all keeps the mean; z, left out
    // when it keeps its size, scales nothing.
    const double scale = 1.0 / (static_cast<double>(nx) * static_cast<double>(ny) * (nz != mz ? static_cast<double>(nz) : 1.0));
    auto planes = planesFor(blockThreads(threads, mz), mx, my);
    if (planes.empty()) return VolumeCrop::noMemory;
    if (!between(2)) return VolumeCrop::stopped;
    const int each = inner(planes.size());
    forEachBlock(static_cast<int>(planes.size()), mz, [&](int worker, long z) {
        FourierPlane& plane = *planes[sz(worker)];
        const fftw_complex* from = spectra.get() + sz(z) * section;
        for (int y = 0; y < my; ++y) std::memcpy(plane.spectrumRow(y), from + sz(y) * columns, columns * sizeof(fftw_complex));
        plane.inverse(each);
        write(static_cast<int>(z), plane, scale, each);
    });
    return VolumeCrop::done;
}

}  // namespace imagejobs
