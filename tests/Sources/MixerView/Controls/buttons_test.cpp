// Drawn buttons: when they act (press or release), the learn modifier, the
// learn look and its exact undo, the remote hooks, and the label buttons'
// colours and label placement.
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Events.h"
#include "support/RecordingControlHandler.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

using korvo::core::Color;
using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::MouseEvent;

namespace {

// A control's owner that records what its controls send.
class Buttons : public korvo::test::OffscreenTest {
protected:
    // Pins the learn modifier to Command, so the presses below do not depend on a stored
    // preference.
    void SetUp() override
    {
        korvo::app::UserDefaults::standard().setInteger(korvo::prefkey::kMIDIHotMapKeyModifier, korvo::ui::modifier::command);
    }
    // Presses and releases through the host, as the console does.
    void press(Point p, std::uint32_t modifiers = 0)
    {
        MouseEvent e;
        e.location = p;
        e.modifierFlags = modifiers;
        host.mouseDown(e);
    }
    // The release carries no modifiers; the learn test relies on the press alone to start a learn.
    void release(Point p)
    {
        MouseEvent e;
        e.location = p;
        host.mouseUp(e);
    }
    template <class T, class... Args>
    std::shared_ptr<T> make(Args&&... args)
    {
        // The host goes in as the last constructor argument, after the ones the test passes.
        // Target and action are set before the button joins the host, so its first press already
        // reports to the owner.
        auto b = std::make_shared<T>(std::forward<Args>(args)..., &host);
        b->setTarget(&owner);
        b->setAction("pressed:");
        host.addSubview(b);
        return b;
    }
    KRVPseudoViewContainerView host{{{0, 0}, {200, 100}}};
    RecordingControlHandler owner;
};

TEST_F(Buttons, PressedPicturesActOnThePressPlainOnesOnAReleaseInside)
{
    auto push = make<KRVLabelButton>(Rect{{10, 10}, {33, 17}}, false); // pictures with pressed variants
    ASSERT_EQ(push->imageType(), 2);
    press({20, 15});
    EXPECT_EQ(owner.actions.size(), 1u);
    // The state flips from 0 to 1 on the press itself, before any release.
    EXPECT_EQ(push->state(), 1);
    EXPECT_TRUE(push->isHighlighted());
    release({100, 90}); // anywhere: the release sends nothing
    EXPECT_EQ(owner.actions.size(), 1u);
    EXPECT_FALSE(push->isHighlighted());
    EXPECT_EQ(owner.actions[0].second, push.get());

    owner.actions.clear();
    // With the first button gone, the presses that follow can reach the triangle alone.
    host.removeSubview(push.get());
    auto triangle = make<KRVToggleButton>(Rect{{50, 50}, {6, 6}}); // plain two-state pictures
    ASSERT_EQ(triangle->imageType(), 1);
    press({52, 52});
    EXPECT_TRUE(owner.actions.empty());
    release({70, 70}); // outside: cancelled
    EXPECT_TRUE(owner.actions.empty());
    EXPECT_EQ(triangle->state(), 0);
    press({52, 52});
    // The release point differs from the press point but still lies in the triangle's 50 to 56
    // square, so it counts as a click.
    release({55, 55});
    EXPECT_EQ(owner.actions.size(), 1u);
    EXPECT_EQ(triangle->state(), 1);

    press({150, 90}); // outside every button: nobody takes the gesture
    // With no active subview, a later drag or release has no button to go to.
    EXPECT_EQ(host.activeSubview(), nullptr);
}

TEST_F(Buttons, TheLearnModifierStartsALearnEvenOnADisabledButton)
{
    auto push = make<KRVLabelButton>(Rect{{10, 10}, {33, 17}}, false);
    push->setEnabled(false);
    press({20, 15}, korvo::ui::modifier::command);
    ASSERT_EQ(owner.actions.size(), 1u);
    EXPECT_EQ(owner.actions[0].first, "beginHotMap:");
    // A learn press sends its own action and leaves the on/off state alone.
    EXPECT_EQ(push->state(), 0);
    EXPECT_EQ(host.activeSubview(), push.get()); // it still takes the release
    release({20, 15});
    EXPECT_EQ(owner.actions.size(), 1u);
    // Another modifier is an ordinary press (which a disabled button ignores).
    press({20, 15}, korvo::ui::modifier::option);
    EXPECT_EQ(owner.actions.size(), 1u);
}

TEST_F(Buttons, TheLearnLookRestoresTheExactTintBefore)
{
    auto push = make<KRVLabelButton>(Rect{{10, 10}, {33, 17}}, false);
    // Both cases matter: the undo must tell "no tint at all" from a colour, and must bring a
    // half-transparent colour back with its alpha.
    const std::optional<Color> tints[] = {std::nullopt, Color::calibratedRGB(0.2, 0.4, 0.6, 0.5)};
    for (const auto& before : tints) {
        push->setColorTint(before);
        push->highlightMidiMappedControlForAction(5, true);
        EXPECT_TRUE(push->hasRemoteControllerUIFocus());
        EXPECT_EQ(push->colorTint(), ColorScheme::quilletMIDIMapHighlightColor());
        EXPECT_FALSE(push->tintImage().isNull());
        push->highlightMidiMappedControlForAction(5, false);
        EXPECT_FALSE(push->hasRemoteControllerUIFocus());
        EXPECT_EQ(push->colorTint(), before);
        // The tint picture has to follow the restored tint: gone again for the first case, still
        // there for the second.
        EXPECT_EQ(push->tintImage().isNull(), !before.has_value());
    }
    // 0x100000006 is 2^32 + 6, so the low 32 bits that reach the owner are 6.
    push->updateStateFromRemoteUIControllerForAction(0x100000006ull); // truncated to 32 bits
    EXPECT_EQ(owner.updated, 6u);
    push->handleRemoteUIEventWithSelector("setMuteValue:", 1.0);
    EXPECT_EQ(owner.remote, (std::pair<std::string, double>{"setMuteValue:", 1.0}));
}

TEST_F(Buttons, LabelColoursFollowStateAndEnabledFlag)
{
    auto mute = make<KRVLabelButton>(Rect{{10, 10}, {33, 17}}, false);
    const Color dark = ColorScheme::quilletGrayLabelColor(), light = ColorScheme::quilletGraySixtyEightColor();
    EXPECT_EQ(mute->labelColor(), light);
    // Red is neither of the two state colours, so it reveals whether setState writes the label
    // colour. Setting the same state leaves red in place, while a real change replaces it.
    mute->setLabelColor(Color::calibratedRGB(1, 0, 0));
    mute->setState(0); // unchanged: the colour stays
    EXPECT_EQ(mute->labelColor(), Color::calibratedRGB(1, 0, 0));
    mute->setState(1);
    EXPECT_EQ(mute->labelColor(), dark);
    mute->setEnabled(false);
    // Disabling keeps the colour of the state and lowers its alpha to 0.6; enabling puts the alpha
    // back to 1.
    EXPECT_EQ(mute->labelColor(), dark.withAlpha(0.6));
    mute->setEnabled(true);
    EXPECT_EQ(mute->labelColor(), dark.withAlpha(1));
    mute->setEnabled(false);
    // The change to 0 picks the light colour afresh, so the 0.6 from disabling does not carry
    // over.
    mute->setState(0); // full alpha, also while disabled
    EXPECT_EQ(mute->labelColor(), light);
}

TEST_F(Buttons, LabelsAndTheirPlaces)
{
    auto mute = make<KRVLabelButton>(Rect{{10, 10}, {33, 17}}, false);
    press({20, 15});
    EXPECT_EQ(mute->labelRect(), (Rect{{11, 11}, {33, 17}})); // pressed: one point right and down
    release({20, 15});
    EXPECT_EQ(mute->labelRect(), (Rect{{10, 10}, {33, 17}}));

    auto solo = make<KRVSoloButton>(Rect{{50, 10}, {33, 17}}, false);
    EXPECT_EQ(solo->label(), "Solo");
    // Collapsing swaps the label for a one-letter form.
    solo->setCollapsed(true);
    EXPECT_EQ(solo->label(), "S");
    EXPECT_EQ(make<KRVRecordButton>(Rect{{90, 10}, {33, 17}}, false)->label(), "Rec");
    EXPECT_EQ(make<KRVLabelButton>(Rect{{90, 40}, {11, 14}}, true)->entry().rects.size(), 5u); // "SmallSize"

    auto bypass = make<KRVSectionViewBypassButton>(Rect{{130, 10}, {13, 11}});
    // The label is placed one point above the frame, at y 9 for a frame at y 10.
    bypass->setLabel("B");
    EXPECT_EQ(bypass->labelRect(), (Rect{{130, 9}, {13, 11}}));
    // Switching on also moves the label half a point left, from 130 to 129.5, and gives it the
    // dark colour.
    bypass->setState(1);
    EXPECT_EQ(bypass->labelRect(), (Rect{{129.5, 9}, {13, 11}}));
    EXPECT_EQ(bypass->labelColor(), ColorScheme::quilletGrayLabelColor());
}

} // namespace
