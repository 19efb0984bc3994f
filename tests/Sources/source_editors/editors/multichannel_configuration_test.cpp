// The multichannel configuration panel driven as its owner would drive it,
// over profiles of virtual devices: the channel menus (unused numbers past a
// small device), the centre and LFE check boxes, the configurations built
// (device channels from 0), the validity checks with their texts, and the
// speaker diagram's points and sectors.

#include "Sources/source_editors/editors/KRVMultichannelConfiguration.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "support/InputBusTestSupport.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <utility>

namespace {

namespace ui = korvo::ui;
using korvo::core::Point;

// Drives the panel with no owner behind it. A test makes a virtual device, hands its profile to
// prepareTabForDevice, picks a layout by menu tag, changes boxes or fields, and then reads back
// the menus, the validity answer and the configuration the panel builds from its controls. Alerts
// gather in one presenter for the whole test, so checks compare the count before and after or look
// at the last entry. The diagram test needs no device and works on the view alone.
class MultichannelPanelTest : public sourcetest::SourceSession {
protected:
    // The device stays in mOwn because the returned profile only refers to it by ID. The counter
    // gives each device its own name, the first being "multichannel-1".
    std::shared_ptr<AudioDeviceProfile> Device(std::uint32_t outputs)
    {
        mOwn.push_back(std::make_unique<modeltest::ScopedVirtualDevice>(
            modeltest::deviceConfig("multichannel-" + std::to_string(++mDevices), {}, {outputs})));
        return AudioDeviceProfile::initWithAudioUnitID(mOwn.back()->id());
    }
    // Selects the item and then calls the panel's action directly, so the rows, boxes and tabs
    // follow the choice without a real click.
    void Choose(int tag)
    {
        mPanel.channelConfigPopupButton->selectItemWithTag(tag);
        mPanel.selectChannelConfiguration({});
    }
    // Separators are left out, so an index into the result can be lower than the index of the same
    // item in the popup.
    std::vector<std::string> Items(std::size_t row) const
    {
        std::vector<std::string> titles;
        const ui::PopUpButton& popup = *mPanel.channelPopupList[row];
        for (int i = 0; i < popup.numberOfItems(); ++i)
            if (!popup.itemAtIndex(i)->isSeparator())
                titles.push_back(popup.itemAtIndex(i)->title());
        return titles;
    }
    // Counts by isHidden(), a row's own state, which is right even while the panel is not on
    // screen; isVisible() would be false for every row then.
    std::size_t VisibleRows() const
    {
        std::size_t n = 0;
        for (auto* popup : mPanel.channelPopupList)
            n += popup->isHidden() ? 0 : 1;
        return n;
    }

