/*
 * Both weight functions link to these definitions, which pack their arguments into a Call for
 * record to stamp, answer through the script and append to one process-wide log.
 */
#include "scripted_weight.h"

#include "ctfWeight.h"
#include "recording_core.h"

namespace weights {
namespace {

std::vector<Call> g_calls;
Script g_script;

float record(Call call) {
    call.coreCallsBefore = rec::calls().size();
    // The script runs before the push, so calls() read from inside it lacks the current call.
    call.returned = g_script ? g_script(call) : 1.0f;
    g_calls.push_back(call);
    return call.returned;
}

}  // namespace

void reset() {
    g_calls.clear();
    g_script = nullptr;
}

const std::vector<Call>& calls() { return g_calls; }

void setScript(Script script) { g_script = std::move(script); }

}  // namespace weights

extern "C" float ctfWeightForCorrection(ctfInfo* ctf, float R, long mode) {
    return weights::record(weights::Call{false, ctf, R, 0.0f, 0.0f, mode, 0, 0.0f});
}

extern "C" float ctfWeightForCorrection2D(ctfInfo* ctf, float X, float Y, long mode) {
    return weights::record(weights::Call{true, ctf, 0.0f, X, Y, mode, 0, 0.0f});
}
