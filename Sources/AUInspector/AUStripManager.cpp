/*
 * Shows the strip library and carries strips in and out of it as dictionaries on the pasteboard.
 * Going out, an event filter on the tree's viewport turns a press and a move into a drag of the
 * row's strip. Coming in, a point becomes a drop target, the target is validated, and an accepted
 * drop is written and followed by a rescan. Hovering and dropping work out the target afresh from
 * the pointer, so no drop state is kept between calls. A rescan replaces the file object, so rows
 * and nodes obtained earlier must not be used after it.
 */
#include "Sources/AUInspector/AUStripManager.h"

#include "Sources/AUInspector/InspectorStrings.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/app/Localization.h"
#include "platform/core/Log.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Presenter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTreeView>

namespace ui = korvo::ui;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Ref;
using korvo::core::String;
using korvo::ui::Item;

namespace {

constexpr std::string_view kStripExtension = "austrip";
constexpr const char* kNameKey = "name";
// Points at a row's top and bottom edge that count as "between rows".
constexpr int kBetweenRowsMargin = 3;

std::string localized(const char* key) { return korvo::app::localizedString(key); }

} // namespace

// A press on a file row followed by a move starts dragging its strip out.
class AUStripManager::DragStarter : public QObject {
public:
    DragStarter(AUStripManager& manager, QObject* parent) : QObject(parent), manager_(manager) {}

protected:
    // Remembers the pressed row until a move goes far enough or the button comes up; -1 means no
    // drag is pending. Events are passed on to the tree, except the move that ran a drag.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* e = static_cast<QMouseEvent*>(event);
            pressed_ = e->button() == Qt::LeftButton ? manager_.rowAtPoint(e->position().toPoint()) : -1;
            at_ = e->position().toPoint();
        } else if (event->type() == QEvent::MouseMove && pressed_ >= 0) {
            const auto* e = static_cast<QMouseEvent*>(event);
            // A move without the left button means the release went unseen here, so the old press
            // is dropped.
            if (!(e->buttons() & Qt::LeftButton)) {
                pressed_ = -1;
            } else if ((e->position().toPoint() - at_).manhattanLength() >= QApplication::startDragDistance()) {
                const Item item = manager_.itemAtRow(pressed_);
                // Cleared before the drag runs, so later moves cannot start a second one from the
                // same press. A row without a strip, such as a folder, is likewise tried once per
                // press. The distance is horizontal plus vertical: with a start distance of 10, a
                // move of 6 across and 4 down is enough.
                pressed_ = -1;
                ui::Pasteboard pasteboard;
                if (manager_.writeItemsToPasteboard({item}, pasteboard)) {
                    ui::runDrag(&manager_, pasteboard, ui::drag::copy);
                    return true;
                }
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            pressed_ = -1;
        }
        return false;
    }

private:
    AUStripManager& manager_;
    int pressed_ = -1;
    QPoint at_;
};

AUStripManager::AUStripManager(QWidget* parent, bool scanNetwork) : CAFileBrowser(parent, scanNetwork)
{
    setTitle(inspectorString("AU Strips"));
    mStrips = std::make_unique<AUStripFile>(scanNetwork);
    setCAFileHandlingObject(mStrips.get());
    setUsesAlternatingRowBackgroundColors(true);
    // Drops are taken by this view's own dragging hooks, which tell a drop
    // between rows from one on a row by the pointer's place, rather than by
    // the rows' data source (the outline view's own registration).
    View::registerForDraggedTypes({kAUStripPasteboardType});
    // A Qt scroll area receives its mouse events on the viewport, so the filter goes there, and
    // the points it sees are already in viewport coordinates. As the viewport's child, the filter
    // is deleted with it.
    QWidget* viewport = treeView()->viewport();
    mDragStarter = new DragStarter(*this, viewport);
    viewport->installEventFilter(mDragStarter);
}

// The file object is destroyed before the base class that was given a pointer to it, so the
// outline is disconnected first.
AUStripManager::~AUStripManager()
{
    setDelegate(nullptr);
    setDataSource(nullptr);
}

std::string AUStripManager::fileExtension() const { return std::string(kStripExtension); }

std::string AUStripManager::nameKeyString() const { return kNameKey; }

void AUStripManager::rescanFiles()
{
    // The expanded rows are not carried over: the roots open and the first row
    // is selected. The old file object stays until the new one is installed.
    auto fresh = std::make_unique<AUStripFile>(scansNetworkForFiles());
    setCAFileHandlingObject(fresh.get());
    mStrips = std::move(fresh);
}

