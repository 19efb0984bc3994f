#pragma once
// The window of a document. KRVWindowController owns what reports the
// engine: the engine state picture and text (a click on either starts or
// stops the engine), the overload indicator with its badge on the program's
// icon, the recording message, and the map from MIDI or control-surface
// actions to the console controls that show them. KRVMixerDocumentWindowController
// builds the console inside the window's scroll view over the background
// view, restores the saved window state, starts the engine when the document
// has input buses, keeps the console in step with added and removed buses
// and tracks, and forwards commands to the console.
//
//   auto controller = std::make_unique<KRVMixerDocumentWindowController>(document);
//   controller->showWindow();   // loads "TrackDocument" and opens the window
//
// The controller adds itself to the document's window controllers and takes
// itself out when it goes. The action map holds its controls weakly: a
// control whose strip view is gone is never handed out again.
//
// Threads. Main thread only (the document delivers MIDI-action refreshes on
// the main thread).

#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/MixerView/Console/DocumentDrawer.h"
#include "Sources/MixerView/Console/DocumentWindowCommands.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/WindowController.h"

#include <QIcon>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class BackgroundView;
class CAEffectStripBase;
class KRVPseudoViewBase;
class TrackDocument;

class KRVWindowController : public korvo::shell::ShellDocumentWindow {
public:
    KRVWindowController(std::shared_ptr<TrackDocument> document, std::string interfaceFileName);
    ~KRVWindowController() override;

    TrackDocument* trackDocument() const { return mDocument.get(); }

    void startSession();
    void stopSession();
    void toggleEngineState();

    // --- DocumentWindowController
    void handleEngineStarted() override;
    void handleEngineStopped() override;
    void updateStatusWithImage(std::int64_t image) override;
    void showRecordingMessage(const std::optional<std::string>& text) override;
    void hideRecordingMessage() override;

    // --- overload
    void handleOverload();
    void updateOverloadStatusButton();
    void hideMessage();
    std::int64_t overloadCount() const { return mOverloadCount; }
    // "%ld", "Overload (%ld)" or "CPU Overload (%ld)" by the button width.
    static std::string overloadLabel(double buttonWidth, std::int64_t count);

    // --- action map (controls are not owned: an entry whose control is gone
    // answers null and is dropped)
    KRVPseudoViewBase* controlForActionWithStrip(std::uint32_t action, const CAEffectStripBase* strip);
    KRVPseudoViewBase* controlForActionWithOutputIndex(std::uint32_t action, std::uint32_t outputIndex);
    void storeControlForActionWithStrip(KRVPseudoViewBase* control, std::uint32_t action,
                                        const CAEffectStripBase* strip);
    void storeControlForActionWithOutputIndex(KRVPseudoViewBase* control, std::uint32_t action,
                                              std::uint32_t outputIndex);
    void removeControlsForStrip(const CAEffectStripBase* strip);

    // Window parts (made by the "TrackDocument" interface).
    QLabel* engineStateButton = nullptr;
    QLabel* engineStateText = nullptr;
    QLabel* recordingStateText = nullptr;
    QPushButton* overloadButton = nullptr;
    QScrollArea* scrollView = nullptr;

protected:
    std::shared_ptr<TrackDocument> mDocument;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;

private:
    using ActionMap = std::map<std::uint32_t, std::weak_ptr<KRVPseudoViewBase>>;
    static KRVPseudoViewBase* lookUp(std::map<std::uint64_t, ActionMap>& map, std::uint64_t key, std::uint32_t action);
    std::map<std::uint64_t, ActionMap> mStripActions;  // by engine strip address
    std::map<std::uint64_t, ActionMap> mOutputActions; // by output index
    std::int64_t mOverloadCount = 0;
    std::optional<QIcon> mIconBeforeBadge;
};

class KRVMixerDocumentWindowController : public KRVWindowController, public DrawerStateSource {
public:
    explicit KRVMixerDocumentWindowController(std::shared_ptr<TrackDocument> document);
    ~KRVMixerDocumentWindowController() override;

