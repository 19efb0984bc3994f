// The send row and its level bar: the level texts and typed levels (held
// within the bar's range), the bus menu's layout as buses come and go, the
// choices of the menu and what they report, and a loaded send.
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVLevelText.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "Sources/MixerView/Sections/KRVSendGainView.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

// A fader value is the square root of the gain, so 0.5 stands for a gain of 0.25, about -12 dB,
// and the square root of 2 for a gain of 2, about +6 dB. Numbers without a minus sign get a
// leading space. Very small values such as 0.0009 already read as silence.
TEST(LevelText, FaderPositionsReadAsDecibels)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, " 0.0"}, {std::sqrt(2.0), " 6.0"}, {0.5, "-12.0"}, {0.0, "-\u221E"}, {0.0009, "-\u221E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levelText(c.value), c.text) << c.value;
}

TEST(LevelText, TypedLevelsAreReadAndHeldWithinTheFadersRange)
{
    // For -6 dB the gain is 0.5012 and its square root 0.70795. A level of -100 dB is taken as
    // full silence: its exact value would be about 0.003, well outside the tolerance used here.
    // Infinities, NaN and numbers too large for a double count as no number at all.
    const struct {
        const char* text;
        std::optional<double> faderValue; // none: not a number
    } cases[] = {
        {"-6", 0.70795},   {" -6 db", 0.70795}, {"0", 1.0},   {"6.0206", std::sqrt(2.0)}, {"-100", 0.0},
        {"20", std::sqrt(2.0)}, {"40", std::sqrt(2.0)}, // above +6 dB: the top, never a gain of 100
        {"abc", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto level = scanLeadingNumber(c.text);
        // The assertion comes before the value is used, so a text wrongly read or wrongly refused
        // ends the test here. Texts that are rightly refused have no level to compare.
        ASSERT_EQ(level.has_value(), c.faderValue.has_value()) << c.text;
        if (level) {
            EXPECT_NEAR(typedLevelToFaderValue(*level), *c.faderValue, 1e-4) << c.text;
        }
    }
    // Squaring the fader value gives back the gain, which ties the two scales together.
    const double v = typedLevelToFaderValue(-6);
    EXPECT_NEAR(v * v, 0.5012, 1e-4);
}

// Records what the row reports.
class Section : public KRVSendRowTarget {
public:
    void addSend(KRVSendGainView&) override { calls.push_back("add"); }
    void replaceSend(KRVSendGainView&) override { calls.push_back("replace"); }
    void removeSend(KRVSendGainView&) override { calls.push_back("remove"); }
    // Does its work while the row is still handling the menu choice: it adds the new bus to the
    // row's menu and selects it. With no bus set it only records the call.
    void createSend(KRVSendGainView& row) override
    {
        calls.push_back("create");
        if (created) {
            row.addItemForBus(*created);
            row.selectBus(*created);
        }
    }
    void prePostChanged(KRVSendGainView&) override { calls.push_back("prepost"); }
    void muteChanged(KRVSendGainView&) override { calls.push_back("mute"); }
    void gainChanged(KRVSendGainView& row) override
    {
        calls.push_back("gain");
        // The gain is read from the row at the moment of the report, so the row must have stored
        // the new level before it reports.
        gains.push_back(row.gain());
    }
    std::vector<std::string> calls;
    std::vector<double> gains;
    SendBus* created = nullptr;
};

// Puts a row inside a host view, with the recording target in place of a real section. The tests
// drive the row through the helpers below and then compare the recorded calls.
class SendRow : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        row = std::make_shared<KRVSendGainView>(Rect{{0, 0}, {71, 15}}, &host);
        row->setTarget(&section);
        row->setFrame(row->frame());
        host.addSubview(row);
    }
    // The menu's titles, separators as "-".
    std::vector<std::string> titles() const
    {
        std::vector<std::string> t;
        for (int i = 0; i < row->popup().numberOfItems(); ++i) {
            const auto* item = row->popup().itemAtIndex(i);
            t.push_back(item->isSeparator() ? "-" : item->title());
        }
        return t;
    }
    // Selecting an item from code does not tell the row, so its handler is called by hand. A
    // failed assertion leaves only this helper, and the test itself goes on.
    void choose(const std::string& title)
    {
        ASSERT_TRUE(row->popup().selectItemWithTitle(title)) << title;
        row->busSelectionChanged();
    }
    // Setting the text alone does not finish an edit in Qt, so the end of editing is signalled by
    // hand, which is when the row reads the text.
    void type(const std::string& text)
    {
        row->gainField().setText(QString::fromStdString(text));
        row->controlTextDidEndEditing();
    }
    std::string field() const { return row->gainField().text().toStdString(); }

    KRVPseudoViewContainerView host{{{0, 0}, {90, 60}}};
    Section section;
    std::shared_ptr<KRVSendGainView> row;
    // Buses without a session: the menu only needs their names.
    struct NamedBus : SendBus {
        explicit NamedBus(const std::string& name) : SendBus(nullptr) { _storeName(name); }
    };
    NamedBus reverb{"Reverb"}, delay{"Delay"};
};

