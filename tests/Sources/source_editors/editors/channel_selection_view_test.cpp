// The channel selection views on profiles of virtual devices: the geometry,
// a stereo track dragged over a four-channel side, overlap refused, the rules
// for removing and growing tracks, the labels and messages, a side without
// channels (no cell width to divide by), and the multitrack view's rows,
// unlinked channel boxes and overlap check.

#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "Sources/source_editors/editors/MultitrackAudioChannelSelectionView.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "support/BusTestSupport.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;

class ChannelSelectionViewTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        mWindow.setContentSize({480, 160});
        mWindow.show();
    }

    // A device of its own with these channels per stream.
    std::shared_ptr<AudioDeviceProfile> Device(std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> outputs,
                                               std::vector<std::string> inputNames = {})
    {
        auto config = modeltest::deviceConfig("channels-" + std::to_string(++mDevices), std::move(inputs),
                                              std::move(outputs));
        config.inputChannelNames = std::move(inputNames);
        mOwn.push_back(std::make_unique<modeltest::ScopedVirtualDevice>(config));
        return AudioDeviceProfile::initWithAudioUnitID(mOwn.back()->id());
    }

    template <class V>
    V* Make(double width, double height)
    {
        auto* view = new V(Rect{{0, 0}, {width, height}}, mWindow.contentView());
        view->show();
        return view;
    }

    // The middle of channel c's cell, where box tracks lie.
    static Point Cell(const AudioChannelSelectionView& view, std::int64_t c)
    {
        return {view.channelFrame().origin.x + (double(c) + 0.5) * double(view.cellWidth()), 13.5};
    }

    bustest::NotificationLog mLog{{"AudioTrackSelectionChangedNotification", kAudioTrackConfigChangedNotification}};
    std::vector<std::unique_ptr<modeltest::ScopedVirtualDevice>> mOwn;
    int mDevices = 0;
    ui::Window mWindow;
};

TEST_F(ChannelSelectionViewTest, CellsFillTheWidthWithTheUnusedBoxBesideThem)
{
    auto profile = Device({}, {4});
    auto* view = Make<AudioChannelSelectionView>(300, 56);
    view->editProfile(profile, false);
    // floor((300 - 5) / 4) = 73; with the box floor((300 - 25) / 6) = 45.
    EXPECT_EQ(view->cellWidth(), 73);
    EXPECT_EQ(view->channelFrame().size.width, 4 * 73);
    view->setShowUnusedChannelBox(true);
    EXPECT_EQ(view->cellWidth(), 45);
    EXPECT_EQ(view->unusedChannelFrame().origin.x,
              view->channelFrame().origin.x + view->channelFrame().size.width + 20.5);
    EXPECT_EQ(view->unusedChannelFrame().size.width, 90);
    korvo::test::saveScreenshot(mWindow, "output-side-with-unused-box");
}

// A stereo track at channel 0 of four, pressed in its left cell: channel 3
// would end past the device, channel 2 moves it; pressed in its right cell,
// channel 3 moves it to 2 as well.
TEST_F(ChannelSelectionViewTest, AStereoTrackFollowsTheMouseWithinTheDevice)
{
    auto profile = Device({4}, {2});
    profile->removeTracksForInput(true);
    profile->addTrackWithRangeFrom(0, 2, true);
    auto* view = Make<AudioChannelSelectionView>(300, 56);
    view->editProfile(profile, true);
    const auto track = profile->trackConfigAtIndex(0, true);

    for (const std::int64_t pressed : {0, 1}) {
        track->setStartChannel(0);
        mLog.clear();
        editortest::mouse(*view, QEvent::MouseButtonPress, Cell(*view, pressed));
        editortest::mouse(*view, QEvent::MouseMove, Cell(*view, 3));
        if (pressed == 0) {
            EXPECT_EQ(track->getStartChannel(), 0) << "channel 3 refused";
            editortest::mouse(*view, QEvent::MouseMove, Cell(*view, 2));
        }
        editortest::mouse(*view, QEvent::MouseButtonRelease, Cell(*view, 2), Qt::NoButton);
        EXPECT_EQ(track->getStartChannel(), 2) << "pressed in cell " << pressed;
        EXPECT_EQ(mLog.count(kAudioTrackConfigChangedNotification), 1u);
        EXPECT_EQ(mLog.count("AudioTrackSelectionChangedNotification"), 1u);
        for (const auto& entry : mLog.entries())
            EXPECT_EQ(entry.object, static_cast<const void*>(view));
    }
}

