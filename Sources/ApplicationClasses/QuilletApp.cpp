/*
 * Drives the application object through launch, input and shutdown. awakeFromInterfaceFile() shows
 * the splash and lets the controller prepare the launch; finishLaunching() then sees to a document
 * and makes the control-surface manager, without which surface commands and feedback are dropped.
 * Key presses enter through the event filter and go by their binding to the responder chain, the
 * engine or the document window. Surface commands take a similar route, but the object they
 * resolve to is cached. The same filter numbers windows as they first show, and window cycling
 * follows those numbers.
 */
#include "Sources/ApplicationClasses/QuilletApp.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "platform/core/Log.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace korvo::shell {

namespace {

// Dynamic property with a window's serial. eventFilter() sets it at the first show it sees and
// never again, so hiding and reshowing a window keeps its place in the cycle.
constexpr const char* kWindowSerial = "korvoWindowSerial";

// Windows in the order they first showed: the application's window list.
std::vector<ui::Window*> windowList()
{
    std::vector<ui::Window*> windows;
    // A window without a serial has not shown since the event filter was installed; cycling leaves
    // it out.
    for (ui::Window* w : ui::Window::orderedWindows())
        if (w->property(kWindowSerial).isValid())
            windows.push_back(w);
    // Serials come from one counter and are unique, so the result does not depend on the order
    // orderedWindows() returns.
    std::sort(windows.begin(), windows.end(), [](ui::Window* a, ui::Window* b) {
        return a->property(kWindowSerial).toULongLong() < b->property(kWindowSerial).toULongLong();
    });
    return windows;
}

// Borderless windows stay in the list but count as ineligible, so cycling steps over them.
bool canBecomeKey(const ui::Window& w) { return w.style() != ui::Window::Style::borderless; }

} // namespace

// Walks the list up to twice in the chosen direction: past the key window to the end, then from
// the beginning up to the key window. With the key window at index 1 of three, index 2 ineligible
// and index 0 eligible, a forward call finds nothing in the first pass and returns 0 in the
// second; a reverse call returns 0 in the first.
std::optional<std::size_t> nextWindowIndex(const std::vector<CycleEntry>& windows, bool reverse)
{
    const std::size_t n = windows.size();
    // Both helpers map a step to a list position: with n = 3 and reverse set, step 0 is index 2.
    // An empty list runs no step, so n - 1 is not computed for it.
    auto at = [&](std::size_t i) -> const CycleEntry& { return windows[reverse ? n - 1 - i : i]; };
    auto index = [&](std::size_t i) { return reverse ? n - 1 - i : i; };
    bool passedKey = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (passedKey && at(i).eligible && !at(i).isKey)
            return index(i);
        if (at(i).isKey)
            passedKey = true;
    }
    // Without this test the second pass would pick the first eligible window although none in the
    // list is key.
    if (!passedKey)
        return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        // Back at the key window: no other window is eligible, so there is nothing to switch to.
        if (at(i).isKey)
            return std::nullopt;
        if (at(i).eligible)
            return index(i);
    }
    return std::nullopt;
}

QuilletApp::QuilletApp(AppController& delegate) : delegate_(delegate)
{
    delegate_.setApplication(this);
    // The consoles resolve surface commands by their bindings here.
    RemoteCommandInfo::setShared(this);
}

QuilletApp::~QuilletApp()
{
    // The controller goes after this object: its simulator, registered with
    // the surface manager that goes with this object, goes first.
    delegate_.closeControlSurfaceSim();
    app::NotificationCenter::defaultCenter().removeObserver(this);
    if (routingKeys_)
        qApp->removeEventFilter(this);
    // Each registration is withdrawn only while it still names this object, so one made since by
    // another object stays in place.
    if (delegate_.application() == this)
        delegate_.setApplication(nullptr);
    if (RemoteCommandInfo::shared() == this)
        RemoteCommandInfo::setShared(nullptr);
}

const ui::ActionTable* QuilletApp::actionTable() const
{
    static const ui::ActionTable table(nullptr, {
        ui::action("showNextWindow:", &QuilletApp::showNextWindow),
        ui::action("showPreviousWindow:", &QuilletApp::showPreviousWindow),
        ui::action("showAbout:", &QuilletApp::showAbout),
        ui::action("showHelp:", &QuilletApp::showHelp),
    });
    return &table;
}

