#pragma once
// Outline and table views: Qt item views over a data source that answers by
// item and column identifier, as the interface's data sources do.
//
// Items are opaque handles the data source hands out (null is the root);
// children are asked for when a row is first shown and again after
// reloadData() or reloadItem(). Rows are the visible rows, top to bottom.
// Each cell of a column is text unless the delegate makes it a check box for
// that row (a column may mix both). The delegate also decides which cells
// may be edited, gives per-row fonts, hears of selection changes, expansion,
// single clicks and key presses, gives a row's context menu, and hears how
// the editing of a cell ended (by Return, Tab, ...) before the edited value
// is written back.
//
// Threads. Main thread.

#include "platform/ui/Menu.h"
#include "platform/ui/View.h"

#include <QFont>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTreeView;

namespace korvo::ui {

using Item = const void*;

enum class CellType { text, checkBox };

// How the editing of a cell ended.
namespace textMovement {
inline constexpr int other = 0; // focus went elsewhere
inline constexpr int returnKey = 0x10;
inline constexpr int tab = 0x11;
inline constexpr int backtab = 0x12;
inline constexpr int cancel = 0x17; // Escape: nothing is written back
} // namespace textMovement

class OutlineDataSource {
public:
    virtual ~OutlineDataSource() = default;
    virtual int numberOfChildren(Item item) = 0;
    virtual Item child(int index, Item item) = 0;
    virtual bool isExpandable(Item item) { return numberOfChildren(item) > 0; }
    // A check-box cell reads its value as a boolean.
    virtual QVariant objectValue(const std::string& column, Item item) = 0;
    virtual void setObjectValue(const QVariant& value, const std::string& column, Item item) {}
};

class OutlineDelegate {
public:
    virtual ~OutlineDelegate() = default;
    virtual bool shouldEdit(const std::string& column, Item item) { return false; }
    virtual CellType cellType(const std::string& column, Item item) { return CellType::text; }
    virtual std::optional<QFont> font(const std::string& column, Item item) { return std::nullopt; }
    virtual void selectionDidChange() {}
    virtual void itemDidExpand(Item item) {}
    virtual void itemDidCollapse(Item item) {}
    // A single click on a row (after the click selected it).
    virtual void clicked(int row) {}
    // A key pressed in the outline; true takes it (the outline does not see it).
    virtual bool keyDownInOutline(const KeyEvent&) { return false; }
    // The context menu of a row (-1: outside the rows); null shows none.
    virtual Menu* menuForRow(int row) { return nullptr; }
    // Editing of a cell ended with a movement (textMovement) and the edited
    // text; for every movement but cancel, setObjectValue follows.
    virtual void editingDidEnd(int movement, const QString& text, const std::string& column, Item item) {}
};

class OutlineModel;

class OutlineView : public View {
public:
    explicit OutlineView(QWidget* parent = nullptr);
    ~OutlineView() override;

    void addColumn(const std::string& identifier, const std::string& title, double width = 100);
    void setColumnTitle(int column, const std::string& title);
    int numberOfColumns() const { return int(columns_.size()); }
    std::string columnIdentifier(int column) const;
    int columnWithIdentifier(const std::string& identifier) const;

    void setDataSource(OutlineDataSource* source);
    void setDelegate(OutlineDelegate* delegate) { delegate_ = delegate; }
    OutlineDataSource* dataSource() const { return source_; }
    OutlineDelegate* delegate() const { return delegate_; }

    // Asks the data source again for everything (keeping what is expanded
    // where the same items come back), or for one item (and its children).
    void reloadData();
    void reloadItem(Item item, bool children = false);

    int numberOfRows() const;
    Item itemAtRow(int row) const;
    int rowForItem(Item item) const; // -1 when not visible
    int levelForItem(Item item) const; // 0 for top-level items; -1 when unknown
    int levelForRow(int row) const;

    void expandItem(Item item, bool children = false);
    void collapseItem(Item item);
    bool isItemExpanded(Item item) const;

    int selectedRow() const; // -1 without selection
    std::vector<int> selectedRows() const;
    void selectRow(int row, bool extend = false);
    void deselectAll();
    void setAllowsMultipleSelection(bool on);
    // Without empty selection, a reload with rows keeps one row selected.
    void setAllowsEmptySelection(bool on) { allowsEmpty_ = on; }
    void setUsesAlternatingRowBackgroundColors(bool on);
    // Starts editing a cell, its text selected (also a cell the delegate does
    // not let the user edit by himself).
    void editColumn(int column, int row);
    bool isEditing() const;
    // The row at a point of the tree's viewport (-1 outside the rows).
    int rowAtPoint(QPoint viewportPoint) const;
    // Shows the row's context menu as a right click there does; answers the
    // chosen item (null when none was chosen or there is no menu).
    MenuItem* popUpContextMenu(int row, QPoint globalPosition);
    // The action sent on a double click (with the view as sender).
    void setDoubleAction(Responder* target, std::string action);

    QTreeView* treeView() const { return tree_; }

private:
    friend class OutlineModel;
    friend class OutlineItemDelegate;
    friend class OutlineEventFilter;
    struct Column {
        std::string identifier;
        std::string title;
    };
    void ensureSelection();

    std::vector<Column> columns_;
    OutlineDataSource* source_ = nullptr;
    OutlineDelegate* delegate_ = nullptr;
    QTreeView* tree_;
    OutlineModel* model_;
    bool allowsEmpty_ = true;
    Responder* doubleTarget_ = nullptr;
    std::string doubleAction_;
    QPersistentModelIndex forcedEdit_; // the cell editColumn opened
    bool editing_ = false;
};

// A table: a flat outline whose rows come from a row-based data source.
class TableDataSource {
public:
    virtual ~TableDataSource() = default;
    virtual int numberOfRows() = 0;
    virtual QVariant objectValue(const std::string& column, int row) = 0;
    virtual void setObjectValue(const QVariant& value, const std::string& column, int row) {}
};

class TableView : public OutlineView {
public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;
    void setTableDataSource(TableDataSource* source);
    // The row of a table item (items of a table are its rows).
    static int rowOfItem(Item item) { return int(reinterpret_cast<std::intptr_t>(item)) - 1; }

private:
    class Adapter;
    std::unique_ptr<Adapter> adapter_;
};

} // namespace korvo::ui