TEST_F(ChannelSelectionViewTest, WithOverlapForbiddenATrackStaysOffAnotherOne)
{
    auto profile = Device({}, {4});
    profile->addTrackWithRangeFrom(2, 3, false); // mono on channel 2
    auto* view = Make<AudioChannelSelectionView>(300, 56);
    view->editProfile(profile, false);
    view->setAllowChannelOverlap(false);
    const auto stereo = profile->trackConfigAtIndex(0, false);
    editortest::mouse(*view, QEvent::MouseButtonPress, Cell(*view, 0));
    editortest::mouse(*view, QEvent::MouseMove, Cell(*view, 1));
    editortest::mouse(*view, QEvent::MouseButtonRelease, Cell(*view, 1), Qt::NoButton);
    EXPECT_EQ(stereo->getStartChannel(), 0);

    // A locked track does not move either.
    view->setAllowChannelOverlap(true);
    view->setMoveLockChannels({0, 1});
    editortest::drag(*view, Cell(*view, 0), Cell(*view, 1));
    EXPECT_EQ(stereo->getStartChannel(), 0);
}

TEST_F(ChannelSelectionViewTest, TheOnlyOutputTrackStaysTheOnlyInputTrackMayGo)
{
    auto profile = Device({2}, {2});
    profile->addTrackWithRangeFrom(0, 2, true);
    auto* view = Make<AudioChannelSelectionView>(300, 56);

    view->editProfile(profile, false);
    view->removeSelectedBus();
    EXPECT_EQ(profile->numTracks(false), 1);

    view->editProfile(profile, true);
    EXPECT_EQ(view->selectedTrack(), 0);
    view->removeSelectedBus();
    EXPECT_EQ(profile->numTracks(true), 0);
    EXPECT_EQ(view->selectedTrack(), -1);
}

// Growing a track at the device's last channels parks it in the unused box.
TEST_F(ChannelSelectionViewTest, AGrownTrackWithoutRoomIsParkedAndShown)
{
    auto profile = Device({}, {4});
    profile->trackConfigAtIndex(0, false)->setStartChannel(2);
    auto* view = Make<AudioChannelSelectionView>(360, 56);
    view->editProfile(profile, false);
    view->setShowUnusedChannelBox(true);
    mLog.clear();
    view->resizeBusAtIndex(0, 3);
    const auto grown = profile->trackConfigAtIndex(0, false);
    EXPECT_EQ(grown->numChannels(), 3);
    EXPECT_EQ(grown->getStartChannel(), 255 - 3);
    EXPECT_EQ(view->parkedStart(3), 252);
    EXPECT_EQ(mLog.count(kAudioTrackConfigChangedNotification), 1u);
    // Parked, it shows in the box and can be pressed there.
    const Rect box = view->boundingRectForConfig(*grown);
    const Rect unused = view->unusedChannelFrame();
    EXPECT_GE(box.origin.x, unused.origin.x);
    EXPECT_LT(box.origin.x, unused.origin.x + unused.size.width);
    view->selectTrackAtIndex(-1);
    editortest::mouse(*view, QEvent::MouseButtonPress, {box.origin.x + 4, box.origin.y + 4});
    EXPECT_EQ(view->selectedTrack(), 0);
}

TEST_F(ChannelSelectionViewTest, WideCellsShowTheDevicesChannelNamesOnceRead)
{
    auto named = Device({2}, {2}, {"Guitar", "Vocal"});
    named->addTrackWithRangeFrom(0, 1, true);
    auto* view = Make<AudioChannelSelectionView>(300, 56);
    view->editProfile(named, true);
    korvo::test::render(*view);
    EXPECT_EQ(view->channelLabels(), (std::vector<std::string>{"Guitar", "Vocal"}));
    EXPECT_EQ(view->stringForToolTip({Cell(*view, 1).x, 56 - 24}), "Vocal");

    auto* narrow = Make<AudioChannelSelectionView>(60, 56);
    narrow->editProfile(named, true);
    korvo::test::render(*narrow);
    EXPECT_EQ(narrow->channelLabels(), (std::vector<std::string>{"1", "2"}));
}

