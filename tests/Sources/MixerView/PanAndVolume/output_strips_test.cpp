// Output strips: the record button mirroring the mute button, its collapsed
// place, the engine's state, the meters of the output's own channels and the
// used / unused icon; and a screenshot of strips of each kind in the console.
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/PanAndVolume/KRVPannerSectionView.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "platform/app/NotificationCenter.h"
#include "support/StripTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using korvo::core::Rect;
using striptest::Channels;

namespace {

class OutputStrip : public striptest::StripSession {
protected:
    // The master bus's view has one column per output, in the order given to MakeOutputs, so the
    // column picks the output.
    KRVOutputVolumeSectionView* OutputVolume(KRVBusView& view, std::int64_t column = 0) const
    {
        return Section<KRVOutputVolumeSectionView>(view, SectionInfo::volume, column);
    }
};

} // namespace

TEST_F(OutputStrip, RecordButtonMirrorsMuteAndFollowsTheEngine)
{
    // Channels takes the first channel and the count: the second output covers channels 2 to 7,
    // which is why its section later reports 6 channels starting at 2.
    MakeOutputs({Channels(0, 2), Channels(2, 6)});
    auto view = MakeBusView(mMaster.get(), KRVSkin::outputGroup);
    KRVOutputVolumeSectionView* section = OutputVolume(*view);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->outputPopup(), nullptr);
    const Rect S = section->frame();
    ASSERT_EQ(S.size.width, 71);
    // The expected frames are worked out from the strip's edges. In a width of 71, mute spans 2 to
    // 35 and record 36 to 69, leaving 2 on either side and 1 between them. Both start 20 above the
    // bottom and are 17 high, so 3 remain below.
    const double bottom = S.origin.y + S.size.height;
    EXPECT_EQ(section->muteButton().frame(), (Rect{{S.origin.x + 2, bottom - 20}, {33, 17}}));
    EXPECT_EQ(section->recordButton().frame(), (Rect{{S.origin.x + 36, bottom - 20}, {33, 17}}));
    EXPECT_EQ(section->recordButton().label(), "Rec");
    EXPECT_FALSE(section->recordButton().isEnabled()); // the engine is stopped

    // The meters show the output's own channels; the second output starts at channel 2.
    EXPECT_EQ(section->meters().numChannels(), 2);
    EXPECT_TRUE(section->meters().hasClip());
    KRVOutputVolumeSectionView* surround = OutputVolume(*view, 1);
    EXPECT_EQ(surround->meters().numChannels(), 6);
    EXPECT_EQ(surround->startingChannel(), 2);
    EXPECT_EQ(section->iconImageName(), "MiniOutput");

    Start();
    // The test calls the update itself after each start or stop, so the button's state is checked
    // right after a known engine state.
    section->handleEngineStateUpdate();
    EXPECT_TRUE(section->recordButton().isEnabled());
    // Recording is switched on first, so that the check after the stop shows the button being
    // reset and not merely disabled.
    section->recordButton().setState(1);
    mMaster->stop();
    section->handleEngineStateUpdate();
    EXPECT_FALSE(section->recordButton().isEnabled());
    EXPECT_EQ(section->recordButton().state(), 0);

    view->trackViewAtIndex(0)->setCollapsed(true);
    // Both frames are read after collapsing, since collapsing lays the section out anew. The
    // record button then shares the mute button's left edge instead of standing beside it.
    const Rect m = section->muteButton().frame();
    const Rect C = section->backgroundRenderer()->frame();
    EXPECT_EQ(section->recordButton().frame().origin, (korvo::core::Point{m.origin.x, C.origin.y + 16}));
    EXPECT_EQ(section->recordButton().frame().size.width, 19);
    EXPECT_EQ(section->recordButton().label(), "R");
    view->trackViewAtIndex(0)->setCollapsed(false);
    EXPECT_EQ(section->recordButton().label(), "Rec");
    EXPECT_EQ(section->recordButton().frame().size.width, section->muteButton().frame().size.width);
}

