// The parameter MIDI-map view on units that keep mappings: its rows, sorting,
// the editor adding and removing mappings, learning from a MIDI message, the
// editor's checks, and following the unit's parameters.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIParamCocoaUIView.h"
#include "support/MappingUnits.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/audiounit/Unit.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace au = korvo::au;
namespace ui = korvo::ui;
using Mapping = au::ParameterMIDIMapping;
using namespace std::chrono_literals;

// Reads the mappings straight from the unit, so a test can compare what the unit holds with what
// the view shows. A failed size query gives an empty list, the same as a unit without mappings.
std::vector<Mapping> UnitMappings(au::Unit& unit)
{
    std::uint32_t size = 0;
    bool writable = false;
    if (unit.getPropertyInfo(au::property::allParameterMIDIMappings, au::Scope::global, 0, &size, &writable) != 0)
        return {};
    // The size comes in bytes, so it is divided by the record size to get the count. With no
    // records the second call is skipped, as there is nothing to fetch.
    std::vector<Mapping> records(size / sizeof(Mapping));
    if (!records.empty())
        unit.getProperty(au::property::allParameterMIDIMappings, au::Scope::global, 0, records.data(), &size);
    return records;
}

class MIDIMapView : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the unit
        // and the view without checking them again.
        unit = hostedtest::open(hostedtest::mappable);
        ASSERT_TRUE(unit);
        view = MIDIParamCocoaUI().uiViewForAudioUnit(unit.get(), {600, 400});
        ASSERT_TRUE(view);
        view->show();
    }
    void TearDown() override
    {
        // The view works on the unit through a raw pointer, so it goes first, while the unit is
        // still open and before the base class cleans up.
        view.reset();
        korvo::test::OffscreenTest::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> Rows() const
    {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int r = 0; r < view->numberOfRows(); ++r)
            rows.emplace_back(view->objectValue("parameter", r).toString().toStdString(),
                              view->objectValue("element", r).toString().toStdString());
        return rows;
    }
    std::string Cell(const std::string& column, int row) const
    {
        return view->objectValue(column, row).toString().toStdString();
    }
    // Finds a row by its texts, since sorting or a rebuild can move it. It gives -1 when no row
    // matches.
    int RowOf(const std::string& parameter, const std::string& element) const
    {
        const auto rows = Rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == std::pair(parameter, element))
                return int(i);
        return -1;
    }
    void SelectRow(int row) { view->parameterMapTableView()->selectRow(row); }
    // Selects the item first and then calls the view's action itself with the pop-up as sender, so
    // the action finds the new choice in place.
    void Choose(ui::PopUpButton* popup, int index, void (MIDIParamCocoaUIView::*action)(const ui::Sender&))
    {
        popup->selectItemAtIndex(index);
        (view.get()->*action)(ui::Sender{popup, nullptr});
    }
    void Type(QLineEdit* field, const char* text)
    {
        field->setText(text);
        // Setting the text from code does not make Qt report finished editing, so the signal is
        // sent by hand to run the checks of the field.
        Q_EMIT field->editingFinished();
    }
    // Waits for the unit's change reports to reach the view.
    void Settle() { korvo::app::runFor(300ms); }

    // Members are destroyed in reverse order, so declaring the unit first makes it outlive the
    // view even without TearDown.
    std::unique_ptr<au::Unit> unit;
    std::unique_ptr<MIDIParamCocoaUIView> view;
};

TEST(MIDIMapViewFactory, AUnitWithoutMappingsGivesAnInertView)
{
    EXPECT_EQ(MIDIParamCocoaUI::interfaceVersion(), 0u);
    EXPECT_EQ(MIDIParamCocoaUI::description(), "MIDI Param Cocoa UI");
    auto unit = hostedtest::open(hostedtest::unmappable);
    ASSERT_TRUE(unit);
    auto view = MIDIParamCocoaUI().uiViewForAudioUnit(unit.get(), {10, 10});
    ASSERT_TRUE(view);
    // A unit that keeps no mappings still gets a view object, but one with no rows and no unit
    // attached, so callers have to ask implementsMIDIMap and not test for null.
    EXPECT_FALSE(view->implementsMIDIMap());
    EXPECT_EQ(view->numberOfRows(), 0);
    EXPECT_EQ(view->getAU(), nullptr);
}

