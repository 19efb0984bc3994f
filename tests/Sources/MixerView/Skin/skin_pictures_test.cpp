// The skin's lists and sheets as the program finds them, the choice of
// picture, three-slice tiling and opacity, checked on the draw steps and on
// rendered pixels; and a contact sheet of every picture, each look on it checked.
#include "Sources/MixerView/Skin/SkinPictures.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Graphics.h"

#include "tests/support/ui/UiTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace core = korvo::core;
using core::Rect;
using skin::DrawStep;

namespace {

// Failures are recorded with EXPECT, so a bad file is reported with the reader's own message and
// the helper still returns. An ASSERT cannot be used here because it needs a function returning
// void.
core::Ref<core::Dictionary> list(const std::string& file)
{
    std::string error;
    auto root = core::readPropertyListFile(skin::resourceFolder() / "default_skin" / file, &error);
    EXPECT_TRUE(root) << file << ": " << error;
    return core::valueCast<core::Dictionary>(root);
}

struct ListTag {
    const char* file;
    const char* tag;
    std::int64_t type;
    // Counts rectangles, not pictures, which tells the two layouts apart: type 2 has five
    // pictures, so 5 means whole pictures and 15 means three pieces for each. Types 1 and 3 have
    // three pictures, so they give 3 or 9.
    std::size_t rects;
    bool vertical; // how the element that uses it reads it
};

// Every list and type tag the controls read, with the rectangles it must give.
const ListTag kSkin[] = {
    {"PushButton.plist", "LargeSize", 2, 15, false},
    {"PushButton.plist", "SmallSize", 2, 5, false},
    {"RecordButton.plist", "LargeSize", 2, 15, false},
    {"RecordButton.plist", "SmallSize", 2, 5, false},
    {"SoloButton.plist", "LargeSize", 2, 15, false},
    {"SoloButton.plist", "SmallSize", 2, 5, false},
    {"SectionBypassButton.plist", "SmallSize", 2, 5, false},
    {"DisclosureTriangle.plist", "SmallSize", 1, 3, false},
    {"PannerKnob.plist", "LargeSize", 3, 3, false},
    {"PannerKnob.plist", "SmallSize", 3, 3, false},
    {"VolumeSlider.plist", "Groove", 3, 3, false},
    {"VolumeSlider.plist", "Knob", 3, 3, false},
    {"GroupButton.plist", "VerticalOrientation", 1, 9, true},
    {"GroupButton.plist", "HorizontalOrientation", 1, 3, true},
    {"PopupButton.plist", "PopupType", 1, 9, false},
    {"GainMeter.plist", "VerticalOrientation", 3, 9, true},
    {"GainMeter.plist", "HorizontalOrientation", 3, 9, false},
    {"SourceButtons.plist", "AUSource", 3, 3, false},
    {"SourceButtons.plist", "MIDISource", 3, 3, false},
    {"SourceButtons.plist", "ChainSource", 3, 3, false},
    {"GainSlider.plist", "HorizontalOrientation", 1, 9, false},
    {"3DPanner.plist", "Background", 3, 3, false},
    {"3DPanner.plist", "SmallBackground", 3, 3, false},
    {"3DPanner.plist", "Knob", 3, 3, false},
    {"3DPanner.plist", "SmallKnob", 3, 3, false},
};

// Sheets are marked flipped: they are drawn in flipped views.
skin::Picture sheetOf(const skin::Entry& e)
{
    skin::Picture p = skin::loadPicture(skin::resourceFolder() / "default_skin" / e.imageName);
    p.setFlipped(true);
    return p;
}

// Walks kSkin, so a new list or tag is covered by adding a row there. The ASSERTs return from the
// whole test, so the rows after a broken one are not reached in that run.
TEST(SkinLists, EveryListAndTagLoadsWithItsFullSetOfPicturesInsideItsSheet)
{
    for (const ListTag& t : kSkin) {
        SCOPED_TRACE(std::string(t.file) + " " + t.tag);
        const auto dict = list(t.file);
        ASSERT_TRUE(dict);
        const auto entry = skin::readEntry(*dict, t.tag, t.vertical);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->type, t.type);
        // This must stop the test on a mismatch: the mask index below is found by subtracting from
        // the size, which would wrap round for an empty list.
        ASSERT_EQ(entry->rects.size(), t.rects);
        const skin::Picture sheet = sheetOf(*entry);
        ASSERT_FALSE(sheet.isNull()) << entry->imageName;
        ASSERT_FALSE(sheet.image2x.isNull()) << entry->imageName;
        // The 2x picture reports the same size as the 1x one while its pixel image is twice as
        // large each way, so rectangles from the list fit both without scaling.
        EXPECT_EQ(sheet.image2x.size(), sheet.image.size());
        EXPECT_EQ(sheet.image2x.qimage().size(), sheet.image.qimage().size() * 2);
        // Every picture is drawn and lies inside the sheet (a mask may be absent).
        const std::size_t maskStart = entry->rects.size() - (entry->threeSlice ? 3 : 1);
        // The mask is the last picture and takes the last three rectangles of a three-slice entry,
        // or the last one otherwise. With 15 rectangles, 0 to 11 must not be empty and 12 to 14
        // may be.
        for (std::size_t i = 0; i < entry->rects.size(); ++i) {
            const Rect& r = entry->rects[i];
            if (i < maskStart) {
                EXPECT_FALSE(skin::isEmpty(r)) << i;
            }
            // The bounds are checked for mask rectangles as well; an absent mask stored as zeros
            // passes them.
            EXPECT_GE(r.origin.x, 0);
            EXPECT_GE(r.origin.y, 0);
            EXPECT_LE(r.origin.x + r.size.width, sheet.size().width);
            EXPECT_LE(r.origin.y + r.size.height, sheet.size().height);
        }
    }
}

