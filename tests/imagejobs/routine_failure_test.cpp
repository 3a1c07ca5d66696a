// A failure that an operation reports through the failure handler, under a
// handler of the caller's that returns, becomes the job's status and message,
// and the job's outputs stay as they were.  The operations are replaced at
// link time by stand-ins that only report.
#include "job_image.h"

#include "mrcFailure.h"
#include "mrcImageArea.h"
#include "mrcImageCTF.h"
#include "mrcImageSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

// The second argument is the text the area test expects back, character for character, as the
// job's message. The arguments themselves are unnamed and untouched, so nothing the job hands over
// can change here.
extern "C" void lmrcImageCalcArea(mrcImage*, mrcImage*, mrcImage*, mrcImageParaTypeInteger) {
    mrcFailureReport("lmrcImageCalcArea", "lmrcImageCalcArea: no table for these labels");
}

// The text ends in a blank, and the CTF test compares the whole string, so a job that trimmed the
// line would fail there.
extern "C" void lmrcImageCTFCompensation(mrcImage*, ctfInfo*, long) {
    mrcFailureReport("lmrcImageCTFCompensation", "Not supported mode : 3 in lmrcImageCTFCompensation ");
}

// A search over a whole window lands here, while the sum at a single offset goes to the next
// function. The two texts begin with different names, so a failed search shows which of them
// reported.
extern "C" void lmrcImageSSDAAutomaticThresholdAndFineSearch(const mrcImage*, const mrcImage*, lmrcImageSSDAInfo*,
                                                              mrcImageParaTypeInteger) {
    mrcFailureReport("lmrcImageSSDAAutomaticThresholdAndFineSearch",
                     "lmrcImageSSDAAutomaticThresholdAndFineSearch: cannot visit every pixel");
}

extern "C" void __lmrcImageResidualDifferenceAdditionForSSDA(const mrcImage*, const mrcImage*, lmrcImageSSDAInfo*,
                                                             mrcImageParaTypeInteger) {
    mrcFailureReport("__lmrcImageResidualDifferenceAdditionForSSDA",
                     "__lmrcImageResidualDifferenceAdditionForSSDA: cannot visit every pixel");
}

namespace {

// Returning is what matters: control goes back through the routine into the job, which then has to
// notice the failure itself. The text is dropped here, so the tests can see it only through the
// job's message buffer.
void keepGoing(const char*, const char*) {}

class RoutineFailure : public ::testing::Test {
protected:
    // Setting a handler hands back the one it replaces. TearDown puts that one back, so tests run
    // later in the same program do not inherit keepGoing.
    void SetUp() override { previous_ = mrcFailureHandlerSet(keepGoing); }
    void TearDown() override { mrcFailureHandlerSet(previous_); }

private:
    mrcFailureHandler* previous_ = nullptr;
};

TEST_F(RoutineFailure, AreaJobReturnsTheRoutinesLineAndMakesNothing) {
    jobtest::Image in = jobtest::makeImage(6, 5, 3, mrcFloatImage);
    in.header().ISPG = 0;  // a stack: the sections' path
    for (lmrcImageStackMode stack : {lmrcImageStackSections, lmrcImageStackVolume}) {
        lmrcImageAreaInfo info{stack, 0, 0.0, 0};
        // The records start zeroed, so a null Image and a count of 0 after the call mean that the
        // job left nothing behind in them.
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
    // Only the address is stored, so defocus has to outlive the call below.
    info.defocus = &defocus;
    info.defocusCount = 1;
    mrcImage out{};
    char message[256] = "";
    EXPECT_EQ(lmrcImageCTFCompensate(&out, in.get(), &info, nullptr, message, sizeof message),
              mrcImageJobRoutineFailed);
    EXPECT_EQ(std::string(message), "Not supported mode : 3 in lmrcImageCTFCompensation ");
    EXPECT_EQ(out.Image, nullptr);
}

// Windows the fast search leaves to the routine (a fractional start) get the
// routine's failure, with or without a threshold (the seed's sum is the
// routine's too), for one peak or several; a whole-number window never
// calls it.
TEST_F(RoutineFailure, SearchJobReturnsTheRoutinesLineAndLeavesTheResult) {
    jobtest::Image image = jobtest::makeImage(12, 10, 1, mrcFloatImage);
    jobtest::Image ref = jobtest::makeImage(3, 3, 1, mrcFloatImage);
    image.set(4.0f, 5.0f, 0.0f, 2.0);
    ref.set(0.0f, 0.0f, 0.0f, 2.0);
    for (double threshold : {HUGE_VAL, 1e30})
        for (int count : {1, 3}) {
            lmrcImageSearchInfo info;
            lmrcImageSearchInfoInit(&info, image.get());
            info.smin.x = 0.5f;
            info.Threshold = threshold;
            lmrcImageSearchResult peaks[3];
            // The fill gives flagFound a value that neither a hit (1) nor a miss (0) would store.
            // With a four-byte int it reads back as 0x5a5a5a5a.
            std::memset(peaks, 0x5a, sizeof peaks);
            // No search can find -7 peaks, so this value surviving shows that the count was not
            // written either.
            int found = -7;
            char message[256] = "";
            EXPECT_EQ(lmrcImageSearchPeaks(peaks, count, &found, image.get(), ref.get(), &info, nullptr, message,
                                           sizeof message),
                      mrcImageJobRoutineFailed);
            // Searching backwards from position 0 can match only at the start of the string, so
            // this is a prefix test. Either name will do, since the path taken decides which
            // routine reports first.
            EXPECT_EQ(std::string(message).rfind("lmrcImageSSDAAutomaticThresholdAndFineSearch", 0) == 0 ||
                          std::string(message).rfind("__lmrcImageResidualDifferenceAdditionForSSDA", 0) == 0,
                      true)
                << message;
            EXPECT_EQ(found, -7);
            EXPECT_EQ(peaks[0].flagFound, 0x5a5a5a5a);
        }
    // The default window starts at 0, so the search succeeds although both routines would report a
    // failure if called. The reference's 2.0 at (0, 0) meets the image's 2.0 at (4, 5) only at
    // offset (4, 5), which is the answer expected.
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    lmrcImageSearchResult r;
    char message[256] = "";
    // r is not initialised, so its fields may be read only once the status is known to be done;
    // hence ASSERT rather than EXPECT.
    ASSERT_EQ(lmrcImageSearch(&r, image.get(), ref.get(), &info, nullptr, message, sizeof message), mrcImageJobDone)
        << message;
    EXPECT_EQ(r.optimump.x, 4.0f);
    EXPECT_EQ(r.optimump.y, 5.0f);
    EXPECT_EQ(r.sum, 0.0);
}

}  // namespace
