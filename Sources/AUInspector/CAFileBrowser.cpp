/*
 * Shows the folder trees of a CAFileHandling object as outline rows and turns clicks, keys and
 * menu choices into changes of the files behind them. Rows are NodeItem objects kept in a pool,
 * made when first needed and dropped when another file object is installed. Renames, repairs and
 * new folders change the disk first and then call rescanFiles(). A library swaps its file object
 * between unsetCAFileHandlingObject() and setCAFileHandlingObject(), which carry the expanded rows
 * and the selection over.
 */
#include "Sources/AUInspector/CAFileBrowser.h"

#include "Sources/AUInspector/InspectorStrings.h"
#include "platform/app/Folders.h"
#include "platform/app/Timer.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Graphics.h"

#include <QCursor>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;
using korvo::core::Array;
using korvo::core::Boolean;
using korvo::core::Dictionary;
using korvo::core::MutableArray;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
using korvo::ui::Item;

namespace {

constexpr std::chrono::duration<double> kSlowClickDelay{1.0};

// The size test comes first because this form of std::equal reads as many characters from b as a
// has. The cast keeps negative char values out of std::tolower, where they are undefined.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A file's dictionary with `name` under `key`, written back atomically.
bool writeStoredName(const fs::path& file, const std::string& key, const std::string& name)
{
    Ref<Dictionary> dict = korvo::core::valueCast<Dictionary>(korvo::core::readPropertyListFile(file));
    // A file that cannot be read, or whose top level is not a dictionary, is left untouched.
    if (!dict)
        return false;
    auto copy = dict->mutableCopy();
    copy->set(key, String::create(name));
    return korvo::core::writePropertyListFile(file, *copy);
}

} // namespace

CAFileTree* CAFileBrowser::nodeOfItem(Item item)
{
    const auto* node = dynamic_cast<const NodeItem*>(browserItem(item));
    return node ? node->node().get() : nullptr;
}

CAFileBrowser::CAFileBrowser(QWidget* parent, bool scanNetwork)
    : OutlineView(parent), mScanNetworkForFiles(scanNetwork)
{
    addColumn("name", {}, 200);
    treeView()->header()->setStretchLastSection(true);
    QFont rows = korvo::ui::systemFont(fontHeight());
    treeView()->setFont(rows);
    setDoubleAction(this, "handleBrowserDoubleClick:");
    setDataSource(this);
    setDelegate(this);
}

CAFileBrowser::~CAFileBrowser()
{
    // The outline base class is destroyed after this class, so both links are cut here before it
    // could call back into methods and items that are gone.
    setDelegate(nullptr);
    setDataSource(nullptr);
}

const korvo::ui::ActionTable* CAFileBrowser::actionTable() const
{
    static const korvo::ui::ActionTable table(
        OutlineView::actionTable(),
        {{"handleBrowserDoubleClick:",
          [](korvo::ui::Responder& r, const korvo::ui::Sender&) {
              auto& browser = static_cast<CAFileBrowser&>(r);
              browser.mBrowserWasDoubleClicked = true;
              browser.activateSelectedRow();
          }},
         {"renamePresetAsFileName:",
          [](korvo::ui::Responder& r, const korvo::ui::Sender&) {
              static_cast<CAFileBrowser&>(r).renamePresetAsFileName();
          }}});
    return &table;
}

double CAFileBrowser::fontHeight() { return korvo::ui::smallSystemFontSize - 1.5; }

// --- names and places ---------------------------------------------------------------------------

std::optional<std::string> CAFileBrowser::fileNameForName(std::string_view name) const
{
    // The second argument is the length of the dot plus the extension that callers append to the
    // result, 9 for "midithru".
    return korvo::app::safePathComponent(name, fileExtension().size() + 1);
}

std::optional<fs::path> CAFileBrowser::URLForItem(Item item) const
{
    const CAFileTree* node = nodeOfItem(item);
    if (!node)
        return std::nullopt;
    return node->IsDirectory() ? node->URL() : node->URL().parent_path();
}

