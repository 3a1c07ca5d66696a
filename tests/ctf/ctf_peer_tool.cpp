// Runs lmrcImageCTFCompensation, with the real image core and weights, on a
// transform read from a file, for ctf_numpy_peer.py.
//
//   ctf_peer_tool NX NY NZ LX LY MODE ASTIGMATISM WINDOW LOW HIGH KV CS DEFOCUS
//                 DEFOCUS0 DEFOCUS1 AXIS AMPLITUDE NOISE IN OUT
//
// IN and OUT hold section 0 as numpy's rfft2 lays it out: NY rows of
// NX/2 + 1 complex doubles, row r the frequency r (r <= (NY-1)/2) or r - NY.
// Every other section is filled with 7 - 3i first; the tool prints how many
// of its values the routine changed.
#include "mrcImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 21) {
        std::fprintf(stderr, "usage: ctf_peer_tool NX NY NZ LX LY MODE ASTIGMATISM WINDOW LOW HIGH KV CS "
                             "DEFOCUS DEFOCUS0 DEFOCUS1 AXIS AMPLITUDE NOISE IN OUT\n");
        return 2;
    }
    auto number = [argv](int i) { return std::strtod(argv[i], nullptr); };
    const int nx = std::atoi(argv[1]), ny = std::atoi(argv[2]), nz = std::atoi(argv[3]);
    const int columns = nx / 2 + 1;

    mrcImage image;
    std::memset(&image, 0, sizeof image);
    image.Header.Cont.N = {nx, ny, nz};
    image.Header.Cont.Mode = mrcComplexFloatFT;
    image.Header.Cont.Length = {static_cast<float>(number(4)), static_cast<float>(number(5)), 1.0f};
    if (mrcInit(&image, nullptr) != 0) return 1;

    std::vector<double> values(static_cast<size_t>(ny) * columns * 2);
    std::FILE* in = std::fopen(argv[19], "rb");
    if (in == nullptr || std::fread(values.data(), sizeof(double), values.size(), in) != values.size()) {
        std::fprintf(stderr, "ctf_peer_tool: cannot read %s\n", argv[19]);
        return 1;
    }
    std::fclose(in);
    auto frequency = [](int r, int n) { return static_cast<float>(r <= (n - 1) / 2 ? r : r - n); };
    for (int z = 0; z < nz; ++z) {
        const float zf = frequency(z, nz);
        for (int r = 0; r < ny; ++r)
            for (int x = 0; x < columns; ++x)
                for (int part = 0; part < 2; ++part) {
                    const double v = zf == 0.0f ? values[(static_cast<size_t>(r) * columns + x) * 2 + part]
                                                : (part == 0 ? 7.0 : -3.0);
                    mrcPixelDataSet(&image, static_cast<float>(x), frequency(r, ny), zf, v, part);
                }
    }

    ctfInfo ctf;
    std::memset(&ctf, 0, sizeof ctf);
    ctf.flagAstigmatism = std::atoi(argv[7]);
    ctf.flagWin = std::atol(argv[8]);
    ctf.CutLow = static_cast<float>(number(9));
    ctf.CutHigh = static_cast<float>(number(10));
    ctf.kV = static_cast<float>(number(11));
    ctf.Cs = static_cast<float>(number(12));
    ctf.defocus = static_cast<float>(number(13));
    ctf.defocus2D[0] = static_cast<float>(number(14));
    ctf.defocus2D[1] = static_cast<float>(number(15));
    ctf.defocus0axis = static_cast<float>(number(16));
    ctf.ratioOfAmpToPhase = static_cast<float>(number(17));
    ctf.Isignal = 1.0f;
    ctf.Inoise = static_cast<float>(number(18));
    lmrcImageCTFCompensation(&image, &ctf, std::atol(argv[6]));

    long changed = 0;
    for (int z = 0; z < nz; ++z) {
        const float zf = frequency(z, nz);
        for (int r = 0; r < ny; ++r)
            for (int x = 0; x < columns; ++x)
                for (int part = 0; part < 2; ++part) {
                    double v;
                    mrcPixelDataGet(&image, static_cast<float>(x), frequency(r, ny), zf, &v, part, 0);
                    if (zf == 0.0f)
                        values[(static_cast<size_t>(r) * columns + x) * 2 + part] = v;
                    else
                        changed += v != (part == 0 ? 7.0 : -3.0);
                }
    }
    std::FILE* out = std::fopen(argv[20], "wb");
    if (out == nullptr || std::fwrite(values.data(), sizeof(double), values.size(), out) != values.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "ctf_peer_tool: cannot write %s\n", argv[20]);
        return 1;
    }
    std::printf("%ld\n", changed);
    mrcImageFree(&image);
    return 0;
}
