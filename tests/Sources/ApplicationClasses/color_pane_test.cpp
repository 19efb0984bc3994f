// The colour ramp (halves, drags and drops, the strict range payload) and
// the Colors pane of the preferences (the scheme pop-up, showing a scheme,
// new schemes, the meter colour, damaged stored schemes).

#include "support/AuxWindowsTestSupport.h"
#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/ColorPaneController.h"
#include "Sources/ApplicationClasses/ColorRamp.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "platform/ui/ColorConversion.h"
#include "platform/app/Localization.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace korvo::shell {
namespace {

using core::Color;

// Drops through the ramp's hooks, as a drag over it delivers them.
class TestRamp : public ColorRamp {
public:
    using ColorRamp::ColorRamp;
    using ColorRamp::draggingEntered;
    using ColorRamp::performDragOperation;
};

class Ramp : public test::OffscreenTest {};

TEST_F(Ramp, HalvesAndWholeRangeDrags)
{
    // The two halves meet at x = 61, which is 123 / 2 rounded down: 60 still belongs to the start
    // and 61 already to the end. A drag begun at 30 takes the whole range and one begun at 20 does
    // not, so the answer changes somewhere between the two.
    ColorRamp ramp({{0, 0}, {123, 22}});
    EXPECT_EQ(ramp.segmentWidth(), 15);
    EXPECT_EQ(ramp.halfAt({60, 10}), ColorRamp::start);
    EXPECT_EQ(ramp.halfAt({61, 10}), ColorRamp::end);
    EXPECT_TRUE(ramp.dragsWholeRangeFrom(30));
    EXPECT_FALSE(ramp.dragsWholeRangeFrom(20));
    // Asking about halves and drags must not select anything; the new ramp still reports none.
    EXPECT_EQ(ramp.selectedIndex(), ColorRamp::none);
}

TEST_F(Ramp, DropsReplaceColoursAndForeignPayloadsAreRefused)
{
    TestRamp ramp({{0, 0}, {123, 22}});
    // White and black differ from the red and green dropped below, so an end that was not replaced
    // shows up in the comparisons.
    ramp.setStartColor(Color::deviceRGB(1, 1, 1));
    ramp.setEndColor(Color::deviceRGB(0, 0, 0));
    const Color red = Color::deviceRGB(1, 0, 0), green = Color::deviceRGB(0, 1, 0);

    // A range dragged from another ramp replaces both ends and leaves no selection.
    ColorRamp other({{0, 0}, {123, 22}}, red, green);
    ui::Pasteboard range;
    range.declareTypes({kColorRampPboardType, std::string(ui::pasteboardType::color)});
    // The pasteboard offers the range and also plain red. The drop at x = 30 is on the left half,
    // where plain red would give the same start colour, so it is the green end that proves the
    // range was read in preference to the colour.
    range.setPropertyList(kColorRampPboardType, *other.rangePropertyList());
    range.setColor(ui::toQt(red));
    ui::DraggingInfo info{&range, {30, 10}, ui::drag::copy, nullptr};
    EXPECT_EQ(ramp.draggingEntered(info), ui::drag::copy);
    EXPECT_EQ(ramp.selectedIndex(), ColorRamp::whole);
    EXPECT_TRUE(ramp.performDragOperation(info));
    EXPECT_EQ(ramp.startColor(), red);
    EXPECT_EQ(ramp.endColor(), green);
    EXPECT_EQ(ramp.selectedIndex(), ColorRamp::none);

    // A plain colour on the right half replaces only the end.
    ui::Pasteboard plain;
    plain.declareTypes({std::string(ui::pasteboardType::color)});
    plain.setColor(QColor(0, 0, 255));
    // The ramp still holds red and green from the drop before. At x = 100 the pointer is past the
    // middle at 61, so blue goes to the end and the start must stay red.
    ui::DraggingInfo right{&plain, {100, 10}, ui::drag::copy, nullptr};
    EXPECT_EQ(ramp.draggingEntered(right), ui::drag::copy);
    EXPECT_TRUE(ramp.performDragOperation(right));
    EXPECT_EQ(ramp.startColor(), red);
    // This colour came through a QColor, so it is compared with a tolerance and not for equality.
    EXPECT_NEAR(ramp.endColor().blue(), 1.0, 1e-6);

    // A range payload that is not two archived colours reads as nothing.
    auto forged = core::MutableDictionary::create();
    // The keys are the right ones but the values are not: three bytes that are no archived colour,
    // and a string where data belongs. The next check passes something that is not a dictionary at
    // all, and the last one a genuine payload, so that a reader refusing everything would fail
    // too.
    forged->set("Color Ramp start color", core::Data::create(std::vector<std::uint8_t>{1, 2, 3}));
    forged->set("Color Ramp end color", core::String::create("green"));
    EXPECT_FALSE(ColorRamp::rangeFromPropertyList(forged.get()));
    EXPECT_FALSE(ColorRamp::rangeFromPropertyList(core::String::create("x").get()));
    ASSERT_TRUE(ColorRamp::rangeFromPropertyList(other.rangePropertyList().get()));
}

class ColorPane : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        // The manager is shared between tests, so the stored schemes are removed and the default
        // scheme is chosen again before the preferences window comes up. The guard member was
        // built before this runs and has already seen the old values.
        app::UserDefaults::standard().remove(prefkey::kColorSchemesPrefs);
        app::UserDefaults::standard().remove(prefkey::kCurrentColorScheme);
        KRVColorManager::shared().setCurrentColorScheme(localizedDefaultName());
        prefs_.window();
        prefs_.showWindow();
    }
    // The window is closed first, while the set-up of the base fixture still stands; the base
    // class tears down last.
    void TearDown() override
    {
        prefs_.window()->performClose();
        test::OffscreenTest::TearDown();
    }
    static std::string localizedDefaultName() { return app::localizedString(kDefaultSchemeNameKey); }
    // Brings the pane to the front before looking it up. The cast gives null when the pane is
    // missing or of another type, which is why tests assert the result before using it.
    ColorPaneController* Pane()
    {
        prefs_.displayItemWithIdentifier("colors");
        return dynamic_cast<ColorPaneController*>(prefs_.paneForIdentifier("colors"));
    }
    // A separator is listed as "-", so one comparison covers the titles, their order and the
    // places of the separators.
    std::vector<std::string> Items(const ui::PopUpButton& p) const
    {
        std::vector<std::string> titles;
        for (int i = 0; i < p.numberOfItems(); ++i)
            titles.push_back(p.itemAtIndex(i)->isSeparator() ? "-" : p.itemAtIndex(i)->title());
        return titles;
    }
    // Declared before the preferences controller and therefore destroyed after it, so the guard
    // still covers whatever the controller does to these keys on its way out.
    shelltest::DefaultsGuard guard_{{prefkey::kColorSchemesPrefs, prefkey::kCurrentColorScheme, prefkey::kMeterColor,
                                     prefkey::kMeterColorIndex}};
    PreferencesController prefs_;
};

