// The 2-D real transform of the Fourier jobs, in place: 1-D transforms of
// the rows, then of the columns (the inverse: columns, then rows), each pass
// cut into blocks of a fixed number of rows or columns and each block done
// by one FFTW plan made for that block size.  The result therefore depends
// on the size alone: the threads that share the blocks change nothing.
#pragma once

#include "fftwPlan.h"
#include "largeBuffer.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace imagejobs {

class FourierPlane {
public:
    // Room and plans for an nx x ny image; ready() tells whether FFTW gave them.
    FourierPlane(int nx, int ny);
    ~FourierPlane();
    FourierPlane(const FourierPlane&) = delete;
    FourierPlane& operator=(const FourierPlane&) = delete;

    // Columns a strip of the column passes holds (inverseScaled's count is
    // at most this).
    static constexpr int kStripColumns = 8;

    bool ready() const { return ready_; }
    int nx() const { return nx_; }
    int ny() const { return ny_; }
    int columns() const { return columns_; }  // nx / 2 + 1 coefficients per row

    // Row y of the real image: nx values.
    double* realRow(int y) { return reinterpret_cast<double*>(row(y)); }
    // Stored row r of the half-plane transform: columns() coefficients, the
    // frequencies of the rows as mrcImageFourier.h lays them out.
    fftw_complex* spectrumRow(int r) { return row(r); }

    // The real rows become their unnormalised transform, on up to `threads`
    // threads; or the transform becomes the real rows times nx ny.
    void forward(int threads);
    void inverse(int threads);
    // inverse() of the transform times a factor per coefficient: `scale`
    // gets each strip of `count` columns from `first` on, column after
    // column (ny coefficients apart), before its transforms; it must leave
    // coefficients that are the transform of a real image's product with
    // another (conj(B) A: the factor of every coefficient, not some).
    using StripScale = std::function<void(fftw_complex* strip, std::size_t first, int count)>;
    void inverseScaled(int threads, const StripScale& scale);

private:
    struct Plans;
    fftw_complex* row(int r) { return data_.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_); }
    void columnPass(int threads, bool forward, const StripScale* scale = nullptr);
    void rowPass(int threads, bool forward);

    int nx_, ny_, columns_;
    bool ready_ = false;
    ReusedBuffer<fftw_complex> data_;
    FftwBuffer<fftw_complex> strip_;  // the first worker's columns, and the column plans' array
    std::unique_ptr<Plans> plans_;
};

// Columns c0 .. c0 + count - 1 of ny rows of `width` coefficients into
// strip, column after column (ny apart), and back.
void gatherColumns(const fftw_complex* data, std::size_t width, int ny, std::size_t c0, int count, fftw_complex* strip);
void scatterColumns(const fftw_complex* strip, std::size_t width, int ny, std::size_t c0, int count, fftw_complex* data);

}  // namespace imagejobs
