/*
 * Shows the tree of an OutlineDataSource in a QTreeView. OutlineModel caches one node per item and
 * asks the source for a node's children the first time they are needed, while cell values are read
 * from the source at each request. The public methods speak in visible row numbers and item
 * handles, and turn both into model indexes by walking the tree's visible rows. Mouse, key and
 * editor events pass through DragFilter, OutlineEventFilter and OutlineItemDelegate, which share
 * the view's state such as `editing_` and `forcedEdit_`. A reload frees nodes, so no index or node
 * pointer may be kept across one. TableView reuses all this by presenting row numbers as items.
 */
#include "platform/ui/OutlineView.h"

#include "platform/ui/DragSession.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>

namespace korvo::ui {

// The Qt model over the data source: a cache of the items asked for so far.
class OutlineModel : public QAbstractItemModel {
public:
    // Model indexes carry the address of a Node, so a node must stay where it is while indexes to
    // it are in use. Holding children by unique_ptr ensures that: growing or moving the vector
    // moves the pointers and not the nodes.
    struct Node {
        Item item = nullptr;
        Node* parent = nullptr;
        int row = 0;
        bool loaded = false;
        std::vector<std::unique_ptr<Node>> children;
    };

    explicit OutlineModel(OutlineView& view) : view_(view) { root_.loaded = false; }

    // Frees every node, after which all earlier indexes and Node pointers dangle. The tree forgets
    // expansion and selection with them; reloadData() is the caller that saves and restores both.
    void reset()
    {
        beginResetModel();
        root_.children.clear();
        root_.loaded = false;
        endResetModel();
    }

    // Replaces the children of one node while the node itself, and so its index, stays valid. With
    // 3 children before and 5 after, the tree is told of the removal of rows 0 to 2 and then of
    // the insertion of rows 0 to 4. The children are new nodes even for the same items, so
    // expansion and selection below this node are lost.
    void reloadNode(Node* node)
    {
        const QModelIndex index = indexOf(node);
        if (!node->children.empty()) {
            beginRemoveRows(index, 0, int(node->children.size()) - 1);
            node->children.clear();
            endRemoveRows();
        }
        // Cleared only after endRemoveRows(): a view that asks for the row count during the
        // removal then gets 0, where an unloaded node would fetch its new children unannounced.
        node->loaded = false;
        load(node);
        if (!node->children.empty()) {
            // Announce the new rows.
            std::vector<std::unique_ptr<Node>> kids = std::move(node->children);
            // load() has already filled the node, but Qt expects the old count until
            // beginInsertRows() has been called. The new nodes are therefore set aside and put
            // back between the two calls; `loaded` stays true, so a count asked for in between
            // answers 0 and does not load again.
            node->children.clear();
            beginInsertRows(index, 0, int(kids.size()) - 1);
            node->children = std::move(kids);
            endInsertRows();
        }
        // The item's own cells may have changed too. The root has no cells and no valid index, so
        // it is left out.
        if (node != &root_)
            emit dataChanged(index, index.siblingAtColumn(columnCount() - 1));
    }

    // Looks through the top level and every expanded item (loading them as
    // needed), as the rows a user can see.
    Node* find(Item item, Node* from = nullptr) const
    {
        // The search is depth first and the first match wins. The root is never compared with the
        // item, so looking for null does not answer the root.
        Node* n = from ? from : &root_;
        if (n != &root_ && n->item == item)
            return n;
        if (n == &root_ || view_.tree_->isExpanded(indexOf(n)))
            load(n);
        // Also goes through the children of a collapsed node when they were loaded earlier, so an
        // item that is found need not be visible.
        for (const auto& c : n->children)
            if (Node* f = find(item, c.get()))
                return f;
        return nullptr;
    }

    QModelIndex indexOf(const Node* node, int column = 0) const
    {
        // Qt's invalid index stands for the root, here and in nodeOf(), which does the reverse.
        if (!node || node == &root_)
            return {};
        return createIndex(node->row, column, const_cast<Node*>(node));
    }

