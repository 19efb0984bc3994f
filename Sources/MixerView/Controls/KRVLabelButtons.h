#pragma once
// The small buttons of the strips: skinned two-state buttons with a text
// label ("Mute", "Solo", "Rec", the "B" of an insert slot), the bypass button
// of a section's title bar, and the disclosure triangle of a collapsable
// group. Their labels are dark on a lit button (state 1) and light on an unlit
// one, and fade to alpha 0.6 while the button is disabled.
//
//   auto solo = std::make_shared<KRVSoloButton>(frame, false, console); // "LargeSize" pictures
//   solo->setTarget(section);
//   solo->setAction("soloTrack:");
//
// A fixed-size button reads the "SmallSize" pictures of its list, others the
// "LargeSize" ones. Buttons whose pictures have pressed variants act on the
// press (KRVButtonBase).
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"

#include <filesystem>
#include <string>

// The path of a skin list under the program's resources ("default_skin/...").
std::filesystem::path skinListPath(std::string_view relative);

// A skinned button with a text label: the label's colour follows the state
// (dark when lit) and the enabled flag (alpha 0.6 while disabled), and the
// label is drawn optically centred in labelRect() with the class's text
// attributes. Subclasses choose only those two.
class KRVLabelledButton : public KRVButtonBase {
public:
    KRVLabelledButton(const Rect& frame, const std::filesystem::path& skinFile, std::string_view typeTag,
                      korvo::ui::View* owningView);

    void setLabel(std::string label);
    const std::string& label() const { return mLabel; }
    void setLabelColor(const Color& color);
    const Color& labelColor() const { return mLabelColor; }

    // The label follows: alpha 1 enabled, 0.6 disabled (nothing when unchanged).
    void setEnabled(bool enabled) override;
    // The label follows: dark for state 1, light otherwise (nothing when unchanged).
    void setState(std::int64_t state) override;
    // The picture, then the label centred in labelRect().
    void drawRect(Graphics& g, const Rect& dirty) override;
    virtual Rect labelRect() const = 0;
    virtual const korvo::ui::TextAttributes& labelTextAttributes() const = 0;

    // The line box that centres a label's capitals on the box's middle.
    static Rect opticallyCentredTextRect(const Rect& box, const QFont& font);

protected:
    std::string mLabel;
    Color mLabelColor;
};

class KRVLabelButton : public KRVLabelledButton {
public:
    // From "default_skin/PushButton.plist".
    KRVLabelButton(const Rect& frame, bool fixedSize, korvo::ui::View* owningView);
    KRVLabelButton(const Rect& frame, const std::filesystem::path& skinFile, bool fixedSize,
                   korvo::ui::View* owningView);

    // The frame, one point right and down while pressed.
    Rect labelRect() const override;
    const korvo::ui::TextAttributes& labelTextAttributes() const override { return textAttributes(); }
    // Bold 10-point, centred, truncated at the tail.
    static const korvo::ui::TextAttributes& textAttributes();

    // Keeps the control-surface binding, passes it to the target and maps
    // the button's 0..1 onto it.
    void setROZBindingInfo(const std::shared_ptr<ROZRemoteBindingInfo>& binding);
};

class KRVRecordButton : public KRVLabelButton {
public:
    KRVRecordButton(const Rect& frame, bool fixedSize, korvo::ui::View* owningView);
};

class KRVSoloButton : public KRVLabelButton {
public:
    KRVSoloButton(const Rect& frame, bool fixedSize, korvo::ui::View* owningView);
    // "S" collapsed, "Solo" otherwise.
    void setCollapsed(bool collapsed);
};

class KRVSectionViewBypassButton : public KRVLabelledButton {
public:
    KRVSectionViewBypassButton(const Rect& frame, korvo::ui::View* owningView);

    // The frame one point up, and half a point left while on.
    Rect labelRect() const override;
    const korvo::ui::TextAttributes& labelTextAttributes() const override { return textAttributes(); }
    // The skin's group title font (from the owning view's skin when the first
    // bypass button is made; "Helvetica" 11 without one), centred, truncated.
    const korvo::ui::TextAttributes& textAttributes() const;
};

class KRVToggleButton : public KRVButtonBase {
public:
    // The disclosure triangle: "default_skin/DisclosureTriangle.plist", "SmallSize".
    KRVToggleButton(const Rect& frame, korvo::ui::View* owningView);
};
