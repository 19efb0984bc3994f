// The channel layout strip and the channel sub-editors, owned by a scripted
// owner over an output bus of the virtual device: cell widths, clicks, the
// rule for giving up a connection, the channel-count pop-up, the audio-input
// page, adding and removing elements of a dynamic side (the first one of an
// empty side included), the General MIDI instrument's mix/send editor, and
// the default track names.

#include "Sources/source_editors/editors/AUChannelLayoutView.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "Sources/source_editors/editors/SideChainEditor.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "platform/ui/Matrix.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <set>

namespace {

namespace ui = korvo::ui;
using ConfigProfile = AUChannelConfigurationProfile;
using Data = AUConfigurationData;

// A fixed output profile of these elements.
std::shared_ptr<ConfigProfile> FixedProfile(std::vector<std::int64_t> elements)
{
    // Built without a unit, so the profile keeps its constructor's defaults; the tests look its
    // elements up with isInput false.
    auto profile = std::make_shared<ConfigProfile>();
    for (const auto c : elements)
        profile->addElementWithNumChannels(c);
    return profile;
}

// A side read from a unit of the tests.
std::shared_ptr<ConfigProfile> UnitProfile(const korvo::au::ComponentDescription& unit, bool input)
{
    // Limits come from the unit here. The input side of dynamicSideChain, for one, reads as
    // dynamic with a maximum of 4 channels, which the adding tests rely on.
    return ConfigProfile::initWithAudioUnit(modeltest::openUnit(unit), input);
}

// The owner of a sub-editor, as the sheets answer: types from the data, the
// channel rule without a unit for dynamic sides, chosen counts otherwise.
class ScriptedOwner : public AUEditorDataSource {
public:
    // Returns whatever mData holds at the time of the call, so a test that assigns a fresh
    // Data::init() between two Show calls gives the next editor empty data.
    std::shared_ptr<Data> data() const override { return mData; }
    const CAAudioUnit* au() const override { return nullptr; }
    std::string auName() const override { return "Test Unit"; }
    MasterBus* masterBus() const override { return master; }
    Track* track() const override { return nullptr; }
    std::int64_t typeOfElementAtIndex(std::int64_t index, bool isInput) override
    {
        return mData->typeOfDataObjectForElement(index, isInput);
    }
    // Locks go by index alone and ignore the side, which suffices while a test shows one side at a
    // time.
    bool elementIsEditableAtIndex(std::int64_t index, bool) override { return !locked.count(index); }
    bool elementIsChainAtIndex(std::int64_t, bool) override { return false; }
    // Derived from the allowed counts so that the two answers cannot disagree: no list and an
    // empty list both mean not editable. A list of one count still answers true, although the
    // pop-up is expected to be disabled then.
    bool numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput) override
    {
        const auto allowed = allowedChannelsOfElementAtIndex(index, isInput);
        return allowed && !allowed->empty();
    }
    std::optional<std::vector<std::int64_t>> allowedChannelsOfElementAtIndex(std::int64_t index, bool isInput) override
    {
        // Scripted counts replace the rule for every index and both sides until the test clears or
        // changes them.
        if (fixedCounts)
            return fixedCounts;
        // The rule takes raw pointers, so these locals keep both profiles alive during the call.
        const auto in = mData->profileForInput(true);
        const auto out = mData->profileForInput(false);
        // The null is the unit, the 2 the largest candidate and the last false says the main
        // element is not locked. An input side {2, 2} of maximum 4 thus gets {1, 2} for element 1,
        // and 4 is never offered.
        return SideChainEditor::allowedChannelsOfElementAtIndex(index, in.get(), out.get(), nullptr, 2, isInput,
                                                                false);
    }
    void setNumChannels(std::int64_t channels, std::int64_t index, bool isInput) override
    {
        // Writes into the profile object that the test passed to Show, so a test can check the
        // result on its own pointer.
        mData->profileForInput(isInput)->setNumChannels(channels, index);
    }

    std::shared_ptr<Data> mData = Data::init();
    // Not owned. It must be set again whenever the fixture makes a new master bus.
    MasterBus* master = nullptr;
    std::set<std::int64_t> locked;
    std::optional<std::vector<std::int64_t>> fixedCounts;
};