    Node* nodeOf(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : const_cast<Node*>(&root_);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        Node* p = nodeOf(parent);
        // Loading happens inside const queries, so merely asking for an index can call the data
        // source.
        load(p);
        if (row < 0 || row >= int(p->children.size()) || column < 0 || column >= columnCount())
            return {};
        return createIndex(row, column, p->children[std::size_t(row)].get());
    }

    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid())
            return {};
        return indexOf(nodeOf(child)->parent);
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // By Qt's convention only the cells of column 0 have children; the others must answer 0.
        if (parent.column() > 0)
            return 0;
        Node* p = nodeOf(parent);
        load(p);
        return int(p->children.size());
    }

    // At least one column is reported even before addColumn(). With zero columns index() would
    // refuse column 0, and the row walks, which start at index(0, 0), would find no rows.
    int columnCount(const QModelIndex& = {}) const override { return std::max(1, view_.numberOfColumns()); }

    // For an item this asks isExpandable() and does not load the children, so the tree can draw
    // its expander while the item stays closed. Only the root is answered by counting.
    bool hasChildren(const QModelIndex& parent) const override
    {
        Node* p = nodeOf(parent);
        if (p == &root_)
            return rowCount(parent) > 0;
        if (parent.column() > 0 || !view_.source_)
            return false;
        return view_.source_->isExpandable(p->item);
    }

    CellType cellType(const QModelIndex& index) const
    {
        return view_.delegate_ ? view_.delegate_->cellType(view_.columnIdentifier(index.column()), nodeOf(index)->item)
                               : CellType::text;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || !view_.source_)
            return {};
        const std::string column = view_.columnIdentifier(index.column());
        Item item = nodeOf(index)->item;
        // A cell answers either a text or a check state, and an empty value for the other role.
        // The tree draws a box wherever the check state is a valid value, so a text cell must not
        // give one.
        const bool box = cellType(index) == CellType::checkBox;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return box ? QVariant() : view_.source_->objectValue(column, item);
        case Qt::CheckStateRole:
            return box ? QVariant(view_.source_->objectValue(column, item).toBool() ? Qt::Checked : Qt::Unchecked)
                       : QVariant();
        case Qt::FontRole:
            if (view_.delegate_)
                if (auto f = view_.delegate_->font(column, item))
                    return *f;
            // An empty value leaves the choice to the tree's defaults, as it does for the two
            // colours below.
            return {};
        case Qt::ForegroundRole:
            if (view_.delegate_)
                if (auto c = view_.delegate_->textColor(column, item))
                    return *c;
            return {};
        case kCellColorRole:
            if (view_.delegate_)
                if (auto c = view_.delegate_->cellColor(column, item))
                    return *c;
            return {};
        default: return {};
        }
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || !view_.source_)
            return false;
        const std::string column = view_.columnIdentifier(index.column());
        Item item = nodeOf(index)->item;
        // Only Qt::Checked is written as true; unchecked and partially checked both become false.
        if (role == Qt::CheckStateRole)
            view_.source_->setObjectValue(QVariant(value.toInt() == Qt::Checked), column, item);
        else if (role == Qt::EditRole)
            view_.source_->setObjectValue(value, column, item);
        else
            return false;
        // No value is cached here: the signal makes the tree read the cell again through data(),
        // so it shows what the data source kept, even if that differs from what was entered.
        emit dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        const std::string column = view_.columnIdentifier(index.column());
        // A cell may be edited when the delegate allows it or when editColumn() is opening exactly
        // this cell. The second case overrides the delegate for one edit only, since `forcedEdit_`
        // is cleared when the editor closes.
        const bool editable = (view_.delegate_ && view_.delegate_->shouldEdit(column, nodeOf(index)->item))
                              || (view_.forcedEdit_.isValid() && QModelIndex(view_.forcedEdit_) == index);
        // A check box is toggled and never opened in an editor, so even a forced edit adds no
        // ItemIsEditable to it.
        if (cellType(index) == CellType::checkBox) {
            if (editable)
                f |= Qt::ItemIsUserCheckable;
        } else if (editable) {
            f |= Qt::ItemIsEditable;
        }
        return f;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The bound is numberOfColumns() and not columnCount(), which reports one column even when
        // `columns_` is empty.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < view_.numberOfColumns())
            return QString::fromStdString(view_.columns_[std::size_t(section)].title);
        return {};
    }

