/*
 * Replaces the Tcl, Tk and plate reader functions with ones that log into a single shared State
 * and answer as the test scripted there. A test calls reset(), fills in the scripted fields, runs
 * a procedure of the format and then inspects the records. The live counts rise in Tcl_Alloc and
 * largeIPRead and fall in Tcl_Free and largeIPFree, so they are back at 0 once what was taken has
 * been released.
 */
#define USE_OLD_IMAGE
#include "standins.h"

#include "mrcFailure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace standin {

namespace {
State current;
char* lastBuffer = nullptr;
} // namespace

State& reset()
{
    // Assigns over the same object, so references from earlier calls stay valid but see the
    // cleared state.
    current = State();
    lastBuffer = nullptr;
    return current;
}

State& state()
{
    return current;
}

} // namespace standin

using standin::current;

extern "C" {

void Tcl_AppendResult(Tcl_Interp* interp, ...)
{
    va_list args;
    va_start(args, interp);
    // The argument list has no count; it ends at the first null pointer, which the caller must
    // supply.
    for (const char* piece = va_arg(args, const char*); piece != nullptr;
         piece = va_arg(args, const char*)) {
        current.result += piece;
    }
    va_end(args);
}

// Exact-size heap blocks, so a sanitizer build sees any byte past `size`.
char* Tcl_Alloc(unsigned int size)
{
    current.sequence.push_back("alloc");
    current.allocs.push_back(size);
    ++current.liveBuffers;
    // Kept so that Tk_PhotoPutBlock can tell whether a row starts where the buffer does.
    standin::lastBuffer = static_cast<char*>(std::malloc(size));
    return standin::lastBuffer;
}

void Tcl_Free(char* ptr)
{
    current.sequence.push_back("free");
    --current.liveBuffers;
    std::free(ptr);
}

int Tk_PhotoExpand(Tcl_Interp* interp, Tk_PhotoHandle handle, int width, int height)
{
    current.sequence.push_back("expand");
    current.expands.push_back({interp, handle, width, height});
    if (current.expandStatus != TCL_OK) {
        current.result += "not enough free memory to image";
    }
    return current.expandStatus;
}

int Tk_PhotoPutBlock(Tcl_Interp* interp, Tk_PhotoHandle handle, Tk_PhotoImageBlock* blockPtr,
                     int x, int y, int width, int height, int compRule)
{
    current.sequence.push_back("put");
    // The row's bytes are copied at once, because the caller may refill or free its buffer after
    // this call.
    standin::PutBlock put{interp, handle, *blockPtr,
                          reinterpret_cast<char*>(blockPtr->pixelPtr) == standin::lastBuffer,
                          std::vector<unsigned char>(blockPtr->pixelPtr,
                                                     blockPtr->pixelPtr + blockPtr->width),
                          x, y, width, height, compRule};
    current.puts.push_back(put);
    // The failing call has been recorded by now: with putFailsAt = 3, `puts` holds four entries.
    if (current.putFailsAt >= 0 && long(current.puts.size()) - 1 == current.putFailsAt) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

int largeIPHeaderRead(largeIP* ip, Tcl_Channel chan, int mode)
{
    current.headerReads.push_back({chan, mode});
    ip->Pixel = nullptr;
    ip->Message[0] = '\0';
    return current.headerReadResult;
}

// Each column its own exact-size block, so a read past a column's last row
// is seen by a sanitizer build.
int largeIPRead(largeIP* ip, Tcl_Channel chan, int /*mode*/)
{
    current.sequence.push_back("load");
    current.loads.push_back(chan);
    ip->Pixel = nullptr;
    // Comes before the outcome is chosen, so under a handler that returns, a report can go with a
    // failed load or with a good plate.
    if (!current.loadReports.empty()) {
        mrcFailureReport("largeIPRead", "%s", current.loadReports.c_str());
    }
    if (current.loadFails) {
        std::snprintf(ip->Message, sizeof ip->Message, "%s", current.loadMessage.c_str());
        return -1;
    }
    ip->Message[0] = '\0';
    ip->Header.Width = current.plateWidth;
    ip->Header.Height = current.plateHeight;
    ip->Pixel = new uint16_t*[current.plateWidth];
    for (uint32_t x = 0; x < current.plateWidth; ++x) {
        ip->Pixel[x] = new uint16_t[current.plateHeight];
        for (uint32_t y = 0; y < current.plateHeight; ++y) {
            ip->Pixel[x][y] = current.plateValue(x, y);
        }
    }
    ++current.livePlates;
    return 0;
}

void largeIPFree(largeIP* ip)
{
    // Logged even for a record without samples; livePlates drops only when there was a plate to
    // release.
    current.sequence.push_back("ipfree");
    if (ip->Pixel == nullptr) {
        return;
    }
    // Counts columns by the header, so Width must be unchanged since the load.
    for (uint32_t x = 0; x < ip->Header.Width; ++x) {
        delete[] ip->Pixel[x];
    }
    delete[] ip->Pixel;
    ip->Pixel = nullptr;
    --current.livePlates;
}

} // extern "C"
