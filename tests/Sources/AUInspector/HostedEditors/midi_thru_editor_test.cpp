// The MIDI editor of an instrument bus: the record it shows and every edit it
// applies to the bus, its source pop-up, its map tab, and notes from a MIDI
// source that pass or not as it says.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/ChannelMatrix.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIParamCocoaUIView.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIThruParamsEditor.h"
#include "support/InputBusTestSupport.h"
#include "support/MappingUnits.h"
#include "support/VirtualSource.h"

#include "Sources/Model/Document/MidiZone.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace midi = korvo::midi;
namespace ui = korvo::ui;
using midi::TransformType;

// Fixture for an editor on an instrument bus. The base class brings up the session, and the
// helpers build a bus, put it in an editor and work the editor's controls. The tests then read the
// record back from the bus, so a check covers what the editor stored there and not just what its
// fields show.
class ThruEditor : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        sourcetest::SourceSession::SetUp();
        hostedtest::registerUnits();
        MakeOutput();
    }
    void TearDown() override
    {
        // The editor was handed a bus of this session, so it is destroyed while the session still
        // stands.
        editor.reset();
        sourcetest::SourceSession::TearDown();
    }
    // Builds an instrument bus on the session's master from a profile of the unit. The result can
    // be null, and the expectation on the status does not stop a test, so callers assert on the
    // pointer before they use it.
    std::shared_ptr<MidiInputBus> MakeInstrument(const korvo::au::ComponentDescription& unit)
    {
        // Starts as an error, so an init that returns without writing a status fails the check
        // below.
        korvo::Status status = -1;
        auto bus = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(unit, {2}), mMaster.get(), true, &status);
        EXPECT_EQ(status, 0);
        if (bus) {
            // The position is the count of MIDI buses before this one, so successive buses get
            // successive positions.
            mSources.positions[bus.get()] = mSources.midiBuses++;
            mBuses.push_back(bus);
        }
        return bus;
    }
    // Makes a new editor, fills it and then shows its window. A second call destroys the former
    // editor, and pointers to its fields go with it; to show another bus in the same editor, call
    // displayDataForBus instead.
    void Show(MidiInputBus& bus)
    {
        editor = std::make_unique<MIDIThruParamsEditor>();
        editor->displayDataForBus(bus);
        editor->window()->show();
    }
    // Stands in for a user at the field: the text is set by code, then the editor's hooks are
    // called by hand, the change first and the end of editing after it. With endEditing false the
    // edit stays open, which lets a test see what the bus gets while the user is still typing.
    void Type(QLineEdit* field, const char* text, bool endEditing = true)
    {
        field->setText(text);
        editor->controlTextDidChange(field);
        if (endEditing)
            editor->controlTextDidEndEditing(field);
    }
    void Click(QCheckBox* box) { box->click(); }
    // Selects the item by code and then calls the action a user's choice would lead to, with the
    // pop-up as its sender.
    void ChooseControllers(int item)
    {
        editor->activeControllerPopUp->selectItemAtIndex(item);
        editor->iaActiveControllerPopUpChanged(ui::Sender{editor->activeControllerPopUp, nullptr});
    }
    // Reads the record the bus holds now. The tests call this again after an edit instead of
    // keeping the reference, so they do not depend on whether the bus changes its record in place.
    const midi::ThruParams& BusRecord(MidiInputBus& bus) { return *bus.thruParams(); }

    std::unique_ptr<MIDIThruParamsEditor> editor;
};

TEST_F(ThruEditor, TheRecordsChannelsShowAndEditsReachTheBus)
{
    auto bus = MakeInstrument(korvo::testunits::instrument);
    ASSERT_TRUE(bus);
    // An entry of channelMap holds either the filter value or the channel it maps to. With 16
    // entries filtered first and then 0 and 9 mapped to themselves, the matrix has exactly columns
    // 0 and 9 to show.
    midi::ThruParamsBuffer record(0, 0);
    for (auto& c : record.params().channelMap)
        c = midi::ThruParams::channelFiltered;
    record.params().channelMap[0] = 0;
    record.params().channelMap[9] = 9;
    bus->setThruParams(&record.params());
    Show(*bus);
    EXPECT_EQ(editor->channelMatrix->selectedColumns(), (std::vector<int>{0, 9}));

    // A click on a selected cell deselects it. Once both are off, the 16 entries must hold the
    // filter value again, including the two that were mapped.
    editor->channelMatrix->cell(0)->click();
    editor->channelMatrix->cell(9)->click();
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(BusRecord(*bus).channelMap[c], midi::ThruParams::channelFiltered) << c;
    // Selecting a cell must store the channel's own index, here 4, and not merely something other
    // than the filter value.
    editor->channelMatrix->cell(4)->click();
    EXPECT_EQ(BusRecord(*bus).channelMap[4], 4);
}

