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
// old file or the complete new one, never a part. The new file gets the usual
// permissions (0666 less the process umask); the folder must exist.

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

} // namespace korvo::core
