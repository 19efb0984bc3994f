// The small real controls: learn clicks on the slider and the text button,
// the slider's learn highlight, text fields and images acting as buttons,
// the lit and plain looks of the text button, and the flat pop-up cell.
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/MixerView/Controls/KRVSmallControls.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Events.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Receives both messages the controls send and keeps the senders in order of arrival, so a test
// can tell who sent what and how often.
class Target : public korvo::ui::Responder {
public:
    const korvo::ui::ActionTable* actionTable() const override
    {
        // The table is built once on first use and shared by all Target objects. That works
        // because it names member functions and not a particular object.
        static const korvo::ui::ActionTable table(nullptr, {korvo::ui::action("beginHotMap:", &Target::learn),
                                                           korvo::ui::action("act:", &Target::act)});
        return &table;
    }
    // Senders are kept as bare pointers and compared by address, so the lists do not keep a
    // control alive.
    void learn(const korvo::ui::Sender& s) { learns.push_back(s.object); }
    void act(const korvo::ui::Sender& s) { actions.push_back(s.object); }
    std::vector<QObject*> learns, actions;
};

class SmallControls : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        // Learn clicks depend on a stored preference, so it is set before each test. The clicks
        // below send Qt::ControlModifier, which the toolkit reports as command.
        korvo::app::UserDefaults::standard().setInteger(korvo::prefkey::kMIDIHotMapKeyModifier, korvo::ui::modifier::command);
    }
    // The test framework makes a new fixture for each test, so both lists start empty.
    Target target;
};

TEST_F(SmallControls, SliderLearnClickLeavesTheValueAndFocusShowsTheHighlight)
{
    MidiMappedSlider slider;
    slider.resize(120, 22);
    slider.setRange(0, 100);
    // A value of 10 in 0 to 100 lies near the left end, far from the click at x = 100 of 120. A
    // click treated as an ordinary one would therefore visibly move the value.
    slider.setValue(10);
    slider.setTarget(&target);
    slider.setAction("act:");
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::ControlModifier, QPoint(100, 11));
    EXPECT_EQ(target.learns, std::vector<QObject*>{&slider});
    EXPECT_EQ(slider.value(), 10);
    EXPECT_TRUE(target.actions.empty());
    // The same point without the modifier moves the slider, which shows that the value stayed at
    // 10 because of the learn click and not because of the position.
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 11));
    EXPECT_NE(slider.value(), 10);

    // Focused: the learn colour under the bar (blended at 0.6); unfocused again: the plain bar.
    const QColor learn = korvo::ui::toQt(ColorScheme::quilletMIDIMapHighlightColor());
    // Taken after the last click, so that the value is the same in both pictures and focus is the
    // only difference between them.
    const QImage plain = korvo::test::render(slider);
    slider.setFocused(true);
    const QImage focused = korvo::test::render(slider);
    korvo::test::saveScreenshot(slider, "focused");
    // Counts pixels whose three channel differences add up to more than 30 and whose red and blue
    // are no farther from the learn colour than before. A shift of 10 in each channel adds up to
    // exactly 30 and is not counted.
    int tinted = 0;
    for (int x = 0; x < plain.width(); ++x)
        for (int y = 0; y < plain.height(); ++y) {
            const QColor a = plain.pixelColor(x, y), f = focused.pixelColor(x, y);
            // Moved towards the learn colour in every channel it differs in.
            if (std::abs(a.red() - f.red()) + std::abs(a.green() - f.green()) + std::abs(a.blue() - f.blue()) > 30 &&
                std::abs(f.red() - learn.red()) <= std::abs(a.red() - learn.red()) &&
                std::abs(f.blue() - learn.blue()) <= std::abs(a.blue() - learn.blue()))
                ++tinted;
        }
    EXPECT_GT(tinted, 100);
    slider.setFocused(false);
    // The pictures must match exactly, so no trace of the highlight may stay behind.
    EXPECT_EQ(korvo::test::render(slider), plain);
}

TEST_F(SmallControls, TextFieldAndImageActOnClicksInsideOnly)
{
    KRVTextField field;
    field.resize(40, 14);
    field.setTarget(&target);
    field.setAction("act:");
    // Masking with AlignRight leaves out the vertical alignment flags, which may also be set.
    EXPECT_EQ(field.alignment() & Qt::AlignRight, Qt::AlignRight);
    EXPECT_FALSE(field.hasFrame());
    QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(10, 7));
    // The field is 40 wide, so x = 60 lies beyond its right edge although the press began inside.
    QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(60, 7)); // released outside
    EXPECT_TRUE(target.actions.empty());
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(10, 7));
    EXPECT_EQ(target.actions, std::vector<QObject*>{&field});

    KRVImageView image;
    image.resize(20, 20);
    image.setTarget(&target);
    image.setAction("act:");
    QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(5, 5));
    // The list still holds the click on the field, so the image's click makes it two.
    EXPECT_EQ(target.actions.size(), 2u);
}

