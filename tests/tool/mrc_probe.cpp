// The library's side of the tool tests: what the image core reads from a
// file, and what the CTF weight library gives for a set of parameters, so
// the Python tests can hold the tool's files and numbers against both.
//
//   mrc_probe dump FILE
//       one JSON object: header fields as the core sees them and every pixel
//       value (real parts, then the imaginary parts of complex images), z, y,
//       x order, x fastest
//   mrc_probe weight KV CS DEFOCUS AMPLITUDE NOISE_TO_SIGNAL MODE R
//   mrc_probe weight2d KV CS D0 D1 AXIS_RADIAN AMPLITUDE NOISE_TO_SIGNAL MODE X Y
//       the weight, %.9g
#include "ctfWeight.h"
#include "mrcImage.h"
#include "mrcImageFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void number(double v) {
    if (std::isnan(v))
        std::fputs("NaN", stdout);
    else if (std::isinf(v))
        std::fputs(v > 0 ? "Infinity" : "-Infinity", stdout);
    else
        std::printf("%.17g", v);
}

void triple(const char* name, double a, double b, double c) {
    std::printf("\"%s\": [", name);
    number(a);
    std::fputs(", ", stdout);
    number(b);
    std::fputs(", ", stdout);
    number(c);
    std::fputs("], ", stdout);
}

void jsonString(const char* s, size_t n) {
    std::putchar('"');
    for (size_t i = 0; i < n && s[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (c < 0x20 || c >= 0x7f)
            std::printf("\\u%04x", c);
        else
            std::putchar(c);
    }
    std::putchar('"');
}

int dump(const char* path) {
    mrcImage image;
    std::memset(&image, 0, sizeof image);
    char message[512];
    if (mrcFileRead(&image, path, message, sizeof message) != 0) {
        std::fprintf(stderr, "mrc_probe: %s\n", message);
        return 1;
    }
    const _mrcImageHeader& h = image.Header.Cont;
    const bool complex = h.Mode == mrcComplexShortFT || h.Mode == mrcComplexFloatFT;
    std::printf("{\"mode\": %d, ", h.Mode);
    triple("N", h.N.x, h.N.y, h.N.z);
    triple("M", h.M.x, h.M.y, h.M.z);
    triple("Length", h.Length.x, h.Length.y, h.Length.z);
    triple("StartN", h.StartN.x, h.StartN.y, h.StartN.z);
    triple("stats", h.AMin, h.AMax, h.AMean);
    std::printf("\"NSYMBT\": %d, \"labels\": [", h.NSYMBT);
    const int labels = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < labels; ++i) {
        if (i > 0) std::fputs(", ", stdout);
        jsonString(h.Label[i], MRC_MAX_LABEL_LEN);
    }
    std::fputs("], \"pixels\": [", stdout);
    // A transform is addressed by frequency: columns 0..N.x/2, rows from
    // -N.y/2 upwards; an image by position.
    const int nx = complex ? h.N.x / 2 + 1 : h.N.x;
    const int y0 = complex ? -(h.N.y / 2) : 0;
    const int z0 = complex ? -(h.N.z / 2) : 0;
    bool first = true;
    for (int part = 0; part < (complex ? 2 : 1); ++part)
        for (int z = z0; z < z0 + h.N.z; ++z)
            for (int y = y0; y < y0 + h.N.y; ++y)
                for (int x = 0; x < nx; ++x) {
                    double v;
                    mrcPixelDataGet(&image, static_cast<float>(x), static_cast<float>(y),
                                    static_cast<float>(z), &v, part, 0);
                    if (!first) std::fputs(", ", stdout);
                    first = false;
                    number(v);
                }
    std::fputs("]}\n", stdout);
    mrcImageFree(&image);
    return 0;
}

float arg(char** argv, int i) { return std::strtof(argv[i], nullptr); }

int weight(int argc, char** argv) {
    ctfInfo ctf;
    std::memset(&ctf, 0, sizeof ctf);
    if (std::strcmp(argv[1], "weight") == 0 && argc == 9) {
        ctf.kV = arg(argv, 2);
        ctf.Cs = arg(argv, 3);
        ctf.defocus = arg(argv, 4);
        ctf.ratioOfAmpToPhase = arg(argv, 5);
        ctf.Isignal = 1.0f;
        ctf.Inoise = arg(argv, 6);
        std::printf("%.9g\n", ctfWeightForCorrection(&ctf, arg(argv, 8), std::atol(argv[7])));
        return 0;
    }
    if (std::strcmp(argv[1], "weight2d") == 0 && argc == 12) {
        ctf.kV = arg(argv, 2);
        ctf.Cs = arg(argv, 3);
        ctf.flagAstigmatism = 1;
        ctf.defocus2D[0] = arg(argv, 4);
        ctf.defocus2D[1] = arg(argv, 5);
        ctf.defocus0axis = arg(argv, 6);
        ctf.ratioOfAmpToPhase = arg(argv, 7);
        ctf.Isignal = 1.0f;
        ctf.Inoise = arg(argv, 8);
        std::printf("%.9g\n",
                    ctfWeightForCorrection2D(&ctf, arg(argv, 10), arg(argv, 11), std::atol(argv[9])));
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return dump(argv[2]);
    if (argc >= 2 && weight(argc, argv) == 0) return 0;
    std::fprintf(stderr,
                 "usage: mrc_probe dump FILE | weight KV CS DEFOCUS AMP NS MODE R | "
                 "weight2d KV CS D0 D1 AXIS AMP NS MODE X Y\n");
    return 2;
}
