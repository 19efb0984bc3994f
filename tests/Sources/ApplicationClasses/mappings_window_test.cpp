// The MIDI mappings window over the engine's MIDI controllers: row titles
// and texts, the value/toggle switch, removal, the learn look, and a fader
// learned from a hardware control and removed again.

#include "support/AuxWindowsTestSupport.h"

#include "Sources/MixerView/Learn/EngineLearnListener.h"
#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/ApplicationClasses/KRVMidiMappingController.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEffectStrip.h"
#include "support/ModelTestSupport.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

#include <gtest/gtest.h>

namespace korvo::shell {
namespace {

using auxtest::pumpUntil;

class MappingsWindow : public documenttest::DocumentSession {
protected:
    void TearDown() override
    {
        window_.reset();
        app::processPendingEvents();
        documenttest::DocumentSession::TearDown();
    }
    KRVMidiMappingController& Open(TrackDocument& document)
    {
        window_ = std::make_unique<KRVMidiMappingController>(document);
        window_->window()->orderFront();
        return *window_;
    }
    int RowTitled(const KRVMidiMappingController& w, const std::string& title)
    {
        for (std::size_t i = 0; i < w.mappings().size(); ++i)
            if (w.mappings()[i].mapping == title)
                return int(i);
        return -1;
    }
    std::unique_ptr<KRVMidiMappingController> window_;
};

TEST_F(MappingsWindow, RowsNameTheirActionsAndMessages)
{
    // An output bus of four stereo outputs.
    auto config = modeltest::deviceConfig("mappings-four-outputs", {2}, {8});
    config.clock = device::VirtualClock::manual;
    modeltest::ScopedVirtualDevice device(config);
    AppDeviceManager manager;
    auto profile = AudioDeviceProfile::initWithAudioUnitID(device.id());
    ASSERT_TRUE(profile);
    profile->removeTracksForInput(false);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(profile->addTrackWithNumChannels(2, false));
    manager.setOutputProfile(profile);
    auto document = TrackDocument::init(manager);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->firstMasterBus()->numTracks(), 4);
    auto bus = AddGenerator(*document, 0.5f);
    ASSERT_TRUE(bus);
    Track* track = bus->trackAtIndex(0).get();
    const std::string name = track->name().value_or("");

    auxtest::VirtualSource source("mappings rows");
    CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(source.endpoint());
    ASSERT_TRUE(controller);
    CAEffectStrip* strip = track->trackObject();
    ASSERT_EQ(controller->MapStripEvent(strip, 1, 0xB0, 7), 0);      // CC 7 on the fader
    ASSERT_EQ(controller->MapStripEvent(strip, 3, 0xB1, 20), 0);     // mute
    ASSERT_EQ(controller->MapStripEvent(strip, 2, 0xE0, 0), 0);      // pitch bend on pan
    ASSERT_EQ(controller->MapStripEvent(strip, 10002, 0xB0, 30), 0); // the third output cell
    CAESession* session = document->firstMasterBus()->getSession();
    ASSERT_EQ(controller->MapSessionEvent(session, 9, -1, 0x90, 60), 0); // start/stop from a note

    auto& w = Open(*document);
    const int volume = RowTitled(w, name + ": Volume");
    const int pan = RowTitled(w, name + ": Pan");
    const int mute = RowTitled(w, name + ": Mute");
    const int output = RowTitled(w, "Bus Assignment 3 : " + name);
    const int clock = RowTitled(w, "Start/Stop Clock");
    ASSERT_GE(volume, 0);
    ASSERT_GE(pan, 0);
    ASSERT_GE(mute, 0);
    ASSERT_GE(output, 0);
    ASSERT_GE(clock, 0);
    EXPECT_LT(output, clock); // strips before the transport
    auto cell = [&](const char* column, int row) { return w.objectValue(column, row); };
    EXPECT_EQ(cell("controller", volume).toString(), "Control");
    EXPECT_EQ(cell("data", volume).toString(), "Volume");
    EXPECT_EQ(cell("controller", pan).toString(), "Pitch");
    EXPECT_EQ(cell("data", pan).toString(), "-");
    EXPECT_EQ(cell("controller", clock).toString(), "Note On");
    EXPECT_EQ(cell("data", clock).toString(), "60");
    EXPECT_EQ(cell("source", volume).toString().toStdString(), w.mappings()[std::size_t(volume)].source);
    // Volume reads "Value" and cannot be switched; mute is a check box, on for mute (3).
    EXPECT_EQ(cell("type", volume).toString(), "Value");
    EXPECT_FALSE(w.shouldEdit("type", reinterpret_cast<ui::Item>(std::intptr_t(volume) + 1)));
    EXPECT_TRUE(w.shouldEdit("type", reinterpret_cast<ui::Item>(std::intptr_t(mute) + 1)));
    EXPECT_EQ(cell("type", mute).toBool(), true);
    test::saveScreenshot(*w.window(), "rows");

