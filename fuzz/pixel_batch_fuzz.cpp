// The image core's batch services against the single calls they stand for:
// an image of arbitrary small size and mode with the input's bytes as its
// pixels, then a script of tile reads, writes, copies and scales with
// fuzzed axes (runs and lists of any positions), parts, methods and values.
// Each service runs on the image and the same sequence of mrcPixelDataGet /
// mrcPixelDataSet calls on a byte-for-byte copy; the values read and every
// stored byte must agree.

#include "fuzz_input.h"
#include "mrcImage.h"
#include "mrcPixelDataBatch.h"

#include <cstring>
#include <vector>

namespace {

using fuzzinput::Reader;

const int kModes[] = {mrcCharImage,      mrcShortImage,  mrcFloatImage,    mrcComplexShortFT,
                      mrcComplexFloatFT, mrcUShortImage, mrcHalfFloatImage};

// Owns one image and its storage. The constructor requires mrcInit to succeed, and the destructor
// releases what it made.
struct Image {
    mrcImage m;
    // Header as mrcInit left it, so it still describes the allocated storage after m.Header has
    // been altered.
    mrcImageHeader made;
    Image(int nx, int ny, int nz, int mode) {
        std::memset(&m, 0, sizeof m);
        m.Header.Cont.N = {nx, ny, nz};
        m.Header.Cont.Mode = mode;
        FUZZ_REQUIRE(mrcInit(&m, nullptr) == 0);
        made = m.Header;
    }
    // Allocates from `made`, then puts the other image's current header on top. Allocating from
    // the current header would size the storage by an altered N.x, and the copy of bytes() bytes
    // would no longer fit it.
    Image(const Image& other) {
        std::memset(&m, 0, sizeof m);
        m.Header = other.made;
        FUZZ_REQUIRE(mrcInit(&m, nullptr) == 0);
        made = other.made;
        m.Header = other.m.Header;
        std::memcpy(m.Image, other.m.Image, bytes());
    }
    // A memberwise assignment would leave two images freeing the same storage.
    Image& operator=(const Image&) = delete;
    ~Image() { mrcImageFree(&m); }
    size_t bytes() const { return m.Image == nullptr ? 0 : static_cast<size_t>(m.BytePerImage); }
    // Compares pixel storage only; headers are not looked at.
    bool same(const Image& other) const {
        return bytes() == other.bytes() && std::memcmp(m.Image, other.m.Image, bytes()) == 0;
    }
};

Image makeImage(Reader& in) {
    const int mode = kModes[in.byte() % 7];
    // Only x may be 0, which gives an image without pixels; y runs from 1 to 8 and z from 1 to 3.
    Image image(in.byte() % 9, 1 + in.byte() % 8, 1 + in.byte() % 3, mode);
    for (size_t i = 0; i < image.bytes(); ++i) image.m.Image[i] = static_cast<char>(in.byte());
    // Now and then the header no longer describes the storage.
    if (in.byte() % 8 == 0) image.m.Header.Cont.N.x = static_cast<int8_t>(in.byte());
    return image;
}

// For an axis given as a list, t points into the vector in `at`. Moving a Tile keeps those
// pointers good, but a copy would still point into the original's vectors.
struct Tile {
    mrcPixelTile t{};
    std::vector<float> at[3];
    size_t count() const { return t.x.n * t.y.n * t.z.n; }
};

float position(Reader& in) {
    const uint8_t kind = in.byte();
    // The remainder keeps its sign, so this gives -11..11: byte 0xF3 is -13 and becomes -1.
    if (kind < 128) return static_cast<float>(static_cast<int8_t>(in.byte()) % 12);  // whole, near the pixels
    if (kind < 192) return static_cast<float>(static_cast<int8_t>(in.byte())) / 4.0f;
    return in.f32();  // anything: NaN, infinities, huge, subnormal
}

// One byte shapes each axis: the top bit picks a list over a run, and the remainder gives the
// length. For example 0x85 (133) makes a list of 3 positions on x or y, and of 1 on z. A length of
// 0 is possible and makes the whole tile empty.
Tile makeTile(Reader& in) {
    Tile tile;
    mrcPixelAxis* axes[3] = {&tile.t.x, &tile.t.y, &tile.t.z};
    for (int a = 0; a < 3; ++a) {
        const uint8_t shape = in.byte();
        mrcPixelAxis& axis = *axes[a];
        axis.n = a == 2 ? shape % 3 : shape % 13;
        if (shape & 0x80) {
            tile.at[a].resize(axis.n);
            for (float& p : tile.at[a]) p = position(in);
            axis.at = tile.at[a].data();
        } else {
            axis.start = position(in);
        }
    }
    return tile;
}

// Visits the tile with x fastest, then y, then z, and numbers the positions in that order: in a
// tile 3 wide and 2 high, i = 1, j = 1 has v = 4. Value arrays are indexed by this v. f is a plain
// function pointer, so the lambdas passed in capture nothing and get their data through context.
void eachPosition(const Tile& tile, void (*f)(void*, float, float, float, size_t), void* context) {
    auto at = [](const mrcPixelAxis& a, size_t i) { return a.at ? a.at[i] : a.start + static_cast<float>(i); };
    size_t v = 0;
    for (size_t k = 0; k < tile.t.z.n; ++k)
        for (size_t j = 0; j < tile.t.y.n; ++j)
            for (size_t i = 0; i < tile.t.x.n; ++i) f(context, at(tile.t.x, i), at(tile.t.y, j), at(tile.t.z, k), v++);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore();
    FUZZ_REQUIRE(batch != nullptr);
    Image a = makeImage(in);
    Image b = makeImage(in);
    // The references are copied before the first step; from then on a1 changes only through single
    // calls.
    Image a1(a), b1(b);
    for (int step = 0; step < 8 && !in.empty(); ++step) {
        const uint8_t op = in.byte() % 4;
        // Both part and how run from -1 to 2, so values outside the parts 0 and 1 are tried too.
        const int part = static_cast<int>(in.byte() % 4) - 1;
        const int how = static_cast<int>(in.byte() % 4) - 1;
        Tile tile = makeTile(in);
        if (op == 0) {
            std::vector<double> got(tile.count());
            batch->getTile(&a.m, &tile.t, got.data(), part, how);
            struct Context { const mrcImage* m; const std::vector<double>* got; int part, how; } c{&a1.m, &got, part, how};
            eachPosition(tile, [](void* p, float x, float y, float z, size_t v) {
                Context& c = *static_cast<Context*>(p);
                double want;
                mrcPixelDataGet(c.m, x, y, z, &want, c.part, c.how);
                // Comparing bits rather than values tells 0.0 from -0.0 and lets a NaN match an
                // identical NaN.
                FUZZ_REQUIRE(std::memcmp(&want, &(*c.got)[v], sizeof want) == 0);
            }, &c);
        } else if (op == 1) {
            std::vector<double> values(tile.count());
            for (double& v : values) v = in.byte() < 64 ? in.f64() : static_cast<double>(static_cast<int16_t>(in.u32())) / 8.0;
            batch->setTile(&a.m, &tile.t, values.data(), part);
            struct Context { mrcImage* m; const std::vector<double>* values; int part; } c{&a1.m, &values, part};
            // A list may name the same pixel twice, so the order of writes matters: the last value
            // in tile order is the one that must remain.
            eachPosition(tile, [](void* p, float x, float y, float z, size_t v) {
                Context& c = *static_cast<Context*>(p);
                mrcPixelDataSet(c.m, x, y, z, (*c.values)[v], c.part);
            }, &c);
        } else if (op == 2) {
            // From b, from a itself, or from another record of a's storage.
            const uint8_t source = in.byte() % 3;
            // These records share the storage of a and a1 and are never freed here. The chained
            // assignment gives both the same N, so the two sides still read alike.
            mrcImage shallow = a.m, shallow1 = a1.m;
            if (source == 2) shallow.Header.Cont.N = shallow1.Header.Cont.N = {in.byte() % 9, in.byte() % 9, 1};
            const mrcImage* from = source == 0 ? &b.m : source == 1 ? &a.m : &shallow;
            const mrcImage* from1 = source == 0 ? &b1.m : source == 1 ? &a1.m : &shallow1;
            Tile to = makeTile(in);
            // Source and target positions are paired by number, so the target takes the source's
            // length on each axis. A target list of 3 against a source of 5 gains two positions at
            // 1.0.
            for (int axis = 0; axis < 3; ++axis) {
                mrcPixelAxis& t = axis == 0 ? to.t.x : axis == 1 ? to.t.y : to.t.z;
                const size_t n = axis == 0 ? tile.t.x.n : axis == 1 ? tile.t.y.n : tile.t.z.n;
                // Resizing can move the vector's buffer, so the pointer is taken again.
                if (t.at != nullptr) to.at[axis].resize(n, 1.0f), t.at = to.at[axis].data();
                t.n = n;
            }
            batch->copyTile(&a.m, &to.t, from, &tile.t, part, how);
            std::vector<float> xs, ys, zs;
            struct Targets { std::vector<float>*x, *y, *z; } targets{&xs, &ys, &zs};
            // The walk covers one tile at a time, so the target positions are gathered first and
            // then looked up by v while walking the source.
            eachPosition(to, [](void* p, float x, float y, float z, size_t) {
                Targets& t = *static_cast<Targets*>(p);
                t.x->push_back(x), t.y->push_back(y), t.z->push_back(z);
            }, &targets);
            struct Context { mrcImage* dst; const mrcImage* src; Targets* t; int part, how; } c{&a1.m, from1, &targets, part, how};
            // Each pixel is read and written before the next is read. When source and target share
            // storage, a later read sees earlier writes, and copyTile has to give the same result.
            eachPosition(tile, [](void* p, float x, float y, float z, size_t v) {
                Context& c = *static_cast<Context*>(p);
                double value;
                mrcPixelDataGet(c.src, x, y, z, &value, c.part, c.how);
                mrcPixelDataSet(c.dst, (*c.t->x)[v], (*c.t->y)[v], (*c.t->z)[v], value, c.part);
            }, &c);
        } else {
            std::vector<float> weights(tile.count());
            for (float& w : weights) w = in.byte() < 64 ? in.f32() : static_cast<float>(static_cast<int8_t>(in.byte())) / 16.0f;
            batch->scaleTile(&a.m, &tile.t, weights.data());
            struct Context { mrcImage* m; const std::vector<float>* w; } c{&a1.m, &weights};
            // Both parts are read before either is written, and the weight is widened to double
            // before the products.
            eachPosition(tile, [](void* p, float x, float y, float z, size_t v) {
                Context& c = *static_cast<Context*>(p);
                double re, im;
                mrcPixelDataGet(c.m, x, y, z, &re, 0, 0);
                mrcPixelDataGet(c.m, x, y, z, &im, 1, 0);
                const double w = (*c.w)[v];
                mrcPixelDataSet(c.m, x, y, z, mrcPixelDataProduct(re, w), 0);
                mrcPixelDataSet(c.m, x, y, z, mrcPixelDataProduct(w, im), 1);
            }, &c);
        }
        // Checking after every step ties a mismatch to the service that just ran. b is only ever a
        // source, so it must still equal its untouched copy.
        FUZZ_REQUIRE(a.same(a1));
        FUZZ_REQUIRE(b.same(b1));
    }
    return 0;
}
