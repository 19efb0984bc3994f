// The volume section on a strip of the console: the fader and the level
// field (texts, typed levels held within the fader's range), the mute
// button's place by width, the output pop-up and the metered output, and the
// learn of its controls through the shell's learn coordinator.
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"
#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"
#include "Sources/MixerView/Console/KRVStripSections.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "engine/CAEffectStrip.h"
#include "platform/app/NotificationCenter.h"
#include "support/RecordedBinding.h"
#include "support/StripTestSupport.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <cmath>

using striptest::Channels;
using striptest::RecordedBinding;
using korvo::core::Rect;

namespace {

// Tests reach the track by three routes: a moved control followed by its handler, a level typed
// into the field, and the setters used for a control surface. The track's volume is the square of
// the fader's position, and the field shows that volume in decibels, so one change can be checked
// in all three places. Outputs and routing are set up before the view is made, and the section is
// taken from the view, which must stay alive while it is used. Meter values are read only after
// the engine has started and run.
class VolumeSection : public striptest::StripSession {
protected:
    KRVVolumeSectionView* Volume(KRVBusView& view, std::int64_t column = 0) const
    {
        return Section<KRVVolumeSectionView>(view, SectionInfo::volume, column);
    }
    static void Type(KRVVolumeSectionView& section, const std::string& text)
    {
        // The text alone is not a finished edit; the handler on the next line takes it in and
        // rewrites the field.
        section.levelField().setText(QString::fromStdString(text));
        section.controlTextDidEndEditing();
    }
    // The text is returned untrimmed: levels of zero and above have a blank where the minus sign
    // would be, as in " 6.0" beside "-6.0".
    static std::string Field(KRVVolumeSectionView& section) { return section.levelField().text().toStdString(); }
};

} // namespace

TEST_F(VolumeSection, FaderAndTypedLevelsSetTheTrackAndTheField)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDCBus(1.0f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVVolumeSectionView* section = Volume(*view);
    ASSERT_NE(section, nullptr);
    Track* track = bus->trackAtIndex(0).get();
    EXPECT_EQ(Field(*section), " 0.0"); // a new track is at unity

    // Volume is the fader squared: the square root of 2 gives 2, and 20 * log10(2) is 6.02 dB,
    // shown as 6.0. A fader at 0.0005 gives 0.00000025, about -132 dB, which already reads as
    // minus infinity although the fader is not at zero.
    const struct {
        double fader, volume;
        const char* text;
    } moves[] = {{1.0, 1.0, " 0.0"}, {std::sqrt(2.0), 2.0, " 6.0"}, {0.0005, 0.00000025, "-\u221E"}, {0, 0, "-\u221E"}};
    for (const auto& m : moves) {
        section->fader().setValue(m.fader);
        section->changeVolume(&section->fader());
        EXPECT_NEAR(track->volume(), m.volume, 1e-6) << m.fader;
        EXPECT_EQ(Field(*section), m.text) << m.fader;
    }

    // Typed decibels go the other way: -6 dB is a volume of 10^(-6/20) = 0.5012, whose square root
    // is the fader's 0.70795. 20 is held at the fader's top, the square root of 2, -100 falls to
    // zero, and a unit after the number is accepted.
    const struct {
        const char* typed;
        double fader;
        const char* shown;
    } typed[] = {
        {"-6", 0.70795, "-6.0"}, {"-100", 0.0, "-\u221E"}, {"20", std::sqrt(2.0), " 6.0"}, {"0 db", 1.0, " 0.0"},
    };
    for (const auto& t : typed) {
        Type(*section, t.typed);
        EXPECT_NEAR(section->fader().value(), t.fader, 1e-4) << t.typed;
        EXPECT_NEAR(track->volume(), t.fader * t.fader, 1e-4) << t.typed;
        EXPECT_EQ(Field(*section), t.shown) << t.typed;
    }
    // The last row left the track at unity, so a different level is set first; the restored text
    // then shows that the refused entry brought back the latest level.
    Type(*section, "-6");
    EXPECT_NEAR(track->volume(), 0.5012, 1e-4);
    Type(*section, "letters");
    EXPECT_EQ(Field(*section), "-6.0"); // restored; the track keeps its volume
    EXPECT_NEAR(track->volume(), 0.5012, 1e-4);
}

TEST_F(VolumeSection, MuteButtonPlaceFollowsTheWidth)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDCBus(1.0f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVVolumeSectionView* section = Volume(*view);
    const Rect f = section->frame();
    const double bottom = f.origin.y + f.size.height;
    // Each row is the section's width, then the button's offset from the left and its own width.
    // The rows go up and down in width, so the place has to follow from the current width and not
    // from the one before.
    const struct {
        double width, x, w;
    } cases[] = {{71, 2, 33}, {79, 4, 35}, {72, 2, 33}, {69, 2, 32}, {92, 6, 37}};
    for (const auto& c : cases) {
        section->setFrame({f.origin, {c.width, f.size.height}});
        const Rect m = section->muteButton().frame();
        // Only x and width vary. The button starts 20 points above the bottom edge and is 17 high,
        // which leaves 3 points beneath it at each width.
        EXPECT_EQ(m, (Rect{{f.origin.x + c.x, bottom - 20}, {c.w, 17}})) << c.width;
    }
    // The first frame is put back so that the collapse starts from the strip's usual width and not
    // from the last row's 92.
    section->setFrame(f);
    view->trackViewAtIndex(0)->setCollapsed(true);
    // Read again after the collapse, because the button is placed against the section's new frame.
    const Rect c = section->frame();
    EXPECT_EQ(section->muteButton().frame(), (Rect{{c.origin.x + 2, c.origin.y + c.size.height - 20}, {19, 17}}));
    EXPECT_EQ(section->muteButton().label(), "M");
}

