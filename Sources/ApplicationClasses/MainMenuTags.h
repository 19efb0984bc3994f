#pragma once
// The tags of the main menu's items: the main interface file sets them, the
// application controller validates and retitles the items by them, and the
// key equivalent of deleting a bus is set on the item found by them.
//
// Threads. Constants only.

namespace korvo::shell::menutag {

// The submenus of the menu bar.
inline constexpr int kApplicationMenu = 1;
inline constexpr int kFileMenu = 2;
inline constexpr int kTrackMenu = 3;
inline constexpr int kSessionMenu = 5;
inline constexpr int kWindowMenu = 6;
inline constexpr int kHelpMenu = 7;

// Track menu.
inline constexpr int kEditTrack = 20;
inline constexpr int kDeleteTrack = 21;
inline constexpr int kNewMIDITrack = 23;
inline constexpr int kCollapseTrack = 25;
inline constexpr int kNewAudioTrack = 26;
inline constexpr int kNewAUSource = 27;
inline constexpr int kEditSelectedUnit = 101;
inline constexpr int kNewSendBus = 151;

// Session menu.
inline constexpr int kPrintSessions = 24;
inline constexpr int kSessionInitialization = 152;

// Window menu.
inline constexpr int kCPULoadWindow = 100;
inline constexpr int kStripLibraryWindow = 110;
inline constexpr int kPatchDrawer = 111;
inline constexpr int kViewOptionsDrawer = 115;
inline constexpr int kStudioDrawer = 116;
inline constexpr int kLatencyWindow = 156;
inline constexpr int kControlSurfaceSimulator = 157;
inline constexpr int kTransportWindow = 160;
inline constexpr int kMIDIMappingsWindow = 180;

// File menu.
inline constexpr int kNewDocument = 200;
inline constexpr int kOpenDocument = 210;

} // namespace korvo::shell::menutag
