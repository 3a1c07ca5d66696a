// A scripted stand-in of the CTF weight library for tests of the compensation
// routine: both weight functions log every call (with the number of image core
// calls made before it) and return what the script says, 1 by default.
#pragma once

#include "mrcImage.h"

#include <functional>
#include <vector>

namespace weights {

struct Call {
    bool twoD;
    const ctfInfo* ctf;
    float R;      // 1-D: the radius; 2-D: unused (0)
    float X, Y;   // 2-D: the frequency components; 1-D: unused (0)
    long mode;
    size_t coreCallsBefore;
    float returned;
};

// Forgets the calls and the script.
void reset();
const std::vector<Call>& calls();

// Decides the weight of every call from now on.
using Script = std::function<float(const Call&)>;
void setScript(Script script);

}  // namespace weights
