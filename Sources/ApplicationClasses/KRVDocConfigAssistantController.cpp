/*
 * Runs the assistant that sets up a new document in three pages (output, input, device), with a
 * drawer of saved configurations beside it. Loading the window builds the pages and the drawer and
 * shows page 1; a caller then uses begin, poll and end to drive the modal session. The pages share
 * the two track profiles held here, while the device profiles come from the device page. handleOK
 * hands those to the AppDeviceManager and turns the stored answer from abort into stop. Saved
 * configurations live in AppDeviceManager, and currentProfileIndex_ has to follow each change of
 * their order made here.
 */
#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"

#include "Sources/ApplicationClasses/KRVDocConfigPages.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "platform/app/Localization.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace korvo::shell {

namespace {

std::string localized(const char* text) { return app::localizedString(text); }

// Empty, or spaces only.
bool isBlankName(const std::string& name)
{
    // Tabs and line breaks count as blank too. An empty name has no character to find, so it gives
    // npos as well.
    return name.find_first_not_of(" \t\n\r") == std::string::npos;
}

// The pages are built with this width and the window is first sized to it, so moving between pages
// of this width changes the height alone.
constexpr double kPageWidth = 560;
constexpr double kBandHeight = 48;
constexpr double kDrawerWidth = 220;

void registerInterfaceFile()
{
    // The static initialiser registers the recipe on the first call; later controllers find it
    // already there.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(KRVDocConfigAssistantController::windowNibName(), [](ui::InterfaceLoader&
                                                                                                     file) {
            auto& owner = file.owner<KRVDocConfigAssistantController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::titled));
            window->setTitle(localized("New Document"));
            ui::View* content = window->contentView();

            // The three pages lie on top of each other in this pane, hidden at first. setPage
            // shows one and hides the one before.
            owner.viewPane = new ui::View(content);
            owner.outputView = new KRVDocConfigOutputView({{0, 0}, {kPageWidth, 340}}, owner.viewPane);
            owner.inputView = new KRVDocConfigInputView({{0, 0}, {kPageWidth, 156}}, owner.viewPane);
            owner.deviceView = new KRVDocConfigDeviceView({{0, 0}, {kPageWidth, 192}}, owner.viewPane);
            for (KRVDocConfigAssistantView* page :
                 {static_cast<KRVDocConfigAssistantView*>(owner.outputView),
                  static_cast<KRVDocConfigAssistantView*>(owner.inputView),
                  static_cast<KRVDocConfigAssistantView*>(owner.deviceView)}) {
                // The back pointer is set before the page is put down for its awake call, so the
                // page can reach the controller by then.
                page->owner = &owner;
                page->hide();
                file.awakes(*page);
            }

            owner.buttonBand = new ui::View(content);
            auto* band = new QHBoxLayout(owner.buttonBand);
            band->setContentsMargins(16, 8, 16, 12);
            // The buttons are made without a parent. Adding them to the layout makes them children
            // of buttonBand, which deletes them.
            owner.showConfigsButton = new QPushButton(QString::fromStdString(localized("Show Configurations")));
            owner.configurationLabel = new QLabel();
            owner.configurationLabel->hide();
            owner.backButton = new QPushButton(QString::fromStdString(localized("Back")));
            owner.nextButton = new QPushButton(QString::fromStdString(localized("Next")));
            owner.nextButton->setDefault(true);
            owner.backButton->setMinimumWidth(84);
            owner.nextButton->setMinimumWidth(84);
            band->addWidget(owner.showConfigsButton);
            band->addWidget(owner.configurationLabel);
            band->addStretch(1);
            band->addWidget(owner.backButton);
            band->addWidget(owner.nextButton);
            ui::connectAction(owner.showConfigsButton, &QPushButton::clicked, &owner, "showConfigurations:");
            ui::connectAction(owner.backButton, &QPushButton::clicked, &owner, "previousPage:");
            // The next button's action depends on the page (setPage).
            QObject::connect(owner.nextButton, &QPushButton::clicked, owner.nextButton, [&owner] {
                if (owner.page() == 3)
                    owner.doOK({owner.nextButton, nullptr});
                else
                    owner.nextPage({owner.nextButton, nullptr});
            });

            // The save sheet.
            auto* panel = new ui::Window(ui::Window::Style::utility);
            // The panel is not given to the loader as the main window is; windowDidLoad puts it
            // into savePanelOwned_, so the controller frees it.
            owner.savePanel = panel;
            auto* column = new QVBoxLayout(panel->contentView());
            column->setContentsMargins(20, 16, 20, 14);
            column->setSpacing(10);
            column->addWidget(new QLabel(QString::fromStdString(localized("Save the current configuration as:"))));
            owner.saveConfigNameField = new QLineEdit();
            owner.saveConfigNameField->setMinimumWidth(280);
            column->addWidget(owner.saveConfigNameField);
            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            owner.saveCancelButton = new QPushButton(QString::fromStdString(localized("Cancel")));
            owner.saveOKButton = new QPushButton(QString::fromStdString(localized("Save")));
            owner.saveOKButton->setDefault(true);
            buttons->addWidget(owner.saveCancelButton);
            buttons->addWidget(owner.saveOKButton);
            column->addLayout(buttons);
            panel->setCancelButton(owner.saveCancelButton);
            ui::connectAction(owner.saveOKButton, &QPushButton::clicked, &owner, "doSaveOK:");
            ui::connectAction(owner.saveCancelButton, &QPushButton::clicked, &owner, "doSaveCancel:");
            // A configuration is known by its name: none is saved without one.
            QObject::connect(owner.saveConfigNameField, &QLineEdit::textChanged, owner.saveOKButton,
                             [button = owner.saveOKButton](const QString& text) {
                                 button->setEnabled(!isBlankName(text.toStdString()));
                             });
            panel->adjustSize();

            // Handing over the window comes last, when the outlets that the controller works with
            // are set.
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// --- creation ---------------------------------------------------------------------------------------

