#pragma once
// The inspector: the panel in which the user edits one unit of a console,
// the source unit of an instrument or generator track or one insert of any
// track. Its toolbar names the track and the unit and offers bypass, the
// choice of view and the preset commands; its content area shows the unit's
// own editor, the generic editor, the generic panner view or one of the MIDI
// editors; a drawer holds the preset browser. It follows the console while
// it is open (a removed unit, track or document closes it) and writes its
// state into the document when the document is saved, from which it is
// reopened (restoreInstancesFromDictionary).
//
//   auto inspector = std::make_unique<AUInspector>();
//   inspector->setCurrentTrack(track, track->insertEffectAtIndex(0), std::nullopt);
//   ... the window shows in front; closing it posts kInspectorWindowWillCloseNotification ...
//
// Strip sections open inspectors through a KRVInspectorManager (one per
// unit), which keeps a current inspector and extra ones (Option).
//
// Threads. Main thread.

#include "Sources/AUInspector/InspectorPreferences.h"
#include "Sources/AUInspector/InspectorWindowParts.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/core/Geometry.h"
#include "platform/core/Value.h"
#include "platform/ui/WindowController.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AUPresetManager;
class Bus;
class CAAudioUnit;
class CAFileBrowser;
class DocumentData;
class KorvoPannerView;
class MixerTextButton;
class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class Track;
class TrackDocument;

namespace korvo::app {
class Timer;
}
namespace korvo::ui {
class Drawer;
class GenericView;
class View;
class Window;
} // namespace korvo::ui

// Posted when an inspector's window closes; object: the inspector.
inline constexpr std::string_view kInspectorWindowWillCloseNotification = "KRV_InspectorWindowWillCloseNotification";
// The document's user-data key of the saved inspectors.
inline constexpr std::string_view kAUInspectorListKey = "kAUInspectorListKey";

class AUInspector : public korvo::ui::WindowController, public NSPopUpButtonDelegate {
public:
    static constexpr const char* windowNibName() { return "AUInspectorNSPanel"; }

    // The view titles of the view pop-up (the keys of their texts).
    static constexpr std::string_view kGenericView = "Generic View";
    static constexpr std::string_view kGenericPannerView = "Generic Panner View";
    static constexpr std::string_view kMIDIEditor = "MIDI Editor";
    static constexpr std::string_view kMIDIEffectEditor = "MIDI Effect Editor";

    // The smallest frame of the window.
    static constexpr double kMinimumWidth = 340;
    static constexpr double kMinimumHeight = 160;

    AUInspector();
    // With a frame (the platform's rectangle text) that the first showing takes.
    explicit AUInspector(const std::string& windowRectString);
    ~AUInspector() override;

    // Shows the track and unit (none: an empty inspector) with the view of
    // that title when the view pop-up has one.
    void setCurrentTrack(Track* track, const CAAudioUnit* unit, const std::optional<std::string>& view);
    bool inspectorIsFullyConstructed() const { return mInspectorIsFullyConstructed; }
    // The unit chosen in the unit pop-up; null for none.
    const CAAudioUnit* privSelectedAudioUnit() const;
    Track* currentTrack() const { return mCurrentTrack; }
    korvo::au::Unit* currentAU() const { return mCurrentAU; }
    Bus* owningBus() const { return mOwningBus; }
    // Tear-down: runs once (also from the destructor).
    void cleanup();

    // Inspectors that no manager holds (reopened ones until a strip adopts
    // them, and those of a manager that went) are kept here until they close.
    static void keepUntilClosed(std::unique_ptr<AUInspector> inspector);
    // Takes a kept inspector back (null when it is not kept).
    static std::unique_ptr<AUInspector> takeKept(const AUInspector* inspector);
    // The kept inspectors go now: at the program's end, after its event loop,
    // while the application and its windows live.
    static void releaseKept();