    // Switching the mute row: 3 becomes 5 in the engine and in the row; the document is changed.
    const int changes = document->changeCount();
    w.mappingTable->selectRow(mute);
    w.setObjectValue(false, "type", mute);
    std::uint8_t status = 0;
    std::uint16_t data1 = 0;
    EXPECT_FALSE(controller->GetStripEventMapping(strip, 3, &status, &data1));
    EXPECT_TRUE(controller->GetStripEventMapping(strip, 5, &status, &data1));
    EXPECT_EQ(status, 0xB1);
    EXPECT_EQ(w.mappings()[std::size_t(mute)].eventID, 5u);
    EXPECT_GT(document->changeCount(), changes);

    // Switching the start/stop row: 9 becomes 10.
    w.mappingTable->selectRow(clock);
    w.setObjectValue(false, "type", clock);
    EXPECT_TRUE(controller->GetSessionEventMapping(session, 10, -1, &status, &data1));

    // Removing the volume row.
    w.mappingTable->selectRow(volume);
    w.removeMapping();
    EXPECT_FALSE(controller->GetStripEventMapping(strip, 1, &status, &data1));
    EXPECT_EQ(RowTitled(w, name + ": Volume"), -1);

    // The track goes: its rows go from the window.
    w.handleTrackRemoval(track);
    for (const auto& row : w.mappings())
        EXPECT_NE(row.track, track);
}

// The columns were 10 points wider than the table, so a horizontal scroll bar
// showed; they fit, with a vertical scroll bar, when the rows do not.
TEST_F(MappingsWindow, TheColumnsFitTheTableWithoutAHorizontalScrollBar)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auxtest::VirtualSource source("mappings columns");
    CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(source.endpoint());
    ASSERT_TRUE(controller);
    for (int i = 0; i < 8; ++i) { // more rows than the window shows
        auto bus = AddGenerator(*document, 0.5f);
        ASSERT_TRUE(bus);
        CAEffectStrip* strip = bus->trackAtIndex(0)->trackObject();
        ASSERT_EQ(controller->MapStripEvent(strip, 1, 0xB0, 7 + i), 0);  // volume
        ASSERT_EQ(controller->MapStripEvent(strip, 3, 0xB0, 20 + i), 0); // mute
    }
    auto& w = Open(*document);
    ASSERT_EQ(w.mappings().size(), 16u);
    app::processPendingEvents();
    QTreeView* tree = w.mappingTable->treeView();
    int columns = 0;
    for (int c = 0; c < w.mappingTable->numberOfColumns(); ++c)
        columns += tree->columnWidth(c);
    EXPECT_TRUE(tree->verticalScrollBar()->isVisible());
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
    EXPECT_LE(columns, tree->viewport()->width());
}

TEST_F(MappingsWindow, CancelMappingEndsALearn)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    auxtest::ScopedManualLearn scoped;
    learn::HotMapLearn& learn = scoped.learn();
    int owner = 0;
    learn.begin(&owner, CAEMIDIAction::kStripVolume, &owner, document.get(), {});
    EXPECT_TRUE(w.isLearning());
    EXPECT_EQ(w.removeMappingButton->text(), "Cancel Mapping");
    EXPECT_TRUE(w.removeMappingButton->isEnabled());
    EXPECT_EQ(w.descriptionLabel->text(), "Move MIDI control to complete mapping");
    test::saveScreenshot(*w.window(), "learning");

    w.removeMapping(); // nothing selected: the learn is cancelled
    EXPECT_FALSE(learn.isPending());
    EXPECT_FALSE(w.isLearning());
    EXPECT_EQ(w.removeMappingButton->text(), "Remove Mapping");
    EXPECT_TRUE(w.descriptionLabel->text().isEmpty());
}

// End to end: a fader learned from a control change of a MIDI source moves
// with it; removed in the mappings window, it no longer does.
TEST_F(MappingsWindow, AFaderLearnedAndRemovedNoLongerMoves)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto bus = AddGenerator(*document, 0.5f);
    ASSERT_TRUE(bus);
    Render(*document);
    Track* track = bus->trackAtIndex(0).get();
    CAEffectStrip* strip = track->trackObject();
    auxtest::VirtualSource source("mappings learn");
    learn::sharedHotMapLearn(); // the process's learn, on engine listeners
    KRVStripLearn* learn = KRVStripLearn::shared();
    ASSERT_TRUE(learn);
    auto& w = Open(*document);

    int fader = 0;
    learn->begin(&fader, CAEMIDIAction::kStripVolume, track, document.get(), stripEventStore(strip));
    EXPECT_TRUE(w.isLearning());
    source.sendBytes({0xB0, 7, 64});
    ASSERT_TRUE(pumpUntil([&] { return !w.isLearning(); }));
    ASSERT_EQ(w.mappings().size(), 1u);
    EXPECT_EQ(w.mappings()[0].eventID, 1u);

    app::runFor(std::chrono::milliseconds(20));
    const float learned = strip->GetVolume();
    source.sendBytes({0xB0, 7, 127});
    ASSERT_TRUE(pumpUntil([&] { return strip->GetVolume() != learned; }));
    const float moved = strip->GetVolume();

    w.mappingTable->selectRow(0);
    w.removeMapping();
    EXPECT_TRUE(w.mappings().empty());
    source.sendBytes({0xB0, 7, 0});
    app::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(strip->GetVolume(), moved);
}

} // namespace
} // namespace korvo::shell
