/*
 * Runs the application's shell: launch, open documents, their windows, menu commands and menu
 * validation. documents_ owns each open document with its window; documentWindowList_ maps a
 * document to its load, transport and mappings windows. Documents enter through addDocument and
 * leave through closeDocument, and commands act on currentDocument, the front-most visible
 * document window. A window that is closing must not be destroyed inside its own close handler, so
 * such objects wait in retired_ or for a zero timer bound to queue_. appDidLaunch has to run
 * before the first document window is made.
 */
#include "Sources/ApplicationClasses/AppController.h"

#include "Sources/ApplicationClasses/ControlSurfaceSimController.h"
#include "Sources/ApplicationClasses/DocumentDrawerController.h"
#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"
#include "Sources/ApplicationClasses/KRVLatencyWindowController.h"
#include "Sources/ApplicationClasses/CommandBinding.h"
#include "Sources/ApplicationClasses/MainMenuTags.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/AUInspector/KRVLibraryWindowController.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/BusViews/KRVInputStrips.h"
#include "Sources/MixerView/Sections/StripLibraryHook.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/Learn/EngineLearnListener.h"
#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/MixerView/Console/KRVStripSections.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "engine/CAEDocumentInspection.h"
#include "engine/CAESession.h"
#include "platform/app/Localization.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/core/Log.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace korvo;
using korvo::core::Ref;

namespace korvo::shell {

namespace {

// The controller constructed last; the destructor clears it only when it still points to the
// object being destroyed.
AppController* gShared = nullptr;

constexpr const char* kLoadFrame = "CPU Load Window Frame";
constexpr const char* kLoadOffset = "CPU Load Window top offset";
constexpr const char* kTransportFrame = "Transport Window Frame";
constexpr const char* kTransportOffset = "Transport Window top offset";
constexpr const char* kMappingsFrame = "Midi Mappings Window Frame";
constexpr const char* kMappingsOffset = "Midi Mappings Window top offset";

std::string localized(const char* text) { return app::localizedString(text); }

// The comparisons are strict, so rectangles that merely share an edge do not intersect: one from x
// 0 to 100 and one starting at x 100 fail on 100 < 100. An empty rectangle intersects nothing.
bool intersects(const core::Rect& a, const core::Rect& b)
{
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height &&
           a.size.width > 0 && a.size.height > 0 && b.size.width > 0 && b.size.height > 0;
}

std::string expandTilde(const std::string& path)
{
    // With HOME set to /home/u, "~/a.trak" becomes "/home/u/a.trak" and "~" alone becomes
    // "/home/u". Without HOME the tilde is simply dropped.
    if (path.empty() || path[0] != '~')
        return path;
    if (path.size() > 1 && path[1] != '/')
        return path; // another user's home: left as it is
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

// --- save panels

std::optional<std::filesystem::path> pathWithRequiredExtension(const std::filesystem::path& chosen,
                                                               const std::string& requiredFileType)
{
    // For the type "trak", "Set" becomes "Set.trak" and "Set 1.2" becomes "Set 1.2.trak", because
    // its extension reads as ".2". A name that already has the extension goes back unchanged,
    // without a question, since the save panel has asked about it.
    std::filesystem::path path = chosen;
    // "Set.TRAK" has the extension: file names are compared without case there.
    if (requiredFileType.empty() || equalsIgnoringCase(path.extension().string(), "." + requiredFileType))
        return path;
    // The panel asked about the name it returned, not about this one (a name
    // with a dot in it, "Set 1.2", keeps no extension there).
    path += "." + requiredFileType;
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling symbolic link counts as an
    // existing file. A status that cannot be read is not "not found" either, and leads to the
    // question too.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
        ui::Alert ask;
        ask.style = ui::Alert::Style::warning;
        ask.messageText = app::localizedFormat("\u201C%@\u201D already exists. Do you want to replace it?",
                                               {path.filename().string()});
        ask.informativeText = localized("A file with the same name already exists in this folder. Replacing "
                                        "it overwrites what it holds.");
        ask.buttons = {localized("Replace"), localized("Cancel")};
        // Any answer but Replace gives no path, which saveDocument takes as a cancelled save.
        if (ui::Presenter::current().runAlert(ask) != ui::alertResponse::firstButton)
            return std::nullopt;
    }
    return path;
}

// --- pure helpers

std::optional<device::DeviceID> chooseDefaultOutputDevice(const std::vector<device::DeviceID>& outputDevices,
                                                          std::optional<device::DeviceID> preferred)
{
    if (outputDevices.empty())
        return std::nullopt;
    // The preferred device counts only while it is in the list. For devices 5 and 9, a preference
    // of 9 gives 9; a preference of 7, or none, gives 5, the first.
    if (preferred && std::find(outputDevices.begin(), outputDevices.end(), *preferred) != outputDevices.end())
        return preferred;
    return outputDevices.front();
}

double topOffset(const core::Rect& frame, const core::Rect& screen)
{
    // The y axis points up, so the frame's top edge is its origin plus its height. On a screen
    // 1000 high, a frame at y 700 with height 200 has its top at 900 and an offset of 100.
    return screen.size.height - (frame.origin.y + frame.size.height);
}

// Undoes topOffset on a main screen that may have another height. The frame at y 700, height 200,
// offset 100 from a screen 1000 high goes to y 800 - 200 - 100 = 500 on one 800 high, again 100
// below the top. If the result misses the main screen, as for a window on a second display, the
// saved frame is used unchanged.
core::Rect restoredFrame(const core::Rect& saved, double offset, const core::Rect& mainScreen)
{
    core::Rect candidate = saved;
    candidate.origin.y = mainScreen.size.height - saved.size.height - offset;
    return intersects(candidate, mainScreen) ? candidate : saved;
}

// Moves the frame, never resizes it, until its title bar can be reached. The top edge is first
// brought down to the screen's top, then kept at least kTitleBarReach above the bottom, and the
// sides keep the same reach horizontally. On a screen from y 0 to 800, a frame at y 700 with
// height 200 has its top at 900 and moves to y 600.
core::Rect titleBarOnScreen(core::Rect frame, const core::Rect& screen)
{
    const double top = screen.origin.y + screen.size.height;
    if (frame.origin.y + frame.size.height > top)
        frame.origin.y = top - frame.size.height;
    if (frame.origin.y + frame.size.height < screen.origin.y + kTitleBarReach)
        frame.origin.y = screen.origin.y + kTitleBarReach - frame.size.height;
    if (frame.origin.x > screen.origin.x + screen.size.width - kTitleBarReach)
        frame.origin.x = screen.origin.x + screen.size.width - kTitleBarReach;
    if (frame.origin.x + frame.size.width < screen.origin.x + kTitleBarReach)
        frame.origin.x = screen.origin.x + kTitleBarReach - frame.size.width;
    return frame;
}

core::Rect placedOnScreens(const core::Rect& frame, std::span<const ScreenGeometry> screens)
{
    const core::Rect placed = ConstrainFrameToScreens(frame, screens);
    // The first screen in the list that the frame touches decides, so with the primary screen
    // listed first it wins for a frame that spans two. A frame that touches none is returned as
    // the constraint left it.
    for (const ScreenGeometry& screen : screens)
        if (intersects(placed, screen.frame))
            return titleBarOnScreen(placed, screen.frame);
    return placed;
}

// Asks whether the window is loaded first, so that a mere question about visibility does not load
// it.
bool SecondaryWindowController::isVisible() { return isWindowLoaded() && window()->isVisible(); }

// --- the controller

AppController::AppController() : queue_(std::make_unique<QObject>())
{
    // queue_, made in the initializer list, is the context object of the delayed calls and of the
    // application state connection. Qt drops these when their context is destroyed, which is why
    // the lambdas may capture this.
    gShared = this;
    // The model's alerts (a document refused, a unit that can't be made) are shown through the presenter.
    previousAlertRunner_ = SetAlertRunner([](const AlertRequest& request) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.messageText = request.message;
        alert.informativeText = request.informativeText;
        alert.buttons = {request.defaultButton};
        if (request.alternateButton)
            alert.buttons.push_back(*request.alternateButton);
        // Whatever is not the first button counts as the alternate answer, also when the alert had
        // one button. The runner replaced here is kept and put back by the destructor.
        return ui::Presenter::current().runAlert(alert) == ui::alertResponse::firstButton ? kAlertDefaultReturn
                                                                                         : kAlertAlternateReturn;
    });
    // New documents are set up in the configuration assistant.
    assistantFactory = [] { return std::make_unique<KRVDocConfigAssistantController>(); };
    // Document windows open with their drawer.
    installDocumentDrawer();
    mainScreenFrame = [] {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a screen the rectangle is empty; nothing intersects it, so restoredFrame then
        // keeps the saved frame.
        return screen ? ui::frameFromQt(screen->geometry()) : core::Rect{};
    };
    screenGeometries = [] {
        std::vector<ScreenGeometry> screens;
        for (const QScreen* screen : QGuiApplication::screens()) // the primary one first
            screens.push_back({ui::frameFromQt(screen->geometry()), ui::frameFromQt(screen->availableGeometry())});
        return screens;
    };
    // Copied once for processArguments. Index 0 is the program's own name, so the option is looked
    // for at 1 and its value at 2.
    setArguments([] {
        std::vector<std::string> args;
        for (const QString& a : QCoreApplication::arguments())
            args.push_back(a.toStdString());
        return args;
    }());
}

AppController::~AppController()
{
    // The order matters. Without queue_ no delayed call can reach this object any more, and the
    // timers stop before the windows and documents they visit. The secondary windows go before the
    // documents they were made for.
    queue_.reset();
    loadTimer_.reset();
    statusTimer_.reset();
    documentWindowList_.clear();
    // closeDocument erases the entry it is given, so the loop ends when the last one has gone.
    while (!documents_.empty())
        closeDocument(documents_.back().document.get());
    retired_.clear();
    simulator_.reset();
    latencyWindow_.reset();
    // The revealer captures this controller and would make a library window again, so it is
    // removed before the library goes.
    setStripLibraryRevealer(nullptr);
    library_.reset();
    preferences_.reset();
    SetAlertRunner(std::move(previousAlertRunner_));
    // A controller constructed later may have taken the place; its pointer is left alone.
    if (gShared == this)
        gShared = nullptr;
}

AppController* AppController::shared() { return gShared; }

const ui::ActionTable* AppController::actionTable() const
{
    // Built on the first call and shared by all controllers, so the returned pointer stays valid
    // until the program ends. The strings are the selectors that menu items and key bindings name,
    // and a command that is missing here cannot be reached by its name.
    static const ui::ActionTable table(nullptr, {
        ui::action("newDocument:", &AppController::newDocument),
        ui::action("openDocument:", &AppController::openDocument),
        ui::action("saveDocument:", &AppController::saveDocumentAction),
        ui::action("saveDocumentAs:", &AppController::saveDocumentAsAction),
        ui::action("revertDocumentToSaved:", &AppController::revertDocumentAction),
        ui::action("performClose:", &AppController::performCloseAction),
        ui::action("terminate:", &AppController::terminateAction),
        ui::action("editPreferences:", &AppController::editPreferences),
        ui::action("showPreferencesTabWithIdentifier:", &AppController::showPreferencesTabAction),
        ui::action("editTrack:", &AppController::editTrack),
        ui::action("iaEditSelectedAudioUnitPressed:", &AppController::iaEditSelectedAudioUnitPressed),
        ui::action("toggleCollapseTrack:", &AppController::toggleCollapseTrack),
        ui::action("deleteTrack:", &AppController::deleteTrack),
        ui::action("togglePatchDrawer:", &AppController::togglePatchDrawer),
        ui::action("toggleViewOptions:", &AppController::toggleViewOptions),
        ui::action("toggleStudioView:", &AppController::toggleStudioView),
        ui::action("toggleTransportWindow:", &AppController::toggleTransportWindow),
        ui::action("toggleLoadWindow:", &AppController::toggleLoadWindow),
        ui::action("toggleMidiMappingsWindow:", &AppController::toggleMidiMappingsWindow),
        ui::action("printSessions:", &AppController::printSessions),
        ui::action("clearAUInfoCache:", &AppController::clearAUInfoCache),
        ui::action("toggleSessionInitialization:", &AppController::toggleSessionInitialization),
        ui::action("addAudioTrack:", &AppController::addAudioTrack),
        ui::action("addMIDITrack:", &AppController::addMIDITrack),
        ui::action("addAUSource:", &AppController::addAUSource),
        ui::action("addSendBus:", &AppController::addSendBus),
        ui::action("toggleLatencyWindow:", &AppController::toggleLatencyWindow),
        ui::action("toggleControlSurfaceSim:", &AppController::toggleControlSurfaceSim),
        ui::action("toggleLibraryWindow:", &AppController::toggleLibraryWindow),
    });
    return &table;
}

// --- launch

void AppController::appDidLaunch()
{
    // Gives the delete command its key, backspace with the command modifier, and does nothing when
    // the menu, its track submenu or the item is missing.
    if (mainMenu_)
        if (ui::MenuItem* track = mainMenu_->itemWithTag(menutag::kTrackMenu); track && track->submenu())
            if (ui::MenuItem* remove = track->submenu()->itemWithTag(menutag::kDeleteTrack))
                remove->setKeyEquivalent("\b", ui::modifier::command);
    // Holds until applicationDidFinishLaunching; applicationShouldOpenUntitledFile answers true
    // only while it is set.
    isFirstLaunch_ = true;
    // What the consoles are built from, and the learn hook of their strips:
    // in place before the first document window is made.
    registerInputStripClasses();
    registerStripSections();
    learn::sharedHotMapLearn();
    setStripLibraryRevealer([this] { revealLibraryWindow(); });
    auto& center = app::NotificationCenter::defaultCenter();
    removedObservation_ = center.observe(kDocumentWillBeRemovedNotification, nullptr,
                                         [this](const app::Notification& n) { privDocumentWillBeRemoved(n); });

    catalogue_ = catalogueFactory ? catalogueFactory(application_)
                                  : InsertEffectManager::insertEffectManager(application_);
    if (catalogue_) {
        InsertEffectManager::setApplicationCatalogue(catalogue_);
        catalogue_->musicDeviceHeirarchicalList();
    }
    documentWindowList_.clear();

    const std::int64_t style = app::UserDefaults::standard().integerForKey(prefs::kLaunchDocumentStyle);
    // Under the "no document" style the command line is tried at once. If "-f" opens a document,
    // addDocument has just set the flag to false for this style, and it is set to true again here
    // so that applicationOpenUntitledFile still runs and ends the launch in its own case. Other
    // styles leave the command line to that method.
    openUntitledFile_ = style != prefs::kLaunchNoDocument;
    if (style == prefs::kLaunchNoDocument && processArguments())
        openUntitledFile_ = true;

    assistant_ = nullptr;
    preferences_.reset();

    if (AppDeviceManager::availableDeviceCount() == 0)
        runNoDeviceAlert();
    runUnreadableSettingsAlert();
    currentDeviceManager();

    // About three times a second every open document refreshes its status; updateStatus makes the
    // round.
    statusTimer_ = app::Timer::repeating(std::chrono::milliseconds(330), [this] { updateStatus(); });
    statusTimer_->start();

    // The document's user data as it is written: the secondary windows' places go in.
    userInfoObservation_ = center.observe(kUserInfoSaveNotification, nullptr, [this](const app::Notification& n) {
        // The notification carries the dictionary that is being written, and the window places are
        // put straight into it. The sender is compared with the open documents before it is used,
        // so a notice from a document that is not in the list changes nothing.
        auto* userData = dynamic_cast<core::MutableDictionary*>(n.userInfo.get());
        auto* document = static_cast<TrackDocument*>(const_cast<void*>(n.object));
        if (userData && entryOf(document))
            saveDataInDictionary(*userData, document);
    });
    hotMapObservation_ = center.observe(learn::kBeginMIDIHotMapNotification, nullptr,
                                        [this](const app::Notification& n) { handleBeginHotMap(n); });

    // Any state other than active, hidden and suspended included, is treated as leaving the
    // foreground.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, queue_.get(), [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
        else
            applicationWillResignActive();
    });
}

