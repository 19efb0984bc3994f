#pragma once
// The application object: it shows the launch splash while the controller
// scans the unit catalogue and prepares the launch, owns the control-surface
// manager and resolves surface commands to the objects that carry them out,
// routes key presses through the key-binding table, cycles through the
// windows and opens the About panel and the help document.
//
// Key routing: a key press that no control of a window takes reaches the
// application object, which looks up the binding of its key code and the
// upper 16 bits of its modifier mask. An enabled binding runs by its target
// type: 0 the application's responder chain, 1 the engine command of the
// current document's window, 2 the document window's command (with the
// binding's parameter when it has one). Anything else is dropped silently.
//
// Surface commands: the object of a command is resolved once per document
// (command and specifier) and cached by the control-surface manager: target
// type 0 the application object (which does nothing with it), 1 the current
// document's window controller, 2 and 3 what the controller answers (the
// console's control, or the document's transport window).
//
// Threads. Main thread. Scan progress posted elsewhere reaches the splash
// through the main thread.

#include "Sources/ApplicationClasses/ControlSurfaceManager.h"
#include "Sources/Model/Document/InsertEffectManager.h"
#include "platform/ui/Events.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Responder.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class TrackDocument;

namespace korvo::ui {
class Window;
}

namespace korvo::shell {

class AppController;

// Window cycling over the application's window list: the index of the window
// after (or, reversed, before) the key window that is visible and can become
// key, wrapping to the start once; none without a key window in the list.
struct CycleEntry {
    bool isKey = false;
    bool eligible = false; // visible and able to become key
};
std::optional<std::size_t> nextWindowIndex(const std::vector<CycleEntry>& windows, bool reverse);

class QuilletApp : public QObject,
                   public ui::Responder,
                   public QuilletAppStatus,
                   public RemoteControlHandler,
                   public RemoteCommandInfo {
public:
    explicit QuilletApp(AppController& delegate);
    ~QuilletApp() override;

    const ui::ActionTable* actionTable() const override;
    AppController& delegate() const { return delegate_; }

    // Outlets of the main interface file.
    ui::Window* splashScreen = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* primaryStatusLabel = nullptr;
    QLabel* secondaryStatusLabel = nullptr;
    std::unique_ptr<ui::Menu> mainMenu;

    // Loads the main interface file (splash and main menu); the launch step follows.
    static std::unique_ptr<ui::LoadedInterface> loadMainInterface(QuilletApp& application);
    // Gives a window a menu bar with the main menu's menus.
    void attachMainMenu(ui::Window& window) const;
    // The main menu's key equivalents act in every window of the program, as
    // they would from a menu bar of its own: a window without a menu bar gets
    // them each time it shows, unless it runs modally (a modal session or a
    // sheet) then, or is the splash screen. Done by the key routing.
    void shareMainMenuKeys(ui::Window& window) const;

    // The launch step (once): shows the splash, lets the controller prepare the launch.
    void awakeFromInterfaceFile() override;
    bool isInitialized() const { return appIsInitialized_; }
    // The launch completion: the launch document, the splash closes, the
    // control-surface manager is made, the defaults are registered.
    void finishLaunching();

    // Keys.
    void keyDown(const ui::KeyEvent& event);
    bool handleKeyEvent(const ui::KeyEvent& event, ui::Responder* sender);
    // Lets key presses that no widget took reach keyDown(), notes the order in
    // which windows first show (the window list that cycling walks) and shares
    // the main menu's key equivalents with each window as it shows.
    void installKeyRouting();

    // Surface commands.
    void handleRemoteCommand(std::int32_t command, std::int32_t specifier, double value);
    RemoteControlHandler* objectForCommand(std::int32_t command, std::int32_t specifier, TrackDocument* document);
    std::int32_t targetOfCommand(std::int32_t command) const;
    std::int32_t objectTypeOfCommand(std::int32_t command) const override;
    std::uint32_t actionForCommand(std::int32_t command) const override;
    void sendRemoteFeedback(std::uint32_t command, std::uint32_t group, std::uint32_t specifier, double value);
    ControlSurfaceManager* surfaceManager() const { return surfaceManager_.get(); }
    // Made at launch completion; tests may make it earlier with their own table.
    void setSurfaceManager(std::unique_ptr<ControlSurfaceManager> manager) { surfaceManager_ = std::move(manager); }

    // The scan's progress line (main thread).
    void updateStatusForScannedAU(const app::Notification& notification) override;

    // Window cycling, About and help.
    void showNextWindow(const ui::Sender& = {});
    void showPreviousWindow(const ui::Sender& = {});
    void showAbout(const ui::Sender& = {});
    void showHelp(const ui::Sender& = {});
    // The help document: "Korvo Documentation/KorvoDocs.html" beside the program.
    static std::string helpPath();

    // The protocol of objects that own controls: nothing here.
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo>) override {}
    void handleRemoteUIEventWithSelector(const std::string&, double) override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cycle(bool reverse);

    AppController& delegate_;
    bool appIsInitialized_ = false;
    bool routingKeys_ = false;
    std::unique_ptr<ControlSurfaceManager> surfaceManager_;
};

} // namespace korvo::shell