TEST_F(SmallControls, TextButtonLooksAndLearn)
{
    MixerTextButton toggle, momentary;
    for (MixerTextButton* b : {&toggle, &momentary}) {
        b->resize(50, 18);
        b->setText("Play");
        b->setTarget(&target);
        b->setAction("act:");
    }
    toggle.cell().setButtonType(MixerTextButtonCell::toggleType);
    momentary.cell().setButtonType(MixerTextButtonCell::momentaryType);
    // Both buttons get state 1, so the type alone accounts for the difference between the two
    // pictures.
    toggle.cell().setState(1);
    momentary.cell().setState(1);
    const QColor hilite = korvo::ui::toQt(ColorScheme::quilletYellowHighlightColor());
    const QImage lit = korvo::test::render(toggle), plain = korvo::test::render(momentary);
    korvo::test::saveScreenshot(toggle, "lit");
    korvo::test::saveScreenshot(momentary, "momentary");
    EXPECT_TRUE(korvo::test::pixelIs(lit, 40, 14, hilite, 3));
    // The tolerances differ on purpose: the lit face must be within 3 of the highlight, while the
    // plain one must not come even within 40.
    EXPECT_FALSE(korvo::test::pixelIs(plain, 40, 14, hilite, 40));
    // The pressed-in edge at the left is darker than the face.
    EXPECT_LT(lit.pixelColor(0, 9).lightness(), lit.pixelColor(40, 9).lightness());

    // A learn click with learn allowed: no press, no action; otherwise a press.
    momentary.setAllowMIDIHotMap(true);
    QTest::mouseClick(&momentary, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 9));
    EXPECT_EQ(target.learns, std::vector<QObject*>{&momentary});
    EXPECT_TRUE(target.actions.empty());
    // The toggle was not given leave to learn, so the same modified click goes through as a press
    // and changes its state from 1 to 0.
    QTest::mouseClick(&toggle, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 9));
    EXPECT_EQ(target.actions, std::vector<QObject*>{&toggle});
    EXPECT_EQ(toggle.getMostRecentMouseDownModifierFlags(), korvo::ui::modifier::command);
    EXPECT_EQ(toggle.cell().state(), 0); // toggled off by the click
}

TEST_F(SmallControls, FlatPopupCellStates)
{
    MixerPopupButtonCell cell;
    korvo::ui::PopUpButton control;
    control.resize(60, 16);
    control.addItem("Only");
    cell.synchronizeWithSelection(control);
    EXPECT_TRUE(cell.isActive());
    cell.setEnabled(false);
    // Disabling shows as half opacity of the label colour, and enabling again must bring back the
    // full 1.0.
    EXPECT_DOUBLE_EQ(cell.labelColor().alpha(), 0.5);
    cell.setEnabled(true);
    EXPECT_DOUBLE_EQ(cell.labelColor().alpha(), 1.0);
    EXPECT_DOUBLE_EQ(cell.backgroundColor().alpha(), 1.0);

    // One item and no forced background: neither fill nor arrow.
    QImage one(60, 16, QImage::Format_ARGB32);
    // On a fully transparent image, alpha 0 at a pixel afterwards means that nothing was painted
    // there.
    one.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&one);
        cell.drawWithFrame(p, {{0, 0}, {60, 16}}, control);
    }
    EXPECT_EQ(one.pixelColor(53, 8).alpha(), 0);
    control.addItem("Second");
    cell.setDrawBackgroundForSingleItem(false); // unchanged: the cache is stale only through the size
    QImage two(60, 16, QImage::Format_ARGB32);
    two.fill(Qt::transparent);
    {
        QPainter p(&two);
        cell.setBackgroundColor(ColorScheme::quilletLightGrayLabelColor());
        cell.drawWithFrame(p, {{0, 0}, {60, 16}}, control);
    }
    // The middle of the cell must be nearly opaque, above 200 of 255, now that there are two items
    // and a background colour.
    EXPECT_GT(two.pixelColor(30, 8).alpha(), 200);
}

} // namespace
