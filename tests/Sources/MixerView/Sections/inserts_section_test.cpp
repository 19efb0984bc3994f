// The inserts section on strips of a real session: slots kept in step with the
// track's chain (1, 4, 60 slots), a unit chosen from a slot's menu added and
// heard, inspectors, and the drops: positions, the channel rule for units
// copied from another strip, moves inside a chain, and strips replacing a
// chain (refused shapes, the question, a strip that does not load).

#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "Sources/MixerView/Sections/KRVInsertsSectionView.h"
#include "Sources/MixerView/Sections/KRVSourceSectionView.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "engine/CAEffectStripBase.h"
#include "engine/CAEffectStripPropertyList.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Pasteboard.h"
#include "support/ConsoleTestSupport.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace testunits = korvo::testunits;
namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;

// Records the inspectors the strips ask for.
struct InspectorLog {
    struct Call {
        const CAAudioUnit* unit;
        bool createNew;
    };
    std::vector<Call> calls;
    int managers = 0;
};

class RecordingInspectors : public StripInspectorManager {
public:
    explicit RecordingInspectors(InspectorLog& log) : log_(log) { ++log_.managers; }
    void showInspectorForTrack(Track&, CAAudioUnit& unit, bool createNew, const std::string&) override
    {
        log_.calls.push_back({&unit, createNew});
    }
    void setCurrentInspector(const std::any&) override {}

private:
    InspectorLog& log_;
};

class InsertsSectionTest : public consoletest::ConsoleSession {
protected:
    static void SetUpTestSuite()
    {
        ConsoleSession::SetUpTestSuite();
        modeltest::registerModelTestUnits();
        sCatalogue = InsertEffectManager::insertEffectManager();
        InsertEffectManager::setApplicationCatalogue(sCatalogue);
    }
    static void TearDownTestSuite()
    {
        InsertEffectManager::setApplicationCatalogue(nullptr);
        sCatalogue.reset();
    }
    void SetUp() override
    {
        ConsoleSession::SetUp();
        KRVInsertsSectionView::registerSectionClass();
        setStripInspectorManagerFactory([this] { return std::make_shared<RecordingInspectors>(mInspectors); });
        korvo::app::UserDefaults::standard().setBool("CreateInspectorForNewAudioUnit", false);
    }
    void TearDown() override
    {
        setStripInspectorManagerFactory(nullptr);
        KRVInsertsSectionView::setModifierFlagsReaderForTesting(nullptr);
        korvo::app::UserDefaults::standard().remove("CreateInspectorForNewAudioUnit");
        KRVTrackView::registerSectionClass("KRVInsertsSectionView", nullptr);
        ConsoleSession::TearDown();
    }

    // A DC generator bus of one track of that many channels (every channel 1).
    std::shared_ptr<AUInputBus> Generator(std::int64_t channels)
    {
        const CAComponent component(testunits::dc.type, testunits::dc.subType, testunits::dc.manufacturer);
        auto profile = AUSourceProfile::initWithAUSource(AUSource::AUSourceWithComponent(component, false));
        auto config = std::make_shared<AUChannelConfigurationProfile>();
        config->addElementWithNumChannels(channels);
        profile->setOutputConfiguration(config);
        korvo::Status status = -1;
        auto bus = AUInputBus::initWithDeviceProfile(*profile, mMaster.get(), true, &status);
        EXPECT_EQ(status, 0);
        mBuses.push_back(bus);
        return bus;
    }
    // The inserts section of a generator's strip, in a bus view at x.
    KRVInsertsSectionView& GeneratorStrip(const std::shared_ptr<AUInputBus>& bus, double x)
    {
        return *Inserts(*MakeBusView(bus.get(), KRVSkin::audioGroup, x));
    }

    static KRVInsertsSectionView* Inserts(const KRVBusView& view, std::int64_t column = 0)
    {
        return dynamic_cast<KRVInsertsSectionView*>(
            view.trackViewAtIndex(column)->manager()->sectionWithType(SectionInfo::inserts));
    }
    static void Add(Track& track, const korvo::au::ComponentDescription& unit, std::int64_t index, long in, long out)
    {
        ASSERT_EQ(track.addInsertEffect(*bustest::Entry(unit), index, in, out), 0);
    }
    static std::vector<bool> Active(const KRVInsertsSectionView& section)
    {
        std::vector<bool> active;
        for (const auto& slot : section.insertSlots())
            active.push_back(slot->isActive());
        return active;
    }
    // The point a third of the way down slot k (or between two slots).
    static Point InSlot(const KRVInsertsSectionView& section, std::int64_t k, double fraction)
    {
        const Rect& f = section.insertSlots()[std::size_t(k)]->frame();
        return {f.origin.x + 5, f.origin.y + f.size.height * fraction};
    }
    // A drag of the unit in `from`'s slot h over `to` at the point.
    static ui::DraggingInfo UnitDrag(const KRVInsertsSectionView& from, std::int64_t h, ui::Pasteboard& pasteboard,
                                     Point at)
    {
        pasteboard.declareTypes({kKRVInsertEffectPBoardType});
        ui::DraggingInfo info;
        info.pasteboard = &pasteboard;
        info.location = at;
        info.sourceOperationMask = ui::drag::every;
        info.source = from.insertSlots()[std::size_t(h)]->popup();
        return info;
    }
    static korvo::ui::MenuItem* FindItem(const korvo::ui::Menu& menu, const std::string& title)
    {
        for (int i = 0; i < menu.numberOfItems(); ++i) {
            korvo::ui::MenuItem* item = menu.itemAtIndex(i);
            if (item->title() == title && item->representedObject().has_value())
                return item;
            if (item->submenu())
                if (auto* found = FindItem(*item->submenu(), title))
                    return found;
        }
        return nullptr;
    }