private:
    // Fills the children once per node. Without a data source the node stays unloaded, so it is
    // still asked for when one is present.
    void load(Node* node) const
    {
        if (node->loaded || !view_.source_)
            return;
        // Set before the data source is called: should the source come back into the model while
        // it answers, the node is not loaded a second time.
        node->loaded = true;
        const int n = view_.source_->numberOfChildren(node == &root_ ? nullptr : node->item);
        for (int i = 0; i < n; ++i) {
            auto c = std::make_unique<Node>();
            c->item = view_.source_->child(i, node == &root_ ? nullptr : node->item);
            c->parent = node;
            c->row = i;
            node->children.push_back(std::move(c));
        }
    }

    OutlineView& view_;
    // Mutable because the const queries of QAbstractItemModel load nodes on demand.
    mutable Node root_;
};

// Pointer drags out of the rows and Qt drops onto them, on the viewport.
class OutlineView::DragFilter : public QObject {
public:
    // Owned by the tree, so the filter goes when the view's destructor deletes the tree.
    explicit DragFilter(OutlineView& view) : QObject(view.tree_), view_(view) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Arms a drag, which starts only once the pointer has moved far enough. The press is
            // passed on, so the tree selects the row first and the drag then takes the selection
            // as it stands.
            pressed_ = e->button() == Qt::LeftButton && view_.dragMask_ != drag::none;
            start_ = e->position().toPoint();
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // The distance is the sum of the horizontal and vertical moves. With a start distance
            // of 10, a move by (6, 5) gives 11 and starts the drag; one by (6, 3) gives 9 and goes
            // on to the tree.
            if (!pressed_ || !(e->buttons() & Qt::LeftButton)
                || (e->position().toPoint() - start_).manhattanLength() < QApplication::startDragDistance())
                return false;
            // Disarmed before the drag runs, so later moves start no second drag until the next
            // press.
            pressed_ = false;
            if (auto pasteboard = view_.pasteboardForRows(view_.selectedRows()))
                runDrag(view_.tree_->viewport(), *pasteboard, view_.dragMask_);
            return true;
        }
        case QEvent::MouseButtonRelease: pressed_ = false; return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events. The
            // data source is asked again at each move, since its answer may depend on the row.
            auto* e = static_cast<QDragMoveEvent*>(event);
            const Pasteboard pasteboard(*e->mimeData());
            const DragOperation op =
                view_.validateDropOnRow(pasteboard, rowAt(e->position().toPoint()), sourceOf(*e), maskOf(*e));
            if (op == drag::none) {
                e->ignore();
            } else {
                e->setDropAction(qtActionFromOperation(op));
                e->accept();
            }
            // Taken even when refused: otherwise the tree's own drop handling would run and could
            // change the answer.
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const Pasteboard pasteboard(*e->mimeData());
            if (view_.dropOnRow(pasteboard, rowAt(e->position().toPoint()), sourceOf(*e), maskOf(*e)))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        default: return false;
        }
    }

