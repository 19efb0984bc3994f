/*
 * Draws a strip of colour steps between two stored colours and lets the user change either end by
 * mouse, through the shared colour panel or by drops. The selection links these paths: it decides
 * which end a panel change or a dropped colour writes, and what a drag carries out. A press picks
 * a half, then either the release makes the ramp first responder and loads the panel, or the first
 * movement turns the press into a drag; whichever comes first uses up the press. Changing a colour
 * only redraws, so posting the change is left to the panel's action.
 */
#include "Sources/ApplicationClasses/ColorRamp.h"

#include "platform/app/NotificationCenter.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorPanel.h"
#include "platform/ui/Drag.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"

#include <QColorDialog>
#include <QPainter>

namespace korvo::shell {

namespace {

constexpr const char* kStartKey = "Color Ramp start color";
constexpr const char* kEndKey = "Color Ramp end color";

QColor qt(const core::Color& c) { return ui::toQt(c); }

const core::Color& namedBlue()
{
    static const core::Color blue = core::Color::calibratedRGB(0, 0, 1);
    return blue;
}

const core::Color& namedRed()
{
    static const core::Color red = core::Color::calibratedRGB(1, 0, 0);
    return red;
}

} // namespace

// The 3 units taken off leave room for the outline and shadow, and the division drops the
// fraction. A frame 163 wide gives segments of 20, while one 100 wide gives 97 / 8 = 12, so the
// strip covers 96 and the rest stays empty on the right.
ColorRamp::ColorRamp(const core::Rect& frame, QWidget* parent)
    : ui::View(frame, parent), startColor_(namedBlue()), endColor_(namedRed()),
      segmentWidth_(std::int32_t((frame.size.width - 3) / 8))
{
    registerForDraggedTypes({kColorRampPboardType, std::string(ui::pasteboardType::color)});
    setFocusPolicy(Qt::ClickFocus);
    if (QColorDialog* dialog = ui::ColorPanel::shared().dialog())
        dialog->setOption(QColorDialog::ShowAlphaChannel, true);
}

ColorRamp::ColorRamp(const core::Rect& frame, const Color& startColor, const Color& endColor, QWidget* parent)
    : ColorRamp(frame, parent)
{
    setStartColor(startColor);
    setEndColor(endColor);
}

// The shared panel outlives the ramp and may hold it as its target, so it is told before the ramp
// goes away.
ColorRamp::~ColorRamp() { ui::ColorPanel::shared().responderGone(this); }

const ui::ActionTable* ColorRamp::actionTable() const
{
    static const ui::ActionTable table(ui::View::actionTable(), {
        ui::action("changeColor:", &ColorRamp::changeColor),
    });
    return &table;
}

void ColorRamp::setStartColor(const Color& c)
{
    startColor_ = c;
    setNeedsDisplay();
}

void ColorRamp::setEndColor(const Color& c)
{
    endColor_ = c;
    setNeedsDisplay();
}

void ColorRamp::setEnabled(bool enabled)
{
    if (enabled == isEnabled_)
        return;
    isEnabled_ = enabled;
    // Giving up first responder clears the selection through resignFirstResponder(). The flag is
    // already false here, so becomeFirstResponder() would refuse if focus were offered back.
    if (!enabled && selectedIndex_ != none)
        if (ui::Window* w = window(); w && w->firstResponder() == this) {
            // The next responder takes over (the window itself when none), which clears the selection.
            w->makeFirstResponder(nullptr);
        }
    // Covers a selection held without focus, as one made by a drag over the ramp; after a
    // resignation it does nothing.
    if (!enabled)
        select(none);
    setNeedsDisplay();
}

ColorRamp::Selection ColorRamp::halfAt(core::Point p) const
{
    // Measured in whole segments, not in the frame's width: with segments of 20 the border is 4 *
    // 20 = 80, and x = 80 itself still counts as the start.
    const double half = double(numSteps_ / 2) * segmentWidth_;
    return p.x <= half ? start : end;
}

bool ColorRamp::dragsWholeRangeFrom(double x) const
{
    // Each end keeps one segment plus 10 units for dragging a single colour. At width 163 with
    // segments of 20, the range is taken for x above 30 and below 133.
    return x > segmentWidth_ + 10 && x < bounds().size.width - segmentWidth_ - 10;
}

void ColorRamp::select(Selection s)
{
    if (s == selectedIndex_)
        return;
    selectedIndex_ = s;
    setNeedsDisplay();
}

std::string ColorRamp::description() const
{
    return "start: " + startColor_.description() + " end: " + endColor_.description();
}

// --- the colour panel

bool ColorRamp::becomeFirstResponder()
{
    if (!isEnabled_)
        return false;
    select(start);
    ui::ColorPanel::shared().setTarget(this);
    return true;
}

bool ColorRamp::resignFirstResponder()
{
    select(none);
    return true;
}

void ColorRamp::changeColor(const ui::Sender&)
{
    const QColor panel = ui::ColorPanel::shared().color();
    const Color c = ui::fromQt(panel);
    if (selectedIndex_ == start)
        setStartColor(c);
    else
        setEndColor(c);
    // Posted here and not in the setters, so that setting colours from code or by a drop stays
    // silent.
    app::NotificationCenter::defaultCenter().post(kRampColorChangedNotification, this);
}

// --- drawing

void ColorRamp::draw(ui::Graphics& g, bool withSelection) const
{
    const double W = double(segmentWidth_) * numSteps_;
    const double height = bounds().size.height;
    const double H = height - 3;
    for (std::int32_t i = 0; i < numSteps_; ++i) {
        // Dividing by one less than the step count makes the last step exactly the end colour:
        // eight steps use 0, 1/7, up to 7/7. The guard avoids dividing by zero with a single step.
        const double f = numSteps_ <= 1 ? 0.0 : double(i) / double(numSteps_ - 1);
        Color c = startColor_.blended(f, endColor_);
        if (!isEnabled_)
            c = c.withAlpha(0.6);
        // Each step is one unit wider than its segment, so neighbours overlap and no gap shows;
        // the next step paints over the surplus.
        g.fillRect({{1.0 + i * segmentWidth_, 1}, {double(segmentWidth_) + 1, H + 1}}, qt(c));
    }
    ui::Path outline;
    outline.appendRect({{1.5, 1.5}, {W, H}});
    g.stroke(outline, isEnabled_ ? QColor::fromRgbF(1.0 / 3, 1.0 / 3, 1.0 / 3) : QColor(Qt::gray));
    if (isEnabled_) {
        ui::Path shadow;
        shadow.moveTo({2.5, 0.5});
        shadow.lineTo({W + 1.5, 0.5});
        shadow.moveTo({W + 2.5, 0.5});
        shadow.lineTo({W + 2.5, H - 1.5});
        g.stroke(shadow, QColor::fromRgbF(0.6, 0.6, 0.6, 0.5));
    }
    if (!withSelection || selectedIndex_ == none)
        return;
    core::Rect frame;
    if (selectedIndex_ == whole)
        frame = {{0.5, 0.5}, {W + 1, height - 1}};
    else if (selectedIndex_ == start)
        frame = {{0.5, 0.5}, {double(segmentWidth_) + 1, height - 1}};
    else
        frame = {{W - segmentWidth_ + 1.5, 0.5}, {double(segmentWidth_) + 1, height - 1}};
    // Three nested outlines, each one unit further in, keep the frame visible on light and dark
    // colours alike. With segments of 20 their widths are 21, 19 and 17.
    const QColor colours[] = {Qt::black, Qt::white, Qt::black};
    for (const QColor& c : colours) {
        ui::Path p;
        p.appendRect(frame);
        g.stroke(p, c);
        frame = {{frame.origin.x + 1, frame.origin.y + 1}, {frame.size.width - 2, frame.size.height - 2}};
    }
}

void ColorRamp::drawRect(ui::Graphics& g, const core::Rect&) { draw(g, true); }

QPixmap ColorRamp::createDragImage() const
{
    // A range drags as a picture of the whole strip, drawn without the selection frame; a single
    // colour drags as a small swatch.
    if (selectedIndex_ == whole) {
        QPixmap image(int(bounds().size.width), int(bounds().size.height));
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ui::Graphics g(painter, bounds().size.height, false);
        draw(g, false);
        return image;
    }
    QPixmap image(12, 12);
    image.fill(qt(selectedIndex_ == end ? endColor_ : startColor_));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    // A QPainter outline reaches one pixel beyond the given size, so 11 fills the 12 pixel image
    // to its edge.
    painter.drawRect(0, 0, 11, 11);
    return image;
}

// --- mouse

void ColorRamp::mouseDown(const ui::MouseEvent& event)
{
    if (!isEnabled_)
        return;
    // Kept before the press changes the selection, because startDrag() puts it back.
    beforePress_ = selectedIndex_;
    // A double click only opens the panel. It leaves the press unset, so the release that follows
    // does nothing.
    if (event.clickCount >= 2) {
        ui::ColorPanel::shared().show();
        return;
    }
    pressed_ = true;
    pressPoint_ = event.location;
    select(halfAt(event.location));
}

void ColorRamp::mouseUp(const ui::MouseEvent&)
{
    if (!pressed_)
        return;
    pressed_ = false;
    // Read before the focus change, which would overwrite it with the start.
    const Selection chosen = selectedIndex_;
    if (ui::Window* w = window())
        w->makeFirstResponder(this);
    // Becoming first responder selects the start; the half clicked stays chosen.
    select(chosen);
    // Repeated here because without a window no focus change happens, and the panel would keep its
    // former target.
    ui::ColorPanel::shared().setTarget(this);
    ui::ColorPanel::shared().setColor(qt(chosen == end ? endColor_ : startColor_));
}

void ColorRamp::mouseDragged(const ui::MouseEvent&)
{
    if (!pressed_)
        return;
    // Cleared before the drag starts, so one press starts at most one drag and its release neither
    // takes focus nor touches the panel.
    pressed_ = false;
    startDrag();
}

void ColorRamp::startDrag()
{
    ui::Pasteboard pasteboard;
    // The press point decides, not the current pointer position, which has already moved.
    if (dragsWholeRangeFrom(pressPoint_.x)) {
        select(whole);
        pasteboard.declareTypes({kColorRampPboardType, std::string(ui::pasteboardType::color)});
        pasteboard.setPropertyList(kColorRampPboardType, *rangePropertyList());
    } else {
        pasteboard.declareTypes({std::string(ui::pasteboardType::color)});
    }
    // A colour goes along with a range too, for receivers that know only plain colours. With the
    // whole strip selected that is the start colour.
    pasteboard.setColor(qt(selectedIndex_ == end ? endColor_ : startColor_));
    const QPixmap image = createDragImage();
    // Places the image where the dragged part sits in the ramp. At width 163 with segments of 20,
    // the end's image begins at 143, so a press at x = 150 puts its left edge 7 units left of the
    // pointer; the height is flipped because the ramp's y grows upwards.
    const core::Point offset = selectedIndex_ == end ? core::Point{bounds().size.width - segmentWidth_, 0}
                                                     : core::Point{0, 0};
    (void)ui::runDrag(this, pasteboard, ui::drag::copy | ui::drag::generic, image,
                      {offset.x - pressPoint_.x, -(bounds().size.height - pressPoint_.y)});
    // The drag only borrowed the selection, so the one from before the press returns.
    select(beforePress_);
}

// --- the pasteboard form

core::Ref<core::Dictionary> ColorRamp::rangePropertyList() const
{
    auto plist = core::MutableDictionary::create();
    plist->set(kStartKey, core::Data::create(startColor_.archived()));
    plist->set(kEndKey, core::Data::create(endColor_.archived()));
    return plist;
}

// Null, another kind of value, a missing key or an archive that does not decode all give nullopt,
// so a caller gets both colours or neither.
std::optional<std::pair<core::Color, core::Color>> ColorRamp::rangeFromPropertyList(const core::Value* plist)
{
    const auto* dictionary = dynamic_cast<const core::Dictionary*>(plist);
    if (!dictionary)
        return std::nullopt;
    const auto* startData = dictionary->get<core::Data>(kStartKey);
    const auto* endData = dictionary->get<core::Data>(kEndKey);
    if (!startData || !endData)
        return std::nullopt;
    const auto s = core::Color::fromArchive(startData->bytes());
    const auto e = core::Color::fromArchive(endData->bytes());
    if (!s || !e)
        return std::nullopt;
    return std::pair{*s, *e};
}

// --- drops

ui::DragOperation ColorRamp::draggingEntered(const ui::DraggingInfo& info)
{
    const ui::Pasteboard* pb = info.pasteboard;
    const bool range = pb && pb->availableType({kColorRampPboardType}).has_value();
    const bool colour = pb && pb->availableType({std::string(ui::pasteboardType::color)}).has_value();
    if ((!range && !colour) || !ui::pointInRect(info.location, bounds()))
        return ui::drag::none;
    // Read before select() changes it: it tells whether the drag itself makes the selection and so
    // has to clear it later.
    const bool nothingBefore = selectedIndex_ == none;
    if (range) {
        if (nothingBefore)
            select(whole);
    } else {
        select(halfAt(info.location));
    }
    if (nothingBefore)
        dragSelectedSegment_ = true;
    return ui::drag::copy;
}

ui::DragOperation ColorRamp::draggingUpdated(const ui::DraggingInfo& info)
{
    // With the whole strip marked there is no half to follow, so the pointer position is not
    // looked at.
    if (selectedIndex_ == whole)
        return ui::drag::copy;
    if (!ui::pointInRect(info.location, bounds())) {
        select(none);
        return ui::drag::none;
    }
    // Nothing is selected here if the pointer had left the bounds, so the selection made on its
    // return belongs to the drag.
    if (selectedIndex_ == none)
        dragSelectedSegment_ = true;
    select(halfAt(info.location));
    return ui::drag::copy;
}

void ColorRamp::draggingExited(const ui::DraggingInfo&)
{
    if (dragSelectedSegment_)
        select(none);
}

bool ColorRamp::performDragOperation(const ui::DraggingInfo& info)
{
    const ui::Pasteboard* pb = info.pasteboard;
    if (!pb)
        return false;
    bool done = false;
    // The range goes first because a dragged range also carries a plain colour, which would
    // otherwise replace just one end.
    if (pb->availableType({kColorRampPboardType}))
        if (const auto range = rangeFromPropertyList(pb->propertyList(kColorRampPboardType).get())) {
            setStartColor(range->first);
            setEndColor(range->second);
            done = true;
        }
    // Also reached when a range was offered but could not be read; the plain colour then serves
    // instead.
    if (!done)
        if (const auto colour = pb->color()) {
            const Color c = ui::fromQt(*colour);
            // The half marked while the drag moved over the strip receives the colour; anything
            // but the end means the start.
            if (selectedIndex_ == end)
                setEndColor(c);
            else
                setStartColor(c);
            done = true;
        }
    if (!done)
        return false;
    if (dragSelectedSegment_) {
        select(none);
        dragSelectedSegment_ = false;
    }
    return true;
}

} // namespace korvo::shell
