// The console itself: where new bus views go, drags moving between elements
// and the empty background, group selection, meters redrawn on every tick of
// the console's own document only, and the window controller's action map
// and overload label.
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Meters/KRVMeterBase.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Console/KRVMeterManager.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/KRVMixerViewManager.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

using consoletest::ConsoleSession;
using consoletest::ScopedSectionClasses;
using korvo::core::Rect;

namespace {

using MixerViewTest = ConsoleSession;

} // namespace

// insertionIndexForInputType is static and sees only the list of group types on display, so the
// rule is checked without a console or buses. A new view goes behind those of its own group and of
// the groups ranked before it, and in front of the first view of a later group.
TEST(MixerView, NewInputBusViewsKeepTheDisplayOrder)
{
    // The display order that the cases bear out is A, I, G, S, C, O: chains sit between the sends
    // and the output.
    constexpr std::int64_t A = KRVSkin::audioGroup, I = KRVSkin::midiGroup, G = KRVSkin::auGroup,
                           C = KRVSkin::chainGroup, S = KRVSkin::sendGroup, O = KRVSkin::outputGroup;
    struct Case {
        std::vector<std::int64_t> shown;
        std::int64_t added;
        // The index counts positions in the list before the insertion. With A, A, I, G, S, O a
        // further A goes to 2, behind the two at 0 and 1, while a G on a list of S, O goes to 0. A
        // value equal to the list's length means appending, as for C after A, S.
        std::size_t at;
    };
    const Case cases[] = {
        {{A, A, I, G, S, O}, A, 2},
        {{A, A, I, G, S, O}, I, 3},
        {{A, A, I, G, S, O}, G, 4},
        {{A, A, I, G, S, O}, C, 5}, // after the sends, in front of the output
        {{S, O}, G, 0},
        {{}, A, 0},
        {{}, C, 0},
        {{A, S}, C, 2},
        {{I, C, O}, A, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MixerView::insertionIndexForInputType(c.shown, c.added), c.at) << c.added << " among " << c.shown.size();
}

TEST(MixerView, FilterBitsAndCheckBoxes)
{
    MixerView console({{0, 0}, {400, 300}});
    // A fresh console starts with bit 0x01 set, the bit of type 16, so that type is hidden from
    // the start while the audio group shows.
    EXPECT_EQ(console.viewFilterFlags(), 1u);
    EXPECT_TRUE(console.isViewTypeHidden(16));
    EXPECT_FALSE(console.isViewTypeHidden(KRVSkin::audioGroup));
    // Type 5 has no filter bit. Toggling it must leave it visible, which is why its expected
    // hidden state is false in both directions.
    const std::pair<std::int64_t, std::uint32_t> bits[] = {{1, 0x02}, {2, 0x04}, {3, 0x08}, {4, 0x10},
                                                           {7, 0x20}, {9, 0x40}, {16, 0x01}, {5, 0}};
    // Each round hides a type and then shows it again, so the bits do not pile up. The round for
    // type 16 also clears the bit the console started with, and the loop ends with none of the
    // listed bits set.
    for (const auto& [tag, bit] : bits) {
        EXPECT_EQ(MixerView::filterBitForType(tag), bit) << tag;
        console.toggleViewVisibility(tag, false);
        EXPECT_EQ(console.viewFilterFlags() & bit, bit) << tag;
        EXPECT_EQ(console.isViewTypeHidden(tag), bit != 0) << tag;
        console.toggleViewVisibility(tag, true);
        EXPECT_EQ(console.viewFilterFlags() & bit, 0u) << tag;
    }
    // The saved settings: the filter only, when no window is active.
    console.toggleViewVisibility(16, false);
    auto userData = korvo::core::MutableDictionary::create();
    console.privSaveViewData(*userData);
    // The settings are nested under their own key in the caller's dictionary. The lookup gives a
    // pointer that is null when the key is absent, so it is asserted before use.
    auto* settings = userData->get<korvo::core::Dictionary>("View Settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->count(), 1u);
    // The loop left the bits clear and type 16 was hidden again just before saving, hence exactly
    // 1.
    EXPECT_EQ(settings->get<korvo::core::Number>("Filter flags")->uint32(), 1u);
}

TEST_F(MixerViewTest, ShowingAGroupKeepsItsInactiveBusesHiddenAndGroupsCycle)
{
    MakeMaster({{0, 1}});
    auto live = MakeSourceBus(1, 2);
    auto idle = MakeSourceBus(1, 2);
    auto other = MakeSourceBus(1, 2);
    auto a = MakeBusView(live.get(), KRVSkin::audioGroup);
    auto b = MakeBusView(idle.get(), KRVSkin::audioGroup);
    auto c = MakeBusView(other.get(), KRVSkin::auGroup);
    // The order of adding sets the selection indices used below: a is 0, b is 1 and c is 2.
    for (const auto& v : {a, b, c})
        mConsole->addView(v);
    // Only the bus is changed here. Its view must follow on its own, and it hides because the
    // filter for type 16 is still set at its default.
    idle->setActive(false);
    EXPECT_TRUE(b->isHidden());
    mConsole->toggleViewVisibility(KRVSkin::audioGroup, false);
    EXPECT_TRUE(a->isHidden());
    // Two conditions hide b: its group's bit and the bit for inactive buses. Showing the group
    // lifts the first one only, so a returns and b stays hidden until type 16 is shown as well.
    mConsole->toggleViewVisibility(KRVSkin::audioGroup, true);
    EXPECT_FALSE(a->isHidden());
    EXPECT_TRUE(b->isHidden());
    mConsole->toggleViewVisibility(16, true);
    EXPECT_FALSE(b->isHidden());

    // Selection cycles through every view, hidden ones included.
    mConsole->selectNextGroup();
    // With nothing selected, going forward starts at the first view. Going back from there wraps
    // to the last one, and forward again wraps to the first.
    EXPECT_EQ(mConsole->selectedBusView(), a.get());
    mConsole->selectPreviousGroup();
    EXPECT_EQ(mConsole->selectedBusView(), c.get());
    mConsole->selectNextGroup();
    EXPECT_EQ(mConsole->selectedBusView(), a.get());
    mConsole->selectNone();
    mConsole->selectPreviousGroup();
    // With nothing selected, going back starts at the last view.
    EXPECT_EQ(mConsole->selectedBusView(), c.get());
    // Index 7 is beyond the three views, so the call leaves the selection on c instead of clearing
    // it.
    mConsole->selectTrackGroup(7);
    EXPECT_EQ(mConsole->selectedBusView(), c.get());
    // The same selection made through the action name: the index travels as a Number in the second
    // argument and counts from zero, so 1 picks b.
    EXPECT_TRUE(mConsole->tryToPerform("selectTrackGroup:", {nullptr, korvo::core::Number::fromSInt64(1)}));
    EXPECT_EQ(mConsole->selectedBusView(), b.get());

    // Strips over the whole console, hidden views counted.
    EXPECT_EQ(mConsole->numTracks(), 3u);
    EXPECT_EQ(mConsole->trackAtIndex(1), idle->trackAtIndex(0).get());
    // The three strips have indices 0 to 2, so 3 is the first one past the end and gives null.
    EXPECT_EQ(mConsole->trackAtIndex(3), nullptr);

    // Removing the selected view clears the selection.
    mConsole->removeView(b.get());
    // The test's own shared pointer keeps b alive after the removal, so its address can still be
    // looked up.
    EXPECT_EQ(mConsole->selectedBusView(), nullptr);
    EXPECT_EQ(mConsole->indexOfBus(b.get()), MixerView::kNotFound);
}

TEST_F(MixerViewTest, ADragLeavingABusViewForTheBackgroundCancelsItThereAndEntersTheBackground)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    mConsole->addView(view);
    // The views must be laid out first, because the drag points below are taken from the view's
    // frame.
    mConsole->manager()->arrangeViewsWithResize(false);
    korvo::ui::Pasteboard colour;
    colour.declareTypes({std::string(korvo::ui::pasteboardType::color)});
    colour.setColor(Qt::red);
    // The info carries only a pointer to the pasteboard, so the pasteboard must outlive every call
    // that uses it. The same info is moved about by changing its location, as one continuous drag.
    korvo::ui::DraggingInfo info{&colour, {view->frame().origin.x + 20, 300}, korvo::ui::drag::every, nullptr};

    EXPECT_EQ(mConsole->draggingEntered(info), korvo::ui::drag::generic);
    EXPECT_FALSE(mConsole->dragTargetIsBackground());
    EXPECT_NE(mConsole->dragTargetElement(), nullptr);

    info.location = {900, 300}; // empty console space
    EXPECT_EQ(mConsole->draggingUpdated(info), korvo::ui::drag::generic);
    EXPECT_TRUE(mConsole->dragTargetIsBackground());
    // The operation returned by the console is generic on both sides of the move, so it cannot
    // show that the target changed. The view's own last operation can.
    EXPECT_EQ(view->lastDragOperation(), korvo::ui::drag::none); // its drag was cancelled

    info.location = {view->frame().origin.x + 20, 300};
    EXPECT_EQ(mConsole->draggingUpdated(info), korvo::ui::drag::generic);
    EXPECT_FALSE(mConsole->dragTargetIsBackground());

    // Dropped on the background instead, a colour becomes the console's.
    info.location = {900, 300};
    // The target is chosen while the drag moves, so this update has to put it on the background
    // before the drop is prepared and performed.
    mConsole->draggingUpdated(info);
    EXPECT_TRUE(mConsole->prepareForDragOperation(info));
    EXPECT_TRUE(mConsole->performDragOperation(info));

    // A saved strip from another program is never accepted on the background.
    korvo::ui::Pasteboard strip;
    strip.declareTypes({"CAAUStripPboardType"});
    auto saved = korvo::core::MutableDictionary::create();
    saved->set("source", korvo::core::MutableDictionary::create());
    strip.setPropertyList("CAAUStripPboardType", *saved);
    korvo::ui::DraggingInfo foreign{&strip, {900, 300}, korvo::ui::drag::every, nullptr};
    // The background handlers are called directly, without going through the console's choice of
    // target. Entering and preparing must each refuse the strip, since either one could otherwise
    // let the drop go on.
    EXPECT_EQ(mConsole->handleBackgroundViewDraggingEntered(foreign), korvo::ui::drag::none);
    EXPECT_FALSE(mConsole->handleBackgroundViewPrepareForDragOperation(foreign));
}

namespace {

// A meter that counts its display updates.
class CountingMeter : public KRVVerticalMeter {
public:
    using KRVVerticalMeter::KRVVerticalMeter;
    // The count goes up before the base class does the real update, so the meter behaves as usual
    // and its rectangles are passed on unchanged.
    std::vector<Rect> updateMeterDisplayInRect(const Rect& r) override
    {
        ++displays;
        return KRVVerticalMeter::updateMeterDisplayInRect(r);
    }
    int displays = 0;
};

// A section whose meters read a level on every tick.
class MeterSection : public KRVSectionView {
public:
    MeterSection(const Rect& f, const SectionInfo& i, KRVTrackView* o) : KRVSectionView(f, i, o)
    {
        // The meter is placed relative to the section's origin: for a section at (0, 0) it covers
        // x from 10 to 16 and y from 20 to 120.
        meter = std::make_shared<CountingMeter>(Rect{{f.origin.x + 10, f.origin.y + 20}, {6, 100}}, _view());
        addSubview(meter);
        meter->clear(false);
    }
    void announce() { post(kMeterGroupAddedNotification); }
    void withdraw() { post(kMeterGroupRemovedNotification); }
    void updateMeters() override
    {
        ++reads;
        // The first value changes with every read, -6 and then -12, so no two successive reads
        // hand over the same level. Setting it does not count as a display; only
        // updateMeterDisplayInRect does.
        meter->setValue(-6.0 * reads, -6.0);
    }
    int reads = 0;
    std::shared_ptr<CountingMeter> meter;

private:
    void post(std::string_view name)
    {
        // The object is passed on as a plain address. The cast makes it that of the KRVSectionView
        // part, which is what a receiver turning it back into that type relies on.
        korvo::app::NotificationCenter::defaultCenter().post(name, static_cast<const KRVSectionView*>(this));
    }
};

} // namespace

TEST_F(MixerViewTest, EachConsoleRefreshesItsOwnMetersOnItsDocumentsTicksAndDrawsOnlyWhenVisible)
{
    // The replacement class must be registered before MakeBusView builds the sections, otherwise
    // the cast below yields null.
    ScopedSectionClasses classes({{"KRVInputVolumeSectionView", makeSection<MeterSection>}});
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    auto* section = dynamic_cast<MeterSection*>(view->trackViewAtIndex(0)->manager()->sectionWithType(4));
    ASSERT_NE(section, nullptr);
    MixerView other({{0, 0}, {400, 300}});
    // The documents are known by their addresses alone, so two plain integers are enough to tell
    // them apart.
    int documentA = 0, documentB = 0;
    mConsole->meterManager()->setDocument(&documentA);
    other.meterManager()->setDocument(&documentB);

    section->announce();
    section->announce(); // listed once
    ASSERT_EQ(mConsole->meterManager()->meterGroups().size(), 1u);
    EXPECT_TRUE(other.meterManager()->meterGroups().empty());
    EXPECT_EQ(mConsole->activeMeters().size(), 1u);
    // Announcing the section has already made its meter active, so switching it on again must not
    // list it twice.
    mConsole->setMeter(section->meter.get(), true);
    EXPECT_EQ(mConsole->activeMeters().size(), 1u);

    auto tick = [](const void* document) {
        korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, document);
    };
    tick(&documentB);
    EXPECT_EQ(section->reads, 0);
    tick(&documentA); // the console is not shown: the levels are read, nothing is drawn
    EXPECT_EQ(section->reads, 1);
    EXPECT_EQ(section->meter->displays, 0);

    mConsole->show();
    tick(&documentA);
    EXPECT_EQ(section->reads, 2);
    EXPECT_EQ(section->meter->displays, 1);
    mConsole->hide();

    section->withdraw();
    tick(&documentA);
    EXPECT_EQ(section->reads, 2);

    // A section that goes without withdrawing is never read again.
    section->announce();
    // The fixture and the local pointer both own the view, and both must let go before the section
    // is destroyed. From here on the section pointer dangles and must not be used.
    mViews.clear();
    view.reset();
    EXPECT_TRUE(mConsole->meterManager()->meterGroups().empty());
    EXPECT_TRUE(mConsole->activeMeters().empty());
    // Nothing is left to count, so the check is that this tick passes without reaching the
    // destroyed section.
    tick(&documentA);
}

