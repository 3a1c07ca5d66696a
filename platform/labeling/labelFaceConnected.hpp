// labelFaceConnected: two-pass connected-component labelling of an
// nx * ny * nz grid with face connectivity, independent of how pixels are
// stored.  C++ only; used by lmrcImageLabeling and by its benchmark's
// raw-array baseline.
//
// Pass 1 scans x fastest, then y, then z, a row at a time, and cuts each row
// into runs of foreground pixels.  A run takes the provisional label of a run
// it shares a face with in the row above or in the same row of the section
// before (a new one if there is none) and unites their labels.  The union
// keeps the smaller label as the root, so every set's root is the
// provisional label of the region's first run, and numbering the roots in
// increasing order numbers regions in first-met order; which member of a set
// a run keeps as its provisional label does not change its final one.  Pass
// 2 writes the final labels, a row at a time.  No recursion; time and memory
// linear in the pixel count.
#pragma once

#include <algorithm>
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
    // A run of foreground pixels [start, end) of a row and its provisional label.
    struct Run {
        Index start, end, label;
    };
    const std::size_t rows = ny * nz;
    // A row holds at most (nx + 1) / 2 runs.  Room for that many is had at
    // once: pages never written cost nothing, and a failure comes before
    // any row is read.
    const std::size_t most = (nx / 2 + nx % 2) * rows;
    const Room<Run> runs(most);
    const Room<std::size_t> rowStart(rows + 1);  // each row's first run; then the count
    const Room<std::uint8_t> flags(nx);
    const std::size_t words = nx / 64 + (nx % 64 != 0);
    const Room<Index> line(nx);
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
    Run* const run = runs.get();
    // The label so far (0: none yet) of the run [s, e) joined with those of
    // the runs next..last of a neighbouring row that share a face with it.
    // next moves past the runs that end before e: the run after this one
    // starts at e or later.
    auto joinOverlaps = [&unite, run](Index l, std::size_t& next, std::size_t last, Index s, Index e) {
        while (next < last && run[next].end <= s) ++next;
        while (next < last && run[next].start < e) {
            const Index n = run[next].label;
            if (n != l) l = l != 0 ? unite(l, n) : n;
            if (run[next].end > e) break;
            ++next;
        }
        return l;
    };

    std::size_t count = 0;  // runs so far
    for (std::size_t z = 0, r = 0; z < nz; ++z) {
        for (std::size_t y = 0; y < ny; ++y, ++r) {
            readRow(y, z, flags.get());
            const std::uint8_t* f = flags.get();
            rowStart.get()[r] = count;
            // The runs of the row above and of the same row a section before.
            std::size_t up = y > 0 ? rowStart.get()[r - 1] : 0, upEnd = y > 0 ? count : 0;
            std::size_t before = z > 0 ? rowStart.get()[r - ny] : 0, beforeEnd = z > 0 ? rowStart.get()[r - ny + 1] : 0;
            auto addRun = [&](Index s, Index e) {
                Index l = joinOverlaps(0, up, upEnd, s, e);
                l = joinOverlaps(l, before, beforeEnd, s, e);
                if (l == 0) {
                    l = static_cast<Index>(parent.size());
                    parent.push_back(l);
                }
                run[count++] = Run{s, e, l};
            };
            // The row as bits, 64 pixels a word, and its runs from the
            // places where a bit differs from the one before it (0 before
            // the row, 0 past its end): no branch per pixel.
            bool inRun = false;
            Index s = 0;
            std::uint64_t last = 0;  // the previous word's top bit
            for (std::size_t w = 0; w < words; ++w) {
                const std::size_t x0 = w * 64, n = std::min<std::size_t>(64, nx - x0);
                std::uint64_t b = 0;
                for (std::size_t k = 0; k < n; ++k) b |= static_cast<std::uint64_t>(f[x0 + k] != 0) << k;
                std::uint64_t edges = b ^ ((b << 1) | last);
                last = b >> 63;
                while (edges != 0) {
                    const Index at = static_cast<Index>(x0 + static_cast<std::size_t>(__builtin_ctzll(edges)));
                    edges &= edges - 1;
                    if (inRun) addRun(s, at);
                    else s = at;
                    inRun = !inRun;
                }
            }
            if (inRun) addRun(s, static_cast<Index>(nx));
        }
    }
    rowStart.get()[rows] = count;

    // Every parent is smaller than its child, so one ascending sweep turns
    // each entry into its root's final number.
    Index regions = 0;
    for (std::size_t p = 1; p < parent.size(); ++p)
        parent[p] = parent[p] == p ? ++regions : parent[parent[p]];

    Index* out = line.get();
    for (std::size_t z = 0, r = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y, ++r) {
            Index x = 0;
            for (std::size_t i = rowStart.get()[r]; i < rowStart.get()[r + 1]; ++i) {
                for (; x < run[i].start; ++x) out[x] = 0;
                const Index l = parent[run[i].label];
                for (; x < run[i].end; ++x) out[x] = l;
            }
            for (; x < nx; ++x) out[x] = 0;
            writeRow(y, z, static_cast<const Index*>(out));
        }
    return regions;
}

}  // namespace labeling
