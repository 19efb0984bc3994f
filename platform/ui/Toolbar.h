#pragma once
// Toolbars: identified items with a label, a tool tip, an image and a target
// and action, shown as icon and label; selectable items are exclusive (one is
// selected at a time) and can be selected from code. An item may show a view
// of its own instead of a button. Not customisable by the user.
//
// Threads. Main thread.

#include "platform/ui/Image.h"
#include "platform/ui/Responder.h"

#include <QColor>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QToolBar;
class QWidget;

namespace korvo::ui {

class Window;

struct ToolbarItem {
    std::string identifier;
    std::string label;
    std::string toolTip;
    Image image;
    Responder* target = nullptr; // null: the responder chain
    std::string action;
    bool selectable = false;
    QWidget* view = nullptr;     // shown instead of a button (owned by the toolbar while on it;
                                 // removing the item gives it back, hidden and without a parent)
};

class Toolbar {
public:
    enum class DisplayMode { iconAndLabel, iconOnly, labelOnly };

    explicit Toolbar(std::string identifier);
    ~Toolbar();
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;

    const std::string& identifier() const { return identifier_; }

    void insertItem(const ToolbarItem& item, int index);
    void addItem(const ToolbarItem& item) { insertItem(item, -1); }
    void removeItemAtIndex(int index);
    int numberOfItems() const { return int(items_.size()); }
    const ToolbarItem* itemAtIndex(int index) const;
    int indexOfItem(const std::string& identifier) const;

    std::string selectedItemIdentifier() const;
    // Selects a selectable item (none: an empty or unknown identifier).
    void setSelectedItemIdentifier(const std::string& identifier);

    void setDisplayMode(DisplayMode mode);
    void setSmallIcons(bool small);
    void setBackgroundColor(const QColor& color);
    bool isVisible() const;
    void setVisible(bool visible);

    QToolBar* widget() const { return bar_.get(); }
    QAction* qaction(int index) const;

private:
    friend class Window;
    struct Entry {
        ToolbarItem item;
        QAction* action;
    };
    std::string identifier_;
    std::unique_ptr<QToolBar> bar_;
    QActionGroup* group_;
    std::vector<Entry> items_;
    QPointer<Window> window_; // the window showing it
};

} // namespace korvo::ui
