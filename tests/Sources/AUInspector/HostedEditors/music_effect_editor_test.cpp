// The MIDI editor of a music effect: the source that feeds the unit and the
// channels it listens on, in the engine's MIDI controller list; its peers'
// announcements; the map box shown only for units that map parameters.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/ChannelMatrix.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIParamCocoaUIView.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MusicEffectEditor.h"
#include "support/BusTestSupport.h"
#include "support/MappingUnits.h"
#include "support/VirtualSource.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QGroupBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

namespace ui = korvo::ui;
namespace mn = modelnotification;

// Fixture with a master, a source bus and that bus's first track, into which the tests insert
// effects. The editors are kept in a list because some tests need two of them alive at once on the
// same unit, each reacting to what the other announces.
class MusicEffectEditorTest : public bustest::ModelSession {
protected:
    void SetUp() override
    {
        bustest::ModelSession::SetUp();
        hostedtest::registerUnits();
        MakeMaster({{0, 1}});
        bus = MakeSourceBus(1, 2);
        track = bus->trackAtIndex(0);
    }
    void TearDown() override
    {
        // The editors were handed units and a track of this session, so they are destroyed before
        // it is taken down.
        editors.clear();
        bustest::ModelSession::TearDown();
    }
    // Inserts the effect and returns the unit the track holds at that slot, so that an editor and
    // the checks work on the track's own instance.
    AudioUnit Insert(const korvo::au::ComponentDescription& description, std::int64_t slot = 0)
    {
        EXPECT_EQ(track->insertEffect(*bustest::Entry(description), slot, 2, 2), 0);
        return track->insertEffectAtIndex(slot)->GetAudioUnit();
    }
    // Adds an editor for the unit and shows it. The returned reference stays good when a later
    // call makes the list grow, because the list moves its pointers and not the editors.
    MusicEffectEditor& Show(AudioUnit unit)
    {
        editors.push_back(std::make_unique<MusicEffectEditor>());
        editors.back()->displayDataForAU(unit, *track);
        editors.back()->window()->show();
        return *editors.back();
    }
    // Selecting by code is followed by a direct call of the action, with the pop-up as sender, as
    // a user's choice would lead to.
    static void Choose(MusicEffectEditor& editor, int index)
    {
        editor.midiSourcePopup->selectItemAtIndex(index);
        editor.iaSourceSelected(ui::Sender{editor.midiSourcePopup, nullptr});
    }

    std::shared_ptr<bustest::SourceBus> bus;
    std::shared_ptr<Track> track;
    std::vector<std::unique_ptr<MusicEffectEditor>> editors;
};

TEST_F(MusicEffectEditorTest, ANewEffectIsPutOnNoSourceAtChannelOne)
{
    const AudioUnit unit = Insert(hostedtest::musicEffect);
    MusicEffectEditor& editor = Show(unit);
    EXPECT_EQ(editor.midiSourcePopup->indexOfSelectedItem(), 0);
    EXPECT_EQ(editor.midiSourcePopup->titleOfSelectedItem(), "None");
    EXPECT_EQ(editor.midiSourcePopup->toolTip().toStdString(),
              "MIDI source set to \"None\". Change the source to receive MIDI input.");
    EXPECT_EQ(editor.channelMatrix->selectedColumns(), (std::vector<int>{0}));
    // The source comes back as null for a unit on no source, and the none flag says so. The test
    // has set nothing itself: showing the inserted effect is enough to find it on no source at
    // channel index 0, which is channel 1.
    bool any = false, none = false;
    EXPECT_EQ(CAEMIDIControllerList::Get().FindSourceOfUnit(unit, &any, &none), nullptr);
    EXPECT_TRUE(none);
    EXPECT_TRUE(CAEMIDIControllerList::Get().IsUnitOnNoSourceChannel(unit, 0));
    // It maps parameters: the map box shows at the larger size.
    EXPECT_FALSE(editor.midiMapBox->isHidden());
    ASSERT_TRUE(editor.mapView);
    EXPECT_EQ(editor.mapView->tag(), MIDIParamCocoaUI::kMapViewTag);
    korvo::test::saveScreenshot(*editor.window(), "music-effect");
}