KRVDocConfigAssistantController::KRVDocConfigAssistantController()
    : WindowController(windowNibName()), inputProfile_(std::make_unique<TrackConfigurationProfile>()),
      outputProfile_(std::make_unique<TrackConfigurationProfile>())
{
    // The stereo track is added before loadWindow, because loading shows page 1 and calls its
    // prepareView. A new document thus starts with one output track of two channels and no input
    // track.
    auto stereo = TrackConfiguration::initWithNumChannels(2);
    stereo->setName("Stereo 1");
    outputProfile_->addTrackConfiguration(stereo);
    registerInterfaceFile();
    loadWindow();
    // Abort is the answer until handleOK says otherwise, so a window closed in another way counts
    // as cancelled.
    modalResponseCode_ = ui::modalResponse::abort;
    if (AppDeviceManager::numberOfDefaultDocumentConfigurations() > 0) {
        configurationDrawer->open();
        showConfigsButton->setText(QString::fromStdString(localized("Hide Configurations")));
        // The default configuration is selected in the table but not applied. The index stays at
        // -1, so its row is not bold and the profiles keep the stereo track.
        currentProfileIndex_ = -1;
        if (const std::int64_t row = AppDeviceManager::indexOfDefaultDocumentConfiguration(); row >= 0)
            configTable->selectRow(int(row));
    }
    // Run after the selection above, so the buttons match it from the start.
    updateConfigButtons();
}

KRVDocConfigAssistantController::~KRVDocConfigAssistantController()
{
    // The order matters: the session refers to the window, the table calls back into this object,
    // and the drawer is attached to the window. Each is let go before the thing it depends on
    // disappears.
    session_.reset();
    if (configTable) {
        configTable->setDelegate(nullptr);
        configTable->setTableDataSource(nullptr);
    }
    drawer_.reset();
    if (savePanel) {
        // Ending the sheet before its panel is freed leaves no sheet attached to the window. The
        // cancel code makes savePanelSheetDidEnd return without saving.
        ui::endSheet(*savePanel, ui::sheetResponse::cancel);
        savePanelOwned_.reset();
    }
    // The pages go with the window; their outlets point into it.
    setWindow(nullptr);
}

