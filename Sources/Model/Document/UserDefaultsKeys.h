#pragma once
// The keys of the user defaults: every setting the preference panes write and
// the program reads, in one table for every layer that reads them (the
// document model, the console, the shell). The shell registers the defaults
// at launch (Sources/ApplicationClasses/PreferenceKeys.h).
//
// Threads. Constants only.

namespace korvo::prefkey {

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
inline constexpr const char* kUseFloatingWindows = "KRVUseFloatingWindows";

// Written by the panes, not registered.
inline constexpr const char* kSearchNetworkForPrefs = "SearchNetworkForPrefs";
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
// The lit meter segments' colour (an archived colour) and the tag of the meter
// colour item the colour pane shows for it.
inline constexpr const char* kMeterColor = "Meter Color Key";
inline constexpr const char* kMeterColorIndex = "Meter Color Index";
// The colour schemes the user edited (name -> scheme) and the chosen one's index.
inline constexpr const char* kColorSchemesPrefs = "KRVColorSchemesPrefsKey";
inline constexpr const char* kCurrentColorScheme = "KRVCurrentColorSchemeKey";

// Written by the document model.
// The default device configurations, and the name of the one a new document uses.
inline constexpr const char* kDefaultDevicePreference = "KRV_defaultDevicePreference";
inline constexpr const char* kDefaultDeviceConfigPreference = "KRV_defaultDeviceConfigPreference";
// Device UID -> last buffer frame size set (unsigned integer), and device UID ->
// last I/O cycle usage set (double, as it was passed in).
inline constexpr const char* kDeviceFramesPreferences = "DeviceFramesPreferences";
inline constexpr const char* kDeviceIOUsagePreferences = "DeviceIOUsagePreferences";

// Read only: set by hand, it names the executable of an audio set-up utility.
inline constexpr const char* kAudioSetupUtilityPath = "KRVAudioSetupUtilityPath";

} // namespace korvo::prefkey
