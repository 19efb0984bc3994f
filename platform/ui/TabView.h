#pragma once
// Tab views: items with an identifier, a label and a view, selected by
// identifier or by index, from code or by a click on a tab. Before a change
// of selection the will-select hook runs (it may refuse it); after it, the
// did-select hook. Without tabs, the view is a plain container of pages.
//
// Threads. Main thread.

#include "platform/ui/View.h"

#include <functional>
#include <string>
#include <vector>

class QStackedWidget;
class QTabBar;

namespace korvo::ui {

class TabView : public View {
public:
    explicit TabView(QWidget* parent = nullptr);
    ~TabView() override;

    // Adds a page; the tab view owns its view (a new empty view when null).
    View* addItem(const std::string& identifier, const std::string& label, View* view = nullptr);
    View* insertItem(const std::string& identifier, const std::string& label, View* view, int index);
    // Takes a page out without destroying its view (which the caller then owns).
    View* removeItem(int index);
    int numberOfItems() const { return int(items_.size()); }
    int indexOfItem(const std::string& identifier) const;
    std::string identifierAtIndex(int index) const;
    std::string labelAtIndex(int index) const;
    View* viewAtIndex(int index) const;

    void selectItem(const std::string& identifier);
    void selectItemAtIndex(int index);
    int indexOfSelectedItem() const;
    std::string selectedIdentifier() const;

    void setTabsHidden(bool hidden);

    std::function<bool(const std::string& identifier)> shouldSelect;
    std::function<void(const std::string& identifier)> onWillSelect;
    std::function<void(const std::string& identifier)> onDidSelect;

private:
    struct Item {
        std::string identifier;
        std::string label;
        View* view;
    };
    bool change(int index);

    QTabBar* bar_;
    QStackedWidget* stack_;
    std::vector<Item> items_;
    bool changing_ = false;
    int refused_ = -1;
};

} // namespace korvo::ui