Ref<Value> CAFileBrowser::readPropertyListForItem(Item item)
{
    const CAFileTree* node = nodeOfItem(item);
    if (!node || !mFileHandler || node->IsDirectory())
        return nullptr;
    CAFileHandling::ValueRef list;
    if (mFileHandler->ReadFile(node, list) != korvo::status::ok)
        return nullptr;
    return list;
}

CAFileTree* CAFileBrowser::privGetTreeFromItem(const Location& location)
{
    // An item takes precedence over the root key. The returned pointer is borrowed: the file
    // object or the row's NodeItem holds the reference, so do not keep it across a rescan.
    if (location.item)
        return nodeOfItem(location.item);
    if (!mFileHandler)
        return nullptr;
    // Preparing a domain finds or creates its folder and scans it at once, so
    // the tree is there when it returns, or it will not come at all.
    if (location.rootKey == kRootUser) {
        if (!mFileHandler->GetUserTree())
            mFileHandler->PrepareUserTree();
        return mFileHandler->GetUserTree().get();
    }
    if (location.rootKey == kRootLocal) {
        if (!mFileHandler->GetLocalTree())
            mFileHandler->PrepareLocalTree();
        return mFileHandler->GetLocalTree().get();
    }
    if (location.rootKey == kRootNetwork) {
        if (!mFileHandler->GetNetworkTree())
            mFileHandler->PrepareNetworkTree();
        return mFileHandler->GetNetworkTree().get();
    }
    return nullptr;
}

bool CAFileBrowser::presetName(std::string_view name, const Location& location)
{
    CAFileTree* folder = privGetTreeFromItem(location);
    const auto fileName = fileNameForName(name);
    if (!folder || !fileName)
        return false;
    const fs::path dir = folder->IsDirectory() ? folder->URL() : folder->URL().parent_path();
    std::error_code ec;
    return fs::exists(dir / (*fileName + "." + fileExtension()), ec);
}

bool CAFileBrowser::savePresetWithName(std::string_view, const Location&) { return false; }

bool CAFileBrowser::writePropertyList(const Value& list, std::string_view name, const Location& location)
{
    CAFileTree* folder = privGetTreeFromItem(location);
    // The name "A/B" gives the file name "A-B". The two differ, so after the save the typed name
    // is written into the file if the library has a name key.
    const auto fileName = fileNameForName(name);
    if (!folder || !fileName || !mFileHandler)
        return false;
    // Declared outside the block so that the reference to the parent folder lives as long as the
    // raw folder pointer is used below.
    CAFileTreeRef parent;
    if (!folder->IsDirectory()) {
        parent = folder->Parent();
        folder = parent.get();
        if (!folder)
            return false;
    }
    if (mFileHandler->SaveFile(folder, String::create(*fileName).get(), const_cast<Value*>(&list))
        != korvo::status::ok)
        return false;
    // The file object stores the file name; a name that had to be repaired to
    // become one is kept as typed inside the file.
    if (*fileName != name && !nameKeyString().empty())
        return writeStoredName(folder->URL() / (*fileName + "." + fileExtension()), nameKeyString(),
                               std::string(name));
    return true;
}

// Unlike writePropertyList(), this refuses a file row instead of taking its folder. The result is
// also false when the folder already exists, because create_directory then makes nothing and
// reports no error.
bool CAFileBrowser::createDirectory(std::string_view name, const Location& location)
{
    CAFileTree* folder = privGetTreeFromItem(location);
    const auto checked = korvo::app::checkedPathComponent(name);
    if (!folder || !checked || !folder->IsDirectory())
        return false;
    std::error_code ec;
    const bool made = fs::create_directory(folder->URL() / *checked, ec);
    // The rescan may replace the tree that folder points into, so folder must not be used after
    // it. The outcome is already held in made and ec.
    rescanFiles();
    return made && !ec;
}

