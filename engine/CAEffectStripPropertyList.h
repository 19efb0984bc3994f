#pragma once
// Saved strips ("AU strips"): the reduced strip dictionaries of strip files and
// of the pasteboard, and the questions the interface asks of one before it
// loads it into a strip.
//
//   {"strips": [strip dictionary, ...], "name": "Vocal chain"}                 one strip
//   {"strips": [...], "name": ..., "source": {source dictionary}}             a source with its tracks
//
//   std::uint32_t start = 0, end = 0;
//   if (AUStripGetMaxChannels(dict, &start, &end) && !AUStripCopyMissingUnits(dict))
//       strip->LoadAUStrip(dict);
//
// The strips themselves write and read these dictionaries
// (CAEffectStripBase::CopyAUStripDictionary, LoadAUStrip). Everything here reads
// a value of unknown origin: a wrong type gives false or null, never a fault.
// Main thread (the component registry is read).

#include "platform/audiounit/Registry.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <cstdio>

// The pasteboard type under which strips are dragged and copied.
inline constexpr const char* kAUStripPasteboardType = "CAAUStripPboardType";
// The name of a strip or source that has none.
inline constexpr const char* kAUStripUntitledName = "Untitled";

// Has "name" and "strips".
bool AUStripIsValid(const korvo::core::Value* auStrip);
// "name" of a dictionary (borrowed), null otherwise.
korvo::core::String* AUStripGetName(const korvo::core::Value* auStrip);
// A dictionary with "source".
bool AUStripHasSource(const korvo::core::Value* auStrip);
// "source" when it is a dictionary (borrowed), else null.
korvo::core::Dictionary* AUStripGetSource(const korvo::core::Value* auStrip);
// "strips" when it is an array (borrowed), else null.
korvo::core::Array* AUStripGetStrips(const korvo::core::Value* auStrip);
// Number of "strips" entries; 0 when missing or not a dictionary.
std::uint32_t AUStripGetStripCount(const korvo::core::Value* auStrip);
// The distinct component dictionaries ("unit") of the source and of every
// effect of every strip, first occurrence first (same type, subtype and
// manufacturer count as one). Null when there is none or a value has the wrong type.
korvo::core::Ref<korvo::core::Array> AUStripCopyUnits(const korvo::core::Value* auStrip);
// Those of AUStripCopyUnits that no installed component matches; null when none.
korvo::core::Ref<korvo::core::Array> AUStripCopyMissingUnits(const korvo::core::Value* auStrip);
// The first installed component matching the source's "unit"; null without a
// source or when none is installed.
const korvo::au::Component* AUStripGetSourceComponent(const korvo::core::Value* auStrip);
// Channels entering (start) and leaving (end) strip `index`: from its first and
// last effect, or, for a strip without effects of a source's AU strip, the
// source's output element that feeds it.
bool AUStripGetChannels(const korvo::core::Value* auStrip, std::uint32_t index, std::uint32_t* start,
                        std::uint32_t* end);
// The largest start and end over all strips; false when there is none or one fails.
bool AUStripGetMaxChannels(const korvo::core::Value* auStrip, std::uint32_t* maxStart, std::uint32_t* maxEnd);
// The widest "format" among a unit dictionary's "connections" of that scope (1
// input, 2 output); false for a malformed dictionary.
bool UnitGetMaxChannels(const korvo::core::Value* unitDictionary, std::uint32_t scope, std::uint32_t* channels);
// "AUStrip: <name>", validity and, for a valid one, its channel counts.
void AUStripPrint(const korvo::core::Value* auStrip, FILE* file);