// Fixture that joins the scripted owner, the editors and a window on a virtual device. A test
// fills mOwner first, then calls Show, then acts on the returned editor and checks mOwner.mData or
// the profile.
class SubEditorTest : public sourcetest::SourceSession {
protected:
    static void SetUpTestSuite()
    {
        SourceSession::SetUpTestSuite();
        editortest::registerEditorTestUnits();
    }
    void SetUp() override
    {
        SourceSession::SetUp();
        // Eight inputs, so that an element may be fed from channels 4 and 5.
        mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(
            modeltest::deviceConfig("sub-editors-" + std::to_string(++sDevices), {8}, {2}));
        // Comes after the device is in place and before mMaster is read for the owner on the next
        // line.
        MakeOutput();
        mOwner.master = mMaster.get();
        mWindow.setContentSize({520, 260});
        mWindow.show();
    }
    void TearDown() override
    {
        // The editors go first, while the owner they were configured with and the base fixture's
        // master bus and device still exist.
        mEditors.reset();
        SourceSession::TearDown();
    }

    // The side's profile in the data, and the editor for it, shown in the window.
    BasicAUChannelSubEditor& Show(std::shared_ptr<ConfigProfile> profile, bool sideChain = false)
    {
        // The data must hold the profile before the editor is configured, because the owner
        // answers the channel rule from mData. Tests that show a second profile call cleanup on
        // the earlier editor and replace mData beforehand.
        mOwner.mData->setProfile(profile);
        BasicAUChannelSubEditor& editor = profile->isInput() ? *mEditors->getInputEditorForProfile(*profile)
                                                             : *mEditors->getOutputEditorForProfile(*profile);
        placeEditorView(*mWindow.contentView(), *editor.editorView(), {25, 10});
        // The same editor serves both modes. In side-chain mode the track button reads "As Track"
        // and a locked element 0 is passed over for element 1.
        if (sideChain)
            editor.configureSideChainEditorForProfile(profile, &mOwner);
        else
            editor.configureAUEditorForProfile(profile, &mOwner);
        return editor;
    }
    static void Choose(ui::Matrix& matrix, int tag)
    {
        // A click, not a change of selection from code, so that the editor reacts as it would to
        // the user.
        matrix.cellWithTag(tag)->click();
    }
    static std::vector<std::string> Titles(const ui::PopUpButton& popup)
    {
        std::vector<std::string> titles;
        for (int i = 0; i < popup.numberOfItems(); ++i)
            titles.push_back(popup.itemAtIndex(i)->title());
        return titles;
    }

    // Numbers the device names, so that each test of a run gets a device name of its own.
    static inline int sDevices = 0;
    ScriptedOwner mOwner;
    // Held by pointer so that TearDown can destroy the editors ahead of the other members.
    std::unique_ptr<AUEditorViewController> mEditors = std::make_unique<AUEditorViewController>();
    ui::Window mWindow;
};

// --- the layout strip ----------------------------------------------------------------------------------

class StripSource : public AUChannelLayoutViewDataSource {
public:
    bool layoutViewIsDynamic(AUChannelLayoutView&) override { return dynamic; }
    std::int64_t totalChannelCountInLayoutView(AUChannelLayoutView&) override
    {
        // Summed from elements on each call, so the total always agrees with the per-element
        // counts a test sets.
        std::int64_t total = 0;
        for (const auto c : elements)
            total += c;
        return total;
    }
    std::int64_t maxChannelCountInLayoutView(AUChannelLayoutView&) override { return maximum; }
    std::int64_t numElementsInLayoutView(AUChannelLayoutView&) override { return std::int64_t(elements.size()); }
    std::int64_t numChannelsForElementAtIndex(std::int64_t i, AUChannelLayoutView&) override
    {
        return elements[std::size_t(i)];
    }
    std::string nameOfElementAtIndex(std::int64_t i, AUChannelLayoutView&) override { return "E" + std::to_string(i); }
    std::int64_t typeOfElementAtIndex(std::int64_t, AUChannelLayoutView&) override { return 3; }
    bool elementIsEditableAtIndex(std::int64_t i, AUChannelLayoutView&) override { return i != 0 || !lockFirst; }
    bool drawChainIconForElementAtIndex(std::int64_t, AUChannelLayoutView&) override { return false; }
    // The selection stays at 0 whatever is clicked; clicks are only recorded in clicked.
    std::int64_t selectedElementInLayoutView(AUChannelLayoutView&) override { return 0; }
    void selectElementAtIndex(std::int64_t i, AUChannelLayoutView&) override { clicked.push_back(i); }

