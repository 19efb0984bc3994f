// Bus views: their columns and width, clicks on inactive buses, colour and
// file drops on the fill, collapsing with a spanning source section, and the
// title regions drawn in their bands.
#include "Sources/MixerView/Skin/ColorData.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/Console/KRVMixerViewManager.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Pasteboard.h"
#include "support/ConsoleTestSupport.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using consoletest::ConsoleSession;
using consoletest::ScopedSectionClasses;
using korvo::core::Rect;

namespace {

using BusViewTest = ConsoleSession;

std::vector<std::int64_t> Stereo()
{
    return {0, 1};
}

} // namespace

// Each column is 71 wide but starts only 70 after the one before it, so neighbours share one
// point. The bus as built measures 3 * 71 - 2 = 211, while adjustSize adds up the full column
// widths and gives 3 * 71 = 213. Both widths are pinned here, so a change to either sum shows up.
TEST_F(BusViewTest, ColumnsOverlapByOnePointAndALaterAdjustmentWidensTheBus)
{
    MakeMaster({Stereo()});
    auto bus = MakeSourceBus(3, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup, 100);
    ASSERT_EQ(view->numTrackViews(), 3);
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(view->trackViewAtIndex(i)->frame().origin.x, 100 + 70.0 * double(i)) << i;
    EXPECT_EQ(view->frame().size.width, 211);
    EXPECT_EQ(view->trackViewAtIndex(0)->frame().size.height, view->frame().size.height);
    view->adjustSize();
    EXPECT_EQ(view->frame().size.width, 213);

    // A bus without tracks still gets a frame one column wide, 71, rather than zero or negative
    // width, so the column sum needs a case for a count of zero.
    auto empty = std::make_shared<Bus>();
    auto none = MakeBusView(empty.get(), KRVSkin::audioGroup, 300);
    EXPECT_EQ(none->numTrackViews(), 0);
    EXPECT_EQ(none->frame(), (Rect{{300, 2}, {71, 400}}));
}

TEST_F(BusViewTest, AClickOnAnInactiveBusIsNotTakenAndAClickElsewhereSelects)
{
    MakeMaster({Stereo()});
    auto active = MakeSourceBus(1, 2);
    auto inactive = MakeSourceBus(1, 2);
    auto selected = MakeBusView(active.get(), KRVSkin::audioGroup, 100);
    auto off = MakeBusView(inactive.get(), KRVSkin::audioGroup, 200);
    mConsole->addView(selected);
    mConsole->addView(off);
    // Both views are already in the console when the bus goes inactive, so the two flags checked
    // next have to follow from the change itself and not from how the view was built.
    inactive->setActive(false);
    EXPECT_FALSE(off->isEnabled());
    EXPECT_TRUE(off->isHidden()); // inactive buses are filtered out at first

    // Between the bus's top edge and its first section: the bus's own.
    const korvo::core::Point inSelected{selected->frame().origin.x + 30, selected->frame().origin.y + 1};
    // One point below the top edge no section lies under the click, so the bus view itself is
    // returned as the taker.
    EXPECT_EQ(selected->mouseDownAtPoint(inSelected), selected.get());
    EXPECT_EQ(mConsole->selectedBusView(), selected.get());
    EXPECT_TRUE(selected->isSelected());
    off->setHidden(false); // shown, under its grey veil
    // The view had to be shown first: a hidden view could refuse the click for being hidden, and
    // the null result would then say nothing about inactive buses. The earlier selection must
    // survive the refused click.
    EXPECT_EQ(off->mouseDownAtPoint({off->frame().origin.x + 30, off->frame().origin.y + 1}), nullptr);
    EXPECT_EQ(mConsole->selectedBusView(), selected.get());
}