void AppController::runNoDeviceAlert()
{
    ui::Alert alert;
    alert.style = ui::Alert::Style::critical;
    alert.messageText = localized("There are no output devices available on this computer.");
    alert.informativeText =
        localized("Korvo requires a computer that has built-in audio or is connected to a USB or firewire device "
                  "that suports audio output. \r\rSome application operations will not be available until a "
                  "device is connected.");
    alert.buttons = {localized("OK")};
    ui::Presenter::current().runAlert(alert);
}

void AppController::runUnreadableSettingsAlert()
{
    // Told once: the saved configurations and preferences would otherwise
    // vanish without a word.
    app::UserDefaults& defaults = app::UserDefaults::standard();
    // Taking the failure also removes it as far as this method is concerned: with none pending
    // there is nothing to tell and no alert appears.
    const auto failure = defaults.takeReadFailure();
    if (!failure)
        return;
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = localized("Korvo could not read its settings and starts with the default settings.");
    alert.informativeText = app::localizedFormat(
        "The settings file \u201C%@\u201D can't be read: %@. It is kept for mending by hand: before the settings "
        "are saved again it is renamed with \u201C.unreadable\u201D added to its name.",
        {defaults.file().string(), *failure});
    alert.buttons = {localized("OK")};
    ui::Presenter::current().runAlert(alert);
}

// Opens the document given as "-f path", as in {program, "-f", "~/a.trak"}. appDidLaunch and
// applicationOpenUntitledFile may both call this; the flag lets the first call through, and a
// second one returns false even when the first opened a document.
bool AppController::processArguments()
{
    if (argumentsProcessed_)
        return false;
    argumentsProcessed_ = true;
    if (arguments_.size() < 3)
        return false;
    if (!equalsIgnoringCase(arguments_[1], "-f"))
        return false;
    // A document that does not open has told the user why.
    return openDocumentWithContentsOfFile(expandTilde(arguments_[2])) != nullptr;
}

bool AppController::applicationShouldOpenUntitledFile() const { return isFirstLaunch_ && openUntitledFile_; }

