// The section-class table the strips build from is one for the process: a
// test fixture that registers classes for its strips hands it back as it found
// it, so that a later suite builds only the sections it registered itself.

#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "support/StripTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A strip session set up and torn down by hand, inside another test.
class StripSessionRun : public striptest::StripSession {
public:
    using StripSession::SetUpTestSuite;
    using StripSession::SetUp;
    using StripSession::TearDown;
    void TestBody() override {}
};

// A strip session once left the strip sections registered: a later suite's
// device-input strips got a volume section whose meters were announced with
// the source section's own.
TEST(SectionClasses, AStripSessionLeavesTheTableAsItFoundIt)
{
    const striptest::ScopedSectionClasses restore;
    KRVTrackView::registerSectionClass("KRVVolumeSectionView", nullptr);
    KRVTrackView::registerSectionClass("KRVInputVolumeSectionView", nullptr);
    const std::vector<std::string> before = KRVTrackView::registeredSectionClassNames();

    StripSessionRun::SetUpTestSuite();
    {
        StripSessionRun session;
        session.SetUp();
        EXPECT_TRUE(KRVTrackView::hasSectionClass("KRVInputVolumeSectionView"));
        session.TearDown();
    }
    EXPECT_EQ(KRVTrackView::registeredSectionClassNames(), before);
    EXPECT_FALSE(KRVTrackView::hasSectionClass("KRVVolumeSectionView"));
    EXPECT_FALSE(KRVTrackView::hasSectionClass("KRVInputVolumeSectionView"));
}

} // namespace