    static inline std::shared_ptr<InsertEffectManager> sCatalogue;
    InspectorLog mInspectors;
};

TEST_F(InsertsSectionTest, SlotsFollowTheChainAndNeverShrinkBelowTheirFirstCount)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    auto& withThree = *bus->trackAtIndex(1);
    for (int i = 0; i < 3; ++i)
        Add(withThree, testunits::gain, i, 2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);

    // An empty track: one active slot; 18 n + 15 at first, 16 n + 16 afterwards.
    KRVInsertsSectionView* empty = Inserts(*view, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->insertSlots().size(), 1u);
    EXPECT_EQ(Active(*empty), (std::vector<bool>{true}));
    EXPECT_EQ(empty->contentHeight(), 33);
    empty->rebuildPopups();
    EXPECT_EQ(empty->contentHeight(), 32);

    // Three units: four slots 16 points apart; all removed: three slots, one active.
    KRVInsertsSectionView* three = Inserts(*view, 1);
    ASSERT_EQ(three->insertSlots().size(), 4u);
    const Rect& s0 = three->insertSlots()[0]->frame();
    EXPECT_EQ(s0.origin.y, three->frame().origin.y + 16);
    EXPECT_EQ(s0.origin.x, three->frame().origin.x + 2);
    EXPECT_EQ(s0.size.width, three->frame().size.width - 3);
    EXPECT_EQ(three->insertSlots()[3]->frame().origin.y - s0.origin.y, 48);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(three->effectRemovedFromGroup(*three->insertSlots()[0]));
    EXPECT_EQ(withThree.insertEffectsCount(), 0);
    EXPECT_EQ(Active(*three), (std::vector<bool>{true, false, false}));
}

TEST_F(InsertsSectionTest, SixtyInsertsLeaveNoEmptySlot)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2);
    Track& track = *bus->trackAtIndex(0);
    for (int i = 0; i < 59; ++i)
        Add(track, testunits::gain, i, 2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVInsertsSectionView* section = Inserts(*view);
    ASSERT_EQ(section->insertSlots().size(), 60u);
    EXPECT_FALSE(section->insertSlots()[59]->isDisplayingEffect());
    EXPECT_TRUE(section->insertSlots()[59]->isActive());

    Add(track, testunits::gain, 59, 2, 2);
    section->rebuildPopups();
    ASSERT_EQ(section->insertSlots().size(), 60u);
    EXPECT_TRUE(section->insertSlots()[59]->isDisplayingEffect());
}

// Choosing the gain unit in the empty slot's menu adds it to the chain, in
// the signal: a quarter gain on the unit is a quarter level on the output.
TEST_F(InsertsSectionTest, AUnitChosenFromTheMenuIsAddedAndHeard)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2, 1.0f);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVInsertsSectionView* section = Inserts(*view);
    Start();
    Cycle();
    EXPECT_FLOAT_EQ(Output(0), 1.0f);

    auto* popup = section->insertSlots()[0]->popup();
    korvo::ui::MenuItem* gain = FindItem(popup->menu(), "Gain");
    ASSERT_TRUE(gain);
    gain->qaction()->trigger();
    Track& track = *bus->trackAtIndex(0);
    ASSERT_EQ(track.insertEffectsCount(), 1);
    EXPECT_EQ(section->insertSlots().size(), 2u);
    EXPECT_TRUE(section->insertSlots()[0]->isDisplayingEffect());
    EXPECT_GT(mDocument.changes, 0);

    ASSERT_EQ(track.insertEffectAtIndex(0)->SetParameter(testunits::param::gain, korvo::au::Scope::global, 0, 0.25f), 0);
    Cycle();
    Cycle();
    EXPECT_FLOAT_EQ(Output(0), 0.25f);
}