// Decides what the program opens at launch. A document from the command line takes precedence over
// the stored style. True tells the caller that the request has been dealt with, not that a
// document is open: the panel may have been cancelled.
bool AppController::applicationOpenUntitledFile()
{
    std::int64_t style = app::UserDefaults::standard().integerForKey(prefs::kLaunchDocumentStyle);
    if (processArguments())
        return true;
    switch (style) {
    case prefs::kLaunchNoDocument:
        // Only reached when a "-f" document opened under this style: that
        // document is the launch document and nothing else opens.
        openUntitledFile_ = false;
        return true;
    case prefs::kLaunchOpenPanel:
        // No path makes openExistingDocument ask with its open panel.
        return openExistingDocument(std::nullopt);
    case prefs::kLaunchConfigurationAssistant:
        return configureNewDocument();
    case prefs::kLaunchDefaultConfiguration:
        // This case chooses devices and returns false; the document itself is made by
        // openUntitledDocument, which finds the profiles set here.
        return createDefaultDocument();
    case prefs::kLaunchChosenDocument: {
        const auto path = app::UserDefaults::standard().stringForKey(prefs::kOpenDocumentOnLaunchLocation);
        // An empty stored path is treated like a missing one, and the user is asked instead.
        return openExistingDocument(path && !path->empty() ? path : std::nullopt);
    }
    // An unknown stored number falls back to the assistant, so a damaged preference still leads to
    // a document.
    default:
        openUntitledFile_ = false;
        return configureNewDocument();
    }
}

void AppController::applicationDidFinishLaunching()
{
    prefs::createDefaults(app::UserDefaults::standard());
    // From here on applicationShouldOpenUntitledFile answers false, whatever openUntitledFile_
    // says.
    isFirstLaunch_ = false;
}

void AppController::applicationWillTerminate()
{
    // The shared entry is withdrawn before this controller lets go of its own reference, so
    // nothing asks the manager for a catalogue that is being torn down.
    InsertEffectManager::setApplicationCatalogue(nullptr);
    catalogue_.reset();
    statusTimer_.reset();
}

// Returns false when the user cancelled and everything stays open. True means that the end is on
// its way: either the assistant was told to cancel and configureNewDocument calls here again, or
// the event loop has been asked to quit.
bool AppController::terminate()
{
    // Quit in the assistant: it closes as cancelled, then the program ends
    // (its session returns first, so that nothing else opens meanwhile).
    if (assistant_) {
        quitAfterAssistant_ = true;
        assistant_->cancel();
        return true;
    }
    // Unsaved changes first, front-most document first: Cancel keeps everything open.
    std::vector<TrackDocument*> edited;
    // The list is complete before the first question, because bringing a window forward below
    // changes the window order being read here. Edited documents are added in that order.
    for (ui::Window* w : ui::Window::orderedWindows())
        for (const OpenDocument& d : documents_)
            if (d.window && d.window->isWindowLoaded() && d.window->window() == w && d.document->isDocumentEdited())
                edited.push_back(d.document.get());
    // Adds edited documents that the window order did not reach, such as one without a loaded
    // window; the search keeps those already listed from being asked about twice.
    for (const OpenDocument& d : documents_)
        if (d.document->isDocumentEdited() && std::find(edited.begin(), edited.end(), d.document.get()) == edited.end())
            edited.push_back(d.document.get());
    for (TrackDocument* document : edited) {
        // Looked up again for each document, as the questions before it ran the event loop. Its
        // window comes forward so that the user sees which document is meant.
        if (OpenDocument* entry = entryOf(document); entry && entry->window && entry->window->isWindowLoaded())
            entry->window->window()->makeKeyAndOrderFront();
        if (!shouldCloseDocument(document))
            return false;
    }
    // Every question has been answered by now. Up to this line a Cancel leaves all documents open;
    // after it nothing can be called off.
    applicationWillTerminate();
    while (!documents_.empty()) {
        OpenDocument& last = documents_.back();
        if (last.window && last.window->isWindowLoaded())
            last.window->window()->hide();
        closeDocument(last.document.get());
    }
    // The settings are written before quitting. QCoreApplication::quit only asks the loop to end,
    // so the method still returns to its caller.
    app::UserDefaults::standard().synchronize();
    QCoreApplication::quit();
    return true;
}

void AppController::ensureDocumentWindow()
{
    // A quit from the assistant is already waiting; a new document would only open to be closed
    // again.
    if (quitAfterAssistant_)
        return;
    // One document with a window is enough. Documents without a window do not count, since the
    // user could not reach a menu through them.
    for (const OpenDocument& d : documents_)
        if (d.window)
            return;
    if (openUntitledDocument())
        return;
    // No document can be made (no audio device): nothing would be left to
    // quit from. The loop has not run yet: the quit waits for it.
    core::systemLog("No document could be opened: the program ends");
    QTimer::singleShot(0, queue_.get(), [this] { terminate(); });
}

// Runs the assistant modally by polling it, and returns true in all cases. The local pointer owns
// the assistant for the length of the call; assistant_ is a plain pointer to it that terminate
// uses from inside the loop.
bool AppController::configureNewDocument()
{
    std::unique_ptr<ConfigurationAssistant> running = assistantFactory ? assistantFactory() : nullptr;
    if (!running)
        return true;
    assistant_ = running.get();
    running->begin(*this);
    int answer;
    // Events are handled for 50 ms between two polls, so the windows stay alive. Commands can
    // therefore arrive during this loop, the quit command among them.
    while ((answer = running->poll()) == ui::modalResponse::cont)
        app::runFor(std::chrono::milliseconds(50));
    running->end();
    // Closing after success cleared the shared assistant already; an abort clears it here.
    assistant_ = nullptr;
    // Put off until this method has returned and the assistant has been destroyed. The flag is
    // cleared first, or ensureDocumentWindow would go on refusing to open anything if the user
    // cancels this quit.
    if (quitAfterAssistant_)
        QTimer::singleShot(0, queue_.get(), [this] {
            quitAfterAssistant_ = false;
            terminate();
        });
    return true;
}

void AppController::configEditorClosing()
{
    // Cleared before the document is made, so that a quit from now on takes the normal way through
    // the open documents.
    assistant_ = nullptr;
    openUntitledDocument();
}

// Sets the device profiles for a new document and always returns false, because no document is
// made here. A stored default configuration comes first, provided its output device is present;
// otherwise a device is chosen and a fresh profile made for it. With no output device at all the
// profiles stay as they are.
bool AppController::createDefaultDocument()
{
    AppDeviceManager& manager = currentDeviceManager();
    if (const auto name = AppDeviceManager::nameOfDefaultConfiguration()) {
        if (const auto configurations = AppDeviceManager::getDefaultDocumentConfigurations()) {
            for (std::size_t i = 0; i < configurations->count(); ++i) {
                const auto* entry = configurations->get<core::Dictionary>(i);
                const auto* entryName = entry ? entry->get<core::String>("name") : nullptr;
                if (!entryName || entryName->utf8() != *name)
                    continue;
                const auto* output = entry->get<core::Dictionary>("outputProfile");
                const auto* uid = output ? output->get<core::String>("AU Unique ID") : nullptr;
                // The configuration is used only while the device it names is connected. Otherwise
                // the search ends at the break and a device is chosen below, as if no
                // configuration were stored.
                if (uid && GetDeviceForUID(uid->utf8()) != device::noDevice) {
                    if (const auto* input = entry->get<core::Dictionary>("inputProfile"))
                        manager.setInputProfile(AudioDeviceProfile::initFromDictionary(*input));
                    manager.setOutputProfile(AudioDeviceProfile::initFromDictionary(*output));
                    return false;
                }
                break;
            }
        }
    }

    // The devices with outputs, in the system's order of preference: its
    // default output device (the JACK server when one runs, else a sound
    // card, else the virtual device) first, then the others as listed.
    auto& system = device::DeviceSystem::shared();
    std::vector<device::DeviceID> listed = system.devices();
    const device::DeviceID preferredDefault = system.defaultOutputDevice();
    // Moves the default to the front and leaves the order of the rest: devices 3, 5, 8 with
    // default 5 become 5, 3, 8. With no preferred device set, the first one with outputs wins.
    std::stable_partition(listed.begin(), listed.end(), [&](device::DeviceID id) { return id == preferredDefault; });
    std::vector<std::shared_ptr<AudioDeviceProfile>> outputs;
    std::vector<device::DeviceID> ids;
    for (device::DeviceID id : listed) {
        auto profile = AudioDeviceProfile::initWithAudioUnitID(id);
        // outputs and ids grow together, so one index serves both; the lookup of the chosen
        // profile relies on it. Devices without output channels are in neither.
        if (profile && profile->numOutChannels() > 0) {
            outputs.push_back(profile);
            ids.push_back(id);
        }
    }
    std::optional<device::DeviceID> preferred;
    auto& defaults = app::UserDefaults::standard();
    // A preference counts when it is switched on, a device identifier is stored and that device is
    // connected now. If one of these fails, preferred stays empty.
    if (defaults.boolForKey(prefs::kUsePreferredDevice))
        if (const auto uid = defaults.stringForKey(prefs::kPreferredDeviceID))
            if (const AudioDeviceID id = GetDeviceForUID(*uid); id != device::noDevice)
                preferred = id;
    const auto chosen = chooseDefaultOutputDevice(ids, preferred);
    if (!chosen)
        return false;
    // The chosen device comes from ids, so the search succeeds: with ids 5 and 8, device 8 gives
    // index 1 and the second profile.
    auto profile = outputs[std::size_t(std::find(ids.begin(), ids.end(), *chosen) - ids.begin())];
    manager.setOutputProfile(profile);
    // Input is cleared first and set again only for a device that has input channels. The same
    // profile object then serves as output and input. The track count is checked because track 0
    // is read on the next line.
    manager.setInputProfile(nullptr);
    if (profile->numInChannels() > 0 && profile->numTracks(false) > 0) {
        profile->addTrackWithNumChannels(profile->numChannelsOfTrackAtIndex(0, false), true);
        manager.setInputProfile(profile);
    }
    return false;
}

