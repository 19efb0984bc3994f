/*
 * Runs the strip library window and the sheet that asks for a strip's name and place. One
 * interface builder makes both windows, and windowDidLoad then puts the strip manager into the
 * main one and becomes its owner, so that selection changes can enable or disable the buttons. The
 * sheet works through a modal loop: saveStripSheetWithName starts it and waits, saveStrip or
 * cancelSave records the answer in a file-wide flag and stops it, and the waiting method then
 * reads the flag and the sheet's fields.
 */
#include "Sources/AUInspector/KRVLibraryWindowController.h"

#include "Sources/AUInspector/StripInspectorController.h"
#include "platform/app/Localization.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"
#include "platform/ui/Workspace.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace ui = korvo::ui;
using korvo::app::localizedString;

namespace {

// The answer of the save sheet, shared by every library window.
bool gSaveSheetAnswer = false;

QString text(const char* key) { return QString::fromStdString(localizedString(key)); }

// Registers the builder once for the process. The controller comes from the loader and is not
// captured, so the same builder fills the outlets of whichever controller loads the file.
void registerInterfaceFile()
{
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(KRVLibraryWindowController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& c = file.owner<KRVLibraryWindowController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility, ui::Window::Level::floating));
            window->setTitle(localizedString("Strip Library"));
            ui::View* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(8, 8, 8, 8);
            column->setSpacing(6);
            c.stripScrollView = new ui::View(content);
            // Left empty here; windowDidLoad adds the strip manager through this layout, so the
            // view must have one.
            auto* frame = new QVBoxLayout(c.stripScrollView);
            frame->setContentsMargins(0, 0, 0, 0);
            column->addWidget(c.stripScrollView, 1);
            auto* buttons = new QHBoxLayout();
            c.showStripsButton = new QPushButton(text("Show in Folder"), content);
            c.stripInfoButton = new QPushButton(text("Info"), content);
            // Kept local because its state does not follow the selection, unlike the two buttons
            // beside it.
            auto* rescan = new QPushButton(text("Rescan"), content);
            buttons->addWidget(c.showStripsButton);
            buttons->addWidget(c.stripInfoButton);
            buttons->addStretch(1);
            buttons->addWidget(rescan);
            column->addLayout(buttons);
            ui::connectAction(c.showStripsButton, &QPushButton::clicked, &c, "showStripInFinder:");
            ui::connectAction(c.stripInfoButton, &QPushButton::clicked, &c, "showStripInfo:");
            ui::connectAction(rescan, &QPushButton::clicked, &c, "rescanAUStrips:");
            window->setContentSize({260, 360});

            // The save sheet.
            auto* sheet = file.addWindow(new ui::Window(ui::Window::Style::utility));
            sheet->setTitle(localizedString("Save Strip"));
            ui::View* sheetContent = sheet->contentView();
            auto* sheetColumn = new QVBoxLayout(sheetContent);
            sheetColumn->setContentsMargins(16, 14, 16, 14);
            sheetColumn->setSpacing(10);
            sheetColumn->addWidget(new QLabel(text("Save the strip as:"), sheetContent));
            c.saveStripNameField = new QLineEdit(sheetContent);
            c.saveStripNameField->setMinimumWidth(240);
            sheetColumn->addWidget(c.saveStripNameField);
            c.saveStripUserCell = new QRadioButton(text("For me only"), sheetContent);
            c.saveStripLocalCell = new QRadioButton(text("For all users of this computer"), sheetContent);
            ui::setTag(c.saveStripUserCell, KRVLibraryWindowController::kUserDomainTag);
            ui::setTag(c.saveStripLocalCell, KRVLibraryWindowController::kLocalDomainTag);
            // The group is exclusive, so checking one domain clears the other. That is why
            // saveSheetIsLocal can ask the local button alone.
            auto* matrix = new QButtonGroup(sheetContent);
            matrix->addButton(c.saveStripUserCell);
            matrix->addButton(c.saveStripLocalCell);
            ui::connectAction(c.saveStripUserCell, &QRadioButton::clicked, &c, "toggleStripType:");
            ui::connectAction(c.saveStripLocalCell, &QRadioButton::clicked, &c, "toggleStripType:");
            sheetColumn->addWidget(c.saveStripUserCell);
            sheetColumn->addWidget(c.saveStripLocalCell);
            auto* sheetButtons = new QHBoxLayout();
            sheetButtons->addStretch(1);
            c.cancelSaveButton = new QPushButton(text("Cancel"), sheetContent);
            c.saveStripButton = new QPushButton(text("Save"), sheetContent);
            // Return in the sheet presses Save.
            c.saveStripButton->setDefault(true);
            sheetButtons->addWidget(c.cancelSaveButton);
            sheetButtons->addWidget(c.saveStripButton);
            sheetColumn->addLayout(sheetButtons);
            ui::connectAction(c.saveStripButton, &QPushButton::clicked, &c, "saveStrip:");
            ui::connectAction(c.cancelSaveButton, &QPushButton::clicked, &c, "cancelSave:");
            sheet->adjustSize();
            c.saveStripWindow = sheet;

