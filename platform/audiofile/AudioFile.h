#pragma once
// Audio files: AIFF, AIFC, CAF (linear PCM and ALAC lossless) and WAVE, read and
// written through libsndfile.
//
// The client side of a file is always 32-bit float, non-interleaved, at the file's
// rate and channel count (canonicalFormat); read() and write() convert between it
// and the file's data format. Integer data is scaled by 2^(bits-1) and rounded, so a
// sample survives a write and a read within half a step of the file's resolution.
//
// Creating a file never replaces one silently: CreateMode::exclusive (the default)
// fails with error::duplicateFileName (-48) when the name is taken. With
// CreateMode::replaceExisting a file that takes the place of another is written under
// a temporary name in the same folder and renamed over the old one when it is closed,
// so the old file stays whole until the new one is complete; where the name is free it
// is written in place, as with exclusive.
//
// A linear PCM file being written keeps its header up to date as it grows: write()
// rewrites it once a quarter of a second of frames (at the file's rate) was written
// after what the header counts. A file that is never closed (the program killed
// or crashed) still opens, with every frame written up to the header's last
// rewrite: at most a quarter of a second short of what was written. A lossless
// (ALAC) file cannot be kept so: the encoder holds the encoded audio in a file of
// its own until close() puts it in place, so before that the file holds only its
// header.
//
// Channel layouts are stored in the file where the file type can hold them (CAF,
// WAVE, for labels a file can name); otherwise the layout is kept with the open file
// only and channelLayout() answers it until the file is closed.
//
// Threads. One thread at a time uses an AudioFile (the recorder's work thread
// writes, and rewrites the header as it goes; the main thread creates and closes
// it after the writes have ended). No call is made for the audio thread.

#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace korvo::file {

enum class FileType : FourCC {
    unknown = 0,
    aiff = fourcc("AIFF"),
    aifc = fourcc("AIFC"),
    caf = fourcc("caff"),
    wave = fourcc("WAVE"),
};

enum class CreateMode : std::uint8_t { exclusive, replaceExisting };

// Status codes of the file layer (0 = success). The four-character ones are those
// callers turn into texts for the user.
namespace error {
inline constexpr Status duplicateFileName = -48;              // a file of that name exists
inline constexpr Status fileNotFound = status::fileNotFound;  // -43: no such file or folder
inline constexpr Status badArgument = status::badArgument;    // -50: a bad name, buffer list or layout
inline constexpr Status unsupportedFileType = fourcc("typ?");
inline constexpr Status unsupportedDataFormat = fourcc("fmt?");
inline constexpr Status invalidFile = fourcc("dta?");         // not a readable audio file
inline constexpr Status permissions = fourcc("prm?");         // not allowed to read or write
inline constexpr Status invalidPacketOffset = fourcc("pck?"); // a position outside the file
inline constexpr Status unsupportedProperty = fourcc("pty?"); // not possible on this file (e.g. seek while writing)
inline constexpr Status notOpen = fourcc("!opn");             // no file is open
inline constexpr Status ioFailure = fourcc("!io ");           // reading or writing the disk failed
} // namespace error

// A short English description of a status of this layer, for logs.
std::string_view errorText(Status status);

// The file types this layer can write (those of the FileType list the
// library offers), in the list's order.
std::vector<FileType> writableFileTypes();

class AudioFile {
public:
    AudioFile();
    ~AudioFile(); // closes an open file; a failure is not reported
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Opens an existing file for reading.
    Status open(const std::filesystem::path& path);
    // Creates a file for writing in `folder`. `name` is one path component: empty
    // names, ".", "..", and names with "/" or NUL are refused (badArgument).
    // `format`: linear PCM (integer or float, with its byte order) or ALAC lossless
    // (format flags 1 to 4 = 16, 20, 24, 32-bit source data). AIFF takes big-endian
    // integer PCM; AIFC big- or little-endian integer and big-endian float PCM; WAVE
    // little-endian PCM; CAF any PCM and ALAC. Anything else:
    // unsupportedDataFormat.
    Status create(const std::filesystem::path& folder, std::string_view name, FileType type,
                  const StreamDescription& format, const ChannelLayout* layout = nullptr,
                  CreateMode mode = CreateMode::exclusive);
    // Finishes the file (header, and the rename of CreateMode::replaceExisting). The
    // file is closed afterwards whatever the result. A file written in place
    // that was removed while open (its folder deleted) answers fileNotFound.
    Status close();
    // Closes a file being written without keeping it: one written in place is
    // removed, one that was to replace another is dropped and the other stays
    // as it was. A file open for reading is just closed.
    Status discard();

    bool isOpen() const noexcept;
    bool isWritable() const noexcept;
    FileType fileType() const noexcept;
    // The file's final path (for a replacing create: where it will be once closed).
    const std::filesystem::path& path() const noexcept;

    // The file's own data format (40-byte description as stored).
    StreamDescription fileDataFormat() const noexcept;
    // The format read() delivers and write() takes.
    StreamDescription clientDataFormat() const noexcept;
    // Only 32-bit float non-interleaved at the file's rate and channel count is taken;
    // other formats: unsupportedDataFormat.
    Status setClientDataFormat(const StreamDescription& format);

    // The file's channel layout; null when it has none.
    const ChannelLayout* channelLayout() const noexcept;
    std::size_t channelLayoutSize() const noexcept;
    // The layout of the client's channels. It must describe the file's channel count.
    // A file being written that has no layout yet takes it as its own.
    Status setClientChannelLayout(const ChannelLayout& layout);
    const ChannelLayout* clientChannelLayout() const noexcept;

    // Reads up to `frames` frames at the current position into one buffer per
    // channel; `frames` becomes the count read (0 at the end) and each buffer's byte
    // size is set to match.
    Status read(std::uint32_t& frames, BufferList& buffers);
    // Appends `frames` frames from one buffer per channel (linear PCM: and brings
    // the header up to date when a quarter of a second was written since it was).
    Status write(std::uint32_t frames, const BufferList& buffers);
    // Current position in frames.
    Status tell(std::int64_t& frame) const;
    // Moves the read position (0 ... length); only on a file open for reading.
    Status seek(std::int64_t frame);
    // Length in frames (for a file being written: the frames written so far).
    Status lengthInFrames(std::int64_t& frames) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace korvo::file