TEST_F(InsertsSectionTest, InspectorsOpenAfterTheMenuAndOncePerUnit)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVInsertsSectionView* section = Inserts(*view);
    korvo::ui::MenuItem* item = FindItem(section->insertSlots()[0]->popup()->menu(), "Gain");
    ASSERT_TRUE(item);
    const auto* wrapped = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(&item->representedObject());
    ASSERT_TRUE(wrapped);
    auto entry = std::dynamic_pointer_cast<InsertEffect>(*wrapped);
    ASSERT_TRUE(entry);

    // The default off: nothing opens.
    ASSERT_EQ(section->effectAddedToGroup(entry, *section->insertSlots()[0], "Stereo"), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(mInspectors.calls.empty());

    // On: the new unit's inspector opens once the current event is done.
    korvo::app::UserDefaults::standard().setBool("CreateInspectorForNewAudioUnit", true);
    ASSERT_EQ(section->effectAddedToGroup(entry, *section->insertSlots()[1], "Stereo"), 0);
    EXPECT_TRUE(mInspectors.calls.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(mInspectors.calls.size(), 1u);
    EXPECT_EQ(mInspectors.calls[0].unit, bus->trackAtIndex(0)->insertEffectAtIndex(1));

    // One manager per unit; Option asks for a further window.
    section->editEffect(*section->insertSlots()[1]);
    KRVInsertsSectionView::setModifierFlagsReaderForTesting([] { return 0x80000u; });
    section->editEffect(*section->insertSlots()[1]);
    ASSERT_EQ(mInspectors.calls.size(), 3u);
    EXPECT_FALSE(mInspectors.calls[1].createNew);
    EXPECT_TRUE(mInspectors.calls[2].createNew);
    EXPECT_EQ(mInspectors.managers, 1);

    // Replacing the unit drops its inspectors: the new unit never finds the old ones.
    ASSERT_EQ(section->effectAddedToGroup(entry, *section->insertSlots()[1], "Stereo"), 0);
    EXPECT_EQ(section->inspectorManagerForUnit(*bus->trackAtIndex(0)->insertEffectAtIndex(1)), nullptr);

    // A foreign slot is refused.
    KRVInsertPopupGroup stranger(Rect{{0, 0}, {60, 16}}, section);
    EXPECT_EQ(section->effectAddedToGroup(entry, stranger, "Stereo"), -1);
    EXPECT_FALSE(section->effectRemovedFromGroup(stranger));
}

// The branch a unit is chosen under gives its channel counts; a bypass
// change elsewhere only edits that track's document; a squeezed section hides
// the slots that no longer fit and shows its "+".
TEST_F(InsertsSectionTest, ChannelLabelsBypassElsewhereAndSqueezing)
{
    MakeMaster({{0, 1}});
    auto mono = Generator(1);
    auto stereo = Generator(2);
    KRVInsertsSectionView& monoStrip = GeneratorStrip(mono, 100);
    KRVInsertsSectionView& stereoStrip = GeneratorStrip(stereo, 300);
    auto entryOf = [](KRVInsertsSectionView& section, const korvo::au::ComponentDescription& unit) {
        std::shared_ptr<InsertEffect> found;
        std::function<void(const korvo::ui::Menu&)> search = [&](const korvo::ui::Menu& menu) {
            for (int i = 0; i < menu.numberOfItems() && !found; ++i) {
                korvo::ui::MenuItem* item = menu.itemAtIndex(i);
                if (const auto* w = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(&item->representedObject())) {
                    const auto& d = (*w)->component().Desc();
                    if (d.componentSubType == unit.subType && d.componentManufacturer == unit.manufacturer)
                        found = std::dynamic_pointer_cast<InsertEffect>(*w);
                }
                if (item->submenu())
                    search(*item->submenu());
            }
        };
        search(section.insertSlots().back()->popup()->menu());
        return found;
    };
    auto toStereo = entryOf(monoStrip, testunits::oneToTwo);
    ASSERT_TRUE(toStereo);
    ASSERT_EQ(monoStrip.effectAddedToGroup(toStereo, *monoStrip.insertSlots()[0], "Mono -> Stereo"), 0);
    const CAAudioUnit& added = *mono->trackAtIndex(0)->insertEffectAtIndex(0);
    EXPECT_EQ(GetAudioUnitInputChannelCount(added), 1u);
    EXPECT_EQ(GetAudioUnitOutputChannelCount(added), 2u);

    auto gain = entryOf(stereoStrip, testunits::gain);
    ASSERT_TRUE(gain);
    ASSERT_EQ(stereoStrip.effectAddedToGroup(gain, *stereoStrip.insertSlots()[0], "Stereo"), 0);
    EXPECT_EQ(GetAudioUnitInputChannelCount(*stereo->trackAtIndex(0)->insertEffectAtIndex(0)), 2u);

    // Bypassing the stereo track's unit: the mono strip keeps its slots as they are.
    const auto monoSlot = monoStrip.insertSlots()[0];
    const bool monoBypass = monoSlot->isBypassed();
    stereo->trackAtIndex(0)->insertEffectSetBypassed(true, 0);
    EXPECT_TRUE(stereoStrip.insertSlots()[0]->isBypassed());
    EXPECT_EQ(monoStrip.insertSlots()[0], monoSlot);
    EXPECT_EQ(monoSlot->isBypassed(), monoBypass);

    // Squeezed to its title and one slot: the second slot hides, "+" shows.
    Rect f = monoStrip.frame();
    f.size.height = 15 + 18;
    monoStrip.setFrame(f);
    EXPECT_FALSE(monoStrip.insertSlots()[0]->isHidden());
    EXPECT_TRUE(monoStrip.insertSlots()[1]->isHidden());
    EXPECT_TRUE(monoStrip.isContentClipped());
}

TEST_F(InsertsSectionTest, DropPositions)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    Track& track = *bus->trackAtIndex(0);
    for (int i = 0; i < 3; ++i)
        Add(track, testunits::gain, i, 2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    const KRVInsertsSectionView& four = *Inserts(*view, 0);
    const KRVInsertsSectionView& one = *Inserts(*view, 1);
    struct Case {
        const KRVInsertsSectionView* section;
        std::int64_t slot;
        double fraction;
        bool onSlot;
        double position;
    } const cases[] = {
        {&four, 0, 0.1, true, 0.5},  {&four, 0, 0.5, true, 1},   {&four, 0, 0.9, true, 1.5},
        {&four, 2, 0.3, true, 3},    {&four, 3, 0.9, true, 4.5}, {&four, 1, 0.4, false, 1.5},
        {&four, 1, 0.6, false, 2.5}, {&one, 0, 0.1, true, 1},    {&one, 0, 0.9, false, 1.5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.section->dropPositionForPoint(InSlot(*c.section, c.slot, c.fraction), c.onSlot, 0), c.position)
            << "slot " << c.slot << " at " << c.fraction << (c.onSlot ? " onto slots" : "");
    EXPECT_EQ(four.dropPositionForPoint({four.frame().origin.x + 5, four.frame().origin.y + 2}, true, 0), 0);
}

// A unit copied from another strip must fit the place: its channels against
// the neighbours' (mono-to-stereo "c1-2", mono "mono", stereo "gain").
TEST_F(InsertsSectionTest, CopiedUnitsMustFitTheChannelsOfTheirPlace)
{
    MakeMaster({{0, 1}});
    std::vector<std::shared_ptr<AUInputBus>> monos, stereos;
    for (int i = 0; i < 3; ++i)
        monos.push_back(Generator(1));
    for (int i = 0; i < 2; ++i)
        stereos.push_back(Generator(2));
    Add(*monos[0]->trackAtIndex(0), testunits::oneToTwo, 0, 1, 2); // dragged: 1 -> 2
    Add(*monos[1]->trackAtIndex(0), modeltest::monoOnly, 0, 1, 1); // dragged: 1 -> 1
    Add(*monos[2]->trackAtIndex(0), modeltest::monoOnly, 0, 1, 1); // a chain ending in 1 channel
    Add(*stereos[0]->trackAtIndex(0), testunits::gain, 0, 2, 2);
    Add(*stereos[0]->trackAtIndex(0), testunits::gain, 1, 2, 2);
    const KRVInsertsSectionView& monoToStereo = GeneratorStrip(monos[0], 100);
    const KRVInsertsSectionView& monoUnit = GeneratorStrip(monos[1], 200);
    KRVInsertsSectionView& endsMono = GeneratorStrip(monos[2], 300);
    KRVInsertsSectionView& stereoChain = GeneratorStrip(stereos[0], 400);
    KRVInsertsSectionView& emptyStereo = GeneratorStrip(stereos[1], 500);
    ui::Pasteboard pasteboard;
    struct Case {
        const char* what;
        const KRVInsertsSectionView* from;
        KRVInsertsSectionView* to;
        std::int64_t slot;
        double fraction;
        ui::DragOperation answer;
        double position;
    } const cases[] = {
        {"mono-to-stereo between stereo units", &monoToStereo, &stereoChain, 1, 0.1, ui::drag::none, 0},
        {"mono-to-stereo after a 1-channel end", &monoToStereo, &endsMono, 1, 0.5, ui::drag::none, 0},
        {"mono after a 1-channel end", &monoUnit, &endsMono, 1, 0.5, ui::drag::copy, 2},
        {"mono onto a mono unit", &monoUnit, &endsMono, 0, 0.5, ui::drag::copy, 1},
        {"mono onto an empty stereo track", &monoUnit, &emptyStereo, 0, 0.5, ui::drag::none, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.to->beginDrag(UnitDrag(*c.from, 0, pasteboard, InSlot(*c.to, c.slot, c.fraction))), c.answer)
            << c.what;
        EXPECT_EQ(c.to->dragLocation(), c.position) << c.what;
        c.to->cancelDrag({});
        EXPECT_EQ(c.to->dragLocation(), 0);
    }
}

TEST_F(InsertsSectionTest, UnitsMoveInsideTheirChainButNotBesideThemselves)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    Track& track = *bus->trackAtIndex(0);
    Add(track, testunits::gain, 0, 2, 2);
    Add(track, testunits::biquad, 1, 2, 2);
    Add(track, testunits::gain, 2, 2, 2);
    Add(track, testunits::stateful, 3, 2, 2);
    Add(*bus->trackAtIndex(1), testunits::gain, 0, 2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVInsertsSectionView& chain = *Inserts(*view, 0);
    KRVInsertsSectionView& single = *Inserts(*view, 1);
    ui::Pasteboard pasteboard;

    // One unit and the empty slot: nowhere to move.
    EXPECT_EQ(single.beginDrag(UnitDrag(single, 0, pasteboard, InSlot(single, 1, 0.9))), ui::drag::none);
    // The gaps just above and below unit 1 show nothing.
    EXPECT_EQ(chain.beginDrag(UnitDrag(chain, 1, pasteboard, InSlot(chain, 1, 0.2))), ui::drag::none);
    EXPECT_EQ(chain.continueDrag(UnitDrag(chain, 1, pasteboard, InSlot(chain, 2, 0.2))), ui::drag::none);
    // Below unit 3: a move; the drop carries it there.
    const auto expected = bustest::Entry(testunits::biquad)->name();
    auto info = UnitDrag(chain, 1, pasteboard, InSlot(chain, 3, 0.8));
    EXPECT_EQ(chain.continueDrag(info), ui::drag::move);
    EXPECT_EQ(chain.dragLocation(), 4.5);
    EXPECT_TRUE(chain.prepareDrag(info));
    ASSERT_TRUE(chain.performDrag(info));
    ASSERT_EQ(track.insertEffectsCount(), 4);
    EXPECT_EQ(track.insertEffectNameAtIndex(3), expected + " (4)");
    EXPECT_EQ(chain.dragLocation(), 0);
}

// Dragging a unit onto another strip puts a copy with the same settings there.
TEST_F(InsertsSectionTest, AUnitDroppedOnAnotherStripArrivesWithItsSettings)
{
    MakeMaster({{0, 1}});
    auto firstBus = Generator(2);
    auto secondBus = Generator(2);
    Track& first = *firstBus->trackAtIndex(0);
    Track& second = *secondBus->trackAtIndex(0);
    Add(first, testunits::gain, 0, 2, 2);
    ASSERT_EQ(first.insertEffectAtIndex(0)->SetParameter(testunits::param::gain, korvo::au::Scope::global, 0, 0.5f), 0);
    KRVInsertsSectionView& from = GeneratorStrip(firstBus, 100);
    KRVInsertsSectionView& to = GeneratorStrip(secondBus, 300);
    ui::Pasteboard pasteboard;
    auto info = UnitDrag(from, 0, pasteboard, InSlot(to, 0, 0.5));
    EXPECT_EQ(to.beginDrag(info), ui::drag::copy);
    EXPECT_EQ(to.dragLocation(), 1);
    ASSERT_TRUE(to.prepareDrag(info));
    ASSERT_TRUE(to.performDrag(info));
    ASSERT_EQ(second.insertEffectsCount(), 1);
    EXPECT_EQ(first.insertEffectsCount(), 1);
    float gain = 0;
    ASSERT_EQ(second.insertEffectAtIndex(0)->GetParameter(testunits::param::gain, korvo::au::Scope::global, 0, gain), 0);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    EXPECT_EQ(to.insertSlots().size(), 2u);

    Start();
    Cycle();
    Cycle();
    EXPECT_FLOAT_EQ(Output(0), 1.0f); // both tracks at half level
}

class StripDropTest : public InsertsSectionTest {
protected:
    // A strip of the track's chain, as the chain's drag puts it on the pasteboard.
    static void StripOf(KRVInsertsSectionView& section, ui::Pasteboard& pasteboard)
    {
        ASSERT_TRUE(section.prepareForDragWithPasteboard(pasteboard, nullptr));
        section.performPostDragCleanupWithUserData(nullptr);
    }
    static ui::DraggingInfo StripDrag(const ui::Pasteboard& pasteboard)
    {
        ui::DraggingInfo info;
        info.pasteboard = &pasteboard;
        info.sourceOperationMask = ui::drag::every;
        return info;
    }
};

TEST_F(StripDropTest, StripsThatDoNotFitAreRefused)
{
    // A strip whose last unit puts out 6 channels, made where the output is that wide.
    ui::Pasteboard sixOut;
    {
        MakeMaster({{0, 1, 2, 3, 4, 5}});
        auto wide = MakeSourceBus(1, 2);
        Add(*wide->trackAtIndex(0), testunits::twoToDynamic, 0, 2, 6);
        auto view = MakeBusView(wide.get(), KRVSkin::audioGroup);
        StripOf(*Inserts(*view), sixOut);
        mViews.clear();
        mBuses.clear();
    }
    MakeMaster({{0, 1}});
    auto stereoBus = MakeSourceBus(2, 2);
    auto monoBus = MakeSourceBus(1, 1);
    Add(*stereoBus->trackAtIndex(0), testunits::gain, 0, 2, 2);
    auto stereo = MakeBusView(stereoBus.get(), KRVSkin::audioGroup, 100);
    auto mono = MakeBusView(monoBus.get(), KRVSkin::audioGroup, 400);
    ui::Pasteboard stereoStrip;
    StripOf(*Inserts(*stereo, 0), stereoStrip);

    // First unit takes 2 channels: not on a mono strip. Last unit puts out 6: not on 2 outputs.
    EXPECT_EQ(Inserts(*mono)->beginDrag(StripDrag(stereoStrip)), ui::drag::copy);
    EXPECT_FALSE(Inserts(*mono)->prepareDrag(StripDrag(stereoStrip)));
    EXPECT_FALSE(Inserts(*stereo, 1)->prepareDrag(StripDrag(sixOut)));
    EXPECT_TRUE(Inserts(*stereo, 1)->prepareDrag(StripDrag(stereoStrip))); // an empty chain: no question

    // A strip dragged from the section itself is refused there.
    ui::Pasteboard own;
    ASSERT_TRUE(Inserts(*stereo, 0)->prepareForDragWithPasteboard(own, nullptr));
    EXPECT_FALSE(Inserts(*stereo, 0)->prepareDrag(StripDrag(own)));
    Inserts(*stereo, 0)->performPostDragCleanupWithUserData(nullptr);

    // A generator's strip (with its source) is refused on entering and on dropping.
    ui::Pasteboard generator;
    generator.declareTypes({kAUStripPasteboardType});
    korvo::core::Ref<korvo::core::MutableDictionary> withSource = korvo::core::MutableDictionary::create();
    korvo::core::Ref<korvo::core::Dictionary> plain;
    ASSERT_EQ(stereoBus->trackAtIndex(0)->effectStrip()->CopyAUStripDictionary(plain, true), 0);
    for (const auto& [key, value] : plain->entries())
        withSource->set(key, value);
    withSource->set("source", korvo::core::MutableDictionary::create());
    ASSERT_TRUE(generator.setPropertyList(kAUStripPasteboardType, *withSource));
    EXPECT_EQ(Inserts(*stereo, 1)->beginDrag(StripDrag(generator)), ui::drag::none);
    EXPECT_EQ(Inserts(*stereo, 1)->continueDrag(StripDrag(generator)), ui::drag::copy);
    EXPECT_FALSE(Inserts(*stereo, 1)->prepareDrag(StripDrag(generator)));
}

// Replacing a chain asks first; Cancel keeps it. After OK the old units'
// inspectors are told to close and the strip's units take their place.
TEST_F(StripDropTest, AStripReplacesTheChainOnlyAfterOK)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    Track& source = *bus->trackAtIndex(0);
    Track& target = *bus->trackAtIndex(1);
    Add(source, testunits::biquad, 0, 2, 2);
    Add(source, testunits::gain, 1, 2, 2);
    Add(target, testunits::stateful, 0, 2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    ui::Pasteboard strip;
    StripOf(*Inserts(*view, 0), strip);
    KRVInsertsSectionView& section = *Inserts(*view, 1);
    korvo::test::ScriptedPresenter presenter;

    presenter.answerAlert(ui::alertResponse::firstButton); // Cancel
    EXPECT_FALSE(section.prepareDrag(StripDrag(strip)));
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText,
              "Do you want to replace your insert effects with the effects in the strip you are dragging?");
    EXPECT_EQ(presenter.alerts()[0].buttons, (std::vector<std::string>{"Cancel", "OK"}));
    EXPECT_EQ(target.insertEffectsCount(), 1);

    presenter.answerAlert(ui::alertResponse::secondButton); // OK
    ASSERT_TRUE(section.prepareDrag(StripDrag(strip)));
    EXPECT_EQ(target.insertEffectsCount(), 1); // nothing goes before the drop is performed
    const void* oldUnit = target.insertEffectAtIndex(0)->GetAudioUnit();
    bustest::NotificationLog closed({kCloseEffectWindowNotification});
    ASSERT_TRUE(section.performDrag(StripDrag(strip)));
    ASSERT_EQ(closed.entries().size(), 1u);
    EXPECT_EQ(closed.entries()[0].object, oldUnit);
    ASSERT_EQ(target.insertEffectsCount(), 2);
    EXPECT_EQ(target.insertEffectNameAtIndex(1), source.insertEffectNameAtIndex(1));
    EXPECT_EQ(section.insertSlots().size(), 3u);
}

// A chain dragged out as a strip marks no document by itself: dropped nowhere
// the document stays as it was; dropped on another strip, the chain it
// replaced marks the document that holds it.
TEST_F(StripDropTest, OnlyADropThatChangesAChainMarksTheDocument)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    Add(*bus->trackAtIndex(0), testunits::gain, 0, 2, 2);
    Track& target = *bus->trackAtIndex(1);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVInsertsSectionView& from = *Inserts(*view, 0);
    KRVInsertsSectionView& to = *Inserts(*view, 1);
    std::function<void(ui::Pasteboard&)> drop; // where the drag ends: nowhere while empty
    KRVSectionView::setDragRunnerForTesting([&](const ui::Image&, Point, ui::Pasteboard& pasteboard) {
        if (drop)
            drop(pasteboard);
    });
    struct ResetRunner {
        ~ResetRunner() { KRVSectionView::setDragRunnerForTesting(nullptr); }
    } reset;

    const int before = mDocument.changes;
    from.initiateDragAtPoint(from.frame().origin);
    EXPECT_EQ(mDocument.changes, before);

    drop = [&](ui::Pasteboard& pasteboard) {
        ASSERT_TRUE(to.prepareDrag(StripDrag(pasteboard))); // an empty chain: no question
        ASSERT_TRUE(to.performDrag(StripDrag(pasteboard)));
    };
    from.initiateDragAtPoint(from.frame().origin);
    EXPECT_EQ(target.insertEffectsCount(), 1);
    EXPECT_GT(mDocument.changes, before);
}

