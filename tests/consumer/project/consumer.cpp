// The image core's C++ companion from an installed mrcops: an owned image
// made, filled and read back a block of rows at a time, a header field set
// by name and the RMS deviation of its values.  Exit status 0 when each
// result is the one worked out by hand.
#include <mrcImageCore.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "consumer++: %s\n", what);
            ++failures;
        }
    };
    mrcimage::Image image;
    mrcimage::freshHeader(image->Header, 3, 2, 1, mrcFloatImage, 1.5f);
    check(mrcInit(image.get(), nullptr) == 0, "mrcInit");
    const std::vector<double> values = {1, 2, 3, 4, 5, 6};
    mrcimage::writeRows(image.get(), 0, 0, 2, 3, values.data());
    std::vector<double> back = mrcimage::rowBlock(3);
    mrcimage::readRows(image.get(), 0, 0, 2, 3, back.data());
    check(std::vector<double>(back.begin(), back.begin() + 6) == values, "rows written and read back");
    check(image.at(2, 1) == 6.0, "the last pixel");
    mrcimage::setHeaderValue(image->Header, mrcimage::kOrigin, 7.5f, 2);
    check(mrcimage::headerValue<float>(image->Header, mrcimage::kOrigin, 2) == 7.5f, "ORIGIN z by name");
    // Mean 3.5; squares 6.25 + 2.25 + 0.25 twice.
    check(std::fabs(mrcimage::rmsDeviation(image.get()) - std::sqrt(17.5 / 6)) < 1e-12, "the RMS deviation");
    mrcimage::Image moved = std::move(image);
    check(image->Image == nullptr && moved.at(0, 0) == 1.0, "a move hands the storage over");
    if (failures == 0) std::printf("consumer++: all results as expected\n");
    return failures == 0 ? 0 : 1;
}
