// The batch services against the single calls they stand for: each tile
// service on one image, the same sequence of mrcPixelDataGet /
// mrcPixelDataSet calls on a byte-for-byte copy, and the two compared bit
// for bit (values read, every stored byte).  Random storage bytes give every
// bit pattern of every mode (NaN and signalling NaN, infinities,
// subnormals); positions and values are drawn from the awkward ones.
#include "mrcPixelDataBatch.h"

#include "mrcImageModes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The copy test picks its modes with below(7), so that number has to change with the length of
// this list.
const int kModes[] = {mrcCharImage,      mrcShortImage,  mrcFloatImage,    mrcComplexShortFT,
                      mrcComplexFloatFT, mrcUShortImage, mrcHalfFloatImage};

// An image with core-made storage; a copy has the same storage bytes and
// header, even where the header no longer describes the storage.
struct Image {
    // Owns the storage inside m: the constructors allocate it through mrcInit and the destructor
    // frees it.
    mrcImage m;
    mrcImageHeader made;  // the header the storage was made from
    Image(int nx, int ny, int nz, int mode)
    {
        std::memset(&m, 0, sizeof m);
        m.Header.Cont.N = {nx, ny, nz};
        m.Header.Cont.Mode = mode;
        EXPECT_EQ(mrcInit(&m, nullptr), 0);
        made = m.Header;
    }
    Image(const Image& other)
    {
        std::memset(&m, 0, sizeof m);
        // Allocates from the header the storage was made with, then puts the current header back,
        // so the copy's storage has the original's size. If N.x was raised by 3 after the fill,
        // allocating from the current header would give a different size and the byte copy would
        // not fit.
        m.Header = other.made;
        EXPECT_EQ(mrcInit(&m, nullptr), 0);
        made = other.made;
        m.Header = other.m.Header;
        std::memcpy(m.Image, other.m.Image, bytes());
    }
    // A default assignment would share the storage pointer between two records, and both
    // destructors would free it.
    Image& operator=(const Image&) = delete;
    ~Image() { mrcImageFree(&m); }
    // Takes the size recorded in the structure and not one worked out from N, so a header edited
    // later doesn't change how many bytes are compared or copied.
    size_t bytes() const { return m.Image == nullptr ? 0 : static_cast<size_t>(m.BytePerImage); }
    std::vector<unsigned char> contents() const
    {
        return std::vector<unsigned char>(m.Image, m.Image + bytes());
    }
};

class Draw {
public:
    explicit Draw(uint64_t seed) : g_(seed) {}
    // Gives 0 to n - 1; n must be at least 1, since n - 1 wraps round for 0.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(g_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g_) < p; }

    void fill(Image& image)
    {
        for (size_t i = 0; i < image.bytes(); ++i) image.m.Image[i] = static_cast<char>(below(256));
    }

    // A position along an axis of n pixels (n from the header).
    float position(int n)
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float fn = static_cast<float>(n);
        // These sit where rounding or range checks can go wrong: halves and the float just below
        // 0.5, both edges of the axis, values too large for an int, infinities and NaN. From
        // 16777216 on, floats can no longer represent every whole number.
        const float special[] = {0.0f,      -0.0f,          0.5f,       -0.5f,      0.49999997f,
                                 1.5f,      -1.0f,          fn - 1.0f,  fn - 0.5f,  fn,
                                 fn + 0.5f, -fn,            -fn - 1.0f, 1e10f,      -1e10f,
                                 inf,       -inf,           NAN,        16777216.0f, -2147483648.0f};
        if (chance(0.4)) return special[below(sizeof special / sizeof special[0])];
        // Reaches two pixels past either end, so out-of-range positions are common; half of the
        // draws are floored to whole pixels.
        const float p = std::uniform_real_distribution<float>(-2.0f, fn + 2.0f)(g_);
        return chance(0.5) ? std::floor(p) : p;
    }

    mrcPixelAxis axis(int n, std::vector<float>& list)
    {
        mrcPixelAxis a{};
        a.n = chance(0.05) ? 150 + below(60) : 1 + below(9);  // now and then past the stack's room
        // An axis comes in two forms, a run start, start + 1, ... with at null, or a list of free
        // positions. The list is owned by the caller and must stay alive and unresized while the
        // axis is used.
        if (chance(0.5)) {
            a.start = chance(0.7) ? std::floor(std::uniform_real_distribution<float>(-3.0f, n + 1.0f)(g_))
                                  : position(n);
            a.at = nullptr;
        } else {
            list.resize(a.n);
            for (float& p : list) p = position(n);
            a.at = list.data();
        }
        return a;
    }

    double value()
    {
        // Mostly values at the edge of a storage type: ties such as 2.5 and 127.5, the limits of 8
        // and 16 bit integers, and the float overflow boundary. For half floats 65504 is the
        // largest finite value, and 65520 is the midpoint at which rounding to nearest goes to
        // infinity.
        const double special[] = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 127.5, -128.5, 127.49999999999999,
                                  32767.5, -32768.5, 65535.5, 65504.0, 65519.99, 65520.0, 1e-8,
                                  5.96e-8, 2.98e-8, 1e-40, 1e-300, 3.4028235677973366e38, 1e39,
                                  -1e39, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), NAN,
                                  std::numeric_limits<double>::signaling_NaN()};
        if (chance(0.5)) return special[below(sizeof special / sizeof special[0])];
        return std::uniform_real_distribution<double>(-70000.0, 70000.0)(g_);
    }