private:
    // A drag this process runs delivers events it made itself, which name no
    // source (Qt fills that in only for its own drags): the source and the
    // exact mask are the running drag's.
    static QObject* sourceOf(const QDropEvent& e)
    {
        QObject* running = detail::currentDragSource();
        return running ? running : e.source();
    }
    static DragOperation maskOf(const QDropEvent& e)
    {
        return detail::currentDragMask().value_or(maskFromQtActions(e.possibleActions()));
    }

    // Gives -1 outside the rows, which the drop methods read as the root.
    int rowAt(QPoint p) const
    {
        const QModelIndex i = view_.tree_->indexAt(p);
        return i.isValid() ? view_.rowForItem(view_.model_->nodeOf(i)->item) : -1;
    }

    OutlineView& view_;
    bool pressed_ = false;
    QPoint start_;
};

// Tells the outline's delegate how the editing of a cell ended, before the
// edited text is written back.
class OutlineItemDelegate : public QStyledItemDelegate {
public:
    OutlineItemDelegate(OutlineView& view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Qt may create no editor, in which case the cell is not being edited. editColumn() relies
        // on this flag to learn whether its edit began.
        view_.editing_ = editor != nullptr;
        return editor;
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        view_.editing_ = false;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Taken and reset at once, so that the next edit does not start with this one's key. After
        // a Tab the delegate hears textMovement::tab and the field is back at `other`.
        const int movement = movement_;
        movement_ = textMovement::other;
        if (view_.delegate_)
            if (auto* line = qobject_cast<QLineEdit*>(editor))
                view_.delegate_->editingDidEnd(movement, line->text(), view_.columnIdentifier(index.column()),
                                               view_.model_->nodeOf(index)->item);
        QStyledItemDelegate::setModelData(editor, model, index);
    }

protected:
    // Notes the key before the base class sees it, because the base may commit the text within
    // this very call and setModelData() then reads `movement_`.
    bool eventFilter(QObject* editor, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter: movement_ = textMovement::returnKey; break;
            case Qt::Key_Tab: movement_ = textMovement::tab; break;
            case Qt::Key_Backtab: movement_ = textMovement::backtab; break;
            case Qt::Key_Escape:
                movement_ = textMovement::other;
                // Escape closes the editor without a commit, so setModelData() does not run and
                // the delegate has to be told here. The cell is not known at this point, hence no
                // column and a null item.
                if (view_.delegate_)
                    if (auto* line = qobject_cast<QLineEdit*>(editor))
                        view_.delegate_->editingDidEnd(textMovement::cancel, line->text(), {}, nullptr);
                break;
            default: break;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // An edit that ends by losing focus has no movement key, so a key noted earlier must
            // not be reported for it.
            movement_ = textMovement::other;
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }

private:
    OutlineView& view_;
    mutable int movement_ = textMovement::other;
};

// Key presses reaching the tree go to the outline's delegate first. A key
// that a cell's open editor left unused (the Return that ends the edit) also
// travels up to the tree: it was typed into the editor, not into the outline,
// so the delegate does not hear of it.
class OutlineEventFilter : public QObject {
public:
    OutlineEventFilter(OutlineView& view, QObject* parent) : QObject(parent), view_(view) {}

protected:
    // Returning true keeps the key from the tree, so a key the delegate takes neither moves the
    // selection nor starts an edit.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && view_.delegate_ && !fromEditor())
            if (view_.delegate_->keyDownInOutline(KeyEvent::fromQt(*static_cast<QKeyEvent*>(event))))
                return true;
        return QObject::eventFilter(watched, event);
    }

private:
    // While a cell is edited the editor holds the keyboard; a key press the
    // tree receives without having the focus came up from the editor.
    bool fromEditor() const { return view_.editing_ && !view_.tree_->hasFocus(); }

    OutlineView& view_;
};