// Checks the extra dictionaries that sit beside the pictures under a tag, such as knobData. They
// are looked up straight from the list, since readEntry is about the pictures.
TEST(SkinLists, ControlDataAndNamedImages)
{
    const auto gainMeter = list("GainMeter.plist"), panner = list("PannerKnob.plist"), pad = list("3DPanner.plist"),
               fader = list("VolumeSlider.plist"), popupList = list("PopupButton.plist");
    const auto* meter = gainMeter->get<core::Dictionary>("VerticalOrientation");
    const auto* meterData = meter->get<core::Dictionary>("meterData");
    ASSERT_TRUE(meterData);
    // Points and rectangles are stored as text, so the check is that the text parses and not just
    // that the key is there.
    EXPECT_TRUE(core::parsePoint(meterData->get<core::String>("clipOffset")->utf8()));
    EXPECT_TRUE(core::parseRect(meterData->get<core::String>("clipRect")->utf8()));
    EXPECT_TRUE(meterData->get<core::Number>("topLimit"));
    const auto* label = meterData->get<core::Dictionary>("label")->get<core::String>("imageName");
    ASSERT_TRUE(label);
    EXPECT_FALSE(skin::loadPicture(skin::resourceFolder() / "default_skin" / label->utf8()).isNull());

    for (const char* tag : {"LargeSize", "SmallSize"}) {
        const auto* knob = panner->get<core::Dictionary>(tag)->get<core::Dictionary>("knobData");
        ASSERT_TRUE(knob) << tag;
        EXPECT_TRUE(core::parsePoint(knob->get<core::String>("center")->utf8()));
        EXPECT_GT(knob->get<core::Number>("radius")->float64(), 0);
    }
    for (const char* tag : {"Background", "SmallBackground", "Knob", "SmallKnob"}) {
        const auto* knob = pad->get<core::Dictionary>(tag)->get<core::Dictionary>("knobData");
        ASSERT_TRUE(knob) << tag;
        EXPECT_TRUE(knob->get<core::String>("center"));
        EXPECT_TRUE(knob->get<core::Number>("radius"));
        // Holds in both directions: the two knob tags must have a size and the two background tags
        // must not. The substring test works because "Knob" is also found in "SmallKnob".
        EXPECT_EQ(knob->get<core::String>("size") != nullptr, std::string(tag).find("Knob") != std::string::npos);
    }
    const auto* slider = fader->get<core::Dictionary>("Knob")->get<core::Dictionary>("sliderData");
    ASSERT_TRUE(slider);
    // Pinned to exact numbers, with a half point in y, so a parser that dropped fractions would
    // fail here.
    EXPECT_EQ(core::parsePoint(slider->get<core::String>("center")->utf8()), (core::Point{13, 11.5}));
    const auto* popup = popupList->get<core::Dictionary>("PopupType")->get<core::Dictionary>("popupData");
    ASSERT_TRUE(popup);
    EXPECT_TRUE(core::parseRect(popup->get<core::String>("arrowRect")->utf8()));

    const struct {
        const char* name;
        core::Size size;
    } named[] = {{"SectionPatternBlueGray", {24, 24}}, {"SectionPatternLight", {24, 24}}, {"Bullet", {7, 7}},
                 {"MeterChannelLabels", {110, 7}}};
    for (const auto& n : named) {
        // The lookup goes by bare name, without folder or extension, and the size compared is the
        // one in points.
        EXPECT_EQ(korvo::ui::Image::named(n.name).size(), n.size) << n.name;
        // The same picture is loaded again by path to see that a 2x version was found beside it.
        const skin::Picture p = skin::loadPicture(skin::resourceFolder() / "images" / (std::string(n.name) + ".png"));
        EXPECT_FALSE(p.image2x.isNull()) << n.name;
    }
}

