#pragma once
// What the strips ask of the unit inspector windows: one manager per unit
// keeps that unit's inspectors. The inspector subsystem installs the factory
// that makes its managers; without one the strips open no inspector.
//
//   auto manager = makeStripInspectorManager();
//   if (manager) manager->showInspectorForTrack(track, unit, optionHeld);
//
// Threads. Main thread.

#include <any>
#include <functional>
#include <memory>
#include <string>

class CAAudioUnit;
class Track;

class StripInspectorManager {
public:
    virtual ~StripInspectorManager() = default;
    // Without createNew: brings the unit's current inspector to the front, or
    // makes the first; with it: opens a further inspector of the unit. A new
    // inspector shows the view of that title when it has one ("MIDI Editor").
    virtual void showInspectorForTrack(Track& track, CAAudioUnit& unit, bool createNew,
                                       const std::string& defaultView = {}) = 0;
    // Adopts an inspector reopened with the document as the current one.
    virtual void setCurrentInspector(const std::any& inspector) = 0;
};

using StripInspectorManagerFactory = std::function<std::shared_ptr<StripInspectorManager>()>;
void setStripInspectorManagerFactory(StripInspectorManagerFactory factory);
// A new manager, or null when no inspector subsystem is installed.
std::shared_ptr<StripInspectorManager> makeStripInspectorManager();

// Notifications of the inspector windows.
inline constexpr const char* kInspectorWindowOpenedNotification = "kAUInspector_windowOpenedNotification";
inline constexpr const char* kCloseEffectWindowNotification = "KRV_CloseEffectWindowNotification";
