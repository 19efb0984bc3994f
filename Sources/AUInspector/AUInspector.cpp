// The inspector's window and its life: the interface file, set-up, the switch
// to another track and unit, the first showing, the title, the unit's event
// listener, tear-down, and the managers that keep the inspectors of a unit.
#include "Sources/AUInspector/AUInspector.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/AUInspector/InspectorStrings.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/utility/CAAudioUnit.h"
#include "generic_panner_view/KorvoPannerView.h"
#include "platform/app/Timer.h"
#include "platform/app/UserDefaults.h"
#include "platform/audiounit/Unit.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/Window.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace ui = korvo::ui;
namespace au = korvo::au;
using korvo::core::Rect;

namespace {

// Each inspector's toolbar has an identifier of its own.
long gToolbarCounter = 0;

// The constructor calls this for each inspector, but the lambda that initialises the static runs
// once per program, so the interface file is added a single time. The inner builder runs later,
// each time an inspector loads its window, and fills in the outlets of the owner it is given.
void registerInterfaceFile()
{
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(AUInspector::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<AUInspector>();
            const bool floating = korvo::app::UserDefaults::standard().boolForKey(kUseFloatingWindowsKey);
            // The panel comes first because the drawer below is attached to it; the floating
            // preference is read at load, so a later change affects inspectors opened afterwards,
            // not this panel.
            auto* panel = new InspectorPanel(floating);
            file.addWindow(panel);

            // The preset drawer: the browser in a scroll view, and its buttons.
            auto* drawerContent = new ui::View();
            auto* column = new QVBoxLayout(drawerContent);
            column->setContentsMargins(6, 6, 6, 6);
            column->setSpacing(6);
            owner.uiPresetManagerScrollView = new QScrollArea(drawerContent);
            column->addWidget(owner.uiPresetManagerScrollView, 1);
            auto* buttons = new QHBoxLayout();
            owner.uiRescanButton = new QPushButton(QString::fromStdString(inspectorString("Rescan")), drawerContent);
            owner.uiShowInFinderButton =
                new QPushButton(QString::fromStdString(inspectorString("Show in File Manager")), drawerContent);
            buttons->addWidget(owner.uiRescanButton);
            buttons->addWidget(owner.uiShowInFinderButton);
            column->addLayout(buttons);
            // The action strings are looked up in actionTable(), so each one must match an entry
            // there letter for letter, colon included.
            ui::connectAction(owner.uiRescanButton, &QPushButton::clicked, &owner, "iaRescanPresetsPressed:");
            ui::connectAction(owner.uiShowInFinderButton, &QPushButton::clicked, &owner, "iaShowInFinderPressed:");
            owner.setDrawer(std::make_unique<ui::Drawer>(*panel, ui::Drawer::Edge::right, korvo::core::Size{250, 300}),
                            drawerContent);

            // The save sheet: the name and where to save.
            auto* sheet = file.addWindow(new ui::Window(ui::Window::Style::utility));
            sheet->setTitle(inspectorString("Save Preset As..."));
            auto* sheetColumn = new QVBoxLayout(sheet->contentView());
            sheetColumn->setContentsMargins(20, 16, 20, 16);
            sheetColumn->setSpacing(10);
            sheetColumn->addWidget(new QLabel(QString::fromStdString(inspectorString("Save Preset As...")),
                                              sheet->contentView()));
            owner.uiPresetNameField = new QLineEdit(sheet->contentView());
            owner.uiPresetNameField->setMinimumWidth(240);
            sheetColumn->addWidget(owner.uiPresetNameField);
            owner.uiPresetLocationMatrix = new QButtonGroup(sheet->contentView());
            int row = 0;
            for (const char* where : {"User (only for you)", "Local (for every user of this computer)"}) {
                auto* radio = new QRadioButton(QString::fromStdString(inspectorString(where)), sheet->contentView());
                // The button ids follow the order of the list: the user location gets 0 and the
                // local one 1. The default choice just below relies on this, so a new location
                // belongs at the end.
                owner.uiPresetLocationMatrix->addButton(radio, row++);
                sheetColumn->addWidget(radio);
            }
            owner.uiPresetLocationMatrix->button(0)->setChecked(true);
            auto* sheetButtons = new QHBoxLayout();
            sheetButtons->addStretch(1);
            auto* cancel = new QPushButton(QString::fromStdString(inspectorString("Cancel")), sheet->contentView());
            auto* ok = new QPushButton(QString::fromStdString(inspectorString("OK")), sheet->contentView());
            ok->setDefault(true);
            sheetButtons->addWidget(cancel);
            sheetButtons->addWidget(ok);
            sheetColumn->addLayout(sheetButtons);
            ui::connectAction(ok, &QPushButton::clicked, &owner, "iaSavePresetOKPressed:");
            ui::connectAction(cancel, &QPushButton::clicked, &owner, "iaSavePresetCancelPressed:");
            sheet->adjustSize();
            owner.uiAUPresetSaveSheet = sheet;

            // The window is handed over last, when the drawer, the save sheet and the outlets that
            // windowDidLoad uses are in place.
            owner.setWindow(panel);
        });
        return true;
    }();
    (void)registered;
}