// Returns true in each case, also when a file did not open or the panel was cancelled, so the
// caller cannot learn from it whether there is a document now.
bool AppController::openExistingDocument(const std::optional<std::string>& path)
{
    if (path) {
        openDocumentWithContentsOfFile(*path);
        return true;
    }
    openUntitledFile_ = false;
    ui::OpenPanelOptions options;
    options.allowsMultipleSelection = true;
    options.canChooseDirectories = false;
    options.fileTypes = {"trak"};
    const auto chosen = ui::Presenter::current().runOpenPanel(options);
    if (!chosen || chosen->empty())
        return true;
    // Goes on to the next file after one that does not open, unlike the open command, which stops
    // there.
    for (const std::string& p : *chosen)
        openDocumentWithContentsOfFile(p);
    openUntitledFile_ = true;
    return true;
}

AppDeviceManager& AppController::currentDeviceManager()
{
    // Made on first use and kept, so the profiles chosen by the assistant or by
    // createDefaultDocument last for the untitled documents that follow.
    if (!deviceManager_)
        deviceManager_ = std::make_unique<AppDeviceManager>();
    return *deviceManager_;
}

void AppController::updateStatus()
{
    for (const OpenDocument& d : documents_)
        d.document->updateStatus();
}

// --- documents

TrackDocument* AppController::openDocumentWithContentsOfFile(const std::filesystem::path& path)
{
    // A file that is already open brings its window forward and returns the existing document, so
    // that two documents never edit the same file side by side.
    if (OpenDocument* open = entryWithFile(path)) {
        if (open->window)
            open->window->showWindow();
        return open->document.get();
    }
    auto document = TrackDocument::initWithContentsOfFile(path);
    if (!document)
        return nullptr;
    // Taken before the move; the object stays where it is and belongs to documents_ from then on.
    TrackDocument* raw = document.get();
    addDocument(std::move(document), path);
    return raw;
}

TrackDocument* AppController::openUntitledDocument()
{
    AppDeviceManager& manager = currentDeviceManager();
    // Devices are chosen only when no output profile is set yet. If there is still none
    // afterwards, no document can be made and null is returned.
    if (!manager.outputProfile())
        createDefaultDocument();
    if (!manager.outputProfile())
        return nullptr;
    auto document = TrackDocument::init(manager);
    if (!document)
        return nullptr;
    TrackDocument* raw = document.get();
    addDocument(std::move(document), std::nullopt);
    return raw;
}

// Puts a document into the list, names it, makes its window and connects the closing handlers, in
// that order. The path is given for a document read from a file; without one, a document that has
// no file name gets an untitled name.
void AppController::addDocument(std::shared_ptr<TrackDocument> document, std::optional<std::filesystem::path> path)
{
    openUntitledFile_ = app::UserDefaults::standard().integerForKey(prefs::kLaunchDocumentStyle) !=
                        prefs::kLaunchNoDocument;
    OpenDocument entry;
    entry.document = std::move(document);
    if (path)
        entry.document->setFileName(*path);
    else if (entry.document->fileName().empty())
        entry.document->setUntitledName(++untitledCount_ == 1 ? "Untitled"
                                                              : "Untitled " + std::to_string(untitledCount_));
    // Without a factory the document lives in the list with no window, and closeDocument announces
    // its removal itself.
    if (documentWindowFactory)
        entry.window = documentWindowFactory(entry.document, entry.document->displayName());
    // Both pointers are read before the entry is moved into the list; they point to the objects,
    // not to the entry, and so stay good when the list moves its entries.
    TrackDocument* raw = entry.document.get();
    ShellDocumentWindow* window = entry.window.get();
    documents_.push_back(std::move(entry));
    if (!window)
        return;
    raw->addWindowController(window);
    if (ui::Window* w = window->window()) {
        window->synchronizeWindowTitleWithDocumentName(raw->displayName());
        window->setDocumentEdited(raw->isDocumentEdited());
        // Unsaved changes are asked about before the window goes.
        w->onShouldClose = [this, raw] { return shouldCloseDocument(raw); };
        // The handlers hold a plain pointer to the document. closeDocument sets both to null
        // before the document is released, and a delayed call that comes too late finds no entry
        // and does nothing.
        w->onWillClose = [this, raw] {
            // The window is on its way out: the document goes once its close is over.
            QTimer::singleShot(0, queue_.get(), [this, raw] {
                closeDocument(raw);
                if (documents_.empty() && onLastDocumentWindowClosed)
                    onLastDocumentWindowClosed();
            });
        };
        // The secondary windows come back before the document's own window is shown, which is the
        // last step.
        if (const auto& userData = raw->data().userData())
            restoreDataFromDictionary(*userData, raw);
    }
    window->showWindow();
}

// The one way out for a document, and it asks nothing: callers that want the question about
// unsaved changes put shouldCloseDocument before it. An unknown or already closed document is
// ignored.
void AppController::closeDocument(TrackDocument* document)
{
    auto it = std::find_if(documents_.begin(), documents_.end(),
                           [&](const OpenDocument& d) { return d.document.get() == document; });
    if (it == documents_.end())
        return;
    // Moved out and erased before anything else happens. Code that runs during the teardown no
    // longer finds the document through currentDocument or entryOf, and a second close returns at
    // the search. Its secondary windows are still in documentWindowList_, where
    // privDocumentWillBeRemoved needs them.
    OpenDocument entry = std::move(*it);
    documents_.erase(it);
    if (entry.window) {
        if (entry.window->isWindowLoaded()) {
            // Otherwise the closing that follows would ask about the changes again and queue
            // another closeDocument.
            entry.window->window()->onShouldClose = nullptr;
            entry.window->window()->onWillClose = nullptr;
            // Not drawn again before it goes: the console's views answer the
            // session's stop (every meter cleared) without marking anything
            // to draw.
            entry.window->window()->setUpdatesEnabled(false);
        }
        // The last window going stops the session and announces the removal.
        entry.document->removeWindowController(entry.window.get());
    } else {
        // A document without a window has no last window whose removal would announce this, so the
        // notice is posted by hand.
        app::NotificationCenter::defaultCenter().post(kDocumentWillBeRemovedNotification, document);
    }
    if (application_ && application_->surfaceManager())
        application_->surfaceManager()->clearDocument(document);
    documentWindowList_.erase(document);
    // The window is released before the document it shows.
    entry.window.reset();
    entry.document.reset();
}

// Saves under the present name, or asks for one when there is none or when the operation is Save
// As. False covers a cancelled panel, a refused question and a failed write alike, and
// shouldCloseDocument passes it on so that the window stays open.
bool AppController::saveDocument(TrackDocument* document, SaveOperation operation)
{
    if (!entryOf(document))
        return false;
    std::filesystem::path path = document->fileName();
    if (path.empty() || operation == SaveOperation::saveAs) {
        ui::SavePanelOptions options;
        options.requiredFileType = document->fileType();
        options.fileName = document->displayName() + "." + document->fileType();
        if (!path.empty())
            options.directory = path.parent_path().string();
        const auto chosen = ui::Presenter::current().runSavePanel(options);
        if (!chosen || chosen->empty())
            return false;
        const auto extended = pathWithRequiredExtension(*chosen, document->fileType());
        if (!extended)
            return false;
        path = *extended;
        // Another open document's file: written over, that document's window
        // went on showing what the file no longer held, both windows bore the
        // file's name, and opening the file brought back the other one.
        if (const OpenDocument* other = entryWithFile(path, document)) {
            ui::Alert refusal;
            refusal.style = ui::Alert::Style::warning;
            refusal.messageText = app::localizedFormat("The document could not be saved as \u201C%@\u201D.",
                                                       {path.filename().string()});
            refusal.informativeText = app::localizedFormat("The document \u201C%@\u201D is open from that file. Close "
                                                           "it first, or choose another name.",
                                                           {other->document->displayName()});
            refusal.buttons = {localized("OK")};
            ui::Presenter::current().runAlert(refusal);
            return false;
        }
    } else if (document->fileChangedSinceReadOrSaved()) {
        // Someone else's changes to the file would be lost without a word.
        ui::Alert ask;
        ask.style = ui::Alert::Style::warning;
        ask.messageText = app::localizedFormat("The file for the document \u201C%@\u201D has been changed by another "
                                               "application since you opened or saved it.",
                                               {document->displayName()});
        ask.informativeText = localized("Saving replaces the changes made there.");
        ask.buttons = {localized("Save Anyway"), localized("Cancel")};
        if (ui::Presenter::current().runAlert(ask) != ui::alertResponse::firstButton)
            return false;
    }
    std::string error;
    if (document->saveToFile(path, &error))
        return true;
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = localized("The document could not be saved.");
    // The path is shown when the write failed without giving a reason.
    alert.informativeText = error.empty() ? path.string() : error;
    alert.buttons = {localized("OK")};
    ui::Presenter::current().runAlert(alert);
    return false;
}