void KRVDocConfigAssistantController::windowDidLoad()
{
    ui::Window* w = window();
    // Takes over the panel that the recipe made with new; savePanel stays as a plain pointer to
    // it.
    savePanelOwned_.reset(savePanel);

    // The drawer of saved configurations.
    drawer_ = std::make_unique<ui::Drawer>(*w, ui::Drawer::Edge::right, core::Size{kDrawerWidth, 200});
    configurationDrawer = drawer_.get();
    auto* content = new ui::View();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* title = new QLabel(QString::fromStdString(localized("Saved Configurations")), content);
    column->addWidget(title);
    configTable = new ui::TableView(content);
    // The column is 196 wide, which fits into the 204 that the margins of 8 on both sides leave of
    // the drawer's 220.
    configTable->addColumn(kConfigColumn, localized("Name"), kDrawerWidth - 24);
    // The table asks this object for its rows, texts and fonts and reports finished edits to it,
    // so the destructor has to clear both pointers.
    configTable->setTableDataSource(this);
    configTable->setDelegate(this);
    configTable->setDoubleAction(this, "applyConfig:");
    column->addWidget(configTable, 1);
    auto* row1 = new QHBoxLayout();
    addConfigButton = new QPushButton(QString::fromStdString(localized("Save...")), content);
    renameConfigButton = new QPushButton(QString::fromStdString(localized("Rename")), content);
    row1->addWidget(addConfigButton);
    row1->addWidget(renameConfigButton);
    column->addLayout(row1);
    auto* row2 = new QHBoxLayout();
    removeConfigButton = new QPushButton(QString::fromStdString(localized("Remove")), content);
    createDocWithConfigButton = new QPushButton(QString::fromStdString(localized("Apply")), content);
    row2->addWidget(removeConfigButton);
    row2->addWidget(createDocWithConfigButton);
    column->addLayout(row2);
    ui::connectAction(addConfigButton, &QPushButton::clicked, this, "addConfig:");
    ui::connectAction(renameConfigButton, &QPushButton::clicked, this, "renameConfig:");
    ui::connectAction(removeConfigButton, &QPushButton::clicked, this, "removeConfig:");
    ui::connectAction(createDocWithConfigButton, &QPushButton::clicked, this, "applyConfig:");
    drawer_->setContentView(content);

    // Sized for the collapsed first page plus the button band. The resize handler is not installed
    // yet, hence the explicit layoutContent below.
    w->setContentSize({kPageWidth, KRVDocConfigOutputView::kCollapsedHeight + kBandHeight});
    // The pane takes what the band leaves, whenever the window changes size.
    w->onDidResize = [this] { layoutContent(); };
    // The pane must have its real size before setFirstPage, because resizeWindowForViewSize works
    // from the difference between that size and the one the page wants.
    layoutContent();
    // awakeFromNib: page 1.
    setFirstPage();
}

void KRVDocConfigAssistantController::layoutContent()
{
    ui::Window* w = window();
    // The content view: the window without its drawer.
    if (QLayout* row = w->layout())
        row->activate();
    // Read after the window's layout is activated; otherwise this could still be the size from
    // before a resize.
    const core::Size size = w->contentView()->frame().size;
    // The content view is not flipped: the band at the bottom, the pane above it.
    buttonBand->setFrame({{0, 0}, {size.width, kBandHeight}});
    // For a content view of 560 by 388 the pane starts at 48 and is 340 high. A window lower than
    // the band gives height 0 rather than a negative one.
    viewPane->setFrame({{0, kBandHeight}, {size.width, std::max(0.0, size.height - kBandHeight)}});
    placeCurrentView();
}

void KRVDocConfigAssistantController::placeCurrentView()
{
    // There is no page yet when windowDidLoad lays out the window for the first time.
    if (!currentView)
        return;
    const double paneHeight = viewPane->frame().size.height;
    // Coordinates grow upwards, so aligning the tops means moving the page up by the spare height:
    // a page of 192 in a pane of 340 gets y = 148. A page higher than the pane gets a negative y
    // and loses its lower end, not its top.
    currentView->setFrameOrigin({0, paneHeight - currentView->frame().size.height});
}

// --- the session ----------------------------------------------------------------------------------

void KRVDocConfigAssistantController::begin(AppController& owner)
{
    setOwner(&owner);
    ui::Window* w = window();
    if (!w)
        return;
    w->center();
    // The session does not block: the caller has to go on calling poll until it answers that the
    // session was stopped, then call end.
    session_ = ui::beginModalSession(*w);
}

int KRVDocConfigAssistantController::poll()
{
    // Without a session the stored answer is given, which is abort unless handleOK has run.
    if (!session_)
        return modalResponseCode_;
    return ui::runModalSession(*session_);
}