// The inspectors kept until they close (see keepUntilClosed).
std::vector<std::unique_ptr<AUInspector>>& keptInspectors()
{
    // Built on first use. The entries are to be emptied through releaseKept while the application
    // lives, since destroying this static at exit would delete windows after the event loop and
    // application are gone.
    static std::vector<std::unique_ptr<AUInspector>> kept;
    return kept;
}

// Forwards the pop-ups' "needs update" to the inspector (the pop-ups share
// their delegate; the inspector outlives its pop-ups).
class PopupDelegate final : public NSPopUpButtonDelegate {
public:
    explicit PopupDelegate(AUInspector& inspector) : inspector_(inspector) {}
    void popUpButtonNeedsUpdate(NSPopUpButtonWithDelegate& button) override { inspector_.popUpButtonNeedsUpdate(button); }

private:
    AUInspector& inspector_;
};

} // namespace

// --- construction and set-up --------------------------------------------------------------------------

AUInspector::AUInspector() : WindowController(windowNibName())
{
    // Runs after the base class has taken the file's name but before anything asks for the window.
    // Loading waits for the first window() call, which setCurrentTrack makes, so registering here
    // is early enough.
    registerInterfaceFile();
}

AUInspector::AUInspector(const std::string& windowRectString) : AUInspector()
{
    // Kept as text until the first showing, where privOffloadedSetCurrentTrackWithDefaultView
    // parses it, applies it to the window and then clears it, so it takes effect once.
    mWindowRectString = windowRectString;
}

AUInspector::~AUInspector()
{
    // Harmless when cleanup() has already been called, since a flag makes the second call return
    // at once.
    cleanup();
}

// Takes ownership of the drawer and sets the window's size limits around its movement: they are
// lifted before it opens or closes and set again by constrainWindowSizeForCocoaView when it has
// finished. A null drawer leaves uiPresetDrawer null and ends the call before the content is used.
void AUInspector::setDrawer(std::unique_ptr<ui::Drawer> drawer, ui::View* content)
{
    mDrawer = std::move(drawer);
    uiPresetDrawer = mDrawer.get();
    if (!uiPresetDrawer)
        return;
    if (content)
        uiPresetDrawer->setContentView(content);
    // The window grows by the drawer: its limits make room for it first.
    uiPresetDrawer->onWillOpen = [this] {
        if (mInspectorWindow)
            mInspectorWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    };
    // Closing needs the same freedom as opening, because the frame changes width in both
    // directions.
    uiPresetDrawer->onWillClose = uiPresetDrawer->onWillOpen;
    uiPresetDrawer->onDidOpen = [this] { constrainWindowSizeForCocoaView(); };
    uiPresetDrawer->onDidClose = [this] {
        // The window has the content's size again.
        if (mInspectorWindow)
            mInspectorWindow->setMinimumSize(0, 0);
        constrainWindowSizeForCocoaView();
    };
}

const ui::ActionTable* AUInspector::actionTable() const
{
    // One table serves every inspector, since it holds member pointers rather than objects. It is
    // chained to the base class's table, so actions of WindowController are still found.
    static const ui::ActionTable table(
        WindowController::actionTable(),
        {
            ui::action("iaTrackPopUpChanged:", &AUInspector::iaTrackPopUpChanged),
            ui::action("iaEffectPopUpChanged:", &AUInspector::iaEffectPopUpChanged),
            ui::action("iaBypassEffectChanged:", &AUInspector::iaBypassEffectChanged),
            ui::action("iaViewForEffectPopUpChanged:", &AUInspector::iaViewForEffectPopUpChanged),
            ui::action("iaPresetPopUpChanged:", &AUInspector::iaPresetPopUpChanged),
            ui::action("iaSavePresetOKPressed:", &AUInspector::iaSavePresetOKPressed),
            ui::action("iaSavePresetCancelPressed:", &AUInspector::iaSavePresetCancelPressed),
            ui::action("iaShowInFinderPressed:", &AUInspector::iaShowInFinderPressed),
            ui::action("iaRescanPresetsPressed:", &AUInspector::iaRescanPresetsPressed),
        });
    return &table;
}

