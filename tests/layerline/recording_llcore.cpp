/*
 * Defines the core functions that lllDataRescaling calls, with C linkage, so a test links against
 * these instead of the real core. Each one logs its call before it changes anything, so a snapshot
 * shows the record as it was passed in. The log, the arrays handed out and the scripted answers
 * are globals that last until reset(), which a test therefore calls before each run it wants to
 * inspect.
 */
#include "recording_llcore.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace llrec {
namespace {

std::vector<Call> g_calls;
// The owners may move when these vectors grow, but the arrays they point to do not, so pointers
// already handed out stay valid until reset().
std::vector<std::unique_ptr<llDataLayerLine[]>> g_lines;
std::vector<std::unique_ptr<llDataPoint[]>> g_points;
Value g_value;
std::function<void(llData*)> g_rrInfoSet;

// Copies the record by value. The layer lines are copied only on request, because right after
// llDataHeaderInit they hold junk; a negative count yields an empty list.
void log(Op op, const llData* ll, bool withLines = false, int layer = 0, double R = 0.0) {
    Call call{op, ll, *ll, {}, layer, R};
    if (withLines && ll->LayerLine != nullptr) {
        call.lines.assign(ll->LayerLine, ll->LayerLine + (ll->numLayerLine > 0 ? ll->numLayerLine : 0));
    }
    g_calls.push_back(std::move(call));
}

}  // namespace

// Frees the arrays too, so an output record from an earlier run must not be used afterwards.
void reset() {
    g_calls.clear();
    g_lines.clear();
    g_points.clear();
    g_value = nullptr;
    g_rrInfoSet = nullptr;
}

const std::vector<Call>& calls() { return g_calls; }

std::vector<Op> ops() {
    std::vector<Op> out;
    for (const Call& c : g_calls) out.push_back(c.op);
    return out;
}

std::vector<Call> callsOf(Op op) {
    std::vector<Call> out;
    for (const Call& c : g_calls) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

void setValue(Value value) { g_value = std::move(value); }
void setRRInfoSet(std::function<void(llData*)> hook) { g_rrInfoSet = std::move(hook); }

// Not representable in float, so narrowing shows.
double value1(int layer, double R) { return 3.0 * R + 0.1 + layer; }
double value2(int layer, double R) { return -R - 1.0 / 3.0 - 10.0 * layer; }

}  // namespace llrec

using llrec::Op;

extern "C" void llDataHeaderInit(llData* ll) {
    llrec::log(Op::HeaderInit, ll);
    ll->LayerLine = nullptr;
    if (ll->numLayerLine <= 0) return;
    const size_t n = static_cast<size_t>(ll->numLayerLine);
    llrec::g_lines.emplace_back(new llDataLayerLine[n]);
    // The junk covers Point and numPoint as well, so the caller has to fill in each layer line
    // before llDataDataInit reads it.
    std::memset(static_cast<void*>(llrec::g_lines.back().get()), llrec::kJunkByte, n * sizeof(llDataLayerLine));
    ll->LayerLine = llrec::g_lines.back().get();
}

extern "C" void llDataRRInfoSet(llData* ll) {
    llrec::log(Op::RRInfoSet, ll);
    // The hook may edit the record, which lets a test tell values read before this call from
    // values read after it.
    if (llrec::g_rrInfoSet) llrec::g_rrInfoSet(ll);
}

extern "C" void llDataDataInit(llData* ll) {
    llrec::log(Op::DataInit, ll, true);
    for (int32_t i = 0; i < ll->numLayerLine; i++) {
        llDataLayerLine& line = ll->LayerLine[i];
        line.Point = nullptr;
        if (line.numPoint <= 0) continue;
        const size_t n = static_cast<size_t>(line.numPoint);
        llrec::g_points.emplace_back(new llDataPoint[n]);
        for (size_t k = 0; k < n; k++) {
            // NaN in R and both values equals nothing, so a point left unwritten fails its
            // comparison.
            llrec::g_points.back()[k] = llDataPoint{llrec::kSigma, NAN, llrec::kF, llrec::kPHI, NAN, NAN};
        }
        line.Point = llrec::g_points.back().get();
    }
}

// Answers for any layer and R, without looking at the points, and always reports success.
extern "C" int llDataValueGet(llData* ll, int layer, double R, double* re, double* im) {
    llrec::log(Op::ValueGet, ll, false, layer, R);
    if (llrec::g_value) {
        llrec::g_value(layer, R, re, im);
    } else {
        *re = llrec::value1(layer, R);
        *im = llrec::value2(layer, R);
    }
    return 0;
}

extern "C" void llDataFandPHISet(llData* ll) { llrec::log(Op::FandPHISet, ll); }