    std::vector<std::int64_t> elements{2};
    bool dynamic = false;
    std::int64_t maximum = 0;
    bool lockFirst = false;
    std::vector<std::int64_t> clicked;
};

TEST_F(SubEditorTest, TheLayoutStripsCellsTheirCapAndItsClicks)
{
    StripSource source;
    // Not deleted in the test: the content view is its parent.
    auto* strip = new AUChannelLayoutView({{0, 0}, {300, 60}}, mWindow.contentView());
    korvo::test::render(*strip); // no data source: an empty outline, nothing to divide by
    strip->setDataSource(&source);
    // Two cells of 60 take 120 of the 300 points, so the width here is the cap and not a share of
    // the strip.
    EXPECT_EQ(strip->cellWidth(), 60);
    source.elements = {2, 2, 2, 2};
    strip->setDataSource(&source);
    // Eight cells at the cap would need 480 points. At 36 they take 288 and fit into 300.
    EXPECT_EQ(strip->cellWidth(), 36);

    // A dynamic side of maximum 8 with one stereo element shows 8 cells.
    source.elements = {2};
    source.dynamic = true;
    source.maximum = 8;
    strip->setDataSource(&source);
    // The maximum decides the cells of a dynamic side: the one element covers 2 of them and the
    // other 6 show the room left.
    EXPECT_EQ(strip->shownChannels(), 8);
    EXPECT_EQ(strip->elementWidth(0), 2 * strip->cellWidth());

    // Fixed 2 + 1: a click on the locked first element is reported; one in the
    // name band above the strip is not.
    source = StripSource{};
    // The assignment above resets every field, recorded clicks included, but keeps the object's
    // address, so the strip's pointer to it stays valid.
    source.elements = {2, 1};
    source.lockFirst = true;
    strip->setDataSource(&source);
    // Heights count upwards from the bottom edge: 20 falls on the cells, 50 of 60 in the name
    // band.
    editortest::mouse(*strip, QEvent::MouseButtonPress, {strip->elementX(0) + 10, 20});
    editortest::mouse(*strip, QEvent::MouseButtonPress, {strip->elementX(1) + 10, 50});
    EXPECT_EQ(source.clicked, (std::vector<std::int64_t>{0}));
    korvo::test::saveScreenshot(*strip, "layout-strip");
}

// --- giving up a connection ----------------------------------------------------------------------------

