// Pasteboards in our MIME form and Qt's own colour and file-name forms, named
// images from the resource folder, and mouse events in a view's coordinates.
#include "platform/core/PropertyList.h"
#include "platform/ui/Image.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/View.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QDir>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace korvo;
using namespace korvo::ui;

// Round-trips pasteboard contents through QMimeData, loads images by name from a temporary
// resource folder, and sends synthetic mouse events to a recording view. A writing pasteboard
// declares its types, takes values and is turned into mime data; a second pasteboard built from
// that data reads them back. The image test points an environment variable at its own folder and
// clears the name cache on both sides of its work.
class UiPasteboard : public korvo::test::OffscreenTest {};

TEST_F(UiPasteboard, TypesTravelAsPropertyListsAndQtForms)
{
    Pasteboard pb;
    // Setting a value has to fail before declareTypes has named its type; the same call succeeds
    // once it has.
    EXPECT_FALSE(pb.setPropertyList("CAAUStripPboardType", *core::String::create("x"))); // not declared
    pb.declareTypes({"CAAUStripPboardType", std::string(pasteboardType::color), std::string(pasteboardType::fileNames)});
    auto strip = core::MutableDictionary::create();
    strip->set("name", core::String::create("Bass"));
    ASSERT_TRUE(pb.setPropertyList("CAAUStripPboardType", *strip));
    ASSERT_TRUE(pb.setColor(QColor(10, 20, 30, 128)));
    ASSERT_TRUE(pb.setFileNames({"/tmp/a b.trak"}));

    const auto mime = pb.mimeData();
    ASSERT_TRUE(mime->hasFormat("application/x-korvo.CAAUStripPboardType"));
    // The mime name is a fixed prefix plus the type name. The bytes are parsed again and compared
    // by content, since the result is a new object.
    EXPECT_EQ(core::readXmlPropertyList(mime->data("application/x-korvo.CAAUStripPboardType").toStdString())
                  ->equals(*strip),
              true);
    EXPECT_TRUE(mime->hasColor());
    EXPECT_TRUE(mime->hasUrls());

    // What a drop from anywhere carries, read back.
    const Pasteboard read(*mime);
    // The first requested type is not on the pasteboard, so the answer is the second one rather
    // than nothing.
    EXPECT_EQ(read.availableType({"KRVInsertEffectPBoardType", "CAAUStripPboardType"}), "CAAUStripPboardType");
    EXPECT_FALSE(read.availableType({"KRVInsertEffectPBoardType"}));
    EXPECT_TRUE(read.propertyList("CAAUStripPboardType")->equals(*strip));
    EXPECT_EQ(read.color(), QColor(10, 20, 30, 128));
    EXPECT_EQ(read.fileNames(), std::vector<std::string>{"/tmp/a b.trak"});
    // Bad bytes under our type read as nothing.
    QMimeData junk;
    // The XML stops inside an open key, so the format is present but cannot be parsed.
    junk.setData("application/x-korvo.CAAUStripPboardType", "<plist><dict><key>");
    EXPECT_FALSE(Pasteboard(junk).propertyList("CAAUStripPboardType"));
}

TEST_F(UiPasteboard, NamedImagesComeFromTheResourceFolderAndShareTheirMark)
{
    const std::filesystem::path root = std::filesystem::path(std::getenv("KORVO_TEST_TMPDIR")) / "resources";
    std::filesystem::create_directories(root / "images");
    QImage img(12, 9, QImage::Format_ARGB32);
    img.fill(Qt::red);
    img.save(QString::fromStdString((root / "images" / "ChannelLabels.png").string()));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the image is looked up.
    std::ofstream(root / "images" / "Bullet.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='6'><rect width='8' height='6' fill='blue'/></svg>";
    setenv("KORVO_RESOURCES", root.c_str(), 1);
    Image::clearNamedCache();

    Image a = Image::named("ChannelLabels");
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.size(), (core::Size{12, 9}));
    Image b = Image::named("ChannelLabels");
    EXPECT_TRUE(a.sameImage(b));
    a.setFlipped(true);
    EXPECT_TRUE(b.isFlipped()); // one picture, one mark
    EXPECT_EQ(Image::named("Bullet").size(), (core::Size{8, 6}));
    EXPECT_TRUE(Image::named("Missing").isNull());
    // Seen from the images folder this path leads to a file that does exist, so the null result
    // means the name was refused, not that nothing was found.
    EXPECT_TRUE(Image::named("../images/ChannelLabels").isNull());
    unsetenv("KORVO_RESOURCES");
    Image::clearNamedCache();
}

namespace {
class Recorder : public View {
public:
    // The height of 50 is what the expected y values are counted from in the unflipped case.
    explicit Recorder(bool flipped) : flipped_(flipped) { resize(100, 50); }
    bool isFlipped() const override { return flipped_; }
    std::vector<MouseEvent> downs, drags, ups;

protected:
    void mouseDown(const MouseEvent& e) override { downs.push_back(e); }
    void mouseDragged(const MouseEvent& e) override { drags.push_back(e); }
    void mouseUp(const MouseEvent& e) override { ups.push_back(e); }

private:
    bool flipped_;
};
} // namespace

TEST_F(UiPasteboard, MouseEventsArriveInTheViewsCoordinatesWithMasksAndClickCounts)
{
    for (bool flipped : {false, true}) {
        Recorder v(flipped);
        v.show();
        QTest::mousePress(&v, Qt::LeftButton, Qt::AltModifier, QPoint(10, 10));
        QTest::mouseMove(&v, QPoint(20, 15));
        QTest::mouseRelease(&v, Qt::LeftButton, Qt::AltModifier, QPoint(20, 15));
        QTest::mouseDClick(&v, Qt::LeftButton, {}, QPoint(30, 40));
        ASSERT_GE(v.downs.size(), 2u);
        // Qt counts y from the top. Unflipped, the press at 10 becomes 50 - 10 = 40, and the
        // release at 15 becomes 35.
        EXPECT_EQ(v.downs[0].location, (core::Point{10, flipped ? 10.0 : 40.0}));
        EXPECT_EQ(v.downs[0].modifierFlags, 0x80000u);
        EXPECT_EQ(v.downs[0].clickCount, 1);
        // A double click can deliver more than one press, so the last one recorded is read instead
        // of a fixed index.
        EXPECT_EQ(v.downs.back().clickCount, 2);
        EXPECT_EQ(v.downs.back().location, (core::Point{30, flipped ? 40.0 : 10.0}));
        ASSERT_EQ(v.ups.size() >= 1, true);
        EXPECT_EQ(v.ups[0].location, (core::Point{20, flipped ? 15.0 : 35.0}));
    }
}

#include "platform/ui/Workspace.h"

TEST_F(UiPasteboard, TheWorkspaceRefusesWhatDoesNotExist)
{
    EXPECT_FALSE(openFile("/nonexistent/korvo/help.html"));
    EXPECT_FALSE(openFolder("/nonexistent/korvo"));
    EXPECT_FALSE(openURL("not a url"));
}
