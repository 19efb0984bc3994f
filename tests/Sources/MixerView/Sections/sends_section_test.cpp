// The sends section on an input strip: its rows for the track's sends and the
// greyed buses, adding and removing sends through the rows, a send bus going
// away, the mute notification, and a send level typed into its row heard on
// the send bus's return.
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/MixerView/Sections/KRVSourceSectionView.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "platform/app/NotificationCenter.h"
#include "support/StripTestSupport.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using korvo::core::Rect;
using striptest::Channels;

namespace {

class SendsSection : public striptest::StripSession {
protected:
    KRVSendSectionView* Sends(KRVBusView& view) const
    {
        return Section<KRVSendSectionView>(view, SectionInfo::sends);
    }
    static void Choose(KRVSendGainView& row, const std::string& title)
    {
        ASSERT_TRUE(row.popup().selectItemWithTitle(title)) << title;
        row.busSelectionChanged();
    }
    static bool Enabled(const KRVSendGainView& row, const std::string& title)
    {
        const auto* item = row.popup().itemWithTitle(title);
        return item && item->isEnabled();
    }
    static std::vector<double> RowTops(const KRVSendSectionView& section)
    {
        std::vector<double> tops;
        for (const auto& row : section.rows())
            tops.push_back(row->frame().origin.y);
        return tops;
    }
};

} // namespace

TEST_F(SendsSection, RowsFollowTheTracksSendsAndGreyOutUsedBuses)
{
    MakeOutputs({Channels(0, 2)});
    auto a = MakeSendBus();
    auto b = MakeSendBus();
    auto source = MakeDCBus(1.0f);
    auto track = source->inputTrackAtIndex(0);
    track->addSend(*a);
    track->addSend(*b);
    auto view = MakeBusView(source.get(), KRVSkin::auGroup);
    KRVSendSectionView* section = Sends(*view);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->rows().size(), 3u);
    EXPECT_EQ(section->contentHeight(), 100);
    const auto& rows = section->rows();
    EXPECT_EQ(rows[0]->previousSend(), a.get());
    EXPECT_EQ(rows[1]->previousSend(), b.get());
    EXPECT_FALSE(rows[2]->hasSend());
    EXPECT_FALSE(Enabled(*rows[0], b->name()));
    EXPECT_TRUE(Enabled(*rows[0], a->name()));
    EXPECT_FALSE(Enabled(*rows[1], a->name()));
    EXPECT_FALSE(Enabled(*rows[2], a->name()));
    EXPECT_FALSE(Enabled(*rows[2], b->name()));
    const double b0 = section->backgroundRenderer()->frame().origin.y;
    EXPECT_EQ(RowTops(*section), (std::vector<double>{b0 + 2, b0 + 36, b0 + 70}));
    EXPECT_EQ(rows[0]->frame().origin.x, section->frame().origin.x + 1);
}

TEST_F(SendsSection, AddingAndRemovingSendsThroughTheRows)
{
    MakeOutputs({Channels(0, 2)});
    auto a = MakeSendBus();
    auto b = MakeSendBus();
    auto c = MakeSendBus();
    auto source = MakeDCBus(1.0f);
    auto track = source->inputTrackAtIndex(0);
    auto view = MakeBusView(source.get(), KRVSkin::auGroup);
    KRVSendSectionView* section = Sends(*view);
    ASSERT_EQ(section->rows().size(), 1u);

    Choose(*section->rows()[0], a->name());
    Choose(*section->rows()[1], b->name());
    Choose(*section->rows()[2], "Pre Fader");
    Choose(*section->rows()[2], c->name());
    ASSERT_EQ(track->numSends(), 3);
    EXPECT_FALSE(track->trackSendForBus(*c)->isPostFader());
    EXPECT_TRUE(track->trackSendForBus(*a)->isPostFader()); // rows start post-fader
    EXPECT_EQ(section->rows().size(), 4u);
    EXPECT_EQ(section->contentHeight(), 34 * 4 - 2);
    EXPECT_FALSE(Enabled(*section->rows()[3], a->name()));

    // "None" in the first row: it goes, the others move up, A is free again.
    Choose(*section->rows()[0], "None");
    EXPECT_EQ(track->numSends(), 2);
    EXPECT_FALSE(track->trackSendForBus(*a));
    ASSERT_EQ(section->rows().size(), 3u);
    const double b0 = section->backgroundRenderer()->frame().origin.y;
    EXPECT_EQ(RowTops(*section), (std::vector<double>{b0 + 2, b0 + 36, b0 + 70}));
    for (const auto& row : section->rows())
        EXPECT_TRUE(Enabled(*row, a->name()));

    // Moving a send to another bus.
    Choose(*section->rows()[0], a->name());
    EXPECT_FALSE(track->trackSendForBus(*b));
    EXPECT_TRUE(track->trackSendForBus(*a));
    EXPECT_TRUE(Enabled(*section->rows()[2], b->name()));
    EXPECT_FALSE(Enabled(*section->rows()[2], a->name()));

    // A send bus going away takes its row and its menu items.
    korvo::app::NotificationCenter::defaultCenter().post(kSendBusRemovedNotification, c.get());
    EXPECT_FALSE(track->trackSendForBus(*c));
    ASSERT_EQ(section->rows().size(), 2u);
    for (const auto& row : section->rows())
        EXPECT_EQ(row->popup().itemWithTitle(c->name()), nullptr);

    // A bus of another document changes nothing.
    SendBus stranger(nullptr);
    korvo::app::NotificationCenter::defaultCenter().post(kSendBusRemovedNotification, &stranger);
    EXPECT_EQ(section->rows().size(), 2u);
}

