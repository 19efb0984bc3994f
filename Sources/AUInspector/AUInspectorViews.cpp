// The inspector's views: the view pop-up, making the view of a choice (the
// unit's own editor, the generic editor, the generic panner view, the hosted
// MIDI editors), and sizing the window around the view shown.
#include "Sources/AUInspector/AUInspector.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIThruParamsEditor.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MusicEffectEditor.h"
#include "Sources/AUInspector/InspectorStrings.h"
#include "Sources/AUInspector/ThruPresetManager.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "generic_panner_view/KorvoPannerView.h"
#include "platform/app/Timer.h"
#include "platform/audiounit/Unit.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/GenericView.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/UnitEditorView.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace ui = korvo::ui;
namespace au = korvo::au;
using korvo::core::Rect;
using korvo::core::Size;

namespace {

// Stands for "no limit" in a direction in which the shown view can stretch.
constexpr double kHugeSize = 10000;
// The wait, in seconds, before a view choice made during a resize is tried again.
constexpr std::chrono::duration<double> kRetryDelay{0.25};

bool widthSizable(const ui::View* view) { return view && (view->autoresizingMask() & ui::autoresize::width); }
bool heightSizable(const ui::View* view) { return view && (view->autoresizingMask() & ui::autoresize::height); }

} // namespace

// --- the view pop-up ---------------------------------------------------------------------------------

void AUInspector::populateViewPopup()
{
    // The titles are more than labels: privGetInfoAndShowViewForItem picks the view by title, and
    // only the unit's own editors by the index stored in their row. A new kind of view needs a row
    // here and a case there.
    if (!mTBIAUViewView)
        return;
    mTBIAUViewView->removeAllItems();
    mTBIAUViewView->setEnabled(mCurrentAU != nullptr);
    if (mCurrentAU) {
        // The unit's own editors, where this desktop can show them.
        int added = 0;
        if (ui::UnitEditorView::canShowUnitEditors()) {
            const auto names = mCurrentAU->editorNames();
            for (std::size_t i = 0; i < names.size(); ++i) {
                // An editor with the generic view's title would be listed twice, and choosing it
                // would open the generic view anyway, since titles are tested first.
                if (names[i] == inspectorString(kGenericView))
                    continue;
                ui::MenuItem* item = mTBIAUViewView->addItem(names[i]);
                // This is the editor's index in editorNames, not its row: if name 0 was skipped,
                // the first row holds 1. It is stored as int because the reader casts to exactly
                // int.
                item->setRepresentedObject(int(i));
                ++added;
            }
        }
        if (added > 0)
            mTBIAUViewView->addSeparator();
        const auto type = mCurrentAU->description().type;
        if (type == au::componentType::panner)
            mTBIAUViewView->addItem(inspectorString(kGenericPannerView));
        mTBIAUViewView->addItem(inspectorString(kGenericView));
        if (type == au::componentType::musicDevice) {
            mTBIAUViewView->addSeparator();
            mTBIAUViewView->addItem(inspectorString(kMIDIEditor));
        } else if (type == au::componentType::musicEffect) {
            mTBIAUViewView->addSeparator();
            mTBIAUViewView->addItem(inspectorString(kMIDIEffectEditor));
        }
        // The first row is the default: the unit's own editor if one is listed, else the panner
        // view for a panner, else the generic view.
        mTBIAUViewView->selectItemAtIndex(0);
    }
    privFitViewPopup();
    // The view pop-up is on the toolbar only while there is a choice.
    if (mToolbar) {
        // The toolbar's item count tells whether the pop-up is on it: kViewMenuIndex items mean
        // absent, one more means present. This holds only while the pop-up is the toolbar's last
        // item. Separators count as rows; without a unit there are none, so the pop-up goes.
        const int items = mTBIAUViewView->numberOfItems();
        if (items > 1 && mToolbar->numberOfItems() == kViewMenuIndex) {
            ui::ToolbarItem item;
            item.identifier = std::string(kViewMenuItem);
            item.label = "View";
            item.view = mTBIAUViewView;
            mToolbar->insertItem(item, kViewMenuIndex);
        } else if (items <= 1 && mToolbar->numberOfItems() == kViewMenuIndex + 1) {
            mToolbar->removeItemAtIndex(kViewMenuIndex);
        }
    }
}