// A minimised console shows nothing: its meter ticks read the levels on every
// fifth tick only (for the clip lights), and none draws; shown again, the
// first tick reads and draws at once.
TEST_F(MixerViewTest, AMinimisedConsoleReadsItsLevelsOnlyOnEveryFifthTickAndDrawsNone)
{
    ScopedSectionClasses classes({{"KRVInputVolumeSectionView", makeSection<MeterSection>}});
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    auto* section = dynamic_cast<MeterSection*>(view->trackViewAtIndex(0)->manager()->sectionWithType(4));
    ASSERT_NE(section, nullptr);
    int document = 0;
    mConsole->meterManager()->setDocument(&document);
    section->announce();
    ASSERT_EQ(mConsole->meterManager()->meterGroups().size(), 1u);
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i)
            korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, &document);
    };
    mConsole->show();
    ASSERT_TRUE(mConsole->canDraw());
    ticks(20);
    EXPECT_EQ(section->reads, 20);
    EXPECT_EQ(section->meter->displays, 20);

    mConsole->setWindowState(mConsole->windowState() | Qt::WindowMinimized);
    // Minimising leaves isVisible() true, so canDraw() has to take the window state into account
    // as well. Relying on visibility alone would keep the meters drawing.
    ASSERT_TRUE(mConsole->isVisible()); // Qt's "visible" still
    EXPECT_FALSE(mConsole->canDraw());
    ticks(20);
    // With a stride of five, 20 ticks give 4 more reads, 24 in all. Any 20 ticks in a row hold
    // exactly four fifth ones, so the result does not depend on where the counting starts.
    EXPECT_EQ(section->reads, 20 + 20 / int(KRVMeterManager::kUnseenTickStride));
    EXPECT_EQ(section->meter->displays, 20) << "a minimised console drew its meters";

    mConsole->setWindowState(mConsole->windowState() & ~Qt::WindowMinimized);
    ASSERT_TRUE(mConsole->canDraw());
    const int before = section->reads;
    // A single tick is sent on purpose: a console still skipping ticks could miss it, while a
    // restored one must read and draw right away.
    ticks(1);
    EXPECT_EQ(section->reads, before + 1);
    EXPECT_EQ(section->meter->displays, 21);
    mConsole->hide();
}