// The labels of the selected track's cells lie on the title band's blue
// highlight, where the grey of the other labels could not be read: each of them
// reads at 4.5:1 or better there, and the others keep their grey.
TEST_F(ChannelSelectionViewTest, HighlightedChannelNamesReadOnTheBlue)
{
    auto named = Device({}, {4});
    for (const bool wide : {true, false}) {
        auto* view = Make<AudioChannelSelectionView>(wide ? 400 : 120, 56);
        view->editProfile(named, false);
        view->setShowUnusedChannelBox(true);
        view->selectTrackAtIndex(0);
        const auto texts = korvo::test::textContrasts(*view);
        const auto& labels = view->channelLabels();
        ASSERT_EQ(labels.size(), 4u + 2u);
        const double left = view->channelFrame().origin.x, cw = double(view->cellWidth());
        int highlighted = 0, others = 0;
        for (const auto& t : texts) {
            if (std::find(labels.begin(), labels.end(), t.text) == labels.end())
                continue;
            const double cell = (t.where.center().x() - left) / cw;
            if (cell >= 0 && cell < 2) {
                ++highlighted;
                EXPECT_GE(t.ratio, 4.5) << "\"" << t.text << "\" reads at " << t.ratio << ":1";
            } else {
                ++others;
                EXPECT_EQ(t.color, QColor::fromRgbF(0.5, 0.5, 0.5)) << t.text;
            }
        }
        EXPECT_EQ(others, 4) << (wide ? "wide" : "narrow");
        EXPECT_EQ(highlighted, 2) << (wide ? "wide" : "narrow");
        korvo::test::saveScreenshot(*view, wide ? "selected-stereo-output-wide" : "selected-stereo-output-narrow");
    }
}

// Regression: in the sheets (Add Inputs, the side chains) the channel area's
// outline had no bottom edge, so the cells looked cut off at the view's foot.
TEST_F(ChannelSelectionViewTest, TheChannelAreaIsOutlinedAlongTheViewsFoot)
{
    auto device = Device({}, {4});
    auto* view = Make<AudioChannelSelectionView>(400, 56);
    view->editProfile(device, false);
    view->setShowUnusedChannelBox(true);
    const QImage image = korvo::test::render(*view);
    const int foot = image.height() - 1;
    const Rect cf = view->channelFrame();
    // Between the first two cells' middles, away from the dividers and the track.
    for (double x : {cf.origin.x + 3, cf.origin.x + cf.size.width * 0.5 + 3, cf.origin.x + cf.size.width - 3})
        EXPECT_TRUE(korvo::test::pixelIs(image, int(x), foot, Qt::black)) << "at x " << x;
    korvo::test::saveScreenshot(*view, "outlined-foot");
}

// Nothing to show: a message instead of cells, and no cell width to divide by
// on a side without channels.
TEST_F(ChannelSelectionViewTest, ASideWithoutChannelsOrTracksShowsAMessageAndTakesClicks)
{
    auto outputsOnly = Device({}, {2});
    auto* view = Make<AudioChannelSelectionView>(300, 56);
    view->editProfile(outputsOnly, true);
    EXPECT_EQ(view->cellWidth(), 0);
    editortest::drag(*view, {10, 10}, {200, 10});
    korvo::test::render(*view);
    EXPECT_TRUE(view->channelLabels().empty());
    EXPECT_EQ(view->message(), "Audio input not supported");
    korvo::test::saveScreenshot(*view, "input-not-supported");

    auto empty = Device({2}, {2});
    view->editProfile(empty, true);
    korvo::test::render(*view);
    EXPECT_TRUE(view->channelLabels().empty());
    EXPECT_EQ(view->message(), "Document has no audio input tracks");
    // An output side without tracks says so of its outputs.
    empty->removeTracksForInput(false);
    view->editProfile(empty, false);
    EXPECT_EQ(view->message(), "Document has no audio output tracks");
    view->editProfile(Device({2}, {2}), false);
    EXPECT_EQ(view->message(), std::nullopt);

    // A device far wider than the view has no cells either.
    auto wide = Device({}, {300});
    view->editProfile(wide, false);
    EXPECT_EQ(view->cellWidth(), 0);
    editortest::drag(*view, {20, 10}, {250, 10});
    EXPECT_EQ(wide->trackConfigAtIndex(0, false)->getStartChannel(), 0);
}

