#pragma once
// The drawer of a document window: three panes on a tab view, "studio" (the
// studio set-up), "visibility" (which bus groups the console shows) and
// "patches" (the document's patches), chosen with a pop-up above them. Each
// pane is made live (prepared) when it is shown and cleaned up when another
// is, so at most one is live; closing the drawer leaves the live pane as it
// is, and opening it again prepares the shown pane afresh. The studio pane is
// 326 points wide and the visibility pane 100; the patch pane starts at 181
// and can be widened between 160 and 600, a width it keeps across switches.
//
//   installDocumentDrawer();   // every document window gets a drawer from here on
//
// Threads. Main thread.

#include "Sources/MixerView/Console/DocumentDrawer.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Responder.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

class MixerView;
class PatchDrawerController;
class StudioDrawerController;
class QAbstractButton;
class QWidget;

namespace korvo::ui {
class Drawer;
class PopUpButton;
class TabView;
class View;
class Window;
} // namespace korvo::ui

// What the drawer asks of each pane.
class DrawerPaneController {
public:
    virtual ~DrawerPaneController() = default;
    virtual void prepareView() = 0;
    virtual void cleanupView() = 0;
};

// The visibility pane: a toggle per bus group, on while the console shows it.
class KRVViewVisibilityController : public DrawerPaneController {
public:
    KRVViewVisibilityController(MixerView* mixer, QWidget* parent);
    korvo::ui::View* view() const { return mView; }

    void prepareView() override;
    void cleanupView() override {}

    // Each button's tag is the console's view type it stands for.
    QAbstractButton* inactiveButton = nullptr;
    QAbstractButton* audioButton = nullptr;
    QAbstractButton* instrumentsButton = nullptr;
    QAbstractButton* generatorsButton = nullptr;
    QAbstractButton* sidechainsButton = nullptr;
    QAbstractButton* busesButton = nullptr;
    QAbstractButton* outputsButton = nullptr;

private:
    QAbstractButton* buttons(int i) const;
    MixerView* mMixer;
    korvo::ui::View* mView;
};

class DocumentDrawerController : public DocumentDrawer, public korvo::ui::Responder {
public:
    static constexpr double kStudioWidth = 326;
    static constexpr double kVisibilityWidth = 100;
    static constexpr double kInitialPatchWidth = 181;
    static constexpr double kPatchMinWidth = 160;
    static constexpr double kPatchMaxWidth = 600;

    // The drawer on the window's right edge, over the console of the window.
    DocumentDrawerController(korvo::ui::Window& window, MixerView* mixer);
    ~DocumentDrawerController() override;

    void awakeFromNib();

    // --- DocumentDrawer
    bool drawerIsOpen() const override;
    double openWidth() const override;
    std::string identifierOfCurrentTab() const override;
    void toggleDrawer() override;
    void openDrawerAndShowTabWithIdentifier(const std::string& identifier) override;
    std::string identifierOfTabAtIndex(int index) const override;

    void openDrawer();
    void closeDrawer();
    void openDrawerAndShowTabAtIndex(int index);
    void selectTabWithIdentifier(const std::string& identifier);
    void selectTabAtIndex(int index);
    void changeTab(const korvo::ui::Sender& sender = {}); // the pop-up's chosen item
    const korvo::ui::ActionTable* actionTable() const override;
    int indexOfCurrentTab() const;

    // Its controls (made by the window's interface).
    korvo::ui::TabView* libraryTab = nullptr;
    std::unique_ptr<korvo::ui::Drawer> itsDrawer;
    korvo::ui::PopUpButton* tabPopup = nullptr;
    std::unique_ptr<PatchDrawerController> patchController;
    std::unique_ptr<KRVViewVisibilityController> viewController;
    std::unique_ptr<StudioDrawerController> studioController;

    double patchDrawerWidth = 0;
    double studioDrawerWidth = 0;
    std::int64_t previousTabIndex = 0;
    DrawerPaneController* activeController = nullptr;

private:
    void drawerWillOpen();
    void preparePaneWithIdentifier(const std::string& identifier);
    void priv_prepareStudioView();
    void priv_prepareVisibilityView();
    void priv_preparePatchView();
    std::string previousIdentifier() const;
    void switchTo(DrawerPaneController* pane, bool prepareFirst, double width, double minWidth, double maxWidth);
};

// Gives every document window from now on a drawer.
void installDocumentDrawer();
