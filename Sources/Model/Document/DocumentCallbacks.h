#pragma once
// The two plain callbacks between a document and its engine session:
//
// - DocumentAUEventListenerProc: the output unit's running state (2001) posts
//   "KRV_engineStateChangeNotification"; a change of its device side's format
//   (8, output scope: the device's output channels) goes to the document
//   (TrackDocument::handleDeviceFormatUpdate); the device's processor overload
//   ('over') posts "KRV_audioOverloadNotification" at most once in any 2 s,
//   counted over all documents together (the clock can be replaced for tests).
// - DocumentMIDIActionCallback: runs on the MIDI thread right after the engine
//   applied a mapped action; it queues the window work to the main thread (the
//   mapped-control refresh for strip and output actions, the transport window
//   update for transport actions) and touches nothing else.
//
// Threads: the event procedure runs on the main thread; the action callback on
// the MIDI thread.

#include "Sources/Model/Document/ModelNotifications.h"
#include "platform/audiounit/EventListener.h"

#include <cstdint>
#include <functional>

class CAESession;
class CAEffectStripBase;

void DocumentAUEventListenerProc(void* refCon, void* object, const korvo::au::UnitEvent& event,
                                 std::uint64_t hostTime, korvo::au::Float32 value);
void DocumentMIDIActionCallback(void* document, CAESession* session, CAEffectStripBase* strip, std::uint32_t action,
                                std::uint32_t outputIndex);

// The windows' numbering of an action (KRVControlAction): mute and toggle mute
// -> mute, solo and toggle solo -> solo, the output assignments -> output
// assignment; every other code stays.
std::uint32_t FoldMIDIAction(std::uint32_t action);

// Seconds on a monotonic clock; replaced by tests (null: the real clock again).
void SetOverloadClockForTesting(std::function<double()> clock);
// Forgets the last overload (tests).
void ResetOverloadTimeForTesting();