    // --- toolbar: the track, unit, bypass, view and preset controls
    void populateBusTrackPopup();
    void populateAUPopup();
    void populateBypassEffectButton();
    void synchronizeToolbarColor();
    void popUpButtonNeedsUpdate(NSPopUpButtonWithDelegate& button) override;
    void iaTrackPopUpChanged(const korvo::ui::Sender& sender);
    void iaEffectPopUpChanged(const korvo::ui::Sender& sender);
    void iaBypassEffectChanged(const korvo::ui::Sender& sender);
    void privBypassChangedOnTheUnit();

    // --- views: the editor shown in the content area and the view pop-up
    void populateViewPopup();
    // Whether the track's source unit is one to inspect (a generator or an
    // instrument, listed first in the unit pop-up); a device-input track's
    // source is the engine's device-input mixer, which is not.
    static bool isSourceShownFirst(const Track* track);
    void iaViewForEffectPopUpChanged(const korvo::ui::Sender& sender);
    // Puts the view into the content area and sizes the window around it.
    void privShowCocoaView(korvo::ui::View* view);
    void privFitViewPopup();
    static void privFitPopup(KRVMixerPopupButton& popup, double minimum, double maximum, bool everyTitle);
    // Minimum and maximum widths of the toolbar's pop-ups.
    static constexpr std::pair<double, double> kTrackPopupWidths{60, 200};
    static constexpr std::pair<double, double> kViewPopupWidths{90, 200};
    static constexpr std::pair<double, double> kPresetPopupWidths{60, 200};
    void privShowLoadingPanel(CustomMessageView* messageView);
    void constrainWindowSizeForCocoaView();
    korvo::ui::View* shownView() const { return mCocoaViewCurrentlyDisplaying; }
    QScrollArea* scrollView() const { return mCocoaViewScrollViewContainer; }

    // --- presets: choosing, saving, restoring and rescanning
    void iaPresetPopUpChanged(const korvo::ui::Sender& sender);
    void privPopulateCurrentPreset();
    void privSynchronizeHideShowPreset();
    void runSavePresetSheet();
    void iaSavePresetOKPressed(const korvo::ui::Sender& sender);
    void iaSavePresetCancelPressed(const korvo::ui::Sender& sender);
    void restoreDefaultValues();
    void iaShowInFinderPressed(const korvo::ui::Sender& sender);
    void iaRescanPresetsPressed(const korvo::ui::Sender& sender);
    void privPresetSelectionChanged();
    AUPresetManager* presetManager() const { return mPresetManager; }
    CAFileBrowser* currentPresetManager() const { return mCurrentPresetManagerRef; }

    // --- the inspector's state saved with its document
    // Writes this inspector's entry when its document is being saved.
    void privSavePreferencesData(const korvo::app::Notification& notification);
    // Reopens the inspectors saved in the user data, the one that was
    // furthest back first.
    static void restoreInstancesFromDictionary(const korvo::core::Dictionary* userData, DocumentData& data);
    // Orders saved entries by window level, highest first.
    static int CompareInspectorStatesByWindowLevel(const korvo::core::Dictionary& a, const korvo::core::Dictionary& b);

    // --- following the unit's parameter changes
    void addAllParameterListeners();
    void removeAllParameterListeners();

    // --- the window and its parts (outlets)
    InspectorPanel* mInspectorWindow = nullptr;
    CustomToolbarView* toolbar() const { return mToolbar.get(); }
    KRVMixerPopupButton* mTBITrackView = nullptr;
    QWidget* mTBIBypassAndAUView = nullptr;
    MixerTextButton* mTBIBypassView = nullptr;
    KRVMixerPopupButton* mTBIEffectView = nullptr;
    KRVMixerPopupButton* mTBIAUViewView = nullptr;
    KRVMixerPopupButton* mTBIPresetView = nullptr;
    korvo::ui::Window* uiAUPresetSaveSheet = nullptr;
    QLineEdit* uiPresetNameField = nullptr;
    QButtonGroup* uiPresetLocationMatrix = nullptr; // row 0 user (id 0), row 1 local (id 1)
    korvo::ui::Drawer* uiPresetDrawer = nullptr;
    QScrollArea* uiPresetManagerScrollView = nullptr;
    QPushButton* uiShowInFinderButton = nullptr;
    QPushButton* uiRescanButton = nullptr;