// A strip dropped onto a track's inserts brings its chain, not its name: the
// track keeps its own in the model, in what the document saves, and in the
// header a reopened window draws, which is the one the window showed.
TEST_F(StripDropTest, ADroppedStripRenamedTheTrackInTheSavedDocument)
{
    consoletest::ScopedSectionClasses sources({{"KRVAudioSourceView", makeSection<KRVSourceSectionView>}});
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    Track& source = *bus->trackAtIndex(0);
    Track& target = *bus->trackAtIndex(1);
    source.setName("Vox Chain");
    target.setName("Audio 2");
    Add(source, testunits::gain, 0, 2, 2);
    const Rect place{{10, 2}, {140, 596}};
    auto view = std::make_shared<KRVBusView>(place, bus.get(), KRVSkin::audioGroup, mConsole.get());
    mConsole->addView(view);
    mConsole->resize(180, 600);
    mConsole->show();
    const auto header = [](const KRVBusView& v) {
        return v.trackViewAtIndex(1)->manager()->sectionWithType(SectionInfo::source);
    };
    ASSERT_EQ(header(*view)->title(), "Audio 2");

    ui::Pasteboard strip;
    StripOf(*Inserts(*view, 0), strip);
    ASSERT_TRUE(Inserts(*view, 1)->prepareDrag(StripDrag(strip))); // an empty chain: no question
    ASSERT_TRUE(Inserts(*view, 1)->performDrag(StripDrag(strip)));
    ASSERT_EQ(target.insertEffectsCount(), 1);

    EXPECT_EQ(target.name(), "Audio 2");
    EXPECT_EQ(source.name(), "Vox Chain");
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    ASSERT_EQ(target.effectStrip()->Save(saved, false), 0);
    const auto* savedName = saved->get<korvo::core::String>("name");
    ASSERT_TRUE(savedName);
    EXPECT_EQ(savedName->utf8(), "Audio 2");

    // The window before and after reopening: the same header, drawn alike.
    EXPECT_EQ(header(*view)->title(), "Audio 2");
    QCoreApplication::processEvents();
    const Rect h = header(*view)->frame();
    const QRect headerRect(int(h.origin.x), int(h.origin.y), int(h.size.width), int(h.size.height));
    const QImage shown = korvo::test::render(*mConsole).copy(headerRect);
    korvo::test::saveScreenshot(*mConsole, "strip-drop-keeps-track-name");
    mConsole->removeView(view.get());
    view.reset(); // its controls leave the console with it
    auto reopened = std::make_shared<KRVBusView>(place, bus.get(), KRVSkin::audioGroup, mConsole.get());
    mConsole->addView(reopened);
    mConsole->resize(180, 600); // the console shrank to nothing when the first view left
    QCoreApplication::processEvents();
    EXPECT_EQ(header(*reopened)->title(), "Audio 2");
    EXPECT_TRUE(korvo::test::render(*mConsole).copy(headerRect) == shown) << "the reopened header is drawn otherwise";
    korvo::test::saveScreenshot(*mConsole, "strip-drop-keeps-track-name-reopened");
    mConsole->removeView(reopened.get());
}

