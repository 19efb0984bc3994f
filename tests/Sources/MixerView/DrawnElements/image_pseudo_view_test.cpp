// Image elements on small skins made here: the shared sheet cache, picture
// choice and opacity in pixels, the tint over the interior mask, untyped
// elements and how frame changes resize.
#include "Sources/MixerView/DrawnElements/KRVImagePseudoView.h"
#include "Sources/MixerView/Skin/KRVImageResourceManager.h"
#include "platform/core/PropertyList.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
namespace core = korvo::core;
using core::Rect;

namespace {

// Builds tiny skins on disk and checks which part of a sheet an image element shows, at what
// opacity and where. makeSkin() writes a sheet and a property list and returns the list's path; an
// element is made from that path and a tag, and draw() renders it for pixel checks. The pictures
// have four plain colours, so a colour tells which one was chosen. Sheets are cached by file name
// for the whole process, so a test that wants its own sheet must use a name no other test uses.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

// A skin folder with a 40 x 20 sheet: four 10 x 10 pictures in the top row
// (red, green, blue, yellow) and below the first a mask whose left half is
// opaque; and a list naming it.
fs::path makeSkin(const std::string& folderName, const std::string& sheetName, QColor first = kRed)
{
    // The environment variable must be set: a path cannot be built from the null pointer getenv()
    // returns otherwise.
    const fs::path dir = fs::path(std::getenv("KORVO_TEST_TMPDIR")) / folderName;
    fs::create_directories(dir);
    QImage sheet(40, 20, QImage::Format_ARGB32);
    sheet.fill(Qt::transparent);
    QPainter p(&sheet);
    p.fillRect(0, 0, 10, 10, first);
    p.fillRect(10, 0, 10, 10, kGreen);
    p.fillRect(20, 0, 10, 10, kBlue);
    p.fillRect(30, 0, 10, 10, kYellow);
    p.fillRect(0, 10, 5, 10, Qt::white);
    // Painting has to end before the sheet is saved, so that the painter is no longer active on
    // the image.
    p.end();
    // The file format follows the extension of sheetName, so it has to name a format that keeps
    // alpha; otherwise the mask would lose its transparent half.
    sheet.save(QString::fromStdString((dir / sheetName).string()));
    // Inserted into the XML as it is, so a sheet name must not contain characters such as & or <.
    const std::string n = "<key>imageName</key><string>" + sheetName + "</string>";
    // The entries differ in what they lack: NoMask has neither pressed pictures nor a mask, and
    // Plain has no type and no parts. Slices nests a left, centre and right part under Base (red,
    // green, blue) and under Hilight (yellow throughout).
    const std::string list =
        "<plist version=\"1.0\"><dict>"
        "<key>Whole</key><dict>" + n + "<key>imageType</key><integer>2</integer><key>imageParts</key><dict>"
        "<key>OnState</key><string>{{0, 0}, {10, 10}}</string><key>OffState</key><string>{{10, 0}, {10, 10}}</string>"
        "<key>OnStateHi</key><string>{{20, 0}, {10, 10}}</string>"
        "<key>OffStateHi</key><string>{{30, 0}, {10, 10}}</string>"
        "<key>InteriorMask</key><string>{{0, 10}, {10, 10}}</string></dict></dict>"
        "<key>NoMask</key><dict>" + n + "<key>imageType</key><integer>1</integer><key>imageParts</key><dict>"
        "<key>OnState</key><string>{{0, 0}, {10, 10}}</string><key>OffState</key><string>{{10, 0}, {10, 10}}</string>"
        "</dict></dict>"
        "<key>Slices</key><dict>" + n + "<key>imageType</key><integer>3</integer><key>imageParts</key><dict>"
        "<key>Base</key><dict><key>Left</key><string>{{0, 0}, {2, 10}}</string>"
        "<key>Center</key><string>{{10, 0}, {10, 10}}</string><key>Right</key><string>{{20, 0}, {2, 10}}</string>"
        "</dict><key>Hilight</key><dict><key>Left</key><string>{{30, 0}, {2, 10}}</string>"
        "<key>Center</key><string>{{30, 0}, {10, 10}}</string><key>Right</key><string>{{30, 0}, {2, 10}}</string>"
        "</dict></dict></dict>"
        "<key>Plain</key><dict>" + n + "</dict>"
        "</dict></plist>";
    std::string error;
    const auto root = core::readXmlPropertyList(list, &error);
    EXPECT_TRUE(root) << error;
    EXPECT_TRUE(core::writePropertyListFile(dir / "Test.plist", *root));
    return dir / "Test.plist";
}

// The element drawn over a transparent image of `size` points.
QImage draw(KRVImagePseudoView& e, core::Size size = {60, 20})
{
    // One pixel per point, so element coordinates can be used directly as pixel positions.
    QImage image(int(size.width), int(size.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    korvo::ui::Graphics g(p, size.height, true);
    g.setAntialiasing(false);
    e.drawRect(g, {{0, 0}, size});
    return image;
}

TEST(ImagePseudoView, PicturesByStatePressAndOpacity)
{
    const fs::path list = makeSkin("choice", "Choice.png");
    KRVImagePseudoView e({{0, 0}, {10, 10}}, list, "Whole", nullptr);
    ASSERT_EQ(e.imageType(), 2);
    // Four state pictures and the interior mask.
    EXPECT_EQ(e.entry().rects.size(), 5u);
    const struct {
        std::int64_t state;
        bool pressed;
        QColor colour;
    } cases[] = {{1, false, kRed}, {0, false, kGreen}, {1, true, kBlue}, {0, true, kYellow}};
    // The state picks the On or Off picture and the press picks its Hi version. Both are set on
    // each pass, so nothing carries over from the case before.
    for (const auto& c : cases) {
        e.setState(c.state);
        e.setHighlighted(c.pressed);
        EXPECT_TRUE(korvo::test::pixelIs(draw(e), 5, 5, c.colour)) << c.state << " " << c.pressed;
    }
    // A disabled whole picture draws at half opacity whatever the base opacity.
    e.setHighlighted(false);
    // Base opacity does not touch a whole picture: alpha stays 255 while enabled. Disabled it is
    // 128; multiplying by 0.8 as well would give 102.
    e.setOpacity(0.8);
    EXPECT_EQ(draw(e).pixelColor(5, 5).alpha(), 255);
    e.setEnabled(false);
    EXPECT_NEAR(draw(e).pixelColor(5, 5).alpha(), 128, 1);

    // A disabled three-slice picture at base opacity 0.8 draws at 0.4.
    KRVImagePseudoView s({{0, 0}, {30, 10}}, list, "Slices", nullptr);
    ASSERT_TRUE(s.entry().threeSlice);
    s.setOpacity(0.8);
    // Three slices do use the base opacity: 0.8 * 255 = 204, and half of that, 102, when disabled.
    // Pixel 1 is in the left slice, 2 points wide.
    EXPECT_NEAR(draw(s).pixelColor(1, 5).alpha(), 204, 1);
    s.setEnabled(false);
    EXPECT_NEAR(draw(s).pixelColor(1, 5).alpha(), 102, 1);
    // The centre spans 2 to 28, wider than its 10 point picture, so this pixel falls in the
    // repeated part.
    EXPECT_TRUE(korvo::test::pixelIs(draw(s), 15, 5, QColor(0, 255, 0, 102), 1)); // the tiled centre
}

TEST(ImagePseudoView, TintCoversOnlyTheInteriorMask)
{
    const fs::path list = makeSkin("tint", "Tint.png");
    const auto tint = core::Color::calibratedRGB(0, 0, 1);
    KRVImagePseudoView e({{0, 0}, {10, 10}}, list, "Whole", nullptr);
    // State 1 shows the red picture, so blue at half strength over it gives about (128, 0, 127).
    // The mask is opaque for x from 0 to 4, which puts pixel 2 inside and pixel 7 outside.
    e.setState(1);
    e.setColorTint(tint);
    ASSERT_FALSE(e.tintImage().isNull());
    QImage shot = draw(e);
    EXPECT_TRUE(korvo::test::pixelIs(shot, 2, 5, QColor(128, 0, 127), 2)); // red under blue at 0.5
    EXPECT_TRUE(korvo::test::pixelIs(shot, 7, 5, kRed));                     // outside the mask
    e.setColorTint(std::nullopt);
    EXPECT_TRUE(korvo::test::pixelIs(draw(e), 2, 5, kRed));

    KRVImagePseudoView plain({{0, 0}, {10, 10}}, list, "NoMask", nullptr);
    plain.setState(1);
    plain.setColorTint(tint);
    EXPECT_TRUE(korvo::test::pixelIs(draw(plain), 2, 5, kRed)); // no mask: nothing shows

    // The tint was removed above and is set again, so that hiding has both a picture and a tint to
    // suppress.
    e.setColorTint(tint);
    e.setHidden(true);
    EXPECT_EQ(draw(e).pixelColor(2, 5).alpha(), 0); // hidden: neither picture nor tint
}

TEST(ImagePseudoView, UntypedEntriesShowTheSheetThroughTheClip)
{
    const fs::path list = makeSkin("plain", "Plain.png");
    KRVImagePseudoView e({{5, 2}, {40, 10}}, list, "Plain", nullptr);
    EXPECT_EQ(e.imageType(), 0);
    EXPECT_TRUE(e.entry().rects.empty());
    // The clip ends at 30 while the frame runs to 45. With the sheet placed at x = 5, pixel 26
    // shows sheet column 21 (blue), and pixel 36 would show column 31 (yellow) if it were not cut
    // off.
    e.setClipRect({{5, 2}, {25, 10}});
    const QImage shot = draw(e);
    EXPECT_TRUE(korvo::test::pixelIs(shot, 6, 3, kRed));    // the sheet's corner at the frame's origin
    EXPECT_TRUE(korvo::test::pixelIs(shot, 26, 3, kBlue));
    EXPECT_EQ(shot.pixelColor(36, 3).alpha(), 0);            // cut by the clip

    // A list that does not exist and a tag the list lacks end alike: the element is still built,
    // with a null base image. Drawing the first of them paints nothing.
    KRVImagePseudoView missing({{0, 0}, {10, 10}}, list.parent_path() / "Nothing.plist", "Whole", nullptr);
    EXPECT_TRUE(missing.baseImage().isNull());
    EXPECT_EQ(draw(missing).pixelColor(5, 5).alpha(), 0);
    KRVImagePseudoView noTag({{0, 0}, {10, 10}}, list, "NoSuchTag", nullptr);
    EXPECT_TRUE(noTag.baseImage().isNull());
}

TEST(ImagePseudoView, SheetsAreSharedByNameWhateverTheFolder)
{
    const fs::path first = makeSkin("shareA", "Shared.png", kRed);
    const fs::path second = makeSkin("shareB", "Shared.png", kBlue);
    // The order matters: `a` loads the red sheet first, and `b` then gets that one although its
    // own folder holds a blue one.
    KRVImagePseudoView a({{0, 0}, {10, 10}}, first, "Whole", nullptr);
    KRVImagePseudoView b({{0, 0}, {10, 10}}, second, "Whole", nullptr);
    // The On picture is the one cell whose colour differs between the two sheets, so it alone can
    // tell which was loaded.
    b.setState(1);
    EXPECT_TRUE(b.baseImage().image.sameImage(a.baseImage().image));
    EXPECT_TRUE(korvo::test::pixelIs(draw(b), 5, 5, kRed));

    auto& cache = KRVImageResourceManager::shared();
    EXPECT_TRUE(cache.loadImageWithName("Absent.png", first.parent_path()).isNull());
    // A failed load leaves nothing behind under that name.
    EXPECT_TRUE(cache.imageWithName("Absent.png").isNull());
    // The file does exist in the neighbouring folder, and still a name that climbs out of the
    // given folder yields a null image.
    EXPECT_TRUE(cache.loadImageWithName("../shareB/Shared.png", first.parent_path()).isNull());
}

TEST(ImagePseudoView, FrameChangesResizeOnlyTheAxesThatFollow)
{
    const fs::path list = makeSkin("frames", "Frames.png");
    KRVImagePseudoView fixed({{10, 10}, {10, 10}}, list, "Whole", nullptr);
    fixed.setFrame({{20, 30}, {50, 40}});
    EXPECT_EQ(fixed.frame(), (Rect{{20, 30}, {10, 10}})); // moved, same size
    EXPECT_EQ(fixed.clipRect(), (Rect{{20, 30}, {10, 10}}));
    // The same rectangle is sent again. Its width, dropped the first time, is now taken, while the
    // height stays 10.
    fixed.setImageHorizontalScaling(true);
    fixed.setFrame({{20, 30}, {50, 40}});
    EXPECT_EQ(fixed.frame(), (Rect{{20, 30}, {50, 10}}));

    KRVImagePseudoView slices({{0, 0}, {30, 10}}, list, "Slices", nullptr);
    slices.setFrame({{5, 0}, {80, 30}}); // three slices follow the width only
    EXPECT_EQ(slices.frame(), (Rect{{5, 0}, {80, 10}}));

    // Built without a frame, the element starts with an empty one. The first setFrame() therefore
    // sets both width and height, although a "Whole" picture otherwise keeps its size.
    auto cell = KRVImagePseudoView::initWithFilePath(list, "Whole");
    EXPECT_EQ(cell->frame(), Rect{});
    cell->setFrame({{3, 4}, {25, 15}}); // a first placement takes everything
    EXPECT_EQ(cell->frame(), (Rect{{3, 4}, {25, 15}}));
    EXPECT_EQ(cell->clipRect(), (Rect{{3, 4}, {25, 15}}));

    // Drawing elsewhere: the frame becomes the target for the moment only.
    cell->setState(0);
    QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&image);
        korvo::ui::Graphics g(p, 40, true);
        cell->drawImageInRect(g, {{30, 20}, {10, 10}}, false);
    }
    // Pixel (35, 25) is the middle of the target. Pixel (5, 5) lies in the cell's own frame and
    // must stay empty, and the frame must read as before once the call is over.
    EXPECT_TRUE(korvo::test::pixelIs(image, 35, 25, kGreen));
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
    EXPECT_EQ(cell->frame(), (Rect{{3, 4}, {25, 15}}));
}

} // namespace