TEST_F(ThruEditor, TranspositionShowsOctavesAndSemitones)
{
    auto bus = MakeInstrument(korvo::testunits::instrument);
    ASSERT_TRUE(bus);
    midi::ThruParamsBuffer record(0, 0);
    // The amount is split toward zero: -14 is -1 octave (-12) and -2 semitones, so both fields
    // carry the sign. Rounding down would give -2 octaves and 10 semitones instead.
    record.params().noteNumber = {TransformType::add, -14};
    bus->setThruParams(&record.params());
    Show(*bus);
    EXPECT_TRUE(editor->transposeButton->isChecked());
    EXPECT_EQ(editor->octavesField->text(), "-1");
    EXPECT_EQ(editor->semitonesField->text(), "-2");

    // An empty octave field counts 0.
    Type(editor->octavesField, "", false);
    // With the octave field empty the sum is 0 * 12 + 5 = 5. Editing has not ended, so the record
    // must follow the typing itself.
    Type(editor->semitonesField, "5", false);
    EXPECT_EQ(BusRecord(*bus).noteNumber.transform, TransformType::add);
    EXPECT_EQ(BusRecord(*bus).noteNumber.param, 5);
    // Beyond what MIDI notes allow the amount stays at 127 semitones.
    Type(editor->octavesField, "3000", false);
    // 3000 octaves and 5 semitones would be 36005 semitones. The amount is held at 127, and the
    // fields are rewritten to match it, 10 * 12 + 7, even though editing is still open.
    EXPECT_EQ(BusRecord(*bus).noteNumber.param, 127);
    EXPECT_EQ(editor->octavesField->text(), "10");
    EXPECT_EQ(editor->semitonesField->text(), "7");

    // Switching transposition off sets the transform to none and disables the octave field.
    Click(editor->transposeButton);
    EXPECT_EQ(BusRecord(*bus).noteNumber.transform, TransformType::none);
    EXPECT_FALSE(editor->octavesField->isEnabled());
}

TEST_F(ThruEditor, VelocityLimitsCorrectEachOther)
{
    auto bus = MakeInstrument(korvo::testunits::instrument);
    ASSERT_TRUE(bus);
    Show(*bus);
    // A new bus has no velocity limit, which the editor shows as an unchecked button over the full
    // range.
    EXPECT_FALSE(editor->limitVelocityButton->isChecked());
    EXPECT_EQ(editor->lowerVelocityField->text(), "0");
    EXPECT_EQ(editor->upperVelocityField->text(), "127");

    Click(editor->limitVelocityButton);
    // The cases run in order, and one starts from the limits the one before it left. Lower 100
    // lies over upper 90 and ends at 89, one below it; upper 80 lies under lower 89 and ends at
    // 90, one above it. 300 is cut to 127 first, which is still over 90 and gives 89 again. Once
    // the upper limit is 127, a lower limit of 127 is not over it and stands, so the two may be
    // equal there.
    struct Case {
        const char* what;
        // A pointer to member, so the table names a field and the loop looks it up in the editor
        // that is showing.
        QLineEdit* MIDIThruParamsEditor::*field;
        const char* typed;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"upper 90", &MIDIThruParamsEditor::upperVelocityField, "90", "0", "90"},
        {"lower 100 under 90", &MIDIThruParamsEditor::lowerVelocityField, "100", "89", "90"},
        {"upper 80 over 89", &MIDIThruParamsEditor::upperVelocityField, "80", "89", "90"},
        {"lower 300 stays 127", &MIDIThruParamsEditor::lowerVelocityField, "300", "89", "90"},
        {"upper 300 stays 127", &MIDIThruParamsEditor::upperVelocityField, "300", "89", "127"},
        {"lower 300 stays 127", &MIDIThruParamsEditor::lowerVelocityField, "300", "127", "127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Editing ends in each case, so the fields are read after the editor has had its chance to
        // correct them.
        Type((*editor).*(c.field), c.typed);
        EXPECT_EQ(editor->lowerVelocityField->text().toStdString(), c.lower);
        EXPECT_EQ(editor->upperVelocityField->text().toStdString(), c.upper);
        // The record is held to the same numbers as the text, so a correction that stopped at the
        // fields would fail here.
        EXPECT_EQ(BusRecord(*bus).lowVelocity, std::atoi(c.lower));
        EXPECT_EQ(BusRecord(*bus).highVelocity, std::atoi(c.upper));
    }

    // Off: every velocity passes, and a fresh look shows 0 to 127.
    Click(editor->limitVelocityButton);
    // No limit is stored as 0 and 0, not as 0 and 127. Code that reads the record must not take
    // that pair for a range holding just velocity 0.
    EXPECT_EQ(BusRecord(*bus).lowVelocity, 0);
    EXPECT_EQ(BusRecord(*bus).highVelocity, 0);
    editor->displayDataForBus(*bus);
    EXPECT_FALSE(editor->limitVelocityButton->isChecked());
    EXPECT_EQ(editor->lowerVelocityField->text(), "0");
    EXPECT_EQ(editor->upperVelocityField->text(), "127");
}

