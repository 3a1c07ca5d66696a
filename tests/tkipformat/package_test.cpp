// Loading the tkipformat extension (Tkipformat_Init) against stand-ins of
// Tcl and Tk: it installs handlers under which a routine neither ends the Tk
// application nor writes its lines to standard error, and keeps the ones a
// host installed itself.
#include "mrcFailure.h"

#include <gtest/gtest.h>

#include <tk.h>

#include <string>
#include <vector>

extern "C" int Tkipformat_Init(Tcl_Interp* interp);

namespace {
std::vector<std::string> g_calls;
}  // namespace

// What Tkipformat_Init asks of Tcl and Tk, recorded (Tcl_PkgRequire and
// Tcl_PkgProvide are macros for the Ex forms).
extern "C" {
CONST84_RETURN char* Tcl_PkgRequireEx(Tcl_Interp*, const char* name, const char*, int, void*) {
    g_calls.push_back(std::string("require ") + name);
    return "8.6";
}
int Tcl_PkgProvideEx(Tcl_Interp*, const char* name, const char*, const void*) {
    g_calls.push_back(std::string("provide ") + name);
    return TCL_OK;
}
Tcl_Command Tcl_CreateCommand(Tcl_Interp*, const char* name, Tcl_CmdProc*, ClientData, Tcl_CmdDeleteProc*) {
    g_calls.push_back(std::string("command ") + name);
    return nullptr;
}
void Tk_CreateOldPhotoImageFormat(const Tk_PhotoImageFormat* format) {
    g_calls.push_back(std::string("format ") + format->name);
}
}

namespace {

void hostFailure(const char*, const char*) {}
void hostLine(const char*, const char*) {}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        mrcFailureHandlerSet(nullptr);
        mrcMessageHandlerSet(nullptr);
    }
    void TearDown() override {
        mrcFailureHandlerSet(nullptr);
        mrcMessageHandlerSet(nullptr);
    }
};

TEST_F(Package, RoutinesNeitherEndTheApplicationNorWriteTheirLines) {
    ASSERT_EQ(Tkipformat_Init(nullptr), TCL_OK);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"require Tk", "format IP", "command ipFileReadInfoSet",
                                                 "provide tkipformat"}));
    ::testing::internal::CaptureStderr();
    mrcMessageReport("lmrcImageCalcArea", "lmrcImageCalcArea Start");
    mrcFailureReport("lmrcImageCopy", "lmrcImageCopy: refused");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(mrcFailureMessage(), "lmrcImageCopy: refused");
}

TEST_F(Package, HandlersTheHostInstalledStay) {
    mrcFailureHandlerSet(hostFailure);
    mrcMessageHandlerSet(hostLine);
    ASSERT_EQ(Tkipformat_Init(nullptr), TCL_OK);
    EXPECT_EQ(mrcFailureHandlerSet(nullptr), &hostFailure);
    EXPECT_EQ(mrcMessageHandlerSet(nullptr), &hostLine);
}

}  // namespace
