// The add commands of a document end to end on the virtual device, through
// the program's document services: New MIDI Track... accepted as it opens
// adds the General MIDI instrument on "Any MIDI Controller", and a virtual
// source's note sounds on its track, its bus following the colour scheme; New Audio Track... moved to device
// channel 3 plays what is injected there; New AU Source... adds the chosen
// generator; an insert's side-chain item opens the side-chain sheet.

#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/source_editors/editors/AddMIDITrackController.h"
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "Sources/source_editors/editors/DeviceEditor.h"
#include "Sources/source_editors/editors/SetupEditors.h"
#include "Sources/source_editors/editors/SideChainEditor.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "platform/app/MainThread.h"
#include "platform/midi/Midi.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

namespace ui = korvo::ui;
namespace midi = korvo::midi;
using Kind = SourceBusEditor::Kind;

class AddTracksTest : public editortest::EditorSession {
protected:
    void SetUp() override
    {
        EditorSession::SetUp();
        installSetupEditors();
        mPrevious = DocumentServices::install(&mShell);
        mDocument = NewDocument();
        ASSERT_TRUE(mDocument);
    }
    void TearDown() override
    {
        if (ui::Window* sheet = ui::attachedSheet(*mParent))
            ui::endSheet(*sheet, ui::sheetResponse::cancel);
        mDocument.reset();
        DocumentServices::install(mPrevious);
        for (Kind kind : {Kind::audio, Kind::generator, Kind::instrument, Kind::sideChain}) {
            SourceBusEditor::releaseShared(kind);
            SourceBusEditor::setFactory(kind, nullptr);
        }
        Settle();
        EditorSession::TearDown();
    }

    float Peak(const std::vector<float>& samples) const
    {
        float peak = 0;
        for (const float v : samples)
            peak = std::max(peak, std::abs(v));
        return peak;
    }

    korvo::shell::ShellDocumentServices mShell{[this](const TrackDocument&) { return mParent.get(); }};
    DocumentServices* mPrevious = nullptr;
    std::shared_ptr<TrackDocument> mDocument;
};

TEST_F(AddTracksTest, ANewMIDITrackAcceptedAsItOpensPlaysAnyControllersNotes)
{
    midi::ClientRef client = 0;
    ASSERT_EQ(midi::createClient("add tracks test", {}, client), 0);
    midi::EndpointRef keyboard = 0;
    ASSERT_EQ(midi::createSource(client, "add tracks keyboard", keyboard), 0);

    mDocument->addMidiTrack();
    Settle();
    AddAUSourceController* sheet = mShell.addSourceSheet();
    ASSERT_TRUE(sheet);
    auto* instrument = dynamic_cast<AddMIDITrackController*>(sheet);
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->endpointPopup->titleOfSelectedItem(), "Any MIDI Controller");
    ASSERT_TRUE(sheet->okButton->isEnabled());
    sheet->okButton->click();
    Settle();
    ASSERT_EQ(mDocument->inputBusCount(), 1);
    auto* bus = dynamic_cast<MidiInputBus*>(mDocument->inputBusAtIndex(0));
    ASSERT_TRUE(bus);
    EXPECT_TRUE(bus->endpointIsAny());
    EXPECT_TRUE(isGeneralMIDIInstrument(bus->inputTrackAtIndex(0)->getAURef()->Desc()));
    EXPECT_FALSE(mShell.addSourceSheet());
    // The colour the sheet offered was left as it was: the bus follows the
    // colour scheme (it was taken for a chosen colour, rounded by the well).
    EXPECT_TRUE(ApplicationServices::current().sharedColorManager().followsScheme(*bus));

    EXPECT_LT(Peak(Render(*mDocument)), 1e-5f);
    midi::PacketListBuffer<256> list;
    const std::uint8_t noteOn[] = {0x90, 60, 110};
    ASSERT_TRUE(list.add(0, noteOn));
    ASSERT_EQ(midi::received(keyboard, list.list()), 0);
    midi::drain();
    // The note reached the instrument's queue stamped with the host time of
    // its arrival, and a cycle plays what is stamped up to its beginning. The
    // manual clock's cycles advance by their own length, not with the wall
    // clock, so render until a cycle has begun past that stamp (however long
    // the session ran before the note came), then once more for the sound.
    CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(keyboard);
    ASSERT_TRUE(controller);
    const std::uint64_t stamp = controller->GetTimeFilter().GetFilteredTime();
    const CAESession* session = mDocument->firstMasterBus()->getSession();
    const std::uint64_t period = session->GetBufferPeriodHostTime();
    ASSERT_GT(period, 0u);
    float loudest = 0;
    while (session->GetRenderTimeStamp().hostTime < stamp + period) {
        const std::uint64_t before = session->GetRenderTimeStamp().hostTime;
        loudest = std::max(loudest, Peak(Render(*mDocument)));
        ASSERT_GT(session->GetRenderTimeStamp().hostTime, before) << "the session's cycles do not advance";
    }
    loudest = std::max(loudest, Peak(Render(*mDocument)));
    EXPECT_GT(loudest, 1e-3f);
    midi::disposeEndpoint(keyboard);
    midi::disposeClient(client);
}

