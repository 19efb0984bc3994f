/*
 * Passes file operations on to the platform's file object and turns each nonzero status into a
 * CAXException. All operations go through mFile, while mOwned is filled only for files opened or
 * created here, and that difference decides what Close does. A file has to be opened, created or
 * wrapped before anything is read, written or asked of it; Checked enforces this.
 */
#include "engine/utility/CAAudioFile.h"

using korvo::Status;
namespace fileError = korvo::file::error;

CAAudioFile::~CAAudioFile()
{
    // A destructor must not throw: a failed close is dropped here (Close reports it).
    if (mFile) {
        try {
            Close();
        } catch (const CAXException&) {
        }
    }
}

// The common entry for operations that need a file. The caller's text goes into the exception, so
// a missing file is reported under the step that was tried.
korvo::file::AudioFile& CAAudioFile::Checked(const char* operation) const
{
    if (!mFile)
        throw CAXException(operation, fileError::notOpen);
    return *mFile;
}

void CAAudioFile::Open(const std::filesystem::path& path)
{
    // Opened in a local object first: if this fails, the members still describe the previous file.
    auto file = std::make_unique<korvo::file::AudioFile>();
    if (const Status s = file->open(path))
        throw CAXException("ExtAudioFileOpen failed", s);
    mOwned = std::move(file);
    mFile = mOwned.get();
    mClientDataFormat = mFile->clientDataFormat();
}

void CAAudioFile::CreateNew(const std::filesystem::path& parent, std::string_view name, AudioFileTypeID type,
                            const CAStreamBasicDescription& format, const korvo::ChannelLayout* layout)
{
    auto file = std::make_unique<korvo::file::AudioFile>();
    if (const Status s = file->create(parent, name, type, format.AsStreamDescription(), layout))
        throw CAXException("ExtAudioFileCreateNew failed", s);
    mOwned = std::move(file);
    mFile = mOwned.get();
    mClientDataFormat = mFile->clientDataFormat();
}

// Both checks come before any member changes, so a refused file leaves the current one in use.
void CAAudioFile::WrapAudioFileID(AudioFileID file, bool forWriting)
{
    if (!file || !file->isOpen())
        throw CAXException("ExtAudioFileWrapAudioFileID failed", fileError::notOpen);
    if (forWriting && !file->isWritable())
        throw CAXException("ExtAudioFileWrapAudioFileID failed", fileError::permissions);
    // With mOwned empty, Close only clears mFile and the wrapped file stays open for its owner.
    mOwned.reset();
    mFile = file;
    mClientDataFormat = mFile->clientDataFormat();
}

void CAAudioFile::Close()
{
    if (!mFile)
        return;
    if (mOwned) {
        // Throwing before the reset keeps both pointers, so Close can be tried again.
        if (const Status s = mOwned->close())
            throw CAXException("ExtAudioFileClose failed", s);
        mOwned.reset();
    }
    mFile = nullptr;
}

const CAStreamBasicDescription& CAAudioFile::GetFileDataFormat()
{
    // Asked of the file on every call and kept in a member so that a reference can be returned;
    // the next call overwrites what that reference shows.
    mFileDataFormat = Checked("Couldn't get file's data format").fileDataFormat();
    return mFileDataFormat;
}

void CAAudioFile::SetClientFormat(const CAStreamBasicDescription& format, const CAAudioChannelLayout* layout)
{
    if (const Status s = Checked("Couldn't set client format").setClientDataFormat(format.AsStreamDescription()))
        throw CAXException("Couldn't set client format", s);
    // Recorded only once the file has accepted it. The layout comes afterwards, so if the layout
    // is refused, the new format is nevertheless in effect.
    mClientDataFormat = format;
    if (layout)
        SetClientChannelLayout(*layout);
}

void CAAudioFile::SetClientChannelLayout(const CAAudioChannelLayout& layout)
{
    korvo::file::AudioFile& file = Checked("Couldn't set client channel layout");
    const korvo::ChannelLayout* block = layout.GetLayout();
    // An empty holder has no block to pass on, so it is reported as a bad argument instead of
    // being dereferenced.
    if (!block)
        throw CAXException("Couldn't set client channel layout", fileError::badArgument);
    if (const Status s = file.setClientChannelLayout(*block))
        throw CAXException("Couldn't set client channel layout", s);
    mClientChannelLayout = layout;
}

void CAAudioFile::Read(std::uint32_t& frames, AudioBufferList* data)
{
    korvo::file::AudioFile& file = Checked("Couldn't read audio file");
    if (!data)
        throw CAXException("Couldn't read audio file", fileError::badArgument);
    // The list refers to the caller's buffers, so the samples land there directly.
    korvo::BufferList list = AsBufferList(*data);
    if (const Status s = file.read(frames, list))
        throw CAXException("Couldn't read audio file", s);
}

void CAAudioFile::Write(std::uint32_t frames, const AudioBufferList* data)
{
    korvo::file::AudioFile& file = Checked("Couldn't write audio file");
    if (!data)
        throw CAXException("Couldn't write audio file", fileError::badArgument);
    // korvo::BufferList holds non-const buffer pointers, hence the cast; the list itself is passed
    // on as const.
    const korvo::BufferList list{data->mNumberBuffers, const_cast<korvo::AudioBuffer*>(data->mBuffers)};
    if (const Status s = file.write(frames, list))
        throw CAXException("Couldn't write audio file", s);
}

std::int64_t CAAudioFile::Tell() const
{
    std::int64_t frame = 0;
    if (const Status s = Checked("Couldn't get file's mark").tell(frame))
        throw CAXException("Couldn't get file's mark", s);
    return frame;
}

void CAAudioFile::Seek(std::int64_t frame)
{
    if (const Status s = Checked("Couldn't seek in audio file").seek(frame))
        throw CAXException("Couldn't seek in audio file", s);
}

std::int64_t CAAudioFile::GetNumberFrames() const
{
    std::int64_t frames = 0;
    if (const Status s = Checked("Couldn't get file's length").lengthInFrames(frames))
        throw CAXException("Couldn't get file's length", s);
    return frames;
}
