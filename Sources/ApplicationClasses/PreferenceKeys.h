#pragma once
// The shell's settings: every key the preference panes write and the program
// reads, and the defaults registered at launch.
//
// The registered defaults hold booleans as the strings "YES" and "NO" and
// integers as numbers; the user defaults read both forms (UserDefaults.h).
//
// Threads. Main thread (registration happens once, while launching).

#include "Sources/AUInspector/InspectorPreferences.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Value.h"

namespace korvo::shell::prefs {

// Registered at launch.
inline constexpr const char* kCreateInspectorForNewAudioUnit = "CreateInspectorForNewAudioUnit";
inline constexpr const char* kKnobMouseTrackingStyle = "KnobMouseTrackingStyle";
inline constexpr const char* kControlFineResolutionKeyModifier = "ControlFineResolutionKeyModifierKey";
inline constexpr const char* kMIDIHotMapKeyModifier = "MIDIHotMapKeyModifierKey";
inline constexpr const char* kRecordingFormat = "Recording Format Key";
inline constexpr const char* kMeterRefreshRate = "KRVMeterRefreshRate";
inline constexpr const char* kLaunchDocumentStyle = "LaunchDocumentStyle";
inline constexpr const char* kUseCompositedCarbonWindows = "UseCompositedCarbonWindows";
inline constexpr const char* kShowCarbonGenericViewInInspectorWindow = "ShowCarbonGenericViewInInspectorWindow";
inline constexpr const char* kUsePreferredDevice = "UsePreferredDevice";
inline constexpr const char* kUseThreadedLoadingOfAudioUnits = "UseThreadedLoadingOfAudioUnits";
inline constexpr const char* kShowMidiMappingWindow = "ShowMidiMappingWindow";
inline constexpr const char* kUseFloatingWindows = ::kUseFloatingWindowsKey;

// Written by the panes, not registered.
inline constexpr const char* kSearchNetworkForPrefs = ::kSearchNetworkForPrefsKey;
inline constexpr const char* kOpenDocumentOnLaunchLocation = "OpenDocumentOnLaunchLocation";
inline constexpr const char* kPreferredDeviceID = "PreferredDeviceID";
inline constexpr const char* kRecordingDelay = "Recording Delay Key";
inline constexpr const char* kRecordingIDStyle = "Recording ID Style Key";
inline constexpr const char* kRecordingLocation = "Recording Location Key";
inline constexpr const char* kRecordingFileName = "Recording File Name Key";
inline constexpr const char* kAutoRecording = "Auto Recording Key";
inline constexpr const char* kRecordingIDIsPrefix = "Recording ID is Prefix Key";
inline constexpr const char* kUseDocForRecording = "Use Doc For Recording Key";
inline constexpr const char* kTransportWindowFrame = "Korvo Transport Window Frame";
inline constexpr const char* kMIDIMappingWindowFrame = "MIDI Mapping Window Frame";

// Launch document styles as the document pane stores them.
enum LaunchDocumentStyle : int {
    kLaunchNoDocument = 5,
    kLaunchOpenPanel = 6,
    kLaunchConfigurationAssistant = 7,
    kLaunchDefaultConfiguration = 8,
    kLaunchChosenDocument = 9,
};

// The dictionary registered at launch (thirteen keys).
core::Ref<core::Dictionary> registeredDefaults();
// Registers it with the user defaults.
void createDefaults(app::UserDefaults& defaults);

} // namespace korvo::shell::prefs
