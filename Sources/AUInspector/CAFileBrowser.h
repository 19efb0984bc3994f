#pragma once
// The outline view of one kind of settings file (unit presets, MIDI-thru
// settings, strips), on which the libraries are built. It shows the folder
// trees of a CAFileHandling object: one root per domain (network, local,
// user), their sub-folders and every file of the kind's extension, each file
// under the name stored inside it. It is its own data source and delegate.
//
// What every library shares lives here: activation of a row (double click,
// Return or Enter) handed to the library, renaming a file by a slow click on
// its row (the file name and the stored name change together), repairing
// files whose stored name differs from their file name (context menu),
// writing a property list into a chosen folder, creating a folder, keeping
// which rows were expanded across a rescan, and finding a domain's tree by a
// root key. A library supplies the file object, the extension, the key of the
// stored name, the activation and whether a row may take a new name.
//
//   class ThruBrowser : public CAFileBrowser {
//       ThruBrowser(QWidget* parent) : CAFileBrowser(parent, false)
//       {
//           mFile = std::make_unique<CAMIDIThruFile>(false);
//           setCAFileHandlingObject(mFile.get());
//       }
//       std::string fileExtension() const override { return "midithru"; }
//       std::string nameKeyString() const override { return "name"; }
//       bool itemWasActivated(korvo::ui::Item item) override { ... readPropertyListForItem(item) ... }
//   };
//   browser.writePropertyList(list, "Soft Pads", CAFileBrowser::Location::root(CAFileBrowser::kRootUser));
//
// Names become file names only as one path component (korvo::app::
// safePathComponent): "/" and NUL turn into "-", and the dots a name starts
// with into "_" (no file is hidden; "." and ".." become "_" and "__"); the
// stored name keeps what the user typed.
//
// Threads. Main thread.

#include "engine/utility/CAFileHandling.h"
#include "platform/app/MainThread.h"
#include "platform/core/Value.h"
#include "platform/ui/OutlineView.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::app {
class Timer;
}