// The toolbar's pop-ups take the width their titles need beside their image
// and arrow, within their minimum and maximum: at their narrowest they cut
// titles such as "Generic View" or a preset's name short. The view pop-up
// fits its longest title, the others the one they show.
void AUInspector::privFitPopup(KRVMixerPopupButton& popup, double minimum, double maximum, bool everyTitle)
{
    KRVPopupButtonCell& cell = popup.cell();
    // The displayed title is measured even when every title is, so the result is at least wide
    // enough for what shows now.
    double widest = cell.cellWidth(popup.displayedTitle());
    if (everyTitle)
        for (int i = 0; i < popup.numberOfItems(); ++i)
            if (const ui::MenuItem* item = popup.itemAtIndex(i); item && !item->isSeparator())
                widest = std::max(widest, cell.cellWidth(item->title()));
    const double gap = cell.additionalImage().isNull() ? 0 : 2;
    // With a widest title of 80.4, an image and an arrow of 10, this is 80.4 + 2 + 10 + 6 = 98.4,
    // rounded up to 99 and then held within the limits. The minimum must not exceed the maximum,
    // or std::clamp is undefined.
    const double needed = std::ceil(widest + gap + cell.arrowWidth() + 6);
    popup.setMinimumWidth(int(std::clamp(needed, minimum, maximum)));
}

void AUInspector::privFitViewPopup()
{
    privFitPopup(*mTBIAUViewView, kViewPopupWidths.first, kViewPopupWidths.second, true);
}

// --- choosing a view -----------------------------------------------------------------------------------

void AUInspector::iaViewForEffectPopUpChanged(const ui::Sender& sender)
{
    // Changing the view in the middle of a resize would mix two fittings. The timer keeps its own
    // copy of the sender and runs the same test again, so the choice waits as long as the resize
    // lasts.
    if (mCocoaViewIsBeingResized || mWindowIsResizing) {
        mRetryTimer = korvo::app::Timer::oneShot(kRetryDelay, [this, sender] { iaViewForEffectPopUpChanged(sender); });
        return;
    }
    // While this is set, viewDidChangeSize ignores frame changes caused by swapping views. It is
    // cleared on the last line, so an early return added in between would switch automatic fitting
    // off.
    mViewIsChangingInResponseToUserSelection = true;
    CAFileBrowser* browser = mPresetManager;
    int kind = 0;
    // A kind of 2 means that a view was put up, 0 that the choice led to none.
    if (mCurrentAU) {
        kind = privGetInfoAndShowViewForItem(mTBIAUViewView->selectedItem(), browser);
    } else {
        kind = 2;
        privShowCocoaView(mEmptyInspectorMessageView);
    }
    // The old browser is taken out first because QScrollArea::setWidget deletes the widget it
    // replaces, and the browsers are used again. With a null browser the scroll area keeps what it
    // has.
    if (uiPresetManagerScrollView && uiPresetManagerScrollView->widget() != browser) {
        if (browser) {
            uiPresetManagerScrollView->takeWidget();
            uiPresetManagerScrollView->setWidget(browser);
        }
    }
    mCurrentPresetManagerRef = browser;
    privPopulateCurrentPreset();
    if (kind == 2) {
        mTBIAUViewView->cell().setAdditionalImage(ui::Image::named("AUInspector_CompositedViewIcon"));
        // The icon adds to the width needed, so the pop-up is measured again.
        privFitViewPopup();
    }
    if (mInspectorWindow && mInspectorWindow->isVisible())
        privSynchronizeHideShowPreset();
    mViewIsChangingInResponseToUserSelection = false;
}

// mTransientView is set only after the view is shown: privShowCocoaView disposes of the previous
// transient view through that pointer, and setting it earlier would lose the old view undeleted.
void AUInspector::showGenericView()
{
    auto* generic = new ui::GenericView(mCurrentAU);
    privShowCocoaView(generic);
    mTransientView = generic;
}