// True means that the document may close. Choosing Save makes the answer that of saveDocument, so
// a save that is cancelled or fails keeps the document open; any answer besides Save and Don't
// Save counts as Cancel.
bool AppController::shouldCloseDocument(TrackDocument* document)
{
    if (!document || !document->isDocumentEdited())
        return true;
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = "Do you want to save the changes you made in the document \u201C" + document->displayName() +
                        "\u201D?";
    alert.informativeText = localized("Your changes will be lost if you don't save them.");
    alert.buttons = {localized("Save"), localized("Don't Save"), localized("Cancel")};
    switch (ui::Presenter::current().runAlert(alert)) {
    case ui::alertResponse::firstButton:
        return saveDocument(document);
    case ui::alertResponse::secondButton:
        return true;
    default:
        return false;
    }
}

// Replaces the document by a new one read from its file and returns the new one. After a success
// the pointer passed in is no longer valid; null means that nothing was changed.
TrackDocument* AppController::revertDocumentToSaved(TrackDocument* document)
{
    OpenDocument* entry = entryOf(document);
    if (!entry || document->fileName().empty())
        return nullptr;
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = "Do you want to revert to the most recently saved version of the document \u201C" +
                        document->displayName() + "\u201D?";
    alert.informativeText = localized("Your current changes will be lost.");
    alert.buttons = {localized("Revert"), localized("Cancel")};
    if (ui::Presenter::current().runAlert(alert) != ui::alertResponse::firstButton)
        return nullptr;
    // Read first: a file that no longer opens leaves the document as it is.
    const std::filesystem::path path = document->fileName();
    // Read directly, because openDocumentWithContentsOfFile would find the file already open and
    // return this very document.
    auto reverted = TrackDocument::initWithContentsOfFile(path);
    if (!reverted)
        return nullptr;
    if (entry->window && entry->window->isWindowLoaded())
        entry->window->window()->hide();
    // The entry pointer is dead after this call. The old document leaves the list before the new
    // one enters under the same path.
    closeDocument(document);
    TrackDocument* raw = reverted.get();
    addDocument(std::move(reverted), path);
    return raw;
}

// Finds an open document by file, leaving out the one given as except. Three tests are tried: the
// same path text, the same path once links and dots are resolved ("/a/../b/x.trak" and
// "/b/x.trak"), and the same file on disk, which also catches hard links. An empty path matches
// nothing.
AppController::OpenDocument* AppController::entryWithFile(const std::filesystem::path& path,
                                                          const TrackDocument* except) const
{
    if (path.empty())
        return nullptr;
    std::error_code error;
    // The weak form also resolves a path whose last part does not exist yet, as for a new name
    // from the save panel. If it fails, the comparison of resolved paths is skipped and the other
    // two tests remain.
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
    for (const OpenDocument& d : documents_) {
        const std::filesystem::path& file = d.document->fileName();
        if (d.document.get() == except || file.empty())
            continue;
        std::error_code fileError, sameError;
        if (file == path || (!error && std::filesystem::weakly_canonical(file, fileError) == wanted && !fileError) ||
            std::filesystem::equivalent(file, path, sameError))
            return const_cast<OpenDocument*>(&d);
    }
    return nullptr;
}

// Compares addresses and never looks into the document, so null or the address of a closed
// document simply gives null. The result points into documents_ and should not be kept across
// opening or closing a document.
AppController::OpenDocument* AppController::entryOf(const TrackDocument* document) const
{
    for (const OpenDocument& d : documents_)
        if (d.document.get() == document)
            return const_cast<OpenDocument*>(&d);
    return nullptr;
}

// Walks the windows from front to back and takes the first visible one that belongs to a document.
// A tool window in front is passed over, so its commands still reach the document behind it. Null
// when no document window is visible.
TrackDocument* AppController::currentDocument() const
{
    for (ui::Window* w : ui::Window::orderedWindows()) {
        if (!w->isVisible())
            continue;
        for (const OpenDocument& d : documents_)
            if (d.window && d.window->isWindowLoaded() && d.window->window() == w)
                return d.document.get();
    }
    return nullptr;
}

std::vector<TrackDocument*> AppController::documents() const
{
    std::vector<TrackDocument*> all;
    for (const OpenDocument& d : documents_)
        all.push_back(d.document.get());
    return all;
}

ui::WindowController* AppController::windowControllerOfDocument(const TrackDocument* document) const
{
    OpenDocument* entry = entryOf(document);
    return entry ? entry->window.get() : nullptr;
}

// The same window object as windowControllerOfDocument returns, seen through its command
// interface. An unknown document and one without a window both give null, which is why the
// commands test this one pointer.
DocumentWindowCommands* AppController::commandsOfDocument(const TrackDocument* document) const
{
    OpenDocument* entry = entryOf(document);
    return entry ? entry->window.get() : nullptr;
}

// --- secondary windows

std::unique_ptr<SecondaryWindowController> AppController::makeSecondary(SecondaryWindowController::Kind kind,
                                                                        TrackDocument& document)
{
    // Without a factory there is no window, and the callers go on without one.
    return secondaryWindowFactory ? secondaryWindowFactory(kind, document) : nullptr;
}

// Adds an empty record for a document that has none. Plain questions use existingWindowsOf
// instead, so that asking about a window leaves no record behind.
AppController::SecondaryWindows& AppController::windowsOf(TrackDocument* document)
{
    return documentWindowList_[document];
}

AppController::SecondaryWindows* AppController::existingWindowsOf(const TrackDocument* document) const
{
    auto it = documentWindowList_.find(document);
    return it == documentWindowList_.end() ? nullptr : const_cast<SecondaryWindows*>(&it->second);
}

bool AppController::isVisible(const std::unique_ptr<SecondaryWindowController>& controller) const
{
    return controller && controller->isVisible();
}

// Makes the load window on first request without showing it. It is listed a second time, as a
// plain pointer, in cpuLoadWindowList_, which the load timer walks; an entry has to leave that
// list before its controller is destroyed.
SecondaryWindowController* AppController::loadWindowForDocument(TrackDocument* document)
{
    if (!document)
        return nullptr;
    SecondaryWindows& windows = windowsOf(document);
    if (!windows.load) {
        windows.load = makeSecondary(SecondaryWindowController::Kind::load, *document);
        if (windows.load)
            cpuLoadWindowList_.push_back(windows.load.get());
    }
    return windows.load.get();
}

bool AppController::isLoadWindowVisibleForDocument(TrackDocument* document) const
{
    SecondaryWindows* windows = existingWindowsOf(document);
    return windows && isVisible(windows->load);
}

void AppController::showLoadWindow(SecondaryWindowController* controller, TrackDocument*)
{
    if (!controller || controller->isVisible())
        return;
    controller->window()->orderFront();
    // One timer, ticking ten times a second, serves the load windows of all documents; the first
    // window shown starts it.
    if (!loadTimer_) {
        loadTimer_ = app::Timer::repeating(std::chrono::milliseconds(100), [this] { updateLoad(); });
        loadTimer_->start();
    }
}

void AppController::closeLoadWindowForDocument(TrackDocument* document)
{
    SecondaryWindows* windows = existingWindowsOf(document);
    if (!windows || !windows->load)
        return;
    // The timer runs on while another document shows its load window. With A and B both showing,
    // closing A's leaves it running and closing B's stops it.
    bool anotherVisible = false;
    for (const auto& [other, entry] : documentWindowList_)
        if (other != document && isVisible(entry.load))
            anotherVisible = true;
    if (!anotherVisible)
        loadTimer_.reset();
    // The controller is taken out of the record and out of the timer's list before its window
    // closes; it is destroyed when this method returns.
    std::unique_ptr<SecondaryWindowController> controller = std::move(windows->load);
    std::erase(cpuLoadWindowList_, controller.get());
    if (controller->isWindowLoaded()) {
        controller->window()->orderOut();
        controller->close();
    }
}

void AppController::updateLoad()
{
    for (SecondaryWindowController* controller : cpuLoadWindowList_)
        controller->updateLoad();
}

// Makes the transport window on first request without showing it, and connects its closing notice.
// Whichever way it closes, by its close box, the menu or its document, transportWindowClosing then
// saves its place and drops the record.
SecondaryWindowController* AppController::transportWindowForDocument(TrackDocument* document)
{
    if (!document)
        return nullptr;
    SecondaryWindows& windows = windowsOf(document);
    if (!windows.transport) {
        windows.transport = makeSecondary(SecondaryWindowController::Kind::transport, *document);
        if (windows.transport)
            if (ui::Window* w = windows.transport->window()) {
                SecondaryWindowController* raw = windows.transport.get();
                w->onWillClose = [this, raw] { transportWindowClosing(raw); };
            }
    }
    return windows.transport.get();
}