TEST(WindowController, OverloadLabelsFollowTheButtonWidth)
{
    // Both limits belong to the longer label: 84.9 still shows the bare count, 85 adds the word,
    // and 110 is the first width for the full text.
    const struct {
        double width;
        const char* label;
    } cases[] = {{60, "3"}, {84.9, "3"}, {85, "Overload (3)"}, {109, "Overload (3)"}, {110, "CPU Overload (3)"}};
    for (const auto& c : cases)
        EXPECT_EQ(KRVWindowController::overloadLabel(c.width, 3), c.label) << c.width;
}

TEST_F(MixerViewTest, TheActionMapNeverHandsOutTheControlOfAGoneStrip)
{
    class VolumeControls : public KRVSectionView {
    public:
        VolumeControls(const Rect& f, const SectionInfo& i, KRVTrackView* o)
            : KRVSectionView(f, i, o), fader(std::make_shared<KRVToggleButton>(f, o ? o->_view() : nullptr))
        {
            addSubview(fader);
        }
        // Only action 1 has a control here. The caller gets a plain pointer, while the section
        // keeps ownership of the button.
        KRVPseudoViewBase* viewHandlingAction(std::uint32_t a) override { return a == 1 ? fader.get() : nullptr; }
        std::shared_ptr<KRVToggleButton> fader;
    };
    ScopedSectionClasses classes({{"KRVInputVolumeSectionView", makeSection<VolumeControls>}});
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVWindowController controller(nullptr, "");
    const auto* strip = reinterpret_cast<const CAEffectStripBase*>(bus.get()); // any stable key
    KRVPseudoViewBase* fader = view->trackViewAtIndex(1)->viewHandlingAction(1);
    ASSERT_NE(fader, nullptr);
    controller.storeControlForActionWithStrip(fader, 1, strip);
    // One control is stored under two separate keys, the strip and the output index, and both
    // entries have to be dropped when it goes.
    controller.storeControlForActionWithOutputIndex(fader, 1, 2);
    EXPECT_EQ(controller.controlForActionWithStrip(1, strip), fader);
    EXPECT_EQ(controller.controlForActionWithOutputIndex(1, 2), fader);
    EXPECT_EQ(controller.controlForActionWithStrip(5, strip), nullptr);

    // Forgetting the column destroys its section and the button with it. The local fader pointer
    // is stale afterwards, so only the lookups are checked.
    view->forgetTrackViewWithTrack(bus->trackAtIndex(1).get()); // the strip's column goes
    EXPECT_EQ(controller.controlForActionWithStrip(1, strip), nullptr);
    EXPECT_EQ(controller.controlForActionWithOutputIndex(1, 2), nullptr);
}

TEST(WindowController, TheWidthStaysBetweenTheLimits)
{
    // The controller must build its window and mixer view even without a document.
    KRVMixerDocumentWindowController controller(nullptr);
    korvo::ui::Window* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(controller.mixerView, nullptr);
    window->setMinimumWidth(300);
    window->setMaximumWidth(900);
    // Only the width is held between 300 and 900: 1000 becomes 900, 100 becomes 300 and 640 stays.
    // The height passes through unchanged.
    EXPECT_EQ(controller.windowWillResize({1000, 500}), (korvo::core::Size{900, 500}));
    EXPECT_EQ(controller.windowWillResize({100, 500}), (korvo::core::Size{300, 500}));
    EXPECT_EQ(controller.windowWillResize({640, 480}), (korvo::core::Size{640, 480}));
}