private:
    std::mt19937_64 g_;
};

// The axes in t may point into lx, ly and lz of the same object, so a copied Tile would still
// point at the lists of the first one.
struct Tile {
    mrcPixelTile t{};
    std::vector<float> lx, ly, lz;
    Tile(Draw& d, const mrcImage& m)
    {
        const mrcImageParaTypeIntegerCoord& n = m.Header.Cont.N;
        t.x = d.axis(n.x, lx);
        t.y = d.axis(n.y, ly);
        t.z = d.axis(n.z, lz);
        if (d.chance(0.5)) t.z.n = 1;
    }
    size_t count() const { return t.x.n * t.y.n * t.z.n; }
    // Adds in float, which matters for large starts: 1e10 + 1 is still 1e10, so such a run names
    // one position again and again.
    static float at(const mrcPixelAxis& a, size_t i) { return a.at ? a.at[i] : a.start + static_cast<float>(i); }
    template <typename F>
    void each(F f) const
    {
        // The running index v fixes the order of a tile's values: x fastest, then y, then z. In a
        // 3 x 2 tile, the pixel i = 1, j = 1 has v = 4.
        size_t v = 0;
        for (size_t k = 0; k < t.z.n; ++k)
            for (size_t j = 0; j < t.y.n; ++j)
                for (size_t i = 0; i < t.x.n; ++i) f(at(t.x, i), at(t.y, j), at(t.z, k), v++);
    }
};

// An image of a mode with a random small size (odd and even, sometimes one
// pixel, sometimes none along an axis) and random bytes.
Image randomImage(Draw& d, int mode)
{
    const int sizes[] = {1, 2, 3, 4, 5, 7, 8};
    Image image(sizes[d.below(7)], sizes[d.below(7)], d.chance(0.3) ? 3 : 1, mode);
    // Builds the storage again with no rows. The header in made is renewed too, because copies
    // allocate from it.
    if (d.chance(0.03)) {
        mrcImageFree(&image.m);
        image.m.Header.Cont.N.y = 0;
        EXPECT_EQ(mrcInit(&image.m, nullptr), 0);
        image.made = image.m.Header;
    }
    d.fill(image);
    // Sometimes the header no longer describes the storage.
    if (d.chance(0.1)) image.m.Header.Cont.N.x += 3;
    return image;
}

const mrcPixelDataBatch& table()
{
    const mrcPixelDataBatch* b = mrcPixelDataBatchOfLinkedCore();
    // Throwing ends the calling test with a failure before a null table can be dereferenced.
    if (b == nullptr) throw std::runtime_error("no batch table with the real core");
    return *b;
}

std::string where(int mode, int round) { return "mode " + std::to_string(mode) + ", case " + std::to_string(round); }

TEST(PixelBatch, OfferedByTheRealCoreWithItsOwnSingleServices)
{
    const mrcPixelDataBatch* b = mrcPixelDataBatchOfLinkedCore();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->get, &mrcPixelDataGet);
    EXPECT_EQ(b->set, &mrcPixelDataSet);
}