// Sets up everything that lives as long as the window. The order matters: the pop-up delegate must
// exist before buildToolbar, and the toolbar and its preset pop-up before step 7, which uses both.
// No unit is attached yet; that is left to setCurrentTrack.
void AUInspector::windowDidLoad()
{
    // 1. The unit's events: its preset properties.
    au::EventListener::create(&AUInspector::InspectorAUEventListenerProc, this, 0.5, 0.5, mAUEventListener);
    // 2. The floating preference.
    mUseFloatingPanelInsteadOfLayeredPanel = korvo::app::UserDefaults::standard().boolForKey(kUseFloatingWindowsKey);
    // 3. The two messages.
    mEmptyInspectorMessageView = new CustomMessageView({{0, 0}, {5, 5}}, inspectorString("Empty Inspector"));
    mViewNotFoundMessageView = new CustomMessageView({{0, 0}, {5, 5}}, inspectorString("View Not Found"));
    // The vector owns the two messages; the plain members are shortcuts to them and must be set to
    // null when the vector is cleared, as cleanup does.
    mMessageViews.emplace_back(mEmptyInspectorMessageView);
    mMessageViews.emplace_back(mViewNotFoundMessageView);
    // 4. The toolbar.
    mInstanceToolbarIdentifier = "QLAUInspectorToolbar-" + std::to_string(gToolbarCounter++);
    // Must come before buildToolbar, which hands this pointer to the pop-ups as it makes them;
    // otherwise they would be given a null delegate.
    mPopupDelegate = std::make_shared<PopupDelegate>(*this);
    buildToolbar();
    // 5, 6. The drawer's scroll view and the two browsers.
    const bool network = korvo::app::UserDefaults::standard().boolForKey(kSearchNetworkForPrefsKey);
    if (uiPresetManagerScrollView) {
        uiPresetManagerScrollView->setFrameShape(QFrame::StyledPanel);
        uiPresetManagerScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        uiPresetManagerScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        uiPresetManagerScrollView->setWidgetResizable(true);
        // Created without a unit, which setAU supplies at each switch to one.
        mPresetManagerOwner = std::make_unique<AUPresetManager>(nullptr, network);
        mPresetManager = mPresetManagerOwner.get();
        // setWidget makes the browser a child of the scroll view, which would delete it, while
        // mPresetManagerOwner owns it too. This is why cleanup takes the widget out again before
        // it releases the owner.
        uiPresetManagerScrollView->setWidget(mPresetManager);
    }
    mThruPresetManager = makeThruPresetManager(network);
    // 7. The window.
    mInspectorWindow = dynamic_cast<InspectorPanel*>(window());
    if (mInspectorWindow) {
        mInspectorWindow->setMouseTracking(true);
        mInspectorWindow->setToolbar(mToolbar.get());
        // The preset pop-up's key equivalent (Show Presets) acts in the window.
        mTBIPresetView->menu().attachShortcuts(*mInspectorWindow);
        // The size passes through unchanged; the hook serves only to raise mWindowIsResizing until
        // onDidResize lowers it. Both hooks capture this, so cleanup clears them.
        mInspectorWindow->onWillResize = [this](korvo::core::Size size) {
            mWindowIsResizing = true;
            return size;
        };
        mInspectorWindow->onDidResize = [this] { mWindowIsResizing = false; };
    }
    // 8. What the inspector follows.
    observeNotifications();
}