void AUStripManager::selectionDidChange()
{
    // The owner is optional; without one, selection changes go unreported.
    if (mOwner)
        mOwner->libraryManagerSelectionChanged();
}

Ref<Dictionary> AUStripManager::dictionaryForObject(Item item)
{
    const CAFileTree* node = nodeOfItem(item);
    if (!node || node->IsDirectory())
        return nullptr;
    const Ref<korvo::core::Value> list = readPropertyListForItem(item);
    const auto* dict = korvo::core::valueCast<Dictionary>(list.get());
    // The cast pointer lives only as long as the list read above, so the caller receives a copy of
    // its own. A file whose top level is not a dictionary gives null.
    return dict ? Ref<Dictionary>(dict->copy()) : nullptr;
}

Ref<Dictionary> AUStripManager::propertyListForSelectedItem()
{
    const int row = selectedRow();
    return row >= 0 ? dictionaryForObject(itemAtRow(row)) : nullptr;
}

bool AUStripManager::writeItemsToPasteboard(const std::vector<Item>& items, ui::Pasteboard& pasteboard)
{
    // Only the first item is used. The strip is read before any type is declared, so a failed read
    // leaves the pasteboard as it was.
    const Ref<Dictionary> strip = items.empty() ? nullptr : dictionaryForObject(items.front());
    if (!strip)
        return false;
    pasteboard.declareTypes({kAUStripPasteboardType});
    return pasteboard.setPropertyList(kAUStripPasteboardType, *strip);
}

// --- drops

AUStripManager::DropTarget AUStripManager::dropTargetAt(korvo::core::Point location) const
{
    QTreeView* tree = treeView();
    // The drop location is in this view's coordinates, while the tree looks up rows in those of
    // its viewport.
    const QPoint p = tree->viewport()->mapFrom(this, toWidgetPoint(location).toPoint());
    const QModelIndex index = tree->indexAt(p);
    if (!index.isValid())
        return {};
    const int row = rowAtPoint(p);
    const QRect rect = tree->visualRect(index);
    // For a row covering y 40 to 59, 40 to 42 and 57 to 59 count as between rows and 43 to 56 as
    // on the row. The child index is the position under the row's parent, unlike the flat row
    // number used to fetch the item.
    if (p.y() < rect.top() + kBetweenRowsMargin || p.y() > rect.bottom() - kBetweenRowsMargin)
        return {itemAtRow(row), index.row()};
    return {itemAtRow(row), -1};
}

bool AUStripManager::isOwnDrag(const ui::DraggingInfo& info) const
{
    // The drag's source may be this view or a widget inside it, so the parents are walked. A drag
    // without a source counts as foreign.
    for (const QObject* o = info.source; o; o = o->parent())
        if (o == this)
            return true;
    return false;
}

ui::DragOperation AUStripManager::validateDrop(const ui::DraggingInfo& info, const DropTarget& target) const
{
    // Only a drop on a row or on the empty part passes. The pasteboard is tested for null before
    // it is asked for its types.
    if (target.childIndex != -1 || isOwnDrag(info) || !info.pasteboard ||
        !info.pasteboard->availableType({kAUStripPasteboardType}))
        return ui::drag::none;
    return ui::drag::copy;
}

ui::DragOperation AUStripManager::draggingEntered(const ui::DraggingInfo& info)
{
    return validateDrop(info, dropTargetAt(info.location));
}

ui::DragOperation AUStripManager::draggingUpdated(const ui::DraggingInfo& info)
{
    return validateDrop(info, dropTargetAt(info.location));
}

bool AUStripManager::performDragOperation(const ui::DraggingInfo& info)
{
    // The target is worked out again at release, and nothing is accepted that validation refuses
    // at that point.
    const DropTarget target = dropTargetAt(info.location);
    return validateDrop(info, target) != ui::drag::none && acceptDrop(info, target);
}

bool AUStripManager::askToReplace(const std::string& question, const std::string& name) const
{
    ui::Alert alert;
    alert.style = ui::Alert::Style::critical;
    alert.messageText = withArgument(localized(question.c_str()), name);
    alert.informativeText = localized("This action cannot be undone.");
    alert.buttons = {localized("Cancel"), localized("OK")};
    // Cancel is the first button and OK the second, so any response other than OK leaves the
    // existing strip alone.
    return ui::Presenter::current().runAlert(alert) == ui::alertResponse::secondButton;
}