bool AppController::isTransportWindowVisibleForDocument(TrackDocument* document) const
{
    SecondaryWindows* windows = existingWindowsOf(document);
    return windows && isVisible(windows->transport);
}

void AppController::closeTransportWindowForDocument(TrackDocument* document)
{
    SecondaryWindows* windows = existingWindowsOf(document);
    if (windows && windows->transport && windows->transport->isWindowLoaded())
        windows->transport->window()->performClose(); // its closing notice removes the entry
}

// Runs inside the window's own close, so the controller cannot be destroyed here: it moves to
// retired_, which a zero timer empties once the close is over. The record is free at once, and the
// next request makes a new window.
void AppController::transportWindowClosing(SecondaryWindowController* controller)
{
    // The name is shared by all documents, so a transport window opens where the last one was
    // closed, whichever document it belonged to.
    controller->window()->saveFrameUsingName(prefs::kTransportWindowFrame);
    controller->window()->onWillClose = nullptr;
    // The record may be gone or hold another controller by now; only the one that is closing is
    // moved out.
    SecondaryWindows* windows = existingWindowsOf(controller->owningDocument());
    if (windows && windows->transport.get() == controller)
        retired_.push_back(std::move(windows->transport)); // it goes once its close is over
    QTimer::singleShot(0, queue_.get(), [this] { retired_.clear(); });
}

// Works as transportWindowForDocument does, with its own record and closing notice.
SecondaryWindowController* AppController::midiMappingWindowForDocument(TrackDocument* document)
{
    if (!document)
        return nullptr;
    SecondaryWindows& windows = windowsOf(document);
    if (!windows.midiMappings) {
        windows.midiMappings = makeSecondary(SecondaryWindowController::Kind::midiMappings, *document);
        if (windows.midiMappings)
            if (ui::Window* w = windows.midiMappings->window()) {
                SecondaryWindowController* raw = windows.midiMappings.get();
                w->onWillClose = [this, raw] { midiMappingsWindowClosing(raw); };
            }
    }
    return windows.midiMappings.get();
}

bool AppController::isMidiMappingWindowVisibleForDocument(TrackDocument* document) const
{
    SecondaryWindows* windows = existingWindowsOf(document);
    return windows && isVisible(windows->midiMappings);
}

void AppController::closeMidiMappingWindowForDocument(TrackDocument* document)
{
    SecondaryWindows* windows = existingWindowsOf(document);
    if (windows && windows->midiMappings && windows->midiMappings->isWindowLoaded())
        windows->midiMappings->window()->performClose();
}

void AppController::midiMappingsWindowClosing(SecondaryWindowController* controller)
{
    // Kept under a name of its own, which toggleMidiMappingsWindow and handleBeginHotMap read
    // back. The rest follows transportWindowClosing, with the delayed release.
    controller->window()->saveFrameUsingName(prefs::kMIDIMappingWindowFrame);
    controller->window()->onWillClose = nullptr;
    SecondaryWindows* windows = existingWindowsOf(controller->owningDocument());
    if (windows && windows->midiMappings.get() == controller)
        retired_.push_back(std::move(windows->midiMappings));
    QTimer::singleShot(0, queue_.get(), [this] { retired_.clear(); });
}

void AppController::handleNameChanged(const std::string& name, TrackDocument* document)
{
    SecondaryWindows* windows = existingWindowsOf(document);
    if (!windows)
        return;
    // Windows that were never made are null here, and hidden ones are passed over.
    for (auto* c : {windows->transport.get(), windows->midiMappings.get(), windows->load.get()})
        if (c && c->isVisible())
            c->handleDocumentNameChanged(name);
}

// Called through the notice that closeDocument brings about. The document has left documents_ by
// then but still exists, and its secondary windows are closed while they can still refer to it.
void AppController::privDocumentWillBeRemoved(const app::Notification& notification)
{
    auto* document = static_cast<TrackDocument*>(const_cast<void*>(notification.object));
    if (isLoadWindowVisibleForDocument(document))
        closeLoadWindowForDocument(document);
    if (isTransportWindowVisibleForDocument(document))
        closeTransportWindowForDocument(document);
    if (isMidiMappingWindowVisibleForDocument(document))
        closeMidiMappingWindowForDocument(document);
}

// Opens the mappings window when learning starts, if the preference asks for it. The
// notification's object is the learn information here, not the document as in the other observers;
// a document that is not open in this controller is ignored.
void AppController::handleBeginHotMap(const app::Notification& notification)
{
    if (!app::UserDefaults::standard().boolForKey(prefs::kShowMidiMappingWindow))
        return;
    const auto* info = static_cast<const learn::HotMapBeginInfo*>(notification.object);
    if (!info || !info->document)
        return;
    auto* document = static_cast<TrackDocument*>(const_cast<void*>(info->document));
    if (!entryOf(document) || isMidiMappingWindowVisibleForDocument(document))
        return;
    SecondaryWindowController* controller = midiMappingWindowForDocument(document);
    if (!controller || controller->isVisible())
        return;
    restoreFrameUsingName(*controller->window(), prefs::kMIDIMappingWindowFrame);
    controller->window()->makeKeyAndOrderFront();
    // A window made just now was not there when the notice was posted, so it is told of the start
    // directly.
    controller->handleBeginHotMap();
}

// Writes the places of the visible secondary windows into the document's user data. The old entry
// is removed first, so that windows closed since the last save do not come back, and with none
// visible no entry is left at all.
void AppController::saveDataInDictionary(core::MutableDictionary& userData, TrackDocument* document)
{
    userData.remove(kSecondaryWindowsKey);
    SecondaryWindows* windows = existingWindowsOf(document);
    if (!windows)
        return;
    struct Row {
        SecondaryWindowController* controller;
        const char* frameKey;
        const char* offsetKey;
    };
    const Row rows[] = {{windows->load.get(), kLoadFrame, kLoadOffset},
                        {windows->transport.get(), kTransportFrame, kTransportOffset},
                        {windows->midiMappings.get(), kMappingsFrame, kMappingsOffset}};
    auto saved = core::MutableDictionary::create();
    for (const Row& row : rows) {
        if (!row.controller || !row.controller->isVisible())
            continue;
        ui::Window* w = row.controller->window();
        QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        const core::Rect screenFrame = screen ? ui::frameFromQt(screen->geometry()) : mainScreenFrame();
        const core::Rect frame = w->frame();
        saved->set(row.frameKey, core::String::create(core::formatRect(frame)));
        // Stored beside the frame so that restoredFrame can keep the distance from the top on a
        // screen of another height.
        saved->set(row.offsetKey, core::Number::fromFloat64(topOffset(frame, screenFrame)));
    }
    if (saved->count() > 0)
        userData.set(kSecondaryWindowsKey, saved);
}

// Makes the windows again whose frames were saved; a missing frame means that the window was not
// visible then. addDocument calls this before it shows the document's own window.
void AppController::restoreDataFromDictionary(const core::Dictionary& userData, TrackDocument* document)
{
    const auto* saved = userData.get<core::Dictionary>(kSecondaryWindowsKey);
    if (!saved || !document)
        return;
    using Kind = SecondaryWindowController::Kind;
    struct Row {
        Kind kind;
        const char* frameKey;
        const char* offsetKey;
    };
    const Row rows[] = {{Kind::load, kLoadFrame, kLoadOffset},
                        {Kind::transport, kTransportFrame, kTransportOffset},
                        {Kind::midiMappings, kMappingsFrame, kMappingsOffset}};
    for (const Row& row : rows) {
        const auto* frameText = saved->get<core::String>(row.frameKey);
        if (!frameText)
            continue;
        SecondaryWindowController* controller =
            row.kind == Kind::load        ? loadWindowForDocument(document)
            : row.kind == Kind::transport ? transportWindowForDocument(document)
                                          : midiMappingWindowForDocument(document);
        if (!controller || !controller->window())
            continue;
        // The load window is shown before its frame is read, so it appears even when the text
        // cannot be parsed. The other two appear only with a readable frame.
        if (row.kind == Kind::load)
            showLoadWindow(controller, document);
        const auto frame = core::parseRect(frameText->utf8());
        if (!frame)
            continue;
        const auto* offset = saved->get<core::Number>(row.offsetKey);
        // The height is adapted to the present main screen first, and the result is then moved
        // until its title bar lies on a screen. A missing offset counts as 0, which puts the
        // window at the top.
        controller->window()->setFrame(placedOnScreens(
            restoredFrame(*frame, offset ? offset->float64() : 0.0, mainScreenFrame()), screenGeometries()));
        if (row.kind != Kind::load)
            controller->window()->makeKeyAndOrderFront();
    }
}

void AppController::applicationDidBecomeActive()
{
    // Load and transport windows float above the document only while the program is active;
    // applicationWillResignActive takes them back to the normal level so that they do not cover
    // other programs. The mappings window is in neither loop.
    for (auto& [document, windows] : documentWindowList_)
        for (auto* c : {windows.load.get(), windows.transport.get()})
            if (c && c->isWindowLoaded())
                c->window()->setLevel(ui::Window::Level::floating);
}