TEST_F(OutputStrip, AnOutputPastTheDevicesChannelsIsUnused)
{
    MakeOutputs({Channels(0, 2), Channels(20, 2)}); // the device has 12 outputs
    auto view = MakeBusView(mMaster.get(), KRVSkin::outputGroup);
    EXPECT_EQ(OutputVolume(*view, 0)->iconImageName(), "MiniOutput");
    // Channels 20 and 21 both lie past the device's twelve, so this strip shows the icon for no
    // output, while the first, on channels 0 and 1, keeps the normal one.
    EXPECT_EQ(OutputVolume(*view, 1)->iconImageName(), "MiniNoOutput");
}

// Mono and stereo generator strips, an instrument strip, a send strip, a
// stereo output and a surround output, side by side.
TEST_F(OutputStrip, StripsOfEachKind)
{
    MakeOutputs({Channels(0, 2), Channels(2, 6)});
    auto reverb = MakeSendBus();
    // This bus is built directly, with a single one-channel element, so the test must also do the
    // bookkeeping: give it the next position among its own kind and keep it in mBuses.
    auto mono = AUInputBus::initWithDeviceProfile(*GeneratorProfile(korvo::testunits::dc, {1}), mMaster.get(), true);
    mSources.positions[mono.get()] = mSources.auBuses++;
    mBuses.push_back(mono);
    auto stereo = MakeDCBus(0.5f);
    // The send has to be added before it can be looked up by its bus and given a level.
    stereo->inputTrackAtIndex(0)->addSend(*reverb);
    stereo->inputTrackAtIndex(0)->trackSendForBus(*reverb)->setVolume(0.5f);
    korvo::Status status = -1;
    auto instrument = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(korvo::testunits::instrument, {2}),
                                                          mMaster.get(), true, &status);
    // Stops here if the bus could not be made, because the lines below use it as a key and
    // dereference it.
    ASSERT_TRUE(instrument);
    mSources.positions[instrument.get()] = mSources.midiBuses++;
    mBuses.push_back(instrument);
    mono->trackAtIndex(0)->setName("Mono");
    stereo->trackAtIndex(0)->setName("Stereo");
    stereo->trackAtIndex(0)->setPan(0.4f);
    mono->trackAtIndex(0)->setVolume(0.6f);

    // x is the left edge of the next strip. It advances by each column's width plus a gap of 6, so
    // a bus with two tracks moves it twice. A first strip 71 wide at 8 would put the next at 85.
    double x = 8;
    auto place = [&](Bus* bus, std::int64_t group) {
        auto view = MakeBusView(bus, group, x);
        for (std::int64_t c = 0; c < view->numTrackViews(); ++c)
            x += view->trackViewAtIndex(c)->frame().size.width + 6;
        return view;
    };
    // The order of these calls is the order of the strips from left to right.
    place(mono.get(), KRVSkin::auGroup);
    place(stereo.get(), KRVSkin::auGroup);
    place(instrument.get(), KRVSkin::midiGroup);
    place(reverb.get(), KRVSkin::sendGroup);
    auto outputs = place(mMaster.get(), KRVSkin::outputGroup);
    Start();
    Run(8);
    // The engine has run by now, so the meters have levels to fetch. They are updated by hand,
    // section by section, just before the picture is taken.
    for (const auto& v : mViews)
        for (std::int64_t c = 0; c < v->numTrackViews(); ++c)
            for (const auto& section : v->trackViewAtIndex(c)->sections())
                section->updateMeters();
    // The width is known only once every strip is placed, so the console is sized here.
    mConsole->resize(int(x) + 4, 570);
    mConsole->show();
    korvo::test::saveScreenshot(*mConsole, "strips");
    // The screenshot is only saved, so the check here is that the surround output got its own
    // section in the second column.
    EXPECT_NE(OutputVolume(*outputs, 1), nullptr);
}