TEST_F(MIDIMapView, RowsComeByScopeThenParameterThenElement)
{
    EXPECT_TRUE(view->implementsMIDIMap());
    // Global comes before the input scope, then Level before Steps, and within a parameter element
    // 0 before 1. Other tests rely on row 0 being Cutoff.
    EXPECT_EQ(Rows(), (std::vector<std::pair<std::string, std::string>>{{"Cutoff", "Global"},
                                                                         {"Level", "Input:0"},
                                                                         {"Level", "Input:1"},
                                                                         {"Steps", "Input:0"},
                                                                         {"Steps", "Input:1"}}));
    EXPECT_EQ(Cell("currentValue", 0), "1000 Hz");
    EXPECT_EQ(Cell("currentValue", 3), "2");
    EXPECT_EQ(Cell("eventType", 0), "");
    // The first row is shown in the editor, ready for a new mapping.
    EXPECT_EQ(view->paramInfoBox->title().toStdString(), "Parameter Map info for Cutoff");
    EXPECT_EQ(view->eventTypeTab->indexOfSelectedItem(), MIDIParamCocoaUIView::kNoneTab);
    EXPECT_EQ(view->channelNumberMenu->titleOfSelectedItem(), "Any");
    // No event type is chosen yet, so there is nothing to add; learning needs no such choice and
    // is offered at once.
    EXPECT_FALSE(view->addMappingButton()->isEnabled());
    EXPECT_TRUE(view->hotMappingButton()->isEnabled());
    korvo::test::saveScreenshot(*view, "rows");
}

TEST_F(MIDIMapView, ClickingAColumnSortsItAndAgainReversesIt)
{
    SelectRow(1); // Level, Input:0
    // Ascending by element gives Global, Input:0 twice, then Input:1 twice. The equal texts keep
    // Level before Steps, which puts Steps at row 2.
    view->tableViewDidClickColumn("element");
    EXPECT_FALSE(view->sortDescending());
    EXPECT_EQ(Cell("element", 0), "Global");
    EXPECT_EQ(Cell("element", 1), "Input:0");
    EXPECT_EQ(Cell("parameter", 2), "Steps"); // a stable sort keeps the build order within equal texts
    QHeaderView* header = view->parameterMapTableView()->treeView()->header();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The editor shows the row now at the selected index.
    EXPECT_EQ(view->selectedMap(), view->getParameterMapAtRow(1));

    // The second click on the same column turns the order round, so the single Global row moves
    // from index 0 to index 4.
    view->tableViewDidClickColumn("element");
    EXPECT_TRUE(view->sortDescending());
    EXPECT_EQ(Cell("element", 0), "Input:1");
    EXPECT_EQ(Cell("element", 4), "Global");
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The selection stays at index 1 while the rows move under it, so the editor has to switch to
    // the row that landed there.
    EXPECT_EQ(view->selectedMap(), view->getParameterMapAtRow(1));

    // A different column starts ascending again; the descending state of the previous column does
    // not carry over.
    view->tableViewDidClickColumn("parameter");
    EXPECT_FALSE(view->sortDescending());
    EXPECT_EQ(Cell("parameter", 0), "Cutoff");
    EXPECT_EQ(header->sortIndicatorSection(), view->parameterMapTableView()->columnWithIdentifier("parameter"));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(MIDIMapView, TheEditorAddsAndRemovesAMappingOfTheUnit)
{
    // The row number is kept through the add, the rebuild and the removal, so the checks below
    // also show that a rebuild leaves the order as it was.
    const int row = RowOf("Steps", "Input:1");
    SelectRow(row);
    // The event type comes first because it brings up the tab whose signal and controller number
    // are chosen next.
    Choose(view->eventTypeMenu, 1, &MIDIParamCocoaUIView::selectEventType); // Controller
    EXPECT_EQ(view->eventTypeTab->indexOfSelectedItem(), 1);
    Choose(view->eventControllerSignalType, 1, &MIDIParamCocoaUIView::eventControllerSignalSelect); // On Value
    // A named controller fills in its number and locks the field; the "Other" item unlocks it
    // again, as a later test shows.
    Choose(view->eventControllerDefinedMenu, 3, &MIDIParamCocoaUIView::definedControllerSelect);  // Volume
    EXPECT_EQ(view->eventControllerID->text().toStdString(), "7");
    EXPECT_TRUE(view->eventControllerID->isReadOnly());
    // The menu index counts from 0, so index 1 is channel 2, and the record's status becomes 0xB0
    // + 1 = 0xB1.
    Choose(view->channelNumberMenu, 1, &MIDIParamCocoaUIView::channelSelect); // channel 2
    ASSERT_TRUE(view->addMappingButton()->isEnabled());
    view->addMappingButton()->click();

    auto records = UnitMappings(*unit);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].scope, 1u);
    EXPECT_EQ(records[0].element, 1u);
    EXPECT_EQ(records[0].parameterID, hostedtest::param::steps);
    EXPECT_EQ(records[0].status, 0xB1);
    EXPECT_EQ(records[0].data1, 7);
    EXPECT_EQ(records[0].flags, 0x30u);
    // These texts are checked before the run loop turns, so the click itself has to update the
    // row, without waiting for the unit's report.
    EXPECT_EQ(Cell("eventType", row), "Controller");
    EXPECT_EQ(Cell("signal", row), "On Value");
    // A mapped row can be cleared but not mapped a second time, so the two buttons trade their
    // states.
    EXPECT_TRUE(view->removeMappingButton()->isEnabled());
    EXPECT_FALSE(view->addMappingButton()->isEnabled());

    // The unit reports its changed list: the rows are rebuilt and keep it.
    Settle();
    EXPECT_EQ(Cell("eventType", row), "Controller");
    EXPECT_EQ(Cell("channel", row), "2");
    // The mapping belongs to element 1 alone; the same parameter on element 0 must stay empty
    // after the rebuild.
    EXPECT_EQ(Cell("eventType", RowOf("Steps", "Input:0")), "");
    korvo::test::saveScreenshot(*view, "mapped");

    view->removeMappingButton()->click();
    EXPECT_TRUE(UnitMappings(*unit).empty());
    EXPECT_EQ(Cell("eventType", row), "");
    Settle();
    EXPECT_FALSE(view->removeMappingButton()->isEnabled());
    EXPECT_TRUE(view->hotMappingButton()->isEnabled());
}