    // Members are destroyed in reverse order, so the panel goes first and the presenter and
    // devices outlive it. Keep mPanel last.
    std::vector<std::unique_ptr<modeltest::ScopedVirtualDevice>> mOwn;
    int mDevices = 0;
    korvo::test::ScriptedPresenter mPresenter;
    KRVMultichannelConfigurationController mPanel;
};

// A two-channel device with "5.1": channels 1 and 2, then the numbers 3 to 6
// that the device lacks; each speaker starts on its own channel.
TEST_F(MultichannelPanelTest, ASmallDeviceOffersUnusedNumbersForTheMissingChannels)
{
    auto device = Device(2);
    mPanel.prepareTabForDevice(device.get());
    // Tag 16 is the 5.1 layout, as the configType check below confirms.
    Choose(16);
    EXPECT_EQ(VisibleRows(), 6u);
    const auto items = Items(0);
    // One heading, two real channels and four unused numbers: 1 + 2 + 4 = 7.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_FALSE(mPanel.channelPopupList[0]->itemAtIndex(0)->isEnabled()) << "the stream's name heads the menu";
    EXPECT_EQ(items[1].substr(items[1].size() - 4), " (1)");
    // The heading takes index 0, so an item's index equals its channel number: items[3] is "Unused
    // 3".
    for (int n = 3; n <= 6; ++n)
        EXPECT_EQ(items[std::size_t(n)], "Unused " + std::to_string(n));
    EXPECT_EQ(mPanel.channelLabelList[2]->text().toStdString(), "C:");
    const auto config = std::dynamic_pointer_cast<MultichannelTrackConfiguration>(mPanel.channelConfiguration());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->configType(), speakerConfiguration::surround51);
    // Menu numbers count from 1 and stored channels from 0, so "Unused 3" is stored as channel 2.
    EXPECT_EQ(config->channels(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
    // Channels the device lacks do not make the configuration invalid.
    EXPECT_TRUE(mPanel.isConfigValidDisplayAlertOnError(true));

    mPanel.panelView()->resize(520, 300);
    mPanel.panelView()->show();
    korvo::test::saveScreenshot(*mPanel.panelView(), "multichannel-panel-5.1");
}

TEST_F(MultichannelPanelTest, TheCentreAndLFEBoxesDropTheirSpeakers)
{
    auto device = Device(8);
    mPanel.prepareTabForDevice(device.get());
    Choose(16);
    mPanel.useCenterCheckbox->click();
    // Row 2 is the centre speaker, labelled "C:" in the test above.
    EXPECT_TRUE(mPanel.channelPopupList[2]->isHidden());
    EXPECT_EQ(VisibleRows(), 5u);
    auto config = std::dynamic_pointer_cast<MultichannelTrackConfiguration>(mPanel.channelConfiguration());
    const auto labels = config->labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), korvo::channelLabel::center), 0);
    EXPECT_EQ(labels.size(), 5u);
    mPanel.useLFECheckbox->click();
    // Asked for again, since the earlier object was taken before this click. Six speakers less
    // centre and LFE leaves four.
    config = std::dynamic_pointer_cast<MultichannelTrackConfiguration>(mPanel.channelConfiguration());
    EXPECT_EQ(config->labels().size(), 4u);
    // Quad has neither: both boxes hide.
    Choose(12);
    EXPECT_TRUE(mPanel.useCenterCheckbox->isHidden());
    EXPECT_TRUE(mPanel.useLFECheckbox->isHidden());
    EXPECT_EQ(VisibleRows(), 4u);
}

// A spanning angle typed as the user writes it ("180,5" in German) is that
// angle; it was read as no number and refused.
TEST_F(MultichannelPanelTest, SpanningAngleIsReadInTheUsersNumberFormat)
{
    // Must be in force before the angle is read, and lasts to the end of the test.
    korvo::test::ScopedDefaultLocale german(QLocale(QLocale::German));
    auto device = Device(8);
    mPanel.prepareTabForDevice(device.get());
    Choose(KRVMultichannelConfigurationController::kConstrainedTag);
    // The point groups thousands in German, yet "45.25" must still be read as 45.25.
    for (const auto& [typed, angle] : {std::pair{"180,5", 180.5}, std::pair{"45.25", 45.25}}) {
        SCOPED_TRACE(typed);
        mPanel.speakerCountTextField->setText("8");
        mPanel.spanningAngleTextField->setText(typed);
        const std::size_t before = mPresenter.alerts().size();
        EXPECT_TRUE(mPanel.isConfigValidDisplayAlertOnError(true));
        EXPECT_EQ(mPresenter.alerts().size(), before);
        const auto arc = std::dynamic_pointer_cast<ConstrainedPanningTrackConfiguration>(mPanel.channelConfiguration());
        ASSERT_TRUE(arc);
        EXPECT_DOUBLE_EQ(arc->spanningAngle(), angle);
    }
}