class CAFileBrowser : public korvo::ui::OutlineView,
                      public korvo::ui::OutlineDataSource,
                      public korvo::ui::OutlineDelegate {
public:
    // Every row is one of these (the outline's items point at them).
    class BrowserItem {
    public:
        virtual ~BrowserItem() = default;
    };
    // A root, folder or file of the file object's trees.
    class NodeItem final : public BrowserItem {
    public:
        explicit NodeItem(CAFileTreeRef node) : mNode(std::move(node)) {}
        const CAFileTreeRef& node() const { return mNode; }

    private:
        CAFileTreeRef mNode;
    };
    static const BrowserItem* browserItem(korvo::ui::Item item) { return static_cast<const BrowserItem*>(item); }
    // The node of a node item; null for other items.
    static CAFileTree* nodeOfItem(korvo::ui::Item item);

    // Posted when the selected row changes; object: the browser.
    static constexpr std::string_view selectionDidChangeNotification = "CAFileBrowserSelectionDidChangeNotification";

    // Root keys: a location that names a domain's root folder.
    static constexpr std::string_view kRootUser = "CARootUserDirectory";
    static constexpr std::string_view kRootLocal = "CARootLocalDirectory";
    static constexpr std::string_view kRootNetwork = "CARootNetworkDirectory";
    // Where to write or look: a root key or an item of the browser.
    struct Location {
        std::string rootKey;
        korvo::ui::Item item = nullptr;
        static Location root(std::string_view key) { return {std::string(key), nullptr}; }
        static Location of(korvo::ui::Item item) { return {{}, item}; }
    };

    // Shows nothing until the library installs a file object.
    CAFileBrowser(QWidget* parent, bool scanNetwork);
    ~CAFileBrowser() override;

    bool scansNetworkForFiles() const { return mScanNetworkForFiles; }
    const korvo::ui::ActionTable* actionTable() const override;

    // The file name (without extension) a name is saved under; nothing for
    // an empty name.
    std::optional<std::string> fileNameForName(std::string_view name) const;

    // --- for the libraries and their callers
    // The folder that holds the item: a file's folder, a folder's own path;
    // nothing for other items ("show in the file viewer").
    std::optional<std::filesystem::path> URLForItem(korvo::ui::Item item) const;
    // The item's file read through the file object; null for other items,
    // folders and files that cannot be read.
    korvo::core::Ref<korvo::core::Value> readPropertyListForItem(korvo::ui::Item item);
    // Whether the folder writePropertyList would write into for the location
    // holds a file of that name and the kind's extension.
    bool presetName(std::string_view name, const Location& location);
    // The save hook: answers false and does nothing here.
    virtual bool savePresetWithName(std::string_view name, const Location& location);
    // A folder of that name in the location (a root key or a folder row), then
    // a rescan; false when the location is no folder or the creation fails.
    bool createDirectory(std::string_view name, const Location& location);
    // The visible rows in order, each as [title, expanded] (the rows with a
    // title); setExpandedItems re-expands rows from such a list by title.
    korvo::core::Ref<korvo::core::Array> expandedItems() const;
    void setExpandedItems(const korvo::core::Array* list);
    // Rebuilds the file object; nothing here (each library replaces its own).
    virtual void rescanFiles() {}

    // The row activated now (the selected one), as a double click does.
    void activateSelectedRow();

    // --- hooks of the libraries
    virtual bool itemWasActivated(korvo::ui::Item item) { return true; }
    virtual std::string fileExtension() const { return {}; }
    virtual std::string nameKeyString() const { return {}; }
    virtual bool shouldAllowItemRenaming(korvo::ui::Item item) { return true; }

    // --- renaming and repair
    // The last path component without its extension, or nothing.
    std::optional<std::string> filenameForNode(const CAFileTree* node) const;
    // The display name the file object gives the node, or nothing.
    std::optional<std::string> presetNameForNode(const CAFileTree* node) const;
    // Writes the name under "name" into the node's file (the file name stays).
    void renamePreset(const CAFileTree* node, const std::string& name);
    // The repair of the row chosen through the context menu.
    void renamePresetAsFileName();
    // The row whose context menu was asked for; null when none is offered.
    korvo::ui::Menu* menuForRow(int row) override;
    // Starts the slow-click rename of the selected row, as a click left
    // alone for a second at `screenPosition` does.
    void handleBrowserClickOffloaded(QPoint screenPosition);

    // --- outline data source and delegate
    int numberOfChildren(korvo::ui::Item item) override;
    korvo::ui::Item child(int index, korvo::ui::Item item) override;
    bool isExpandable(korvo::ui::Item item) override;
    QVariant objectValue(const std::string& column, korvo::ui::Item item) override;
    void setObjectValue(const QVariant& value, const std::string& column, korvo::ui::Item item) override;
    bool shouldEdit(const std::string& column, korvo::ui::Item item) override { return false; }
    // Posts selectionDidChangeNotification (object: the browser).
    void selectionDidChange() override;
    std::optional<QFont> font(const std::string& column, korvo::ui::Item item) override;
    void clicked(int row) override;
    bool keyDownInOutline(const korvo::ui::KeyEvent& event) override;
    void editingDidEnd(int movement, const QString& text, const std::string& column, korvo::ui::Item item) override;

    // The title a row shows (a domain root's localized name, else the
    // display name; empty when the name cannot be read).
    virtual std::string titleOfItem(korvo::ui::Item item);
    // The row's font size: the small system font less 1.5 points.
    static double fontHeight();

protected:
    // Writes the list as "<name>.<extension>" into the location's folder (a
    // file row stands for its folder); false when there is no such folder or
    // the file object refuses or fails. The library rescans afterwards.
    bool writePropertyList(const korvo::core::Value& list, std::string_view name, const Location& location);
    // Installs a file object (the library keeps it) and rebuilds the roots;
    // the expanded rows and the selected row kept by unsetCAFileHandlingObject
    // come back.
    void setCAFileHandlingObject(CAFileHandling* handler);
    // Keeps the expanded rows and the selected row, then forgets the file
    // object and shows no rows until the next one is installed (called just
    // before a library deletes it, and with it any rows of its own).
    void unsetCAFileHandlingObject();
    bool isDetached() const { return mDetached; }
    CAFileHandling* CAFileHandlingObject() const { return mFileHandler; }
    void setTitle(const std::string& title);
    const std::string& title() const { return mTitle; }
    // The node of a location: a root key's tree (prepared when missing) or a
    // node item's node; null otherwise.
    CAFileTree* privGetTreeFromItem(const Location& location);

    void setFileIsBeingRenamed(bool renaming) { mFileIsBeingRenamed = renaming; }
    bool fileIsBeingRenamed() const { return mFileIsBeingRenamed; }

private:
    const NodeItem* itemForNode(const CAFileTreeRef& node);
    bool isRootNode(const CAFileTree* node) const;
    void scheduleRescanForUnreadable(const CAFileTree* node);
    void renameNode(const CAFileTree* node, const std::string& newName);

    std::optional<std::string> mCachedRenameValue;
    CAFileHandling* mFileHandler = nullptr;
    std::vector<korvo::ui::Item> mBrowserTreeList;
    std::map<const CAFileTree*, std::unique_ptr<NodeItem>> mOutlineViewDataRetentionPool;
    bool mBrowserWasDoubleClicked = false;
    bool mKeysWerePressed = false;
    bool mFileIsBeingRenamed = false;
    bool mScanNetworkForFiles = false;
    bool mDetached = false;
    CAFileTreeRef mPresetToRename;
    std::optional<std::string> mPresetFileName;
    korvo::core::Ref<korvo::core::Array> mCachedOpenItemsState;
    std::int32_t mCachedSelectedRow = 0;
    std::string mTitle;
    // Files found unreadable that asked for a rescan once already: a file that
    // stays damaged does not ask again.
    std::set<std::filesystem::path> mUnreadableRescanned;
    std::unique_ptr<korvo::ui::Menu> mContextMenu;
    std::unique_ptr<korvo::app::Timer> mSlowClickTimer;
    korvo::app::LifetimeGuard mGuard;
};
