#pragma once
// The application's delegate and document controller: it prepares the launch
// while the splash shows (the unit catalogue, the launch document, the device
// manager, the status timer), keeps the open documents and their windows,
// each document's secondary windows (CPU load, transport, MIDI mappings) and
// their places in the document, carries out and validates the menu commands
// that act on the current document, and forwards key-binding and
// control-surface commands to the current document's window controller.
//
// The current document is the document of the front-most visible document
// window.
//
// As the document controller it keeps each document's window titled by the
// document's name with the mark of unsaved changes, saves (Save, Save As...,
// Revert to Saved), and never lets unsaved changes go unasked: closing a
// document window or quitting with unsaved changes asks Save / Don't Save /
// Cancel. Every refusal and failure reaches the user in an alert: the model's
// own alerts go through the presenter (the controller installs the model's
// alert runner for its lifetime), and a save that fails says why. At the end
// of the launch the program always has a window: when the launch opened no
// document (a refused "-f" document, a cancelled open panel or assistant, the
// "no document" style), a new untitled document opens.
//
// Launch document by "LaunchDocumentStyle" (read before the defaults are
// registered, so an unset style reads 0): 5 none, 6 open panel, 7 the
// configuration assistant, 8 the default configuration (a new document on
// the chosen devices), 9 the document at "OpenDocumentOnLaunchLocation" (the
// open panel when empty); any other value runs the assistant. A "-f path"
// argument opens that document first, once per process. With style 5 and a
// "-f" document nothing else opens.
//
// Threads. Main thread.

#include "Sources/MixerView/Console/DocumentWindowCommands.h"
#include "Sources/ApplicationClasses/KeyMapping.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/Timer.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Geometry.h"
#include "platform/core/Value.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Responder.h"
#include "platform/ui/WindowController.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class KRVLibraryWindowController;

class InsertEffectManager;
class TrackDocument;

namespace korvo::ui {
class Window;
}

namespace korvo::shell {

class AppController;
class PreferencesController;
class QuilletApp;
class RemoteControlHandler;

// The new-document configuration assistant as the controller runs it: modally,
// polled every 0.05 s. On success it calls AppController::configEditorClosing
// before its session stops.
class ConfigurationAssistant {
public:
    virtual ~ConfigurationAssistant() = default;
    // Begins the assistant's session.
    virtual void begin(AppController& owner) = 0;
    // Lets it run; answers -1002 while it goes on, -1000 when done, -1001 when aborted.
    virtual int poll() = 0;
    virtual void end() {}
    // Ends the session as the user's cancelling does (poll then answers -1001).
    virtual void cancel() {}
};

// A document's CPU load, transport or MIDI mappings window.
class SecondaryWindowController : public ui::WindowController {
public:
    enum class Kind { load, transport, midiMappings };
    SecondaryWindowController(Kind kind, TrackDocument& document, std::string interfaceFile = {})
        : ui::WindowController(std::move(interfaceFile)), kind_(kind), document_(&document)
    {
    }
    Kind kind() const { return kind_; }
    TrackDocument* owningDocument() const { return document_; }
    bool isVisible();

    virtual void updateLoad() {}
    virtual void handleDocumentNameChanged(const std::string& name) {}
    virtual void handleBeginHotMap() {}

private:
    Kind kind_;
    TrackDocument* document_;
};

// Candidate device of a new default document. `outputDevices` are the devices
// with outputs, in system order; the preferred one when it is among them,
// else the first. None when the list is empty.
std::optional<device::DeviceID> chooseDefaultOutputDevice(const std::vector<device::DeviceID>& outputDevices,
                                                          std::optional<device::DeviceID> preferred);

// The path a save panel answered, made to end in the required extension (no
// dot; compared without case): a name with another extension or a dot of its
// own ("Take.aif", "Set 1.2") gets it appended. The panel asked about replacing
// the name it returned, so an existing file at the extended path is asked
// about here; nothing when the user keeps it.
std::optional<std::filesystem::path> pathWithRequiredExtension(const std::filesystem::path& chosen,
                                                               const std::string& requiredFileType);

// Secondary-window places: the distance from the top of the screen to the top
// of the frame, and the frame a saved one is restored to on a main screen
// (the same distance below its top when that touches the screen, else the
// saved frame unchanged). Frames are screen coordinates, origin bottom left.
double topOffset(const core::Rect& frame, const core::Rect& screen);
core::Rect restoredFrame(const core::Rect& saved, double topOffset, const core::Rect& mainScreen);
// The frame moved so that its title bar is on the screen, where the user can
// reach it: its top edge not above the screen's, and at least
// kTitleBarReach of it across and below the screen's edges (a frame saved
// on a larger screen comes back within reach; the window managers of this
// platform, unlike some, leave a window where it is put).
inline constexpr double kTitleBarReach = 40;
core::Rect titleBarOnScreen(core::Rect frame, const core::Rect& screen);
// A restored frame placed on the screens (the main one first) as every saved
// frame is (ConstrainFrameToScreens), its title bar then on the screen it
// shows on: a frame that misses them all comes back wholly on one, not at
// its edge.
core::Rect placedOnScreens(const core::Rect& frame, std::span<const ScreenGeometry> screens);

inline constexpr const char* kSecondaryWindowsKey = "Secondary Windows";

class ControlSurfaceSimController;
class KRVLatencyWindowController;

class AppController : public ui::Responder, public ui::MenuItemValidator {
public:
    AppController();
    ~AppController() override;

