#pragma once
// The texts of the inspector and its libraries: looked up by key in the
// strings table "AUInspector" (the key itself when the table has none), and
// filled in where a text holds "%@".
//
//   inspectorString("Empty Inspector");
//   withArgument(inspectorString("Fix Preset Name (%@)"), "Warm");   // "Fix Preset Name (Warm)"
//
// Threads. Any.

#include "platform/app/Localization.h"

#include <string>
#include <string_view>

inline constexpr std::string_view kInspectorStringsTable = "AUInspector";

inline std::string inspectorString(std::string_view key)
{
    return korvo::app::localizedString(key, kInspectorStringsTable);
}

// The text with its first "%@" replaced by the argument.
inline std::string withArgument(std::string text, std::string_view argument)
{
    if (const auto at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}