TEST_F(SubEditorTest, TheOnlyOutputStaysATrackAndSideChainsMayAllGo)
{
    auto one = FixedProfile({2});
    // Types are set before Show, since the editor takes its state from the data when it is
    // configured.
    mOwner.mData->setTypeOfDataObject(Data::kTrack, 0, false);
    BasicAUChannelSubEditor& editor = Show(one);
    EXPECT_FALSE(editor.sourceMatrix->isCellEnabled(Data::kNone));
    EXPECT_EQ(editor.sourceMatrix->selectedTag(), Data::kTrack);
    EXPECT_EQ(editor.sourceTabView->selectedIdentifier(), "3");
    EXPECT_EQ(editor.destinationName->text().toStdString(), "Track 1");
    korvo::test::saveScreenshot(mWindow, "fixed-output-editor");

    // Two tracks: the first may become none, after which the second may not.
    editor.cleanup();
    mOwner.mData = Data::init();
    auto two = FixedProfile({2, 2});
    mOwner.mData->setTypeOfDataObject(Data::kTrack, 0, false);
    mOwner.mData->setTypeOfDataObject(Data::kTrack, 1, false);
    BasicAUChannelSubEditor& again = Show(two);
    EXPECT_TRUE(again.sourceMatrix->isCellEnabled(Data::kNone));
    Choose(*again.sourceMatrix, Data::kNone);
    EXPECT_EQ(mOwner.mData->typeOfDataObjectForElement(0, false), Data::kNone);
    // Selecting an item from code is followed by a direct call of the action that a user's choice
    // would send. The other pop-up steps in these tests work in the same pairs.
    again.selectedElementPopup->selectItemAtIndex(1);
    again.trackSelectionChanged({});
    // Element 0 is none by now, which leaves element 1 as the last track, the same position as the
    // single output above.
    EXPECT_FALSE(again.sourceMatrix->isCellEnabled(Data::kNone));

    // Side-chain editing: any element but the locked main one may give up its track.
    again.cleanup();
    mOwner.mData = Data::init();
    mOwner.locked = {0};
    mOwner.mData->setTypeOfDataObject(Data::kTrackSource, 1, false);
    BasicAUChannelSubEditor& chain = Show(FixedProfile({2, 2}), true);
    EXPECT_EQ(chain.selectedIndex(), 1);
    EXPECT_EQ(chain.trackRadioButton->text().toStdString(), "As Track");
    // Element 1 is the only one with a type set, yet it may become none: the rule about the last
    // connection holds for ordinary outputs and not for side chains.
    EXPECT_TRUE(chain.sourceMatrix->isCellEnabled(Data::kNone));
}