    const korvo::ui::ActionTable* actionTable() const override;
    void windowDidLoad() override;
    void windowWillClose() override;

    // Toolbar identifiers and the view pop-up's place on it.
    static constexpr std::string_view kTrackMenuItem = "trackMenu";
    static constexpr std::string_view kBypassAndEffectItem = "bypassAndEffect";
    static constexpr std::string_view kPresetMenuItem = "presetMenu";
    static constexpr std::string_view kViewMenuItem = "viewMenu";
    static constexpr int kViewMenuIndex = 3;

    // The generic editor when it is the view shown (null otherwise).
    korvo::ui::GenericView* shownGenericView() const;

    // Called by the interface file: the drawer and the view it holds.
    void setDrawer(std::unique_ptr<korvo::ui::Drawer> drawer, korvo::ui::View* content);

private:
    void buildToolbar();
    // The browser of MIDI-thru settings for the drawer (null while there is
    // none), the name of the settings it applied last, and saving the MIDI
    // editor's settings through it (in the local or the user domain).
    std::unique_ptr<CAFileBrowser> makeThruPresetManager(bool scanNetwork);
    std::optional<std::string> thruPresetName() const;
    bool saveThruPreset(const std::string& name, bool local);
    void privOffloadedSetCurrentTrackWithDefaultView(const std::optional<std::string>& view);
    void privPopulateWindowTitle();
    void showInspectorWindow();
    korvo::core::Rect contentRectForFrame(const korvo::core::Rect& frame) const;
    korvo::core::Rect frameRectForContentRect(const korvo::core::Rect& content) const;
    double toolbarHeight() const;
    double drawerWidth() const;
    // Shows the editor an item of the view pop-up names (the generic editor, a
    // hosted MIDI editor, one of the unit's own editors, the generic panner
    // view): 2 when a view is shown, 0 when nothing is; `browser` is the
    // drawer's browser for that view (null with nothing shown).
    int privGetInfoAndShowViewForItem(korvo::ui::MenuItem* item, CAFileBrowser*& browser);
    void showGenericView();
    korvo::ui::View* hostedMIDIEditorView(std::string_view title, CAFileBrowser*& browser);
    // The hosted editor of that class, made on first use; its content view.
    template <class Editor>
    Editor& hostedEditor();
    korvo::ui::View* hostedContentView(const korvo::ui::WindowController& editor) const;
    void privAddPresetListener();
    void privRemovePresetListener();
    void setParamDefaultValues(std::vector<std::pair<korvo::au::Scope, std::pair<korvo::au::Element,
                                                                                  korvo::au::ParameterID>>>& metas,
                               const std::vector<korvo::au::ParameterID>& list, korvo::au::Scope scope,
                               korvo::au::Element element);
    void observeNotifications();
    void closeWindow();
    void viewDidChangeSize(const void* view);
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    static void InspectorAUEventListenerProc(void* refCon, void* object, const korvo::au::UnitEvent& event,
                                             std::uint64_t hostTime, korvo::au::Float32 value);
    static void parameterListenerProc(void* refCon, void* object, const korvo::au::ParameterAddress& parameter,
                                      korvo::au::Float32 value);
    int menuItemIndex(korvo::ui::PopUpButton& popup, std::string_view key) const;
    TrackDocument* owningDocument() const;