void QuilletApp::awakeFromInterfaceFile()
{
    if (appIsInitialized_)
        return;
    if (splashScreen) {
        splashScreen->setLevel(ui::Window::Level::floating);
        if (progressBar)
            progressBar->setRange(0, 0); // indeterminate
        splashScreen->center();
        splashScreen->makeKeyAndOrderFront();
        // Handles the pending show and paint events now; the splash could otherwise stay blank
        // while appDidLaunch() keeps the main thread busy.
        QApplication::processEvents();
    }
    // No alert-sound setting on this platform.
    delegate_.appDidLaunch();
    // Set after appDidLaunch() returns, so isInitialized() is still false while the launch is
    // being prepared.
    appIsInitialized_ = true;
}

void QuilletApp::finishLaunching()
{
    app::NotificationCenter::defaultCenter().removeObserver(this);
    // The launch document (the delegate's answer to the untitled-file question).
    if (delegate_.applicationShouldOpenUntitledFile()) {
        // The fallback needs both a failed answer and an empty document list, so a document that
        // did open is not joined by a second one.
        if (!delegate_.applicationOpenUntitledFile() && delegate_.documents().empty())
            delegate_.openUntitledDocument(); // the default configuration's document
    }
    // Whatever the launch did, the program does not run without a window:
    // there would be no menu left to quit from.
    delegate_.ensureDocumentWindow();
    if (splashScreen) {
        splashScreen->close();
        splashScreen = nullptr;
    }
    // A manager handed in earlier through setSurfaceManager() is kept.
    if (!surfaceManager_)
        surfaceManager_ = std::make_unique<ControlSurfaceManager>(delegate_.keyManager());
    // Comes last, so the delegate finds the splash gone and the surface manager in place.
    delegate_.applicationDidFinishLaunching();
}

// --- keys

void QuilletApp::installKeyRouting()
{
    if (routingKeys_)
        return;
    qApp->installEventFilter(this);
    routingKeys_ = true;
}

bool QuilletApp::eventFilter(QObject* watched, QEvent* event)
{
    // Shows and key presses of windows only; events posted to other objects
    // (from other threads too) pass untouched.
    if (!watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show) {
        static unsigned long long serial = 0;
        if (auto* w = dynamic_cast<ui::Window*>(watched)) {
            if (!w->property(kWindowSerial).isValid())
                w->setProperty(kWindowSerial, ++serial);
            shareMainMenuKeys(*w);
        }
    } else if (event->type() == QEvent::KeyPress) {
        // A key press reaches its window only when no widget in it took it.
        // The window's own buttons come first (Return, Escape in a sheet).
        if (auto* window = dynamic_cast<ui::Window*>(watched)) {
            if (window->performKeyEquivalent(*static_cast<QKeyEvent*>(event))) {
                // Accepting the event and returning true ends it here: Qt neither delivers it to
                // the window nor offers it to a parent.
                event->accept();
                return true;
            }
            keyDown(ui::KeyEvent::fromQt(*static_cast<QKeyEvent*>(event)));
            // keyDown() gives no result, so a press without a binding is swallowed here too.
            event->accept();
            return true;
        }
    }
    // Show events pass through here as well, since the window must still receive them.
    return QObject::eventFilter(watched, event);
}

void QuilletApp::keyDown(const ui::KeyEvent& event) { handleKeyEvent(event, this); }

// True means that an enabled binding was handed to its target, not that the command had an effect;
// false means that nothing was run.
bool QuilletApp::handleKeyEvent(const ui::KeyEvent& event, ui::Responder*)
{
    if (!event.keyCode)
        return false;
    // Bits outside the mask are removed so that they cannot keep a binding from matching.
    const std::uint32_t modifiers = event.modifierFlags & ui::modifier::deviceIndependentMask;
    CommandBinding* binding = delegate_.keyManager().bindingForKey(*event.keyCode, modifiers);
    if (!binding || !binding->keyMapping() || !binding->keyMapping()->isEnabled())
        return false;
    switch (binding->targetID()) {
    case commandtarget::kApplication:
        tryToPerform(binding->selectorString());
        break;
    case commandtarget::kEngine:
        delegate_.forwardEngineBindingCommand(binding->selectorString());
        break;
    case commandtarget::kDocumentWindow:
        if (binding->parameter())
            delegate_.forwardDocumentWindowCommand(binding->selectorString(), *binding->parameter());
        else
            delegate_.forwardDocumentWindowCommand(binding->selectorString());
        break;
    // Transport bindings have no route from the keyboard and end here, like unknown targets.
    default:
        return false;
    }
    return true;
}

// --- surface commands

