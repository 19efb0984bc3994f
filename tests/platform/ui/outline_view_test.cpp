// Outline and table views over data sources: children asked lazily, levels
// and rows, per-row cell types in one column, edits written back, selection
// and reloads.
#include "platform/ui/Drag.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::ui;

namespace {

// Groups of commands; a command row has a check box in "on", a group row text.
struct Node {
    std::string name;
    bool on = false;
    std::vector<Node*> children;
};

class Bindings : public OutlineDataSource, public OutlineDelegate {
public:
    Bindings()
    {
        window = {"Window Navigation", false, {&mixer, &transport}};
        engine = {"Engine Settings", false, {&bypass}};
        roots = {&window, &engine};
    }
    int numberOfChildren(Item item) override
    {
        ++asked;
        return item ? int(node(item)->children.size()) : int(roots.size());
    }
    Item child(int index, Item item) override
    {
        return item ? node(item)->children[std::size_t(index)] : roots[std::size_t(index)];
    }
    QVariant objectValue(const std::string& column, Item item) override
    {
        if (column == "on")
            return node(item)->on;
        return QString::fromStdString(node(item)->name);
    }
    void setObjectValue(const QVariant& value, const std::string& column, Item item) override
    {
        if (column == "on")
            node(item)->on = value.toBool();
        else
            node(item)->name = value.toString().toStdString();
    }
    CellType cellType(const std::string& column, Item item) override
    {
        return column == "on" && node(item)->children.empty() ? CellType::checkBox : CellType::text;
    }
    bool shouldEdit(const std::string& column, Item item) override { return node(item)->children.empty(); }
    void selectionDidChange() override { ++selectionChanges; }

    static Node* node(Item i) { return static_cast<Node*>(const_cast<void*>(i)); }
    Node mixer{"Show Mixer", true, {}}, transport{"Show Transport", false, {}}, bypass{"Bypass All", false, {}};
    Node window, engine;
    std::vector<Node*> roots;
    int asked = 0;
    int selectionChanges = 0;
};

// Bindings that take a command dropped onto a group.
class DropBindings : public Bindings {
public:
    DragOperation validateDrop(const DraggingInfo& info, Item item, int) override
    {
        return info.pasteboard->propertyList("KRVTestPboardType") && item ? drag::copy : drag::none;
    }
    bool acceptDrop(const DraggingInfo&, Item item, int) override
    {
        droppedOn.push_back(node(item)->name);
        return true;
    }
    std::vector<std::string> droppedOn;
};
} // namespace

class UiOutlineViews : public korvo::test::OffscreenTest {};