// The same strip dictionary without the named entries (at any depth).
korvo::core::Ref<korvo::core::Value> Without(const korvo::core::Value& value, const std::string& name)
{
    using namespace korvo::core;
    if (value.type() == ValueType::Array) {
        auto copy = MutableArray::create();
        const auto& array = static_cast<const Array&>(value);
        for (std::size_t i = 0; i < array.count(); ++i)
            copy->append(Without(*array.at(i), name));
        return copy;
    }
    if (value.type() != ValueType::Dictionary)
        return Ref<Value>::retain(const_cast<Value*>(&value));
    auto copy = MutableDictionary::create();
    for (const auto& [key, entry] : static_cast<const Dictionary&>(value).entries())
        if (key != name)
            copy->set(key, Without(*entry, name));
    return copy;
}

// A strip that passes the checks but does not load (its effect names no
// unit) leaves the chain, and the document, as it was.
TEST_F(StripDropTest, AStripThatDoesNotLoadLeavesTheChainAsItWas)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    Add(*bus->trackAtIndex(0), testunits::gain, 0, 2, 2);
    Track& target = *bus->trackAtIndex(1);
    Add(target, testunits::gain, 0, 2, 2);
    Add(target, testunits::biquad, 1, 2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    ui::Pasteboard strip;
    StripOf(*Inserts(*view, 0), strip);
    ui::Pasteboard broken;
    broken.declareTypes({kAUStripPasteboardType});
    ASSERT_TRUE(broken.setPropertyList(
        kAUStripPasteboardType, *Without(*strip.propertyList(kAUStripPasteboardType), "unit")));

    KRVInsertsSectionView& section = *Inserts(*view, 1);
    korvo::test::ScriptedPresenter presenter;
    presenter.answerAlert(ui::alertResponse::secondButton);
    ASSERT_TRUE(section.prepareDrag(StripDrag(broken)));
    const int changes = mDocument.changes;
    EXPECT_FALSE(section.performDrag(StripDrag(broken)));
    EXPECT_EQ(mDocument.changes, changes); // the old chain is back whole
    ASSERT_EQ(target.insertEffectsCount(), 2);
    EXPECT_EQ(target.insertEffectNameAtIndex(0), bustest::Entry(testunits::gain)->name() + " (1)");
    EXPECT_EQ(target.insertEffectNameAtIndex(1), bustest::Entry(testunits::biquad)->name() + " (2)");
    EXPECT_EQ(section.insertSlots().size(), 3u);
}