TEST_F(BusViewTest, DroppedColoursAndPicturesChangeOnlyTheFill)
{
    MakeMaster({Stereo()});
    auto bus = MakeSourceBus(2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup, 100);
    ASSERT_NE(dynamic_cast<KRVGradientColorPseudoView*>(view->backgroundRenderer()), nullptr);
    // Subview 0 is the lowest in the drawing order. Each replacement of the fill has to go back
    // into this slot, or it would cover the columns; the same check is repeated after the colour
    // drop.
    EXPECT_EQ(view->subviewAtIndex(0), view->backgroundRenderer()); // below the columns

    korvo::ui::Pasteboard colour;
    colour.declareTypes({std::string(korvo::ui::pasteboardType::color)});
    colour.setColor(QColor(0, 200, 0));
    // The source offers every operation and the view narrows that to generic for a colour. For
    // files, further down, the answer is copy.
    korvo::ui::DraggingInfo info{&colour, {150, 100}, korvo::ui::drag::every, nullptr};
    EXPECT_EQ(view->beginDrag(info), korvo::ui::drag::generic);
    EXPECT_TRUE(view->prepareDrag(info));
    EXPECT_TRUE(view->performDrag(info));
    auto* solid = dynamic_cast<KRVSolidColorPseudoView*>(view->backgroundRenderer());
    ASSERT_NE(solid, nullptr);
    // The component is a fraction, 200 / 255 or about 0.784, so it is compared with a tolerance
    // that is smaller than one 8-bit step of about 0.0039.
    EXPECT_NEAR(solid->color().green(), 200.0 / 255, 1e-3);
    EXPECT_EQ(view->subviewAtIndex(0), view->backgroundRenderer());
    const auto before = bus->color();

    // The bus's own colour notification brings the colour range back.
    bus->setColor(bus->color());
    // Setting the bus's colour to the value it already has is enough to replace the dropped fill,
    // so a dropped colour lasts only until the next colour notification of the bus.
    EXPECT_NE(dynamic_cast<KRVGradientColorPseudoView*>(view->backgroundRenderer()), nullptr);
    EXPECT_EQ(bus->color(), before);

    // A file that is no picture is refused before the drop; a picture tiles.
    const auto folder = std::filesystem::temp_directory_path() / ("korvo-bus-view-" + std::to_string(::getpid()));
    // The process id in the folder's name keeps test processes running at the same time from
    // writing or removing each other's files.
    std::filesystem::create_directories(folder);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // view looks at the file.
    std::ofstream(folder / "notes.txt") << "not a picture";
    QImage tile(4, 4, QImage::Format_ARGB32);
    tile.fill(Qt::red);
    ASSERT_TRUE(tile.save(QString::fromStdString((folder / "tile.png").string())));
    korvo::ui::Pasteboard text;
    text.declareTypes({std::string(korvo::ui::pasteboardType::fileNames)});
    text.setFileNames({(folder / "notes.txt").string()});
    korvo::ui::DraggingInfo textInfo{&text, {150, 100}, korvo::ui::drag::copy, nullptr};
    // Entering the view is judged by the pasteboard type alone, so even the text file gets copy
    // here. Only prepareDrag turns it down, which means that a positive answer from beginDrag does
    // not promise a drop.
    EXPECT_EQ(view->beginDrag(textInfo), korvo::ui::drag::copy);
    EXPECT_FALSE(view->prepareDrag(textInfo));
    korvo::ui::Pasteboard picture;
    picture.declareTypes({std::string(korvo::ui::pasteboardType::fileNames)});
    picture.setFileNames({(folder / "tile.png").string()});
    korvo::ui::DraggingInfo pictureInfo{&picture, {150, 100}, korvo::ui::drag::copy, nullptr};
    EXPECT_TRUE(view->prepareDrag(pictureInfo));
    EXPECT_TRUE(view->performDrag(pictureInfo));
    EXPECT_NE(dynamic_cast<KRVPatternColorPseudoView*>(view->backgroundRenderer()), nullptr);
    std::filesystem::remove_all(folder);
}

namespace {

// A source section that stores the spanning flag and hands it back unchanged. It starts as false,
// so a section nobody has told to span reports that it does not.
class SpanningSource : public KRVSectionView {
public:
    using KRVSectionView::KRVSectionView;
    bool spansBus() const override { return spans; }
    void setSpansBus(bool s) override { spans = s; }
    bool spans = false;
};

} // namespace

TEST_F(BusViewTest, CollapsingAnInstrumentBusKeepsItsSourceAcrossTheBus)
{
    // The class has to be registered before the bus view is made, because the columns' sections
    // already exist when that call returns.
    ScopedSectionClasses classes({{"KRVSourceSectionView", makeSection<SpanningSource>}});
    MakeMaster({Stereo()});
    auto bus = MakeSourceBus(3, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::midiGroup, 100);
    // The plain pointer is used again after collapsing and expanding, so the test also relies on
    // both steps keeping the same section object and only changing its frame.
    KRVSectionView* source = view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::source);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->frame().size.width, view->frame().size.width);
    view->setCollapsed(true);
    EXPECT_EQ(view->frame().size.width, 75); // three columns of 25, counted without their overlap
    // The width is compared with the bus's current one, not with a fixed number, so the section
    // must be resized after the bus has taken its new width: 75 here, and the full width again
    // once expanded.
    EXPECT_EQ(source->frame().size.width, view->frame().size.width);
    view->setCollapsed(false);
    EXPECT_EQ(source->frame().size.width, view->frame().size.width);
}