void AppController::applicationWillResignActive()
{
    for (auto& [document, windows] : documentWindowList_)
        for (auto* c : {windows.load.get(), windows.transport.get()})
            if (c && c->isWindowLoaded()) {
                c->window()->setLevel(ui::Window::Level::normal);
                // Asked first because orderFront also shows a window, and a hidden one has to stay
                // hidden.
                if (c->window()->isVisible())
                    c->window()->orderFront();
            }
}

// --- menu commands

void AppController::newDocument(const ui::Sender&) { configureNewDocument(); }

void AppController::openDocument(const ui::Sender&)
{
    openUntitledFile_ = false;
    ui::OpenPanelOptions options;
    options.allowsMultipleSelection = true;
    options.fileTypes = {"trak"};
    // A cancelled panel gives no list and opens nothing. The first file that does not open ends
    // the round, so the user is not met with one alert after another.
    if (const auto chosen = ui::Presenter::current().runOpenPanel(options))
        for (const std::string& p : *chosen)
            if (!openDocumentWithContentsOfFile(p))
                break;
}

void AppController::saveDocumentAction(const ui::Sender&)
{
    if (TrackDocument* document = currentDocument())
        saveDocument(document);
}

void AppController::saveDocumentAsAction(const ui::Sender&)
{
    if (TrackDocument* document = currentDocument())
        saveDocument(document, SaveOperation::saveAs);
}

void AppController::revertDocumentAction(const ui::Sender&)
{
    if (TrackDocument* document = currentDocument())
        revertDocumentToSaved(document);
}

// The key window closes (a document window asks about unsaved changes first).
void AppController::performCloseAction(const ui::Sender&)
{
    ui::Window* window = ui::Window::keyWindow();
    // With no visible key window the front document's window is closed instead. Its onShouldClose
    // handler asks about unsaved changes; nothing is asked here.
    if (!window || !window->isVisible())
        if (OpenDocument* entry = entryOf(currentDocument()); entry && entry->window && entry->window->isWindowLoaded())
            window = entry->window->window();
    if (window)
        window->performClose();
}

void AppController::terminateAction(const ui::Sender&) { terminate(); }

void AppController::editPreferences(const ui::Sender&)
{
    if (!preferences_)
        preferences_ = std::make_unique<PreferencesController>();
    preferences_->showWindow();
}

void AppController::showPreferencesTabWithIdentifier(const std::string& identifier)
{
    // Makes the preferences controller if need be, so the pointer used next is not null.
    editPreferences();
    preferences_->displayItemWithIdentifier(identifier);
}

void AppController::showPreferencesTabAction(const ui::Sender& sender)
{
    // A missing value, or one that is no string, passes an empty identifier on.
    const auto* identifier = sender.value ? core::valueCast<core::String>(sender.value.get()) : nullptr;
    showPreferencesTabWithIdentifier(identifier ? identifier->utf8() : std::string());
}

void AppController::editTrack(const ui::Sender&)
{
    // Both tests are needed: there may be no document window, and a window may have no bus
    // selected.
    if (DocumentWindowCommands* commands = commandsOfDocument(currentDocument()))
        if (commands->selectedBusViewState())
            commands->invokeEditorOfSelectedBus();
}

void AppController::toggleCollapseTrack(const ui::Sender&)
{
    if (DocumentWindowCommands* commands = commandsOfDocument(currentDocument()))
        if (const auto view = commands->selectedBusViewState())
            commands->setSelectedBusViewCollapsed(!view->collapsed);
}

// The document shows each add sheet and adds the bus when it ends with OK.
void AppController::addAudioTrack(const ui::Sender&)
{
    if (TrackDocument* document = currentDocument())
        document->addAudioTrack();
}

void AppController::addMIDITrack(const ui::Sender&)
{
    if (TrackDocument* document = currentDocument())
        document->addMidiTrack();
}

void AppController::addAUSource(const ui::Sender&)
{
    if (TrackDocument* document = currentDocument())
        document->addAUSource();
}

void AppController::addSendBus(const ui::Sender&)
{
    if (TrackDocument* document = currentDocument())
        document->addSendTrack();
}

void AppController::deleteTrack(const ui::Sender&)
{
    TrackDocument* document = currentDocument();
    DocumentWindowCommands* commands = commandsOfDocument(document);
    if (!commands)
        return;
    const auto view = commands->selectedBusViewState();
    // The output bus cannot be deleted; validateMenuItem turns the item off by the same rule, and
    // this test covers calls that do not come from the menu.
    if (!view || !view->bus || view->isOutputBus)
        return;
    // The view goes before the bus it shows. The state was copied into view beforehand, so its bus
    // pointer can still be handed to the document after the selection has changed.
    commands->removeSelectedBusView();
    document->deleteSelectedTrack(view->bus);
}

void AppController::toggleDrawerWithIdentifier(const std::string& identifier)
{
    DocumentWindowCommands* commands = commandsOfDocument(currentDocument());
    if (!commands)
        return;
    const std::string current = commands->identifierOfCurrentTab();
    // With the drawer open on "patches", asking for "patches" closes it and asking for "studio"
    // switches the tab. A closed drawer opens on the tab asked for.
    if (!commands->hasDrawer() || (commands->drawerIsOpen() && current == identifier))
        commands->toggleDrawer();
    else
        commands->openLibraryDrawerShowingTabWithIdentifier(identifier);
}

void AppController::toggleLatencyWindow(const ui::Sender&)
{
    // Read before the old window is destroyed: a visible window means that this call was meant to
    // hide it, and no new one is made.
    const bool shown = latencyWindow_ && latencyWindow_->isWindowLoaded() && latencyWindow_->window()->isVisible();
    if (latencyWindow_) {
        if (latencyWindow_->isWindowLoaded())
            latencyWindow_->window()->orderOut();
        latencyWindow_->close();
        latencyWindow_.reset();
    }
    if (shown)
        return;
    // Closed with its close box, the window comes back with fresh figures.
    latencyWindow_ = std::make_unique<KRVLatencyWindowController>();
    latencyWindow_->showWindow();
}

void AppController::toggleControlSurfaceSim(const ui::Sender&)
{
    // A visible simulator is closed and destroyed. One that exists but is hidden is shown again as
    // it was, unlike the latency window, which is made anew.
    if (simulator_ && simulator_->isWindowLoaded() && simulator_->window()->isVisible()) {
        closeControlSurfaceSim();
        return;
    }
    if (!simulator_)
        simulator_ = std::make_unique<ControlSurfaceSimController>();
    simulator_->showWindow();
}

void AppController::closeControlSurfaceSim()
{
    if (!simulator_)
        return;
    if (simulator_->isWindowLoaded()) {
        simulator_->window()->orderOut();
        simulator_->close();
    }
    simulator_.reset();
}

bool AppController::restoreFrameUsingName(ui::Window& window, const std::string& name)
{
    const auto saved = ui::Window::savedFrameUsingName(name);
    if (!saved)
        return false;
    // The screens may have changed since the frame was saved, so it is fitted to the present ones.
    // Without a saved frame the window stays where it is and false is returned.
    window.setFrame(ConstrainFrameToScreens(*saved, screenGeometries()));
    return true;
}

void AppController::toggleTransportWindow(const ui::Sender&)
{
    TrackDocument* document = currentDocument();
    if (!document)
        return;
    // Closing leads to transportWindowClosing, which drops the controller, so the next toggle
    // makes a new one.
    if (isTransportWindowVisibleForDocument(document)) {
        closeTransportWindowForDocument(document);
        return;
    }
    if (SecondaryWindowController* controller = transportWindowForDocument(document)) {
        // Placed before it is shown, so that it does not appear in one spot and jump to another.
        restoreFrameUsingName(*controller->window(), prefs::kTransportWindowFrame);
        controller->window()->makeKeyAndOrderFront();
    }
}

void AppController::toggleLoadWindow(const ui::Sender&)
{
    TrackDocument* document = currentDocument();
    if (!document)
        return;
    if (isLoadWindowVisibleForDocument(document))
        closeLoadWindowForDocument(document);
    else
        showLoadWindow(loadWindowForDocument(document), document);
}

// Makes the library's controller on demand without showing its window. After toggleLibraryWindow
// has closed the library the pointer is empty, and the next call makes a new one.
KRVLibraryWindowController* AppController::libraryManager()
{
    if (!library_)
        library_ = std::make_unique<KRVLibraryWindowController>(); // the key routing shares the menus' keys with it
    return library_.get();
}

bool AppController::isLibraryWindowVisible() const
{
    return library_ && library_->isWindowLoaded() && library_->window()->isVisible();
}

void AppController::toggleLibraryWindow(const ui::Sender&)
{
    if (!isLibraryWindowVisible()) {
        libraryManager()->showWindow();
        return;
    }
    library_->close();
    retired_.push_back(std::move(library_)); // it goes once its close is over
    QTimer::singleShot(0, queue_.get(), [this] { retired_.clear(); });
}

// Shows the library and never hides it, unlike the toggle. appDidLaunch installs it as the hook
// through which the strips bring the library up.
void AppController::revealLibraryWindow()
{
    if (!isLibraryWindowVisible())
        libraryManager()->showWindow();
}