void KRVDocConfigAssistantController::end()
{
    // Harmless when begin did not start a session, as when there was no window.
    if (session_)
        ui::endModalSession(std::move(session_));
}

void KRVDocConfigAssistantController::cancel()
{
    // An open save sheet is ended first, with the cancel code, so that nothing is saved and the
    // window is free to close.
    if (savePanel && ui::attachedSheet(*window()) == savePanel)
        ui::endSheet(*savePanel, ui::sheetResponse::cancel);
    // Closing a visible window reaches windowWillClose, which stops the session. A hidden window
    // has nothing to close, so the session is stopped directly.
    if (window() && window()->isVisible())
        window()->performClose();
    else
        ui::stopModalWithCode(modalResponseCode_);
}

void KRVDocConfigAssistantController::windowWillClose()
{
    // Both ways out pass here: after handleOK the code is stop, otherwise abort. Without a session
    // there is no modal loop of this window to stop.
    if (session_)
        ui::stopModalWithCode(modalResponseCode_);
}

// --- pages ------------------------------------------------------------------------------------------

void KRVDocConfigAssistantController::setFirstPage()
{
    // setPage does not touch currentPage, so whoever calls it must set the two alike.
    currentPage = 1;
    setPage(1);
}

void KRVDocConfigAssistantController::setPage(std::int64_t page)
{
    // Numbers other than 2 and 3 fall back to the output page.
    KRVDocConfigAssistantView* next = page == 2 ? static_cast<KRVDocConfigAssistantView*>(inputView)
                                      : page == 3 ? static_cast<KRVDocConfigAssistantView*>(deviceView)
                                                  : static_cast<KRVDocConfigAssistantView*>(outputView);
    if (currentView && currentView != next)
        currentView->hide();
    // The window is resized while currentView is still the old page, so the layout done in there
    // places that one.
    resizeWindowForViewSize(next->requiredViewSize());
    backButton->setVisible(page == 2 || page == 3);
    nextButton->setText(QString::fromStdString(localized(page == 3 ? "Done" : "Next")));
    currentView = next;
    // Needed although the resize has laid out the window: the new page has not been placed until
    // currentView names it.
    placeCurrentView();
    next->show();
    next->raise();
    // Called last, when the page is visible and in its final place.
    next->prepareView();
}

void KRVDocConfigAssistantController::nextPage(const ui::Sender&)
{
    // Page 3 is the last; there the button leads to doOK instead.
    if (currentPage <= 2) {
        ++currentPage;
        setPage(currentPage);
    }
}

void KRVDocConfigAssistantController::previousPage(const ui::Sender&)
{
    if (currentPage > 1) {
        --currentPage;
        setPage(currentPage);
    }
}

void KRVDocConfigAssistantController::resizeWindowForViewSize(core::Size size)
{
    // The change is computed on the pane and added to the window's frame, so title bar and band
    // keep their heights. A pane of 340 and a page that wants 192 give dh = -148, and the window
    // becomes 148 lower.
    const core::Size pane = viewPane->frame().size;
    const double dw = size.width - pane.width;
    const double dh = size.height - pane.height;
    if (dw == 0 && dh == 0) {
        placeCurrentView(); // a page that changed its own height keeps its top at the pane's
        return;
    }
    ui::Window* w = window();
    // The frame keeps its origin (its lower left corner), unless that would
    // put the window's title bar or controls off the screen: then it moves
    // the least that keeps it on the screen.
    core::Rect frame = w->frame();
    frame.size.width += dw;
    frame.size.height += dh;
    w->setFrame(w->frameFittedToScreen(frame), w->isVisible());
    layoutContent();
    // Where the frame did not give the pane its size (a drawer beside the
    // window), the window's own size makes up the difference.
    const core::Size now = viewPane->frame().size;
    // One correction by what is still missing: if the pane should be 560 wide but came out at 540
    // in a window of 600, the window is resized to 620. The rounding is needed because resize
    // takes whole numbers.
    if (now.width != size.width || now.height != size.height) {
        w->resize(int(std::lround(w->width() + size.width - now.width)),
                  int(std::lround(w->height() + size.height - now.height)));
        layoutContent();
    }
}