TEST_F(ThruEditor, KeyRangeFollowsTheFieldsTheInvertButtonAndTheKeyboard)
{
    auto bus = MakeInstrument(korvo::testunits::instrument);
    ASSERT_TRUE(bus);
    Show(*bus);
    // Note names start at C-1 for note 0, so G9 is (9 + 1) * 12 + 7 = 127 and the two fields span
    // the MIDI notes.
    EXPECT_EQ(editor->startNoteRange->text(), "C-1");
    EXPECT_EQ(editor->endNoteRange->text(), "G9");

    Type(editor->startNoteRange, "C2", false);
    // C2 is (2 + 1) * 12 = 36, and by the same count C4 below is 60.
    EXPECT_EQ(BusRecord(*bus).lowNote, 36);
    Type(editor->endNoteRange, "C4", false);
    EXPECT_EQ(BusRecord(*bus).highNote, 60);
    // A reversed range is refused while typing and restored when editing ends.
    Type(editor->startNoteRange, "E5", false);
    // E5 is note 76, above the end note 60, so neither limit may change in the bus while the text
    // stays in the field.
    EXPECT_EQ(BusRecord(*bus).lowNote, 36);
    EXPECT_EQ(BusRecord(*bus).highNote, 60);
    editor->controlTextDidEndEditing(editor->startNoteRange);
    EXPECT_EQ(editor->startNoteRange->text(), "C2");
    EXPECT_EQ(editor->endNoteRange->text(), "C4");

    Click(editor->invertButton);
    // An inverted range is stored with its ends swapped, low 60 above high 36. A reversed range
    // accepted from the fields would look just the same in the record, so the inversion has to
    // come from the button.
    EXPECT_EQ(BusRecord(*bus).lowNote, 60);
    EXPECT_EQ(BusRecord(*bus).highNote, 36);
    EXPECT_TRUE(editor->invertButton->isChecked());
    EXPECT_TRUE(editor->zoneList()->zoneAtIndex(0)->isInverted());
    editor->tabViews->selectItemAtIndex(0);
    korvo::test::saveScreenshot(*editor->window(), "keys");
}

