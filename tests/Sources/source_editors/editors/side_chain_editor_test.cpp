// The side-chain sheet on documents of the virtual device: the channel-choice
// rule, a side-chain input fed from device channels 3 and 4 after OK (heard
// at the output), an output element turned into a side-chain track and back,
// a dynamic output side that loses its extra element, Cancel, the sheet's
// height for both sides, and the alert when the unit cannot be put back.

#include "Sources/source_editors/editors/SideChainEditor.h"

#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SideChainBus.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "Sources/source_editors/editors/SetupEditors.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorWell.h"
#include "engine/CAEffectStripBase.h"
#include "engine/UnitConnectionInfo.h"
#include "platform/ui/Matrix.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

namespace {

namespace ui = korvo::ui;
using ConfigProfile = AUChannelConfigurationProfile;
using Data = AUConfigurationData;

std::shared_ptr<ConfigProfile> Elements(std::vector<std::int64_t> counts)
{
    auto p = std::make_shared<ConfigProfile>();
    for (const auto c : counts)
        p->addElementWithNumChannels(c);
    return p;
}

TEST(ChannelChoiceRule, OffersWhatTheSideCanTake)
{
    korvo::testunits::registerTestUnits();
    editortest::registerEditorTestUnits();
    // A dynamic input side of maximum 4 (the test effect's), holding these elements.
    auto unit = modeltest::openUnit(editortest::dynamicSideChain);
    const auto side = [&](std::vector<std::int64_t> counts) {
        auto p = ConfigProfile::initWithAudioUnit(unit, true);
        while (p->numElements() > 0)
            p->removeLastElement();
        for (const auto c : counts)
            p->addElementWithNumChannels(c);
        return p;
    };
    struct Case {
        const char* name;
        std::vector<std::int64_t> elements;
        std::int64_t element;
        std::int64_t largest;
        std::optional<std::vector<std::int64_t>> allowed;
    };
    const Case cases[] = {
        {"total 3, a mono element", {2, 1}, 1, 2, std::vector<std::int64_t>{1, 2}},
        {"total 4, a stereo element", {2, 2}, 1, 2, std::vector<std::int64_t>{1, 2}},
        {"total 4, a mono element", {2, 1, 1}, 2, 2, std::vector<std::int64_t>{1}},
        {"room for the largest", {2}, 0, 4, std::vector<std::int64_t>{1, 2, 4}},
        {"no room for the largest", {2}, 0, 6, std::vector<std::int64_t>{1, 2}},
        {"full, a silent element", {2, 2, 0}, 2, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto p = side(c.elements);
        ASSERT_EQ(p->maxChannels(), 4);
        EXPECT_EQ(SideChainEditor::allowedChannelsOfElementAtIndex(c.element, p.get(), nullptr, nullptr, c.largest,
                                                                   true, false),
                  c.allowed)
            << c.name;
    }
    // A side without a limit takes every candidate.
    auto any = ConfigProfile::initWithAudioUnit(modeltest::openUnit(korvo::testunits::anyDynamic), true);
    ASSERT_EQ(any->maxChannels(), -1);
    EXPECT_EQ(SideChainEditor::allowedChannelsOfElementAtIndex(0, any.get(), nullptr, nullptr, 8, true, false),
              (std::vector<std::int64_t>{1, 2, 8}));

    // Fixed: the locked main element and a largest candidate of 1 keep the count.
    auto fixed = Elements({2, 2});
    EXPECT_EQ(SideChainEditor::allowedChannelsOfElementAtIndex(0, fixed.get(), nullptr, nullptr, 2, true, true),
              (std::vector<std::int64_t>{2}));
    EXPECT_EQ(SideChainEditor::allowedChannelsOfElementAtIndex(1, fixed.get(), nullptr, nullptr, 1, true, false),
              (std::vector<std::int64_t>{2}));
    // Otherwise the unit decides: the side-chain unit pairs each input with
    // its stereo output, so its side chain stays stereo.
    auto sideChain = modeltest::openUnit(korvo::testunits::sideChain);
    auto in = ConfigProfile::initWithAudioUnit(sideChain, true);
    auto out = ConfigProfile::initWithAudioUnit(sideChain, false);
    EXPECT_EQ(SideChainEditor::allowedChannelsOfElementAtIndex(1, in.get(), out.get(), &sideChain, 2, true, true),
              (std::vector<std::int64_t>{2}));
    // The mono-or-stereo unit with a stereo input: only a stereo output fits.
    auto monoOrStereo = modeltest::openUnit(korvo::testunits::monoOrStereo);
    auto monoIn = ConfigProfile::initWithAudioUnit(monoOrStereo, true);
    auto monoOut = ConfigProfile::initWithAudioUnit(monoOrStereo, false);
    EXPECT_EQ(SideChainEditor::allowedChannelsOfElementAtIndex(0, monoIn.get(), monoOut.get(), &monoOrStereo, 4, false,
                                                               false),
              (std::vector<std::int64_t>{2}));
}

class SideChainEditorTest : public editortest::EditorSession {
protected:
    void SetUp() override
    {
        EditorSession::SetUp();
        mDocument = NewDocument();
        ASSERT_TRUE(mDocument);
    }
    void TearDown() override
    {
        mEditor.reset();
        mDocument.reset();
        EditorSession::TearDown();
    }

    // A device-input track on channels 0-1 with the unit as its insert.
    std::shared_ptr<Track> TrackWithInsert(const korvo::au::ComponentDescription& unit)
    {
        mServices.sheetAnswer = 1;
        mServices.editAudioProfile = [](std::shared_ptr<AudioDeviceProfile> p) {
            p->removeTracksForInput(true);
            p->addTrackWithRangeFrom(0, 2, true);
            return p;
        };
        mDocument->addAudioTrack();
        const auto bus = mDocument->inputBusAtIndex(mDocument->inputBusCount() - 1);
        auto track = bus->trackAtIndex(0);
        EXPECT_EQ(track->insertEffect(*bustest::Entry(unit), 0, 2, 2), 0);
        return track;
    }
    void Show(Track& track)
    {
        mEditor = std::make_unique<SideChainEditor>();
        mEditor->displayDataForAU(*track.insertEffectAtIndex(0), track);
        ASSERT_TRUE(ui::beginSheet(*mEditor->window(), *mParent, [this](int code) { mEnded = code; }));
    }
    // Each input channel carries a constant for a few cycles' worth of frames.
    void Feed(std::vector<float> levels)
    {
        mDevice->device().clearInput();
        for (std::uint32_t c = 0; c < levels.size(); ++c)
            mDevice->device().injectInput(c, std::vector<float>(4096, levels[c]));
    }
    float Loudest()
    {
        const auto played = Render(*mDocument);
        float peak = 0;
        for (const float v : played)
            peak = std::max(peak, std::abs(v));
        return peak;
    }

    std::shared_ptr<TrackDocument> mDocument;
    std::unique_ptr<SideChainEditor> mEditor;
    std::optional<int> mEnded;
};

// The test unit's side-chain element set to device channels 3 and 4 (start
// 2, count 2) is fed by them after OK.
TEST_F(SideChainEditorTest, ASideChainInputIsFedByTheChosenDeviceChannels)
{
    auto track = TrackWithInsert(korvo::testunits::sideChain);
    Feed({0, 0, 0.5f, 0.5f});
    EXPECT_LT(Loudest(), 1e-4f) << "nothing feeds the side chain yet";

    Show(*track);
    BasicAUChannelSubEditor* inputs = mEditor->inputSubEditor();
    ASSERT_TRUE(inputs);
    EXPECT_EQ(mEditor->outputSubEditor(), nullptr);
    EXPECT_EQ(inputs->selectedIndex(), 1) << "element 0, the main bus, is locked";
    inputs->sourceMatrix->cellWithTag(Data::kAudioInput)->click();
    inputs->audioChannelView->moveBusAtIndex(0, 2);
    EXPECT_EQ(mEditor->data()->startChannelOfDataObjectForElement(1, true), 2);
    korvo::test::saveScreenshot(*mEditor->window(), "side-chain-sheet");
    mEditor->okButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    EXPECT_TRUE(mPresenter.alerts().empty());

    UnitConnectionInfo* info = nullptr;
    ASSERT_EQ(track->effectStrip()->GetInputSideChains(*track->insertEffectAtIndex(0), &info), 0);
    ASSERT_EQ(info->GetCount(), 1u);
    EXPECT_EQ(info->GetEntry(0)->mStartChannel, 2u);
    EXPECT_EQ(info->GetEntry(0)->mNumChannels, 2u);
    delete info;
    Feed({0, 0, 0.5f, 0.5f});
    EXPECT_GT(Loudest(), 0.1f);

    // Opened again, the sheet shows the connection; Cancel leaves it.
    Show(*track);
    EXPECT_EQ(mEditor->data()->typeOfDataObjectForElement(1, true), Data::kAudioInput);
    EXPECT_EQ(mEditor->data()->startChannelOfDataObjectForElement(1, true), 2);
    mEditor->cancelButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::cancel);
    Feed({0, 0, 0.5f, 0.5f});
    EXPECT_GT(Loudest(), 0.1f);
}

// "As Track" on a unit that feeds no side-chain track makes a bus named after
// the unit; setting that element to none again removes the bus.
TEST_F(SideChainEditorTest, AnOutputBecomesASideChainTrackAndGoesAgain)
{
    auto track = TrackWithInsert(editortest::outputSideChain);
    const std::int64_t busesBefore = mDocument->inputBusCount();
    Show(*track);
    BasicAUChannelSubEditor* outputs = mEditor->outputSubEditor();
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs->selectedIndex(), 1);
    outputs->sourceMatrix->cellWithTag(Data::kTrackSource)->click();
    outputs->trackSourceName->setText("Doubled");
    mEditor->okButton->click();
    ASSERT_EQ(mDocument->inputBusCount(), busesBefore + 1);
    auto* bus = dynamic_cast<SideChainBus*>(mDocument->inputBusAtIndex(busesBefore));
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->name(), "Output Chain");
    ASSERT_EQ(bus->numTracks(), 1);
    EXPECT_EQ(bus->trackAtIndex(0)->name(), "Doubled");

    Show(*track);
    outputs = mEditor->outputSubEditor();
    EXPECT_EQ(mEditor->data()->typeOfDataObjectForElement(1, false), Data::kTrackSource);
    outputs->sourceMatrix->cellWithTag(Data::kNone)->click();
    mEditor->okButton->click();
    EXPECT_EQ(mDocument->inputBusCount(), busesBefore);
}