            c.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

KRVLibraryWindowController::KRVLibraryWindowController() : WindowController(windowNibName())
{
    // The builder must be registered before loadWindow looks for it. Loading at once, not on first
    // use, means the outlets are set by the time the constructor returns.
    registerInterfaceFile();
    loadWindow();
}

KRVLibraryWindowController::~KRVLibraryWindowController()
{
    // The manager sits in the window's view tree and may outlast this body, so it must stop
    // calling back to this controller first.
    if (mStripManager)
        mStripManager->setOwner(nullptr);
}

const ui::ActionTable* KRVLibraryWindowController::actionTable() const
{
    using C = KRVLibraryWindowController;
    // These names must match the strings given to connectAction in the builder. The table holds
    // member functions and no controller, so one serves the whole class.
    static const ui::ActionTable table(nullptr, {
                                                    ui::action("showStripInFinder:", &C::showStripInFinder),
                                                    ui::action("showStripInfo:", &C::showStripInfo),
                                                    ui::action("rescanAUStrips:", &C::rescanAUStrips),
                                                    ui::action("saveStrip:", &C::saveStrip),
                                                    ui::action("cancelSave:", &C::cancelSave),
                                                    ui::action("toggleStripType:", &C::toggleStripType),
                                                });
    return &table;
}

void KRVLibraryWindowController::windowDidLoad()
{
    // It first stands at the screen's right edge, below its top: a strip
    // dragged out of a console brings it forward, and cascaded from the
    // console as new windows are, it stood over the first strips, where the
    // drag meant to go, and took the drop.
    if (ui::Window* w = window())
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect room = screen->availableGeometry();
            constexpr int kMargin = 24;
            // (Its layout may widen it as it first shows.)
            const int width = std::max(w->frameGeometry().width(), w->sizeHint().width());
            // QRect::right() is the last column inside the rectangle, hence the + 1. On a screen
            // from 0 to 1919 with its free area starting at 25, a window 260 wide lands at x =
            // 1919 + 1 - 24 - 260 = 1636 and y = 25 + 48 = 73. The max keeps a window wider than
            // the room from starting left of it.
            w->move(std::max(room.left(), room.right() + 1 - kMargin - width), room.top() + 2 * kMargin);
        }
    mStripManager = new AUStripManager(stripScrollView, false);
    stripScrollView->layout()->addWidget(mStripManager);
    mStripManager->setOwner(this);
    // Called by hand to give the buttons their first state, before the user has selected anything.
    libraryManagerSelectionChanged();
}

// Made on first request and then kept, so later requests return the same inspector.
StripInspectorController* KRVLibraryWindowController::stripInspector()
{
    if (!mStripInspector)
        mStripInspector = std::make_unique<StripInspectorController>();
    return mStripInspector.get();
}

void KRVLibraryWindowController::libraryManagerSelectionChanged()
{
    if (!mStripManager)
        return;
    const int row = mStripManager->selectedRow();
    // A negative row means no selection, and the test comes first so that itemAtRow is not asked
    // for such a row. Expandable items are folders; they leave both buttons disabled.
    const bool file = row >= 0 && !mStripManager->isExpandable(mStripManager->itemAtRow(row));
    showStripsButton->setEnabled(file);
    stripInfoButton->setEnabled(file);
}

void KRVLibraryWindowController::showStripInFinder(const ui::Sender&)
{
    const int row = mStripManager->selectedRow();
    if (row < 0)
        return;
    // An item without a URL is passed over without a message.
    if (const auto folder = mStripManager->URLForItem(mStripManager->itemAtRow(row)))
        ui::openFolder(*folder);
}

void KRVLibraryWindowController::showStripInfo(const ui::Sender&)
{
    // The temporary returned by the manager holds the property list until this call ends; the raw
    // pointer passed on does not keep it alive by itself.
    stripInspector()->showInfoForStrip(mStripManager->propertyListForSelectedItem().get());
}

void KRVLibraryWindowController::rescanAUStrips(const ui::Sender&) { mStripManager->rescanFiles(); }

std::string KRVLibraryWindowController::saveSheetStripName() const
{
    return saveStripNameField->text().toStdString();
}

bool KRVLibraryWindowController::saveSheetIsLocal() const { return saveStripLocalCell->isChecked(); }

void KRVLibraryWindowController::saveStrip(const ui::Sender&)
{
    // Set before the loop is stopped, because saveStripSheetWithName reads it as soon as runModal
    // returns.
    gSaveSheetAnswer = true;
    ui::stopModal();
}

void KRVLibraryWindowController::cancelSave(const ui::Sender&)
{
    gSaveSheetAnswer = false;
    ui::stopModal();
}

// Blocks until the sheet is answered. Returns the name and domain as the user left them, or
// nothing when the sheet was cancelled or the name is empty.
std::optional<StripSaveSheetOwner::Answer> KRVLibraryWindowController::saveStripSheetWithName(const std::string& name,
                                                                                              bool inLocal)
{
    window();
    saveStripNameField->setText(QString::fromStdString(name));
    (inLocal ? saveStripLocalCell : saveStripUserCell)->setChecked(true);
    // Cleared on each run, so a loop that ends without the Save button counts as cancelled and an
    // earlier answer cannot carry over.
    gSaveSheetAnswer = false;
    ui::Window* parent = stripScrollView->window();
    // When there is no parent or the sheet cannot be attached, the window still runs modally by
    // itself, and endSheet is then skipped. The completion callback is empty because the answer
    // travels through the flag.
    const bool sheet = parent && ui::beginSheet(*saveStripWindow, *parent, [](int) {});
    ui::runModal(*saveStripWindow);
    if (sheet)
        ui::endSheet(*saveStripWindow, gSaveSheetAnswer ? ui::sheetResponse::ok : ui::sheetResponse::cancel);
    saveStripWindow->orderOut();
    // The fields are still readable here: orderOut hides the window but leaves its widgets in
    // place. The name is read from the field and not from the parameter, as the user may have
    // edited it.
    if (!gSaveSheetAnswer || saveSheetStripName().empty())
        return std::nullopt;
    return Answer{saveSheetStripName(), saveSheetIsLocal()};
}