TEST_F(ThruEditor, TheControllerPopUpAndTheFilterButtons)
{
    auto bus = MakeInstrument(korvo::testunits::instrument);
    ASSERT_TRUE(bus);
    Show(*bus);
    // The default record: everything passes, through six controller transforms.
    EXPECT_EQ(editor->activeControllerPopUp->indexOfSelectedItem(), MIDIThruParamsEditor::kAllControllersItem);
    // While everything passes, the button shows that volume passes but cannot be clicked; changing
    // single controllers takes the custom choice.
    EXPECT_TRUE(editor->volumeButton->isChecked());
    EXPECT_FALSE(editor->volumeButton->isEnabled());

    // This choice filters the system exclusive messages along with the controllers, so buttons of
    // both kinds go off and are locked.
    ChooseControllers(MIDIThruParamsEditor::kNoControllersItem);
    EXPECT_EQ(BusRecord(*bus).filterOutAllControls, 1);
    EXPECT_EQ(BusRecord(*bus).filterOutSysEx, 1);
    for (QCheckBox* b : {editor->volumeButton, editor->sustainPedalButton, editor->sysExButton, editor->mtcButton}) {
        EXPECT_FALSE(b->isChecked());
        EXPECT_FALSE(b->isEnabled());
    }
    // Going to custom lifts the overall filter and unlocks the buttons, but the volume button
    // keeps the off state it was left in. That is why the test has to click it twice below to
    // filter volume.
    ChooseControllers(MIDIThruParamsEditor::kCustomControllersItem);
    EXPECT_EQ(BusRecord(*bus).filterOutAllControls, 0);
    EXPECT_TRUE(editor->volumeButton->isEnabled());
    EXPECT_FALSE(editor->volumeButton->isChecked());
    EXPECT_TRUE(editor->sysExButton->isEnabled());

    // A controller button changes its own transform; a message button its type.
    Click(editor->modWheelButton); // on: mod wheel passes
    Click(editor->volumeButton);   // on
    Click(editor->volumeButton);   // off: volume is filtered
    // Controller 7 is channel volume. Of the transforms in the record, that one alone may filter,
    // and the number streamed on a failure tells which controller broke the rule.
    for (const auto& t : BusRecord(*bus).controlTransforms())
        EXPECT_EQ(t.transform, t.controlNumber == 7 ? TransformType::filterOut : TransformType::none)
            << t.controlNumber;
    Click(editor->pitchBendButton);
    EXPECT_EQ(BusRecord(*bus).pitchBend.transform, TransformType::filterOut);
    // The stored flag has the opposite sense of the button: with the button on, filterOutSysEx is
    // 0.
    Click(editor->sysExButton);
    EXPECT_EQ(BusRecord(*bus).filterOutSysEx, 0);

    // Shown afresh: some button is off, so the choice is custom.
    editor->displayDataForBus(*bus);
    EXPECT_EQ(editor->activeControllerPopUp->indexOfSelectedItem(), MIDIThruParamsEditor::kCustomControllersItem);
    EXPECT_FALSE(editor->volumeButton->isChecked());
    EXPECT_FALSE(editor->pitchBendButton->isChecked());
    editor->tabViews->selectItemAtIndex(1);
    korvo::test::saveScreenshot(*editor->window(), "filters");
}

TEST_F(ThruEditor, TheMapTabShowsOnlyForInstrumentsThatKeepMappings)
{
    auto plain = MakeInstrument(korvo::testunits::instrument);
    auto mapped = MakeInstrument(hostedtest::mappableInstrument);
    ASSERT_TRUE(plain && mapped);
    Show(*mapped);
    ASSERT_EQ(editor->tabViews->numberOfItems(), 3);
    ASSERT_TRUE(editor->mapView);
    EXPECT_EQ(editor->mapView->tag(), MIDIParamCocoaUI::kMapViewTag);
    EXPECT_TRUE(editor->mapView->implementsMIDIMap());
    EXPECT_EQ(editor->mapView->numberOfRows(), 1);
    editor->tabViews->selectItemAtIndex(2);
    korvo::test::saveScreenshot(*editor->window(), "map");

    // The same editor is filled again, so a tab left from the mapped instrument would show here.
    // The map view goes with its tab and is made again for the next mapped bus, so a pointer to it
    // must not be kept across displayDataForBus.
    editor->displayDataForBus(*plain);
    EXPECT_EQ(editor->tabViews->numberOfItems(), 2);
    EXPECT_EQ(editor->mapView, nullptr);
    editor->displayDataForBus(*mapped);
    EXPECT_EQ(editor->tabViews->numberOfItems(), 3);
    EXPECT_TRUE(editor->mapView->implementsMIDIMap());
}

