// A failure that an operation reports through the failure handler, under a
// handler of the caller's that returns, becomes the job's status and message,
// and the job's outputs stay as they were.  The two operations are replaced
// at link time by stand-ins that only report.
#include "job_image.h"

#include "mrcFailure.h"
#include "mrcImageArea.h"
#include "mrcImageCTF.h"

#include <gtest/gtest.h>

#include <string>

extern "C" void lmrcImageCalcArea(mrcImage*, mrcImage*, mrcImage*, mrcImageParaTypeInteger) {
    mrcFailureReport("lmrcImageCalcArea", "lmrcImageCalcArea: no table for these labels");
}

extern "C" void lmrcImageCTFCompensation(mrcImage*, ctfInfo*, long) {
    mrcFailureReport("lmrcImageCTFCompensation", "Not supported mode : 3 in lmrcImageCTFCompensation ");
}

namespace {

void keepGoing(const char*, const char*) {}

class RoutineFailure : public ::testing::Test {
protected:
    void SetUp() override { previous_ = mrcFailureHandlerSet(keepGoing); }
    void TearDown() override { mrcFailureHandlerSet(previous_); }

private:
    mrcFailureHandler* previous_ = nullptr;
};

TEST_F(RoutineFailure, AreaJobReturnsTheRoutinesLineAndMakesNothing) {
    jobtest::Image in = jobtest::makeImage(6, 5, 3, mrcFloatImage);
    in.header().ISPG = 0;  // a stack: the sections' path
    for (lmrcImageStackMode stack : {lmrcImageStackSections, lmrcImageStackVolume}) {
        lmrcImageAreaInfo info{stack, 0, 0.0};
        mrcImage area{}, label{};
        lmrcImageAreaTable table{0, nullptr};
        char message[256] = "";
        EXPECT_EQ(lmrcImageAreaMap(&area, &label, &table, in.get(), &info, nullptr, message, sizeof message),
                  mrcImageJobRoutineFailed);
        EXPECT_EQ(std::string(message), "lmrcImageCalcArea: no table for these labels");
        EXPECT_EQ(area.Image, nullptr);
        EXPECT_EQ(label.Image, nullptr);
        EXPECT_EQ(table.count, 0);
    }
}

TEST_F(RoutineFailure, CTFJobReturnsTheRoutinesLineAndMakesNothing) {
    jobtest::Image in = jobtest::makeImage(8, 7, 2, mrcFloatImage, 2.0f);
    const lmrcImageCTFDefocus defocus{20000, 20000, 0};
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    info.defocus = &defocus;
    info.defocusCount = 1;
    mrcImage out{};
    char message[256] = "";
    EXPECT_EQ(lmrcImageCTFCompensate(&out, in.get(), &info, nullptr, message, sizeof message),
              mrcImageJobRoutineFailed);
    EXPECT_EQ(std::string(message), "Not supported mode : 3 in lmrcImageCTFCompensation ");
    EXPECT_EQ(out.Image, nullptr);
}

}  // namespace
