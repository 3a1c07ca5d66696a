// A recording stand-in of the layer-line core for tests of lllDataRescaling.
//
// llDataHeaderInit and llDataDataInit hand out arrays that the stand-in owns
// (released by reset()), filled with recognisable junk so that a member the
// routine forgets to write shows; every call is logged with a snapshot of the
// record as the routine passed it.  llDataValueGet answers from a scripted
// function and llDataRRInfoSet runs a scripted hook.
#pragma once

#include "llData.h"

#include <functional>
#include <vector>

namespace llrec {

enum class Op { HeaderInit, RRInfoSet, DataInit, ValueGet, FandPHISet };

struct Call {
    Op op;
    const llData* ll;
    llData record;                       // *ll on entry
    std::vector<llDataLayerLine> lines;  // its layer lines on entry (DataInit only)
    int layer;                           // ValueGet
    double R;                            // ValueGet
};

// Byte that fills every layer-line record llDataHeaderInit hands out.
constexpr unsigned char kJunkByte = 0xA5;
// What llDataDataInit leaves in each point's members besides R and values.
constexpr float kSigma = 7.5f;
constexpr float kF = -11.0f;
constexpr float kPHI = -13.0f;

void reset();
const std::vector<Call>& calls();
std::vector<Op> ops();
std::vector<Call> callsOf(Op op);

// The two components llDataValueGet gives; by default value1(layer, R) and
// value2(layer, R) below.
using Value = std::function<void(int layer, double R, double* re, double* im)>;
void setValue(Value value);
double value1(int layer, double R);
double value2(int layer, double R);

// Runs inside llDataRRInfoSet, after the call is logged.
void setRRInfoSet(std::function<void(llData*)> hook);

}  // namespace llrec