// A strip refused after the user agreed to let it replace the chain put the
// old chain back without a word: the refusal is reported, naming the strip,
// the engine's reason and that the chain is back. A strip refused without a
// question (the track had no chain) stays silent.
TEST_F(StripDropTest, AConfirmedStripThatDidNotLoadWasRefusedWithoutAMessage)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(3, 2);
    Add(*bus->trackAtIndex(0), testunits::gain, 0, 2, 2);
    Add(*bus->trackAtIndex(1), testunits::biquad, 0, 2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    ui::Pasteboard strip;
    StripOf(*Inserts(*view, 0), strip);
    const auto dropped = Without(*strip.propertyList(kAUStripPasteboardType), "unit");
    const auto* name = korvo::core::valueCast<korvo::core::Dictionary>(dropped.get())->get<korvo::core::String>("name");
    ASSERT_NE(name, nullptr);
    ui::Pasteboard broken;
    broken.declareTypes({kAUStripPasteboardType});
    ASSERT_TRUE(broken.setPropertyList(kAUStripPasteboardType, *dropped));

    struct Case {
        const char* what;
        std::int64_t track;
        std::size_t questions;
        std::size_t reports;
    } const cases[] = {
        {"onto a chain, after OK", 1, 1, 1},
        {"onto an empty track, not asked", 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Track& target = *bus->trackAtIndex(c.track);
        const std::int64_t chain = target.insertEffectsCount();
        KRVInsertsSectionView& section = *Inserts(*view, c.track);
        korvo::test::ScriptedPresenter presenter;
        presenter.answerAlert(ui::alertResponse::secondButton); // OK
        ASSERT_TRUE(section.prepareDrag(StripDrag(broken)));
        EXPECT_FALSE(section.performDrag(StripDrag(broken)));
        EXPECT_EQ(target.insertEffectsCount(), chain);
        ASSERT_EQ(presenter.alerts().size(), c.questions + c.reports);
        if (c.reports == 0)
            continue;
        const ui::Alert& report = presenter.alerts().back();
        EXPECT_EQ(report.messageText, "The strip \"" + std::string(name->utf8()) + "\" could not be loaded.");
        EXPECT_EQ(report.informativeText, "The strip can't be read: insert 1: an effect without \"unit\". "
                                          "The insert effects it was to replace are back.");
        EXPECT_EQ(report.buttons, (std::vector<std::string>{"OK"}));
    }
}
} // namespace