// Creates the controls and puts three of the four groups on the toolbar. It fills in only fixed
// content; tracks, units, views and the current preset come from the populate methods at each
// switch.
void AUInspector::buildToolbar()
{
    mToolbar = std::make_unique<CustomToolbarView>(mInstanceToolbarIdentifier);
    mToolbar->setDisplayMode(ui::Toolbar::DisplayMode::iconOnly);
    mToolbar->setSmallIcons(true);
    auto makePopup = [this](const char* toolTip, double width, double minimum, double maximum, const char* action,
                            bool delegate) {
        auto* popup = new KRVMixerPopupButton({{0, 0}, {width, 15}});
        popup->setFixedHeight(15);
        popup->cell().setDrawBackgroundForSingleItem(true);
        popup->setToolTip(QString::fromStdString(inspectorString(toolTip)));
        popup->setMinimumWidth(int(minimum));
        popup->setMaximumWidth(int(maximum));
        popup->setTarget(this);
        popup->setAction(action);
        // Only pop-ups made with this flag ask popUpButtonNeedsUpdate to refresh them; the view
        // pop-up goes without and is filled by populateViewPopup.
        if (delegate)
            popup->setPopUpButtonDelegate(mPopupDelegate);
        return popup;
    };
    mTBITrackView = makePopup("Current track being inspected", kTrackPopupWidths.first, kTrackPopupWidths.first,
                              kTrackPopupWidths.second, "iaTrackPopUpChanged:", true);
    mTBITrackView->setAutoenablesItems(false);

    mTBIBypassAndAUView = new QWidget();
    auto* row = new QHBoxLayout(mTBIBypassAndAUView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    mTBIBypassView = new MixerTextButton(mTBIBypassAndAUView);
    mTBIBypassView->setText("B");
    mTBIBypassView->cell().setButtonType(MixerTextButtonCell::toggleType);
    mTBIBypassView->setFixedSize(11, 15);
    mTBIBypassView->setToolTip(QString::fromStdString(inspectorString("Bypass this Audio Unit")));
    mTBIBypassView->setTarget(this);
    mTBIBypassView->setAction("iaBypassEffectChanged:");
    row->addWidget(mTBIBypassView);
    mTBIEffectView = makePopup("Current Audio Unit being inspected", 60, 60, 189, "iaEffectPopUpChanged:", true);
    row->addWidget(mTBIEffectView, 1);
    mTBIBypassAndAUView->setFixedHeight(15);
    // The limits are the sum of the row's parts: 11 for the bypass button, 1 for the spacing and
    // 60 to 189 for the unit pop-up, which gives 72 and 201. Change them together.
    mTBIBypassAndAUView->setMinimumWidth(72);
    mTBIBypassAndAUView->setMaximumWidth(201);

    mTBIAUViewView = makePopup("Current View", kViewPopupWidths.first, kViewPopupWidths.first, kViewPopupWidths.second,
                               "iaViewForEffectPopUpChanged:", false);

    mTBIPresetView = makePopup("Current Preset", kPresetPopupWidths.first, kPresetPopupWidths.first,
                               kPresetPopupWidths.second, "iaPresetPopUpChanged:", true);
    mTBIPresetView->setAutoenablesItems(false);
    mTBIPresetView->cell().setAdditionalImage(ui::Image::named("AUInspector_PresetIcon"));
    mTBIPresetView->addSeparator();
    mTBIPresetView->addItem(inspectorString("Save Preset As..."));
    mTBIPresetView->addItem(inspectorString("Restore Default Values"));
    mTBIPresetView->addSeparator();
    // The key does nothing by itself until windowDidLoad attaches the menu's shortcuts to the
    // window.
    mTBIPresetView->addItem(inspectorString("Show Presets"))->setKeyEquivalent("p");

    auto item = [](std::string_view identifier, const char* label, QWidget* view) {
        ui::ToolbarItem i;
        i.identifier = std::string(identifier);
        i.label = label;
        i.view = view;
        return i;
    };
    // These three take places 0 to 2, so kViewMenuIndex, which is 3, puts the view pop-up last.
    // Adding or removing an item here means changing that constant.
    mToolbar->addItem(item(kTrackMenuItem, "TrackSelector", mTBITrackView));
    mToolbar->addItem(item(kBypassAndEffectItem, "BypassAndAU", mTBIBypassAndAUView));
    mToolbar->addItem(item(kPresetMenuItem, "CurrentPreset", mTBIPresetView));
    // "viewMenu" joins the toolbar (at kViewMenuIndex) while there is a choice.
}

// --- the switch to a track and a unit ------------------------------------------------------------------

void AUInspector::setCurrentTrack(Track* track, const CAAudioUnit* unit, const std::optional<std::string>& view)
{
    window(); // the first call loads the interface file and sets everything up
    // Asking for the unit already shown does nothing at all, so the view argument is ignored and
    // the window is not raised. A null unit never matches here and goes through the whole switch.
    if (unit && unit->GetAudioUnit() && unit->GetAudioUnit() == mCurrentAU)
        return;
    // The bus and the track pop-up depend on the track alone, so a change of unit within one track
    // leaves them as they are.
    if (track != mCurrentTrack) {
        mCurrentTrack = track;
        mOwningBus = track ? track->ownerBus() : nullptr;
        populateBusTrackPopup();
    }
    // Both removals run while mCurrentAU still names the old unit. After the assignment below,
    // that unit could no longer be reached through the member.
    privRemovePresetListener();
    removeAllParameterListeners();
    mCurrentAU = unit ? unit->GetAudioUnit() : nullptr;
    // Stays false until the second half ends, so inspectorIsFullyConstructed() tells callers
    // whether a switch is still under way.
    mInspectorIsFullyConstructed = false;
    populateAUPopup();
    populateViewPopup();
    populateBypassEffectButton();
    privPopulateCurrentPreset();
    privPresetSelectionChanged();
    if (!mCurrentAU)
        privShowLoadingPanel(mEmptyInspectorMessageView);
    privOffloadedSetCurrentTrackWithDefaultView(view);
}

// The second half of the switch. It depends on mCurrentAU and the refilled view pop-up, so it must
// follow the populate calls in setCurrentTrack.
void AUInspector::privOffloadedSetCurrentTrackWithDefaultView(const std::optional<std::string>& view)
{
    if (mCurrentAU) {
        if (mPresetManager)
            mPresetManager->setAU(mCurrentAU);
        // Pairs with the removals in setCurrentTrack: listeners are added once per unit, after
        // those of the previous one are gone.
        privAddPresetListener();
        addAllParameterListeners();
    }
    // A view saved elsewhere that this unit does not offer here leaves the
    // first one chosen (a miss would choose none, and the inspector show nothing).
    if (view && mTBIAUViewView->indexOfItemWithTitle(inspectorString(*view)) >= 0)
        mTBIAUViewView->selectItemWithTitle(inspectorString(*view));
    // Called directly with the pop-up as sender, so the view appears in the same way as when the
    // user picks it, also when the selection did not change.
    iaViewForEffectPopUpChanged({mTBIAUViewView, nullptr});

    if (mWindowRectString && mInspectorWindow) {
        // Text that does not parse becomes an empty rectangle, which the minimums then raise to
        // 340 by 160. A saved width of 200 likewise becomes 340, while 500 stays.
        Rect r = korvo::core::parseRect(*mWindowRectString).value_or(Rect{});
        r.size.width = std::max(r.size.width, kMinimumWidth);
        if (r.size.height < kMinimumHeight) {
            r.origin.y += kMinimumHeight - r.size.height;
            r.size.height = kMinimumHeight;
        }
        // The saved frame wins over the view's: the view scrolls where it
        // does not fit.
        mInspectorWindow->setMinimumSize(int(kMinimumWidth), int(kMinimumHeight));
        // The limits are opened before setFrame because those left by the view just shown could
        // otherwise clip the saved size.
        mInspectorWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        mInspectorWindow->setFrame(r);
        if (mCocoaViewScrollViewContainer) {
            const Rect content = contentRectForFrame(r);
            mCocoaViewScrollViewContainer->setGeometry(0, 0, int(content.size.width), int(content.size.height));
            mCocoaViewScrollViewContainer->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            mCocoaViewScrollViewContainer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
        // Sets the origin once more with the size the window really has, which may differ from the
        // size asked for.
        mInspectorWindow->setFrame({r.origin, mInspectorWindow->frame().size});
        // Cleared so that later switches size the window by their view. While it is set, the
        // branch below is skipped, so the showing with a saved frame does not mark the document as
        // changed here.
        mWindowRectString.reset();
    } else if (mOwningBus) {
        mOwningBus->dirtyDocument();
    }

    if (!mInspectorWindow)
        return;
    // A window already on screen with a view in it is left where it is in the window order; only a
    // hidden or empty one is brought to the front.
    if (mCocoaViewCurrentlyDisplaying && mInspectorWindow->isVisible()) {
        mInspectorIsFullyConstructed = true;
        return;
    }
    mInspectorWindow->orderFront();
    // Runs once per inspector, after the window has been ordered in, and only if the current
    // browser has something to list. Later switches leave the drawer as the user has it.
    if (!mInspectorHasShownForTheFirstTime) {
        if (mCurrentPresetManagerRef && mCurrentPresetManagerRef->numberOfChildren(nullptr) > 0)
            privSynchronizeHideShowPreset();
        mInspectorHasShownForTheFirstTime = true;
    }
    mInspectorWindow->makeKeyAndOrderFront();
    mInspectorIsFullyConstructed = true;
}

// --- the window and its title -----------------------------------------------------------------------

double AUInspector::toolbarHeight() const
{
    if (!mToolbar || !mInspectorWindow || !mToolbar->isVisible())
        return 0;
    return double(mToolbar->widget()->sizeHint().height());
}

// A closing drawer still counts with its full width; in any state other than open and closing the
// result is 0.
double AUInspector::drawerWidth() const
{
    const bool open = uiPresetDrawer && (uiPresetDrawer->state() == ui::Drawer::State::open
                                         || uiPresetDrawer->state() == ui::Drawer::State::closing);
    return open ? uiPresetDrawer->contentSize().width : 0;
}

// The window's frame holds the toolbar above the content and an open drawer
// beside it.
Rect AUInspector::contentRectForFrame(const Rect& frame) const
{
    const double bar = toolbarHeight();
    return {frame.origin, {std::max(0.0, frame.size.width - drawerWidth()), std::max(0.0, frame.size.height - bar)}};
}

// The reverse of contentRectForFrame as long as that did not stop at 0: 350 by 370 becomes 600 by
// 400 again. Both keep the origin, so only the sizes are converted.
Rect AUInspector::frameRectForContentRect(const Rect& content) const
{
    return {content.origin, {content.size.width + drawerWidth(), content.size.height + toolbarHeight()}};
}

// Null without a bus, and also when the bus belongs to a document of another type; callers must
// check.
TrackDocument* AUInspector::owningDocument() const
{
    return mOwningBus ? dynamic_cast<TrackDocument*>(mOwningBus->document()) : nullptr;
}

// Builds the title from the two pop-ups, so they must be filled and selected first. Track "Bass"
// with unit "EQ" gives "Bass: EQ", and with a second document open "Song- Bass: EQ". With no track
// selected the old title stays.
void AUInspector::privPopulateWindowTitle()
{
    if (!mInspectorWindow || !mTBITrackView)
        return;
    std::optional<std::string> title;
    if (mTBITrackView->selectedItem()) {
        title = mTBITrackView->titleOfSelectedItem();
        if (mTBIEffectView->selectedItem())
            title = *title + ": " + mTBIEffectView->titleOfSelectedItem();
    }
    // With several documents open the title names this inspector's document.
    std::set<const TrackDocument*> documents;
    // A set, because one document can have several windows and must count once.
    for (ui::Window* w : ui::Window::orderedWindows())
        if (auto* controller = dynamic_cast<KRVWindowController*>(w->windowController()))
            if (controller->trackDocument())
                documents.insert(controller->trackDocument());
    if (title && documents.size() > 1)
        if (const TrackDocument* document = owningDocument())
            title = document->displayName() + "- " + *title;
    if (title)
        mInspectorWindow->setTitle(*title);
}

// --- the unit's events ---------------------------------------------------------------------------------

void AUInspector::InspectorAUEventListenerProc(void* refCon, void*, const au::UnitEvent& event, std::uint64_t,
                                               au::Float32)
{
    auto* self = static_cast<AUInspector*>(refCon);
    if (!self || event.kind != au::EventKind::propertyChange)
        return;
    if (event.property == au::property::factoryPresets) {
        if (self->mCurrentPresetManagerRef)
            self->mCurrentPresetManagerRef->rescanFiles();
    } else if (event.property == au::property::presentPreset) {
        self->privPopulateCurrentPreset();
        if (CAFileBrowser* browser = self->mCurrentPresetManagerRef) {
            // The row is read before the rescan, which can change the list, and is then put back.
            // It is limited to the last row: row 4 in a list that now has 3 rows becomes row 2.
            // Without a selection or rows, nothing is selected.
            const int row = browser->selectedRow();
            browser->rescanFiles();
            const int rows = browser->numberOfRows();
            if (row >= 0 && rows > 0)
                browser->selectRow(std::min(row, rows - 1));
        }
    } else if (event.property == au::property::bypassEffect) {
        self->privBypassChangedOnTheUnit();
    }
}

void AUInspector::privBypassChangedOnTheUnit()
{
    // A bypass switched past every bypass button (in the plug-in's own
    // editor): the button follows, and the strips hear of it as of a click.
    // One switched through a button finds the button in step already.
    if (!mCurrentAU || !mTBIBypassView)
        return;
    // The button's own state serves as the memory of the last known bypass:
    // populateBypassEffectButton brings it up to date, and only a difference is posted, so a click
    // already announced is not announced twice.
    const int before = mTBIBypassView->cell().state();
    populateBypassEffectButton();
    if (mTBIBypassView->cell().state() != before)
        korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kBypassEffectChanged, mCurrentTrack);
}

void AUInspector::parameterListenerProc(void* refCon, void*, const au::ParameterAddress&, au::Float32)
{
    // An edit anywhere (the unit's own editor included) changes the document.
    auto* self = static_cast<AUInspector*>(refCon);
    if (self->mOwningBus)
        self->mOwningBus->dirtyDocument();
}

// Listens to the readable parameters of the global scope and of each input and output element, so
// that edits reach parameterListenerProc. It adds to mListenedParameters without clearing it;
// removeAllParameterListeners has to run first.
void AUInspector::addAllParameterListeners()
{
    if (!mCurrentAU)
        return;
    // The listener is made for the first unit and kept for later ones; only its parameters change.
    // If creation fails, the inspector still works but does not notice edits.
    if (!mParameterListener)
        au::ParameterListener::create(&AUInspector::parameterListenerProc, this,
                                      au::ParameterListener::Dispatch::mainRunLoop, 0.1, mParameterListener);
    if (!mParameterListener)
        return;
    auto listenOn = [&](au::Scope scope, au::Element element) {
        for (au::ParameterID id : au::parameterList(*mCurrentAU, scope, element)) {
            au::ParameterInfo info;
            if (!au::parameterInfo(*mCurrentAU, scope, id, info) || !(info.flags & au::parameterFlags::isReadable))
                continue;
            const au::ParameterAddress address{mCurrentAU, id, scope, element};
            // Only addresses the listener accepted are recorded, so removal later asks for exactly
            // what was added.
            if (mParameterListener->addParameter(nullptr, address) == korvo::status::ok)
                mListenedParameters.push_back(address);
        }
    };
    listenOn(au::Scope::global, 0);
    for (au::Scope scope : {au::Scope::input, au::Scope::output}) {
        std::uint32_t count = 0;
        // A scope whose element count cannot be read is passed over. A count of 2 visits elements
        // 0 and 1.
        if (mCurrentAU->getElementCount(scope, count) == korvo::status::ok)
            for (au::Element e = 0; e < count; ++e)
                listenOn(scope, e);
    }
}

// Works from the recorded addresses, which carry their unit, and not from mCurrentAU. A second
// call finds the list empty and does nothing.
void AUInspector::removeAllParameterListeners()
{
    if (mParameterListener)
        for (const au::ParameterAddress& address : mListenedParameters)
            mParameterListener->removeParameter(nullptr, address);
    mListenedParameters.clear();
}

// --- tear-down ---------------------------------------------------------------------------------------

void AUInspector::cleanup()
{
    if (mCleanupCompleted)
        return;
    // Set before the work begins, so a call that arrives during the tear-down returns at once.
    mCleanupCompleted = true;
    mObservations.clear();
    for (auto& connection : mQtConnections)
        QObject::disconnect(connection);
    mQtConnections.clear();
    mRetryTimer.reset();
    mTitleTimer.reset();
    privRemovePresetListener();
    removeAllParameterListeners();
    mParameterListener.reset();
    mAUEventListener.reset();
    mGuard.invalidate();
    // The views go before the window that holds them.
    if (mCocoaViewScrollViewContainer)
        mCocoaViewScrollViewContainer->takeWidget();
    // takeWidget leaves the shown view without a parent, and this pointer does not own it. The
    // member that does, transient, panner, hosted or message, deletes it below, so the scroll view
    // cannot delete it a second time.
    mCocoaViewCurrentlyDisplaying = nullptr;
    delete mTransientView;
    mTransientView = nullptr;
    delete mGenericPannerView;
    mGenericPannerView = nullptr;
    for (HostedEditor& hosted : mHostedEditors) {
        hosted.editor.reset();
        delete hosted.view;
    }
    mHostedEditors.clear();
    mMessageViews.clear();
    mEmptyInspectorMessageView = nullptr;
    mViewNotFoundMessageView = nullptr;
    // The browsers go before the drawer, out of its scroll view.
    if (uiPresetManagerScrollView)
        uiPresetManagerScrollView->takeWidget();
    mThruPresetManager.reset();
    mPresetManagerOwner.reset();
    // This may point at one of the browsers just released, and the event callback tests it for
    // null before use.
    mCurrentPresetManagerRef = nullptr;
    if (mInspectorWindow) {
        mInspectorWindow->onWillResize = nullptr;
        mInspectorWindow->onDidResize = nullptr;
        // The toolbar belongs to mToolbar, which is destroyed with the inspector's members, so the
        // window must let go of it here.
        mInspectorWindow->setToolbar(nullptr);
    }
    // The view pop-up is the inspector's own while it is off the toolbar.
    if (mTBIAUViewView && !mTBIAUViewView->parentWidget())
        delete mTBIAUViewView;
    mTBIAUViewView = nullptr;
    mDrawer.reset();
    uiPresetDrawer = nullptr;
    // The scroll view sits inside the drawer's content, so its pointer is dropped together with
    // the drawer.
    uiPresetManagerScrollView = nullptr;
    mPresetManager = nullptr;
}

// --- inspectors kept until they close ------------------------------------------------------------------

void AUInspector::keepUntilClosed(std::unique_ptr<AUInspector> inspector)
{
    if (!inspector)
        return;
    AUInspector* raw = inspector.get();
    keptInspectors().push_back(std::move(inspector));
    // The observation is stored in the inspector itself, so it ends with the inspector, and
    // takeKept can cancel it when a manager takes over.
    raw->mKeptObservation = korvo::app::NotificationCenter::defaultCenter().observe(
        kInspectorWindowWillCloseNotification, raw, [raw](const korvo::app::Notification&) {
            // Released once the close has been delivered.
            if (auto closing = takeKept(raw)) {
                // Ownership passes to the queued call, which must run for the inspector to be
                // deleted.
                AUInspector* leaving = closing.release();
                korvo::app::performOnMainThread([leaving] { delete leaving; });
            }
        });
}

// Compares addresses and does not follow the pointer, so the address of an inspector that is
// already gone, or held elsewhere, simply gives null.
std::unique_ptr<AUInspector> AUInspector::takeKept(const AUInspector* inspector)
{
    auto& kept = keptInspectors();
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& i) { return i.get() == inspector; });
    if (it == kept.end())
        return nullptr;
    std::unique_ptr<AUInspector> taken = std::move(*it);
    kept.erase(it);
    // From here on the new owner must watch for the close; without this reset, the old observation
    // would stay active beside the owner's.
    taken->mKeptObservation.reset();
    return taken;
}

