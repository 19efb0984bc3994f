#pragma once
// Names of the notifications the document model posts on the process-wide
// notification centre (korvo::app::NotificationCenter::defaultCenter()). They
// are posted synchronously on the caller's thread, as a rule the main thread,
// so observers run before the posting operation goes on.
//
// Objects are identities (const void*): a bus, a track, a document. The one
// exception is kEffectWillBeRemovedNotification, whose object is the address of
// the strip's CAAudioUnit handle of the insert about to go; observers compare
// the unit it refers to (CAAudioUnit::operator==) and must not keep the address.
//
// Every name of a notification the model posts or that the model observes from
// the preferences is declared here, and nowhere else: the names of the
// strips' and buses' own changes in namespace modelnotification, those of the
// document, its engine and its catalogues at file scope below.
//
// Threads. Constants only.

namespace modelnotification {

// object: the document
inline constexpr const char* kSourceNameChanged = "KRV_SourceNameChangedNotification";
// object: the bus (nil when a track's own colour changed)
inline constexpr const char* kTrackColorWasUpdated = "KRV_TrackColorWasUpdatedNotification";
// object: the bus
inline constexpr const char* kBusActivationChanged = "KRV_BusActivationChangedNotification";
// object: the track
inline constexpr const char* kTrackNeedsUpdate = "KRV_TrackNeedsUpdateNotification";
// object: the track; posted while its engine strip still exists
inline constexpr const char* kTrackWillBeRemoved = "KRV_TrackWillBeRemovedNotification";
// object: the CAAudioUnit handle of the insert (see above)
inline constexpr const char* kEffectWillBeRemoved = "KRV_EffectWillBeRemovedNotification";
// object: the track
inline constexpr const char* kEffectNeedsUpdate = "KRV_EffectNeedsUpdateNotification";
// object: the document; an editor of MIDI routing that posts it adds the user
// info {kMIDIEffectChangedSenderKey: the editor's address as an unsigned number},
// so that it can tell its own announcements from its peers'
inline constexpr const char* kMIDIEffectChanged = "KRV_MIDIEffectChangedNotification";
inline constexpr const char* kMIDIEffectChangedSenderKey = "sender";
// object: the track
inline constexpr const char* kBypassEffectChanged = "KRV_BypassEffectChangedNotification";
// object: the track
inline constexpr const char* kTrackMuted = "TrackMutedNotification";
// object: the document
inline constexpr const char* kSessionStarted = "sessionStartedNotification";
inline constexpr const char* kSessionWillStop = "sessionWillStopNotification";

// object: the instrument bus whose MIDI source changed or whose synth source went
inline constexpr const char* kMidiSourceChanged = "KRV_MidiSourceChangedNotification";
// object: the send bus's return track; its inputs changed
inline constexpr const char* kSourceViewNeedsUpdate = "KRV_SourceViewNeedsUpdateNotification";
// object: the send bus whose channel count changed
inline constexpr const char* kSendBusCountChange = "sendBusCountChangeNotification";

} // namespace modelnotification

// --- The document ------------------------------------------------------------

// The userInfo keys of the document's bus and track notifications: the added or
// removed bus or track, its address as a number.
inline constexpr const char* kNotificationBusKey = "Bus";
inline constexpr const char* kNotificationTrackKey = "Track";

// A document was read from its file and shows; object: the document.
inline constexpr const char* kDocumentLoadedNotification = "KRV_documentLoadedNotification";
// A document is closing, after its session stopped; object: the document.
inline constexpr const char* kDocumentWillBeRemovedNotification = "KRV_documentWillBeRemovedNotification";
// The document's file (and so its display name) changed; object: the document.
inline constexpr const char* kDocumentNameChangedNotification = "KRV_documentNameChangedNotification";
// A bus was deleted from the document; object: the document.
inline constexpr const char* kAudioViewTrackRemovalNotification = "KRV_AudioViewTrackRemovalNotification";
// A device-input track was added to a bus of the document; object: the
// document; userInfo: kNotificationTrackKey.
inline constexpr const char* kAudioTrackAddedNotification = "AudioTrackAddedNotification";
// An input, send or side-chain bus was added; object: the document; userInfo:
// kNotificationBusKey.
inline constexpr const char* kDocumentBusAddNotification = "KRV_DocumentBusAddNotification";
// A side-chain track was added, a side-chain bus or one of its tracks is about
// to go (object: the document; userInfo: kNotificationTrackKey or
// kNotificationBusKey). The two removal names are spelt as the system has
// always spelt them.
inline constexpr const char* kDocumentTrackAddNotification = "KRV_DocumentTrackAddNotification";
inline constexpr const char* kDocumentSidechainBusRemovalNotification = "KRV_DocumentSidechainBusRemovalNotificaiton";
inline constexpr const char* kDocumentSidechainTrackRemovalNotification =
    "KRV_DocumentSidechainTrackRemovalNotificaiton";
// A send bus is being removed, before it leaves the session and the
// document's list; object: the bus.
inline constexpr const char* kSendBusRemovedNotification = "sendBusRemovedNotification";
// The document is being saved; object: the document; userInfo: the fresh
// user-data dictionary into which observers write their entries.
inline constexpr const char* kUserInfoSaveNotification = "userInfoSaveNotification";

// --- The engine and the meters -------------------------------------------------

// The device channels of an output or of a device input changed: the track
// was moved to other channels, or the output bus's device came back with
// another number of output channels; object: the track.
inline constexpr const char* kAudioTrackChannelAssignmentChangedNotification =
    "KRV_AudioTrackChannelAssignmentChangedNotification";
// The output unit started or stopped running; object: the document.
inline constexpr const char* kEngineStateChangeNotification = "KRV_engineStateChangeNotification";
// The device reported an overload (at most once in 2 s); object: the document.
inline constexpr const char* kAudioOverloadNotification = "KRV_audioOverloadNotification";
// The meters' tick; object: the document.
inline constexpr const char* kMetersNeedUpdatingNotification = "metersNeedUpdatingNotification";
// Posted by the preferences when the meter rate changes; the documents restart
// their meter timers.
inline constexpr const char* kMeterRefreshRateChangedNotification = "KRVPrefsMeterRefreshRateChangedNotification";

// --- The catalogues and the colours ----------------------------------------------

// A progress text of the unit scan; no object; userInfo {"string": the text}.
inline constexpr const char* kAudioUnitScannedNotification = "KRV_AudioUnitScannedNotification";
// The instrument catalogue is ready; no object.
inline constexpr const char* kMusicDeviceScanCompleteNotification = "KRV_MusicDeviceScanCompleteNotification";
// A colour scheme changed; object: the scheme.
inline constexpr const char* kColorSchemeChangedNotification = "ColorSchemeChangedNotification";