// --- the multitrack view --------------------------------------------------------------------------

TEST_F(ChannelSelectionViewTest, MultitrackRowsMakeTheViewTallAndCellsStayNarrow)
{
    auto profile = Device({}, {4});
    profile->addTrackWithRangeFrom(2, 3, false);
    profile->addTrackWithRangeFrom(3, 4, false);
    auto* view = Make<MultitrackAudioChannelSelectionView>(700, 40);
    view->editProfile(profile, false);
    EXPECT_EQ(view->frame().size.height, 78);
    // floor((700 - 47) / 4) = 163 > 60: 60-point cells, the rest split to both sides.
    EXPECT_EQ(view->cellWidth(), 60);
    EXPECT_EQ(view->channelFrame().origin.x, std::trunc((163.0 - 60) * 4 / 2) + 47);
    EXPECT_FALSE(view->hasOverlappingChannels());
    korvo::test::saveScreenshot(*view, "multitrack-linked");
}

// Unlinked, a stereo track's L box dropped on its R channel (overlap
// forbidden) exchanges the two; another track's channel is refused.
TEST_F(ChannelSelectionViewTest, UnlinkedChannelsSwapWithinATrackOnly)
{
    auto profile = Device({}, {4});
    profile->addTrackWithRangeFrom(2, 3, false); // mono on channel 2
    auto* view = Make<MultitrackAudioChannelSelectionView>(420, 40);
    view->editProfile(profile, false);
    view->setAllowChannelOverlap(false);
    view->setLinkedOutputChannels(false);
    const auto stereo = profile->trackConfigAtIndex(0, false);
    const Rect left = view->channelBoxRect(*stereo, 0, 0);
    const Rect right = view->channelBoxRect(*stereo, 0, 1);
    const Point l{left.origin.x + 4, left.origin.y + 6};
    const Point r{right.origin.x + 4, right.origin.y + 6};
    editortest::drag(*view, l, r);
    EXPECT_EQ(stereo->channels(), (std::vector<std::int64_t>{1, 0}));
    korvo::test::saveScreenshot(*view, "multitrack-unlinked");

    const Rect monoCell = view->channelBoxRect(*profile->trackConfigAtIndex(1, false), 1, 2);
    editortest::drag(*view, r, {monoCell.origin.x + 4, r.y});
    EXPECT_EQ(stereo->channels(), (std::vector<std::int64_t>{1, 0}));

    // Overlap allowed: the channel moves onto the other track's, which the view reports.
    view->setAllowChannelOverlap(true);
    editortest::drag(*view, r, {monoCell.origin.x + 4, r.y});
    EXPECT_TRUE(view->hasOverlappingChannels());
}

TEST_F(ChannelSelectionViewTest, SpeakerLabelTilesFollowTheTable)
{
    using View = MultitrackAudioChannelSelectionView;
    namespace cl = korvo::channelLabel;
    const std::pair<korvo::ChannelLabel, double> tiles[] = {
        {cl::left, 0},          {cl::right, 12},          {cl::center, 24},           {cl::leftSurround, 36},
        {cl::lfeScreen, 48},    {cl::rightSurround, 60},  {cl::centerSurround, 72},   {cl::rearSurroundRight, 84},
        {cl::rearSurroundLeft, 96}, {cl::leftCenter, 108}, {cl::rightCenter, 120},    {cl::mono, 0}};
    for (const auto& [label, x] : tiles)
        EXPECT_EQ(View::labelImageRectForLabel(label), (Rect{{x, 0}, {12, 9}})) << label;
}

} // namespace
