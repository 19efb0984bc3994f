// The volume fader: its scale marks, snapping, jumps and fine drags, the
// knob, and the actions it sends.
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "platform/app/UserDefaults.h"
#include "support/RecordingControlHandler.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::MouseEvent;
namespace modifier = korvo::ui::modifier;

namespace {

// Drives a volume slider with made-up mouse events and checks its value, the place of its knob and
// the actions it sends. SetUp pins the learn and fine modifiers and makes the recording handler
// the target, so sent actions can be listed by selector with their senders. Events go through the
// host view, which passes drags on to the slider and keeps the last point, the base for fine
// drags. Screen y grows downwards while values grow upwards, so expected values are worked out
// from the height above the groove's lower end.
class Fader : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        auto& defaults = korvo::app::UserDefaults::standard();
        defaults.setInteger(korvo::prefkey::kMIDIHotMapKeyModifier, modifier::command);
        defaults.setInteger(korvo::prefkey::kControlFineResolutionKeyModifier, modifier::option);
        fader = std::make_shared<KRVVolumeSlider>(kFrame, &host);
        fader->setTarget(&section);
        fader->setAction("changeVolume:");
        host.addSubview(fader);
    }
    // The x is fixed 6 points into the 13-point width, since only y matters to these tests.
    MouseEvent at(double y, std::uint32_t modifiers = 0) const
    {
        MouseEvent e;
        e.location = {kFrame.origin.x + 6, y};
        e.modifierFlags = modifiers;
        return e;
    }
    // The groove's lower end is at 10 + 200 = 210. Marks are screen positions, so subtracting one
    // from this gives its height.
    double bottom() const { return kFrame.origin.y + kFrame.size.height; }

    static constexpr Rect kFrame{{20, 10}, {13, 200}};
    KRVPseudoViewContainerView host{{{0, 0}, {100, 260}}};
    RecordingControlHandler section;
    std::shared_ptr<KRVVolumeSlider> fader;
};

TEST_F(Fader, MarksLieWhereTheirLevelsAre)
{
    const auto& marks = fader->scalePixelValues();
    // The heights fit 200 x sqrt(gain / 2): a gain of 1 gives 141.42, 0.001 gives 4.47 and 1.995
    // gives 199.76.
    EXPECT_NEAR(bottom() - marks[10], 141.42, 0.01); // 0 dB
    EXPECT_NEAR(bottom() - marks[0], 4.47, 0.01);    // -60 dB
    EXPECT_NEAR(bottom() - marks[11], 199.76, 0.01); // +6 dB, just under the top
    EXPECT_EQ(fader->value(), 1.0);
    // The knob's grip point sits on the 0 dB mark's pixel centre.
    EXPECT_EQ(fader->knob().frame().origin.y + fader->knobCenter().y, std::trunc(marks[10]) + 0.5);
    EXPECT_EQ(fader->knob().frame().size, (korvo::core::Size{14, 23}));
}

TEST_F(Fader, PressesSnapToMarksWithinTwoPointsElseFollowThePointer)
{
    const double zero = fader->scalePixelValues()[10];
    fader->setValue(0.5);
    // One point below the mark is close enough to snap, so the value is exactly 1 and not slightly
    // less.
    host.mouseDown(at(zero + 1));
    EXPECT_EQ(fader->value(), 1.0);
    EXPECT_EQ(section.senders("changeVolume:"), std::vector<KRVPseudoViewBase*>{fader.get()});
    host.mouseUp(at(zero + 1));

    fader->setValue(0.2); // the knob out of the way
    host.mouseDown(at(zero + 3));
    // Three points away there is no snap. The mark is at y 68.58, so the pointer is at 71.58,
    // which is 200 - 61.58 = 138.42 up the groove.
    EXPECT_DOUBLE_EQ(fader->value(), fader->valueAtPixel(kFrame.size.height - (zero + 3 - kFrame.origin.y)));
    EXPECT_LT(fader->value(), 1.0);
    EXPECT_EQ(section.senders("changeVolume:").size(), 2u);

    // A drag that changes nothing sends nothing.
    MouseEvent same = at(zero + 3);
    host.mouseDragged(same);
    EXPECT_EQ(section.senders("changeVolume:").size(), 2u);
    host.mouseUp(same);
}

