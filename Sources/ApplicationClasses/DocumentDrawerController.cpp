/*
 * Puts a tab view with three panes in a drawer at the window's right edge and resizes the drawer
 * to suit the pane being shown. A choice made in the pop-up or through the select methods goes to
 * the tab view, whose callbacks note the outgoing tab, bring the pop-up into line and prepare the
 * incoming pane. Opening the drawer prepares the current tab by the same path. The prepare methods
 * store the outgoing pane's width where it is remembered, then hand over to a common switch
 * routine. That order matters, because the switch overwrites the width being saved.
 */
#include "Sources/ApplicationClasses/DocumentDrawerController.h"

#include "Sources/ApplicationClasses/PatchDrawerController.h"
#include "Sources/ApplicationClasses/StudioDrawerController.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace {
// These identifiers tie a tab to its prepare method: the constructor registers the tabs under them
// and preparePaneWithIdentifier compares against them.
constexpr const char* kStudio = "studio";
constexpr const char* kVisibility = "visibility";
constexpr const char* kPatches = "patches";
} // namespace

// --- KRVViewVisibilityController

KRVViewVisibilityController::KRVViewVisibilityController(MixerView* mixer, QWidget* parent)
    : mMixer(mixer), mView(new korvo::ui::View(parent))
{
    auto* column = new QVBoxLayout(mView);
    column->setContentsMargins(2, 6, 0, 6);
    column->setSpacing(4);
    // The pane is 100 points wide: small labels, close to their boxes, fit.
    mView->setStyleSheet(QStringLiteral("QCheckBox { font-size: 10px; spacing: 2px; }"));
    struct Entry {
        QAbstractButton** button;
        const char* title;
        std::int64_t type;
    };
    // Each row holds the address of a member pointer, so the loop below can both create the box
    // and store it in its outlet.
    const Entry entries[] = {
        {&inactiveButton, "Inactive", MixerView::inactiveType},
        {&audioButton, "Audio", KRVSkin::audioGroup},
        {&instrumentsButton, "Instruments", KRVSkin::midiGroup},
        {&generatorsButton, "Generators", KRVSkin::auGroup},
        {&sidechainsButton, "Side Chains", KRVSkin::chainGroup},
        {&busesButton, "Buses", KRVSkin::sendGroup},
        {&outputsButton, "Outputs", KRVSkin::outputGroup},
    };
    for (const Entry& e : entries) {
        auto* box = new QCheckBox(QString::fromUtf8(e.title), mView);
        korvo::ui::setTag(box, int(e.type));
        // The signal is clicked, which Qt sends for user action and not for setChecked.
        // prepareView can therefore set the boxes without toggling the mixer's visibility in
        // return. The type is captured by value because the table is gone once the constructor
        // returns.
        QObject::connect(box, &QCheckBox::clicked, box, [this, type = e.type](bool on) {
            if (mMixer)
                mMixer->toggleViewVisibility(type, on);
        });
        *e.button = box;
        column->addWidget(box);
    }
    column->addStretch(1);
}

// The index must be from 0 to 6; it is not checked here.
QAbstractButton* KRVViewVisibilityController::buttons(int i) const
{
    QAbstractButton* const all[] = {inactiveButton,   audioButton,  instrumentsButton, generatorsButton,
                                    sidechainsButton, busesButton,  outputsButton};
    return all[i];
}

// Reads the state from the mixer afresh, so changes made elsewhere while the pane was not shown
// appear in the boxes. Without a mixer the boxes stay as they are.
void KRVViewVisibilityController::prepareView()
{
    if (!mMixer)
        return;
    for (int i = 0; i < 7; ++i) {
        QAbstractButton* b = buttons(i);
        b->setChecked(!mMixer->isViewTypeHidden(korvo::ui::tag(b)));
    }
}

// --- DocumentDrawerController