TEST_F(MIDIMapView, ALearnTakesTheNextMessageForTheSelectedParameterOnItsOwnElement)
{
    const int row = RowOf("Level", "Input:1");
    SelectRow(row);
    view->hotMappingButton()->click();
    EXPECT_TRUE(view->isLearning());
    EXPECT_TRUE(view->hotMappingButton()->isChecked());
    // Adding by hand is closed off while a learn is pending, so the row cannot get a mapping both
    // ways.
    EXPECT_FALSE(view->addMappingButton()->isEnabled());

    // The message arrives outside a render. Its status 0xB3 is a controller on channel 3 + 1 = 4,
    // and 20 is the controller number.
    unit->midiEvent(0xB3, 20, 64, 0);
    // The view hears of the learned mapping through the run loop, so the test turns it until the
    // learn ends, for at most 5 seconds.
    ASSERT_TRUE(korvo::app::runUntil([&] { return !view->isLearning(); }, 5s));
    EXPECT_EQ(Cell("eventType", row), "Controller");
    EXPECT_EQ(Cell("controllerID", row), "20");
    EXPECT_EQ(Cell("channel", row), "4");
    // Element 0 of the same parameter did not learn it.
    EXPECT_EQ(Cell("eventType", RowOf("Level", "Input:0")), "");
    EXPECT_FALSE(view->hotMappingButton()->isChecked());
    // The row now has a mapping, so learning is closed until that mapping is removed.
    EXPECT_FALSE(view->hotMappingButton()->isEnabled());
    EXPECT_TRUE(view->removeMappingButton()->isEnabled());
    // The editor follows the learned mapping too, not just the table row.
    EXPECT_EQ(view->eventTypeMenu->titleOfSelectedItem(), "Controller");
    EXPECT_EQ(view->eventControllerID->text().toStdString(), "20");
    const auto records = UnitMappings(*unit);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].element, 1u);
}

