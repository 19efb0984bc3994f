#pragma once
// The strings table of the unit inspector, its hosted MIDI editors and the MIDI
// source pop-ups: their texts are looked up there, with the key as the text
// when no translation exists.
//
//   label->setText(inspectorString("Any MIDI Controller"));
//
// Threads. Any thread (the lookup is thread-safe).

#include "platform/app/Localization.h"

#include <string>
#include <string_view>

inline constexpr std::string_view kAUInspectorStringsTable = "AUInspector";

inline std::string inspectorString(std::string_view key)
{
    return korvo::app::localizedString(key, kAUInspectorStringsTable);
}
