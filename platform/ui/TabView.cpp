/*
 * Keeps a tab bar and a stack of pages in step, with items_ holding the same order, so one index
 * serves all three. Selections from code, clicks and the keyboard all go through change(), which
 * asks the hooks before moving the stack and the bar. The stack's index is the authority on what
 * is selected, and the bar is made to follow it. While changing_ is set, the bar's signals are
 * ignored because the code itself is moving it.
 */
#include "platform/ui/TabView.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace korvo::ui {

TabView::TabView(QWidget* parent) : View(parent), bar_(new QTabBar(this)), stack_(new QStackedWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(stack_, 1);
    bar_->setExpanding(false);
    // A click asks first; the bar's own change is then made by change().
    QObject::connect(bar_, &QTabBar::tabBarClicked, this, [this](int index) {
        // Example: page 0 is shown and a click on tab 2 is refused, so refused_ becomes 2. The bar
        // then moves to 2 by itself; the handler below puts it back to 0, skips a second question
        // and resets refused_ to -1.
        if (index >= 0 && index != indexOfSelectedItem() && !change(index))
            refused_ = index; // the bar is about to select it itself
    });
    QObject::connect(bar_, &QTabBar::currentChanged, this, [this](int index) {
        // The stack has not moved yet, so its index is the page to go back to.
        if (!changing_ && index >= 0 && index != stack_->currentIndex()) {
            // A change the bar made on its own (the keyboard): undo it unless allowed.
            const int previous = stack_->currentIndex();
            changing_ = true;
            bar_->setCurrentIndex(previous);
            changing_ = false;
            if (refused_ != index)
                change(index);
            refused_ = -1;
        }
    });
}

TabView::~TabView() = default;

View* TabView::addItem(const std::string& identifier, const std::string& label, View* view)
{
    return insertItem(identifier, label, view, -1);
}

View* TabView::insertItem(const std::string& identifier, const std::string& label, View* view, int index)
{
    if (!view)
        view = new View;
    if (index < 0 || index > int(items_.size()))
        index = int(items_.size());
    // Inserting can shift the current index, or select the very first page, so the bar is matched
    // to the stack afterwards. No selection hooks run for this.
    changing_ = true;
    items_.insert(items_.begin() + index, Item{identifier, label, view});
    stack_->insertWidget(index, view);
    bar_->insertTab(index, QString::fromStdString(label));
    bar_->setCurrentIndex(stack_->currentIndex());
    changing_ = false;
    return view;
}

View* TabView::removeItem(int index)
{
    if (index < 0 || index >= int(items_.size()))
        return nullptr;
    View* view = items_[std::size_t(index)].view;
    changing_ = true;
    items_.erase(items_.begin() + index);
    // This does not delete the page, which stays a child of the stack until setParent(nullptr)
    // below. If it was the current page, the stack picks another without running the hooks.
    stack_->removeWidget(view);
    bar_->removeTab(index);
    bar_->setCurrentIndex(stack_->currentIndex());
    changing_ = false;
    view->setParent(nullptr);
    return view;
}

int TabView::indexOfItem(const std::string& identifier) const
{
    // With duplicate identifiers the first item wins.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].identifier == identifier)
            return int(i);
    return -1;
}

std::string TabView::identifierAtIndex(int index) const
{
    return (index >= 0 && index < int(items_.size())) ? items_[std::size_t(index)].identifier : std::string();
}

std::string TabView::labelAtIndex(int index) const
{
    return (index >= 0 && index < int(items_.size())) ? items_[std::size_t(index)].label : std::string();
}

View* TabView::viewAtIndex(int index) const
{
    return (index >= 0 && index < int(items_.size())) ? items_[std::size_t(index)].view : nullptr;
}

void TabView::selectItem(const std::string& identifier) { selectItemAtIndex(indexOfItem(identifier)); }

void TabView::selectItemAtIndex(int index)
{
    if (index >= 0 && index < int(items_.size()) && index != indexOfSelectedItem())
        change(index);
}

// The index must be valid on entry and must still name the same page once the first two hooks have
// run. Returns false only on a refusal, before anything has moved.
bool TabView::change(int index)
{
    const std::string id = items_[std::size_t(index)].identifier;
    if (shouldSelect && !shouldSelect(id))
        return false;
    if (onWillSelect)
        onWillSelect(id);
    changing_ = true;
    stack_->setCurrentIndex(index);
    bar_->setCurrentIndex(index);
    changing_ = false;
    if (onDidSelect)
        onDidSelect(id);
    return true;
}

int TabView::indexOfSelectedItem() const { return items_.empty() ? -1 : stack_->currentIndex(); }

std::string TabView::selectedIdentifier() const { return identifierAtIndex(indexOfSelectedItem()); }

void TabView::setTabsHidden(bool hidden) { bar_->setVisible(!hidden); }

} // namespace korvo::ui