void AppController::toggleMidiMappingsWindow(const ui::Sender&)
{
    TrackDocument* document = currentDocument();
    if (!document)
        return;
    if (isMidiMappingWindowVisibleForDocument(document)) {
        closeMidiMappingWindowForDocument(document);
        return;
    }
    if (SecondaryWindowController* controller = midiMappingWindowForDocument(document)) {
        restoreFrameUsingName(*controller->window(), prefs::kMIDIMappingWindowFrame);
        controller->window()->makeKeyAndOrderFront();
    }
}

void AppController::printSessions(const ui::Sender&)
{
    TrackDocument* document = currentDocument();
    if (!document)
        return;
    for (std::int64_t i = 0; i < document->masterBusCount(); ++i)
        if (MasterBus* bus = document->data().masterBusAtIndex(i)) {
            CAESession* session = bus->getSession();
            // A bus without a session is logged as uninitialized and stopped.
            core::systemLog("Session of %s: %s, %s", bus->name().c_str(),
                      session && session->IsInitialized() ? "initialized" : "uninitialized",
                      session && session->IsRunning() ? "running" : "stopped");
        }
}

void AppController::clearAUInfoCache(const ui::Sender&)
{
    if (catalogue_)
        catalogue_->clearInfoCache();
}

void AppController::toggleSessionInitialization(const ui::Sender&)
{
    TrackDocument* document = currentDocument();
    MasterBus* bus = document ? document->firstMasterBus() : nullptr;
    CAESession* session = bus ? bus->getSession() : nullptr;
    if (!session)
        return;
    if (session->IsInitialized()) {
        // The session is stopped before its graph is taken down.
        document->stopSession();
        session->UninitializeGraph();
    } else {
        // A document with input buses plays again; one without
        // waits, as when it opened, for its first input bus to start it.
        session->InitializeGraph();
        if (document->inputBusCount() > 0)
            document->startSession();
    }
}

// --- validation

bool AppController::validateMenuItem(ui::MenuItem& item)
{
    TrackDocument* document = currentDocument();
    ui::MenuItem* trackItem = mainMenu_ ? mainMenu_->itemWithTag(menutag::kTrackMenu) : nullptr;
    ui::Menu* trackMenu = trackItem ? trackItem->submenu() : nullptr;
    // Covers the whole track submenu before the switch, also its items that have no case of their
    // own.
    if (trackMenu && item.menu() == trackMenu && !document)
        return false;
    DocumentWindowCommands* commands = commandsOfDocument(document);
    const std::optional<SelectedBusView> view = commands ? commands->selectedBusViewState() : std::nullopt;
    auto retitle = [&](bool hide, const char* hideTitle, const char* showTitle) {
        item.setTitle(localized(hide ? hideTitle : showTitle));
    };
    switch (item.tag()) {
    case menutag::kEditTrack:
        return view.has_value();
    case menutag::kDeleteTrack:
        return view && !view->isOutputBus;
    case menutag::kNewMIDITrack:
    case menutag::kNewAUSource:
    case menutag::kNewSendBus:
        return document != nullptr;
    case menutag::kPrintSessions:
        return document && (document->inputBusCount() > 0 || document->sendBusCount() > 0);
    case menutag::kCollapseTrack:
        if (!view)
            return false;
        item.setTitle(localized(view->collapsed ? "Expand Selected Track" : "Collapse Selected Track"));
        return true;
    case menutag::kNewAudioTrack: {
        MasterBus* bus = document ? document->firstMasterBus() : nullptr;
        CAESession* session = bus ? bus->getSession() : nullptr;
        // An audio track needs an input, so a session whose device has none turns the item off, as
        // does a missing document or session.
        return session && session->DeviceHasInput();
    }
    case menutag::kCPULoadWindow:
        if (!document)
            return false;
        retitle(isLoadWindowVisibleForDocument(document), "Hide CPU Load", "Show CPU Load");
        return true;
    case menutag::kEditSelectedUnit: {
        // The default value merely allows the fields to be read in one expression; without a
        // selected view the next test returns.
        const SelectedBusView selected = view.value_or(SelectedBusView{});
        if (!view || !selected.hasTracks)
            return false;
        const bool instrument = selected.groupType == KRVSkin::midiGroup;
        const bool generator = selected.groupType == KRVSkin::auGroup;
        item.setTitle(localized(instrument  ? "Edit Selected Instrument"
                                : generator ? "Edit Selected Generator"
                                            : "Edit Selected AudioUnit"));
        // Instruments and generators can be edited whether or not there are inserts. For other
        // groups the first track has to hold at least one insert.
        return instrument || generator || selected.firstTrackHasInserts;
    }
    case menutag::kStripLibraryWindow:
        retitle(isLibraryWindowVisible(), "Hide Strip Library", "Show Strip Library");
        return true;
    case menutag::kPatchDrawer:
    case menutag::kViewOptionsDrawer:
    case menutag::kStudioDrawer: {
        if (!commands || !commands->hasDrawer())
            return false;
        const int tag = item.tag();
        const char* tab = tag == menutag::kPatchDrawer         ? "patches"
                          : tag == menutag::kViewOptionsDrawer ? "visibility"
                                                               : "studio";
        // The same condition makes toggleDrawerWithIdentifier close the drawer, so "Hide" appears
        // just when the command would hide this tab. An open drawer on another tab still reads
        // "Show".
        const bool open = commands->drawerIsOpen() && commands->identifierOfCurrentTab() == tab;
        if (tag == menutag::kPatchDrawer)
            retitle(open, "Hide Patch Drawer", "Show Patch Drawer");
        else if (tag == menutag::kViewOptionsDrawer)
            retitle(open, "Hide View Options", "Show View Options");
        else
            retitle(open, "Hide Studio", "Show Studio");
        return true;
    }
    case menutag::kSessionInitialization: {
        if (!document)
            return false;
        MasterBus* bus = document->firstMasterBus();
        // Without a session the title stays as it is and the item stays enabled; choosing it then
        // does nothing.
        if (CAESession* session = bus ? bus->getSession() : nullptr)
            retitle(session->IsInitialized(), "Uninitialize Session", "Initialize Session");
        return true;
    }
    case menutag::kLatencyWindow:
        if (!document)
            return false;
        retitle(latencyWindow_ && latencyWindow_->isWindowLoaded() && latencyWindow_->window()->isVisible(),
                "Hide Document Latencies", "Show Document Latencies");
        return true;
    case menutag::kControlSurfaceSimulator:
        retitle(simulator_ && simulator_->isWindowLoaded() && simulator_->window()->isVisible(),
                "Hide Control Surface Simulator", "Show Control Surface Simulator");
        return true;
    case menutag::kTransportWindow:
        if (!document || !IsClockSupported())
            return false;
        retitle(isTransportWindowVisibleForDocument(document), "Hide Transport", "Show Transport");
        return true;
    case menutag::kMIDIMappingsWindow:
        if (!document)
            return false;
        retitle(isMidiMappingWindowVisibleForDocument(document), "Hide MIDI Mappings", "Show MIDI Mappings");
        return true;
    case menutag::kNewDocument:
    case menutag::kOpenDocument:
        return AppDeviceManager::availableDeviceCount() > 0;
    default:
        // The document commands, by action as the platform validates them.
        if (item.action() == "saveDocument:" || item.action() == "saveDocumentAs:")
            return document != nullptr;
        // Reverting needs a file to read back and changes to lose; a new or unchanged document has
        // nothing to revert.
        if (item.action() == "revertDocumentToSaved:")
            return document && !document->fileName().empty() && document->isDocumentEdited();
        if (item.action() == "performClose:")
            return ui::Window::keyWindow() != nullptr || document != nullptr;
        // Items that are not known here are enabled.
        return true;
    }
}

// --- forwarding

void AppController::forwardEngineBindingCommand(const std::string& selector)
{
    // Sent through the window controller's named actions, while the two methods below hand the
    // selector to the window's own command handler. Without a current document the command is
    // dropped.
    if (ui::WindowController* controller = windowControllerOfDocument(currentDocument()))
        controller->tryToPerform(selector, {});
}

void AppController::forwardDocumentWindowCommand(const std::string& selector)
{
    if (DocumentWindowCommands* commands = commandsOfDocument(currentDocument()))
        commands->handleWindowCommand(selector, this);
}

void AppController::forwardDocumentWindowCommand(const std::string& selector, std::int64_t parameter)
{
    if (DocumentWindowCommands* commands = commandsOfDocument(currentDocument()))
        commands->handleWindowCommand(selector, this, parameter);
}

RemoteControlHandler* AppController::objectForCommand(std::int32_t command, std::int32_t specifier,
                                                      TrackDocument* document)
{
    // Without an application object the target is -1, which neither test accepts as long as the
    // target constants differ from it, and no handler is returned.
    const std::int32_t target = application_ ? application_->targetOfCommand(command) : -1;
    if (target == commandtarget::kDocumentWindow) {
        DocumentWindowCommands* commands = commandsOfDocument(document);
        return commands ? commands->objectForCommand(command, specifier) : nullptr;
    }
    if (target == commandtarget::kTransport)
        return dynamic_cast<RemoteControlHandler*>(transportWindowForDocument(document));
    return nullptr;
}

} // namespace korvo::shell
