#pragma once
// Questions asked of a saved session dictionary (the "Session Data" of a
// document) before a session is built from it, and whether this platform can
// run the transport clock.
//
//   if (SavedDocumentUsesAudioInput(data)) ...            // ask for an input device first
//   SavedDocumentDeviceInputChannels(data);               // 4: its inputs reach device channel 4
//   korvo::core::Ref<korvo::core::Array> missing;
//   CollectMissingUnitNames(data, missing);               // null when every unit is installed
//
// Main thread (the component registry is read).

#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <cstddef>
#include <cstdint>

// Deepest nesting of dictionaries and arrays that the inspection walks (the
// session dictionary itself is level 1).
inline constexpr std::size_t kMaxInspectionDepth = 64;

// True when the dictionary's "audio device used" has a non-zero "in channels".
bool SavedDocumentUsesAudioInput(const korvo::core::Value* sessionData);

// Device input channels a session's device-input sources reach (ranges past
// this many are refused when the session is restored).
inline constexpr std::uint32_t kMaxDeviceInputChannels = 256;

// The number of device input channels the saved session's device-input
// sources (of its strips and instrument inputs) need: the highest end of their
// ranges; 0 when it has none. Ranges beyond kMaxDeviceInputChannels are not
// counted, nor what nests deeper than kMaxInspectionDepth.
std::uint32_t SavedDocumentDeviceInputChannels(const korvo::core::Value* sessionData);

// The "name" of every saved "unit" that no installed component matches, each
// name once (case-sensitive), in the order met; `out` is null when none is
// missing. 0, or -1 (with a log line) when the data nests deeper than
// kMaxInspectionDepth: what lies deeper is not looked at.
korvo::Status CollectMissingUnitNames(const korvo::core::Value* sessionData,
                                      korvo::core::Ref<korvo::core::Array>& out);

// Whether the transport clock can run here (always, on this platform; the answer
// is kept for the process).
bool IsClockSupported();