// An entry made here: whole or three-slice pictures of a type, each picture i
// at x = 100 * i, caps 5 wide and a centre 10 wide, 17 high.
skin::Entry entry(std::int64_t type, bool threeSlice)
{
    skin::Entry e;
    e.type = type;
    e.threeSlice = threeSlice;
    // pictureCount drives the loop, so the entry has the layout drawSteps and maskSteps index
    // into: one rectangle per picture, or three in the order cap, centre, cap. For a three-slice
    // type 2 entry, picture 2 is rectangles 6 to 8, at x = 200, 205 and 215.
    for (std::size_t i = 0; i < skin::pictureCount(type); ++i) {
        // The step of 100 is wider than a whole picture of 20, so the x of a source rectangle is
        // enough to tell which picture was chosen.
        const double x = 100.0 * double(i);
        if (!threeSlice)
            e.rects.push_back({{x, 0}, {20, 17}});
        else
            for (const Rect& r : {Rect{{x, 0}, {5, 17}}, Rect{{x + 5, 0}, {10, 17}}, Rect{{x + 15, 0}, {5, 17}}})
                e.rects.push_back(r);
    }
    return e;
}

// A dirty rectangle from -1000 to 2000 on both axes, larger than every frame used with it, so that
// no step is left out on its account. Tests of the dirty rectangle pass a small one instead.
const Rect kEverywhere{{-1000, -1000}, {3000, 3000}};

// The picture types as the lists store them ("imageType"): the number read,
// the type it is taken as and the pictures it names, in their order.
TEST(SkinPictures, PictureTypesAsTheListsStoreThem)
{
    namespace pt = skin::pictureType;
    // These numbers are what the list files store, so renumbering a constant would make existing
    // lists read as another type.
    EXPECT_EQ(pt::untyped, 0);
    EXPECT_EQ(pt::onOff, 1);
    EXPECT_EQ(pt::onOffPressed, 2);
    EXPECT_EQ(pt::baseHilight, 3);
    // Numbers outside 1 to 3 are not errors: 4 and -1 are taken as untyped, with no pictures at
    // all.
    const struct {
        std::int64_t stored, type;
        std::vector<std::string> pictures;
    } table[] = {
        {0, pt::untyped, {}},
        {1, pt::onOff, {"OnState", "OffState", "InteriorMask"}},
        {2, pt::onOffPressed, {"OnState", "OffState", "OnStateHi", "OffStateHi", "InteriorMask"}},
        {3, pt::baseHilight, {"Base", "Hilight", "InteriorMask"}},
        {4, pt::untyped, {}},
        {-1, pt::untyped, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.stored);
        // Each picture at its own place, so that the order shows.
        std::string parts;
        // Picture i gets x = 10 * i. For type 2 the interior mask is the fifth name, so its
        // rectangle must come back last with x = 40.
        for (std::size_t i = 0; i < row.pictures.size(); ++i)
            parts += "<key>" + row.pictures[i] + "</key><string>{{" + std::to_string(10 * i) + ", 0}, {4, 4}}</string>";
        // Each part is a single string, which makes a whole picture, so the number of rectangles
        // must equal the number of names. The untyped rows get an empty imageParts dictionary.
        const std::string text = "<plist version=\"1.0\"><dict><key>Tag</key><dict><key>imageName</key>"
                                 "<string>Sheet.png</string><key>imageType</key><integer>" +
                                 std::to_string(row.stored) + "</integer><key>imageParts</key><dict>" + parts +
                                 "</dict></dict></dict></plist>";
        const auto list = core::valueCast<core::Dictionary>(core::readXmlPropertyList(std::string_view(text)));
        ASSERT_TRUE(list);
        const auto e = skin::readEntry(*list, "Tag", false);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, row.type);
        // Ties pictureCount to what readEntry produced; the two must agree, because code that
        // indexes the rectangles relies on the count.
        EXPECT_EQ(skin::pictureCount(e->type), row.pictures.size());
        ASSERT_EQ(e->rects.size(), row.pictures.size());
        for (std::size_t i = 0; i < e->rects.size(); ++i)
            EXPECT_EQ(e->rects[i].origin.x, 10.0 * double(i));
    }
}