TEST_F(ColorPane, SchemePopupListsTheSchemesAndSelectsTheCurrentOne)
{
    ColorPaneController* pane = Pane();
    ASSERT_TRUE(pane);
    const std::vector<std::string> expected = {"Default Color Scheme", "-", "Pastels", "Bright Colors",
                                               "Grays", "Blues", "-", "New Color Scheme..."};
    EXPECT_EQ(Items(*pane->schemePopup), expected);
    EXPECT_EQ(pane->schemePopup->indexOfSelectedItem(), 0);
    EXPECT_EQ(prefs_.window()->frame().size.height, 460);
    test::saveScreenshot(*prefs_.window(), "colors");

    KRVColorManager::shared().setCurrentColorScheme("Grays");
    // The scheme was changed on the manager and not in the pop-up. Going to another pane and back
    // makes the pane show afresh, and it must then pick up the new choice.
    prefs_.displayItemWithIdentifier("general");
    pane = Pane();
    // Separators count as items: the default scheme is 0, the separator 1, Pastels 2, Bright
    // Colors 3 and Grays 4.
    EXPECT_EQ(pane->schemePopup->indexOfSelectedItem(), 4);
    EXPECT_EQ(pane->schemePopup->titleOfSelectedItem(), "Grays");
}

TEST_F(ColorPane, ShowingASchemeLeavesItAsItIs)
{
    // A scheme with a one-colour "Audio" and no "Input": shown, it stays so.
    auto scheme = ColorScheme::initWithName("Plain");
    scheme->setSendBusColor(Color::deviceRGB(0.2, 0.4, 0.6));
    KRVColorManager::shared().addColorScheme(scheme);
    int changes = 0;
    auto observation = app::NotificationCenter::defaultCenter().observe(
        kColorSchemeChangedNotification, scheme.get(), [&](const app::Notification&) { ++changes; });
    ColorPaneController* pane = Pane();
    pane->updateUIForCurrentColorScheme(scheme);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(scheme->colorList().count("Input"));
    EXPECT_EQ(scheme->colorList().size(), 1u);
    // Choosing "one colour" for the send row stores it at once.
    pane->rowPopups[4]->selectItemAtIndex(0);
    const int index = pane->schemePopup->indexOfItemWithTitle("Plain");
    ASSERT_GE(index, 0);
    pane->schemePopup->selectItemAtIndex(index);
    pane->changeScheme();
    pane->changeColorType(ui::Sender{pane->rowPopups[4], nullptr});
    // The count covers both actions above: changing to the scheme and storing the row's colour
    // type together post one notification.
    EXPECT_EQ(changes, 1);
    // The pop-up test expects an exact list of schemes, so the one added to the shared manager is
    // taken out again.
    KRVColorManager::shared().removeSchemeWithName("Plain");
}