// --- the file object ------------------------------------------------------------------------------

const CAFileBrowser::NodeItem* CAFileBrowser::itemForNode(const CAFileTreeRef& node)
{
    // The same node gets the same item pointer as long as its pool entry exists. The NodeItem
    // holds a reference to its node, so the address used as the key cannot pass to another node in
    // the meantime.
    auto& item = mOutlineViewDataRetentionPool[node.get()];
    if (!item)
        item = std::make_unique<NodeItem>(node);
    return item.get();
}

bool CAFileBrowser::isRootNode(const CAFileTree* node) const
{
    // Without the null test, a null node would equal the tree of a domain that has none.
    return mFileHandler && node
           && (node == mFileHandler->GetLocalTree().get() || node == mFileHandler->GetUserTree().get()
               || node == mFileHandler->GetNetworkTree().get());
}

void CAFileBrowser::setCAFileHandlingObject(CAFileHandling* handler)
{
    mFileHandler = handler;
    mBrowserTreeList.clear();
    // While detached the browser reports no top-level rows, so this reload makes the outline let
    // go of its items before the pool that owns them is cleared. Clearing the pool first would
    // leave it with dangling pointers.
    mDetached = true;
    reloadData();
    mOutlineViewDataRetentionPool.clear();
    mDetached = false;
    if (handler) {
        if (mScanNetworkForFiles && handler->GetNetworkTree())
            mBrowserTreeList.push_back(itemForNode(handler->GetNetworkTree()));
        if (handler->GetLocalTree())
            mBrowserTreeList.push_back(itemForNode(handler->GetLocalTree()));
        if (handler->GetUserTree())
            mBrowserTreeList.push_back(itemForNode(handler->GetUserTree()));
    }
    reloadData();
    // With no saved rows, as on a first installation, the roots are opened instead. That loop
    // reads numberOfRows() again on each pass, so roots pushed down by the children of an opened
    // one are still reached.
    if (mCachedOpenItemsState && mCachedOpenItemsState->count() > 0) {
        setExpandedItems(mCachedOpenItemsState.get());
    } else {
        for (int row = 0; row < numberOfRows(); ++row)
            if (isRootNode(nodeOfItem(itemAtRow(row))))
                expandItem(itemAtRow(row));
    }
    // The selection comes back by row number, not by file, and a number past the last row is
    // dropped. The field starts at 0, so a first installation selects the top row.
    if (mCachedSelectedRow >= 0 && mCachedSelectedRow < numberOfRows())
        selectRow(mCachedSelectedRow);
}

void CAFileBrowser::unsetCAFileHandlingObject()
{
    // The rows must be recorded while the file object is still set: without it titleOfItem() gives
    // an empty string, and expandedItems() skips rows without a title.
    mCachedOpenItemsState = expandedItems();
    mCachedSelectedRow = selectedRow();
    mFileHandler = nullptr;
    mDetached = true;
    reloadData();
}

void CAFileBrowser::setTitle(const std::string& title)
{
    mTitle = title;
    setColumnTitle(0, title);
}

// --- data source ------------------------------------------------------------------------------------

int CAFileBrowser::numberOfChildren(Item item)
{
    if (!item)
        return mDetached ? 0 : int(mBrowserTreeList.size());
    const CAFileTree* node = nodeOfItem(item);
    return node ? int(node->ChildCount()) : 0;
}

Item CAFileBrowser::child(int index, Item item)
{
    if (!item)
        return (index >= 0 && index < int(mBrowserTreeList.size())) ? mBrowserTreeList[std::size_t(index)] : nullptr;
    const CAFileTree* node = nodeOfItem(item);
    if (!node || index < 0 || index >= int(node->ChildCount()))
        return nullptr;
    return itemForNode(node->Children()[std::size_t(index)]);
}