    std::string mInstanceToolbarIdentifier;
    AUPresetManager* mPresetManager = nullptr;                // owned: see mPresetManagerOwner
    std::unique_ptr<AUPresetManager> mPresetManagerOwner;
    std::unique_ptr<CAFileBrowser> mThruPresetManager;        // the MIDI-thru browser, when there is one
    CAFileBrowser* mCurrentPresetManagerRef = nullptr;        // not owned
    bool mUseFloatingPanelInsteadOfLayeredPanel = false;
    std::unique_ptr<korvo::au::EventListener> mAUEventListener;
    std::unique_ptr<korvo::au::ParameterListener> mParameterListener;
    std::vector<korvo::au::ParameterAddress> mListenedParameters;
    Bus* mOwningBus = nullptr;
    Track* mCurrentTrack = nullptr;
    korvo::au::Unit* mCurrentAU = nullptr;
    bool mInspectorIsFullyConstructed = false;
    std::optional<std::string> mWindowRectString;
    bool mInspectorHasShownForTheFirstTime = false;
    bool mWindowIsResizing = false;
    bool mAUListHasEffectsOnly = true;
    bool mCocoaViewIsBeingResized = false;
    bool mViewIsChangingInResponseToUserSelection = false;
    bool mCleanupCompleted = false;
    QScrollArea* mCocoaViewScrollViewContainer = nullptr;
    korvo::ui::View* mCocoaViewCurrentlyDisplaying = nullptr;
    CustomMessageView* mEmptyInspectorMessageView = nullptr;
    CustomMessageView* mViewNotFoundMessageView = nullptr;
    KorvoPannerView* mGenericPannerView = nullptr;
    // Views made for one showing (the generic editor, a unit's own editor):
    // deleted when another view takes their place.
    korvo::ui::View* mTransientView = nullptr;
    std::shared_ptr<NSPopUpButtonDelegate> mPopupDelegate;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;
    std::pair<bool, bool> mScrollViewScrollers{false, false}; // horizontal, vertical
    std::unique_ptr<korvo::app::Timer> mRetryTimer;
    std::unique_ptr<korvo::app::Timer> mTitleTimer;
    std::unique_ptr<CustomToolbarView> mToolbar;
    std::unique_ptr<korvo::ui::Drawer> mDrawer;
    std::vector<std::unique_ptr<CustomMessageView>> mMessageViews;
    // The hosted MIDI editors (made on first use, kept while the inspector
    // lives) with the content views taken out of their windows: a view goes
    // after its editor, whose outlets point into it.
    struct HostedEditor {
        std::unique_ptr<korvo::ui::WindowController> editor;
        korvo::ui::View* view = nullptr; // owned
    };
    std::vector<HostedEditor> mHostedEditors;
    std::vector<QMetaObject::Connection> mQtConnections;
    korvo::app::NotificationCenter::Observation mKeptObservation;
    korvo::app::LifetimeGuard mGuard;
};

// The inspectors of one unit of a strip: one current inspector and extra
// ones opened with Option, in the order they were opened. When the manager
// goes, its inspectors stay open (they are kept until they close).
class KRVInspectorManager : public StripInspectorManager {
public:
    KRVInspectorManager();
    ~KRVInspectorManager() override;

    // Without createNew an existing current inspector comes to the front
    // (the arguments are not applied); otherwise a new inspector shows them,
    // as the current one when there was none, else as an extra one.
    void showInspectorForTrack(Track& track, CAAudioUnit& unit, bool createNew,
                               const std::string& defaultView = {}) override;
    // Takes a reopened inspector as the current one: the inspector travels as
    // its address (a number) in kInspectorWindowOpenedNotification.
    void setCurrentInspector(const std::any& inspector) override;
    void setCurrentInspector(std::unique_ptr<AUInspector> inspector);
    // An inspector of this manager closed: when it was the current one, the
    // first extra one takes its place.
    void handleInspectorClose(const AUInspector* inspector);

    AUInspector* currentInspector() const { return mCurrInspector.get(); }
    const std::vector<std::unique_ptr<AUInspector>>& extraInspectors() const { return mInspectorList; }

private:
    void observe(AUInspector& inspector);

    std::unique_ptr<AUInspector> mCurrInspector;
    std::vector<std::unique_ptr<AUInspector>> mInspectorList;
    std::vector<std::pair<const AUInspector*, korvo::app::NotificationCenter::Observation>> mObservations;
};
