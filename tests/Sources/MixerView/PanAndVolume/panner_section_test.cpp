// The panner section: the control and fields it lays out for a stereo
// session, a 5.1 output and a constrained output; typed pan, angle, distance
// and width; the bypass of a stereo source; and, on the virtual device, a pan
// change that moves the rendered output between left and right by the pan law.
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/PanAndVolume/KRVPannerSectionView.h"
#include "Sources/MixerView/Controls/KRVSimple3DPanner.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "support/StripTestSupport.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEffectStrip.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cmath>

using korvo::core::Rect;
using striptest::Channels;

namespace {

// Each test builds the outputs, then a bus, then its view, and takes the section out of that view.
// The source has two channels in the layout tests, so the choice of controls there comes from the
// output alone: two channels give a knob, six a pad with distance and width, four a knob with
// width. Edits are made by setting a control and then calling the section's own handler, and the
// result is read back from the track, the control and the field text. The section is a bare
// pointer, so bus and view stay in locals while it is used.
class PannerSection : public striptest::StripSession {
protected:
    KRVPannerSectionView* Panner(KRVBusView& view, std::int64_t column = 0) const
    {
        return Section<KRVPannerSectionView>(view, SectionInfo::panner, column);
    }
    // A DC generator bus of one track with `channels` channels.
    std::shared_ptr<AUInputBus> MakeDC(std::int64_t channels, float level = 1.0f)
    {
        // Starts as a failure, so an initialiser that never writes the status is caught by the
        // check below.
        korvo::Status status = -1;
        auto bus = AUInputBus::initWithDeviceProfile(*GeneratorProfile(korvo::testunits::dc, {channels}),
                                                     mMaster.get(), true, &status);
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this
        // helper has to return the bus.
        EXPECT_EQ(status, 0);
        CAAudioUnit unit = bus->auSource()->GetUnit();
        EXPECT_EQ(unit.SetParameter(korvo::testunits::param::level, korvo::au::Scope::global, 0, level), 0);
        mSources.positions[bus.get()] = mSources.auBuses++;
        // The fixture keeps a shared reference, so the bus lives on after the test's own pointer
        // goes.
        mBuses.push_back(bus);
        return bus;
    }
    static void Type(QLineEdit* field, const std::string& text, KRVPannerSectionView& section)
    {
        // The ASSERT leaves only this helper when the field is missing; the calling test carries
        // on with its next line.
        ASSERT_NE(field, nullptr);
        // Setting text on a QLineEdit does not emit editingFinished, so the end of the edit is
        // passed to the section by hand on the next line.
        field->setText(QString::fromStdString(text));
        section.controlTextDidEndEditing(field);
    }
    static Rect FrameOf(QLineEdit* field)
    {
        // Qt's whole-number geometry is widened to doubles so that it can be compared exactly with
        // the section's own rectangles.
        const QRect g = field->geometry();
        return {{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    }
};

} // namespace

TEST_F(PannerSection, AStereoSessionGetsTheKnobWithoutWidth)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDC(2);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVPannerSectionView* section = Panner(*view);
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->uses3DPanner());
    EXPECT_FALSE(section->usesWidthControl());
    ASSERT_NE(section->knob(), nullptr);
    EXPECT_EQ(section->knob()->min(), -1);
    EXPECT_EQ(section->knob()->max(), 1);
    EXPECT_EQ(section->widthField(), nullptr);
    EXPECT_EQ(section->distanceField(), nullptr);
    const Rect k = section->knob()->frame();
    EXPECT_EQ(k.size, (korvo::core::Size{40, 41}));
    // (71 - 40) / 2 is 15.5, and the expected offset is the whole point below it.
    EXPECT_EQ(k.origin.x, section->frame().origin.x + 15); // centred in 71
    EXPECT_EQ(FrameOf(section->panField()).origin.y, k.origin.y + k.size.height + 2); // below the knob
    EXPECT_EQ(section->panField()->text().toStdString(), "0.0");