bool CAFileBrowser::isExpandable(Item item)
{
    const CAFileTree* node = nodeOfItem(item);
    return node && CAFileHandling::IsDirectoryNode(node);
}

std::string CAFileBrowser::titleOfItem(Item item)
{
    const CAFileTree* node = nodeOfItem(item);
    if (!node || !mFileHandler)
        return {};
    if (node == mFileHandler->GetLocalTree().get())
        return inspectorString("Local");
    if (node == mFileHandler->GetUserTree().get())
        return inspectorString("User");
    if (node == mFileHandler->GetNetworkTree().get())
        return inspectorString("Network");
    Ref<String> name;
    if (mFileHandler->GetNodeName(node, name) == korvo::status::ok && name) {
        // A readable name clears the mark, so the file may ask for a rescan again if it becomes
        // unreadable later.
        mUnreadableRescanned.erase(node->URL());
        return name->utf8();
    }
    scheduleRescanForUnreadable(node);
    return {};
}

// The mark is the path and not the node, because a rescan may bring a new node for the same file.
// During a rename nothing is queued, as renameNode() does its own rescan.
void CAFileBrowser::scheduleRescanForUnreadable(const CAFileTree* node)
{
    // The rescan never runs inside a data-source call: it replaces the trees
    // the outline is walking. A file that stays unreadable asks only once.
    if (mFileIsBeingRenamed || !mUnreadableRescanned.insert(node->URL()).second)
        return;
    mFileIsBeingRenamed = true;
    korvo::app::performOnMainThread(mGuard, [this] {
        rescanFiles();
        reloadData();
    });
    mFileIsBeingRenamed = false;
}

QVariant CAFileBrowser::objectValue(const std::string&, Item item)
{
    return QString::fromStdString(titleOfItem(item));
}

std::optional<QFont> CAFileBrowser::font(const std::string&, Item item)
{
    return isExpandable(item) ? korvo::ui::boldSystemFont(fontHeight()) : korvo::ui::systemFont(fontHeight());
}

// --- expanded rows --------------------------------------------------------------------------------

Ref<Array> CAFileBrowser::expandedItems() const
{
    auto list = MutableArray::create();
    auto* self = const_cast<CAFileBrowser*>(this);
    for (int row = 0; row < numberOfRows(); ++row) {
        const Item item = itemAtRow(row);
        const std::string title = self->titleOfItem(item);
        if (title.empty())
            continue;
        list->append(Array::create({String::create(title), Boolean::create(isItemExpanded(item))}));
    }
    return list;
}

void CAFileBrowser::setExpandedItems(const Array* list)
{
    if (!list)
        return;
    // The search resumes after the last match, so equal titles are matched in order. If "User" and
    // "Bass" were found at rows 0 and 1, the cursor is 2, and a second "Bass" in the list cannot
    // hit row 1 again. A title that is not found leaves the cursor in place.
    int cursor = 0;
    for (std::size_t i = 0; i < list->count() && int(i) < numberOfRows(); ++i) {
        const auto* entry = korvo::core::valueCast<Array>(list->values()[i].get());
        if (!entry || entry->count() != 2)
            continue;
        const auto* title = korvo::core::valueCast<String>(entry->values()[0].get());
        const auto* expanded = korvo::core::valueCast<Boolean>(entry->values()[1].get());
        if (!title)
            continue;
        for (int row = cursor; row < numberOfRows(); ++row)
            if (titleOfItem(itemAtRow(row)) == title->utf8()) {
                // Opening a row puts its children below it, where the next entries of the list
                // look for them. Rows saved as closed only move the cursor; they are not
                // collapsed.
                if (expanded && expanded->value())
                    expandItem(itemAtRow(row));
                cursor = row + 1;
                break;
            }
    }
}

// --- activation and the slow-click rename ---------------------------------------------------------