TEST_F(VolumeSection, TheOutputPopUpListsChannelCountsAndChoosesTheMeteredOutput)
{
    MakeOutputs({Channels(0, 2), Channels(2, 2), Channels(4, 6)});
    auto bus = MakeDCBus(1.0f);
    auto other = MakeDCBus(1.0f);
    CAEffectStrip* strip = bus->trackAtIndex(0)->trackObject();
    // Routed before the view is made, as the pop-up is read straight after that. Only this bus is
    // given all three outputs.
    for (std::uint32_t b = 0; b < 3; ++b)
        ASSERT_EQ(strip->SetOutputAssignment(b, true), 0);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    auto otherView = MakeBusView(other.get(), KRVSkin::auGroup, 300);
    KRVVolumeSectionView* routed = Volume(*view, 0);
    KRVMixerPopupButton* popup = routed->outputPopup();
    ASSERT_NE(popup, nullptr);
    // Three outputs but two items: the two stereo outputs share one entry, since the list goes by
    // channel count, and the tag carries that count.
    ASSERT_EQ(popup->numberOfItems(), 2);
    EXPECT_EQ(popup->itemAtIndex(0)->title(), "2 ch");
    EXPECT_EQ(popup->itemAtIndex(0)->tag(), 2);
    EXPECT_EQ(popup->itemAtIndex(1)->title(), "6 ch");
    EXPECT_EQ(popup->itemAtIndex(1)->tag(), 6);
    EXPECT_TRUE(popup->isEnabled());
    EXPECT_EQ(routed->meterChannelCount(), 2);

    // Selecting an item changes the pop-up; the call after it makes the section take up the
    // choice.
    popup->selectItemAtIndex(1);
    routed->outputChanged();
    EXPECT_EQ(routed->meterChannelCount(), 6);
    EXPECT_EQ(routed->startingChannel(), 4); // the 6-channel output's first channel
    // Two values for each metered channel, level and peak, so six channels need room for at least
    // 12.
    EXPECT_GE(routed->meterData().size(), 2u * 6u);

    KRVVolumeSectionView* single = Volume(*otherView); // routed to the first output only
    ASSERT_EQ(single->outputPopup()->numberOfItems(), 1);
    EXPECT_EQ(single->outputPopup()->itemAtIndex(0)->title(), "2 ch");
    // With one channel count there is nothing to choose, so the pop-up shows it but is disabled.
    EXPECT_FALSE(single->outputPopup()->isEnabled());
}

TEST_F(VolumeSection, MeterTicksReadTheTracksLevelsWhileTheEngineRuns)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDCBus(0.5f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVVolumeSectionView* section = Volume(*view);
    EXPECT_FALSE(section->metersLive());
    Start();
    EXPECT_TRUE(section->metersLive());
    // The engine runs for a while before the tick, so that the strip has levels to read.
    Run(8);
    section->updateMeters();
    // ASSERT, because the next line indexes into these values.
    ASSERT_EQ(section->shownMeterValues().size(), 4u); // (level, peak) of two channels
    // Index 1 is the first channel's peak: 20 * log10(0.5) = -6.02 dB. The level at index 0 is
    // only printed when the check fails.
    EXPECT_NEAR(section->shownMeterValues()[1], -6.02, 0.1) << section->shownMeterValues()[0]; // peak of 0.5

    section->muteButton().setState(1);
    section->muteTrack(&section->muteButton());
    EXPECT_TRUE(bus->trackAtIndex(0)->isMuted());
    // The meters clear with the mute itself: no further tick is made, and the engine is still
    // running.
    EXPECT_TRUE(section->metersCleared());
}

TEST_F(VolumeSection, OnlyTheUsersChangesAreEchoedToABoundSurface)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDCBus(1.0f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVVolumeSectionView* section = Volume(*view);
    // Separate recorders for the two controls, so that a value sent through the wrong binding
    // would show up.
    auto muteBinding = std::make_shared<RecordedBinding>();
    auto faderBinding = std::make_shared<RecordedBinding>();
    section->muteButton().setROZBindingInfo(muteBinding);
    section->fader().setROZBindingInfo(faderBinding);

    section->muteButton().setState(1);
    section->muteTrack(&section->muteButton()); // the user's click
    section->setMuteValue(0);                   // the surface's own change
    section->fader().setValue(0.5);
    section->changeVolume(&section->fader());
    // The surface already holds the value it sends, so it is applied to the track without being
    // sent back; an echo here would add a second entry to the fader's list.
    section->setVolumeValue(1.0);
    // Each control's change goes back through its own binding.
    EXPECT_EQ(muteBinding->sent, (std::vector<double>{1.0}));
    // What is sent is the fader's position, 0.5, not the volume of 0.25 it gives the track.
    EXPECT_EQ(faderBinding->sent, (std::vector<double>{0.5}));
    // The surface's changes were silent but still took effect: the mute is off again, and the
    // volume is 1.0 rather than the 0.25 the user's move had set.
    EXPECT_FALSE(bus->trackAtIndex(0)->isMuted());
    EXPECT_NEAR(bus->trackAtIndex(0)->volume(), 1.0f, 1e-6);
}
