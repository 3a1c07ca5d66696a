// The search's FFT metrics, ncc and ssd: every periodic offset of one
// section scored from a cross-correlation (FourierPlane, double precision)
// and sums over every footprint, and the peaks picked from the scores.
#pragma once

#include "mrcImage.h"
#include "peakSelection.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace imagejobs {

struct CorrelationRequest {
    const mrcImage* image = nullptr;
    int section = 0;
    const mrcImage* ref = nullptr;  // one section, finite, no larger than the image
    bool normalised = true;         // ncc; false: ssd
    long firstX = 0, firstY = 0;    // the window: whole offsets first .. first + count - 1,
    long countX = 0, countY = 0;    // count at most the image's size (first >= -size)
    double bound = 0;               // a score must come before it (ncc: its negation)
    long distanceX = 1, distanceY = 1;
    int peaks = 1;
    int threads = 1;
    bool wantScores = false;
    size_t candidates = 0;  // room for the peaks' candidates; 0: candidateRoom (tests use less)
    // Called from the caller's thread with the share of the work done;
    // true stops the search.
    std::function<bool(double share)> progress;
};

struct CorrelationResult {
    bool stopped = false;
    std::vector<search::Scored> peaks;  // window coordinates; key the score (ncc: negated)
    std::vector<float> scores;          // countY rows of countX, when asked
};

// Whether the reference is one value everywhere (no ncc there).
bool constantReference(const mrcImage* ref);
// Whether every value of the reference is a finite number.
bool finiteReference(const mrcImage* ref);

// The search; memory that runs out throws std::bad_alloc.
CorrelationResult correlationSearch(const CorrelationRequest& request);

}  // namespace imagejobs