TEST_F(SubEditorTest, TheChannelPopUpOffersTheAllowedCounts)
{
    mOwner.fixedCounts = std::vector<std::int64_t>{1, 2};
    mOwner.mData->setTypeOfDataObject(Data::kTrack, 0, false);
    BasicAUChannelSubEditor& editor = Show(FixedProfile({2}));
    EXPECT_EQ(Titles(*editor.channelPopup), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(editor.channelPopup->titleOfSelectedItem(), "2");
    EXPECT_TRUE(editor.channelPopup->isEnabled());

    // Choosing 1 changes the profile and tells the owner's other side.
    bustest::NotificationLog log({kBasicChannelEditorChannelCountChangedNotification});
    editor.channelPopup->selectItemWithTag(1);
    editor.channelCountChanged({});
    EXPECT_EQ(mOwner.mData->profileForInput(false)->numChannelsForElementAtIndex(0), 1);
    ASSERT_EQ(log.entries().size(), 1u);
    // The sender is compared as an untyped address. The editor is first cast to its
    // ChannelSubEditor base, because a base part may lie at another address than the whole object.
    EXPECT_EQ(log.entries()[0].object, static_cast<const void*>(static_cast<ChannelSubEditor*>(&editor)));

    mOwner.fixedCounts = std::vector<std::int64_t>{1};
    // Changing fixedCounts does not touch a menu that is already built, so it is filled again by
    // hand. With a single count there is nothing to choose and the pop-up is disabled.
    editor.priv_populateChannelSelectionPopup();
    EXPECT_EQ(Titles(*editor.channelPopup), (std::vector<std::string>{"1"}));
    EXPECT_FALSE(editor.channelPopup->isEnabled());
}

TEST_F(SubEditorTest, AudioInputShowsAndStoresTheDeviceChannels)
{
    auto input = UnitProfile(editortest::stereoInputSynth, true);
    // The range, start 4 and count 2, has to survive the type none set next: choosing the audio
    // input must bring back channels 4 and 5 and not begin at 0.
    mOwner.mData->setDataObjectStartChannel(4, 2, 0, true);
    mOwner.mData->setTypeOfDataObject(Data::kNone, 0, true);
    BasicAUChannelSubEditor& editor = Show(input);
    EXPECT_EQ(editor.trackRadioButton->text().toStdString(), "Input");
    Choose(*editor.sourceMatrix, Data::kAudioInput);
    const auto shown = editor.audioChannelView->currentProfile();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->numTracks(true), 1);
    EXPECT_EQ(shown->trackConfigAtIndex(0, true)->channels(), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(mOwner.mData->typeOfDataObjectForElement(0, true), Data::kAudioInput);
    EXPECT_EQ(mOwner.mData->startChannelOfDataObjectForElement(0, true), 4);
    EXPECT_EQ(mOwner.mData->numChannelsOfDataObjectForElement(0, true), 2);
    korvo::test::saveScreenshot(mWindow, "audio-input-page");

    // Moving the track in the channel view stores its new start.
    editor.audioChannelView->moveBusAtIndex(0, 2);
    EXPECT_EQ(mOwner.mData->startChannelOfDataObjectForElement(0, true), 2);
}

TEST_F(SubEditorTest, ADeviceWithoutInputsOffersNoAudioInput)
{
    // The master bus goes before the device it was made on. The owner's pointer is stale from here
    // until it is set again below. The new device has a different name, as it is created before
    // the old one is released.
    mMaster.reset();
    mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(
        modeltest::deviceConfig("sub-editors-outputs-only", {}, {2}));
    MakeOutput();
    mOwner.master = mMaster.get();
    BasicAUChannelSubEditor& editor = Show(UnitProfile(editortest::dynamicSideChain, true));
    auto& variable = dynamic_cast<VariableAUChannelSubEditor&>(editor);
    EXPECT_FALSE(editor.sourceMatrix->isCellEnabled(Data::kAudioInput));
    // This side holds 2 of its 4 channels, so room is not what disables the button; the device has
    // no input to feed a new element.
    EXPECT_FALSE(variable.addTrackButton->isEnabled());
}

// A dynamic side of maximum 4 holding 2 channels takes another stereo
// element, after which even one more channel does not fit.
TEST_F(SubEditorTest, TheVariableEditorAddsWithinTheMaximumAndRemovesShifting)
{
    auto inputs = UnitProfile(editortest::dynamicSideChain, true);
    ASSERT_TRUE(inputs->isDynamic());
    ASSERT_EQ(inputs->maxChannels(), 4);
    mOwner.mData->setTypeOfDataObject(Data::kAudioInput, 0, true);
    auto& editor = dynamic_cast<VariableAUChannelSubEditor&>(Show(inputs));
    EXPECT_TRUE(editor.addTrackButton->isEnabled());
    editor.channelPopup->selectItemWithTag(2);
    // Adds an element with the count chosen in the pop-up: 2 + 2 reaches the maximum of 4. The new
    // element becomes the selected one and is fed from the audio input.
    editor.trackAdded({});
    EXPECT_EQ(inputs->elements(), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(editor.selectedIndex(), 1);
    EXPECT_EQ(mOwner.mData->typeOfDataObjectForElement(1, true), Data::kAudioInput);
    EXPECT_EQ(mOwner.mData->numChannelsOfDataObjectForElement(1, true), 2);
    // Full: no count the pop-up offers fits any more.
    EXPECT_EQ(Titles(*editor.channelPopup), (std::vector<std::string>{"1", "2"}));
    // The pop-up still lists 1 and 2, since the selected element may keep its 2 or shrink to 1.
    // Adding is another matter: 4 + 1 would exceed the maximum of 4.
    EXPECT_FALSE(editor.addTrackButton->isEnabled());
    korvo::test::saveScreenshot(mWindow, "variable-input-editor");
}

TEST_F(SubEditorTest, RemovingAMiddleSideChainElementMovesTheLaterOnesDown)
{
    auto outputs = UnitProfile(editortest::dynamicSideChain, false);
    // The unit's output side starts with one element, so these three become elements 1 to 3 behind
    // the locked main element.
    outputs->addElementWithNumChannels(2);
    outputs->addElementWithNumChannels(2);
    outputs->addElementWithNumChannels(2);
    mOwner.locked = {0};
    for (std::int64_t e = 1; e <= 3; ++e) {
        mOwner.mData->setTypeOfDataObject(Data::kTrackSource, e, false);
        mOwner.mData->setDataObjectName("Chain " + std::to_string(e), e, false);
    }
    auto& editor = dynamic_cast<VariableAUChannelSubEditor&>(Show(outputs, true));
    editor.selectedElementPopup->selectItemAtIndex(2);
    editor.trackSelectionChanged({});
    editor.trackRemoved({});
    EXPECT_EQ(outputs->numElements(), 3);
    // The data must move along with the profile's elements: what belonged to element 3 is now
    // found at 2, and index 3 must not keep a leftover entry.
    EXPECT_EQ(mOwner.mData->nameOfDataObjectForElement(2, false), "Chain 3");
    EXPECT_FALSE(mOwner.mData->hasElementIndex(3, false));
    // The selection keeps its index, which now means the former element 3.
    EXPECT_EQ(editor.selectedIndex(), 2);
}

// The first element added to an empty dynamic side gets a count the rule
// allows (not 0, nor what an earlier unit's pop-up held).
TEST_F(SubEditorTest, TheFirstElementOfAnEmptyDynamicSideHasAnAllowedCount)
{
    auto inputs = UnitProfile(editortest::dynamicSideChain, true);
    // Takes away the only input element the unit starts with, leaving no element for the editor to
    // select.
    inputs->removeLastElement();
    ASSERT_EQ(inputs->numElements(), 0);
    auto& editor = dynamic_cast<VariableAUChannelSubEditor&>(Show(inputs));
    EXPECT_EQ(Titles(*editor.channelPopup), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(editor.channelPopup->titleOfSelectedItem(), "2");
    EXPECT_TRUE(editor.addTrackButton->isEnabled());
    // Clicks the real button, so its enabled state and its connection to the action are tested
    // too.
    editor.addTrackButton->click();
    EXPECT_EQ(inputs->elements(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(mOwner.mData->startChannelOfDataObjectForElement(0, true), 0);
    EXPECT_EQ(mOwner.mData->numChannelsOfDataObjectForElement(0, true), 2);
}

TEST_F(SubEditorTest, TheInstrumentEditorSwitchesBetweenMixAndSend)
{
    auto outputs = FixedProfile({2});
    DLSSubEditor& dls = *mEditors->getDLSEditor();
    placeEditorView(*mWindow.contentView(), *dls.editorView(), {25, 10});
    // Configured directly and not through Show, so mData never receives this profile and the
    // checks read outputs itself.
    dls.configureAUEditorForProfile(outputs, &mOwner);
    EXPECT_EQ(dls.synthConfigMatrix->selectedTag(), 1);
    Choose(*dls.synthConfigMatrix, 0);
    // Tag 0 adds a second stereo element to the profile, and going back to tag 1 removes it again.
    EXPECT_EQ(outputs->elements(), (std::vector<std::int64_t>{2, 2}));
    Choose(*dls.synthConfigMatrix, 1);
    EXPECT_EQ(outputs->elements(), (std::vector<std::int64_t>{2}));
    korvo::test::saveScreenshot(mWindow, "general-midi-editor");
}

TEST_F(SubEditorTest, TrackNamesCountTheElementsWithDataAndTypedNamesAreKept)
{
    mOwner.mData->setTypeOfDataObject(Data::kTrack, 0, false);
    mOwner.mData->setTypeOfDataObject(Data::kTrack, 2, false);
    BasicAUChannelSubEditor& editor = Show(FixedProfile({2, 2, 2}));
    // Elements 0 and 2 have data and element 1 has none, so element 2 is the second in the count
    // and is called "Track 2", not "Track 3".
    EXPECT_EQ(editor.priv_trackNameForElement(2), "Track 2");

    // A name typed for element 0 is stored when element 2 is clicked, and
    // element 2's own when the owner closes the editor.
    editor.destinationName->setText("Lead");
    // Leaving an element is what stores its typed name. It must be saved under the old index
    // before the field is filled for the new one, or "Lead" would be lost or land on element 2.
    editor.selectElementAtIndex(2, *editor.channelView);
    EXPECT_EQ(mOwner.mData->nameOfDataObjectForElement(0, false), "Lead");
    EXPECT_EQ(editor.destinationName->text().toStdString(), "Track 2");
    editor.destinationName->setText("Pad");
    // No further selection follows the last edit, so closing has to store the name still in the
    // field.
    editor.editorClosing();
    EXPECT_EQ(mOwner.mData->nameOfDataObjectForElement(2, false), "Pad");
}

} // namespace