TEST_F(UiOutlineViews, RowsLevelsAndPerRowCellTypes)
{
    Bindings data; // outlives the window, which is drawn once more as it goes
    Window w;
    w.setTitle("Key Bindings");
    auto* outline = new OutlineView(w.contentView());
    outline->setGeometry(0, 0, 480, 320);
    outline->addColumn("description", "Command", 240);
    outline->addColumn("on", "On", 40);
    outline->setDataSource(&data);
    outline->setDelegate(&data);
    w.show();

    EXPECT_EQ(outline->numberOfRows(), 2);
    outline->expandItem(&data.window);
    EXPECT_EQ(outline->numberOfRows(), 4);
    EXPECT_EQ(outline->itemAtRow(1), &data.mixer);
    EXPECT_EQ(outline->rowForItem(&data.engine), 3);
    EXPECT_EQ(outline->levelForItem(&data.transport), 1);
    EXPECT_EQ(outline->levelForRow(0), 0);
    EXPECT_TRUE(outline->isItemExpanded(&data.window));

    QAbstractItemModel* model = outline->treeView()->model();
    const QModelIndex group = model->index(0, 1);
    const QModelIndex mixer = model->index(0, 1, model->index(0, 0));
    // One column, two kinds of cell: text for the group, a check box for the command.
    EXPECT_FALSE(model->flags(group) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model->data(group, Qt::CheckStateRole).isNull());
    EXPECT_TRUE(model->flags(mixer) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model->data(mixer, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(model->setData(mixer, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(data.mixer.on);
    // Text edits go back to the data source; group names are not editable.
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->setData(model->index(1, 0, model->index(0, 0)), "Show Clock", Qt::EditRole));
    EXPECT_EQ(data.transport.name, "Show Clock");

    outline->selectRow(2);
    EXPECT_EQ(outline->selectedRow(), 2);
    EXPECT_GE(data.selectionChanges, 1);
    // A reload keeps expansion and selection of items that come back.
    data.window.children.push_back(&data.bypass);
    outline->reloadData();
    EXPECT_EQ(outline->numberOfRows(), 5);
    EXPECT_EQ(outline->selectedRow(), 2);
    outline->deselectAll();
    EXPECT_EQ(outline->selectedRow(), -1);
}

TEST_F(UiOutlineViews, EditingACellStartsWithItsTextSelected)
{
    Bindings data;
    Window w;
    auto* outline = new OutlineView(w.contentView());
    outline->setGeometry(0, 0, 400, 200);
    outline->addColumn("description", "Command", 240);
    outline->setDataSource(&data);
    outline->setDelegate(&data);
    w.show();
    QApplication::setActiveWindow(&w);
    outline->expandItem(&data.window);
    outline->editColumn(0, 1);
    QApplication::processEvents();
    auto* editor = outline->treeView()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Show Mixer");
    EXPECT_EQ(editor->selectedText(), "Show Mixer");
}

namespace {
class Mappings : public TableDataSource {
public:
    std::vector<std::string> rows{"Volume", "Pan", "Mute"};
    int numberOfRows() override { return int(rows.size()); }
    QVariant objectValue(const std::string& column, int row) override
    {
        return column == "mapping" ? QVariant(QString::fromStdString(rows[std::size_t(row)])) : QVariant(row);
    }
};
} // namespace

TEST_F(UiOutlineViews, TablesAreFlatAndCanRefuseAnEmptySelection)
{
    Mappings data;
    TableView table;
    table.addColumn("mapping", "Mapping");
    table.addColumn("data", "Data");
    table.setAllowsEmptySelection(false);
    table.setTableDataSource(&data);
    EXPECT_EQ(table.numberOfRows(), 3);
    EXPECT_EQ(TableView::rowOfItem(table.itemAtRow(2)), 2);
    EXPECT_EQ(table.selectedRow(), 0); // never empty
    EXPECT_EQ(table.treeView()->model()->data(table.treeView()->model()->index(1, 0)).toString(), "Pan");
    data.rows.pop_back();
    table.selectRow(1);
    table.reloadData();
    EXPECT_EQ(table.numberOfRows(), 2);
    EXPECT_EQ(table.selectedRow(), 1);
    data.rows.clear();
    table.reloadData();
    EXPECT_EQ(table.selectedRow(), -1);
}

// A drag let go over an outline view's rows reached the rows' widget without
// passing its event filters, where the outline view hears drags: rows that
// took drops refused every one made with the pointer.
TEST_F(UiOutlineViews, APointerDragOntoARowSkippedTheRowsFilterAndWasRefused)
{
    DropBindings data;
    Window w;
    w.setGeometry(100, 100, 300, 200);
    auto* outline = new OutlineView(w.contentView());
    outline->setGeometry(0, 0, 300, 200);
    outline->addColumn("description", "Command", 240);
    outline->setDataSource(&data);
    outline->registerForDraggedTypes({"KRVTestPboardType"});
    w.show();
    QApplication::processEvents(); // placed and painted before the pointer moves

    QWidget* rows = outline->treeView()->viewport();
    const QPoint engine = rows->mapTo(&w, outline->treeView()->visualRect(
                                               outline->treeView()->model()->index(1, 0)).center());
    Pasteboard pb;
    pb.declareTypes({"KRVTestPboardType"});
    pb.setPropertyList("KRVTestPboardType", *core::String::create("Bypass All"));
    QTimer::singleShot(20, &w, [&] { QTest::mouseMove(&w, engine + QPoint(0, 2)); });
    QTimer::singleShot(40, &w, [&] { QTest::mouseMove(&w, engine); });
    QTimer::singleShot(60, &w, [&] { QTest::mouseRelease(&w, Qt::LeftButton, {}, engine); });
    EXPECT_EQ(runDrag(nullptr, pb, drag::copy), drag::copy);
    EXPECT_EQ(data.droppedOn, std::vector<std::string>{"Engine Settings"});
}

namespace {
// Bindings that hear the keys the outline hands them and how edits end.
class KeyBindings : public Bindings {
public:
    bool keyDownInOutline(const KeyEvent& event) override
    {
        keys.push_back(event.characters);
        return event.characters == "\r";
    }
    void editingDidEnd(int movement, const QString&, const std::string&, Item) override
    {
        movements.push_back(movement);
    }
    std::vector<std::string> keys;
    std::vector<int> movements;
};
} // namespace

// The Return (or Enter) that ends the edit of a cell belongs to the editor:
// the edit ends there, on its row, and the outline's key handler (which takes
// Return as "open this row") does not hear it. Return typed into the outline
// with no editor open still reaches it.
TEST_F(UiOutlineViews, AReturnThatEndedAnEditReachedTheOutlinesKeyHandler)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        KeyBindings data;
        Window w;
        auto* outline = new OutlineView(w.contentView());
        outline->setGeometry(0, 0, 400, 200);
        outline->addColumn("description", "Command", 240);
        outline->setDataSource(&data);
        outline->setDelegate(&data);
        w.show();
        QApplication::setActiveWindow(&w);
        outline->expandItem(&data.window);
        outline->selectRow(1);
        outline->editColumn(0, 1);
        QApplication::processEvents();
        auto* editor = outline->treeView()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText("Show Console");
        QTest::keyClick(editor, key);
        QApplication::processEvents();
        EXPECT_TRUE(data.keys.empty());
        EXPECT_EQ(data.movements, std::vector<int>{textMovement::returnKey});
        EXPECT_EQ(data.mixer.name, "Show Console");
        EXPECT_FALSE(outline->isEditing()); // not moved on to the next row
        EXPECT_EQ(outline->selectedRow(), 1);

        outline->treeView()->setFocus();
        QTest::keyClick(outline->treeView(), Qt::Key_Return);
        EXPECT_EQ(data.keys, std::vector<std::string>{"\r"});
        EXPECT_FALSE(outline->isEditing());
    }
}
