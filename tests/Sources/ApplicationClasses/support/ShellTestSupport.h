/*
 * TestController fills the shell's factories with the doubles here, so code that asks for an
 * assistant, a document window or a secondary window gets one that a test can steer and read.
 * Public fields work in two directions: some script the answers, such as resolvesTo, openable and
 * assistantAnswer, and others collect what happened, such as calls, opened and loads. Opening a
 * path and opening an untitled document both end in add, which hands a fresh document to the base
 * controller. DefaultsGuard stands apart and brackets a test's changes to the shared settings.
 */
#pragma once
// Doubles for the application shell's tests: a controller whose documents are
// plain documents without sessions (opening a path succeeds for the paths a
// test allows), a document window that records what the shell asks of it, a
// scripted configuration assistant and plain secondary windows.
#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/ControlSurfaceManager.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvo::shelltest {

using namespace korvo::shell;

class RecordingHandler : public RemoteControlHandler {
public:
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> info) override
    {
        // Info of another dynamic type, or null, leaves binding null, so a test sees a cleared
        // binding and not the previous one.
        binding = std::dynamic_pointer_cast<RemoteBindingInfo>(std::move(info));
    }
    void handleRemoteUIEventWithSelector(const std::string& selector, double value) override
    {
        events.emplace_back(selector, value);
    }
    std::shared_ptr<RemoteBindingInfo> binding;
    std::vector<std::pair<std::string, double>> events;
};

class FakeDocumentWindow : public ShellDocumentWindow {
public:
    explicit FakeDocumentWindow(const std::string& title)
    {
        auto* w = new ui::Window;
        w->setTitle(title);
        w->setContentSize({300, 200});
        setWindow(w);
    }
    const ui::ActionTable* actionTable() const override
    {
        // Built on the first call and shared by all instances; it holds member pointers, not
        // objects, so one table serves every window.
        static const ui::ActionTable table(ShellDocumentWindow::actionTable(), {
            ui::action("toggleEngine:", &FakeDocumentWindow::toggleEngine),
        });
        return &table;
    }
    // The "engine" prefix tells a command that came through the action table from one passed to
    // handleWindowCommand, which logs "window".
    void toggleEngine(const ui::Sender&) { calls.push_back("engine toggleEngine:"); }
    void handleWindowCommand(const std::string& selector, ui::Responder*) override
    {
        calls.push_back("window " + selector);
    }
    void handleWindowCommand(const std::string& selector, ui::Responder*, std::int64_t parameter) override
    {
        // The parameter goes last: selector "show:" with 3 is logged as "window show: 3".
        calls.push_back("window " + selector + " " + std::to_string(parameter));
    }
    RemoteControlHandler* objectForCommand(std::int32_t command, std::int32_t specifier) override
    {
        // Counts every lookup, including those answered with null.
        ++resolved;
        return resolvesTo;
    }
    std::optional<SelectedBusView> selectedBusViewState() const override { return selected; }
    bool hasDrawer() const override { return drawer; }
    bool drawerIsOpen() const override { return drawerOpen; }
    std::string identifierOfCurrentTab() const override { return drawerTab; }
    void toggleDrawer() override
    {
        // Flips the state whatever hasDrawer says; the log entry is the same for opening and
        // closing, so check drawerOpen for the direction.
        drawerOpen = !drawerOpen;
        calls.push_back("toggleDrawer");
    }
    void openLibraryDrawerShowingTabWithIdentifier(const std::string& identifier) override
    {
        drawerOpen = true;
        drawerTab = identifier;
        calls.push_back("open " + identifier);
    }

    std::vector<std::string> calls;
    // Not owned: the test keeps the handler alive while the window may return it.
    RemoteControlHandler* resolvesTo = nullptr;
    int resolved = 0;
    std::optional<SelectedBusView> selected;
    bool drawer = false;
    bool drawerOpen = false;
    std::string drawerTab;
};

