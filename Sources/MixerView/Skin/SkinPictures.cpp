/*
 * Turns a skin list entry into drawing instructions without painting anything itself. readEntry
 * flattens the entry's pictures into one list of rectangles, in the order that pictureNames gives;
 * drawSteps and maskSteps then find a picture in that list by its number, times three when the
 * pictures are sliced. Each step pairs a rectangle in the view with one in the sheet. The name
 * order, pictureCount and pictureIndex must change together, or the steps take the wrong
 * rectangles.
 */
#include "Sources/MixerView/Skin/SkinPictures.h"

#include <algorithm>

using korvo::core::Dictionary;
using korvo::core::Number;
using korvo::core::Point;
using korvo::core::Rect;
using korvo::core::Size;
using korvo::core::String;

namespace skin {

// Negative sizes count as empty too, which drawSteps and maskSteps rely on when the caps together
// are longer than the frame.
bool isEmpty(const Rect& r) { return r.size.width <= 0 || r.size.height <= 0; }

Rect intersection(const Rect& a, const Rect& b)
{
    const double x0 = std::max(a.origin.x, b.origin.x);
    const double y0 = std::max(a.origin.y, b.origin.y);
    const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rectangles that only touch do not meet: x from 0 to 10 against x from 10 to 20 gives x0 = x1
    // = 10 and so the zero rectangle. An empty input ends here as well.
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

bool intersects(const Rect& a, const Rect& b) { return !isEmpty(intersection(a, b)); }

std::size_t pictureCount(std::int64_t type)
{
    switch (type) {
    case pictureType::onOff:
    case pictureType::baseHilight: return 3;
    case pictureType::onOffPressed: return 5;
    default: return 0;
    }
}

std::size_t pictureIndex(std::int64_t type, std::int64_t state, bool pressed)
{
    switch (type) {
    // Only state 1 counts as on; any other value, 2 or -1 included, shows the off picture.
    case pictureType::onOff: return state == 1 ? 0 : 1;
    case pictureType::onOffPressed: return pressed ? (state == 1 ? 2 : 3) : (state == 1 ? 0 : 1);
    case pictureType::baseHilight: return pressed ? 1 : 0;
    default: return 0;
    }
}

namespace {

std::vector<const char*> pictureNames(std::int64_t type)
{
    switch (type) {
    case pictureType::onOff: return {"OnState", "OffState", "InteriorMask"};
    case pictureType::onOffPressed: return {"OnState", "OffState", "OnStateHi", "OffStateHi", "InteriorMask"};
    case pictureType::baseHilight: return {"Base", "Hilight", "InteriorMask"};
    default: return {};
    }
}

Rect rectOf(const korvo::core::Value* v)
{
    const auto* s = korvo::core::valueCast<String>(v);
    const auto r = s ? korvo::core::parseRect(s->utf8()) : std::nullopt;
    return r.value_or(Rect{});
}

} // namespace

std::optional<Entry> readEntry(const Dictionary& list, std::string_view tag, bool vertical)
{
    const auto* dict = list.get<Dictionary>(tag);
    if (!dict)
        return std::nullopt;
    Entry e;
    e.dictionary = korvo::core::Ref<Dictionary>::retain(const_cast<Dictionary*>(dict));
    if (const auto* name = dict->get<String>("imageName"))
        e.imageName = name->utf8();
    const auto* type = dict->get<Number>("imageType");
    e.type = type ? type->sint64() : pictureType::untyped;
    // Past this check pictureNames has a non-empty list for the type, so names[0] below exists.
    if (e.type < pictureType::onOff || e.type > pictureType::baseHilight) {
        e.type = pictureType::untyped; // no pictures, the sheet itself
        return e;
    }
    const auto* parts = dict->get<Dictionary>("imageParts");
    const auto names = pictureNames(e.type);
    // The first picture alone decides the layout of the whole entry: if it is a dictionary, every
    // picture is read as slices, and one that is not gives three zero rectangles. That keeps the
    // list at 9 rectangles for types 1 and 3 and 15 for type 2, so the index arithmetic holds.
    e.threeSlice = parts && parts->get<Dictionary>(names[0]) != nullptr;
    for (const char* name : names) {
        const korvo::core::Value* value = parts ? parts->get(name) : nullptr;
        if (!e.threeSlice) {
            e.rects.push_back(rectOf(value));
            continue;
        }
        const auto* slices = korvo::core::valueCast<Dictionary>(value);
        const bool topDown = vertical && e.type != pictureType::onOffPressed;
        for (const char* key : {topDown ? "Top" : "Left", "Center", topDown ? "Bottom" : "Right"})
            e.rects.push_back(slices ? rectOf(slices->get(key)) : Rect{});
    }
    return e;
}

namespace {

// Tiles of the centre piece along one axis of the area, the last one cut.
void tile(std::vector<DrawStep>& out, const Rect& area, const Rect& piece, bool alongY, const Rect& dirty,
          double opacity)
{
    const double step = alongY ? piece.size.height : piece.size.width;
    const double length = alongY ? area.size.height : area.size.width;
    // A step of zero would never advance the loop below.
    if (step <= 0 || isEmpty(area))
        return;
    for (double done = 0; done < length; done += step) {
        // With an area 25 long and a piece of 10 the tiles are 10, 10 and 5 long; the source is
        // cut by the same amount, so the last tile is cropped and not squeezed.
        const double n = std::min(step, length - done);
        DrawStep s{area, piece, opacity};
        if (alongY) {
            s.target.origin.y += done;
            s.target.size.height = n;
            s.source.size.height = n;
        } else {
            s.target.origin.x += done;
            s.target.size.width = n;
            s.source.size.width = n;
        }
        if (intersects(s.target, dirty))
            out.push_back(s);
    }
}

} // namespace

std::vector<DrawStep> drawSteps(const Entry& entry, const DrawState& s, const Rect& dirty)
{
    std::vector<DrawStep> out;
    const bool untyped = entry.type == pictureType::untyped || entry.rects.empty();
    const double fade = s.enabled ? 1.0 : 0.5;
    if (untyped) {
        const Rect shown = intersection(s.clip, dirty);
        if (isEmpty(shown))
            return out;
        // The sheet's corner sits at the frame's origin: with the frame at (10, 20) and the shown
        // part starting at (15, 20), the source starts at (5, 0).
        const Rect source{{shown.origin.x - s.frame.origin.x, shown.origin.y - s.frame.origin.y}, shown.size};
        out.push_back({shown, source, s.baseOpacity * fade});
        return out;
    }
    if (!intersects(s.frame, dirty))
        return out;
    const std::size_t picture = pictureIndex(entry.type, s.state, s.pressed);
    if (!entry.threeSlice) {
        out.push_back({s.frame, entry.rects[picture], fade});
        return out;
    }
    const double opacity = s.baseOpacity * fade;
    const Rect& first = entry.rects[picture * 3];
    const Rect& centre = entry.rects[picture * 3 + 1];
    const Rect& last = entry.rects[picture * 3 + 2];
    const Rect& f = s.frame;
    const Rect firstAt{f.origin, first.size};
    Rect lastAt{f.origin, last.size};
    Rect area;
    if (!s.vertical) {
        lastAt.origin.x = f.origin.x + f.size.width - last.size.width;
        // What the caps leave free: a frame 100 wide with caps of 8 and 12 has a centre 80 wide,
        // starting 8 in. Caps longer than the frame make the width negative, and tile then draws
        // nothing.
        area = {{f.origin.x + first.size.width, f.origin.y},
                {f.size.width - first.size.width - last.size.width, centre.size.height}};
        area = intersection(area, s.clip);
    } else {
        lastAt.origin.y = f.origin.y + f.size.height - last.size.height;
        area = {{f.origin.x, f.origin.y + first.size.height},
                {centre.size.width, f.size.height - first.size.height - last.size.height}};
    }
    if (intersects(firstAt, dirty))
        out.push_back({firstAt, first, opacity});
    if (intersects(lastAt, dirty))
        out.push_back({lastAt, last, opacity});
    tile(out, area, centre, s.vertical, dirty, opacity);
    return out;
}

std::vector<DrawStep> maskSteps(const Entry& entry, const Size& frame, bool vertical)
{
    std::vector<DrawStep> out;
    if (entry.type == pictureType::untyped || entry.rects.empty())
        return out;
    // The untyped return above has to come first: maskIndex would subtract one from a count of 0,
    // which wraps round to a huge unsigned number.
    const std::size_t mask = maskIndex(entry.type);
    if (!entry.threeSlice) {
        const Rect& m = entry.rects[mask];
        if (!isEmpty(m))
            out.push_back({{{0, 0}, m.size}, m, 1.0});
        return out;
    }
    const Rect& first = entry.rects[mask * 3];
    const Rect& centre = entry.rects[mask * 3 + 1];
    const Rect& last = entry.rects[mask * 3 + 2];
    if (isEmpty(first) && isEmpty(centre) && isEmpty(last))
        return out;
    out.push_back({{{0, 0}, first.size}, first, 1.0});
    if (!vertical) {
        out.push_back({{{frame.width - last.size.width, 0}, last.size}, last, 1.0});
        out.push_back({{{first.size.width, 0}, {frame.width - first.size.width - last.size.width, centre.size.height}},
                       centre, 1.0});
    } else {
        out.push_back({{{0, frame.height - last.size.height}, last.size}, last, 1.0});
        out.push_back({{{0, first.size.height}, {centre.size.width, frame.height - first.size.height - last.size.height}},
                       centre, 1.0});
    }
    // Single missing slices are dropped, and so is a centre whose length came out at zero or below
    // because the caps fill the frame.
    std::erase_if(out, [](const DrawStep& s) { return isEmpty(s.target) || isEmpty(s.source); });
    return out;
}

} // namespace skin
