// labelFaceConnected: two-pass connected-component labelling of an
// nx * ny * nz grid with face connectivity, independent of how pixels are
// stored.  C++ only; used by lmrcImageLabeling and by its benchmark's
// raw-array baseline.
//
// Pass 1 scans x fastest, then y, then z, a row at a time, gives each
// foreground pixel the provisional label of an earlier face neighbour (a new
// one if it has none) and unites the neighbours' labels.  The union keeps the
// smaller label as the root, so every set's root is the provisional label of
// the region's first pixel, and numbering the roots in increasing order
// numbers regions in first-met order; which member of a set a pixel keeps as
// its provisional label does not change its final one.  Pass 2 writes the
// final labels, a row at a time.  No recursion; time and memory linear in
// the pixel count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace labeling {

// Room for n values, left unset, from operator new as a vector's is, so
// that a program that replaces it sees every request.
template <typename T>
class Room {
public:
    explicit Room(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        values_ = static_cast<T*>(::operator new(n * sizeof(T)));
    }
    ~Room() { ::operator delete(values_); }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    T* get() const { return values_; }

private:
    T* values_ = nullptr;
};

// Index must hold nx * ny * nz + 1.  readRow(y, z, flags) sets flags[x]
// (nx of them) non-zero where pixel (x, y, z) is foreground; writeRow(y, z,
// labels) takes the nx final labels of a row (0 for background).  Rows are
// read in scan order, all of them before the first is written, and written
// in scan order.  Returns the number of regions.
template <typename Index, typename ReadRow, typename WriteRow>
Index labelFaceConnected(std::size_t nx, std::size_t ny, std::size_t nz, ReadRow readRow, WriteRow writeRow) {
    // Every mark is written in pass 1 before it is read: no zeroing pass.
    const Room<Index> mark(nx * ny * nz);  // provisional label per pixel, 0 background
    const Room<std::uint8_t> flags(nx);
    std::vector<Index> parent(1, 0);  // entry 0 stands for "no label"

    auto find = [&parent](Index a) {
        while (parent[a] != a) {
            parent[a] = parent[parent[a]];  // path halving
            a = parent[a];
        }
        return a;
    };
    // The root of the set that a's and b's sets make together.
    auto unite = [&parent, &find](Index a, Index b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            parent[b] = a;
            return a;
        }
        parent[a] = b;
        return b;
    };
    // A pixel's label so far (0: none yet) joined with a neighbour's mark.
    auto join = [&unite](Index l, Index n) {
        if (n == 0 || n == l) return l;
        return l != 0 ? unite(l, n) : n;
    };

    const std::size_t sectionStep = nx * ny;
    Index* row = mark.get();
    for (std::size_t z = 0; z < nz; ++z) {
        for (std::size_t y = 0; y < ny; ++y, row += nx) {
            readRow(y, z, flags.get());
            const std::uint8_t* f = flags.get();
            const Index* up = y > 0 ? row - nx : nullptr;
            const Index* before = z > 0 ? row - sectionStep : nullptr;
            Index l = 0;  // the left neighbour's mark
            for (std::size_t x = 0; x < nx; ++x) {
                if (f[x] == 0) {
                    row[x] = l = 0;
                    continue;
                }
                if (up != nullptr) l = join(l, up[x]);
                if (before != nullptr) l = join(l, before[x]);
                if (l == 0) {
                    // A copy is pushed: l itself stays out of memory.
                    const Index fresh = static_cast<Index>(parent.size());
                    parent.push_back(fresh);
                    l = fresh;
                }
                row[x] = l;
            }
        }
    }

    // Every parent is smaller than its child, so one ascending sweep turns
    // each entry into its root's final number.
    Index regions = 0;
    for (std::size_t p = 1; p < parent.size(); ++p)
        parent[p] = parent[p] == p ? ++regions : parent[parent[p]];

    row = mark.get();
    for (std::size_t z = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y, row += nx) {
            for (std::size_t x = 0; x < nx; ++x) row[x] = parent[row[x]];
            writeRow(y, z, static_cast<const Index*>(row));
        }
    return regions;
}

}  // namespace labeling
