#pragma once
// The dictionary forms in which saved property lists (sessions, strips, mixers,
// sources) hold audio values: stream formats, component descriptions,
// components, channel layouts, parameter addresses and parameter-to-MIDI
// mappings. One writer and one reader per type.
//
// Unsigned 32-bit values (four-character codes included) are stored as SInt32
// numbers holding the same bits; Float32 and Float64 values as numbers of those
// types. Writers hand out a new dictionary (nothing on failure); readers take any
// value, keep no reference to it and write into the caller's object. The single
// error is -50.

#include "engine/utility/CAAudioChannelLayout.h"
#include "engine/utility/CAAudioUnit.h"
#include "engine/utility/CAComponent.h"
#include "engine/utility/CAComponentDescription.h"
#include "engine/utility/CAStreamBasicDescription.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Value.h"

#include <cstdint>

using DictionaryRef = korvo::core::Ref<korvo::core::Dictionary>;

// Stream format: the eight described fields. A reader's failure may leave the
// fields read before the fault changed.
korvo::Status SaveStreamFormat(const CAStreamBasicDescription& format, DictionaryRef& out);
korvo::Status RestoreStreamFormat(CAStreamBasicDescription& format, const korvo::core::Value* plist);

// Component description: type, subtype and manufacturer; the reader sets flags
// and mask to 0 on success.
korvo::Status SaveComponentDescription(const CAComponentDescription& description, DictionaryRef& out);
korvo::Status RestoreComponentDescription(CAComponentDescription& description, const korvo::core::Value* plist);

// Component: its description, plus "name" when the name can be loaded. The reader
// looks up the first registered component matching the stored description; 0 also
// when none does (the component then stays unfound with the stored description).
korvo::Status SaveComponent(CAComponent& component, DictionaryRef& out);
korvo::Status RestoreComponent(CAComponent& component, const korvo::core::Value* plist);

// Channel layout: tag, bitmap when not 0, descriptions when there are any. The
// reader replaces the layout only when everything was read.
korvo::Status SaveChannelLayout(const CAAudioChannelLayout& layout, DictionaryRef& out);
korvo::Status RestoreChannelLayout(CAAudioChannelLayout& layout, const korvo::core::Value* plist);

// Parameter address (without its unit).
korvo::Status SaveAudioUnitParameter(const AudioUnitParameter& parameter, DictionaryRef& out);
korvo::Status RestoreAudioUnitParameter(AudioUnitParameter& parameter, const korvo::core::Value* plist);

// One parameter-to-MIDI mapping (the reserved bytes are not stored). The reader
// stops at the first missing key; the status byte is taken only when the six
// keys before it were read, the data byte only after the status byte.
void SaveParameterMIDIMapping(const korvo::au::ParameterMIDIMapping& mapping, DictionaryRef& out);
void RestoreParameterMIDIMapping(korvo::au::ParameterMIDIMapping& mapping, const korvo::core::Dictionary* dict);

// The MIDI mappings of one unit: {"param maps", "unit", "name", "version" 1}.
// With no mapping `out` is set to null. A null name is stored as "Untitled".
void SaveParameterMIDIMappings(AudioUnit unit, const korvo::au::ParameterMIDIMapping* maps, std::uint32_t count,
                               DictionaryRef& out, const korvo::core::String* name);
// Fills out[0 .. min(maxCount, stored) - 1], stopping at the first stored entry
// that is not a dictionary; entries not read leave `out` untouched.
void RestoreParameterMIDIMappings(const korvo::core::Dictionary* dict, korvo::au::ParameterMIDIMapping* out,
                                  std::uint32_t maxCount);
std::uint32_t CountParameterMIDIMappings(const korvo::core::Dictionary* dict);