std::shared_ptr<AudioDeviceProfile> KRVDocConfigAssistantController::inputDeviceProfile() const
{
    // May be null, so callers have to test the result, as savePanelSheetDidEnd does for the
    // output.
    return deviceView ? deviceView->currentInputDeviceProfile() : nullptr;
}

std::shared_ptr<AudioDeviceProfile> KRVDocConfigAssistantController::outputDeviceProfile() const
{
    return deviceView ? deviceView->currentOutputDeviceProfile() : nullptr;
}

// --- the configurations drawer --------------------------------------------------------------------------

void KRVDocConfigAssistantController::showConfigurations(const ui::Sender&)
{
    const auto state = configurationDrawer->state();
    // A drawer that is still opening counts as open, and one that is closing as closed, so a click
    // during the movement reverses it. The button names what the next click does.
    if (state != ui::Drawer::State::closed && state != ui::Drawer::State::closing) {
        configurationDrawer->close();
        showConfigsButton->setText(QString::fromStdString(localized("Show Configurations")));
    } else {
        configurationDrawer->open();
        showConfigsButton->setText(QString::fromStdString(localized("Hide Configurations")));
    }
}

int KRVDocConfigAssistantController::numberOfRows()
{
    return int(AppDeviceManager::numberOfDefaultDocumentConfigurations());
}

QVariant KRVDocConfigAssistantController::objectValue(const std::string&, int row)
{
    // The list is fetched anew for each cell instead of being kept here, so reloadData is enough
    // to show a change. An entry without a name gives an empty cell.
    const auto list = AppDeviceManager::getDefaultDocumentConfigurations();
    const auto* entry = list && row >= 0 ? list->get<core::Dictionary>(std::size_t(row)) : nullptr;
    const auto* name = entry ? entry->get<core::String>("name") : nullptr;
    return name ? QVariant(QString::fromStdString(name->utf8())) : QVariant();
}

// Finds the first row with exactly this name, or -1. The row "except" is passed over so that a
// configuration does not clash with itself: with the names A and B, looking for A gives 0, but -1
// when row 0 is excepted.
std::int64_t KRVDocConfigAssistantController::rowOfConfigurationNamed(const std::string& name, std::int64_t except)
{
    const auto list = AppDeviceManager::getDefaultDocumentConfigurations();
    if (!list)
        return -1;
    for (std::size_t i = 0; i < list->count(); ++i) {
        const auto* entry = list->get<core::Dictionary>(i);
        const auto* entryName = entry ? entry->get<core::String>("name") : nullptr;
        if (std::int64_t(i) != except && entryName && entryName->utf8() == name)
            return std::int64_t(i);
    }
    return -1;
}

void KRVDocConfigAssistantController::setObjectValue(const QVariant& value, const std::string&, int row)
{
    const std::string name = value.toString().toStdString();
    // A blank name would leave an empty row: the old name stays.
    if (row < 0 || isBlankName(name) || objectValue(kConfigColumn, row).toString().toStdString() == name)
        return;
    // A name belongs to one configuration only.
    if (rowOfConfigurationNamed(name, row) >= 0) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.messageText = setupeditors::localizedFormat("The name %@ is already used by another configuration.",
                                                          {name});
        alert.informativeText = localized("Please choose a name that no other configuration has.");
        alert.buttons = {localized("OK")};
        ui::Presenter::current().runAlert(alert);
        // The refused name may still stand in the edited cell; reloading puts the stored one back.
        configTable->reloadData();
        return;
    }
    AppDeviceManager::renameConfigurationAtIndex(row, name);
    configTable->reloadData();
}

std::optional<QFont> KRVDocConfigAssistantController::font(const std::string&, ui::Item item)
{
    const int row = ui::TableView::rowOfItem(item);
    // Bold marks the configuration in use, which need not be the selected one.
    return row == currentProfileIndex_ ? ui::boldSystemFont(10) : ui::systemFont(10);
}

void KRVDocConfigAssistantController::updateConfigButtons()
{
    // Apply, Remove and Rename work on the selected row and are disabled without one. Save needs
    // no selection and is left alone.
    const bool selected = configTable && configTable->selectedRow() >= 0;
    if (createDocWithConfigButton)
        createDocWithConfigButton->setEnabled(selected);
    if (removeConfigButton)
        removeConfigButton->setEnabled(selected);
    if (renameConfigButton)
        renameConfigButton->setEnabled(selected);
}

