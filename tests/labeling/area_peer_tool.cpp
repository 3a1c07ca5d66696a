// Runs lmrcImageCalcArea, with the real labelling, allocation and image
// core, on a raw image and writes its label and area images raw, for the
// scipy peer test.
//
//   area_peer_tool NX NY NZ IN LABEL AREA
//
// All three files hold NX*NY*NZ native 32-bit floats, x fastest, then y,
// then z.  Prints the number of regions lmrcImageLabeling reports.
#include "lmrcImageLabeling.h"
#include "mrcImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool readRaw(const char* path, std::vector<float>& values) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    const size_t got = std::fread(values.data(), sizeof(float), values.size(), f);
    std::fclose(f);
    return got == values.size();
}

bool writeImage(const char* path, const mrcImage& image) {
    const _mrcImageHeader& h = image.Header.Cont;
    std::vector<float> values;
    double v;
    for (int z = 0; z < h.N.z; ++z)
        for (int y = 0; y < h.N.y; ++y)
            for (int x = 0; x < h.N.x; ++x)
                values.push_back(static_cast<float>(mrcPixelDataGet(
                    &image, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                    &v, 0, 0)));
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const size_t put = std::fwrite(values.data(), sizeof(float), values.size(), f);
    return std::fclose(f) == 0 && put == values.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s NX NY NZ IN LABEL AREA\n", argv[0]);
        return 2;
    }
    mrcImage in;
    std::memset(&in, 0, sizeof in);
    in.Header.Cont.N = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
    in.Header.Cont.Mode = mrcFloatImage;
    if (mrcInit(&in, nullptr) != 0) return 2;
    const _mrcImageHeader& h = in.Header.Cont;
    std::vector<float> values(static_cast<size_t>(h.N.x) * h.N.y * h.N.z);
    if (!readRaw(argv[4], values)) {
        std::fprintf(stderr, "%s: cannot read %zu floats\n", argv[4], values.size());
        return 2;
    }
    size_t i = 0;
    for (int z = 0; z < h.N.z; ++z)
        for (int y = 0; y < h.N.y; ++y)
            for (int x = 0; x < h.N.x; ++x)
                mrcPixelDataSet(&in, static_cast<float>(x), static_cast<float>(y),
                                static_cast<float>(z), values[i++], 0);

    // The labelling on its own, for its count...
    mrcImage label, area;
    std::memset(&label, 0, sizeof label);
    std::printf("%d\n", lmrcImageLabeling(&label, &in, 0));
    mrcImageFree(&label);

    // ...and the area map, whose label image is the one written out.
    std::memset(&label, 0, sizeof label);
    std::memset(&area, 0, sizeof area);
    lmrcImageCalcArea(&area, &label, &in, 0);
    const bool ok = writeImage(argv[5], label) && writeImage(argv[6], area);
    mrcImageFree(&area);
    mrcImageFree(&label);
    mrcImageFree(&in);
    if (!ok) {
        std::fprintf(stderr, "cannot write the label or area image\n");
        return 2;
    }
    return 0;
}