TEST_F(ThruEditor, AChannelDeselectedSilencesASourcesNotesOnIt)
{
    auto bus = MakeInstrument(korvo::testunits::instrument);
    ASSERT_TRUE(bus);
    Show(*bus);
    hostedtest::VirtualSource keyboard("thru keyboard"); // appears after the editor was filled
    // The source is chosen in the editor's pop-up, filled afresh as it opens.
    korvo::app::NotificationCenter::defaultCenter().post(ui::PopUpButton::willPopUpNotification,
                                                         editor->midiSourcePopup);
    // Stays -1 when no item carries the keyboard's endpoint, and the assertion below then stops
    // the test before a wrong item is selected. The scan begins at the first source item, past the
    // fixed ones, and skips items without a profile.
    int found = -1;
    for (int i = MIDIEndpointPopup::kFirstSourceIndex; i < editor->midiSourcePopup->numberOfItems(); ++i)
        if (const auto p = MIDIEndpointPopup::profileOfItemAtIndex(*editor->midiSourcePopup, i);
            p && p->endpoint() == keyboard.endpoint)
            found = i;
    ASSERT_GE(found, 0);
    editor->midiSourcePopup->selectItemAtIndex(found);
    editor->iaSourceSelected(ui::Sender{editor->midiSourcePopup, nullptr});
    EXPECT_EQ(bus->endpoint(), keyboard.endpoint);
    Start();

    // The instrument plays what its source sent once a cycle's time is a period
    // past the message's (its stamp, the real time it was sent, plus the source's
    // delay as estimated). The manual clock advances a period a cycle, as fast as
    // the test cycles it, and lags the real time on a busy machine: the cycles go
    // on until what was sent last is due.
    CAEMIDIController* source = CAEMIDIControllerList::Get().GetControllerForEndpoint(keyboard.endpoint);
    ASSERT_TRUE(source);
    const CAESession& session = *mMaster->getSession();
    float peak = 0;
    // Runs one cycle and keeps the largest magnitude the output has shown since peak was last
    // reset.
    auto cycle = [&] {
        Cycle();
        peak = std::max(peak, std::abs(Output(0)));
    };
    // Runs cycles until the message just sent is due. The due time is worked out once, on entry,
    // so this has to be called after the send.
    auto untilDue = [&] {
        const std::uint64_t due = source->GetTimeFilter().GetFilteredTime() + session.GetBufferPeriodHostTime();
        while (session.GetRenderTimeStamp().hostTime < due) {
            const std::uint64_t before = session.GetRenderTimeStamp().hostTime;
            cycle();
            // With a clock that stands still the loop would not end. The assertion leaves the
            // lambda but not the test, which goes on with the failure recorded.
            ASSERT_GT(session.GetRenderTimeStamp().hostTime, before) << "the session's cycles do not advance";
        }
    };
    // Plays note 60 on a channel counted from 0 and returns the loudest output it caused. For
    // channel 1 the status bytes are 0x91 to start the note and 0x81 to end it. The final run lets
    // the note die away, so that its tail is not measured with the next one.
    auto heard = [&](std::uint8_t channel) {
        peak = 0;
        keyboard.send(std::uint8_t(0x90 | channel), 60, 127);
        untilDue();
        for (int i = 0; i < 6; ++i)
            cycle();
        // Taken before the note ends, because the cycles that follow go on raising peak.
        const float heardPeak = peak;
        keyboard.send(std::uint8_t(0x80 | channel), 60, 0);
        untilDue();
        Run(6);
        return heardPeak;
    };
    // A new instrument hears channel 1 only.
    EXPECT_GT(heard(0), 0.5f);
    // Silence says something here because heard() has waited until the message was due; a note not
    // yet delivered would be silent too.
    EXPECT_LT(heard(1), 1e-6f);

    editor->channelMatrix->cell(1)->click(); // channel 2 on
    EXPECT_GT(heard(1), 0.5f);
    editor->channelMatrix->cell(0)->click(); // channel 1 off
    EXPECT_LT(heard(0), 1e-6f);
    // Channel 2 is measured again to show that switching channel 1 off left it alone.
    EXPECT_GT(heard(1), 0.5f);
}

} // namespace
