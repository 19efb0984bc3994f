#pragma once
// What a document window asks of its drawer: whether it is open, on which
// pane, how wide it makes the window, and opening, closing and switching it. The shell installs the factory
// that makes the drawer (its panes need the set-up editors, which sit above
// the console); without one a document window has no drawer.
//
//   setDocumentDrawerFactory([](KRVMixerDocumentWindowController& c) { return makeDrawer(c); });
//
// Threads. Main thread.

#include <functional>
#include <memory>
#include <string>

class KRVMixerDocumentWindowController;

class DocumentDrawer {
public:
    virtual ~DocumentDrawer() = default;
    virtual bool drawerIsOpen() const = 0;
    // What the open drawer adds to its window's width (0 while it is closed).
    virtual double openWidth() const = 0;
    virtual std::string identifierOfCurrentTab() const = 0;
    virtual void toggleDrawer() = 0;
    virtual void openDrawerAndShowTabWithIdentifier(const std::string& identifier) = 0;
    // The identifier of the tab at a position (from 0), empty when there is none.
    virtual std::string identifierOfTabAtIndex(int index) const = 0;
};

using DocumentDrawerFactory = std::function<std::unique_ptr<DocumentDrawer>(KRVMixerDocumentWindowController&)>;
void setDocumentDrawerFactory(DocumentDrawerFactory factory);
// A new drawer for the window, or null when none is installed.
std::unique_ptr<DocumentDrawer> makeDocumentDrawer(KRVMixerDocumentWindowController& controller);