TEST_F(AddTracksTest, ANewAudioTrackOnDeviceChannel3PlaysWhatComesInThere)
{
    mDocument->addAudioTrack();
    auto* editor = dynamic_cast<AudioDeviceEditor*>(SourceBusEditor::shared(Kind::audio));
    ASSERT_TRUE(editor);
    ASSERT_EQ(ui::attachedSheet(*mParent), editor->window());
    editor->channelPopup->selectItemWithTag(1);
    editor->chooseChannels({});
    editor->channelView->moveBusAtIndex(0, 2);
    korvo::test::saveScreenshot(*editor->window(), "new-audio-track-sheet");
    editor->okButton->click();
    Settle();
    ASSERT_EQ(mDocument->inputBusCount(), 1);
    auto* bus = dynamic_cast<AudioInputBus*>(mDocument->inputBusAtIndex(0));
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->trackAtIndex(0)->name(), "Audio 1");
    const auto config = bus->profile()->trackConfigAtIndex(0, true);
    EXPECT_EQ(config->channels(), (std::vector<std::int64_t>{2}));

    mDevice->device().clearInput();
    mDevice->device().injectInput(0, std::vector<float>(4096, 0.5f));
    EXPECT_LT(Peak(Render(*mDocument)), 1e-5f) << "channel 1 is not the track's";
    mDevice->device().clearInput();
    mDevice->device().injectInput(2, std::vector<float>(4096, 0.5f));
    EXPECT_GT(Peak(Render(*mDocument)), 0.1f);
}

TEST_F(AddTracksTest, ANewAUSourceAddsTheChosenGenerator)
{
    mDocument->addAUSource();
    AddAUSourceController* sheet = mShell.addSourceSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->au());
    const std::string unit = sheet->editedProfile()->source()->name();
    sheet->okButton->click();
    Settle();
    ASSERT_EQ(mDocument->inputBusCount(), 1);
    auto* bus = dynamic_cast<AUInputBus*>(mDocument->inputBusAtIndex(0));
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->auName(), unit);
    EXPECT_EQ(bus->trackAtIndex(0)->name(), "Generator 1");
}

TEST_F(AddTracksTest, AnInsertsSideChainItemOpensTheSideChainSheet)
{
    auto profile = mDocument->firstMasterBus()->profile();
    profile->addTrackWithRangeFrom(0, 2, true);
    mDocument->sheetDidEndShouldAddAudioBus(1, {profile, "Voice", korvo::core::Color()});
    auto track = mDocument->inputBusAtIndex(0)->trackAtIndex(0);
    ASSERT_EQ(track->insertEffect(*bustest::Entry(korvo::testunits::sideChain), 0, 2, 2), 0);
    mDocument->editSideChainsForTrack(*track, *track->insertEffectAtIndex(0));
    SideChainEditor* editor = mShell.sideChainEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(ui::attachedSheet(*mParent), editor->window());
    EXPECT_EQ(editor->auName(), "Voice:" + track->nameOfInsertEffect(*track->insertEffectAtIndex(0)).value_or(""));
    editor->cancelButton->click();
    EXPECT_FALSE(ui::attachedSheet(*mParent));
}

} // namespace