// The model refers back to this view and reads `tree_` and `columns_` through it. The connections
// below use the tree as their context, so they end when the tree is deleted.
OutlineView::OutlineView(QWidget* parent) : View(parent), tree_(new QTreeView(this)), model_(new OutlineModel(*this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    model_->setParent(tree_);
    tree_->setModel(model_);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // setModel() gives the tree a new selection model, so this connection has to come after it and
    // would have to be made again if the model were ever set anew.
    QObject::connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, tree_, [this] {
        if (delegate_)
            delegate_->selectionDidChange();
    });
    QObject::connect(tree_, &QTreeView::expanded, tree_, [this](const QModelIndex& i) {
        if (delegate_)
            delegate_->itemDidExpand(model_->nodeOf(i)->item);
    });
    QObject::connect(tree_, &QTreeView::collapsed, tree_, [this](const QModelIndex& i) {
        if (delegate_)
            delegate_->itemDidCollapse(model_->nodeOf(i)->item);
    });
    QObject::connect(tree_, &QTreeView::doubleClicked, tree_, [this](const QModelIndex&) {
        if (!doubleAction_.empty())
            sendAction(doubleAction_, doubleTarget_, Sender{this, nullptr});
    });
    QObject::connect(tree_, &QTreeView::clicked, tree_, [this](const QModelIndex& i) {
        if (delegate_)
            delegate_->clicked(rowForItem(model_->nodeOf(i)->item));
    });
    auto* itemDelegate = new OutlineItemDelegate(*this, tree_);
    tree_->setItemDelegate(itemDelegate);
    // Ends the permission given by editColumn(), so the user cannot reopen a cell that the
    // delegate does not let him edit.
    QObject::connect(itemDelegate, &QAbstractItemDelegate::closeEditor, tree_, [this] { forcedEdit_ = QPersistentModelIndex(); });
    tree_->installEventFilter(new OutlineEventFilter(*this, tree_));
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area such as the tree this position is in viewport coordinates, which is why
    // the viewport maps it to the screen.
    QObject::connect(tree_, &QWidget::customContextMenuRequested, tree_, [this](const QPoint& p) {
        popUpContextMenu(rowAtPoint(p), tree_->viewport()->mapToGlobal(p));
    });
}

OutlineView::~OutlineView()
{
    // The tree goes first, while this view is whole; it asks no one on its way.
    source_ = nullptr;
    delegate_ = nullptr;
    doubleAction_.clear();
    // Left to QWidget's destructor, the tree would be deleted after `columns_` and the other
    // members were gone, while its model and filters still refer to them. With the source and
    // delegate null, whatever Qt asks during the deletion returns early.
    delete tree_;
}

void OutlineView::addColumn(const std::string& identifier, const std::string& title, double width)
{
    columns_.push_back({identifier, title});
    // A full reset, which unlike reloadData() does not restore expansion or selection.
    model_->reset();
    // Must follow the reset, as the header knows the new section only from then on. The third
    // column added, for example, is section 2.
    tree_->setColumnWidth(int(columns_.size()) - 1, int(width));
}

void OutlineView::setColumnTitle(int column, const std::string& title)
{
    if (column < 0 || column >= int(columns_.size()))
        return;
    columns_[std::size_t(column)].title = title;
    emit model_->headerDataChanged(Qt::Horizontal, column, column);
}

std::string OutlineView::columnIdentifier(int column) const
{
    // Out-of-range columns are expected: the model reports column 0 before any column has been
    // added.
    return (column >= 0 && column < int(columns_.size())) ? columns_[std::size_t(column)].identifier : std::string();
}

int OutlineView::columnWithIdentifier(const std::string& identifier) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].identifier == identifier)
            return int(i);
    return -1;
}

void OutlineView::setDataSource(OutlineDataSource* source)
{
    // A null source empties the view, since load() adds no nodes without one.
    source_ = source;
    reloadData();
}

