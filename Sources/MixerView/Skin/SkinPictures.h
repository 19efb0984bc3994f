#pragma once
// The pictures of one skin list entry and how they are drawn: which picture a
// control shows for its state, pressed look and enabled state, and the pieces
// (whole, or three slices with a tiled centre) that make up the drawing.
//
//   auto entry = skin::readEntry(*list, "LargeSize", false);
//   skin::DrawState s{frame, frame, 1, false, true, 1.0, false};
//   for (const skin::DrawStep& step : skin::drawSteps(*entry, s, dirty, sheetSize))
//       ... draw step.source of the sheet into step.target at step.opacity ...
//
// Picture types: 0 untyped (the sheet itself, its top-left corner at the
// frame's origin, shown through the clip rectangle), 1 on/off, 2 on/off with
// pressed pictures, 3 base/highlight. Each entry may add an interior mask for
// tinting. Rectangle layout (three slices take three rectangles each: first
// cap, centre, last cap):
//   type 1: On, Off, Mask      type 2: On, Off, OnHi, OffHi, Mask
//   type 3: Base, Hilight, Mask
// A picture missing from the list reads as zero rectangles.
//
// Threads. Any thread; the functions keep no state.

#include "platform/core/Geometry.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skin {

using korvo::core::Rect;

// The picture types, as the lists store them ("imageType").
namespace pictureType {
inline constexpr std::int64_t untyped = 0;      // the sheet itself, through the clip
inline constexpr std::int64_t onOff = 1;        // On, Off
inline constexpr std::int64_t onOffPressed = 2; // On, Off, OnHi, OffHi
inline constexpr std::int64_t baseHilight = 3;  // Base, Hilight
} // namespace pictureType

struct Entry {
    std::string imageName;
    std::int64_t type = pictureType::untyped; // a pictureType (any other value in the list reads as untyped)
    bool threeSlice = false; // the pictures are three slices each
    std::vector<Rect> rects; // empty for untyped entries
    korvo::core::Ref<korvo::core::Dictionary> dictionary; // the whole entry (control data)
};

// The entry under the tag, or nothing when the list has none. Three-slice
// pictures of types 1 and 3 are read from "Top"/"Center"/"Bottom" when
// vertical, "Left"/"Center"/"Right" otherwise; type 2 always from the latter.
std::optional<Entry> readEntry(const korvo::core::Dictionary& list, std::string_view tag, bool vertical);

// The number of pictures of a type (3, 5, 3; 0 when untyped).
std::size_t pictureCount(std::int64_t type);
// The picture shown: type 1 by state only; type 2 by state, pressed pictures
// while pressed; type 3 the highlight while pressed, whatever the state.
std::size_t pictureIndex(std::int64_t type, std::int64_t state, bool pressed);
// The interior mask's picture number (the last one).
inline std::size_t maskIndex(std::int64_t type) { return pictureCount(type) - 1; }

struct DrawState {
    Rect frame;
    Rect clip; // what untyped pictures and horizontal centres may cover
    std::int64_t state = 0;
    bool pressed = false;
    bool enabled = true;
    double baseOpacity = 1.0;
    bool vertical = false;
};

struct DrawStep {
    Rect target; // in the owning view
    Rect source; // in the sheet, in points from its top-left corner
    double opacity;
    friend bool operator==(const DrawStep&, const DrawStep&) = default;
};

// The pieces to draw for the dirty rectangle, in drawing order. Whole typed
// pictures fill the frame at opacity 1 (0.5 disabled); untyped and three-slice
// pictures use the base opacity (halved when disabled). Caps keep their size;
// the centre is tiled from the first cap on, the last tile cut, and every
// piece outside the dirty rectangle is left out.
std::vector<DrawStep> drawSteps(const Entry& entry, const DrawState& s, const Rect& dirty);

// The pieces of the interior mask laid into an overlay of the frame's size:
// caps at both ends at their own size, the centre stretched between them.
// Empty when the entry has no mask.
std::vector<DrawStep> maskSteps(const Entry& entry, const korvo::core::Size& frame, bool vertical);

// Rectangle arithmetic on the owning view's coordinates.
bool isEmpty(const Rect& r);
Rect intersection(const Rect& a, const Rect& b); // zero rectangle when they do not meet
bool intersects(const Rect& a, const Rect& b);

} // namespace skin