TEST(SkinPictures, PictureChoiceByTypeStateAndPress)
{
    // Only state 1 counts as on; 5 and 7 are taken as off. Type 1 ignores the press, type 3
    // ignores the state, and type 2 uses both: off adds 1 and pressed adds 2, so off and pressed
    // gives picture 3.
    const struct {
        std::int64_t type, state;
        bool pressed;
        std::size_t picture;
    } cases[] = {
        {1, 1, false, 0}, {1, 1, true, 0}, {1, 0, false, 1}, {1, 0, true, 1}, {1, 5, false, 1},
        {2, 1, false, 0}, {2, 0, false, 1}, {2, 1, true, 2},  {2, 0, true, 3},  {2, 7, true, 3},
        {3, 0, false, 0}, {3, 1, false, 0}, {3, 0, true, 1},  {3, 1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " state " << c.state << " pressed " << c.pressed);
        EXPECT_EQ(skin::pictureIndex(c.type, c.state, c.pressed), c.picture);
        // The values are, in order, frame, clip, state, pressed, enabled, base opacity and
        // vertical. The frame has the size of a whole picture, so a single step is enough.
        const skin::DrawState s{{{10, 10}, {20, 17}}, {{10, 10}, {20, 17}}, c.state, c.pressed, true, 1.0, false};
        // Checks that drawSteps makes the same choice as pictureIndex: picture 3 must be read from
        // x = 300.
        const auto steps = skin::drawSteps(entry(c.type, false), s, kEverywhere);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].source.origin.x, 100.0 * double(c.picture));
    }
}

TEST(SkinPictures, ThreeSliceCentreIsTiledAndTheLastTileCut)
{
    // Frame 35 wide: caps of 5 leave a centre of 25 for a 10-point piece.
    const skin::DrawState s{{{10, 20}, {35, 17}}, {{10, 20}, {35, 17}}, 1, false, true, 1.0, false};
    const auto steps = skin::drawSteps(entry(1, true), s, kEverywhere);
    // Each step is target, source and opacity. The vectors are compared whole, so the order counts
    // too: both caps first, then the tiles from left to right. The last tile has its source cut
    // with its target, 5 points to 5 points, so the piece is never squeezed.
    const std::vector<DrawStep> expected = {
        {{{10, 20}, {5, 17}}, {{0, 0}, {5, 17}}, 1.0},   // first cap
        {{{40, 20}, {5, 17}}, {{15, 0}, {5, 17}}, 1.0},  // last cap, right-aligned
        {{{15, 20}, {10, 17}}, {{5, 0}, {10, 17}}, 1.0}, // tiles of 10, 10 and 5
        {{{25, 20}, {10, 17}}, {{5, 0}, {10, 17}}, 1.0},
        {{{35, 20}, {5, 17}}, {{5, 0}, {5, 17}}, 1.0}, // the left 5 points of the piece
    };
    EXPECT_EQ(steps, expected);

    // Only what meets the dirty rectangle is drawn.
    const auto some = skin::drawSteps(entry(1, true), s, Rect{{26, 0}, {8, 100}});
    // The dirty rectangle covers x from 26 to 34. The tiles next to the middle one end at 25 and
    // start at 35, so neither meets it, nor does a cap.
    ASSERT_EQ(some.size(), 1u);
    // A tile that meets the dirty rectangle is kept whole, from 25 to 35, and not trimmed to it.
    EXPECT_EQ(some[0].target, (Rect{{25, 20}, {10, 17}}));
}

