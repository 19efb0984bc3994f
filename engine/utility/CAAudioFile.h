#pragma once
// An audio file seen through a fixed client format: every failing step throws
// CAXException with the step's text and the file layer's status.
//
// The file is either opened or created here (and closed here), or an open file
// owned elsewhere is wrapped (Close then only lets go of it).

#include "engine/utility/CAAudioChannelLayout.h"
#include "engine/utility/CABufferList.h"
#include "engine/utility/CAStreamBasicDescription.h"
#include "engine/utility/CAXException.h"
#include "platform/audiofile/AudioFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

using AudioFileID = korvo::file::AudioFile*;
using AudioFileTypeID = korvo::file::FileType;

class CAAudioFile {
public:
    CAAudioFile() = default;
    CAAudioFile(const CAAudioFile&) = delete;
    CAAudioFile& operator=(const CAAudioFile&) = delete;
    // Closes an open file; a failure to close is not reported from here.
    virtual ~CAAudioFile();

    void Open(const std::filesystem::path& path);
    // Creates a new file (never replacing one of that name).
    void CreateNew(const std::filesystem::path& parent, std::string_view name, AudioFileTypeID type,
                   const CAStreamBasicDescription& format, const korvo::ChannelLayout* layout);
    // Uses a file opened elsewhere; it stays its owner's to close.
    void WrapAudioFileID(AudioFileID file, bool forWriting);
    // Finishes and forgets the file. On failure the file stays recorded as open.
    void Close();
    bool IsOpen() const { return mFile != nullptr; }

    const CAStreamBasicDescription& GetFileDataFormat();
    const CAStreamBasicDescription& GetClientDataFormat() const { return mClientDataFormat; }
    void SetClientFormat(const CAStreamBasicDescription& format, const CAAudioChannelLayout* layout = nullptr);
    void SetClientChannelLayout(const CAAudioChannelLayout& layout);
    const CAAudioChannelLayout& GetClientChannelLayout() const { return mClientChannelLayout; }

    // Reads up to `frames` frames into one buffer per channel; `frames` becomes the
    // number read (0 at the end).
    void Read(std::uint32_t& frames, AudioBufferList* data);
    void Write(std::uint32_t frames, const AudioBufferList* data);
    std::int64_t Tell() const;
    void Seek(std::int64_t frame);
    std::int64_t GetNumberFrames() const;

    // The file underneath, null when none is open.
    korvo::file::AudioFile* GetAudioFile() const { return mFile; }

private:
    korvo::file::AudioFile& Checked(const char* operation) const;

    std::unique_ptr<korvo::file::AudioFile> mOwned; // a file opened or created here
    korvo::file::AudioFile* mFile = nullptr;
    CAStreamBasicDescription mFileDataFormat;
    CAAudioChannelLayout mFileChannelLayout;
    CAStreamBasicDescription mClientDataFormat;
    CAAudioChannelLayout mClientChannelLayout;
};