    const ui::ActionTable* actionTable() const override;

    void setApplication(QuilletApp* application) { application_ = application; }
    QuilletApp* application() const { return application_; }
    void setMainMenu(ui::Menu* menu) { mainMenu_ = menu; }
    ui::Menu* mainMenu() const { return mainMenu_; }

    // --- what the launch uses (tests replace them)
    std::function<std::unique_ptr<ConfigurationAssistant>()> assistantFactory;
    // The window of a document, given its display name ("Untitled", or the file's name).
    std::function<std::unique_ptr<ShellDocumentWindow>(const std::shared_ptr<TrackDocument>&, const std::string&)>
        documentWindowFactory;
    std::function<std::unique_ptr<SecondaryWindowController>(SecondaryWindowController::Kind, TrackDocument&)>
        secondaryWindowFactory;
    // The process arguments (argv[0] first).
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // Makes the catalogue during appDidLaunch (null: the shared registry's).
    std::function<std::shared_ptr<InsertEffectManager>(QuilletApp*)> catalogueFactory;

    // --- launch
    void appDidLaunch();
    bool processArguments();
    bool applicationShouldOpenUntitledFile() const;
    bool applicationOpenUntitledFile();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool configureNewDocument();
    void configEditorClosing();
    bool createDefaultDocument();
    bool openExistingDocument(const std::optional<std::string>& path);
    bool isFirstLaunch() const { return isFirstLaunch_; }
    bool openUntitledFile() const { return openUntitledFile_; }
    ConfigurationAssistant* sharedDocConfigAssistant() const { return assistant_; }
    // Ends the run: documents close, the catalogue goes, the loop returns.
    // Documents with unsaved changes are asked about first; Cancel (or a
    // save that fails) keeps the program running: false.
    bool terminate();
    // The launch left no document window: a new untitled document, or, when
    // none can be made, the program ends.
    void ensureDocumentWindow();

    // --- shared objects
    static AppController* shared();
    std::shared_ptr<InsertEffectManager> theInsertEffectManager() const { return catalogue_; }
    AppDeviceManager& currentDeviceManager();
    KeyMappingManager& keyManager() { return keys_; }
    PreferencesController* preferencesController() const { return preferences_.get(); }
    KRVLatencyWindowController* latencyWindowController() const { return latencyWindow_.get(); }
    ControlSurfaceSimController* controlSurfaceSimulator() const { return simulator_.get(); }

    // --- documents
    // Opening with display: the document, its window shown; null (reported
    // by the document machinery) when it cannot be opened.
    virtual TrackDocument* openDocumentWithContentsOfFile(const std::filesystem::path& path);
    // A new untitled document on the device manager's profiles, shown.
    virtual TrackDocument* openUntitledDocument();
    TrackDocument* currentDocument() const;
    std::vector<TrackDocument*> documents() const;
    ui::WindowController* windowControllerOfDocument(const TrackDocument* document) const;
    DocumentWindowCommands* commandsOfDocument(const TrackDocument* document) const;
    // Registers the document and shows its window; a path becomes the
    // document's file, else it gets the next untitled name.
    void addDocument(std::shared_ptr<TrackDocument> document, std::optional<std::filesystem::path> path);
    // The document goes (its window closed, or the program quits); nothing is asked.
    void closeDocument(TrackDocument* document);
    // Runs after the user closed the last document window.
    std::function<void()> onLastDocumentWindowClosed;
    // Save: to the document's file, or where the save panel says when it has
    // none or for Save As. A chosen name without the document's extension gets
    // it, and a file of the name so made is replaced only when the user agrees;
    // so is the document's own file when someone else changed it since it was
    // read or saved.
    // false when cancelled or failed; a failure is reported in an alert and
    // the document stays edited.
    enum class SaveOperation { save, saveAs };
    bool saveDocument(TrackDocument* document, SaveOperation operation = SaveOperation::save);
    // Whether the document may close: without unsaved changes at once, else
    // as the user answers Save (and the save succeeds) / Don't Save / Cancel.
    bool shouldCloseDocument(TrackDocument* document);
    // Revert to Saved: after the user agrees, the document is read again from
    // its file into a new window in place of this one; when the file can't be
    // opened (the user is told why) the document stays as it is. The new
    // document, or null.
    TrackDocument* revertDocumentToSaved(TrackDocument* document);