TEST(SkinPictures, NarrowFramesAndClippedCentres)
{
    // Narrower than both caps: both caps (overlapping), no centre.
    skin::DrawState s{{{0, 0}, {8, 17}}, {{0, 0}, {8, 17}}, 0, false, true, 1.0, false};
    auto steps = skin::drawSteps(entry(3, true), s, kEverywhere);
    // The last cap is placed from the right edge, at 8 - 5 = 3, so it overlaps the first one
    // between 3 and 5.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].target, (Rect{{0, 0}, {5, 17}}));
    EXPECT_EQ(steps[1].target, (Rect{{3, 0}, {5, 17}}));

    // A clip over the left half: both caps, centre tiles only in that half.
    s.frame = {{0, 0}, {50, 17}};
    // The centre runs from 5 to 45 and would take four tiles. The clip ends at 25, which leaves
    // those at 5 and 15, while the last cap at 45 is drawn although it is outside the clip.
    s.clip = {{0, 0}, {25, 17}};
    steps = skin::drawSteps(entry(3, true), s, kEverywhere);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].target, (Rect{{45, 0}, {5, 17}}));
    EXPECT_EQ(steps[2].target, (Rect{{5, 0}, {10, 17}}));
    EXPECT_EQ(steps[3].target, (Rect{{15, 0}, {10, 17}}));

    // Vertical: along y from the top, the clip does not apply.
    skin::Entry v;
    v.type = 1;
    v.threeSlice = true;
    // All three pictures share the same pieces, because this part is about placing them and not
    // about which one is chosen.
    for (int i = 0; i < 3; ++i)
        for (const Rect& r : {Rect{{0, 0}, {10, 4}}, Rect{{0, 4}, {10, 6}}, Rect{{0, 10}, {10, 4}}})
            v.rects.push_back(r);
    // The clip of 1 by 1 would remove the tiles below y = 1 if it were applied. The height of 20
    // less two caps of 4 leaves 12, which is two whole tiles of 6, at y = 4 and y = 10.
    s = {{{0, 0}, {10, 20}}, {{0, 0}, {1, 1}}, 1, false, true, 1.0, true};
    steps = skin::drawSteps(v, s, kEverywhere);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].target, (Rect{{0, 16}, {10, 4}}));
    EXPECT_EQ(steps[2].target, (Rect{{0, 4}, {10, 6}}));
    EXPECT_EQ(steps[3].target, (Rect{{0, 10}, {10, 6}}));
}

TEST(SkinPictures, OpacityOfWholeThreeSliceAndUntypedPictures)
{
    // Disabling halves the opacity, on top of the base where the base counts: 0.8 * 0.5 = 0.4 for
    // three slices and 0.6 * 0.5 = 0.3 for an untyped entry. A whole typed picture starts from 1.0
    // whatever the base is.
    const struct {
        bool threeSlice;
        std::int64_t type;
        bool enabled;
        double base, expected;
    } cases[] = {
        {false, 2, true, 0.8, 1.0}, {false, 2, false, 0.8, 0.5}, // whole typed pictures ignore the base
        {true, 2, true, 0.8, 0.8},  {true, 2, false, 0.8, 0.4},  {false, 0, false, 0.6, 0.3},
    };
    for (const auto& c : cases) {
        // Type 0 uses a bare entry with no rectangles, which is how an untyped entry is read from
        // a list.
        skin::Entry e = c.type ? entry(c.type, c.threeSlice) : skin::Entry{};
        const skin::DrawState s{{{0, 0}, {40, 17}}, {{0, 0}, {40, 17}}, 0, false, c.enabled, c.base, false};
        // Every step must carry the opacity. At 40 wide a three-slice picture gives two caps and
        // three tiles, and one that differed would show as a seam.
        for (const DrawStep& step : skin::drawSteps(e, s, kEverywhere))
            EXPECT_DOUBLE_EQ(step.opacity, c.expected) << c.type << " " << c.threeSlice << " " << c.enabled;
    }
}

TEST(SkinPictures, UntypedEntriesShowTheSheetThroughTheClip)
{
    // Two ways to end up untyped: "Plain" has a part but no imageType, and "Odd" has a type number
    // that is not known and no image name.
    const auto lists = core::readXmlPropertyList(
        "<plist version=\"1.0\"><dict><key>Plain</key><dict><key>imageName</key><string>x.png</string>"
        "<key>imageParts</key><dict><key>OnState</key><string>{{1, 2}, {3, 4}}</string></dict></dict>"
        "<key>Odd</key><dict><key>imageType</key><integer>7</integer></dict></dict></plist>");
    const auto* dict = core::valueCast<core::Dictionary>(lists.get());
    ASSERT_TRUE(dict);
    // A missing tag gives no entry, unlike a tag with a missing or unknown type, which gives an
    // untyped one.
    EXPECT_FALSE(skin::readEntry(*dict, "Missing", false));
    for (const char* tag : {"Plain", "Odd"}) {
        const auto e = skin::readEntry(*dict, tag, false);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, 0);
        // The OnState rectangle of "Plain" is dropped, because without a type there is no picture
        // order to put it in.
        EXPECT_TRUE(e->rects.empty());
        const skin::DrawState s{{{10, 10}, {40, 40}}, {{20, 10}, {10, 10}}, 0, false, true, 1.0, false};
        // The clip covers x from 20 to 30 and the dirty rectangle ends at 25, so the target is 5
        // wide. The source is the target less the frame's origin, 20 - 10 = 10 and 10 - 10 = 0, so
        // the sheet stays fixed to the frame and does not move with the clip.
        const auto steps = skin::drawSteps(*e, s, Rect{{0, 0}, {25, 100}});
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].target, (Rect{{20, 10}, {5, 10}}));
        EXPECT_EQ(steps[0].source, (Rect{{10, 0}, {5, 10}}));
    }
}

