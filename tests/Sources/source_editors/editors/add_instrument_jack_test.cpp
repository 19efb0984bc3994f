// Another program's MIDI port on the JACK server named by $JACK_DEFAULT_SERVER
// (the test command starts a `jackd -d dummy`; the test fails when no server
// answers): the add-instrument sheet offers it as a source, and its notes play
// the instrument added on it. The document itself runs on the virtual device.

#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/source_editors/editors/AddMIDITrackController.h"
#include "Sources/source_editors/editors/SetupEditors.h"
#include "platform/app/MainThread.h"
#include "platform/app/RunLoop.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "support/EditorTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

namespace ui = korvo::ui;

class AddInstrumentJackTest : public editortest::EditorSession {};

TEST_F(AddInstrumentJackTest, AnotherClientsMIDIPortIsOfferedAndPlaysTheInstrument)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    korvo::test::JackMidiPeer peer("korvo-setup-keys");
    ASSERT_TRUE(peer.ok()) << "no JACK server '" << (server ? server : "default")
                           << "' answers; start one with jackd --no-realtime -n <name> -d dummy";
    const std::string portName = peer.registerOutput("keys");
    ASSERT_FALSE(portName.empty());
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(korvo::app::runUntil([&] { return (source = peer.sourceNamed(portName)) != 0; },
                                     std::chrono::seconds(10)));

    installSetupEditors();
    korvo::shell::ShellDocumentServices shell([this](const TrackDocument&) { return mParent.get(); });
    DocumentServices* previous = DocumentServices::install(&shell);
    auto document = NewDocument();
    document->addMidiTrack();
    Settle();
    auto* sheet = dynamic_cast<AddMIDITrackController*>(shell.addSourceSheet());
    ASSERT_TRUE(sheet);
    int offered = -1;
    for (int i = 0; i < sheet->endpointPopup->numberOfItems(); ++i)
        if (const auto profile = MIDIEndpointPopup::profileOfItemAtIndex(*sheet->endpointPopup, i);
            profile && profile->endpoint() == source)
            offered = i;
    ASSERT_GE(offered, MIDIEndpointPopup::kFirstSourceIndex) << "the port is offered as a source";
    EXPECT_TRUE(sheet->endpointPopup->itemAtIndex(offered)->isEnabled());
    sheet->endpointPopup->selectItemAtIndex(offered);
    sheet->selectEndpoint({});
    sheet->okButton->click();
    Settle();
    DocumentServices::install(previous);
    ASSERT_EQ(document->inputBusCount(), 1);
    auto* bus = dynamic_cast<MidiInputBus*>(document->inputBusAtIndex(0));
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->endpoint(), source);

    const auto peak = [](const std::vector<float>& samples) {
        float p = 0;
        for (const float v : samples)
            p = std::max(p, std::abs(v));
        return p;
    };
    EXPECT_LT(peak(Render(*document)), 1e-5f);
    // The dummy driver may drop a cycle (and what was written in it) under
    // load: the note is sent again until it is heard.
    float loudest = 0;
    for (int attempt = 0; attempt < 5 && loudest < 1e-3f; ++attempt) {
        peer.send(0x90, 64, 110);
        peer.waitUntilSent();
        korvo::app::runUntil([&] {
            loudest = std::max(loudest, peak(Render(*document)));
            return loudest >= 1e-3f;
        }, std::chrono::milliseconds(1000));
    }
    EXPECT_GT(loudest, 1e-3f);
    SourceBusEditor::setFactory(SourceBusEditor::Kind::audio, nullptr);
    SourceBusEditor::setFactory(SourceBusEditor::Kind::generator, nullptr);
    SourceBusEditor::setFactory(SourceBusEditor::Kind::instrument, nullptr);
    SourceBusEditor::setFactory(SourceBusEditor::Kind::sideChain, nullptr);
}

} // namespace