// An instrument hears its MIDI at the start of a render, where the unit
// announces nothing: the learn completed in the unit but the view waited for
// a change report that never came, and its learn button stayed pressed.
TEST_F(MIDIMapView, ALearnCompletesWhenTheUnitHearsTheMessageDuringARender)
{
    const int row = RowOf("Cutoff", "Global");
    SelectRow(row);
    view->hotMappingButton()->click();
    ASSERT_TRUE(view->isLearning());
    {
        // The section marks the code in these braces as running inside a render. It has to end
        // before the run loop turns below, or the view's own work would count as part of the
        // render.
        au::RenderDomain::Section render;
        ASSERT_EQ(unit->midiEvent(0xB1, 74, 64, 0), korvo::status::ok);
    }
    // No report comes from the unit here, so the view has to find the finished learn by itself.
    ASSERT_TRUE(korvo::app::runUntil([&] { return !view->isLearning(); }, 5s));
    EXPECT_EQ(Cell("eventType", row), "Controller");
    EXPECT_EQ(Cell("controllerID", row), "74");
    EXPECT_EQ(Cell("channel", row), "2");
    EXPECT_FALSE(view->hotMappingButton()->isChecked());
    ASSERT_EQ(UnitMappings(*unit).size(), 1u);
    EXPECT_EQ(UnitMappings(*unit)[0].data1, 74);
}

TEST_F(MIDIMapView, SelectingAnotherRowCancelsAPendingLearn)
{
    SelectRow(RowOf("Cutoff", "Global"));
    view->hotMappingButton()->click();
    ASSERT_TRUE(view->isLearning());
    // The selection change alone has to cancel, both in the view and in the unit; the message sent
    // afterwards proves the second part.
    SelectRow(RowOf("Level", "Input:0"));
    EXPECT_FALSE(view->isLearning());
    EXPECT_FALSE(view->hotMappingButton()->isChecked());
    // The unit learns nothing from a later message.
    unit->midiEvent(0xB0, 11, 64, 0);
    // That nothing was learned can be shown only after giving a late report time to arrive; an
    // immediate check would pass too early.
    Settle();
    EXPECT_TRUE(UnitMappings(*unit).empty());
    EXPECT_EQ(Cell("eventType", 0), "");

    // Pressing learn again cancels too.
    view->hotMappingButton()->click();
    ASSERT_TRUE(view->isLearning());
    // The button works as a switch: a second press while learning withdraws the request instead of
    // starting another.
    view->hotMappingButton()->click();
    EXPECT_FALSE(view->isLearning());
    // A different controller number from the one before keeps the two halves of the test apart if
    // one of them does learn.
    unit->midiEvent(0xB0, 12, 64, 0);
    Settle();
    EXPECT_TRUE(UnitMappings(*unit).empty());
}

TEST_F(MIDIMapView, TheEditorChecksItsFields)
{
    // A range with an empty field refuses a learn.
    view->mapRangeEnableButton->click();
    EXPECT_TRUE(view->minRangeField->isEnabled());
    // Only the lower end is filled in, so the range is still incomplete when the learn is asked
    // for.
    view->minRangeField->setText("100");
    view->hotMappingButton()->click();
    EXPECT_FALSE(view->isLearning());
    // The click checks the button before the view refuses, so the view has to uncheck it again.
    EXPECT_FALSE(view->hotMappingButton()->isChecked());
    EXPECT_EQ(view->warningText(), "Specify parameter range");
    EXPECT_FALSE(view->invalidRangeImage->isHidden());

    // Turning the range on while learning switches it off again.
    view->mapRangeEnableButton->click(); // off
    view->hotMappingButton()->click();
    ASSERT_TRUE(view->isLearning());
    view->mapRangeEnableButton->click();
    EXPECT_FALSE(view->mapRangeEnableButton->isChecked());
    EXPECT_TRUE(view->minRangeField->text().isEmpty());
    // Ends the pending learn, which would otherwise keep the add button disabled for the steps
    // below.
    view->hotMappingButton()->click();

    // Number fields stay within 0-127.
    Choose(view->eventTypeMenu, 1, &MIDIParamCocoaUIView::selectEventType);
    // "Other" leaves the number to the user, so the field becomes editable and the check of its
    // limits matters.
    Choose(view->eventControllerDefinedMenu, 5, &MIDIParamCocoaUIView::definedControllerSelect); // Other
    EXPECT_FALSE(view->eventControllerID->isReadOnly());
    // 200 lies above the range and becomes 127; the -3 typed below lies under it and becomes 0.
    Type(view->eventControllerID, "200");
    EXPECT_EQ(view->eventControllerID->text().toStdString(), "127");
    Type(view->eventPatchID, "-3");
    EXPECT_EQ(view->eventPatchID->text().toStdString(), "0");

    // Adding a note mapping without its number is refused.
    Choose(view->eventTypeMenu, 0, &MIDIParamCocoaUIView::selectEventType);
    // "Specified" asks for a note number, and none has been typed, so the add has to stop with a
    // warning before it reaches the unit.
    Choose(view->eventNoteDefinedMenu, 1, &MIDIParamCocoaUIView::definedNoteSelect); // Specified
    view->addMappingButton()->click();
    EXPECT_EQ(view->warningText(), "Specify note ID");
    EXPECT_TRUE(UnitMappings(*unit).empty());
    korvo::test::saveScreenshot(*view, "warning");

    // A range beyond the parameter's limits is brought back to them.
    view->mapRangeEnableButton->click();
    // The editor still shows Cutoff, whose limits are 20 and 20000: an upper end of 50000 becomes
    // 20000 and a lower end of 1 becomes 20.
    Type(view->minRangeField, "5");
    Type(view->maxRangeField, "50000");
    EXPECT_EQ(view->maxRangeField->text().toStdString(), "20000");
    Type(view->minRangeField, "1");
    EXPECT_EQ(view->minRangeField->text().toStdString(), "20");
}