TEST_F(ColorPane, NewSchemeSheetProposesAFreeNameAndAddsTheScheme)
{
    ColorPaneController* pane = Pane();
    ASSERT_TRUE(pane);
    std::string proposed;
    // Queued before newScheme() so that it fires whether that call runs an event loop or the pump
    // below does. A failed assertion leaves just the lambda; the name then stays empty and the
    // pump's assertion fails the test.
    QTimer::singleShot(10, [&] {
        ASSERT_TRUE(pane->newSchemeController);
        proposed = pane->newSchemeController->nameField->text().toStdString();
        test::saveScreenshot(*pane->newSchemeController->window(), "new-scheme-sheet");
        pane->newSchemeController->handleOK();
    });
    pane->newScheme();
    ASSERT_TRUE(auxtest::pumpUntil([&] { return !proposed.empty(); }));
    EXPECT_EQ(proposed, "New Color Scheme 1");
    EXPECT_EQ(pane->schemePopup->titleOfSelectedItem(), "New Color Scheme 1");
    EXPECT_TRUE(KRVColorManager::shared().colorSchemeWithName("New Color Scheme 1"));
    // The new scheme goes in above the command item, which has to remain last.
    EXPECT_EQ(Items(*pane->schemePopup).back(), "New Color Scheme...");
    KRVColorManager::shared().removeSchemeWithName("New Color Scheme 1");
}

TEST_F(ColorPane, MeterColourIsStoredAndShownAgain)
{
    ColorPaneController* pane = Pane();
    ASSERT_TRUE(pane->meterColorPopup->selectItemWithTag(6));
    pane->changeMeterColor();
    EXPECT_EQ(app::UserDefaults::standard().integerForKey(prefkey::kMeterColorIndex), 6);
    auto data = app::UserDefaults::standard().dataForKey(prefkey::kMeterColor);
    ASSERT_TRUE(data);
    EXPECT_EQ(Color::fromArchive(data->bytes()), ColorScheme::quilletOrangeMeterColor());
    // Moves the pop-up to another item without running changeMeterColor(), so 6 stays stored.
    // Finding 6 again below shows that the pane reads the defaults and does not just keep its old
    // selection.
    pane->meterColorPopup->selectItemWithTag(0);
    prefs_.displayItemWithIdentifier("general");
    pane = Pane();
    EXPECT_EQ(pane->meterColorPopup->selectedItem()->tag(), 6);
}

// Stored schemes that cannot be read: the pane shows the built-in schemes,
// the default one chosen, and the consoles take the default colours.
TEST_F(ColorPane, DamagedStoredSchemesReadAsTheDefault)
{
    auto stored = core::MutableDictionary::create();
    stored->set("Mine", core::Data::create(std::vector<std::uint8_t>{9, 9, 9}));
    app::UserDefaults::standard().set(prefkey::kColorSchemesPrefs, stored);
    app::UserDefaults::standard().setInteger(prefkey::kCurrentColorScheme, 3);
    // A separate manager on the same defaults reads the damaged entry as it is built; the shared
    // one is left out of this.
    KRVColorManager manager(app::UserDefaults::standard());
    EXPECT_EQ(manager.currentColorScheme()->name(), localizedDefaultName());
    // The default scheme, Pastels, Bright Colors, Grays and Blues make five, so the unreadable
    // "Mine" is not counted.
    EXPECT_EQ(manager.numberOfSchemes(), 5);
    const auto defaults = ColorScheme::defaultColorScheme();
    for (std::int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(manager.currentColorScheme()->colorForAudioBusAtIndex(i, 8), defaults->colorForAudioBusAtIndex(i, 8));
}

} // namespace
} // namespace korvo::shell