// Shows the view for a row and returns 2, or returns 0 with a null browser if there is none. The
// browser is the unit's preset manager, except for the MIDI editors, where hostedMIDIEditorView
// chooses it.
int AUInspector::privGetInfoAndShowViewForItem(ui::MenuItem* item, CAFileBrowser*& browser)
{
    const std::string title = item ? item->title() : std::string();
    browser = mPresetManager;
    if (title == inspectorString(kGenericView)) {
        showGenericView();
        return 2;
    }
    if (title == inspectorString(kMIDIEditor) || title == inspectorString(kMIDIEffectEditor)) {
        // The constant is passed and not the row's title, because hostedMIDIEditorView compares
        // with kMIDIEditor itself.
        ui::View* editor = hostedMIDIEditorView(title == inspectorString(kMIDIEditor) ? kMIDIEditor : kMIDIEffectEditor,
                                                browser);
        if (!editor) {
            browser = nullptr;
            return 0;
        }
        privShowCocoaView(editor);
        return 2;
    }
    // Only rows of the unit's own editors hold an int; for others the cast gives null and the
    // title tests go on.
    if (const int* index = item ? std::any_cast<int>(&item->representedObject()) : nullptr) {
        if (ui::UnitEditorView* own = ui::UnitEditorView::make(*mCurrentAU, std::uint32_t(*index))) {
            privShowCocoaView(own);
            mTransientView = own;
            return 2;
        }
        // An editor that cannot be made leaves the pop-up; the generic one serves.
        mTBIAUViewView->removeItemAtIndex(mTBIAUViewView->menu().indexOfItem(item));
        // The selection is moved so that the pop-up names the view really shown.
        mTBIAUViewView->selectItemWithTitle(inspectorString(kGenericView));
        showGenericView();
        return 2;
    }
    if (title == inspectorString(kGenericPannerView)) {
        // The panner view is made once and given the new unit on later choices. It is never made
        // the transient view, so showing another view does not delete it.
        if (mGenericPannerView)
            mGenericPannerView->setAudioUnit(mCurrentAU);
        else
            mGenericPannerView = KorvoPannerView::AUPannerViewWithAudioUnit(mCurrentAU);
        if (!mGenericPannerView) {
            privShowLoadingPanel(mViewNotFoundMessageView);
            return 2;
        }
        privShowCocoaView(mGenericPannerView);
        // Taken into the content area: the view binds the unit again.
        mGenericPannerView->setAudioUnit(mCurrentAU);
        return 2;
    }
    // Reached with no row selected, or with a title that matches nothing above.
    browser = nullptr;
    return 0;
}

namespace {

// A hosted editor's content view takes the size its editor gave its window.
void fitToWindow(ui::WindowController& editor, ui::View& view)
{
    if (const ui::Window* w = editor.window())
        view.setFrameSize({double(w->width()), double(w->height())});
}

} // namespace

// Keeps one editor of each requested type in mHostedEditors, made at the first request and found
// again by its type. The list owns the editors through pointers, so the returned reference stays
// good as the list grows.
template <class Editor>
Editor& AUInspector::hostedEditor()
{
    for (HostedEditor& hosted : mHostedEditors)
        if (auto* editor = dynamic_cast<Editor*>(hosted.editor.get()))
            return *editor;
    auto editor = std::make_unique<Editor>();
    Editor& made = *editor;
    // Its window's content view is taken out and hosted here; the window stays
    // with the editor (never shown).
    ui::View* content = made.window() ? made.window()->contentView() : nullptr;
    // An editor without a window or content is still stored, with a null view;
    // hostedMIDIEditorView then reports that it has nothing to show.
    if (content) {
        const Size size{double(made.window()->width()), double(made.window()->height())};
        content->setParent(nullptr);
        content->setFrameSize(size);
    }
    mHostedEditors.push_back({std::move(editor), content});
    return made;
}

// Finds the view taken out of the editor's window, by the editor's address. Null means an unknown
// editor or one that had no content.
ui::View* AUInspector::hostedContentView(const ui::WindowController& editor) const
{
    for (const HostedEditor& hosted : mHostedEditors)
        if (hosted.editor.get() == &editor)
            return hosted.view;
    return nullptr;
}