namespace {

// A strip carrying three units, the second bypassed, in the console: a slot
// shows each unit and one is left empty, each slot in its place, and the
// bypassed slot's picture changes as its bypass does (and no other's).
TEST_F(InsertsSectionTest, TheSectionShowsEachUnitAndItsBypassInPlace)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    Track& track = *bus->trackAtIndex(0);
    Add(track, testunits::gain, 0, 2, 2);
    Add(track, testunits::biquad, 1, 2, 2);
    Add(track, testunits::stateful, 2, 2, 2);
    track.insertEffectSetBypassed(true, 1);
    auto view = std::make_shared<KRVBusView>(Rect{{10, 2}, {71, 596}}, bus.get(), KRVSkin::audioGroup, mConsole.get());
    mConsole->addView(view);
    mConsole->resize(180, 600);
    mConsole->show();
    // A rebuild asks the console for the section's height.
    KRVInsertsSectionView& section = *Inserts(*view);
    section.rebuildPopups();
    QCoreApplication::processEvents();
    const auto& insertSlots = section.insertSlots();
    ASSERT_EQ(insertSlots.size(), 4u);
    for (std::size_t i = 0; i < insertSlots.size(); ++i) {
        EXPECT_FALSE(insertSlots[i]->isHidden()) << i;
        EXPECT_EQ(insertSlots[i]->isDisplayingEffect(), i < 3) << i;
        EXPECT_EQ(insertSlots[i]->isBypassed(), i == 1) << i;
        const Rect& f = section.frame();
        EXPECT_EQ(insertSlots[i]->frame(), (Rect{{f.origin.x + 2, f.origin.y + 16 + 16 * double(i)}, {f.size.width - 3, 16}}))
            << i;
    }
    const QImage bypassed = korvo::test::render(*mConsole);
    korvo::test::saveScreenshot(*mConsole, "strip-inserts");

    track.insertEffectSetBypassed(false, 1);
    section.rebuildPopups();
    QCoreApplication::processEvents();
    EXPECT_FALSE(insertSlots[1]->isBypassed());
    const QImage playing = korvo::test::render(*mConsole);
    const auto slotPicture = [](const QImage& image, const Rect& r) {
        return image.copy(QRect(int(r.origin.x), int(r.origin.y), int(r.size.width), int(r.size.height)));
    };
    EXPECT_NE(slotPicture(bypassed, insertSlots[1]->frame()), slotPicture(playing, insertSlots[1]->frame()));
    EXPECT_EQ(slotPicture(bypassed, insertSlots[0]->frame()), slotPicture(playing, insertSlots[0]->frame()));
    mConsole->removeView(view.get());
}

} // namespace