TEST(PixelBatch, GetTileReadsWhatEachGetReads)
{
    // The fixed seed makes a failing case come back under the same case number on the next run.
    Draw d(1);
    for (int mode : kModes)
        for (int round = 0; round < 400; ++round) {
            const Image image = randomImage(d, mode);
            const Tile tile(d, image.m);
            // Gives -1 to 2, so the services are also compared for parts other than the 0 and 1 of
            // a complex pixel.
            const int part = static_cast<int>(d.below(4)) - 1;
            const int how = static_cast<int>(d.below(4)) - 1;
            // The -7 filling shows up any element the service leaves unwritten.
            std::vector<double> got(tile.count(), -7.0);
            table().getTile(&image.m, &tile.t, got.data(), part, how);
            tile.each([&](float x, float y, float z, size_t v) {
                double want;
                mrcPixelDataGet(&image.m, x, y, z, &want, part, how);
                // Bytes are compared so that NaN results count as equal when their bits agree and
                // 0 differs from -0.
                ASSERT_EQ(std::memcmp(&got[v], &want, sizeof want), 0)
                    << where(mode, round) << " at (" << x << ", " << y << ", " << z << ") part " << part
                    << " how " << how << ": " << got[v] << " vs " << want;
            });
        }
}

TEST(PixelBatch, SetTileStoresWhatTheSetsStoreInOrder)
{
    Draw d(2);
    for (int mode : kModes)
        for (int round = 0; round < 400; ++round) {
            Image batch = randomImage(d, mode);
            // Copied before either side writes, so both start from the same bytes.
            Image single(batch);
            const Tile tile(d, batch.m);
            const int part = static_cast<int>(d.below(4)) - 1;
            std::vector<double> values(tile.count());
            for (double& v : values) v = d.value();
            table().setTile(&batch.m, &tile.t, values.data(), part);
            // A list may name the same pixel several times, and then the last value must win, so
            // the single calls run in the tile's own order. Comparing the whole storage afterwards
            // also catches writes outside the tile.
            tile.each([&](float x, float y, float z, size_t v) { mrcPixelDataSet(&single.m, x, y, z, values[v], part); });
            ASSERT_EQ(batch.contents(), single.contents()) << where(mode, round);
        }
}

TEST(PixelBatch, CopyTileCopiesAsGetThenSetPerPixel)
{
    Draw d(3);
    for (int round = 0; round < 3000; ++round) {
        const int dmode = kModes[d.below(7)], smode = kModes[d.below(7)];
        Image dst = randomImage(d, dmode);
        Image src = randomImage(d, smode);
        Image dst1(dst), src1(src);
        // The same record, or another record on the same storage, as source.
        const int alias = static_cast<int>(d.below(6));
        // Plain record copies: they share the storage of dst and dst1 but own nothing, so they
        // must not be freed. With alias 0 or 1 out of six, a third of the cases copy within one
        // storage.
        mrcImage shallow = dst.m, shallow1 = dst1.m;
        const mrcImage* from = &src.m;
        const mrcImage* from1 = &src1.m;
        if (alias == 0) from = &dst.m, from1 = &dst1.m;
        if (alias == 1) from = &shallow, from1 = &shallow1;
        const Tile source(d, *from);
        Tile target(d, dst.m);
        // Most copies are whole runs of the source's own size, as a paste makes.
        if (d.chance(0.5)) {
            // The target must have the source's count on every axis, since value v of one goes to
            // position v of the other. Clearing at turns the axes into runs from their start,
            // which is 0 if a list had been drawn.
            target.t.x.n = source.t.x.n;
            target.t.y.n = source.t.y.n;
            target.t.z.n = source.t.z.n;
            target.t.x.at = target.t.y.at = target.t.z.at = nullptr;
        } else {
            target.lx.resize(source.t.x.n), target.ly.resize(source.t.y.n), target.lz.resize(source.t.z.n);
            for (float& p : target.lx) p = d.position(dst.m.Header.Cont.N.x);
            for (float& p : target.ly) p = d.position(dst.m.Header.Cont.N.y);
            for (float& p : target.lz) p = d.position(dst.m.Header.Cont.N.z);
            target.t.x = {source.t.x.n, target.lx.data(), 0.0f};
            target.t.y = {source.t.y.n, target.ly.data(), 0.0f};
            target.t.z = {source.t.z.n, target.lz.data(), 0.0f};
        }
        const int part = d.chance(0.8) ? 0 : static_cast<int>(d.below(3));
        const int how = static_cast<int>(d.below(3));
        table().copyTile(&dst.m, &target.t, from, &source.t, part, how);
        // The target's positions are gathered first because each() walks one tile at a time; equal
        // counts let the source's index v look them up.
        std::vector<float> tx, ty, tz;
        target.each([&](float x, float y, float z, size_t) { tx.push_back(x), ty.push_back(y), tz.push_back(z); });
        source.each([&](float x, float y, float z, size_t v) {
            double value;
            // Each pixel is read just before its own write, so with shared storage a later read
            // sees what earlier steps stored. The batch copy has to give that same outcome for
            // overlapping tiles.
            mrcPixelDataGet(from1, x, y, z, &value, part, how);
            mrcPixelDataSet(&dst1.m, tx[v], ty[v], tz[v], value, part);
        });
        ASSERT_EQ(dst.contents(), dst1.contents()) << "case " << round << " alias " << alias;
        ASSERT_EQ(src.contents(), src1.contents()) << "case " << round;
    }
}