TEST_F(MusicEffectEditorTest, AnySourceOnChosenChannelsReachesEverySource)
{
    hostedtest::VirtualSource keys("effect keys");
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    // The controller of one real source. The checks below ask it as well as the list, to show that
    // a choice made for any source is carried out at a source that exists.
    CAEMIDIController* keysController = list.GetControllerForEndpoint(keys.endpoint);
    const AudioUnit unit = Insert(hostedtest::musicEffect);
    MusicEffectEditor& editor = Show(unit);

    Choose(editor, 2); // Any MIDI Controller
    bool any = false, none = false;
    list.FindSourceOfUnit(unit, &any, &none);
    EXPECT_TRUE(any);
    EXPECT_EQ(editor.midiSourcePopup->toolTip().toStdString(), "Choose the source to be used for MIDI input.");
    editor.channelMatrix->cell(9)->click();
    // Clicking cell 9 adds a channel and keeps channel 0, so both must be active.
    EXPECT_TRUE(list.IsUnitOnAnySourceChannel(unit, 0));
    EXPECT_TRUE(list.IsUnitOnAnySourceChannel(unit, 9));
    EXPECT_TRUE(keysController->IsUnitActiveOnChannel(unit, 0));
    EXPECT_TRUE(keysController->IsUnitActiveOnChannel(unit, 9));

    // The second click takes channel 9 away again, in the list and at the source, and must leave
    // channel 0 as it was.
    editor.channelMatrix->cell(9)->click();
    EXPECT_FALSE(list.IsUnitOnAnySourceChannel(unit, 9));
    EXPECT_FALSE(keysController->IsUnitActiveOnChannel(unit, 9));
    EXPECT_TRUE(keysController->IsUnitActiveOnChannel(unit, 0));

    // One source: the unit moves there with its channels.
    for (int i = MIDIEndpointPopup::kFirstSourceIndex; i < editor.midiSourcePopup->numberOfItems(); ++i)
        if (MIDIEndpointPopup::profileOfItemAtIndex(*editor.midiSourcePopup, i)->endpoint() == keys.endpoint)
            Choose(editor, i);
    // The unit is now found at one controller, so the edits of the matrix that follow go to that
    // source.
    EXPECT_EQ(list.FindSourceOfUnit(unit, &any, &none), keysController);
    editor.channelMatrix->cell(3)->click();
    EXPECT_TRUE(keysController->IsUnitActiveOnChannel(unit, 3));
    // Column 0 was not clicked after the move, so its presence shows that the channel came along.
    EXPECT_EQ(editor.channelMatrix->selectedColumns(), (std::vector<int>{0, 3}));
}

TEST_F(MusicEffectEditorTest, APeersAnnouncementRebuildsAndOneWithoutSenderDoesNot)
{
    // (Without any MIDI source the pop-ups would show "None" for any source too.)
    hostedtest::VirtualSource keys("peer keys");
    const AudioUnit unit = Insert(hostedtest::musicEffect);
    MusicEffectEditor& first = Show(unit);
    MusicEffectEditor& second = Show(unit);
    // The log starts after both editors were filled, so it holds just what the choice below
    // announces.
    bustest::NotificationLog log({mn::kMIDIEffectChanged});

    Choose(first, 2);
    // One choice gives one announcement. If the peer answered by announcing a change of its own,
    // there would be a second entry.
    ASSERT_EQ(log.entries().size(), 1u);
    // The announcement carries the document as its object, which is what lets editors tell their
    // own document's changes from others.
    EXPECT_EQ(log.entries()[0].object, static_cast<const void*>(bus->document()));
    // The peer follows; the sender's own announcement changed nothing for it.
    EXPECT_EQ(second.midiSourcePopup->indexOfSelectedItem(), 2);
    EXPECT_EQ(first.midiSourcePopup->indexOfSelectedItem(), 2);

    // A change announced without sender is not followed.
    ASSERT_EQ(SetMIDIEffectSource(CAAudioUnit(unit), *track, nullptr, false), 0);
    korvo::app::NotificationCenter::defaultCenter().post(mn::kMIDIEffectChanged, bus->document());
    // The unit is on no source by now, so a pop-up still at 2 shows that the editor did not read
    // the unit again.
    EXPECT_EQ(second.midiSourcePopup->indexOfSelectedItem(), 2);
    // Nor is one of another document.
    auto info = korvo::core::MutableDictionary::create();
    // The same dictionary goes with both posts below, so the document is the one difference
    // between the post that is ignored and the one that is followed.
    info->set(mn::kMIDIEffectChangedSenderKey, korvo::core::Number::fromUInt64(1));
    int otherDocument = 0;
    korvo::app::NotificationCenter::defaultCenter().post(mn::kMIDIEffectChanged, &otherDocument, info);
    EXPECT_EQ(second.midiSourcePopup->indexOfSelectedItem(), 2);
    korvo::app::NotificationCenter::defaultCenter().post(mn::kMIDIEffectChanged, bus->document(), info);
    // The editor finally reads the unit again and finds the source set to none above, hence item
    // 0.
    EXPECT_EQ(second.midiSourcePopup->indexOfSelectedItem(), 0);
}

TEST_F(MusicEffectEditorTest, AUnitWithoutParameterMappingsHidesTheMapBox)
{
    Insert(hostedtest::musicEffect, 0);
    // Two units share the track, one with parameter mappings and one without, so a single editor
    // can be switched between them.
    const AudioUnit plain = Insert(korvo::testunits::instrument, 1);
    MusicEffectEditor& editor = Show(plain);
    EXPECT_TRUE(editor.midiMapBox->isHidden());
    EXPECT_EQ(editor.mapView, nullptr);
    // The height of the window follows the map box: the minimum without it, the maximum with it.
    EXPECT_EQ(editor.window()->contentView()->height(), int(MusicEffectEditor::kMinHeight));
    korvo::test::saveScreenshot(*editor.window(), "without-map");

    // Filling the same editor with the mapping unit must undo both effects, bringing the box back
    // and making the window taller.
    editor.displayDataForAU(track->insertEffectAtIndex(0)->GetAudioUnit(), *track);
    EXPECT_FALSE(editor.midiMapBox->isHidden());
    EXPECT_EQ(editor.window()->contentView()->height(), int(MusicEffectEditor::kMaxHeight));
}

} // namespace
