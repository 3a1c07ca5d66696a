// Recording stand-ins of the Tcl and Tk calls and of the plate reader that the
// "IP" format makes, so its tests see every call and can script failures.
#pragma once

#include "largeIP.h"

#include <tk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace standin {

struct Expand {
    Tcl_Interp* interp;
    Tk_PhotoHandle handle;
    int width, height;
};

struct PutBlock {
    Tcl_Interp* interp;
    Tk_PhotoHandle handle;
    Tk_PhotoImageBlock block;
    bool pixelsAtBufferStart; // block.pixelPtr is the start of the last Tcl_Alloc
    std::vector<unsigned char> pixels; // block.width bytes from pixelPtr
    int x, y, width, height, compRule;
};

struct HeaderRead {
    Tcl_Channel chan;
    int mode;
};

struct State {
    // Scripted behaviour.
    int headerReadResult = 0;
    bool loadFails = false;
    std::string loadMessage;
    std::string loadReports; // reported through the failure handler while loading
    uint32_t plateWidth = 0, plateHeight = 0;
    std::function<uint16_t(uint32_t x, uint32_t y)> plateValue;
    int expandStatus = TCL_OK;
    long putFailsAt = -1; // index of the Tk_PhotoPutBlock call that fails

    // Recorded calls.
    std::vector<std::string> sequence; // load, expand, alloc, put, free, ipfree
    std::string result;                // what Tcl_AppendResult appended
    std::vector<HeaderRead> headerReads;
    std::vector<Tcl_Channel> loads;
    std::vector<Expand> expands;
    std::vector<unsigned int> allocs;
    std::vector<PutBlock> puts;
    int liveBuffers = 0;
    int livePlates = 0;
};

// Resets all scripting and records.
State& reset();
State& state();

} // namespace standin
