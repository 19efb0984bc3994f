#pragma once
// Outline and table views: Qt item views over a data source that answers by
// item and column identifier, as the interface's data sources do.
//
// Items are opaque handles the data source hands out (null is the root);
// children are asked for when a row is first shown and again after
// reloadData() or reloadItem(). Rows are the visible rows, top to bottom.
// Each cell of a column is text unless the delegate makes it a check box for
// that row (a column may mix both). The delegate also decides which cells
// may be edited, gives per-row fonts, text colours and cell colours (which a
// column's own cell may draw, read under kCellColorRole), hears of selection
// changes, expansion, single clicks and key presses, gives a row's context
// menu, and hears how the editing of a cell ended (by Return, Tab, ...)
// before the edited value is written back.
//
// Dragging rows: once the view offers drags (setDraggingSourceOperationMask),
// pressing on selected rows and moving the pointer asks the data source to
// write those rows' items to a pasteboard, and drags it from the view's
// viewport (dragSourceObject). Drops of the registered types are offered to
// the data source on the row under the pointer (null: the root), with the
// source and operation mask of the drag: for a drag this process runs, the
// view it started from and the mask it offers.
//
// Threads. Main thread.

#include "platform/ui/Drag.h"
#include "platform/ui/Menu.h"
#include "platform/ui/View.h"

#include <QColor>
#include <QFont>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractItemDelegate;
class QTreeView;

namespace korvo::ui {

using Item = const void*;

enum class CellType { text, checkBox };

// The data role under which a cell finds the colour the delegate gives it.
inline constexpr int kCellColorRole = Qt::UserRole + 1;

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
    // Dragging: false refuses the drag.
    virtual bool writeItems(const std::vector<Item>& items, Pasteboard& pasteboard) { return false; }
    // Dropping on an item (null: the root; childIndex -1 for a drop on the
    // item itself): the operation it would perform, none to refuse.
    virtual DragOperation validateDrop(const DraggingInfo& info, Item item, int childIndex) { return drag::none; }
    virtual bool acceptDrop(const DraggingInfo& info, Item item, int childIndex) { return false; }
};

class OutlineDelegate {
public:
    virtual ~OutlineDelegate() = default;
    virtual bool shouldEdit(const std::string& column, Item item) { return false; }
    virtual CellType cellType(const std::string& column, Item item) { return CellType::text; }
    virtual std::optional<QFont> font(const std::string& column, Item item) { return std::nullopt; }
    virtual std::optional<QColor> textColor(const std::string& column, Item item) { return std::nullopt; }
    virtual std::optional<QColor> cellColor(const std::string& column, Item item) { return std::nullopt; }
    virtual void selectionDidChange() {}
    virtual void itemDidExpand(Item item) {}
    virtual void itemDidCollapse(Item item) {}
    // A single click on a row (after the click selected it).
    virtual void clicked(int row) {}
    // A key pressed in the outline; true takes it (the outline does not see it).
    // Keys typed into a cell's editor are the editor's: the Return that ends an
    // edit does not come here.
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

    // The cell that draws and edits a column (the view owns it).
    void setCell(const std::string& column, QAbstractItemDelegate* cell);

    // Drops of these types reach the data source.
    void registerForDraggedTypes(std::vector<std::string> types);
    const std::vector<std::string>& registeredDraggedTypes() const { return dragTypes_; }
    // What drags from this view offer (none: rows are not dragged).
    void setDraggingSourceOperationMask(DragOperation mask) { dragMask_ = mask; }
    // What drags from this view carry as their source.
    QObject* dragSourceObject() const;
    // A drag's two halves, as the pointer does them: the rows' items written
    // to a pasteboard (null when the data source refuses), and a drop on a
    // row (-1: the root) from a source (answers whether it was accepted).
    std::unique_ptr<Pasteboard> pasteboardForRows(const std::vector<int>& rows);
    DragOperation validateDropOnRow(const Pasteboard& pasteboard, int row, QObject* source,
                                    DragOperation sourceMask = drag::every);
    bool dropOnRow(const Pasteboard& pasteboard, int row, QObject* source, DragOperation sourceMask = drag::every);

    QTreeView* treeView() const { return tree_; }

private:
    class DragFilter;
    friend class DragFilter;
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
    std::vector<std::string> dragTypes_;
    DragOperation dragMask_ = drag::none;
    DragFilter* dragFilter_ = nullptr;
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