TEST(SkinPictures, MaskStepsStretchTheCentreBetweenTheCaps)
{
    // The mask of type 2 is picture 4, hence the source at x = 400. A whole mask keeps its own
    // width of 20 although 40 was asked for.
    EXPECT_EQ(skin::maskSteps(entry(2, false), {40, 17}, false),
              (std::vector<DrawStep>{{{{0, 0}, {20, 17}}, {{400, 0}, {20, 17}}, 1.0}}));
    // Unlike drawSteps, which would tile this centre three times, the mask has one centre step:
    // its piece of 10 is stretched to 40 - 5 - 5 = 30. Targets count from 0, 0, so the mask can be
    // drawn into an image of its own.
    const auto steps = skin::maskSteps(entry(2, true), {40, 17}, false);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].target, (Rect{{35, 0}, {5, 17}}));
    EXPECT_EQ(steps[2].target, (Rect{{5, 0}, {30, 17}}));
    skin::Entry noMask = entry(1, false);
    // An empty last rectangle stands for an absent mask. It must give no steps at all, since
    // callers take an empty result to mean there is no mask.
    noMask.rects.back() = {};
    EXPECT_TRUE(skin::maskSteps(noMask, {40, 17}, false).empty());
}

// Renders an entry's picture in a state into a transparent image of the
// frame's size at a scale.
QImage render(const skin::Entry& e, const skin::Picture& sheet, core::Size size, skin::DrawState s, int scale)
{
    QImage image(int(size.width) * scale, int(size.height) * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the tests read alpha from the result, so it has to
    // start transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The painter carries the scale, so frames and steps stay in points at both scales.
    p.scale(scale, scale);
    korvo::ui::Graphics g(p, size.height, true);
    // Replaces the caller's frame and clip with the whole image, so callers set only the state,
    // press, enabled and opacity fields. The frame is then also the dirty rectangle.
    s.frame = s.clip = {{0, 0}, size};
    skin::draw(g, sheet, skin::drawSteps(e, s, s.frame));
    return image;
}

TEST(SkinPictures, RenderedButtonsShowTheirStatesAndFadeWhenDisabled)
{
    const auto dict = list("PushButton.plist");
    const auto large = *skin::readEntry(*dict, "LargeSize", false);
    const auto sheet = sheetOf(large);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        skin::DrawState s;
        s.state = 1;
        const QImage on = render(large, sheet, {33, 17}, s, scale);
        s.state = 0;
        const QImage off = render(large, sheet, {33, 17}, s, scale);
        // The same state object is carried along, so this is the off look with only the enabled
        // flag changed.
        s.enabled = false;
        const QImage disabled = render(large, sheet, {33, 17}, s, scale);
        // Pixel positions are points times the scale: 16, 9 at 1x and 32, 18 at 2x.
        const QPoint middle(16 * scale, 9 * scale);
        // On is bright, off is dark; both opaque inside, and the whole width is
        // covered (the tiled centre leaves no gap).
        EXPECT_GT(on.pixelColor(middle).lightness(), 150);
        EXPECT_LT(off.pixelColor(middle).lightness(), 90);
        // Leaves out two points at each end, where the corners may be see-through. In between, one
        // pixel short of full alpha would mean a gap between tiles or beside a cap.
        for (int x = 2 * scale; x < 31 * scale; ++x)
            EXPECT_EQ(off.pixelColor(x, 9 * scale).alpha(), 255) << x;
        EXPECT_LT(off.pixelColor(0, 0).alpha(), 40); // rounded corner
        // The off look is opaque at this pixel, so the alpha here is the disabled factor itself.
        // The tolerance allows for 8-bit rounding, as 0.5 falls between 127 and 128 of 255.
        EXPECT_NEAR(disabled.pixelColor(middle).alphaF(), 0.5, 0.01);
    }
    // The 2x sheet is drawn at 2x: an edge is as sharp as at 1x, not a blur of it.
    const auto small = *skin::readEntry(*dict, "SmallSize", false);
    const QImage at2 = render(small, sheetOf(small), {11, 14}, {}, 2);
    // The image is 22 by 28 pixels, so this is the second pixel row, half a point down at
    // mid-width. An edge enlarged from the 1x sheet would blend into the transparent surroundings
    // here.
    EXPECT_EQ(at2.pixelColor(11, 1).alpha(), 255);
}

