// The inspector follows the console: it closes when its unit, track or
// document goes, refreshes its pop-ups and bypass button when the model
// changes, fits its window again when the shown view changes size, stops
// floating while the program is inactive, and tears itself down as its
// window closes.
#include "Sources/AUInspector/AUInspector.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/AUInspector/ThruPresetManager.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/app/Timer.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScrollArea>

namespace ui = korvo::ui;
using korvo::app::Notification;

namespace {

// The wait, in seconds, between the news that another document is going and the rebuilding of this
// window's title.
constexpr std::chrono::duration<double> kTitleDelay{0.5};

} // namespace

// The handlers capture a bare this, so the observations in mObservations and the connections in
// mQtConnections must be dropped before the inspector is destroyed. Handlers registered with a
// null object check n.object themselves where the sender matters.
void AUInspector::observeNotifications()
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    auto on = [&](std::string_view name, const void* object, std::function<void(const Notification&)> handler) {
        mObservations.push_back(center.observe(name, object, std::move(handler)));
    };
    on(modelnotification::kTrackNeedsUpdate, nullptr, [this](const Notification&) { populateBusTrackPopup(); });
    // The pop-up is rebuilt before the choice is applied, because iaEffectPopUpChanged reads the
    // unit back from the selected row; the other way round it would read a stale list.
    on(modelnotification::kEffectNeedsUpdate, nullptr, [this](const Notification& n) {
        if (n.object && n.object == mCurrentTrack) {
            populateAUPopup();
            iaEffectPopUpChanged({});
        }
    });
    // The object posted here is the CAAudioUnit wrapper, so the unit inside it is compared. The
    // close request below carries the unit itself and is compared directly.
    on(modelnotification::kEffectWillBeRemoved, nullptr, [this](const Notification& n) {
        const auto* unit = static_cast<const CAAudioUnit*>(n.object);
        if (unit && mCurrentAU && unit->GetAudioUnit() == mCurrentAU)
            closeWindow();
    });
    on(kCloseEffectWindowNotification, nullptr, [this](const Notification& n) {
        if (n.object && n.object == mCurrentAU)
            closeWindow();
    });
    on(modelnotification::kTrackWillBeRemoved, nullptr, [this](const Notification& n) {
        if (n.object && n.object == mCurrentTrack)
            closeWindow();
    });
    on(kDocumentWillBeRemovedNotification, nullptr, [this](const Notification& n) {
        if (n.object && n.object == owningDocument()) {
            closeWindow();
            return;
        }
        // Another document closed: the title may no longer name documents.
        mTitleTimer = korvo::app::Timer::oneShot(kTitleDelay, [this] { privPopulateWindowTitle(); });
    });
    on(modelnotification::kTrackColorWasUpdated, nullptr, [this](const Notification&) { synchronizeToolbarColor(); });
    on(kUserInfoSaveNotification, nullptr, [this](const Notification& n) { privSavePreferencesData(n); });
    on(kDocumentNameChangedNotification, nullptr, [this](const Notification&) { privPopulateWindowTitle(); });
    // The cast to the CAFileBrowser base comes before the pointer turns into a const void*, since
    // base and derived pointers may differ in address. A thru preset manager made after this call
    // would not be observed.
    on(CAFileBrowser::selectionDidChangeNotification, static_cast<const CAFileBrowser*>(mPresetManager),
       [this](const Notification&) { privPresetSelectionChanged(); });
    if (mThruPresetManager) {
        on(CAFileBrowser::selectionDidChangeNotification, static_cast<const CAFileBrowser*>(mThruPresetManager.get()),
           [this](const Notification&) { privPresetSelectionChanged(); });
        // A MIDI-thru preset applied: its name shows in the preset pop-up.
        on(kNewMIDIThruPresetSelected, nullptr, [this](const Notification&) { privPopulateCurrentPreset(); });
    }
    // iaBypassEffectChanged posts this with its track, so the inspector hears its own change too.
    // The refresh only reads the unit, so nothing loops.
    on(modelnotification::kBypassEffectChanged, nullptr, [this](const Notification& n) {
        if (mCurrentAU && n.object == mCurrentTrack)
            populateBypassEffectButton();
    });
    on(ui::View::frameDidChangeNotification, nullptr, [this](const Notification& n) { viewDidChangeSize(n.object); });

    // The application is the context object of these connections, so Qt does not cut them when the
    // inspector goes; the handles are kept for that.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        mQtConnections.push_back(QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                                  [this](Qt::ApplicationState state) {
                                                      // Inactive, hidden and suspended all count as
                                                      // resigning.
                                                      if (state == Qt::ApplicationActive)
                                                          applicationDidBecomeActive();
                                                      else
                                                          applicationWillResignActive();
                                                  }));
        mQtConnections.push_back(
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { closeWindow(); }));
    }
}

// Asks the window to close instead of tearing down here. Several handlers may call this for one
// removal; after cleanup the request is ignored.
void AUInspector::closeWindow()
{
    if (mInspectorWindow && !mCleanupCompleted)
        mInspectorWindow->performClose();
}

// The order matters: the pop-ups lose their delegate before teardown, so they cannot call back
// into it, and the view is taken out of the scroll area, which would otherwise delete it along
// with itself. The notification goes out last, when cleanup has run, and the flag tested first
// keeps it from being posted again.
void AUInspector::windowWillClose()
{
    if (mCleanupCompleted)
        return;
    for (KRVMixerPopupButton* popup : {mTBITrackView, mTBIEffectView, mTBIPresetView})
        if (popup)
            popup->setPopUpButtonDelegate(nullptr);
    if (mCocoaViewScrollViewContainer && mCocoaViewCurrentlyDisplaying)
        mCocoaViewScrollViewContainer->takeWidget();
    cleanup();
    korvo::app::NotificationCenter::defaultCenter().post(kInspectorWindowWillCloseNotification,
                                                         static_cast<const AUInspector*>(this));
}

void AUInspector::viewDidChangeSize(const void* view)
{
    // A saved frame still to come, the user's own resizing, another view, a
    // fit in progress or a change of view: nothing to fit.
    if (mWindowRectString || mWindowIsResizing || !view || view != mCocoaViewCurrentlyDisplaying
        || mCocoaViewIsBeingResized || mViewIsChangingInResponseToUserSelection)
        return;
    // Fitting the window can resize the view again, and that notification would come straight back
    // here; the flag breaks the circle. It also makes constrainWindowSizeForCocoaView treat the
    // minimum differently and makes iaViewForEffectPopUpChanged wait.
    mCocoaViewIsBeingResized = true;
    privShowCocoaView(mCocoaViewCurrentlyDisplaying);
    mCocoaViewIsBeingResized = false;
}

void AUInspector::applicationWillResignActive()
{
    if (!mUseFloatingPanelInsteadOfLayeredPanel || !mInspectorWindow)
        return;
    mInspectorWindow->setLevel(ui::Window::Level::normal);
    // Just above its document's window.
    if (const TrackDocument* document = owningDocument(); document && !document->windowControllers().empty())
        mInspectorWindow->raise();
}

// Undoes applicationWillResignActive. A layered panel is left alone in both, since its level never
// changes here.
void AUInspector::applicationDidBecomeActive()
{
    if (!mUseFloatingPanelInsteadOfLayeredPanel || !mInspectorWindow)
        return;
    mInspectorWindow->setLevel(ui::Window::Level::floating);
    mInspectorWindow->orderFront();
}