DocumentDrawerController::DocumentDrawerController(korvo::ui::Window& window, MixerView* mixer)
{
    itsDrawer = std::make_unique<korvo::ui::Drawer>(window, korvo::ui::Drawer::Edge::right,
                                                    korvo::core::Size{kStudioWidth, 400});
    auto* content = new korvo::ui::View();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 4, 4);
    tabPopup = new korvo::ui::PopUpButton(content);
    tabPopup->setStyleSheet(QStringLiteral("font-size: 11px;"));
    column->addWidget(tabPopup);
    libraryTab = new korvo::ui::TabView(content);
    libraryTab->setTabsHidden(true);
    column->addWidget(libraryTab, 1);

    studioController = std::make_unique<StudioDrawerController>(mixer, nullptr);
    viewController = std::make_unique<KRVViewVisibilityController>(mixer, nullptr);
    patchController = std::make_unique<PatchDrawerController>(mixer, nullptr);
    libraryTab->addItem(kStudio, "Studio", studioController->view());
    libraryTab->addItem(kVisibility, "Visibility", viewController->view());
    libraryTab->addItem(kPatches, "Patches", patchController->view());
    // The titles follow the order in which the tabs were added, and each tag is the tab's index:
    // choosing "Patches" gives tag 2, which changeTab passes to the tab view as index 2.
    const char* titles[] = {"Studio", "Visibility", "Patches"};
    for (int i = 0; i < 3; ++i)
        tabPopup->addItem(titles[i])->setTag(i);
    tabPopup->setTarget(this);
    // This name must match the entry in actionTable, through which the pop-up's action reaches
    // changeTab.
    tabPopup->setAction("changeTab:");

    // The callbacks are installed after the three controllers exist, since preparing a pane
    // dereferences its controller. The outgoing index has to be taken here, before the selection
    // moves.
    libraryTab->onWillSelect = [this](const std::string&) { previousTabIndex = libraryTab->indexOfSelectedItem(); };
    libraryTab->onDidSelect = [this](const std::string& identifier) {
        // The pop-up names the shown pane, however it was chosen.
        tabPopup->selectItemAtIndex(libraryTab->indexOfItem(identifier));
        preparePaneWithIdentifier(identifier);
    };
    itsDrawer->setContentView(content);
    itsDrawer->onWillOpen = [this] { drawerWillOpen(); };
    studioController->awakeFromNib();
    awakeFromNib();
}

DocumentDrawerController::~DocumentDrawerController()
{
    // The callbacks capture this, so they are detached before anything they use is torn down.
    if (libraryTab) {
        libraryTab->onWillSelect = nullptr;
        libraryTab->onDidSelect = nullptr;
    }
    if (itsDrawer)
        itsDrawer->onWillOpen = nullptr;
    // The live pane is cleaned up while its controller still exists; activeController is only a
    // borrowed pointer to one of the three.
    if (activeController)
        activeController->cleanupView();
    activeController = nullptr;
    // The panes' views belong to the drawer; the controllers go first.
    patchController.reset();
    studioController.reset();
    viewController.reset();
    itsDrawer.reset();
}

// Sets the starting widths. It has to run before the patch pane is first shown, which would
// otherwise be given a width of 0.
void DocumentDrawerController::awakeFromNib()
{
    patchDrawerWidth = kInitialPatchWidth;
    studioDrawerWidth = kStudioWidth;
}

// A drawer still sliding open counts as open, so toggling it in mid-movement closes it.
bool DocumentDrawerController::drawerIsOpen() const
{
    const auto state = itsDrawer->state();
    return state == korvo::ui::Drawer::State::open || state == korvo::ui::Drawer::State::opening;
}

double DocumentDrawerController::openWidth() const { return itsDrawer->openWidth(); }

std::string DocumentDrawerController::identifierOfCurrentTab() const { return libraryTab->selectedIdentifier(); }

// An index outside the tabs, such as -1 or 3 with three tabs, gives an empty string.
std::string DocumentDrawerController::identifierOfTabAtIndex(int index) const
{
    return index >= 0 && index < libraryTab->numberOfItems() ? libraryTab->identifierAtIndex(index) : std::string();
}
int DocumentDrawerController::indexOfCurrentTab() const { return libraryTab->indexOfSelectedItem(); }

void DocumentDrawerController::toggleDrawer()
{
    if (drawerIsOpen())
        closeDrawer();
    else
        openDrawer();
}

void DocumentDrawerController::openDrawer() { itsDrawer->open(); }
void DocumentDrawerController::closeDrawer() { itsDrawer->close(); }

void DocumentDrawerController::openDrawerAndShowTabWithIdentifier(const std::string& identifier)
{
    openDrawer();
    selectTabWithIdentifier(identifier);
}

void DocumentDrawerController::openDrawerAndShowTabAtIndex(int index)
{
    openDrawer();
    selectTabAtIndex(index);
}

void DocumentDrawerController::selectTabWithIdentifier(const std::string& identifier)
{
    // Taken before the selection changes, because the prepare methods use it to decide whose width
    // to save.
    previousTabIndex = indexOfCurrentTab();
    libraryTab->selectItem(identifier);
    tabPopup->selectItemAtIndex(libraryTab->indexOfItem(identifier));
}