TEST_F(BusViewTest, TitleRegionsCutLongTitlesInsideTheirRectangle)
{
    MakeMaster({Stereo()});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup, 0);
    SectionViewTitleRegion title({{10, 10}, {40, 14}}, view.get());
    title.setTitle("A title far too long for its strip");
    QImage image(80, 30, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The inner block destroys the painter before the image's pixels are read.
        QPainter painter(&image);
        korvo::ui::Graphics g(painter, 30, true);
        title.drawRect(g, {{0, 0}, {80, 30}});
    }
    // Without this flag a title that drew nothing at all would pass, as the loop would skip each
    // black pixel and check none.
    bool inside = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) {
            if (image.pixelColor(x, y) == QColor(Qt::black))
                continue;
            // The region covers x from 10 up to 50 and y from 10 up to 24. The text keeps one
            // point clear on the left and right, hence 11 to 48, but may use the full height.
            EXPECT_TRUE(x >= 11 && x < 49 && y >= 10 && y < 24) << x << "," << y;
            inside = true;
        }
    EXPECT_TRUE(inside);

    // The text-field form: the field holds the title; hiding hides the field.
    title.setEditable(true);
    ASSERT_NE(title.textField(), nullptr);
    // Making the region editable creates the field, yet the field starts read-only.
    EXPECT_TRUE(title.textField()->isReadOnly());
    title.setTitle("Lead");
    EXPECT_EQ(title.title(), "Lead");
    title.setHidden(true);
    EXPECT_TRUE(title.textField()->isHidden());
    // In this form hiding is passed on to the field and the region's own flag stays false, so
    // isHidden on the region does not tell whether the title can be seen.
    EXPECT_FALSE(title.isHidden());
    title.setFrame({{20, 40}, {60, 14}});
    // The field has the same side margin as the drawn text: 20 + 1 = 21 for its left edge and 60 -
    // 2 = 58 for its width.
    EXPECT_EQ(title.textField()->geometry(), QRect(21, 40, 58, 14));
    title.setEditable(false);
    // Leaving the editable form drops the field, so a pointer from textField must not be kept
    // across this call.
    EXPECT_EQ(title.textField(), nullptr);

    // A region owned by neither a column nor a bus view renames nothing.
    auto plain = std::make_shared<KRVPseudoViewBase>(Rect{{0, 0}, {80, 30}}, mConsole.get());
    SectionViewTitleRegion orphan({{0, 0}, {80, 14}}, plain.get());
    orphan.setEditable(true);
    orphan.textField()->setText("Renamed");
    // The count is taken after the set-up, so only ending the edit can alter it.
    const int changes = mDocument.changes;
    orphan.controlTextDidEndEditing();
    EXPECT_EQ(mDocument.changes, changes);
    EXPECT_NE(bus->name(), "Renamed");
}

TEST_F(BusViewTest, EndingTheEditOfAStripTitleRenamesItsTrackAndMarksTheDocument)
{
    MakeMaster({Stereo()});
    auto send = SendBus::initWithNumChannels(2, mMaster.get());
    ASSERT_TRUE(send);
    // The bus is made by hand here and needs the document set before the edit, so that the rename
    // can be counted as a change.
    send->setDocument(&mDocument);
    mBuses.push_back(send);
    auto view = MakeBusView(send.get(), KRVSkin::sendGroup);
    KRVTrackView* column = view->trackViewAtIndex(0);
    // The owner is the column this time, which gives the region a track to rename.
    SectionViewTitleRegion title({{0, 0}, {71, 14}}, column);
    title.setEditable(true);
    title.textField()->setText("Plate");
    const int changes = mDocument.changes;
    // Setting a line edit's text from code does not signal the end of editing, so the handler is
    // called directly.
    title.controlTextDidEndEditing();
    EXPECT_EQ(column->trackName(), "Plate");
    EXPECT_EQ(send->name(), "Plate"); // a send bus and its return track share the name
    EXPECT_GT(mDocument.changes, changes);
}