bool AUStripManager::proposedItemExistsAtLocation(const Dictionary& strip, const CAFileTree* folder)
{
    const String* name = strip.get<String>(kNameKey);
    if (!name || !folder || !mStrips)
        return false;
    for (const CAFileTreeRef& child : folder->Children()) {
        if (!mStrips->IsFileNode(child.get()))
            continue;
        Ref<String> stored;
        // Compares the names stored inside the files, not the file names. A child whose name
        // cannot be read counts as no match.
        if (mStrips->GetNodeName(child.get(), stored) == korvo::status::ok && stored && stored->utf8() == name->utf8())
            return true;
    }
    return false;
}

bool AUStripManager::write(MutableDictionary& strip, const std::string& fileName, const Location& location)
{
    const bool written = writePropertyList(strip, fileName, location);
    if (!written) {
        korvo::core::systemLog("Error saving %s: %ld", fileName.c_str(), long(korvo::status::generalFailure));
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.messageText = withArgument(localized("The strip \"%@\" could not be saved."), fileName);
        alert.informativeText = localized("The strip is incomplete, or the library's folder cannot be written.");
        ui::Presenter::current().runAlert(alert);
    }
    // Rescans after a failure too, and only once the location has been used, since the rescan
    // discards the nodes.
    rescanFiles();
    return written;
}

bool AUStripManager::acceptDrop(const ui::DraggingInfo& info, const DropTarget& target)
{
    const Ref<korvo::core::Value> dropped =
        info.pasteboard ? info.pasteboard->propertyList(kAUStripPasteboardType) : nullptr;
    const auto* droppedDict = korvo::core::valueCast<Dictionary>(dropped.get());
    if (!droppedDict)
        return false;
    // Works on a copy, so filling in or changing the name does not touch the dropped dictionary.
    Ref<MutableDictionary> strip = droppedDict->mutableCopy();
    const String* droppedName = strip->get<String>(kNameKey);
    std::string name = droppedName ? droppedName->utf8() : std::string();
    if (!droppedName) {
        name = localized(kUnnamedStrip);
        strip->set(kNameKey, String::create(name));
    }

    const CAFileTree* node = nodeOfItem(target.item);
    if (node && !node->IsDirectory()) {
        // Onto a strip file: it is replaced, under its own file name.
        const auto storedName = presetNameForNode(node);
        if (!askToReplace("Are you sure you want to replace the strip \"%@\" with the contents of your drag?",
                          storedName.value_or(std::string())))
            return false;
        const auto fileName = filenameForNode(node);
        return fileName && write(*strip, *fileName, Location::of(target.item));
    }

    Location location;
    std::string fileName = name;
    if (node) {
        location = Location::of(target.item);
    } else {
        // Outside the rows: the save sheet names the strip and its domain.
        const bool localExists = mStrips && mStrips->GetLocalTree() != nullptr;
        // Without an owner there is no sheet to ask, and the drop ends as if the user had
        // cancelled.
        const auto answer = mOwner ? mOwner->saveStripSheetWithName(name, localExists) : std::nullopt;
        if (!answer)
            return false;
        fileName = answer->name;
        // The name from the sheet must be in the strip before the search below, which looks for
        // the strip's own stored name.
        strip->set(kNameKey, String::create(fileName));
        location = Location::root(answer->local ? kRootLocal : kRootUser);
    }
    const CAFileTree* folder = privGetTreeFromItem(location);
    if (!folder)
        return false;
    // The file written may hold a strip of another name (renamed in the
    // library, or a name repaired into a file name): that one is replaced.
    std::optional<std::string> replaced;
    if (proposedItemExistsAtLocation(*strip, folder)) {
        replaced = fileName;
    } else if (const auto file = fileNameForName(fileName); file && presetName(fileName, location)) {
        // A file name of "Warm" is looked for as "Warm.austrip". When found, the question shows
        // the name that file is listed under, which can differ from the dropped strip's.
        const std::string written = *file + "." + fileExtension();
        for (const CAFileTreeRef& child : folder->Children())
            if (!child->IsDirectory() && child->URL().filename() == written)
                replaced = presetNameForNode(child.get());
        // Something already answers to this name but no direct child file gave a name to show, so
        // the question uses the new one.
        if (!replaced)
            replaced = fileName;
    }
    if (replaced &&
        !askToReplace("The strip \"%@\" already exists. Would you like to replace it with the contents of your drag?",
                      *replaced))
        return false;
    // Must stay the last step: the rescan inside ends the use of the node and folder pointers held
    // here.
    return write(*strip, fileName, location);
}