TEST_F(SendsSection, MutingASendAnnouncesTheSection)
{
    MakeOutputs({Channels(0, 2)});
    auto a = MakeSendBus();
    auto source = MakeDCBus(1.0f);
    auto track = source->inputTrackAtIndex(0);
    track->addSend(*a);
    auto view = MakeBusView(source.get(), KRVSkin::auGroup);
    KRVSendSectionView* section = Sends(*view);
    std::vector<const void*> objects;
    auto observation = korvo::app::NotificationCenter::defaultCenter().observe(
        modelnotification::kTrackNeedsUpdate, nullptr,
        [&](const korvo::app::Notification& n) { objects.push_back(n.object); });
    section->rows()[0]->muteChanged(nullptr);
    EXPECT_TRUE(track->trackSendForBus(*a)->isMuted());
    EXPECT_EQ(section->rows()[0]->muteButton().state(), 1);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], static_cast<const void*>(static_cast<KRVSectionView*>(section)));
}

// The track's own fader closed: the pre-fader send alone reaches the output
// through the send bus's return, at the level typed into its row.
TEST_F(SendsSection, ASendLevelSetInItsRowIsHeardOnTheSendBus)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeSendBus();
    auto source = MakeDCBus(0.5f);
    auto track = source->inputTrackAtIndex(0);
    track->setVolume(0.0f);
    auto view = MakeBusView(source.get(), KRVSkin::auGroup);
    KRVSendSectionView* section = Sends(*view);
    Choose(*section->rows()[0], "Pre Fader");
    Choose(*section->rows()[0], bus->name());
    ASSERT_TRUE(track->trackSendForBus(*bus));
    Start();
    Run();
    EXPECT_NEAR(Output(0), 0.5f, 1e-5);

    KRVSendGainView& row = *section->rows()[0];
    row.gainField().setText("-6.0206"); // gain 0.5
    row.controlTextDidEndEditing();
    EXPECT_NEAR(track->trackSendForBus(*bus)->volume(), 0.5f, 1e-4);
    Run();
    EXPECT_NEAR(Output(0), 0.25f, 1e-4);
    EXPECT_NEAR(Output(1), 0.25f, 1e-4);

    row.gainField().setText("40"); // held at +6 dB: gain 2, not 100
    row.controlTextDidEndEditing();
    EXPECT_NEAR(track->trackSendForBus(*bus)->volume(), 2.0f, 1e-4);
    Run();
    EXPECT_NEAR(Output(0), 1.0f, 1e-4);
}

TEST_F(SendsSection, TheSendStripListsTheTracksThatSendToIt)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeSendBus();
    auto returns = MakeBusView(bus.get(), KRVSkin::sendGroup, 400);
    auto* list = Section<KRVSendSourceView>(*returns, SectionInfo::source);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->listedLines(), (std::vector<std::string>{"No Input Tracks"}));

    auto first = MakeDCBus(1.0f);
    auto second = MakeDCBus(1.0f);
    first->trackAtIndex(0)->setName("Kick");
    second->trackAtIndex(0)->setName("Snare");
    first->inputTrackAtIndex(0)->addSend(*bus);
    second->inputTrackAtIndex(0)->addSend(*bus);
    EXPECT_EQ(list->listedLines(), (std::vector<std::string>{"Kick", "Snare"}));

    const Rect f = list->frame(); // room for one line only
    list->setFrame({f.origin, {f.size.width, list->backgroundRenderer()->frame().origin.y - f.origin.y + 20}});
    EXPECT_EQ(list->listedLines(), (std::vector<std::string>{"Kick", "..."}));
}

// A strip opened with its sends (a document reopened) showed no check mark on
// the bus a row sends to, only on its tap point; a bus chosen in the pop-up
// had none either. The mark goes with the send when it moves to another bus.
TEST_F(SendsSection, ASendsBusIsCheckMarkedInItsPopupWhenTheStripOpensWithIt)
{
    MakeOutputs({Channels(0, 2)});
    auto a = MakeSendBus();
    auto b = MakeSendBus();
    auto c = MakeSendBus();
    auto source = MakeDCBus(1.0f);
    auto track = source->inputTrackAtIndex(0);
    track->addSend(*a);
    track->addSend(*b);
    track->trackSendForBus(*a)->setPostFader(true);
    track->trackSendForBus(*b)->setPostFader(false);
    auto view = MakeBusView(source.get(), KRVSkin::auGroup);
    KRVSendSectionView* section = Sends(*view);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->rows().size(), 3u);
    // The titles of the row's check-marked items, in menu order.
    auto marked = [](const KRVSendGainView& row) {
        std::vector<std::string> titles;
        for (int i = 0; i < row.popup().numberOfItems(); ++i)
            if (const auto* item = row.popup().itemAtIndex(i);
                item && item->state() == korvo::ui::MenuItem::State::on)
                titles.push_back(item->title());
        return titles;
    };
    EXPECT_EQ(marked(*section->rows()[0]), (std::vector<std::string>{"Post Fader", a->name()}));
    EXPECT_EQ(marked(*section->rows()[1]), (std::vector<std::string>{"Pre Fader", b->name()}));

    // A bus chosen in the pop-up: the send moves from A to C, then a new send to A.
    const std::string tapPoint[] = {"Pre Fader", "Post Fader"};
    Choose(*section->rows()[0], c->name());
    EXPECT_EQ(marked(*section->rows()[0]),
              (std::vector<std::string>{tapPoint[track->trackSendForBus(*c)->isPostFader()], c->name()}));
    Choose(*section->rows()[2], a->name());
    EXPECT_EQ(marked(*section->rows()[2]),
              (std::vector<std::string>{tapPoint[track->trackSendForBus(*a)->isPostFader()], a->name()}));
}