void DocumentDrawerController::selectTabAtIndex(int index)
{
    previousTabIndex = indexOfCurrentTab();
    libraryTab->selectItemAtIndex(index);
    tabPopup->selectItemAtIndex(index);
}

const korvo::ui::ActionTable* DocumentDrawerController::actionTable() const
{
    static const korvo::ui::ActionTable table(nullptr, {korvo::ui::action("changeTab:", &DocumentDrawerController::changeTab)});
    return &table;
}

void DocumentDrawerController::changeTab(const korvo::ui::Sender&)
{
    previousTabIndex = indexOfCurrentTab();
    if (korvo::ui::MenuItem* item = tabPopup->selectedItem())
        libraryTab->selectItemAtIndex(item->tag());
}

void DocumentDrawerController::drawerWillOpen() { preparePaneWithIdentifier(identifierOfCurrentTab()); }

// An identifier that matches none of the three leaves the live pane and the drawer's width
// untouched.
void DocumentDrawerController::preparePaneWithIdentifier(const std::string& identifier)
{
    if (identifier == kPatches)
        priv_preparePatchView();
    else if (identifier == kVisibility)
        priv_prepareVisibilityView();
    else if (identifier == kStudio)
        priv_prepareStudioView();
}

// previousTabIndex must be a valid tab index here. It starts at 0, the studio tab, so that counts
// as the previous tab until a selection is made.
std::string DocumentDrawerController::previousIdentifier() const
{
    return libraryTab->identifierAtIndex(int(previousTabIndex));
}

// Makes the given pane live and fits the drawer's width to it, keeping the height and its limits.
// With prepareFirst the pane is prepared before the resize, otherwise after it. If the pane is
// already live, it is cleaned up and prepared again.
void DocumentDrawerController::switchTo(DrawerPaneController* pane, bool prepareFirst, double width, double minWidth,
                                        double maxWidth)
{
    if (activeController)
        activeController->cleanupView();
    activeController = pane;
    if (prepareFirst)
        pane->prepareView();
    // The size and limits are read before any are changed, so the old heights can be put back with
    // the new widths. Going from studio to visibility, the width range runs from 326–326 to
    // 0–1000000, the width becomes 100, and the range closes to 100–100.
    const korvo::core::Size size = itsDrawer->contentSize();
    const korvo::core::Size min = itsDrawer->minContentSize();
    const korvo::core::Size max = itsDrawer->maxContentSize();
    // Widen the range before the size so that neither clamps the other.
    itsDrawer->setMinContentSize({0, min.height});
    itsDrawer->setMaxContentSize({1e6, max.height});
    itsDrawer->setContentSize({width, size.height});
    itsDrawer->setMinContentSize({minWidth, min.height});
    itsDrawer->setMaxContentSize({maxWidth, max.height});
    if (!prepareFirst)
        pane->prepareView();
}

void DocumentDrawerController::priv_prepareStudioView()
{
    if (previousIdentifier() == kPatches)
        patchDrawerWidth = itsDrawer->contentSize().width;
    // Equal minimum and maximum widths keep the pane at a fixed width.
    switchTo(studioController.get(), false, kStudioWidth, kStudioWidth, kStudioWidth);
}

void DocumentDrawerController::priv_prepareVisibilityView()
{
    const std::string previous = previousIdentifier();
    // The drawer still has the outgoing pane's width at this point. If the user widened patches to
    // 240, then 240 is stored here and used when patches is shown again.
    if (previous == kPatches)
        patchDrawerWidth = itsDrawer->contentSize().width;
    else if (previous == kStudio)
        studioDrawerWidth = itsDrawer->contentSize().width;
    switchTo(viewController.get(), false, kVisibilityWidth, kVisibilityWidth, kVisibilityWidth);
}

void DocumentDrawerController::priv_preparePatchView()
{
    if (previousIdentifier() == kStudio)
        studioDrawerWidth = itsDrawer->contentSize().width;
    // Unlike the other two, this pane is prepared before the drawer is resized, and it gets a
    // range of widths, so the user can drag it.
    switchTo(patchController.get(), true, patchDrawerWidth, kPatchMinWidth, kPatchMaxWidth);
}

void installDocumentDrawer()
{
    setDocumentDrawerFactory([](KRVMixerDocumentWindowController& controller) -> std::unique_ptr<DocumentDrawer> {
        korvo::ui::Window* window = controller.window();
        // A controller without a window gets no drawer, since the drawer's constructor needs a
        // window to attach to.
        if (!window)
            return nullptr;
        return std::make_unique<DocumentDrawerController>(*window, controller.mixerView);
    });
}