TEST_F(Fader, KnobPressesKeepTheValueUntilTheFirstDrag)
{
    const Rect knob = fader->knob().frame();
    MouseEvent down;
    // The point is 3 below the knob's top edge; a groove press there would move the value, a knob
    // press must not.
    down.location = {knob.origin.x + 7, knob.origin.y + 3};
    host.mouseDown(down);
    EXPECT_EQ(fader->value(), 1.0);
    // The knob's own press (pressed pictures) reaches the target with the knob as sender.
    ASSERT_EQ(section.senders("changeVolume:").size(), 1u);
    EXPECT_EQ(section.senders("changeVolume:")[0], &fader->knob());
    // The target may receive either the slider or its knob as sender, so the slider has to
    // recognise both.
    EXPECT_TRUE(fader->isSender(&fader->knob()));

    MouseEvent drag = at(100);
    host.mouseDragged(drag);
    EXPECT_NEAR(fader->knob().frame().origin.y + fader->knobCenter().y, 100, 1e-9); // grip point at the pointer
    EXPECT_EQ(section.senders("changeVolume:").back(), fader.get());
    host.mouseUp(drag);
    EXPECT_FALSE(fader->knob().isHighlighted());
}

TEST_F(Fader, FineDragsMoveAtATwentiethAndKeepTheMovedPoint)
{
    host.mouseDown(at(100));
    const double start = fader->value();
    MouseEvent drag = at(120, modifier::option);
    host.mouseDragged(drag);
    EXPECT_DOUBLE_EQ(host.lastPoint().y, 101); // 20 points became 1
    EXPECT_DOUBLE_EQ(fader->value(), fader->valueAtPixel(kFrame.size.height - (101 - kFrame.origin.y)));
    EXPECT_LT(fader->value(), start);
    drag = at(140, modifier::option); // from the moved point: 101 + 39 x 0.05
    host.mouseDragged(drag);
    // The base is the moved point 101 and not the pointer's last place, 120: 140 - 101 = 39, and a
    // twentieth of that is 1.95, which gives 102.95.
    EXPECT_DOUBLE_EQ(host.lastPoint().y, 101 + 39 * 0.05);
    host.mouseUp(drag);
}

TEST_F(Fader, ValuesAreClampedAndLearnsStartFromTheGroove)
{
    fader->setValue(2.0);
    EXPECT_DOUBLE_EQ(fader->value(), std::sqrt(2.0));
    // At the top value the knob's grip point lies on the upper end of the groove, so the knob
    // itself reaches above the frame.
    EXPECT_DOUBLE_EQ(fader->knob().frame().origin.y, kFrame.origin.y - fader->knobCenter().y);
    fader->setValue(-1);
    EXPECT_EQ(fader->value(), 0.0);
    EXPECT_TRUE(section.senders("changeVolume:").empty()); // setValue sends nothing

    host.mouseDown(at(100, modifier::command));
    EXPECT_EQ(section.senders("beginHotMap:"), std::vector<KRVPseudoViewBase*>{fader.get()});
    EXPECT_GT(fader->value(), 0.0); // and the value still moves
    EXPECT_EQ(section.senders("changeVolume:").size(), 1u);
    host.mouseUp(at(100));

    fader->beginHotMap(); // the learn look is the knob's
    EXPECT_TRUE(fader->knob().hasRemoteControllerUIFocus());
    // Ending the learn must leave the knob without a tint, as it was before.
    fader->endHotMap();
    EXPECT_FALSE(fader->knob().colorTint().has_value());

    fader->setFrameOrigin({40, 20});
    // The marks are recomputed from the new frame: 220 - 141.42 = 78.58.
    EXPECT_NEAR(fader->scalePixelValues()[10], 20 + 200 - 141.42, 0.01);
    // Across, the grip point lines up with the frame's right edge, 40 + 13 = 53.
    EXPECT_EQ(fader->knob().frame().origin.x, 40 + 13 - fader->knobCenter().x);
}

} // namespace