void OutlineView::reloadData()
{
    // Keep what is expanded and selected, by item, across the reload.
    std::vector<Item> expanded;
    // The items are collected top to bottom, so a parent comes before its children. That order
    // matters below: find() loads only under expanded nodes, so with A holding B, A has to be
    // expanded again before B can be found.
    for (int r = 0; r < numberOfRows(); ++r)
        if (isItemExpanded(itemAtRow(r)))
            expanded.push_back(itemAtRow(r));
    std::vector<Item> selected;
    for (int r : selectedRows())
        selected.push_back(itemAtRow(r));
    // The delegate hears nothing of the selection being dropped and restored, including the row
    // ensureSelection() may pick, as the blocker lives to the end of the method. It covers the
    // selection model only: the tree still reports each item expanded again.
    const QSignalBlocker quiet(tree_->selectionModel());
    model_->reset();
    for (Item i : expanded)
        expandItem(i);
    bool first = true;
    // The first item that still exists replaces the selection and the later ones extend it: for
    // rows 2 and 4, selectRow(2, false) and then selectRow(4, true). Items that did not come back
    // give -1 and are skipped.
    for (Item i : selected)
        if (int r = rowForItem(i); r >= 0) {
            selectRow(r, !first);
            first = false;
        }
    ensureSelection();
}

void OutlineView::reloadItem(Item item, bool children)
{
    // A null item means the root, which is always reloaded with its children. An item that find()
    // does not reach is ignored.
    OutlineModel::Node* node = item ? model_->find(item) : model_->nodeOf({});
    if (!node)
        return;
    if (children || !item) {
        model_->reloadNode(node);
    } else {
        const QModelIndex i = model_->indexOf(node);
        // Only the structure is cached, so announcing the change is enough to have the row's
        // values read again.
        emit model_->dataChanged(i, i.siblingAtColumn(model_->columnCount() - 1));
    }
    ensureSelection();
}

// Steps through the visible rows, entering expanded items and passing over collapsed ones. With A
// expanded over B and C and followed by D, the rows are A 0, B 1, C 2 and D 3; once A is
// collapsed, D is row 1. The other row methods repeat this walk, so their numbers agree, and each
// call costs time in proportion to the rows.
int OutlineView::numberOfRows() const
{
    int n = 0;
    for (QModelIndex i = model_->index(0, 0, {}); i.isValid(); i = tree_->indexBelow(i))
        ++n;
    return n;
}

Item OutlineView::itemAtRow(int row) const
{
    int n = 0;
    for (QModelIndex i = model_->index(0, 0, {}); i.isValid(); i = tree_->indexBelow(i), ++n)
        if (n == row)
            return model_->nodeOf(i)->item;
    // A row outside the range gives null, the same value that stands for the root.
    return nullptr;
}

int OutlineView::rowForItem(Item item) const
{
    int n = 0;
    for (QModelIndex i = model_->index(0, 0, {}); i.isValid(); i = tree_->indexBelow(i), ++n)
        if (model_->nodeOf(i)->item == item)
            return n;
    return -1;
}

int OutlineView::levelForItem(Item item) const
{
    const OutlineModel::Node* node = model_->find(item);
    if (!node)
        return -1;
    int level = 0;
    // Counts the ancestors below the root, the one node without a parent. For a top-level item the
    // loop stops at once with 0; for a child of one it counts that parent and gives 1.
    for (const OutlineModel::Node* p = node->parent; p && p->parent; p = p->parent)
        ++level;
    return level;
}

int OutlineView::levelForRow(int row) const { return levelForItem(itemAtRow(row)); }

void OutlineView::expandItem(Item item, bool children)
{
    if (OutlineModel::Node* node = model_->find(item)) {
        const QModelIndex i = model_->indexOf(node);
        // The recursive form opens all levels below the item and so loads its whole subtree from
        // the data source.
        if (children)
            tree_->expandRecursively(i);
        else
            tree_->expand(i);
    }
}

void OutlineView::collapseItem(Item item)
{
    if (OutlineModel::Node* node = model_->find(item))
        tree_->collapse(model_->indexOf(node));
}

bool OutlineView::isItemExpanded(Item item) const
{
    OutlineModel::Node* node = model_->find(item);
    return node && tree_->isExpanded(model_->indexOf(node));
}