void CAFileBrowser::activateSelectedRow()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const Item item = itemAtRow(row);
    // A folder row is toggled and then still reported to the library, so itemWasActivated()
    // receives folders as well as files.
    if (isExpandable(item)) {
        if (isItemExpanded(item))
            collapseItem(item);
        else
            expandItem(item);
    }
    itemWasActivated(item);
}

bool CAFileBrowser::keyDownInOutline(const korvo::ui::KeyEvent& event)
{
    mKeysWerePressed = true;
    // Both keys count as a double click, which also keeps a pending slow click from opening the
    // name editor. Other keys go back to the outline unhandled.
    if (event.characters.find('\r') != std::string::npos || event.characters.find('\x03') != std::string::npos) {
        mBrowserWasDoubleClicked = true;
        activateSelectedRow();
        return true;
    }
    return false;
}

void CAFileBrowser::clicked(int)
{
    // Cleared so that only keys pressed after this click can cancel the rename. The pointer
    // position is captured now and must be unchanged when the timer fires.
    mKeysWerePressed = false;
    const QPoint where = QCursor::pos();
    mSlowClickTimer = korvo::app::Timer::oneShot(kSlowClickDelay, [this, where] { handleBrowserClickOffloaded(where); });
}

void CAFileBrowser::handleBrowserClickOffloaded(QPoint screenPosition)
{
    if (!mBrowserWasDoubleClicked && !mKeysWerePressed && QCursor::pos() == screenPosition) {
        // The first row never takes a new name this way.
        const int row = selectedRow();
        const Item item = row > 0 ? itemAtRow(row) : nullptr;
        if (item && !isExpandable(item) && shouldAllowItemRenaming(item))
            editColumn(0, row);
    }
    // Cleared on each expiry, whether or not editing began, so a double click does not suppress
    // later rename attempts.
    mBrowserWasDoubleClicked = false;
}

void CAFileBrowser::editingDidEnd(int movement, const QString& text, const std::string&, Item)
{
    // Only Return renames; the edit then stays on this row, and the outline
    // takes the keyboard again.
    if (movement == korvo::ui::textMovement::returnKey) {
        // This has to be stored before setObjectValue() runs, which does nothing without it.
        // Ending the edit in another way stores nothing, so the old name stands.
        mCachedRenameValue = text.toStdString();
        treeView()->setFocus();
    }
}

void CAFileBrowser::setObjectValue(const QVariant&, const std::string&, Item)
{
    // The value the outline passes is not used: only a name ended by Return counts.
    if (!mCachedRenameValue)
        return;
    const int row = selectedRow();
    if (row >= 0)
        selectRow(row);
    const Item item = row >= 0 ? itemAtRow(row) : nullptr;
    const CAFileTree* node = nodeOfItem(item);
    if (!node || *mCachedRenameValue == titleOfItem(item)) {
        mCachedRenameValue.reset();
        return;
    }
    // The rename replaces the trees: it runs once the outline has finished
    // writing the edit back.
    CAFileTreeRef keep = const_cast<CAFileTree*>(node)->shared_from_this();
    // The captured reference keeps the node alive until the queued call runs, even if a rescan
    // drops its tree first. The cached name is tested again because it may have been cleared by
    // then.
    korvo::app::performOnMainThread(mGuard, [this, keep] {
        if (mCachedRenameValue)
            renameNode(keep.get(), *mCachedRenameValue);
    });
}

void CAFileBrowser::renameNode(const CAFileTree* node, const std::string& newName)
{
    const fs::path oldPath = node->URL();
    const auto fileName = fileNameForName(newName);
    // The old stem is the fallback when no file name can be made from the new name. Renaming
    // Old.midithru to "A/B" gives A-B.midithru in the same folder.
    const fs::path newPath = oldPath.parent_path() / ((fileName ? *fileName : oldPath.stem().string()) + "."
                                                      + fileExtension());
    mFileIsBeingRenamed = true;
    // The stored name is written first, at the old path, and the file is moved only if that
    // worked.
    if (writeStoredName(oldPath, nameKeyString(), newName)) {
        // A file that already has the new name stays; the renamed one then
        // keeps its file name and carries the new stored name.
        std::error_code ec;
        if (newPath != oldPath && !fs::exists(newPath, ec))
            fs::rename(oldPath, newPath, ec);
    }
    // newName refers to this cached value when the call comes from setObjectValue(), so it must
    // not be read after the reset.
    mCachedRenameValue.reset();
    rescanFiles();
    mFileIsBeingRenamed = false;
}