    // The "TrackDocument" interface: registered once.
    static void registerInterface();

    MixerView* mixerView = nullptr;
    BackgroundView* backgroundView = nullptr;

    void awakeFromInterfaceFile() override;
    void windowDidLoad() override;
    void windowWillClose() override;
    // Titles the window with the document's name, announced by the window.
    void synchronizeWindowTitleWithDocumentName(const std::string& displayName) override;

    KRVBusView* selectedBusView() const;
    void removeViewForBus(const Bus* bus);
    bool isViewWithBusCollapsed(const Bus* bus) const;

    void updateControlMappedToAction(std::uint32_t action, CAEffectStripBase* strip,
                                     std::uint32_t outputIndex) override;
    void hilightControlMappedToMidiAction(std::uint32_t action, CAEffectStripBase* strip, std::uint32_t outputIndex,
                                          bool highlight) override;

    // A window that opens without a saved frame is as wide as its console's
    // strips, at least this wide (room for its menus and status line) and no
    // wider or taller than its screen.
    static constexpr int kMinimumWindowWidth = 320;

    // Width limits of the window: the answered size for a proposed one.
    korvo::core::Size windowWillResize(korvo::core::Size proposed);

    // Commands: performed by the controller when it responds, else tried along
    // the console's responder chain.
    bool handleWindowCommand(std::string_view selector, const korvo::ui::Sender& sender = {});

    // --- what the shell asks (key-binding commands, the Track menu's bus)
    void handleWindowCommand(const std::string& selector, korvo::ui::Responder* sender) override;
    void handleWindowCommand(const std::string& selector, korvo::ui::Responder* sender,
                             std::int64_t parameter) override;
    // The object of a control-surface command: the console (action 0) or the
    // strip control that shows the command's action, for the strip its object
    // type and specifier name (MixerView::objectForCommand). The answer is a
    // handle kept by this controller for the pair; it looks its control up
    // again when that control has gone (the strips were rebuilt). Null when
    // the command names no control.
    korvo::shell::RemoteControlHandler* objectForCommand(std::int32_t command, std::int32_t specifier) override;
    std::optional<korvo::shell::SelectedBusView> selectedBusViewState() const override;
    void invokeEditorOfSelectedBus() override;
    void setSelectedBusViewCollapsed(bool collapsed) override;
    void removeSelectedBusView() override;

    // The drawer (made when the window loads; none when the shell installed
    // no drawer factory: closed, no tab).
    DocumentDrawer* drawer() const { return mDrawer.get(); }
    bool hasDrawer() const override { return mDrawer != nullptr; }
    bool drawerIsOpen() const override { return mDrawer && mDrawer->drawerIsOpen(); }
    std::string identifierOfCurrentTab() const override
    {
        return mDrawer ? mDrawer->identifierOfCurrentTab() : std::string();
    }
    void toggleDrawer() override
    {
        if (mDrawer)
            mDrawer->toggleDrawer();
    }
    void openLibraryDrawerShowingTabWithIdentifier(const std::string& identifier) override
    {
        if (mDrawer)
            mDrawer->openDrawerAndShowTabWithIdentifier(identifier);
    }
    // The key bindings' drawer commands: "toggleDrawer:", and
    // "openLibraryDrawerShowingTabWithIdentifier:" with a tab's identifier or
    // its position from 1 (a binding's number).
    const korvo::ui::ActionTable* actionTable() const override;

    // Notification handlers.
    void handleDocumentBusRemoval(const Bus* bus);
    void handleDocumentTrackRemoval(const Track* track);
    void handleDocumentBusAdded(Bus* bus);
    void handleDocumentTrackAdded(Track* track);

private:
    class SurfaceCommandTarget;
    void fitWindowToConsole();
    bool mRegistered = false;
    std::unique_ptr<DocumentDrawer> mDrawer;
    std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<SurfaceCommandTarget>> mSurfaceTargets;
};