    // --- secondary windows
    SecondaryWindowController* loadWindowForDocument(TrackDocument* document);
    bool isLoadWindowVisibleForDocument(TrackDocument* document) const;
    void showLoadWindow(SecondaryWindowController* controller, TrackDocument* document);
    void closeLoadWindowForDocument(TrackDocument* document);
    void updateLoad();
    bool isLoadTimerRunning() const { return loadTimer_ != nullptr; }
    SecondaryWindowController* transportWindowForDocument(TrackDocument* document);
    bool isTransportWindowVisibleForDocument(TrackDocument* document) const;
    void closeTransportWindowForDocument(TrackDocument* document);
    void transportWindowClosing(SecondaryWindowController* controller);
    SecondaryWindowController* midiMappingWindowForDocument(TrackDocument* document);
    bool isMidiMappingWindowVisibleForDocument(TrackDocument* document) const;
    void closeMidiMappingWindowForDocument(TrackDocument* document);
    void midiMappingsWindowClosing(SecondaryWindowController* controller);
    void handleNameChanged(const std::string& name, TrackDocument* document);
    // Called as the document's user data is written ("userInfoSaveNotification").
    void saveDataInDictionary(core::MutableDictionary& userData, TrackDocument* document);
    void restoreDataFromDictionary(const core::Dictionary& userData, TrackDocument* document);
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    // The main screen's frame (origin bottom left); tests set another.
    std::function<core::Rect()> mainScreenFrame;
    // Every screen, the main one first (origin bottom left); tests set others.
    std::function<std::vector<ScreenGeometry>()> screenGeometries;
    // The transport or mappings window takes the frame saved under the name
    // in the user defaults, brought back on the screens as every saved frame
    // is (ConstrainFrameToScreens); false when none is saved.
    bool restoreFrameUsingName(ui::Window& window, const std::string& name);

    // --- the strip library window
    // The window's controller, made on first use and kept while the window is open.
    KRVLibraryWindowController* libraryManager();
    bool isLibraryWindowVisible() const;
    // Makes the library window when there is none and shows it when it is not
    // visible; otherwise closes it and lets the controller go, so that the next
    // toggle builds a new one (which scans the strip folders afresh).
    void toggleLibraryWindow(const ui::Sender& = {});
    // Shows the library window, made key, unless it is already visible (a strip
    // dragged out of the console comes here).
    void revealLibraryWindow();

    // --- menus
    bool validateMenuItem(ui::MenuItem& item) override;
    void editPreferences(const ui::Sender& = {});
    void showPreferencesTabWithIdentifier(const std::string& identifier);
    // The action of that name (the output sheet's "Devices..."): the pane named by the sender's string.
    void showPreferencesTabAction(const ui::Sender& sender);
    void toggleDrawerWithIdentifier(const std::string& identifier);
    // The latency window: made and shown when there is none (or it was closed
    // with its close box, then with fresh figures), else closed and released.
    void toggleLatencyWindow(const ui::Sender& = {});
    // The control-surface simulator: closed and released when shown, else
    // made when missing and brought to the front.
    void toggleControlSurfaceSim(const ui::Sender& = {});
    // Closes and releases the simulator (nothing without one). The application
    // calls it as it goes: the simulator is registered with the application's
    // surface manager, which goes with the application, before this controller.
    void closeControlSurfaceSim();

    // --- forwarding
    void forwardEngineBindingCommand(const std::string& selector);
    void forwardDocumentWindowCommand(const std::string& selector);
    void forwardDocumentWindowCommand(const std::string& selector, std::int64_t parameter);
    RemoteControlHandler* objectForCommand(std::int32_t command, std::int32_t specifier, TrackDocument* document);

private:
    struct OpenDocument {
        std::shared_ptr<TrackDocument> document;
        std::unique_ptr<ShellDocumentWindow> window;
    };
    struct SecondaryWindows {
        std::unique_ptr<SecondaryWindowController> load;
        std::unique_ptr<SecondaryWindowController> transport;
        std::unique_ptr<SecondaryWindowController> midiMappings;
    };

