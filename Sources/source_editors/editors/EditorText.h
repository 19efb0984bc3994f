#pragma once
// Texts of the set-up editors: a localised format filled in order. Each "%@",
// "%ld" or "%d" of the format takes the next text.
//
//   formatted(localizedString("Audio %ld"), {std::to_string(3)});   // "Audio 3"
//
// Threads. Any (pure).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace setupeditors {

std::string formatted(std::string_view format, std::initializer_list<std::string> texts);
// The localised key (main table) filled in order.
std::string localizedFormat(std::string_view key, std::initializer_list<std::string> texts);
std::string localized(std::string_view key);

} // namespace setupeditors

class CAAudioUnit;

namespace setupeditors {

// The unit's name: the unit part of its component's name ("Reverb" of
// "Maker: Reverb"), else the whole name; empty without one.
std::string unitName(const CAAudioUnit& unit);

} // namespace setupeditors