TEST_F(MultichannelPanelTest, InvalidSettingsAreRefusedWithTheirReason)
{
    auto device = Device(8);
    mPanel.prepareTabForDevice(device.get());
    Choose(KRVMultichannelConfigurationController::kConstrainedTag);
    EXPECT_EQ(mPanel.configurationTabView->selectedIdentifier(), "1");
    struct Case {
        const char* speakers;
        const char* angle;
        const char* reason; // nullptr: valid
    };
    // The values sit just outside the limits: 2 and 9 speakers, 0 and 361 degrees. The row with
    // "9" and "0" breaks both rules and expects the angle's reason, which fixes which one wins.
    // The valid row must stay last, because the configuration read after the loop comes from its
    // values.
    const Case cases[] = {
        {"9", "120", "The number of speakers must be between 3 and 8."},
        {"2", "120", "The number of speakers must be between 3 and 8."},
        {"5", "0", "The spanning angle must be between 1 and 360 degrees."},
        {"5", "361", "The spanning angle must be between 1 and 360 degrees."},
        {"9", "0", "The spanning angle must be between 1 and 360 degrees."},
        {"8", "360", nullptr},
    };
    for (const Case& c : cases) {
        mPanel.speakerCountTextField->setText(c.speakers);
        mPanel.spanningAngleTextField->setText(c.angle);
        const std::size_t before = mPresenter.alerts().size();
        EXPECT_EQ(mPanel.isConfigValidDisplayAlertOnError(true), c.reason == nullptr) << c.speakers << " " << c.angle;
        if (!c.reason) {
            EXPECT_EQ(mPresenter.alerts().size(), before);
            continue;
        }
        // Stops here if no alert was added, as back() would otherwise be an earlier case's alert.
        ASSERT_EQ(mPresenter.alerts().size(), before + 1);
        EXPECT_EQ(mPresenter.alerts().back().messageText, "The current constrained panning configuration is invalid");
        EXPECT_EQ(mPresenter.alerts().back().informativeText, c.reason);
    }
    const auto arc = std::dynamic_pointer_cast<ConstrainedPanningTrackConfiguration>(mPanel.channelConfiguration());
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->numChannels(), 8);
    EXPECT_EQ(arc->spanningAngle(), 360);

    // Two surround rows on one channel: the duplicate, named by its menu title.
    Choose(12);
    EXPECT_EQ(mPanel.configurationTabView->selectedIdentifier(), "2");
    // Tags are channels from 0. The first row already holds channel 0, so the fourth row now
    // collides with it.
    mPanel.channelPopupList[3]->selectItemWithTag(0);
    EXPECT_FALSE(mPanel.isConfigValidDisplayAlertOnError(true));
    EXPECT_EQ(mPresenter.alerts().back().messageText, "The current multichannel configuration is invalid");
    EXPECT_EQ(mPresenter.alerts().back().informativeText,
              "There is a duplicate channel assignment for channel " + mPanel.channelPopupList[3]->titleOfSelectedItem());
}

TEST_F(MultichannelPanelTest, TheDiagramPlacesSpeakersOnItsCircle)
{
    using View = KRVMultichannelConfigurationView;
    const auto near = [](Point a, Point b) { return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9; };
    // The circle has its centre at (51, 50) and radius 40: x = 51 + 40 sin(a), y = 50 - 40 cos(a).
    // For 90 degrees that gives (91, 50).
    EXPECT_TRUE(near(View::originOfSpeakerAtAzimuth(0), {51, 10}));
    EXPECT_TRUE(near(View::originOfSpeakerAtAzimuth(90), {91, 50}));
    EXPECT_TRUE(near(View::originOfSpeakerAtAzimuth(180), {51, 90}));
    EXPECT_TRUE(near(View::originOfSpeakerAtAzimuth(-90), {11, 50}));

    View view({{0, 0}, {102, 100}});
    view.setConstrainedConfiguration(ConstrainedPanningTrackConfiguration::initWithNumChannels(4, 270));
    const auto sectors = view.coveredSectors();
    ASSERT_EQ(sectors.size(), 2u);
    // Each pair is a start and an extent, not a start and an end. 270 degrees centred on 0 run
    // from -135 to 135: the first piece covers 180 and ends at 45, the second covers the remaining
    // 90.
    EXPECT_EQ(sectors[0], (std::pair<double, double>{-135, 180}));
    EXPECT_EQ(sectors[1], (std::pair<double, double>{45, 90}));
    EXPECT_EQ(view.speakerCorners().size(), 4u);
    korvo::test::saveScreenshot(view, "speaker-diagram-270");

    // The same view is reused, so the arc set above must give way: six speakers and no sectors.
    view.setMultichannelConfiguration(MultichannelTrackConfiguration::initWithConfigType(speakerConfiguration::surround51));
    const auto corners = view.speakerCorners();
    ASSERT_EQ(corners.size(), 6u);
    EXPECT_EQ(corners.back(), (Point{3, 7})) << "the LFE sits apart";
    EXPECT_TRUE(view.coveredSectors().empty());
    korvo::test::saveScreenshot(view, "speaker-diagram-5.1");
}

} // namespace