TEST(PixelBatch, ScaleTileWeighsAsTwoGetsAndTwoSets)
{
    Draw d(4);
    for (int mode : kModes)
        for (int round = 0; round < 400; ++round) {
            Image batch = randomImage(d, mode);
            Image single(batch);
            const Tile tile(d, batch.m);
            std::vector<float> weights(tile.count());
            for (float& w : weights) w = static_cast<float>(d.value());
            table().scaleTile(&batch.m, &tile.t, weights.data());
            tile.each([&](float x, float y, float z, size_t v) {
                double re, im;
                // Both parts are read before either is written, so the second read can't pick up
                // an already weighted value.
                mrcPixelDataGet(&single.m, x, y, z, &re, 0, 0);
                mrcPixelDataGet(&single.m, x, y, z, &im, 1, 0);
                const double w = weights[v];
                mrcPixelDataSet(&single.m, x, y, z, mrcPixelDataProduct(re, w), 0);
                // The operands are swapped compared with the real part, and the order is kept on
                // purpose: when both are NaN, it can decide which bits come out.
                mrcPixelDataSet(&single.m, x, y, z, mrcPixelDataProduct(w, im), 1);
            });
            ASSERT_EQ(batch.contents(), single.contents()) << where(mode, round);
        }
}

TEST(PixelBatch, RecordsWithoutStorageReadZeroAndTakeNothing)
{
    // The header claims 4 x 4 x 1 pixels while the storage pointer is null, so the size alone
    // would suggest there is something to read.
    mrcImage none;
    std::memset(&none, 0, sizeof none);
    none.Header.Cont.N = {4, 4, 1};
    const float xs[] = {0.0f, 1.0f, NAN};
    // Three listed x positions, one of them NaN, by two rows and one section make the six values
    // used below.
    mrcPixelTile tile{{3, xs, 0.0f}, {2, nullptr, 0.0f}, {1, nullptr, 0.0f}};
    std::vector<double> values(6, 5.0);
    table().getTile(&none, &tile, values.data(), 0, 1);
    for (double v : values) EXPECT_EQ(v, 0.0);
    const std::vector<float> weights(6, 2.0f);
    table().setTile(&none, &tile, values.data(), 0);
    table().scaleTile(&none, &tile, weights.data());
    Image src(4, 4, 1, mrcFloatImage);
    table().copyTile(&none, &tile, &src.m, &tile, 0, 0);
    EXPECT_EQ(none.Image, nullptr);
    // A source without storage copies zeros.
    Image dst(4, 4, 1, mrcFloatImage);
    // Every float made of these bytes is nonzero, so a zero found later must have been copied in.
    for (size_t i = 0; i < dst.bytes(); ++i) dst.m.Image[i] = 0x11;
    table().copyTile(&dst.m, &tile, &none, &tile, 0, 0);
    // Pixels 0 and 5 are (0, 0) and (1, 1) in rows of four, both inside the tile. Pixel 2 is at x
    // = 2, which the tile doesn't name, so it must keep its filling.
    EXPECT_EQ(dst.m.ImageFloatImage[0], 0.0f);
    EXPECT_EQ(dst.m.ImageFloatImage[5], 0.0f);
    EXPECT_NE(dst.m.ImageFloatImage[2], 0.0f);
}

}  // namespace