// The rows come in ascending order, whatever the order they were selected in, so selectedRow()
// answers the topmost one. Selected items under a collapsed parent are not visible and are left
// out.
std::vector<int> OutlineView::selectedRows() const
{
    std::vector<int> rows;
    int n = 0;
    for (QModelIndex i = model_->index(0, 0, {}); i.isValid(); i = tree_->indexBelow(i), ++n)
        if (tree_->selectionModel()->isRowSelected(i.row(), i.parent()))
            rows.push_back(n);
    return rows;
}

int OutlineView::selectedRow() const
{
    const auto rows = selectedRows();
    return rows.empty() ? -1 : rows.front();
}

void OutlineView::selectRow(int row, bool extend)
{
    int n = 0;
    for (QModelIndex i = model_->index(0, 0, {}); i.isValid(); i = tree_->indexBelow(i), ++n)
        if (n == row) {
            // The current row first: the delegate hears of the selection and
            // may reload the rows, after which `i` points at nothing.
            tree_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
            tree_->selectionModel()->select(i, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect)
                                                   | QItemSelectionModel::Rows);
            // The walk must stop here, since `i` may be dead after the delegate was notified. A
            // row outside the range never gets this far and leaves the selection as it was.
            return;
        }
}

void OutlineView::deselectAll() { tree_->selectionModel()->clearSelection(); }

void OutlineView::ensureSelection()
{
    // selectRow() notifies the delegate when this runs outside reloadData(), so a delegate can
    // hear of a selection the user did not make.
    if (!allowsEmpty_ && selectedRows().empty() && numberOfRows() > 0)
        selectRow(0);
}