void AUInspector::releaseKept()
{
    // Each pass removes the last entry, so the loop ends. The inspectors are destroyed on the spot
    // and not queued, as a queued call would need a running event loop.
    while (!keptInspectors().empty())
        takeKept(keptInspectors().back().get()).reset();
}

// --- the manager of a unit's inspectors ------------------------------------------------------------

KRVInspectorManager::KRVInspectorManager() = default;

KRVInspectorManager::~KRVInspectorManager()
{
    // The callbacks capture this manager, so they go first; from then on keepUntilClosed watches
    // the inspectors instead.
    mObservations.clear();
    // The inspectors stay open until they close.
    if (mCurrInspector)
        AUInspector::keepUntilClosed(std::move(mCurrInspector));
    for (auto& extra : mInspectorList)
        AUInspector::keepUntilClosed(std::move(extra));
}

// Watches only notifications sent by this inspector. The address stored beside the observation
// lets handleInspectorClose find and drop it; it serves as a key and is not followed.
void KRVInspectorManager::observe(AUInspector& inspector)
{
    const AUInspector* key = &inspector;
    mObservations.emplace_back(key, korvo::app::NotificationCenter::defaultCenter().observe(
                                        kInspectorWindowWillCloseNotification, key,
                                        [this, key](const korvo::app::Notification&) { handleInspectorClose(key); }));
}