void KRVDocConfigAssistantController::removeConfig(const ui::Sender&)
{
    const int row = configTable->selectedRow();
    if (row < 0)
        return;
    // The selected row goes, also when an older list holds its name twice.
    AppDeviceManager::removeConfigurationAtIndex(row);
    // The rows below the removed one move up. With row 3 in use, removing row 1 makes it 2,
    // removing row 3 makes it -1 (none), and removing row 4 leaves it at 3.
    if (currentProfileIndex_ == row)
        currentProfileIndex_ = -1;
    else if (currentProfileIndex_ > row)
        --currentProfileIndex_;
    configTable->reloadData();
    updateConfigButtons();
}

void KRVDocConfigAssistantController::renameConfig(const ui::Sender&)
{
    const int row = configTable->selectedRow();
    // This merely opens the cell for editing; the new name arrives in setObjectValue, where it is
    // checked and stored.
    if (row >= 0)
        configTable->editColumn(0, row);
}

void KRVDocConfigAssistantController::applyConfig(const ui::Sender&)
{
    const int row = configTable->selectedRow();
    const auto list = AppDeviceManager::getDefaultDocumentConfigurations();
    const auto* entry = list && row >= 0 ? list->get<core::Dictionary>(std::size_t(row)) : nullptr;
    const auto* output = entry ? entry->get<core::Dictionary>("outputProfile") : nullptr;
    // Without a saved output there is nothing to apply; the page and the profiles stay as they
    // are.
    if (!output) {
        configTable->reloadData();
        return;
    }
    // The input is optional: a configuration without one leaves this null, and the new input
    // profile stays empty.
    std::shared_ptr<AudioDeviceProfile> savedInput;
    if (const auto* input = entry->get<core::Dictionary>("inputProfile"))
        savedInput = AudioDeviceProfile::initFromDictionary(*input);
    std::shared_ptr<AudioDeviceProfile> savedOutput = AudioDeviceProfile::initFromDictionary(*output);

    // The device page is shown before it is known whether the device is there, so after a failure
    // the user stays on this page.
    setPage(3);
    currentPage = 3;

    // The profiles in use are put aside, not dropped, so that the failure branch can bring them
    // back unchanged.
    auto oldInput = std::move(inputProfile_);
    auto oldOutput = std::move(outputProfile_);
    inputProfile_ = std::make_unique<TrackConfigurationProfile>();
    outputProfile_ = std::make_unique<TrackConfigurationProfile>();
    if (savedInput)
        inputProfile_->addConfigurationsFromProfile(*savedInput, true);
    if (savedOutput)
        outputProfile_->addConfigurationsFromProfile(*savedOutput, false);

    // The output decides whether the configuration can be used. The input is set after that has
    // succeeded, so a missing output device leaves the page's input as it was.
    if (savedOutput && deviceView->setOutputDeviceProfile(savedOutput)) {
        deviceView->setInputDeviceProfile(savedInput);
        currentProfileIndex_ = row;
    } else {
        const auto* name = entry->get<core::String>("name");
        std::string device = savedOutput ? savedOutput->deviceName().value_or(std::string()) : std::string();
        // The profile may be missing or have no device name; the message then takes the name from
        // the saved dictionary, if it is there.
        if (const auto* deviceName = output->get<core::String>("Device Name"); device.empty() && deviceName)
            device = deviceName->utf8();
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.messageText = setupeditors::localizedFormat(
            "The configuration %@ could not be used because the device \"%@\" could not be found on the system.",
            {name ? name->utf8() : std::string(), device});
        alert.informativeText =
            localized("Please make sure the device is connected and is turned on before using this configuration.");
        alert.buttons = {localized("OK")};
        ui::Presenter::current().runAlert(alert);
        // Back to the tracks from before. The index becomes -1 even if another configuration was
        // in use, so no row stays bold.
        inputProfile_ = std::move(oldInput);
        outputProfile_ = std::move(oldOutput);
        currentProfileIndex_ = -1;
    }
    // Redraws the rows, since the bold font depends on the index that both branches changed.
    configTable->reloadData();
}

