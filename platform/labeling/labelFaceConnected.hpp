// labelFaceConnected: two-pass connected-component labelling of an
// nx * ny * nz grid with face connectivity, independent of how pixels are
// stored.  C++ only; used by lmrcImageLabeling and by its benchmark's
// raw-array baseline.
//
// Pass 1 scans x fastest, then y, then z, gives each foreground pixel the
// provisional label of an earlier face neighbour (a new one if it has none)
// and unites the neighbours' labels.  The union keeps the smaller label as
// the root, so every set's root is the provisional label of the region's
// first pixel, and numbering the roots in increasing order numbers regions
// in first-met order.  Pass 2 writes the final labels.  No recursion; time
// and memory linear in the pixel count.
#pragma once

#include <cstddef>
#include <vector>

namespace labeling {

// Index must hold nx * ny * nz + 1.  foreground(x, y, z) -> bool;
// write(x, y, z, label) stores the final label (0 for background).
// Returns the number of regions.
template <typename Index, typename Foreground, typename Write>
Index labelFaceConnected(std::size_t nx, std::size_t ny, std::size_t nz,
                         Foreground foreground, Write write) {
    std::vector<Index> mark(nx * ny * nz, 0);  // provisional label per pixel, 0 background
    std::vector<Index> parent(1, 0);           // entry 0 stands for "no label"

    auto find = [&parent](Index a) {
        while (parent[a] != a) {
            parent[a] = parent[parent[a]];  // path halving
            a = parent[a];
        }
        return a;
    };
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

    const std::size_t rowStep = nx;
    const std::size_t sectionStep = nx * ny;
    std::size_t i = 0;
    for (std::size_t z = 0; z < nz; ++z) {
        for (std::size_t y = 0; y < ny; ++y) {
            for (std::size_t x = 0; x < nx; ++x, ++i) {
                if (!foreground(x, y, z)) continue;
                Index l = x > 0 ? mark[i - 1] : 0;
                if (y > 0 && mark[i - rowStep] != 0)
                    l = l != 0 ? unite(l, mark[i - rowStep]) : mark[i - rowStep];
                if (z > 0 && mark[i - sectionStep] != 0)
                    l = l != 0 ? unite(l, mark[i - sectionStep]) : mark[i - sectionStep];
                if (l == 0) {
                    l = static_cast<Index>(parent.size());
                    parent.push_back(l);
                }
                mark[i] = l;
            }
        }
    }

    // Every parent is smaller than its child, so one ascending sweep turns
    // each entry into its root's final number.
    Index regions = 0;
    for (std::size_t p = 1; p < parent.size(); ++p)
        parent[p] = parent[p] == p ? ++regions : parent[parent[p]];

    i = 0;
    for (std::size_t z = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < nx; ++x, ++i) write(x, y, z, parent[mark[i]]);
    return regions;
}

}  // namespace labeling
