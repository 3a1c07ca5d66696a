/*
 * Backs the image core's C functions with two globals, a log of calls and a map from a record's
 * address to its pixel arrays. mrcInit attaches storage through attach(), the pixel getter and
 * setter look it up by address and share indexOf() for bounds, and mrcImageFree drops it. Since
 * the address is the key, a record copied or moved elsewhere has no storage at its new place. The
 * globals outlive a test, so reset() must run before one that reads the log or relies on default
 * scripting.
 */
#include "recording_core.h"

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace rec {
namespace {

struct Storage {
    int nx = 0, ny = 0, nz = 0;
    std::vector<double> part[2];
};

std::vector<Call> g_calls;
std::map<const mrcImage*, Storage> g_storage;
Reader g_reader;
bool g_failInits = false;

// Index of a whole-number position inside the storage, or -1.
long indexOf(const Storage& s, float x, float y, float z) {
    const float p[3] = {x, y, z};
    const int n[3] = {s.nx, s.ny, s.nz};
    for (int a = 0; a < 3; ++a) {
        // Written as a negated comparison so that NaN is refused too. The bounds are settled
        // before the casts below, which are undefined for values a long cannot hold. With nx = 3,
        // x = 2 passes while 2.5 and 3 give -1.
        if (!(p[a] >= 0.0f) || p[a] != std::floor(p[a]) || p[a] >= static_cast<float>(n[a])) return -1;
    }
    // x runs fastest, then y, then z: in a 3 x 2 x 2 record, (1, 1, 1) is (1 * 2 + 1) * 3 + 1 =
    // 10.
    return (static_cast<long>(z) * s.ny + static_cast<long>(y)) * s.nx + static_cast<long>(x);
}

}  // namespace

void reset() {
    g_calls.clear();
    g_storage.clear();
    g_reader = nullptr;
    g_failInits = false;
}

void failInits(bool fail) { g_failInits = fail; }

const std::vector<Call>& calls() { return g_calls; }

std::vector<Call> callsOf(Op op, const mrcImage* image) {
    std::vector<Call> out;
    for (const Call& c : g_calls)
        if (c.op == op && (image == nullptr || c.image == image)) out.push_back(c);
    return out;
}

void attach(const mrcImage* image) {
    Storage s;
    const _mrcImageHeader& h = image->Header.Cont;
    // A size with a zero or negative side still gets an entry, but an empty one: reads then give
    // 0, writes are dropped, and statistics are 0.
    if (h.N.x > 0 && h.N.y > 0 && h.N.z > 0) {
        s.nx = h.N.x;
        s.ny = h.N.y;
        s.nz = h.N.z;
        const size_t count = static_cast<size_t>(s.nx) * s.ny * s.nz;
        s.part[0].assign(count, 0.0);
        s.part[1].assign(count, 0.0);
    }
    // Replaces earlier storage, so a second mrcInit on the same record zeroes its pixels.
    g_storage[image] = std::move(s);
}

void put(const mrcImage* image, int x, int y, int z, double value, int part) {
    // Throws std::out_of_range for a record without storage. `part` is not checked and must be 0
    // or 1.
    Storage& s = g_storage.at(image);
    const long i = indexOf(s, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    if (i < 0) throw std::out_of_range("rec::put outside the storage");
    s.part[part][static_cast<size_t>(i)] = value;
}

double at(const mrcImage* image, int x, int y, int z, int part) {
    const Storage& s = g_storage.at(image);
    const long i = indexOf(s, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    if (i < 0) throw std::out_of_range("rec::at outside the storage");
    return s.part[part][static_cast<size_t>(i)];
}

void setReader(Reader reader) { g_reader = std::move(reader); }

mrcImage makeImage(int nx, int ny, int nz, int mode) {
    mrcImage image;
    std::memset(&image, 0, sizeof image);
    image.Header.Cont.N.x = nx;
    image.Header.Cont.N.y = ny;
    image.Header.Cont.N.z = nz;
    image.Header.Cont.Mode = mode;
    return image;
}

}  // namespace rec

using rec::Call;
using rec::Op;

extern "C" int mrcInit(mrcImage* mrc, const char* /*name*/) {
    rec::g_calls.push_back(Call{Op::Init, mrc, 0, 0, 0, 0, 0, 0});
    if (rec::g_failInits) {
        // Storage from an earlier successful mrcInit goes too, so later reads of the record give
        // 0.
        rec::g_storage.erase(mrc);
        return -1;
    }
    rec::attach(mrc);
    return 0;
}

extern "C" double mrcPixelDataGet(const mrcImage* mrc, float x, float y, float z,
                                  double* data, int part, int how) {
    double value = 0.0;
    if (rec::g_reader) {
        value = rec::g_reader(mrc, x, y, z, part, how);
    } else {
        auto it = rec::g_storage.find(mrc);
        if (it != rec::g_storage.end() && (part == 0 || part == 1)) {
            const long i = rec::indexOf(it->second, x, y, z);
            if (i >= 0) value = it->second.part[part][static_cast<size_t>(i)];
        }
    }
    // Logged after the read because the entry carries the value returned.
    rec::g_calls.push_back(Call{Op::Get, mrc, x, y, z, part, how, value});
    *data = value;
    return value;
}

extern "C" void mrcPixelDataSet(mrcImage* mrc, float x, float y, float z, double data, int part) {
    // Logged before the checks, so a write that is then dropped still shows in the log.
    rec::g_calls.push_back(Call{Op::Set, mrc, x, y, z, part, 0, data});
    auto it = rec::g_storage.find(mrc);
    if (it == rec::g_storage.end() || (part != 0 && part != 1)) return;
    const long i = rec::indexOf(it->second, x, y, z);
    if (i >= 0) it->second.part[part][static_cast<size_t>(i)] = data;
}

// Statistics of the stored real values, as the real core computes them.
extern "C" void mrcStatDataSet(mrcImage* mrc, int mode) {
    rec::g_calls.push_back(Call{Op::Stat, mrc, 0, 0, 0, 0, mode, 0});
    auto it = rec::g_storage.find(mrc);
    _mrcImageHeader& h = mrc->Header.Cont;
    if (it == rec::g_storage.end() || it->second.part[0].empty()) {
        h.AMin = h.AMax = h.AMean = 0.0f;
        return;
    }
    const std::vector<double>& v = it->second.part[0];
    // Seeding from the first value keeps the maximum of an all-negative record negative.
    double lo = v[0], hi = v[0], sum = 0.0;
    for (double d : v) {
        lo = d < lo ? d : lo;
        hi = d > hi ? d : hi;
        sum += d;
    }
    h.AMin = static_cast<float>(lo);
    h.AMax = static_cast<float>(hi);
    h.AMean = static_cast<float>(sum / static_cast<double>(v.size()));
}

extern "C" void mrcImageFree(mrcImage* mrc) {
    rec::g_calls.push_back(Call{Op::Free, mrc, 0, 0, 0, 0, 0, 0});
    rec::g_storage.erase(mrc);
}