void KRVDocConfigAssistantController::addConfig(const ui::Sender&)
{
    saveConfigNameField->clear();
    // Set by hand because clearing a field that is already empty does not send textChanged, and
    // the button would keep its former state.
    saveOKButton->setEnabled(false);
    // The call does not wait for the user: the saving happens in savePanelSheetDidEnd when one of
    // the two buttons ends the sheet.
    ui::beginSheet(*savePanel, *window(), [this](int code) { savePanelSheetDidEnd(code); });
    saveConfigNameField->setFocus();
}

void KRVDocConfigAssistantController::doSaveOK(const ui::Sender&) { ui::endSheet(*savePanel, ui::sheetResponse::ok); }

void KRVDocConfigAssistantController::doSaveCancel(const ui::Sender&)
{
    ui::endSheet(*savePanel, ui::sheetResponse::cancel);
}

void KRVDocConfigAssistantController::savePanelSheetDidEnd(int returnCode)
{
    if (returnCode != ui::sheetResponse::ok)
        return;
    const std::string name = saveConfigNameField->text().toStdString();
    // Tested here as well, because doSaveOK can be called as an action without a click on the
    // disabled button.
    if (isBlankName(name))
        return;
    if (rowOfConfigurationNamed(name) >= 0) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.messageText = setupeditors::localizedFormat("A configuration with the name %@ already exists", {name});
        alert.informativeText = localized("Would you like to replace it with the current configuration?");
        alert.buttons = {localized("Cancel"), localized("Replace")};
        // Replace is the second button; every other answer leaves the saved configuration alone
        // and saves nothing.
        if (ui::Presenter::current().runAlert(alert) != ui::alertResponse::secondButton)
            return;
        // Replacing means removing the old entry and adding a new one below, so
        // currentProfileIndex_ is shifted just as in removeConfig.
        const std::int64_t row = rowOfConfigurationNamed(name);
        AppDeviceManager::removeConfigurationAtIndex(row);
        if (currentProfileIndex_ == row)
            currentProfileIndex_ = -1;
        else if (currentProfileIndex_ > row)
            --currentProfileIndex_;
    }

    std::shared_ptr<AudioDeviceProfile> input = inputDeviceProfile();
    std::shared_ptr<AudioDeviceProfile> output = outputDeviceProfile();
    if (!output) {
        // The device page has not been shown: the preferred device, else
        // (unset, or a device no longer present) the default output device.
        AudioDeviceID device = 0;
        if (const auto uid = app::UserDefaults::standard().stringForKey(prefs::kPreferredDeviceID))
            device = GetDeviceForUID(*uid);
        // 0 stands for no device. If the default output is 0 too, there is nothing to build a
        // profile on, and the configuration is not saved.
        if (device == 0)
            device = GetDefaultOutputDevice();
        if (device == 0)
            return;
        output = AudioDeviceProfile::initWithAudioUnitID(device);
        // The device's own output tracks give way to those in the shared output profile. If that
        // has none, the tracks the device profile came with are kept.
        if (outputProfile_->numConfigs() > 0) {
            output->removeTracksForInput(false);
            for (const auto& config : outputProfile_->configurations())
                output->addTrackWithConfig(config, false);
        }
    }
    // The input goes as a pointer because it may be null; the output has been made certain above.
    AppDeviceManager::addDefaultConfiguration(input.get(), *output, name);
    configTable->reloadData();
}

// --- finishing ----------------------------------------------------------------------------------------

void KRVDocConfigAssistantController::doOK(const ui::Sender&)
{
    // The device page can hold the assistant open by answering false; nothing has been changed at
    // that point.
    if (deviceView->canFinishEditingProfile())
        handleOK();
}

void KRVDocConfigAssistantController::alertDidEnd(int returnCode, ui::TabView* context)
{
    // With a tab view the answer means going back to its first tab, and the assistant stays open.
    // Without one, any button but the first finishes the assistant.
    if (context) {
        context->selectItemAtIndex(0);
        return;
    }
    if (returnCode != ui::alertResponse::firstButton)
        handleOK();
}