// Fills the editor for the current bus or unit and hands back its view with the matching preset
// browser. On failure both are null. Any title other than kMIDIEditor gets the music effect
// editor.
ui::View* AUInspector::hostedMIDIEditorView(std::string_view title, CAFileBrowser*& browser)
{
    if (title == kMIDIEditor) {
        auto& editor = hostedEditor<MIDIThruParamsEditor>();
        ui::View* view = hostedContentView(editor);
        // The thru editor needs a MidiInputBus; with another kind of bus, or none, the cast gives
        // null and no view is shown.
        auto* instrumentBus = dynamic_cast<MidiInputBus*>(mOwningBus);
        if (!view || !instrumentBus) {
            browser = nullptr;
            return nullptr;
        }
        // The data goes in before the fitting, so a size the editor gives its window while taking
        // it in still reaches the view.
        editor.displayDataForBus(*instrumentBus);
        fitToWindow(editor, *view);
        if (auto* thru = static_cast<ThruPresetManager*>(mThruPresetManager.get()))
            thru->setEditor(&editor);
        browser = mThruPresetManager.get();
        return view;
    }
    auto& editor = hostedEditor<MusicEffectEditor>();
    ui::View* view = hostedContentView(editor);
    if (!view || !mCurrentAU || !mCurrentTrack) {
        browser = nullptr;
        return nullptr;
    }
    editor.displayDataForAU(mCurrentAU, *mCurrentTrack);
    fitToWindow(editor, *view);
    browser = mPresetManager;
    return view;
}

// The static casts to ThruPresetManager in this file depend on this being the type made.
// hostedMIDIEditorView hands the manager its editor later, when that editor is first shown.
std::unique_ptr<CAFileBrowser> AUInspector::makeThruPresetManager(bool scanNetwork)
{
    return std::make_unique<ThruPresetManager>(nullptr, scanNetwork);
}

std::optional<std::string> AUInspector::thruPresetName() const
{
    const auto* thru = static_cast<const ThruPresetManager*>(mThruPresetManager.get());
    return thru ? thru->currentlySelectedPresetName() : std::nullopt;
}

bool AUInspector::saveThruPreset(const std::string& name, bool local)
{
    auto* thru = static_cast<ThruPresetManager*>(mThruPresetManager.get());
    return thru && thru->savePresetWithName(name, local);
}

// Null when nothing is shown or the shown view is of another kind.
ui::GenericView* AUInspector::shownGenericView() const
{
    return dynamic_cast<ui::GenericView*>(mCocoaViewCurrentlyDisplaying);
}

// --- showing a view and sizing the window --------------------------------------------------------------

void AUInspector::privShowLoadingPanel(CustomMessageView* messageView)
{
    if (!messageView || !mInspectorWindow)
        return;
    // The message takes the size of the present content, so the window does not shrink around it,
    // but no less than the minimum; the toolbar's height comes off because the minimum counts the
    // whole window.
    const Rect content = contentRectForFrame(mInspectorWindow->frame());
    messageView->setFrameSize({std::max(content.size.width, kMinimumWidth),
                               std::max(content.size.height, kMinimumHeight - toolbarHeight())});
    privShowCocoaView(messageView);
}