void KRVInspectorManager::showInspectorForTrack(Track& track, CAAudioUnit& unit, bool createNew,
                                                const std::string& defaultView)
{
    // An empty name means no preference, which leaves the view pop-up's own selection in force.
    const std::optional<std::string> view = defaultView.empty() ? std::nullopt : std::optional(defaultView);
    if (!createNew && mCurrInspector) {
        if (ui::Window* w = mCurrInspector->window())
            w->makeKeyAndOrderFront();
        return;
    }
    auto inspector = std::make_unique<AUInspector>();
    // The reference stays valid when the pointer is moved below, since only the ownership moves
    // and not the inspector.
    AUInspector& shown = *inspector;
    if (!mCurrInspector)
        mCurrInspector = std::move(inspector);
    else
        mInspectorList.push_back(std::move(inspector));
    // Observed before the window is shown, so a close during the first showing is not missed.
    observe(shown);
    shown.setCurrentTrack(&track, &unit, view);
}

void KRVInspectorManager::setCurrentInspector(const std::any& inspector)
{
    // The inspector travels as its address in a number value.
    const auto* value = std::any_cast<korvo::core::Value*>(&inspector);
    const auto* number = value ? korvo::core::valueCast<korvo::core::Number>(*value) : nullptr;
    if (!number)
        return;
    // The number is turned back into a pointer only to look it up among the kept inspectors. If it
    // is not there, or the value has another type, the call has no effect.
    const auto* address = reinterpret_cast<const AUInspector*>(std::uintptr_t(number->uint64()));
    if (auto kept = AUInspector::takeKept(address))
        setCurrentInspector(std::move(kept));
}