void KRVDocConfigAssistantController::handleOK()
{
    AppController* owner = itsOwner;
    // Has to come before the two profiles are read below, so that they include the chosen source.
    deviceView->applyChosenSource();
    // An assistant started without an owner uses the shared application controller. If that is
    // missing too, the window still closes, but no profiles are passed on.
    if (AppController* application = owner ? owner : AppController::shared()) {
        AppDeviceManager& manager = application->currentDeviceManager();
        manager.setOutputProfile(outputDeviceProfile());
        manager.setInputProfile(inputDeviceProfile());
    }
    // Set before the window closes, because windowWillClose passes this value on as the result of
    // the session.
    modalResponseCode_ = ui::modalResponse::stop;
    ui::Window* w = window();
    w->makeFirstResponder(nullptr);
    // A hidden window is not closed, so windowWillClose is called by hand; otherwise the session
    // would not stop.
    if (w->isVisible())
        w->performClose();
    else
        windowWillClose();
    w->orderOut();
    // Last on purpose of order: the owner hears of the end when the profiles are set and the
    // window is gone, and no member is used after this call.
    if (owner)
        owner->configEditorClosing();
}

const ui::ActionTable* KRVDocConfigAssistantController::actionTable() const
{
    using C = KRVDocConfigAssistantController;
    // The names must match the strings used with connectAction and setDoubleAction. The base
    // class's table is chained in.
    static const ui::ActionTable table(WindowController::actionTable(),
                                       {
                                           ui::action("nextPage:", &C::nextPage),
                                           ui::action("previousPage:", &C::previousPage),
                                           ui::action("showConfigurations:", &C::showConfigurations),
                                           ui::action("addConfig:", &C::addConfig),
                                           ui::action("doSaveOK:", &C::doSaveOK),
                                           ui::action("doSaveCancel:", &C::doSaveCancel),
                                           ui::action("removeConfig:", &C::removeConfig),
                                           ui::action("applyConfig:", &C::applyConfig),
                                           ui::action("renameConfig:", &C::renameConfig),
                                           ui::action("doOK:", &C::doOK),
                                       });
    return &table;
}

// --- the pop-up of saved configurations ----------------------------------------------------------------

void KRVDocConfigAssistantController::configureConfigPopup(ui::PopUpButton& popup, const core::Array* configList)
{
    popup.removeAllItems();
    // With automatic enabling off, the disabled state given to "None Defined" below stays as set.
    popup.setAutoenablesItems(false);
    if (!configList) {
        popup.addItem(localized("None Defined"))->setEnabled(false);
        popup.setEnabled(false);
        return;
    }
    // "None" is item 0 and the separator item 1, so the first configuration is item 2.
    popup.addItem(localized("None"));
    popup.addSeparator();
    const auto chosen = AppDeviceManager::nameOfDefaultConfiguration();
    int selected = 0;
    for (std::size_t i = 0; i < configList->count(); ++i) {
        const auto* entry = configList->get<core::Dictionary>(i);
        const auto* name = entry ? entry->get<core::String>("name") : nullptr;
        // Entries without a name are skipped, so an item's index does not tell the row of its
        // configuration; the represented object does.
        if (!name)
            continue;
        ui::MenuItem* item = popup.addItem(name->utf8());
        // The item keeps its own reference, so the dictionary remains valid after the list is
        // released, which in the overload below happens on return. The cast is there because Ref
        // holds a non-const type.
        item->setRepresentedObject(core::Ref<core::Dictionary>::retain(const_cast<core::Dictionary*>(entry)));
        if (chosen && *chosen == name->utf8())
            selected = popup.numberOfItems() - 1;
    }
    // Still 0, thus "None", when no default is chosen or no item has its name.
    popup.selectItemAtIndex(selected);
    popup.setEnabled(true);
}

void KRVDocConfigAssistantController::configureConfigPopup(ui::PopUpButton& popup)
{
    const auto configurations = AppDeviceManager::getDefaultDocumentConfigurations();
    configureConfigPopup(popup, configurations.get());
}

const core::Dictionary* KRVDocConfigAssistantController::selectedConfiguration(const ui::PopUpButton& popup)
{
    const ui::MenuItem* item = popup.selectedItem();
    // "None" carries no dictionary, so the cast by pointer gives null instead of throwing. The
    // pointer returned is borrowed: it is good as long as the item, or someone else, holds the
    // reference.
    const auto* entry = item ? std::any_cast<core::Ref<core::Dictionary>>(&item->representedObject()) : nullptr;
    return entry ? entry->get() : nullptr;
}

} // namespace korvo::shell