void OutlineView::setAllowsMultipleSelection(bool on)
{
    tree_->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void OutlineView::setUsesAlternatingRowBackgroundColors(bool on) { tree_->setAlternatingRowColors(on); }

void OutlineView::editColumn(int column, int row)
{
    int n = 0;
    for (QModelIndex i = model_->index(0, 0, {}); i.isValid(); i = tree_->indexBelow(i), ++n)
        if (n == row) {
            const QModelIndex cell = i.siblingAtColumn(column);
            // Set before edit(), because the tree consults flags() there and opens the cell only
            // if it is editable.
            forcedEdit_ = cell;
            tree_->setCurrentIndex(cell);
            tree_->edit(cell); // Qt's line editor starts with its text selected
            // No editor opened, as for a check box, so closeEditor will not come to clear the
            // permission.
            if (!isEditing())
                forcedEdit_ = QPersistentModelIndex();
            return;
        }
}

bool OutlineView::isEditing() const { return editing_; }

int OutlineView::rowAtPoint(QPoint viewportPoint) const
{
    const QModelIndex at = tree_->indexAt(viewportPoint);
    return at.isValid() ? rowForItem(model_->nodeOf(at)->item) : -1;
}

MenuItem* OutlineView::popUpContextMenu(int row, QPoint globalPosition)
{
    // The delegate is asked for row -1 as well, so it can offer a menu for the empty area.
    Menu* menu = delegate_ ? delegate_->menuForRow(row) : nullptr;
    return menu ? menu->popUp(globalPosition) : nullptr;
}

void OutlineView::setDoubleAction(Responder* target, std::string action)
{
    doubleTarget_ = target;
    doubleAction_ = std::move(action);
}

void OutlineView::setCell(const std::string& column, QAbstractItemDelegate* cell)
{
    const int c = columnWithIdentifier(column);
    // The column must have been added before. On this early return the cell has not been adopted
    // and still belongs to the caller.
    if (c < 0 || !cell)
        return;
    // Qt does not take ownership of a column's delegate, so the tree is made its parent.
    cell->setParent(tree_);
    tree_->setItemDelegateForColumn(c, cell);
}

QObject* OutlineView::dragSourceObject() const { return tree_->viewport(); }

void OutlineView::registerForDraggedTypes(std::vector<std::string> types)
{
    dragTypes_ = std::move(types);
    // The filter is installed once, on the viewport, where the tree's mouse and drop events
    // arrive. Later calls only replace the types, and an empty list turns drops off.
    if (!dragFilter_) {
        dragFilter_ = new DragFilter(*this);
        tree_->viewport()->installEventFilter(dragFilter_);
    }
    tree_->viewport()->setAcceptDrops(!dragTypes_.empty());
}

std::unique_ptr<Pasteboard> OutlineView::pasteboardForRows(const std::vector<int>& rows)
{
    if (!source_ || rows.empty())
        return nullptr;
    std::vector<Item> items;
    // Rows outside the range are skipped. The answer is null when none remain or when the data
    // source refuses to write them.
    for (int r : rows)
        if (r >= 0 && r < numberOfRows())
            items.push_back(itemAtRow(r));
    auto pasteboard = std::make_unique<Pasteboard>();
    if (items.empty() || !source_->writeItems(items, *pasteboard))
        return nullptr;
    return pasteboard;
}

DragOperation OutlineView::validateDropOnRow(const Pasteboard& pasteboard, int row, QObject* source,
                                             DragOperation sourceMask)
{
    if (!source_ || !pasteboard.availableType(dragTypes_))
        return drag::none;
    // The info points at the caller's pasteboard, which may live only for the current event, so a
    // data source must not keep it after the call. The child index -1 says the drop is on the item
    // itself and not between its children.
    const DraggingInfo info{&pasteboard, {}, sourceMask, source};
    return source_->validateDrop(info, row >= 0 ? itemAtRow(row) : nullptr, -1);
}

bool OutlineView::dropOnRow(const Pasteboard& pasteboard, int row, QObject* source, DragOperation sourceMask)
{
    // Validated again at the drop, which also ensures that `source_` is not null below.
    if (validateDropOnRow(pasteboard, row, source, sourceMask) == drag::none)
        return false;
    const DraggingInfo info{&pasteboard, {}, sourceMask, source};
    return source_->acceptDrop(info, row >= 0 ? itemAtRow(row) : nullptr, -1);
}

// --- Table ---------------------------------------------------------------------------

class TableView::Adapter : public OutlineDataSource {
public:
    // Null gives a table without rows. Drag and drop are not passed on to the table source, so the
    // refusing defaults of OutlineDataSource apply.
    TableDataSource* table = nullptr;
    int numberOfChildren(Item item) override { return (!item && table) ? table->numberOfRows() : 0; }
    // The handle is the row number plus one, because null already means the root: row 0 becomes 1,
    // and rowOfItem() takes the one off again. It is a number and must never be dereferenced. A
    // reload therefore keeps the selection by position: row 3 stays selected even when other data
    // has moved into it.
    Item child(int index, Item) override { return reinterpret_cast<Item>(std::intptr_t(index) + 1); }
    bool isExpandable(Item) override { return false; }
    QVariant objectValue(const std::string& column, Item item) override
    {
        return table ? table->objectValue(column, TableView::rowOfItem(item)) : QVariant();
    }
    void setObjectValue(const QVariant& value, const std::string& column, Item item) override
    {
        if (table)
            table->setObjectValue(value, column, TableView::rowOfItem(item));
    }
};

TableView::TableView(QWidget* parent) : OutlineView(parent), adapter_(std::make_unique<Adapter>())
{
    treeView()->setRootIsDecorated(false);
    treeView()->setItemsExpandable(false);
}

TableView::~TableView()
{
    // The adapter is destroyed before the base class, so the outline has to let go of it here. The
    // table source is dropped first, so that the reload this causes cannot reach it.
    adapter_->table = nullptr;
    setDataSource(nullptr);
}

void TableView::setTableDataSource(TableDataSource* source)
{
    // Set before setDataSource(), which reloads at once and asks the adapter for its rows.
    adapter_->table = source;
    setDataSource(adapter_.get());
}

} // namespace korvo::ui
