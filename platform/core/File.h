#pragma once
// Whole-file reading and atomic writing.
//
// readFile() reads regular files only, and at most maxBytes of them: a
// folder, a device, a pipe or a socket is refused without waiting for it (a
// pipe with no writer would block for ever, a device may never end), and a
// file larger than the bound is refused before anything is read. The bound is
// the reader's: callers pass the largest file their format takes.
//
// writeFileAtomically() writes to a new temporary file in the same folder, flushes
// it to disk and renames it over the destination, so that readers see either the
// old file or the complete new one, never a part. A file replaced keeps its
// permissions, a new one gets the usual (0666 less the process umask); a
// symbolic link of the user's own is written through to the file it names
// (also one not there yet, in a folder that is) and stays a link (another
// user's link is replaced, not followed). The folder must exist.
//
// setAsideUnreadableFile() moves a file its reader could not read out of the
// way of the file that is to replace it, so that what it held can still be
// mended by hand: it is renamed to its name plus ".unreadable" (".unreadable-2",
// ... when that is taken; nothing set aside before is replaced). Through a
// symbolic link of the user's own, the file it names is set aside, in its own
// folder, and the link stays.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::core {

// On failure: false, out untouched, *error (when given) holds the reason.
bool readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::size_t maxBytes,
              std::string* error = nullptr);

bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string* error = nullptr);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

// The name of a hidden temporary file beside the file `base`:
// "." + base + "." + tag + ".tmp", with as much of base as keeps the name
// within the longest name a folder holds (255 bytes), so that a file whose
// own name is valid can always be written through one.
std::string temporaryFileName(std::string_view base, std::string_view tag);

// The new path; nothing (and *error holds the reason) when it stayed.
std::optional<std::filesystem::path> setAsideUnreadableFile(const std::filesystem::path& path,
                                                            std::string* error = nullptr);

} // namespace korvo::core