TEST_F(SendRow, TheMenuKeepsItsLayoutAsBusesComeAndGo)
{
    const std::vector<std::string> empty{"None", "-", "Pre Fader", "Post Fader", "-", "Create Bus..."};
    EXPECT_EQ(titles(), empty);
    row->addItemForBus(reverb);
    // The first bus brings a separator of its own, so the menu grows from six items to eight. The
    // second bus adds one item only, and the separator goes again with the last bus.
    EXPECT_EQ(titles(), (std::vector<std::string>{"None", "-", "Pre Fader", "Post Fader", "-", "Reverb", "-",
                                                  "Create Bus..."}));
    row->addItemForBus(delay);
    row->addItemForBus(delay); // present: nothing
    EXPECT_EQ(titles(), (std::vector<std::string>{"None", "-", "Pre Fader", "Post Fader", "-", "Reverb", "Delay",
                                                  "-", "Create Bus..."}));
    row->removeItemForBus(reverb);
    row->removeItemForBus(delay);
    EXPECT_EQ(titles(), empty);

    // The bus is a member of the fixture, so the shared pointer gets a deleter that does nothing.
    // With the default one the bus would be deleted twice.
    row->setBusList({std::shared_ptr<SendBus>(&reverb, [](SendBus*) {})});
    EXPECT_EQ(titles().size(), 8u);
    // The create item moves as buses are added, from index 5 to 7 here, so it is recognised by its
    // tag and not by its place.
    EXPECT_EQ(row->popup().itemAtIndex(7)->tag(), KRVSendGainView::kCreateBusTag);

    // Renames find the item by bus, and only while it still has the old title.
    row->updateNameForSend(reverb, "Reverb", "Hall");
    EXPECT_EQ(titles()[5], "Hall");
    // The old title given here is out of date, since the item already reads "Hall", so the rename
    // is ignored.
    row->updateNameForSend(reverb, "Reverb", "Room");
    EXPECT_EQ(titles()[5], "Hall");
    // The flag means the bus is taken: true greys the item out and false makes it available again.
    // Index 5 is the first place after the fixed items and their separators.
    row->updateStateOfBus("Hall", true);
    EXPECT_FALSE(row->popup().itemAtIndex(5)->isEnabled());
    row->updateStateOfBus("Hall", false);
    EXPECT_TRUE(row->popup().itemAtIndex(5)->isEnabled());
}

TEST_F(SendRow, ChoicesReportToTheSectionAndShapeTheRow)
{
    row->addItemForBus(reverb);
    row->addItemForBus(delay);

    // The tap point is remembered even though there is no send yet, and the bus chosen next starts
    // with it.
    choose("Pre Fader"); // an empty row: "None" stays selected
    EXPECT_EQ(row->popup().indexOfSelectedItem(), 0);
    EXPECT_TRUE(row->isPreFader());
    EXPECT_FALSE(row->isGainFieldShown());

    choose("Reverb");
    // With a send the row grows from 15 to 33, which makes room for the level bar and its field.
    EXPECT_EQ(row->frame().size.height, 33);
    EXPECT_TRUE(row->hasSend());
    EXPECT_EQ(row->previousSend(), &reverb);
    EXPECT_TRUE(row->muteButton().isEnabled());
    EXPECT_TRUE(row->isGainFieldShown());
    EXPECT_EQ(row->popup().toolTip().toStdString(), "Reverb- Pre Fader");

    choose("Post Fader"); // the bus stays selected
    EXPECT_EQ(row->currentSend(), &reverb);
    EXPECT_FALSE(row->isPreFader());
    EXPECT_EQ(row->popup().toolTip().toStdString(), "Reverb- Post Fader");

    // The row already has a send, so this choice is reported as a replacement and not as an
    // addition.
    choose("Delay");
    EXPECT_EQ(row->previousSend(), &delay);

    row->muteButton().setEnabled(true);
    // The handler flips the mute state itself, so calling it once on an unmuted send mutes it and
    // sets the button to match.
    row->muteChanged(nullptr);
    EXPECT_TRUE(row->isMute());
    EXPECT_EQ(row->muteButton().state(), 1);

    // Removing the send also clears its mute, but without a second mute report: the list below
    // holds a single "mute".
    choose("None");
    EXPECT_EQ(row->frame().size.height, 15);
    EXPECT_FALSE(row->hasSend());
    EXPECT_FALSE(row->isMute());
    EXPECT_FALSE(row->muteButton().isEnabled());
    EXPECT_EQ(row->previousSendIndex(), -1);
    choose("None"); // without a send: nothing to report
    EXPECT_EQ(section.calls, (std::vector<std::string>{"prepost", "add", "prepost", "replace", "mute", "remove"}));

    section.calls.clear();
    // The earlier choice of "None" left the row empty, so selecting the new bus during the create
    // call is reported as "add". The bus is already in the menu, and adding it again changes
    // nothing.
    section.created = &delay; // the section makes the bus and selects it here
    choose("Create Bus...");
    EXPECT_EQ(section.calls, (std::vector<std::string>{"create", "add"}));
    EXPECT_EQ(row->previousSend(), &delay);
}