    // Typed pan values are held within -1 .. 1.
    Track* track = bus->trackAtIndex(0).get();
    // Each row is the typed text, the pan it must give and the text shown afterwards with one
    // decimal. -0.25 is exact in binary, so rounding it to one decimal is a true tie, and the
    // expected -0.2 takes the even digit.
    const struct {
        const char* typed;
        double pan;
        const char* shown;
    } cases[] = {{"1.5", 1.0, "1.0"}, {"-0.25", -0.25, "-0.2"}, {"-3", -1.0, "-1.0"}};
    // The rows run in order on one track, and the last leaves the pan at -1, which the check after
    // the loop relies on.
    for (const auto& c : cases) {
        Type(section->panField(), c.typed, *section);
        EXPECT_NEAR(track->pan(), c.pan, 1e-6) << c.typed;
        EXPECT_NEAR(section->knob()->value(), c.pan, 1e-6) << c.typed;
        EXPECT_EQ(section->panField()->text().toStdString(), c.shown) << c.typed;
    }
    // Text that is no number leaves the pan alone. The field comes back as -1, not -1.0, so this
    // path does not use the one-decimal format of an accepted value.
    Type(section->panField(), "left", *section);
    EXPECT_EQ(section->panField()->text().toStdString(), "-1"); // the knob's value again
    EXPECT_NEAR(track->pan(), -1.0, 1e-6);
}

TEST_F(PannerSection, ASurroundOutputGetsThePadWithAngleDistanceAndWidth)
{
    MakeOutputs({Channels(0, 6)});
    auto bus = MakeDC(2);
    Track* track = bus->trackAtIndex(0).get();
    // Set before the view is made, so the pad has to pick up the stored values when it is built:
    // 0.5 * 180 = 90 degrees.
    track->setPan(0.5f, 0.4f, 0.0f); // a stored azimuth of 0.5 shows at 90 degrees
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVPannerSectionView* section = Panner(*view);
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(section->uses3DPanner());
    EXPECT_TRUE(section->usesWidthControl());
    ASSERT_NE(section->pad(), nullptr);
    EXPECT_EQ(section->pad()->frame().size, (korvo::core::Size{50, 50}));
    EXPECT_NEAR(section->pad()->angle(), 90, 1e-4);
    EXPECT_NEAR(section->pad()->distance(), 0.4, 1e-6);
    ASSERT_NE(section->distanceField(), nullptr);
    ASSERT_NE(section->widthField(), nullptr);

    // The expanded layout of a 103-point section: no spare room, fields at
    // S.x + 15, the pad at S.x + 48.
    const Rect S = section->frame();
    section->setFrame({S.origin, {103, S.size.height}});
    // Read after setFrame, since the vertical places below are measured from the background as the
    // new layout left it. The three fields step down by 14 points: 2, 16, 30.
    const Rect C = section->backgroundRenderer()->frame();
    EXPECT_EQ(FrameOf(section->panField()).origin, (korvo::core::Point{S.origin.x + 15, C.origin.y + 2}));
    EXPECT_EQ(FrameOf(section->distanceField()).origin, (korvo::core::Point{S.origin.x + 15, C.origin.y + 16}));
    EXPECT_EQ(FrameOf(section->widthField()).origin, (korvo::core::Point{S.origin.x + 15, C.origin.y + 30}));
    EXPECT_EQ(section->pad()->frame().origin, (korvo::core::Point{S.origin.x + 48, C.origin.y + 5}));

    // The inverse of the setup's conversion: 90 / 180 = 0.5 is what the track stores. Each field
    // has its own precision: two decimals for the angle and the width, three for the distance.
    Type(section->panField(), "90", *section);
    EXPECT_NEAR(track->azimuth(), 0.5, 1e-6);
    EXPECT_EQ(section->panField()->text().toStdString(), "90.00");
    // Distance is held to at most 1, so 1.7 is stored as 1.0 and the field shows the held value
    // instead of the typed one.
    Type(section->distanceField(), "1.7", *section);
    EXPECT_NEAR(track->distance(), 1.0, 1e-6);
    EXPECT_EQ(section->distanceField()->text().toStdString(), "1.000");
    Type(section->widthField(), "0.25", *section);
    EXPECT_NEAR(track->panAngleWidth(), 0.25, 1e-6);
    EXPECT_EQ(section->widthField()->text().toStdString(), "0.25");
    // The refused text gives way to the distance of 1 left by the earlier entry, again without the
    // fixed decimals.
    Type(section->distanceField(), "far", *section);
    EXPECT_EQ(section->distanceField()->text().toStdString(), "1");
}

