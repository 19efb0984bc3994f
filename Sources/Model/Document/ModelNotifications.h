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