void KRVInspectorManager::setCurrentInspector(std::unique_ptr<AUInspector> inspector)
{
    if (!inspector)
        return;
    // The inspector being replaced stays open with the kept ones. Its entry in mObservations
    // remains; when it closes, handleInspectorClose finds it in neither place and merely drops the
    // entry, while the keeper deletes it.
    if (mCurrInspector)
        AUInspector::keepUntilClosed(std::move(mCurrInspector));
    mCurrInspector = std::move(inspector);
    observe(*mCurrInspector);
}

// With A as the current inspector and B and C as extras, closing A makes B current and leaves C;
// closing C leaves A and B. An inspector this manager does not hold changes nothing but the
// observations.
void KRVInspectorManager::handleInspectorClose(const AUInspector* inspector)
{
    std::erase_if(mObservations, [&](const auto& o) { return o.first == inspector; });
    std::unique_ptr<AUInspector> closing;
    if (mCurrInspector.get() == inspector) {
        closing = std::move(mCurrInspector);
        if (!mInspectorList.empty()) {
            mCurrInspector = std::move(mInspectorList.front());
            mInspectorList.erase(mInspectorList.begin());
        }
    } else {
        const auto it = std::find_if(mInspectorList.begin(), mInspectorList.end(),
                                     [&](const auto& i) { return i.get() == inspector; });
        if (it != mInspectorList.end()) {
            closing = std::move(*it);
            mInspectorList.erase(it);
        }
    }
    // Released once the close has been delivered.
    if (closing) {
        // The manager has already forgotten the inspector, so currentInspector() and
        // extraInspectors() no longer show it while its deletion is waiting.
        AUInspector* leaving = closing.release();
        korvo::app::performOnMainThread([leaving] { delete leaving; });
    }
}
