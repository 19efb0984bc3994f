#pragma once
// The colour range control of the Colors preferences: a strip of eight
// segments blending from a start colour to an end colour (y grows upwards).
// The user selects the start or the end colour (the left or right half of the
// strip), edits it in the shared colour panel, drops colours on it, and drags
// one colour or (from the middle of the strip) the whole range out of it.
// A change made through the colour panel posts "RampColorChangedNotification"
// (object: the ramp); a drop posts nothing.
//
// A range travels on the pasteboard as "KRVColorRampPboardType": a dictionary
// {"Color Ramp start color", "Color Ramp end color"} of archived colours,
// read strictly: anything that is not exactly two colours is refused.
//
// Threads. Main thread.

#include "platform/core/Color.h"
#include "platform/ui/View.h"

#include <QPixmap>

#include <cstdint>

namespace korvo::shell {

inline constexpr const char* kColorRampPboardType = "KRVColorRampPboardType";
inline constexpr const char* kRampColorChangedNotification = "RampColorChangedNotification";

class ColorRamp : public ui::View {
public:
    using Color = core::Color;
    enum Selection : std::int32_t { none = -1, start = 0, end = 1, whole = 2 };

    // Eight steps, no selection, blue to red, enabled.
    explicit ColorRamp(const core::Rect& frame, QWidget* parent = nullptr);
    ColorRamp(const core::Rect& frame, const Color& startColor, const Color& endColor, QWidget* parent = nullptr);
    ~ColorRamp() override;

    const ui::ActionTable* actionTable() const override;

    void setStartColor(const Color& c);
    void setEndColor(const Color& c);
    const Color& startColor() const { return startColor_; }
    const Color& endColor() const { return endColor_; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return isEnabled_; }

    std::int32_t numSteps() const { return numSteps_; }
    std::int32_t segmentWidth() const { return segmentWidth_; }
    Selection selectedIndex() const { return selectedIndex_; }
    // The half a point (in the ramp's coordinates) lies in: start or end.
    Selection halfAt(core::Point p) const;
    // Whether a drag starting at x takes the whole range.
    bool dragsWholeRangeFrom(double x) const;

    // The colour panel's action: the panel's colour (with its alpha) goes to
    // the selected end; posts the change.
    void changeColor(const ui::Sender& sender);

    // The pasteboard form of the range, and its strict reading.
    core::Ref<core::Dictionary> rangePropertyList() const;
    static std::optional<std::pair<Color, Color>> rangeFromPropertyList(const core::Value* plist);

    std::string description() const;

    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // Drawing into an image of the ramp's size without a selection frame.
    QPixmap createDragImage() const;

protected:
    void drawRect(ui::Graphics& g, const core::Rect& dirty) override;
    void mouseDown(const ui::MouseEvent& event) override;
    void mouseDragged(const ui::MouseEvent& event) override;
    void mouseUp(const ui::MouseEvent& event) override;

    ui::DragOperation draggingEntered(const ui::DraggingInfo& info) override;
    ui::DragOperation draggingUpdated(const ui::DraggingInfo& info) override;
    void draggingExited(const ui::DraggingInfo& info) override;
    bool prepareForDragOperation(const ui::DraggingInfo&) override { return true; }
    bool performDragOperation(const ui::DraggingInfo& info) override;

private:
    void select(Selection s);
    void draw(ui::Graphics& g, bool withSelection) const;
    void startDrag();

    Color startColor_;
    Color endColor_;
    std::int32_t numSteps_ = 8;
    Selection selectedIndex_ = none;
    std::int32_t segmentWidth_;
    bool isEnabled_ = true;
    bool dragSelectedSegment_ = false;
    // The mouse sequence: the selection before the press and where it was.
    Selection beforePress_ = none;
    core::Point pressPoint_;
    bool pressed_ = false;
};

} // namespace korvo::shell
