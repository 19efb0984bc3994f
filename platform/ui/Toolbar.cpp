/*
 * Builds a QToolBar from item descriptions and sends a named action when a button is triggered.
 * Each entry in items_ pairs a copy of the description with its QAction, in the order shown on the
 * bar. The actions and the exclusive group are children of the bar and go with it. Views placed on
 * the bar belong to their action unless the item is removed first.
 */
#include "platform/ui/Toolbar.h"

#include "platform/ui/Control.h"
#include "platform/ui/Window.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QPixmap>
#include <QToolBar>
#include <QPointer>
#include <QWidgetAction>

namespace korvo::ui {

namespace {

// Shows a caller's view on the bar. The bar owns the view while it is on it
// (the action deletes it with itself); an item removed from the bar gives its
// view back instead. (A plain widget action deletes its view either way, and
// the bar's layout releases every view it shows when the bar goes.)
class ViewAction final : public QWidgetAction {
public:
    ViewAction(QWidget* view, QObject* parent) : QWidgetAction(parent), view_(view) {}
    // The QPointer is null if the view was already destroyed elsewhere, and the delete then does
    // nothing.
    ~ViewAction() override
    {
        if (!givenBack_)
            delete view_.data();
    }
    void giveBack() { givenBack_ = true; }

protected:
    // Hands out the one existing view rather than a new widget for each container, so the action
    // can be shown in only one place at a time.
    QWidget* createWidget(QWidget* parent) override
    {
        view_->setParent(parent);
        return view_;
    }
    // Only detaches the view: whether it is deleted is decided later, in the destructor.
    void deleteWidget(QWidget* widget) override
    {
        widget->hide();
        widget->setParent(nullptr);
    }

private:
    QPointer<QWidget> view_;
    bool givenBack_ = false;
};

} // namespace

Toolbar::Toolbar(std::string identifier)
    : identifier_(std::move(identifier)), bar_(std::make_unique<QToolBar>()), group_(new QActionGroup(bar_.get()))
{
    bar_->setMovable(false);
    bar_->setFloatable(false);
    bar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar_->setIconSize(QSize(32, 32));
    group_->setExclusive(true);
}

Toolbar::~Toolbar()
{
    // The window lets go of the bar while the bar still exists. window_ is null if the window was
    // destroyed first.
    if (window_)
        window_->setToolbar(nullptr);
    items_.clear();
    bar_.reset();
}

void Toolbar::insertItem(const ToolbarItem& item, int index)
{
    if (index < 0 || index > int(items_.size()))
        index = int(items_.size());
    // A null action means append. With three items, index 1 goes before the second one, while -1
    // and 3 both go to the end.
    QAction* before = index < int(items_.size()) ? items_[std::size_t(index)].action : nullptr;
    QAction* action = nullptr;
    if (item.view) {
        action = new ViewAction(item.view, bar_.get());
        bar_->insertAction(before, action);
    } else {
        action = new QAction(QString::fromStdString(item.label), bar_.get());
        if (!item.image.isNull())
            action->setIcon(QIcon(QPixmap::fromImage(item.image.qimage())));
        action->setToolTip(QString::fromStdString(item.toolTip.empty() ? item.label : item.toolTip));
        if (item.selectable) {
            action->setCheckable(true);
            group_->addAction(action);
        }
        bar_->insertAction(before, action);
        // The handler captures copies, because entries in items_ move when others are inserted or
        // removed. The target is captured as a plain pointer, so it must outlive the item.
        const std::string name = item.action;
        Responder* target = item.target;
        if (!name.empty())
            QObject::connect(action, &QAction::triggered, action,
                             [action, target, name] { sendAction(name, target, Sender{action, nullptr}); });
    }
    setIdentifier(action, item.identifier);
    items_.insert(items_.begin() + index, Entry{item, action});
}

void Toolbar::removeItemAtIndex(int index)
{
    if (index < 0 || index >= int(items_.size()))
        return;
    QAction* action = items_[std::size_t(index)].action;
    // This must come before the delete below, or the action would destroy the view with itself.
    // Taking the action off the bar then hides and unparents the view.
    if (auto* view = dynamic_cast<ViewAction*>(action))
        view->giveBack();
    items_.erase(items_.begin() + index);
    bar_->removeAction(action);
    group_->removeAction(action);
    delete action;
}

const ToolbarItem* Toolbar::itemAtIndex(int index) const
{
    // The pointer refers into items_, so it is good only until the next insertion or removal.
    return (index >= 0 && index < int(items_.size())) ? &items_[std::size_t(index)].item : nullptr;
}

int Toolbar::indexOfItem(const std::string& identifier) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].item.identifier == identifier)
            return int(i);
    return -1;
}

QAction* Toolbar::qaction(int index) const
{
    return (index >= 0 && index < int(items_.size())) ? items_[std::size_t(index)].action : nullptr;
}

std::string Toolbar::selectedItemIdentifier() const
{
    QAction* checked = group_->checkedAction();
    return checked ? ui::identifier(checked) : std::string();
}

void Toolbar::setSelectedItemIdentifier(const std::string& id)
{
    for (const Entry& e : items_)
        if (e.item.selectable && e.item.identifier == id) {
            // Checking from code does not emit triggered, so the item's action is not sent.
            e.action->setChecked(true);
            return;
        }
    if (QAction* checked = group_->checkedAction()) {
        // An exclusive group expects one checked action. The optional policy also allows none, so
        // it applies just while the selection is cleared; afterwards a click cannot uncheck the
        // selected item.
        group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        checked->setChecked(false);
        group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
}

void Toolbar::setDisplayMode(DisplayMode mode)
{
    bar_->setToolButtonStyle(mode == DisplayMode::iconAndLabel ? Qt::ToolButtonTextUnderIcon
                             : mode == DisplayMode::iconOnly   ? Qt::ToolButtonIconOnly
                                                               : Qt::ToolButtonTextOnly);
}

void Toolbar::setSmallIcons(bool small) { bar_->setIconSize(small ? QSize(24, 24) : QSize(32, 32)); }

void Toolbar::setBackgroundColor(const QColor& color)
{
    QPalette p = bar_->palette();
    p.setColor(QPalette::Window, color);
    p.setColor(QPalette::Button, color);
    bar_->setPalette(p);
    // A child widget does not paint its own palette background unless this is set.
    bar_->setAutoFillBackground(true);
}

// Reports the bar's own setting: isHidden() stays false when only a parent is hidden, whereas the
// bar's isVisible() would be false then.
bool Toolbar::isVisible() const { return !bar_->isHidden(); }
void Toolbar::setVisible(bool visible) { bar_->setVisible(visible); }

} // namespace korvo::ui