    // Menu actions.
    void newDocument(const ui::Sender&);
    void openDocument(const ui::Sender&);
    void saveDocumentAction(const ui::Sender&);
    void saveDocumentAsAction(const ui::Sender&);
    void revertDocumentAction(const ui::Sender&);
    void performCloseAction(const ui::Sender&);
    void terminateAction(const ui::Sender&);
    void editTrack(const ui::Sender&);
    void iaEditSelectedAudioUnitPressed(const ui::Sender&) {}
    void toggleCollapseTrack(const ui::Sender&);
    // The current document's add sheets: device inputs, an instrument, a
    // generator, a send bus.
    void addAudioTrack(const ui::Sender&);
    void addMIDITrack(const ui::Sender&);
    void addAUSource(const ui::Sender&);
    void addSendBus(const ui::Sender&);
    void deleteTrack(const ui::Sender&);
    void togglePatchDrawer(const ui::Sender&) { toggleDrawerWithIdentifier("patches"); }
    void toggleViewOptions(const ui::Sender&) { toggleDrawerWithIdentifier("visibility"); }
    void toggleStudioView(const ui::Sender&) { toggleDrawerWithIdentifier("studio"); }
    void toggleTransportWindow(const ui::Sender&);
    void toggleLoadWindow(const ui::Sender&);
    void toggleMidiMappingsWindow(const ui::Sender&);
    void printSessions(const ui::Sender&);
    void clearAUInfoCache(const ui::Sender&);
    void toggleSessionInitialization(const ui::Sender&);

    OpenDocument* entryOf(const TrackDocument* document) const;
    // The open document, other than `except`, whose file is the one at `path`
    // (the same path, or another path to the same file); null when none is.
    OpenDocument* entryWithFile(const std::filesystem::path& path, const TrackDocument* except = nullptr) const;
    SecondaryWindows& windowsOf(TrackDocument* document);
    SecondaryWindows* existingWindowsOf(const TrackDocument* document) const;
    std::unique_ptr<SecondaryWindowController> makeSecondary(SecondaryWindowController::Kind kind,
                                                             TrackDocument& document);
    void handleBeginHotMap(const app::Notification& notification);
    void privDocumentWillBeRemoved(const app::Notification& notification);
    void updateStatus();
    void runNoDeviceAlert();
    // Tells the user, once, that the settings file could not be read.
    void runUnreadableSettingsAlert();
    bool isVisible(const std::unique_ptr<SecondaryWindowController>& controller) const;

    QuilletApp* application_ = nullptr;
    ui::Menu* mainMenu_ = nullptr;
    std::vector<std::string> arguments_;
    bool argumentsProcessed_ = false;
    // Quit was chosen while the assistant ran: the program ends once it has closed.
    bool quitAfterAssistant_ = false;
    bool openUntitledFile_ = false;
    bool isFirstLaunch_ = false;
    std::shared_ptr<InsertEffectManager> catalogue_;
    std::unique_ptr<AppDeviceManager> deviceManager_;
    ConfigurationAssistant* assistant_ = nullptr;
    std::unique_ptr<PreferencesController> preferences_;
    std::unique_ptr<KRVLatencyWindowController> latencyWindow_;
    std::unique_ptr<ControlSurfaceSimController> simulator_;
    KeyMappingManager keys_;
    std::unique_ptr<app::Timer> statusTimer_;
    std::unique_ptr<app::Timer> loadTimer_;
    std::vector<OpenDocument> documents_;
    std::map<const TrackDocument*, SecondaryWindows> documentWindowList_;
    std::vector<SecondaryWindowController*> cpuLoadWindowList_;
    std::vector<std::unique_ptr<ui::WindowController>> retired_;
    std::unique_ptr<KRVLibraryWindowController> library_;
    int untitledCount_ = 0;
    // Context of the calls queued for after a window's close: they go with the controller.
    std::unique_ptr<QObject> queue_;
    app::NotificationCenter::Observation removedObservation_;
    app::NotificationCenter::Observation hotMapObservation_;
    app::NotificationCenter::Observation userInfoObservation_;
    AlertRunner previousAlertRunner_;
};

} // namespace korvo::shell