TEST_F(PannerSection, AConstrainedOutputGetsTheKnobAndAnUnlabelledWidthField)
{
    MakeOutputs({Channels(0, 4)});
    auto bus = MakeDC(2);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVPannerSectionView* section = Panner(*view);
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->uses3DPanner());
    EXPECT_TRUE(section->usesWidthControl());
    ASSERT_NE(section->knob(), nullptr);
    ASSERT_NE(section->widthField(), nullptr);
    const Rect S = section->frame();
    section->setFrame({S.origin, {S.size.width + 10, S.size.height}}); // a layout pass
    const Rect C = section->backgroundRenderer()->frame();
    // With no pad, the width field takes the top row, 2 points under the background's edge, where
    // the pad layout has its pan field.
    EXPECT_EQ(FrameOf(section->widthField()).origin, (korvo::core::Point{S.origin.x + 14, C.origin.y + 2}));
}

TEST_F(PannerSection, StereoSourcesBypassOnRequest)
{
    MakeOutputs({Channels(0, 2)});
    auto stereo = MakeDC(2);
    auto stereoView = MakeBusView(stereo.get(), KRVSkin::auGroup, 100);
    KRVPannerSectionView* section = Panner(*stereoView);
    ASSERT_NE(section->bypassButton(), nullptr);
    Track* track = stereo->trackAtIndex(0).get();
    EXPECT_FALSE(track->isPanBypassed());

    // The state is set before the handler is called with the button, in the order a click would do
    // it: 1 asks for bypass, 0 for panning.
    section->bypassButton()->setState(1);
    section->toggleBypass(section->bypassButton());
    EXPECT_TRUE(track->isPanBypassed());
    EXPECT_EQ(track->trackObject()->GetPanMode(), 3u); // sound field
    EXPECT_FALSE(section->panner().isEnabled());
    EXPECT_TRUE(section->panField()->isHidden());
    // Switching back has to undo every effect of the bypass: the strip's pan mode, the enabled
    // panner and the visible field.
    section->bypassButton()->setState(0);
    section->toggleBypass(section->bypassButton());
    EXPECT_EQ(track->trackObject()->GetPanMode(), 4u); // vector-based
    EXPECT_TRUE(section->panner().isEnabled());
    EXPECT_FALSE(section->panField()->isHidden());
}

// A mono source: the pan law keeps the power constant and mirrors left and right.
TEST_F(PannerSection, APanChangeMovesTheRenderedOutputByThePanLaw)
{
    MakeOutputs({Channels(0, 2)});
    // One constant channel feeds both sides, so any difference between left and right comes from
    // the pan alone, and readings taken at different times can be compared.
    auto bus = MakeDC(1, 0.5f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVPannerSectionView* section = Panner(*view);
    ASSERT_NE(section->knob(), nullptr);
    Start();
    // The knob is set first, because its handler is what carries the value on to the track; Run
    // then renders with the new pan before the two output channels are read.
    const auto render = [&](double pan) {
        section->knob()->setValue(pan);
        section->panChanged(section->knob());
        Run();
        return std::pair<float, float>{Output(0), Output(1)};
    };
    const auto centre = render(0);
    EXPECT_NEAR(centre.first, centre.second, 1e-5);
    // Rules out silence, which would satisfy the equality above and the power checks below with
    // zeros.
    EXPECT_GT(centre.first, 0.1f);
    // The reference for the later positions. With both sides at c the sum is 2c², so hard left
    // must play c times the square root of 2, about 1.414c, on its one side.
    const double power = centre.first * centre.first + centre.second * centre.second;

    const auto hardLeft = render(-1);
    EXPECT_NEAR(hardLeft.second, 0.0f, 1e-4);
    EXPECT_NEAR(hardLeft.first * hardLeft.first, power, 1e-4);

    // Two opposite pans: what one gives on the left the other must give on the right.
    const auto right = render(0.5);
    const auto left = render(-0.5);
    EXPECT_GT(right.second, right.first);
    EXPECT_NEAR(right.first, left.second, 1e-5); // mirrored
    EXPECT_NEAR(right.second, left.first, 1e-5);
    EXPECT_NEAR(right.first * right.first + right.second * right.second, power, 1e-4); // constant power
}