void AUInspector::privShowCocoaView(ui::View* view)
{
    // Works in three stages: it takes out the old view, sizes the window and scroll area from the
    // new view's own frame, and only then puts the view in. Given the view already shown, it just
    // fits the window again, which is how viewDidChangeSize uses it. With no view or no window it
    // does nothing.
    if (!view || !mInspectorWindow)
        return;
    ui::View* shown = mCocoaViewCurrentlyDisplaying;
    const bool changed = view != shown;
    if (!mCocoaViewScrollViewContainer) {
        mCocoaViewScrollViewContainer = new QScrollArea(mInspectorWindow->contentView());
        mCocoaViewScrollViewContainer->setFrameShape(QFrame::NoFrame);
        mCocoaViewScrollViewContainer->setBackgroundRole(QPalette::Window);
        mCocoaViewScrollViewContainer->show();
    }
    if (changed) {
        // Taking the widget out returns its ownership; left in, it would be deleted by the later
        // setWidget, although panner, message and hosted views are shown again.
        if (shown)
            mCocoaViewScrollViewContainer->takeWidget();
        // A view made for one showing goes when another takes its place.
        if (mTransientView && mTransientView != view) {
            // The deletion waits for the event loop, so code of the old view that is still running
            // can finish.
            mTransientView->deleteLater();
            mTransientView = nullptr;
        }
        mCocoaViewCurrentlyDisplaying = view;
    }

    // The largest content: the screen's usable part, 20 points smaller.
    Rect screen{{0, 0}, {1280, 1024}};
    if (const QScreen* s = QGuiApplication::primaryScreen())
        screen = ui::frameFromQt(s->availableGeometry());
    const Rect maxContent = contentRectForFrame({screen.origin, {screen.size.width - 20, screen.size.height - 20}});
    const double maxW = maxContent.size.width, maxH = maxContent.size.height;
    const double scroller = mCocoaViewScrollViewContainer->style()->pixelMetric(QStyle::PM_ScrollBarExtent);

    const Size v = view->frame().size;
    const double h0 = std::min(v.height, maxH);
    const double w = std::min(v.width, maxW);
    // A horizontal scroller takes height, which then calls for a vertical one too. With limits of
    // 1000 by 700 and a scroller of 15, a view of 1200 by 400 gives w 1000, sH 415 and aH 385; 400
    // exceeds 385, so sW becomes 1015. A view of 600 by 900 gets the vertical scroller only, with
    // sW 615.
    const bool horizontal = v.width > maxW;
    double sH = h0, aH = h0;
    if (horizontal) {
        sH = h0 + scroller;
        aH = h0 - scroller;
    }
    const bool vertical = v.height > aH;
    const double sW = vertical ? w + scroller : w;
    double cW = w, xo = 0, yo = 0;
    // A view narrower than the window's minimum is centred, with a margin below of at most 20. If
    // the minimum were 400, a view 300 wide would get xo 50 and yo 20, and one 380 wide would get
    // 10 and 10.
    if (w < kMinimumWidth) {
        cW = kMinimumWidth;
        xo = std::round((kMinimumWidth - w) / 2);
        yo = std::min(20.0, xo);
        aH += yo;
    }
    const Rect present = contentRectForFrame(mInspectorWindow->frame());
    // In this Rect y grows upwards, so the origin drops by the gain in height and the top edge
    // stays. Content at y 300 and 400 high that becomes 500 high moves to y 200; the top is 700
    // both times.
    const Rect content{{present.origin.x, present.origin.y - (aH - present.size.height)}, {cW, aH}};
    const Rect f = frameRectForContentRect(content);
    // The frame was built from the view's width alone, so sW brings in the vertical scroller where
    // it needs more room. What is still short of the minimum becomes dx and dy.
    const double a = std::max(sW, f.size.width), b = std::max(sH, f.size.height);
    const double dx = std::max(0.0, kMinimumWidth - a), dy = std::max(0.0, kMinimumHeight - b);
    const Rect final{{f.origin.x, f.origin.y - dy}, {std::max(a, kMinimumWidth), std::max(b, kMinimumHeight)}};
    const bool resizable = horizontal || vertical || widthSizable(view) || heightSizable(view);

    mCocoaViewScrollViewContainer->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                                           : Qt::ScrollBarAlwaysOff);
    mCocoaViewScrollViewContainer->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Limits first, so that the new frame is not held back by the old ones.
    mInspectorWindow->setMinimumSize(0, 0);
    // QWIDGETSIZE_MAX is Qt's value for no limit. The real limits come back with
    // constrainWindowSizeForCocoaView below.
    mInspectorWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // A window without a place yet takes it as it first shows: the size only.
    if (mInspectorWindow->hasPlace())
        mInspectorWindow->setFrame(final);
    else
        mInspectorWindow->setContentSize(final.size);
    // A stretching view fills the spare room and needs no offset; a fixed one is centred across it
    // and stands above it.
    const double hExtra = widthSizable(view) ? 0 : dx / 2;
    const double vExtra = heightSizable(view) ? 0 : dy;
    const double contentHeight = final.size.height - toolbarHeight();
    const double scrollWidth = widthSizable(view) ? final.size.width : sW;
    // The scroll view ends at the content area's top: with a horizontal
    // scroller it is taller than the area the sizes above make, and what stood
    // above the area could not be scrolled to (the vertical scroller, on in
    // that case, reaches it now); a view that follows the area's height stands
    // on the offset below it.
    const double bottom = yo + vExtra;
    const double scrollHeight = std::min(heightSizable(view) ? contentHeight : sH, std::max(0.0, contentHeight - bottom));
    // Qt counts y from the top, so the offset from the bottom is turned round: with a content
    // height of 500, a bottom of 20 and a scroll height of 400, y is 80.
    mCocoaViewScrollViewContainer->setGeometry(int(xo + hExtra), int(std::lround(contentHeight - (bottom + scrollHeight))),
                                               int(std::lround(scrollWidth)), int(std::lround(scrollHeight)));
    // Stored before the next call, which reads the scrollers and the scroll area's new size to set
    // the window's limits.
    mScrollViewScrollers = {horizontal, vertical};
    constrainWindowSizeForCocoaView();
    // The window keeps its top edge as it grows, but not past the screen's
    // bottom (a tall view's last rows were out of reach there): it rises as
    // far as it must, its top no higher than the screen's.
    if (mInspectorWindow->hasPlace())
        if (const QScreen* s = mInspectorWindow->screen()) {
            // These QRects have y growing downwards, unlike the Rect above. With a room from 0 to
            // 1000, a window from 300 to 1100 moves up 100 to 200; one from 50 to 1100 would land
            // at -50 and is held at 0.
            const QRect room = s->availableGeometry();
            const QRect outer = mInspectorWindow->frameGeometry();
            if (outer.bottom() > room.bottom())
                mInspectorWindow->move(outer.left(), std::max(room.top(), outer.top() - (outer.bottom() - room.bottom())));
        }
    (void)resizable;
    if (mInspectorWindow->isVisible())
        mInspectorWindow->makeKeyAndOrderFront();

    // Put in last, because a resizable scroll area stretches its widget to the viewport, and the
    // sizes above had to come from the view's own frame. A fixed view keeps its size and is
    // scrolled.
    if (changed) {
        const bool sizable = widthSizable(view) || heightSizable(view);
        mCocoaViewScrollViewContainer->setWidgetResizable(sizable);
        mCocoaViewScrollViewContainer->setWidget(view);
        // Qt does not show a widget added to a scroll area that is already visible, so this has to
        // be done here.
        view->show();
        mCocoaViewScrollViewContainer->verticalScrollBar()->setValue(0);
        mCocoaViewScrollViewContainer->horizontalScrollBar()->setValue(0);
    }
}