void QuilletApp::handleRemoteCommand(std::int32_t command, std::int32_t specifier, double value)
{
    core::systemLog("Got a command: %ld for item: %ld value: %f", long(command), long(specifier), value);
    TrackDocument* document = delegate_.currentDocument();
    if (!document || !surfaceManager_)
        return;
    // The cache is asked first. A miss is resolved below and stored only if an object was found,
    // so a command whose target does not exist yet is resolved afresh the next time.
    RemoteControlHandler* object = surfaceManager_->objectForCommand(command, specifier, document);
    CommandBinding* binding = surfaceManager_->bindingForCommand(command);
    if (!object) {
        object = objectForCommand(command, specifier, document);
        if (object)
            surfaceManager_->cacheObject(object, command, specifier, document);
    }
    if (object && binding)
        object->handleRemoteUIEventWithSelector(binding->selectorString(), value);
}

// Without a binding or a surface manager the target is -1, which falls to the default case and
// gives null.
RemoteControlHandler* QuilletApp::objectForCommand(std::int32_t command, std::int32_t specifier,
                                                   TrackDocument* document)
{
    switch (targetOfCommand(command)) {
    case commandtarget::kApplication:
        return this;
    case commandtarget::kEngine:
        // Null when the document has no window controller or its controller is not a
        // RemoteControlHandler.
        return dynamic_cast<RemoteControlHandler*>(delegate_.windowControllerOfDocument(document));
    case commandtarget::kDocumentWindow:
    case commandtarget::kTransport: // the controller resolves the transport window as well
        return delegate_.objectForCommand(command, specifier, document);
    default:
        return nullptr;
    }
}

std::int32_t QuilletApp::targetOfCommand(std::int32_t command) const
{
    CommandBinding* binding = surfaceManager_ ? surfaceManager_->bindingForCommand(command) : nullptr;
    // -1 and not 0 for "no binding", because 0 is the application's own target type.
    return binding ? binding->targetID() : -1;
}

std::int32_t QuilletApp::objectTypeOfCommand(std::int32_t command) const
{
    CommandBinding* binding = surfaceManager_ ? surfaceManager_->bindingForCommand(command) : nullptr;
    return binding ? binding->objectType() : 0;
}

std::uint32_t QuilletApp::actionForCommand(std::int32_t command) const
{
    CommandBinding* binding = surfaceManager_ ? surfaceManager_->bindingForCommand(command) : nullptr;
    return binding ? binding->getActionID() : 0;
}

void QuilletApp::sendRemoteFeedback(std::uint32_t command, std::uint32_t group, std::uint32_t specifier,
                                    double value)
{
    if (surfaceManager_)
        surfaceManager_->sendRemoteFeedback(command, group, specifier, value);
}

void QuilletApp::updateStatusForScannedAU(const app::Notification& notification)
{
    if (!secondaryStatusLabel || !notification.userInfo)
        return;
    // A notification without a "string" entry clears the line instead of leaving the previous
    // text.
    const auto* text = notification.userInfo->get<core::String>("string");
    secondaryStatusLabel->setText(QString::fromStdString(text ? text->utf8() : std::string()));
    // repaint() draws at once, where update() would wait for the event loop, so progress shows
    // even during work that blocks the loop.
    secondaryStatusLabel->repaint();
}

// --- windows, About, help

void QuilletApp::cycle(bool reverse)
{
    const std::vector<ui::Window*> windows = windowList();
    ui::Window* key = ui::Window::keyWindow();
    // Runs parallel to the window list, so the index found in one is valid in the other. If the
    // key window is not in the list, or there is none, no window comes forward.
    std::vector<CycleEntry> entries;
    for (ui::Window* w : windows)
        entries.push_back({w == key, w->isVisible() && canBecomeKey(*w)});
    if (auto index = nextWindowIndex(entries, reverse))
        windows[*index]->makeKeyAndOrderFront();
}

void QuilletApp::showNextWindow(const ui::Sender&) { cycle(false); }
void QuilletApp::showPreviousWindow(const ui::Sender&) { cycle(true); }

void QuilletApp::showAbout(const ui::Sender&)
{
    ui::Alert about;
    about.style = ui::Alert::Style::informational;
    about.messageText = "Korvo";
    about.informativeText = "A live mixing console for audio units.\nSince 2004.";
    ui::Presenter::current().runAlert(about);
}

std::string QuilletApp::helpPath()
{
    // Qt can tell the program's directory only once the application object exists.
    const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
    return (program / "Korvo Documentation" / "KorvoDocs.html").string();
}

void QuilletApp::showHelp(const ui::Sender&)
{
    const std::string path = helpPath();
    core::systemLog("%s", path.c_str());
    // fromLocalFile() builds a proper file URL, so the space in the folder name needs no escaping
    // here.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

} // namespace korvo::shell