TEST_F(MIDIMapView, AMovedParameterRefreshesTheRowOfItsElement)
{
    // The address names element 1 explicitly, so the change must refresh that row and leave the
    // one for element 0 alone.
    const au::ParameterAddress level1{unit.get(), hostedtest::param::level, au::Scope::input, 1};
    au::setParameterAndNotify(nullptr, nullptr, level1, -6.0f);
    // The row is looked up afresh on each poll and the wait ends when its old text is gone; the
    // exact new text is checked afterwards.
    ASSERT_TRUE(korvo::app::runUntil([&] { return Cell("currentValue", RowOf("Level", "Input:1")) != "0.0 dB"; }, 5s));
    EXPECT_EQ(Cell("currentValue", RowOf("Level", "Input:1")), "-6.0 dB");
    EXPECT_EQ(Cell("currentValue", RowOf("Level", "Input:0")), "0.0 dB");
}

// A controller message that an instrument's mapping applies moves the
// parameter during a render, where the unit announces nothing: the value
// column kept showing the old value.
TEST_F(MIDIMapView, AParameterMovedByItsMappingInARenderShowsItsNewValue)
{
    // SetUp's view still refers to the unit about to be replaced, so it goes before the assignment
    // destroys that unit.
    view.reset();
    unit = hostedtest::open(hostedtest::mappableInstrument);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->initialize(), korvo::status::ok);
    Mapping m;
    m.parameterID = 0;
    m.status = 0xB0;
    m.data1 = 7;
    // The mapping is added before the view exists, so the view starts out with a mapped parameter
    // and sees no change to the list later.
    ASSERT_EQ(unit->set(au::property::addParameterMIDIMapping, au::Scope::global, 0, m), korvo::status::ok);
    view = MIDIParamCocoaUI().uiViewForAudioUnit(unit.get(), {600, 400});
    ASSERT_TRUE(view);
    view->show();
    const int row = RowOf("Volume", "Global");
    ASSERT_GE(row, 0);
    // The starting text is remembered and compared, so the wait does not depend on how the unit
    // formats its values.
    const std::string before = Cell("currentValue", row);

    korvo::AudioBuffer buffers[2];
    korvo::BufferList list{2, buffers};
    korvo::TimeStamp time;
    time.flags = korvo::timeStampFlags::sampleTimeValid;
    // The message is sent before the render because the unit applies it at the start of one; until
    // then the parameter keeps its old value.
    ASSERT_EQ(unit->midiEvent(0xB0, 7, 127, 0), korvo::status::ok);
    au::RenderFlags flags = 0;
    // One short render of 64 frames is enough to apply the message; the sound itself is not looked
    // at.
    ASSERT_EQ(unit->render(&flags, time, 0, 64, list), korvo::status::ok);
    ASSERT_TRUE(korvo::app::runUntil([&] { return Cell("currentValue", row) != before; }, 5s)) << before;
    // Reading the unit directly tells a wrong value from a wrong text: the highest controller
    // value, 127, has to arrive as 1.0.
    au::Float32 value = 0;
    ASSERT_EQ(unit->getParameter(0, au::Scope::global, 0, value), korvo::status::ok);
    EXPECT_EQ(value, 1.0f);
    // The view is dropped before the unit is uninitialized so that it does not watch a unit being
    // shut down. The reset in TearDown then finds an empty pointer and does nothing.
    view.reset();
    ASSERT_EQ(unit->uninitialize(), korvo::status::ok);
}

} // namespace