// Sets how far the user can resize the window. The minimum starts from the scroll area's size, so
// its geometry must be set before this runs; the maximum starts from the view's size, since a
// window larger than a fixed view would only show empty space.
void AUInspector::constrainWindowSizeForCocoaView()
{
    ui::View* view = mCocoaViewCurrentlyDisplaying;
    if (!view || !mCocoaViewScrollViewContainer || !mInspectorWindow)
        return;
    const double scroller = mCocoaViewScrollViewContainer->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    Size minimum{double(mCocoaViewScrollViewContainer->width()), double(mCocoaViewScrollViewContainer->height())};
    Size maximum = view->frame().size;
    if (widthSizable(view))
        maximum.width = kHugeSize;
    if (heightSizable(view))
        maximum.height = kHugeSize;
    // Each scroller widens the limit across its own direction: the horizontal one adds height, the
    // vertical one width. A fixed view of 1200 by 400 with both scrollers of 15 allows 1215 by
    // 415.
    if (mScrollViewScrollers.first)
        maximum.height += scroller;
    if (mScrollViewScrollers.second)
        maximum.width += scroller;
    // During a refit, a stretching direction keeps the window's present minimum. The scroll area's
    // size would make the size just reached the new minimum, and the window could not be made
    // smaller again.
    if (mCocoaViewIsBeingResized) {
        const QSize present = mInspectorWindow->minimumSize();
        if (widthSizable(view))
            minimum.width = present.width();
        if (heightSizable(view))
            minimum.height = present.height() - toolbarHeight();
    }
    const double bar = toolbarHeight(), drawer = drawerWidth();
    // The sizes so far are for the content; the toolbar's height and the drawer's width are added
    // below to make window sizes. The floor applies to the maximum as well, so a small view cannot
    // push the maximum under the window's least size.
    const Size floor{kMinimumWidth, kMinimumHeight - bar};
    mInspectorWindow->setMinimumSize(int(std::max(minimum.width, floor.width) + drawer),
                                     int(std::max(minimum.height, floor.height) + bar));
    mInspectorWindow->setMaximumSize(
        int(std::min(std::max(maximum.width, floor.width) + drawer, double(QWIDGETSIZE_MAX))),
        int(std::min(std::max(maximum.height, floor.height) + bar, double(QWIDGETSIZE_MAX))));
}