// --- name repair ------------------------------------------------------------------------------------

std::optional<std::string> CAFileBrowser::filenameForNode(const CAFileTree* node) const
{
    if (!node || node->URL().empty())
        return std::nullopt;
    // A path that ends in a separator has an empty last component: for /Presets/Bass/ the parent
    // path is /Presets/Bass, which gives "Bass".
    fs::path last = node->URL().filename();
    if (last.empty())
        last = node->URL().parent_path().filename();
    return last.stem().string();
}

std::optional<std::string> CAFileBrowser::presetNameForNode(const CAFileTree* node) const
{
    Ref<String> name;
    if (!node || !mFileHandler || mFileHandler->GetNodeName(node, name) != korvo::status::ok || !name)
        return std::nullopt;
    return name->utf8();
}

void CAFileBrowser::renamePreset(const CAFileTree* node, const std::string& name)
{
    if (node)
        writeStoredName(node->URL(), "name", name);
}

korvo::ui::Menu* CAFileBrowser::menuForRow(int row)
{
    // Cleared first, so that a row without a repair menu does not leave the previous row as the
    // target.
    mPresetToRename.reset();
    mPresetFileName.reset();
    const Item item = row >= 0 ? itemAtRow(row) : nullptr;
    const CAFileTree* node = nodeOfItem(item);
    if (!node || !shouldAllowItemRenaming(item))
        return nullptr;
    const auto fileName = filenameForNode(node);
    const auto storedName = presetNameForNode(node);
    if (!fileName || !storedName)
        return nullptr;
    const bool folder = node->IsDirectory();
    // Names that differ only in case, such as "soft pads" and "Soft Pads", need no repair. A
    // folder gets the menu without a look at the files in it.
    if (!folder && equalIgnoringCase(*fileName, *storedName))
        return nullptr;
    // This reference keeps the node alive until the menu action runs, even if a rescan replaces
    // the trees while the menu is open.
    mPresetToRename = const_cast<CAFileTree*>(node)->shared_from_this();
    mPresetFileName = fileName;
    mContextMenu = std::make_unique<korvo::ui::Menu>();
    const std::string title = folder ? inspectorString("Fix preset names in this folder")
                                     : withArgument(inspectorString("Fix Preset Name (%@)"), *fileName);
    korvo::ui::MenuItem* repair = mContextMenu->addItem(title, "renamePresetAsFileName:");
    repair->setTarget(this);
    return mContextMenu.get();
}

void CAFileBrowser::renamePresetAsFileName()
{
    if (!mPresetToRename || !mPresetFileName)
        return;
    if (!mPresetToRename->IsDirectory()) {
        renamePreset(mPresetToRename.get(), *mPresetFileName);
    } else {
        // Only direct children are repaired, not the files of sub-folders. A file is skipped when
        // either name cannot be had or when both already agree.
        for (const CAFileTreeRef& child : mPresetToRename->Children()) {
            if (!mFileHandler || !mFileHandler->IsFileNode(child.get()))
                continue;
            const auto fileName = filenameForNode(child.get());
            const auto storedName = presetNameForNode(child.get());
            if (fileName && storedName && !equalIgnoringCase(*fileName, *storedName))
                renamePreset(child.get(), *fileName);
        }
    }
    mPresetToRename.reset();
    mPresetFileName.reset();
    // One rescan serves the whole folder. It comes after the loop because it may replace the
    // children being walked.
    rescanFiles();
}
