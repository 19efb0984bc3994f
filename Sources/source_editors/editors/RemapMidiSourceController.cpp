/*
 * Builds and runs the dialog that matches a document's stored MIDI source names with the sources
 * present. The window's construction is registered once and fills in the outlets, so the window
 * has to be loaded before rows can be made. Each stored source has a pop-up index in
 * currentMappings, which starts from a name match, follows the user's choice and is turned into
 * profiles at the end. These indices count the separator as an item, and menu building, matching
 * and the final lookup all depend on that. Cancel drops the mappings, which is how a caller tells
 * it from a choice of None.
 */
#include "Sources/source_editors/editors/RemapMidiSourceController.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ui = korvo::ui;
using setupeditors::localized;

namespace {

constexpr int kFirstSourceItem = 2; // "None", a separator, then the sources

void registerInterfaceFile()
{
    // A static initialiser runs once per process, so creating further controllers does not
    // register the same name again.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(RemapMidiSourceController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<RemapMidiSourceController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::titled));
            window->setTitle(localized("Missing MIDI Sources"));
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(20, 16, 20, 16);
            column->setSpacing(10);
            auto* heading = new QLabel(QString::fromStdString(localized("Missing MIDI Sources")), content);
            korvo::mixer::styleSheetHeading(*heading);
            column->addWidget(heading);
            auto* text = new QLabel(QString::fromStdString(localized(
                                        "This document uses MIDI sources that cannot be found. Choose a present "
                                        "source for each, or None.")),
                                    content);
            text->setWordWrap(true);
            column->addWidget(text);

            auto* header = new QHBoxLayout();
            for (const char* key : {"MIDI Source in Document", "Use Instead"}) {
                auto* l = new QLabel(QString::fromStdString(localized(key)), content);
                korvo::mixer::styleFieldLabel(*l);
                l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                header->addWidget(l, 1);
            }
            column->addLayout(header);

            auto* scroll = new QScrollArea(content);
            scroll->setWidgetResizable(true);
            scroll->setMinimumHeight(140);
            // The row container has no parent at first; setWidget below hands it to the scroll
            // area, which then owns it and the rows inside.
            owner.remapTableView = new QWidget();
            owner.rowsLayout = new QVBoxLayout(owner.remapTableView);
            owner.rowsLayout->setContentsMargins(4, 4, 4, 4);
            owner.rowsLayout->setSpacing(4);
            // This stretch stays the last item of the layout and pushes the rows to the top.
            // rebuildRows counts on it being there.
            owner.rowsLayout->addStretch(1);
            scroll->setWidget(owner.remapTableView);
            column->addWidget(scroll, 1);

            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            auto* cancel = new QPushButton(QString::fromStdString(localized("Cancel")), content);
            owner.openButton = new QPushButton(QString::fromStdString(localized("Open and Remap")), content);
            owner.openButton->setDefault(true);
            buttons->addWidget(cancel);
            buttons->addWidget(owner.openButton);
            column->addLayout(buttons);
            // The action names are plain strings that must match the entries of actionTable().
            ui::connectAction(owner.openButton, &QPushButton::clicked, &owner, "cmdOpenAndRemap:");
            ui::connectAction(cancel, &QPushButton::clicked, &owner, "cmdCancel:");

            korvo::mixer::applySheetLook(*window);
            window->setContentSize({460, 300});
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

RemapMidiSourceController::RemapMidiSourceController() : WindowController(windowNibName())
{
    // The base constructor receives only the name, so the registration has to be done here, before
    // anything asks for the window.
    registerInterfaceFile();
    currentMappings.emplace();
}

RemapMidiSourceController::~RemapMidiSourceController() = default;

const ui::ActionTable* RemapMidiSourceController::actionTable() const
{
    // One table serves all controllers, since it holds member functions and no instance.
    static const ui::ActionTable table(nullptr,
                                       {
                                           ui::action("cmdOpenAndRemap:", &RemapMidiSourceController::cmdOpenAndRemap),
                                           ui::action("cmdCancel:", &RemapMidiSourceController::cmdCancel),
                                           ui::action("chooseSource:", &RemapMidiSourceController::chooseSource),
                                       });
    return &table;
}

std::vector<std::string> RemapMidiSourceController::menuTitles() const
{
    std::vector<std::string> titles{localized("None")};
    // The empty title stands for the separator and keeps title positions equal to pop-up indices:
    // sources Keys and Pads give None, an empty title, Keys at 2 and Pads at 3. Without sources
    // the list is None alone.
    if (!newSourceList.empty())
        titles.emplace_back();
    for (const auto& source : newSourceList)
        titles.push_back(source->endpointName().value_or(""));
    return titles;
}

void RemapMidiSourceController::remapSourceList(std::vector<std::optional<std::string>> storedNames)
{
    remapSourceList(std::move(storedNames), AppDeviceManager::availableMIDIEndpoints());
}

void RemapMidiSourceController::remapSourceList(std::vector<std::optional<std::string>> storedNames,
                                                std::vector<std::shared_ptr<MidiEndpointProfile>> present)
{
    // Loading the window creates remapTableView and rowsLayout, which rebuildRows uses without
    // checking.
    window();
    oldSourceList = std::move(storedNames);
    newSourceList = std::move(present);
    const std::vector<std::string> titles = menuTitles();
    // Starts from an empty list, which also makes the controller usable again after a Cancel.
    currentMappings.emplace();
    for (const auto& name : oldSourceList) {
        int index = 0;
        // Starting at 2 keeps a stored name such as "None" or an empty one from matching the first
        // item or the separator. With Keys and Pads present, a stored "Pads" yields 3; a missing
        // or unmatched name stays at 0, and of several equal names the first wins.
        for (std::size_t i = kFirstSourceItem; name && i < titles.size(); ++i)
            if (titles[i] == *name) {
                index = int(i);
                break;
            }
        currentMappings->push_back(index);
    }
    rebuildRows();
}

void RemapMidiSourceController::rebuildRows()
{
    // Every row but the stretch at the end goes.
    while (rowsLayout->count() > 1) {
        // takeAt passes ownership to the caller, and deleting a layout does not delete the widgets
        // it arranged. Each cell's widget therefore has to be deleted as well as its item.
        QLayoutItem* item = rowsLayout->takeAt(0);
        if (QLayout* row = item->layout())
            while (QLayoutItem* cell = row->takeAt(0)) {
                delete cell->widget();
                delete cell;
            }
        // A row's item is its layout.
        delete item;
    }
    // The pop-ups were deleted with their rows, so these pointers must not be kept.
    rowPopups.clear();
    const std::vector<std::string> titles = menuTitles();
    for (int row = 0; row < numberOfRowsInTableView(); ++row) {
        auto* line = new QHBoxLayout();
        auto* name = new QLabel(objectValue("old", row).toString(), remapTableView);
        auto* popup = new ui::PopUpButton(remapTableView);
        for (std::size_t i = 0; i < titles.size(); ++i) {
            // The separator takes index 1 in place of the empty title, so titles[i] remains item i
            // and the stored mapping can be selected as it is.
            if (i == 1 && !newSourceList.empty()) {
                popup->addSeparator();
                continue;
            }
            popup->addItem(titles[i]);
        }
        popup->selectItemAtIndex(objectValue("new", row).toInt());
        popup->setTarget(this);
        popup->setAction("chooseSource:");
        line->addWidget(name, 1);
        line->addWidget(popup, 1);
        // Inserting at the row number puts the row after the earlier ones and before the stretch;
        // rowPopups keeps the same order, so its positions are row numbers.
        rowsLayout->insertLayout(row, line);
        rowPopups.push_back(popup);
    }
}

ui::PopUpButton* RemapMidiSourceController::popupOfRow(int row) const
{
    return row >= 0 && row < int(rowPopups.size()) ? rowPopups[std::size_t(row)] : nullptr;
}

int RemapMidiSourceController::numberOfRowsInTableView() const
{
    return int(oldSourceList.size());
}

QVariant RemapMidiSourceController::objectValue(const std::string& column, int row) const
{
    // A row outside the table gives an invalid QVariant.
    if (row < 0 || row >= numberOfRowsInTableView())
        return {};
    // After Cancel there are no mappings and the column reads 0, which is None. Any column name
    // other than "new" is answered with the stored name.
    if (column == "new")
        return currentMappings && std::size_t(row) < currentMappings->size() ? (*currentMappings)[std::size_t(row)] : 0;
    const auto& name = oldSourceList[std::size_t(row)];
    return QString::fromStdString(name && !name->empty() ? *name : localized("Unknown"));
}

void RemapMidiSourceController::setObjectValue(const QVariant& value, const std::string& column, int row)
{
    // Writes to another column, to a missing row or after Cancel are ignored. The index itself is
    // not checked here; remappedSourceList treats one that fits no source as None.
    if (column != "new" || !currentMappings || row < 0 || std::size_t(row) >= currentMappings->size())
        return;
    (*currentMappings)[std::size_t(row)] = value.toInt();
}

void RemapMidiSourceController::chooseSource(const ui::Sender& sender)
{
    // The pop-up's choice is the row's value.
    for (int row = 0; row < int(rowPopups.size()); ++row)
        if (sender.object == rowPopups[std::size_t(row)])
            setObjectValue(rowPopups[std::size_t(row)]->indexOfSelectedItem(), "new", row);
}

void RemapMidiSourceController::cmdOpenAndRemap(const ui::Sender&)
{
    // The mappings are left in place, so the caller can fetch the result once the modal loop has
    // ended.
    ui::stopModalWithCode(ui::modalResponse::stop);
}

void RemapMidiSourceController::cmdCancel(const ui::Sender&)
{
    // Dropping the mappings makes remappedSourceList return nothing, whereas choosing None
    // throughout still returns a full list.
    currentMappings.reset();
    ui::stopModalWithCode(ui::modalResponse::abort);
}

std::optional<std::vector<std::shared_ptr<MidiEndpointProfile>>> RemapMidiSourceController::remappedSourceList() const
{
    if (!currentMappings)
        return std::nullopt;
    std::vector<std::shared_ptr<MidiEndpointProfile>> chosen;
    for (const int index : *currentMappings) {
        // Undoes the offset of None and the separator: index 3 is source 1. Indices 0 and 1, or
        // one past the last source, give a profile for endpoint 0, so the result keeps one entry
        // per stored source.
        const int source = index - kFirstSourceItem;
        // The pointer is shared, not cloned: two rows set to the same source return the same
        // profile object.
        if (index >= kFirstSourceItem && source < int(newSourceList.size()))
            chosen.push_back(newSourceList[std::size_t(source)]);
        else
            chosen.push_back(MidiEndpointProfile::initWithEndpoint(0));
    }
    return chosen;
}
