#pragma once
// The program's folders on Linux (XDG base directories), and the check that a
// name becomes a path component only when it is one plain name.
//
// Every root can be moved by an environment variable, read at each call:
//   KORVO_APP_SUPPORT_DIR    application support   ($XDG_DATA_HOME/Korvo)
//   KORVO_USER_AUDIO_DIR     user audio domain     ($XDG_DATA_HOME/Korvo/Audio)
//   KORVO_LOCAL_AUDIO_DIR    local audio domain    (/usr/local/share/Korvo/Audio)
//   KORVO_NETWORK_AUDIO_DIR  network audio domain  (none unless set, or named
//                                                   by setNetworkAudioFolder)
// $XDG_DATA_HOME defaults to ~/.local/share and $XDG_CONFIG_HOME to ~/.config.

#include "platform/core/Status.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::app {

inline constexpr std::string_view applicationName = "Korvo";
inline constexpr std::string_view applicationIdentity = "com.norva.audio.korvo";

// $XDG_DATA_HOME (or ~/.local/share) and $XDG_CONFIG_HOME (or ~/.config).
std::filesystem::path dataHome();
std::filesystem::path configHome();

// Application support: the component cache and other files of the program.
std::filesystem::path applicationSupportFolder();
// Where the user defaults file lives: $XDG_CONFIG_HOME/Korvo.
std::filesystem::path configFolder();

// Domains of the settings-file folders; the values are the codes that callers
// exchange with the settings-file classes.
enum class Domain : std::int16_t {
    local = -32765,
    network = -32764,
    user = -32763,
};

// The audio support folder of a domain, or nothing when the domain has none
// (the network domain without a setting). The folder need not exist.
std::optional<std::filesystem::path> audioSupportRoot(Domain domain);

// Names the network domain's audio support folder (nothing removes it).
// KORVO_NETWORK_AUDIO_DIR, when set, still takes precedence.
void setNetworkAudioFolder(std::optional<std::filesystem::path> folder);

// Finds a domain's audio support folder. Answers status::ok with the folder in
// `out`; status::fileNotFound when the domain has none, or when the folder is
// missing and `create` is false; status::generalFailure when it cannot be
// created (or is not a folder).
Status findAudioSupportFolder(Domain domain, bool create, std::filesystem::path& out);

// A name typed by the user or read from a file, checked before it becomes one
// path component: answers the name when it is usable, else nothing. Refused:
// the empty name, "." and "..", names holding "/" or NUL, and names longer
// than a file name may be (255 bytes).
std::optional<std::string> checkedPathComponent(std::string_view name);
inline bool isSafePathComponent(std::string_view name)
{
    return checkedPathComponent(name).has_value();
}

// A name made into one path component, for names that must be kept rather
// than refused (a preset or strip the user names): "/" and NUL become "-",
// the dots a name starts with become "_" (so "." and ".." become "_" and "__",
// and no file made from a name is hidden), and a name too long is cut (at a
// character boundary) to leave `reserve` bytes for an extension. Nothing for
// the empty name.
std::optional<std::string> safePathComponent(std::string_view name, std::size_t reserve = 0);

// The folder `parent` / `name` when the name passes checkedPathComponent().
std::optional<std::filesystem::path> childPath(const std::filesystem::path& parent, std::string_view name);

} // namespace korvo::app
