/*
 * Builds the sheet for adding or editing a send bus, fills it from the bus and checks the name
 * before it lets the sheet end with OK. displayDataForBus stores the original name and channel
 * count, which okPressed and numChannels later fall back on. The edit stays in the widgets:
 * neither button writes to the bus, and the result is read through busName, busColor and
 * numChannels.
 */
#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"

#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "platform/app/Localization.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui = korvo::ui;
using korvo::app::localizedString;

namespace {

// Registration happens once per process through the static initialiser. The builder itself works
// on whichever controller the loader names as owner, and its action strings have to match the ones
// in actionTable.
void registerInterfaceFile()
{
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(SendEditorController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<SendEditorController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
            window->setTitle(localizedString("Send Bus"));
            auto* content = window->contentView();

            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(20, 16, 20, 16);
            column->setSpacing(14);

            owner.title = new QLabel(content);
            korvo::mixer::styleSheetHeading(*owner.title);
            column->addWidget(owner.title);

            auto* form = new QFormLayout();
            form->setHorizontalSpacing(12);
            form->setVerticalSpacing(10);
            form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto label = [content](const char* text) {
                auto* l = new QLabel(QString::fromStdString(localizedString(text)), content);
                korvo::mixer::styleFieldLabel(*l);
                return l;
            };
            owner.sendBusNameText = new QLineEdit(content);
            owner.sendBusNameText->setMinimumWidth(220);
            form->addRow(label("Name:"), owner.sendBusNameText);
            owner.channelsPopup = new ui::PopUpButton(content);
            owner.channelsPopup->setTarget(&owner);
            owner.channelsPopup->setAction("chooseChannels:");
            form->addRow(label("Channels:"), owner.channelsPopup);
            owner.colorWell = new ui::ColorWell(content);
            form->addRow(label("Colour:"), owner.colorWell);
            column->addLayout(form);

            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            owner.cancelButton = new QPushButton(QString::fromStdString(localizedString("Cancel")), content);
            owner.OKButton = new QPushButton(QString::fromStdString(localizedString("OK")), content);
            owner.OKButton->setDefault(true);
            owner.cancelButton->setMinimumWidth(84);
            owner.OKButton->setMinimumWidth(84);
            buttons->addWidget(owner.cancelButton);
            buttons->addWidget(owner.OKButton);
            column->addLayout(buttons);
            ui::connectAction(owner.OKButton, &QPushButton::clicked, &owner, "okPressed:");
            ui::connectAction(owner.cancelButton, &QPushButton::clicked, &owner, "cancelPressed:");

            window->setCancelButton(owner.cancelButton); // Escape; Return presses OK, the default
            korvo::mixer::applySheetLook(*window);
            window->adjustSize();
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

SendEditorController::SendEditorController() : WindowController(windowNibName())
{
    registerInterfaceFile();
}

SendEditorController::~SendEditorController() = default;

const ui::ActionTable* SendEditorController::actionTable() const
{
    static const ui::ActionTable table(nullptr, {
                                                    ui::action("okPressed:", &SendEditorController::okPressed),
                                                    ui::action("cancelPressed:", &SendEditorController::cancelPressed),
                                                    ui::action("chooseChannels:", &SendEditorController::chooseChannels),
                                                });
    return &table;
}

// Takes the starting values from the bus and rebuilds the channel items, so a repeated call begins
// with an empty popup.
void SendEditorController::displayDataForBus(SendBus& bus)
{
    // Loads the window if needed; the outlets below are unset before that.
    window();
    // Null when the bus's document is of another class, in which case okPressed does no duplicate
    // check.
    doc = dynamic_cast<InputBusDocument*>(bus.document());
    originalName = bus.name();
    originalChannels = bus.numChannels();
    sendBusNameText->setText(QString::fromStdString(originalName));

    channelsPopup->removeAllItems();
    // The enabled state is set by hand below from what the bus accepts.
    channelsPopup->setAutoenablesItems(false);
    const std::int64_t maximum = bus.maxChannels();
    // The order of the items carries meaning: numChannels reads index 0 as one channel and index 1
    // as two. A maximum of 2 also satisfies this test, so Stereo never lands at index 0.
    if (maximum >= 1) {
        auto* item = channelsPopup->addItem(localizedString("Mono"));
        item->setTarget(this);
        item->setAction("chooseChannels:");
        // A count within the maximum may still be refused by the bus; its item is then listed but
        // disabled.
        item->setEnabled(bus.canSetNumChannels(1));
    }
    if (maximum >= 2) {
        auto* item = channelsPopup->addItem(localizedString("Stereo"));
        item->setTarget(this);
        item->setAction("chooseChannels:");
        item->setEnabled(bus.canSetNumChannels(2));
    }
    // A bus of more channels than the items offer shows no selection.
    const int index = originalChannels == 1 || originalChannels == 2 ? int(originalChannels - 1) : -1;
    // Also guards against an index past the list. A bus with 2 channels and a maximum of 1 has
    // only the Mono item, so index 1 becomes -1 and numChannels goes on returning 2.
    channelsPopup->selectItemAtIndex(index < channelsPopup->numberOfItems() ? index : -1);

    colorWell->setModelColor(ColorScheme::createBlendedColorForTranslucentTrackColor(bus.color()));
}

// Loads the window itself, so it can be called before or after displayDataForBus.
void SendEditorController::setIsEditing(bool editing)
{
    window();
    title->setText(QString::fromStdString(localizedString(editing ? "Edit Bus..." : "Add Bus...")));
}

// Ends the sheet only if the name is unchanged or no other send bus has it. The comparison is
// exact, so names that differ in case count as different.
void SendEditorController::okPressed(const ui::Sender&)
{
    const std::string name = busName();
    // An unchanged name skips the search, which would otherwise find the edited bus itself in the
    // document's list and report it as a duplicate.
    if (name != originalName && doc) {
        for (const auto& other : doc->sendBuses()) {
            if (other && other->name() == name) {
                ui::Alert alert;
                alert.style = ui::Alert::Style::critical;
                std::string message = localizedString("The name \"%@\" is already in use by another bus.");
                // The two characters of the placeholder are replaced by the name. A translation
                // without the placeholder is shown as it is.
                if (auto at = message.find("%@"); at != std::string::npos)
                    message.replace(at, 2, name);
                alert.messageText = message;
                alert.informativeText = localizedString("Please choose a unique name for the current bus.");
                alert.buttons = {localizedString("OK")};
                // The field goes back to the original name, so pressing OK again after the alert
                // passes the check.
                sendBusNameText->setText(QString::fromStdString(originalName));
                ui::Presenter::current().beginAlertSheet(alert, *window(), [](int) {});
                // Returning here keeps the sheet open beneath the alert; the alert's answer is
                // ignored because it has a single button.
                return;
            }
        }
    }
    ui::endSheet(*window(), ui::sheetResponse::ok);
}

// Ends the sheet with no name check, so a duplicate name in the field does not hold it open.
void SendEditorController::cancelPressed(const ui::Sender&)
{
    ui::endSheet(*window(), ui::sheetResponse::cancel);
}

// The text exactly as typed, with no trimming; empty before the window is loaded.
std::string SendEditorController::busName() const
{
    return sendBusNameText ? sendBusNameText->text().toStdString() : std::string();
}

korvo::core::Color SendEditorController::busColor() const
{
    return colorWell ? colorWell->modelColor() : korvo::core::Color();
}

// Turns the popup position back into a count. With no selection, as for a bus of 6 channels, it
// returns the original count, so confirming the sheet does not ask for fewer channels.
std::int64_t SendEditorController::numChannels() const
{
    const int index = channelsPopup ? channelsPopup->indexOfSelectedItem() : -1;
    if (index == 0)
        return 1;
    if (index == 1)
        return 2;
    return originalChannels;
}