// A contact sheet of every entry in every look, at 1x and 2x, on the colours
// it is used on: each list is a row, each entry's pictures follow one another
// (on, off, pressed on, pressed off, then disabled, then with the MIDI-learn
// tint over its interior mask). Every look shows on the sheet: its place
// differs from the bare background.
TEST(SkinPictures, ContactSheetShowsEveryLookOfEveryEntry)
{
    // Each scale builds its own pair of images and saves its own file. The layout below is in
    // points, so it is the same for both.
    for (int scale : {1, 2}) {
        const int width = 640, height = 780;
        // The console's pattern and, on it, a strip section: the default
        // scheme's audio colour at 0.8, then the body's black at 0.2.
        const auto background = [&](QImage& image) {
            QPainter b(&image);
            b.scale(scale, scale);
            korvo::ui::Graphics bg(b, height, true);
            bg.fillPattern(Rect{{0, 0}, {double(width), double(height)}},
                           korvo::ui::Image::named("SectionPatternBlueGray"));
            b.fillRect(QRectF(6, 6, width - 12, height - 52), QColor::fromRgbF(0.843f, 0.478f, 0.486f, 0.8f));
            b.fillRect(QRectF(6, 6, width - 12, height - 52), QColor::fromRgbF(0, 0, 0, 0.2f));
        };
        // The background is painted by the same lambda into two images. This one is never drawn on
        // again, so a later difference between them can only come from the pictures.
        QImage bare(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
        background(bare);
        QImage sheetImage(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
        background(sheetImage);
        QPainter p(&sheetImage);
        p.scale(scale, scale);
        // g draws through p, so both share one scale, and changes made on p, such as its opacity,
        // have to be undone before g is used again.
        korvo::ui::Graphics g(p, height, true);
        std::vector<std::pair<std::string, Rect>> drawn; // where each look was drawn

        double y = 12;
        std::string lastFile;
        double x = 12, rowHeight = 0;
        for (const ListTag& t : kSkin) {
            // Starts a new row when the list file changes or when x has passed 440. The test is
            // made before an entry is placed and not for each look, so the last 200 points are the
            // room for an entry that starts just short of that.
            if ((t.file != lastFile && !lastFile.empty()) || x > width - 200) {
                y += rowHeight + 8;
                x = 12;
                rowHeight = 0;
            }
            lastFile = t.file;
            const auto e = *skin::readEntry(*list(t.file), t.tag, t.vertical);
            const skin::Picture sheet = sheetOf(e);
            // Whole pictures at their size; three slices at their joined size,
            // horizontal ones stretched to show the tiling.
            Rect joined = e.rects[0];
            if (e.threeSlice)
                for (std::size_t i = 1; i < 3; ++i) {
                    // Only the first picture's pieces, rectangles 0 to 2, are joined; the other
                    // pictures are then drawn at that size as well.
                    const Rect& r = e.rects[i];
                    // The far edges are worked out before the origin moves, because they depend on
                    // the old origin. Pieces of 5, 10 and 5 side by side give 15 after the first
                    // round and 20 after the second.
                    const double x1 = std::max(joined.origin.x + joined.size.width, r.origin.x + r.size.width);
                    const double y1 = std::max(joined.origin.y + joined.size.height, r.origin.y + r.size.height);
                    joined.origin.x = std::min(joined.origin.x, r.origin.x);
                    joined.origin.y = std::min(joined.origin.y, r.origin.y);
                    joined.size = {x1 - joined.origin.x, y1 - joined.origin.y};
                }
            core::Size size = joined.size;
            // Only horizontal three-slice entries are widened. Vertical ones stay at their joined
            // size, so their centre is not stretched.
            if (e.threeSlice && !t.vertical)
                size.width = std::string(t.file) == "GainMeter.plist" ? 60 : 44;
            // Pairs of state and pressed. Every list must have at least two, and the second must
            // have state 0, because the disabled and learn looks below take their state from
            // looks[1].
            std::vector<std::pair<std::int64_t, bool>> looks;
            if (e.type == 2)
                looks = {{1, false}, {0, false}, {1, true}, {0, true}};
            else if (e.type == 3)
                looks = {{0, false}, {0, true}};
            else
                looks = {{1, false}, {0, false}};
            // Draws one look at the current place, records its frame under the entry's name for
            // the comparison at the end, and moves x on by the width and a gap of 4.
            auto one = [&](std::int64_t state, bool pressed, bool enabled) {
                skin::DrawState s{{{x, y}, size}, {{x, y}, size}, state, pressed, enabled, 1.0, t.vertical};
                skin::draw(g, sheet, skin::drawSteps(e, s, s.frame));
                drawn.emplace_back(std::string(t.file) + " " + t.tag, s.frame);
                x += size.width + 4;
            };
            for (const auto& [state, pressed] : looks)
                one(state, pressed, true);
            one(looks[1].first, false, false);
            // The learn look: the tint at 0.5 over the interior mask.
            const auto mask = skin::maskSteps(e, size, t.vertical);
            // Entries without an interior mask get no learn look, and so no extra place on the
            // sheet.
            if (!mask.empty()) {
                // The tint is built on a layer of its own. SourceAtop paints only where the target
                // already has alpha, and the sheet is opaque behind the picture, so tinting there
                // directly would fill the whole rectangle.
                QImage overlay(int(size.width) * scale, int(size.height) * scale, QImage::Format_ARGB32_Premultiplied);
                overlay.fill(Qt::transparent);
                {
                    // The inner scope ends this painter before the overlay is drawn onto the
                    // sheet.
                    QPainter o(&overlay);
                    o.scale(scale, scale);
                    korvo::ui::Graphics og(o, size.height, true);
                    skin::draw(og, sheet, mask);
                    // Set after the mask is drawn, so the fill replaces the mask's colour but
                    // keeps its shape and soft edges.
                    o.setCompositionMode(QPainter::CompositionMode_SourceAtop);
                    o.fillRect(QRectF(0, 0, size.width, size.height), QColor::fromRgbF(0, 0.9f, 0.78f));
                }
                skin::DrawState s{{{x, y}, size}, {{x, y}, size}, looks[1].first, false, true, 1.0, t.vertical};
                skin::draw(g, sheet, skin::drawSteps(e, s, s.frame));
                p.setOpacity(0.5);
                // The target is given in points and p is scaled, so the overlay's pixels fall one
                // to one on the sheet's at 2x as well.
                p.drawImage(QRectF(x, y, size.width, size.height), overlay);
                p.setOpacity(1);
                drawn.emplace_back(std::string(t.file) + " " + t.tag + " (learn)", Rect{{x, y}, size});
                x += size.width + 4;
            }
            x += 10;
            // The tallest entry sets the row height, which the next line break adds to y with a
            // gap of 8.
            rowHeight = std::max(rowHeight, size.height);
        }
        // The named images, on the console background below the strip.
        double nx = 12;
        // The strip ends at 6 + 728 = 734, and this row starts at 744, so it lies on the bare
        // pattern.
        const double ny = height - 36;
        for (const char* name : {"MeterChannelLabels", "Bullet", "SectionPatternLight"}) {
            skin::Picture n = skin::loadPicture(skin::resourceFolder() / "images" / (std::string(name) + ".png"));
            n.setFlipped(true);
            const core::Size s = n.size();
            p.fillRect(QRectF(nx - 2, ny - 2, s.width + 4, s.height + 4), QColor(190, 190, 190));
            // One step made by hand: the whole picture at its own size and full opacity. These
            // images and the meter scale are not added to the drawn list, so they are there to
            // look at and are not compared.
            skin::draw(g, n, {{{{nx, ny}, s}, {{0, 0}, s}, 1.0}});
            nx += s.width + 12;
        }
        skin::Picture scaleLabel = skin::loadPicture(skin::resourceFolder() / "default_skin" / "GainMeterScale.png");
        scaleLabel.setFlipped(true);
        const core::Size ls = scaleLabel.size();
        skin::draw(g, scaleLabel, {{{{width - 40.0, 300}, ls}, {{0, 0}, ls}, 1.0}});
        // The painter has to finish before the image is saved and compared, and g must not be used
        // after it.
        p.end();
        const std::filesystem::path dir = korvo::test::screenshotDirectory();
        std::filesystem::create_directories(dir);
        const std::string file = (dir / (scale == 1 ? "skin_contact_sheet.png" : "skin_contact_sheet@2x.png")).string();
        EXPECT_TRUE(sheetImage.save(QString::fromStdString(file))) << file;
        // Goes through the places recorded while drawing, after the file is written, so the sheet
        // can be looked at even when a comparison fails.
        for (const auto& [name, r] : drawn) {
            // The recorded frames are in points and are turned into pixels for this scale, with
            // fractions cut off.
            const QRect area(int(r.origin.x * scale), int(r.origin.y * scale), int(r.size.width * scale),
                             int(r.size.height * scale));
            // One differing pixel is enough to pass, so this shows that something was drawn and
            // not that it is right. A look placed wholly outside the sheet fails, because
            // QImage::copy fills areas beyond the image with the same blank pixels in both copies;
            // more rows may therefore need a taller sheet.
            EXPECT_NE(sheetImage.copy(area), bare.copy(area)) << name << " at " << scale << "x";
        }
    }
}

} // namespace