TEST_F(SendRow, LevelsFromTheBarTheFieldAndTheModel)
{
    row->addItemForBus(reverb);
    choose("Reverb");

    // The bar: the pointer's place, clamped at both ends.
    const Rect bar = row->slider().frame();
    EXPECT_EQ(bar, (Rect{{2, 20}, {39, 7}}));
    // The press lands in the middle of the bar, 19.5 of 39. That is half of the top value, so the
    // value is about 0.707 and the gain its square, 0.5.
    host.mouseDown([&] {
        korvo::ui::MouseEvent e;
        e.location = {bar.origin.x + 19.5, bar.origin.y + 3};
        return e;
    }());
    korvo::ui::MouseEvent far;
    // Far beyond the right end, so the drag must stop at the top value instead of running on with
    // the pointer.
    far.location = {bar.origin.x + 500, bar.origin.y + 3};
    host.mouseDragged(far);
    host.mouseUp(far);
    EXPECT_DOUBLE_EQ(row->slider().doubleValue(), std::sqrt(2.0));
    EXPECT_EQ(field(), " 6.0");
    EXPECT_DOUBLE_EQ(row->slider().valueAtPixel(-10, 39), 0.0);
    // At least the press and the drag report a gain. Only the first report is checked for its
    // value, so further ones do not matter.
    ASSERT_GE(section.gains.size(), 2u);
    EXPECT_NEAR(section.gains.front(), 0.5, 1e-9); // half way: value sqrt(2)/2

    const struct {
        const char* typed;
        double gain;
        const char* shown;
    } cases[] = {
        {"0", 1.0, " 0.0"}, {"6.0206", 2.0, " 6.0"}, {"-100", 0.0, "-\u221E"}, {"40", 2.0, " 6.0"},
        {"-12.0412", 0.25, "-12.0"},
    };
    // Each typed level must give exactly one report, so the list is emptied before every case. The
    // last case leaves -12.0 in the field, which the check for restored text below depends on.
    for (const auto& c : cases) {
        section.gains.clear();
        type(c.typed);
        ASSERT_EQ(section.gains.size(), 1u) << c.typed;
        EXPECT_NEAR(section.gains[0], c.gain, 1e-4) << c.typed;
        EXPECT_EQ(field(), c.shown) << c.typed;
    }
    section.gains.clear();
    type("letters");
    EXPECT_EQ(field(), "-12.0"); // restored, nothing reported
    EXPECT_TRUE(section.gains.empty());

    // From the model: the text and the bar, nothing reported.
    row->setGain(0.0);
    EXPECT_EQ(field(), "-\u221E");
    // Silence has no numeric text, so this checks that the field is restored from the level the
    // row holds, including the infinity sign.
    type("abc");
    EXPECT_EQ(field(), "-\u221E");
    EXPECT_TRUE(section.gains.empty());
}

// The row of a send shows its bus and lights its bar up to its level: left of
// the level's pixel as the bar at the top, right of it as the bar at silence.
TEST_F(SendRow, ASendShowsItsBusAndLightsTheBarUpToItsLevel)
{
    row->addItemForBus(reverb);
    choose("Reverb");
    host.setStyleSheet("background: #2b2d31;");
    // The level set here is on the fader's scale, not the gain that the row reports: the field
    // reads the same as the level text of 0.7.
    const auto picture = [&](double level) {
        row->setGain(level);
        return korvo::test::render(host);
    };
    // The pictures are taken in the order written, so the row is left at 0.7 for the screenshot
    // and for the checks that follow.
    const QImage silent = picture(0), top = picture(std::sqrt(2.0)), shown = picture(0.7);
    korvo::test::saveScreenshot(host, "row");
    EXPECT_EQ(row->popup().titleOfSelectedItem(), "Reverb");
    EXPECT_EQ(field(), levelText(0.7));

    const Rect bar = row->slider().frame();
    // The x position in the host at which the light ends for 0.7, computed with the row's own
    // conversion from value to pixel.
    const double lit = bar.origin.x + row->slider().pixelForValue(0.7, std::trunc(bar.size.width));
    const int y = int(bar.origin.y + bar.size.height / 2);
    int litColumns = 0;
    // The bar's first and last columns are left out, and so are those whose centre lies within 1.5
    // pixels of the edge of the light, where the drawing may blend.
    for (int x = int(bar.origin.x) + 1; x < int(bar.origin.x + bar.size.width) - 1; ++x) {
        if (std::abs(x + 0.5 - lit) < 1.5)
            continue; // the edge
        const bool on = x < lit;
        litColumns += on;
        EXPECT_EQ(shown.pixel(x, y), (on ? top : silent).pixel(x, y)) << x;
    }
    // Makes sure the loop really compared lit columns: with the edge computed near the left end,
    // the check would pass while proving little.
    EXPECT_GT(litColumns, 10);
    EXPECT_NE(top.pixel(int(bar.origin.x) + 4, y), silent.pixel(int(bar.origin.x) + 4, y)); // lit looks lit
}

} // namespace