class PlainSecondaryWindow : public SecondaryWindowController {
public:
    PlainSecondaryWindow(Kind kind, TrackDocument& document) : SecondaryWindowController(kind, document)
    {
        auto* w = new ui::Window(ui::Window::Style::utility);
        w->setTitle(kind == Kind::load ? "CPU Load" : kind == Kind::transport ? "Transport" : "MIDI Mappings");
        w->setContentSize({240, 120});
        setWindow(w);
    }
    void updateLoad() override { ++loads; }
    void handleBeginHotMap() override { ++hotMaps; }
    void handleDocumentNameChanged(const std::string& name) override { names.push_back(name); }
    int loads = 0;
    int hotMaps = 0;
    std::vector<std::string> names;
};

// Runs for `answer` (stop after completing, or abort) after `polls` polls.
class ScriptedAssistant : public ConfigurationAssistant {
public:
    // The counter is held by reference, so the count outlives each assistant but must itself
    // outlive them all.
    ScriptedAssistant(int& runs, int answer) : runs_(runs), answer_(answer) {}
    void begin(AppController& owner) override
    {
        ++runs_;
        owner_ = &owner;
    }
    int poll() override
    {
        // The owner is told before the answer is returned, and only for stop; an abort skips it.
        // begin must have run first, since owner_ is null until then.
        if (answer_ == ui::modalResponse::stop)
            owner_->configEditorClosing();
        return answer_;
    }

private:
    int& runs_;
    int answer_;
    AppController* owner_ = nullptr;
};

class TestController : public AppController {
public:
    TestController()
    {
        setArguments({"korvo"});
        // assistantAnswer is read when the factory runs, so a test may change it after
        // constructing the controller.
        assistantFactory = [this] { return std::make_unique<ScriptedAssistant>(assistantRuns, assistantAnswer); };
        documentWindowFactory = [this](const std::shared_ptr<TrackDocument>&, const std::string& name) {
            auto window = std::make_unique<FakeDocumentWindow>(name);
            // Taken before ownership leaves with the return; the pointer is valid only while that
            // window lives.
            lastWindow = window.get();
            return window;
        };
        secondaryWindowFactory = [](SecondaryWindowController::Kind kind, TrackDocument& document) {
            return std::make_unique<PlainSecondaryWindow>(kind, document);
        };
    }
    TrackDocument* openDocumentWithContentsOfFile(const std::filesystem::path& path) override
    {
        // Recorded before the check, so refused paths are listed too.
        opened.push_back(path.string());
        // Compared as plain text: openable must hold the exact spelling that path.string() gives.
        if (!openable.count(path.string()))
            return nullptr;
        return add(path);
    }
    TrackDocument* openUntitledDocument() override
    {
        ++untitled;
        return add(std::nullopt);
    }
    TrackDocument* add(std::optional<std::filesystem::path> path)
    {
        auto document = std::make_shared<TrackDocument>();
        // Read before the move, which empties document; the caller gets a pointer without
        // ownership.
        TrackDocument* raw = document.get();
        addDocument(std::move(document), std::move(path));
        return raw;
    }

    int assistantRuns = 0;
    int assistantAnswer = ui::modalResponse::stop;
    int untitled = 0;
    std::vector<std::string> opened;
    std::set<std::string> openable;
    FakeDocumentWindow* lastWindow = nullptr;
};

// The settings a test changes, put back as they were (the standard defaults
// of the test process are shared by its tests).
class DefaultsGuard {
public:
    explicit DefaultsGuard(std::vector<std::string> keys) : keys_(std::move(keys))
    {
        // Values are read at construction, so the guard must exist before the test changes a
        // setting; saved_[i] belongs to keys_[i].
        for (const auto& k : keys_)
            saved_.push_back(app::UserDefaults::standard().object(k));
    }
    ~DefaultsGuard()
    {
        for (std::size_t i = 0; i < keys_.size(); ++i)
            app::UserDefaults::standard().set(keys_[i], saved_[i]);
    }

private:
    std::vector<std::string> keys_;
    std::vector<core::Ref<core::Value>> saved_;
};

} // namespace korvo::shelltest