// "As Track" was offered for a side-chain input too, which only device
// channels can feed: chosen there, OK closed the sheet as if it had worked and
// no track came of it. Only an output element offers it now.
TEST_F(SideChainEditorTest, AsTrackIsOfferedForASideChainOutputOnly)
{
    struct Case {
        const char* name;
        korvo::au::ComponentDescription unit;
        bool input;
    };
    const Case cases[] = {{"a side-chain input", korvo::testunits::sideChain, true},
                          {"a side-chain output", editortest::outputSideChain, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = TrackWithInsert(c.unit);
        Show(*track);
        BasicAUChannelSubEditor* side = c.input ? mEditor->inputSubEditor() : mEditor->outputSubEditor();
        ASSERT_TRUE(side);
        ASSERT_EQ(side->selectedIndex(), 1) << "element 0, the main bus, is locked";
        QRadioButton* asTrack = side->sourceMatrix->cellWithTag(Data::kTrackSource);
        ASSERT_TRUE(asTrack);
        EXPECT_EQ(asTrack->text().toStdString(), "As Track");
        EXPECT_TRUE(side->sourceMatrix->isCellEnabled(Data::kNone));
        EXPECT_EQ(side->sourceMatrix->isCellEnabled(Data::kTrackSource), !c.input);
        // The picture: the cell looks unavailable where it is not offered.
        const QImage shown = korvo::test::render(*asTrack);
        asTrack->setEnabled(!asTrack->isEnabled());
        EXPECT_NE(korvo::test::render(*asTrack), shown);
        asTrack->setEnabled(!asTrack->isEnabled());
        korvo::test::saveScreenshot(*mEditor->window(), c.input ? "input" : "output");

        asTrack->click(); // as the user would try it
        EXPECT_EQ(mEditor->data()->typeOfDataObjectForElement(1, c.input) == Data::kTrackSource, !c.input);
        mEditor->cancelButton->click();
        EXPECT_EQ(mEnded, ui::sheetResponse::cancel);
    }
}

// The side-chain bus's own sheet, from its bus view: its name and colour,
// the owner unit's sides; OK gives the bus the colour chosen.
TEST_F(SideChainEditorTest, TheBusViewsSheetEditsTheOwnersSidesAndTheBusColour)
{
    auto track = TrackWithInsert(editortest::outputSideChain);
    Show(*track);
    mEditor->outputSubEditor()->sourceMatrix->cellWithTag(Data::kTrackSource)->click();
    mEditor->okButton->click();
    auto* bus = dynamic_cast<SideChainBus*>(mDocument->inputBusAtIndex(mDocument->inputBusCount() - 1));
    ASSERT_TRUE(bus);

    installSetupEditors();
    KRVSourceBusViews::registerClasses();
    auto* console = new MixerView(korvo::core::Rect{{0, 0}, {900, 560}}, mParent->contentView());
    console->setSkin(KRVSkin::defaultSkin());
    console->addViewWithInputBus(bus);
    KRVBusView* view = console->viewForBus(bus);
    ASSERT_TRUE(view);
    view->invokeEditor(view);
    auto& sheet = dynamic_cast<SideChainBusEditor&>(*SourceBusEditor::shared(SourceBusEditor::Kind::sideChain));
    EXPECT_EQ(sheet.userString(), bus->sourceName());
    ASSERT_TRUE(sheet.outputSubEditor());
    EXPECT_EQ(sheet.data()->typeOfDataObjectForElement(1, false), Data::kTrackSource);
    const korvo::core::Color chosen = korvo::core::Color::deviceRGB(0.2, 0.6, 0.3);
    sheet.colorWell->setColor(ui::toQt(chosen));
    korvo::test::saveScreenshot(*sheet.window(), "side-chain-bus-sheet");
    sheet.okButton->click();
    EXPECT_TRUE(bus->color().sameRGB(ui::fromQt(ui::toQt(chosen))));
    Settle();
    delete console;
    for (auto kind : {SourceBusEditor::Kind::audio, SourceBusEditor::Kind::generator,
                      SourceBusEditor::Kind::instrument, SourceBusEditor::Kind::sideChain}) {
        SourceBusEditor::releaseShared(kind);
        SourceBusEditor::setFactory(kind, nullptr);
    }
    Settle();
}

// Both sides: the input editor below the output editor, 32 points between
// and around them; the window grows by what the area lacked, its top edge kept.
TEST_F(SideChainEditorTest, TheSheetFollowsItsEditorsHeightKeepingItsTop)
{
    auto track = TrackWithInsert(editortest::dynamicSideChain);
    mEditor = std::make_unique<SideChainEditor>();
    ui::Window& window = *mEditor->window();
    const korvo::core::Rect before = window.frame();
    const double areaBefore = mEditor->editorView->geometry().height();
    mEditor->displayDataForAU(*track->insertEffectAtIndex(0), *track);
    const double in = mEditor->inputSubEditor()->editorView()->frame().size.height;
    const double out = mEditor->outputSubEditor()->editorView()->frame().size.height;
    EXPECT_EQ(mEditor->editorView->geometry().height(), in + out + 32);
    const korvo::core::Rect after = window.frame();
    EXPECT_EQ(after.size.height - before.size.height, in + out + 32 - areaBefore);
    EXPECT_EQ(after.origin.y + after.size.height, before.origin.y + before.size.height);
    EXPECT_LT(mEditor->inputSubEditor()->editorView()->frame().origin.y,
              mEditor->outputSubEditor()->editorView()->frame().origin.y);
    ASSERT_TRUE(ui::beginSheet(window, *mParent, [this](int code) { mEnded = code; }));
    korvo::test::saveScreenshot(window, "side-chain-sheet-both-sides");
    mEditor->cancelButton->click();
}

// Removing the last extra output of a dynamic-output unit gives the unit's
// output scope one element again, and the unit stays in its chain.
TEST_F(SideChainEditorTest, ADynamicOutputSideLosesTheElementRemovedInTheSheet)
{
    auto track = TrackWithInsert(editortest::dynamicSideChain);
    Show(*track);
    auto* outputs = dynamic_cast<VariableAUChannelSubEditor*>(mEditor->outputSubEditor());
    ASSERT_TRUE(outputs);
    outputs->channelPopup->selectItemWithTag(2);
    outputs->trackAdded({});
    mEditor->okButton->click();
    CAAudioUnit& unit = *track->insertEffectAtIndex(0);
    std::uint32_t elements = 0;
    ASSERT_EQ(unit.GetElementCount(korvo::au::Scope::output, &elements), 0);
    EXPECT_EQ(elements, 2u);
    ASSERT_EQ(mDocument->inputBusCount(), 2) << "the new element feeds a side-chain track";

    Show(*track);
    outputs = dynamic_cast<VariableAUChannelSubEditor*>(mEditor->outputSubEditor());
    outputs->selectedElementPopup->selectItemAtIndex(1);
    outputs->trackSelectionChanged({});
    outputs->trackRemoved({});
    mEditor->okButton->click();
    ASSERT_EQ(unit.GetElementCount(korvo::au::Scope::output, &elements), 0);
    EXPECT_EQ(elements, 1u);
    EXPECT_EQ(mDocument->inputBusCount(), 1);
    Feed({0.5f, 0.5f});
    EXPECT_GT(Loudest(), 0.1f) << "the unit still passes its track's signal";
}

// A unit that cannot be initialised again after its inputs changed: the
// user is told, and the strip keeps sounding around it where it can.
TEST_F(SideChainEditorTest, AUnitThatCannotBePutBackIsReported)
{
    auto track = TrackWithInsert(editortest::fragileSideChain);
    Show(*track);
    BasicAUChannelSubEditor* inputs = mEditor->inputSubEditor();
    ASSERT_TRUE(inputs);
    editortest::UnitSwitches::failInitialize = true;
    inputs->sourceMatrix->cellWithTag(Data::kAudioInput)->click();
    mEditor->okButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    ASSERT_EQ(mPresenter.alerts().size(), 1u);
    EXPECT_EQ(mPresenter.alerts()[0].messageText.rfind("An error has occurred reconfiguring the side chains of the "
                                                       "Fragile Chain audio unit: ",
                                                       0),
              0u);
}

} // namespace
