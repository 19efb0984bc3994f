// A MIDI learn that a document's console started and that is still waiting
// when the document goes (closed, or read again from its file) or when the
// learned strip's bus is deleted: the learn ends with it, and control changes
// sent afterwards from a MIDI source map nothing and move nothing, while the
// other open document plays on.

#include "support/AuxWindowsTestSupport.h"
#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/Learn/EngineLearnListener.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "tests/support/ui/ScriptedPresenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace korvo::shell {
namespace {

namespace modifier = ui::modifier;

// The program's document controller with its console windows.
class Program : public AppController {
public:
    Program()
    {
        setArguments({"korvo"});
        catalogueFactory = [](QuilletApp*) { return nullptr; };
        documentWindowFactory = [](const std::shared_ptr<TrackDocument>& document, const std::string&) {
            return std::make_unique<KRVMixerDocumentWindowController>(document);
        };
    }
    MixerView* consoleOf(const TrackDocument* document) const
    {
        auto* window = dynamic_cast<KRVMixerDocumentWindowController*>(windowControllerOfDocument(document));
        return window ? window->mixerView : nullptr;
    }
};

class DocumentLearn : public documenttest::DocumentSession {
protected:
    void SetUp() override
    {
        DocumentSession::SetUp();
        app::UserDefaults::standard().setInteger(prefkey::kMIDIHotMapKeyModifier, modifier::command);
        app::UserDefaults::standard().setBool(prefkey::kShowMidiMappingWindow, true);
        mProgram = std::make_unique<Program>();
    }
    void TearDown() override
    {
        mProgram.reset();
        app::processPendingEvents();
        DocumentSession::TearDown();
    }
    // A saved document of one generator strip, open in the program; the
    // program holds the only reference to it.
    TrackDocument* OpenSavedDocument(const std::string& name)
    {
        std::shared_ptr<TrackDocument> document = NewDocument();
        if (!document || !AddGenerator(*document, 0.5f))
            return nullptr;
        const std::filesystem::path path = Path(name + ".trak");
        EXPECT_TRUE(document->saveToFile(path, nullptr));
        std::erase(mDocuments, document);
        TrackDocument* raw = document.get();
        mProgram->addDocument(std::move(document), path);
        return raw;
    }
    static Track* GeneratorTrack(TrackDocument& document)
    {
        return document.inputBusAtIndex(document.inputBusCount() - 1)->trackAtIndex(0).get();
    }
    // A click with the learn modifier on the fader of the document's generator strip,
    // through its console.
    void LearnClickOnTheFader(TrackDocument& document)
    {
        MixerView* console = mProgram->consoleOf(&document);
        ASSERT_TRUE(console);
        KRVBusView* view = console->viewForBus(document.inputBusAtIndex(document.inputBusCount() - 1));
        ASSERT_TRUE(view);
        auto* volume = dynamic_cast<KRVVolumeSectionView*>(
            view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::volume));
        ASSERT_TRUE(volume);
        ui::MouseEvent e;
        const auto& f = volume->fader().frame();
        e.location = {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        e.modifierFlags = modifier::command;
        console->mouseDown(e);
        console->mouseUp(e);
    }

    test::ScriptedPresenter mPresenter;
    shelltest::DefaultsGuard mDefaults{{prefkey::kMIDIHotMapKeyModifier, prefkey::kShowMidiMappingWindow}};
    std::unique_ptr<Program> mProgram;
};

} // namespace

// Closing the document (Close, or Revert to Saved, which reads it again into
// a new document), or deleting the fader's bus, while the learn of the fader
// waits for a control.
TEST_F(DocumentLearn, ALearnWaitingWhenItsDocumentGoesEndsAndMapsNoFreedStrip)
{
    enum class Goes { closed, reverted, busDeleted };
    for (const Goes goes : {Goes::closed, Goes::reverted, Goes::busDeleted}) {
        SCOPED_TRACE(goes == Goes::closed ? "closed" : goes == Goes::reverted ? "reverted" : "bus deleted");
        auxtest::VirtualSource source("document learn");
        learn::sharedHotMapLearn(); // the process's learn, on engine listeners
        KRVStripLearn* learn = KRVStripLearn::shared();
        ASSERT_TRUE(learn);

        TrackDocument* kept = OpenSavedDocument("kept");
        TrackDocument* learning = OpenSavedDocument("learning");
        ASSERT_TRUE(kept && learning);
        Render(*kept);
        Track* keptTrack = GeneratorTrack(*kept);
        const float keptVolume = keptTrack->volume();

        LearnClickOnTheFader(*learning);
        ASSERT_EQ(learn->pendingContext(), static_cast<void*>(GeneratorTrack(*learning)));

        if (goes == Goes::closed) {
            mProgram->closeDocument(learning);
        } else if (goes == Goes::reverted) {
            mPresenter.answerAlert(ui::alertResponse::firstButton); // Revert
            ASSERT_TRUE(mProgram->revertDocumentToSaved(learning));
        } else {
            // As the bus view's delete does: its view first, then the bus.
            InputBus* bus = learning->inputBusAtIndex(learning->inputBusCount() - 1);
            MixerView* console = mProgram->consoleOf(learning);
            console->removeView(console->viewForBus(bus));
            learning->deleteSelectedTrack(bus);
        }
        app::processPendingEvents();
        EXPECT_EQ(learn->pendingContext(), nullptr);

        // A control moved now, twice: the first would complete a learn, the
        // second would drive what it mapped.
        source.sendBytes({0xB0, 7, 20});
        source.sendBytes({0xB0, 7, 100});
        app::processPendingEvents();
        CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(source.endpoint());
        ASSERT_TRUE(controller);
        EXPECT_TRUE(controller->GetStripEvents().empty());
        EXPECT_EQ(keptTrack->volume(), keptVolume);
        EXPECT_TRUE(kept->isSessionRunning());

        for (TrackDocument* d : mProgram->documents())
            mProgram->closeDocument(d);
        app::processPendingEvents();
    }
}

} // namespace korvo::shell
