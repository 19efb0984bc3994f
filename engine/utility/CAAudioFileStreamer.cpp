/*
 * Moves audio between a buffer queue and a file, with one class for writing and one for reading.
 * Both give the file a 32-bit non-interleaved client format and the queue the same format, so
 * buffers pass to and from the file without a conversion here. ProcessBuffer does the file access
 * for one buffer and stores a failure in an atomic instead of letting the CAXException out.
 * Changing files follows a fixed order: stop, release the buffers, drop the old file, set up the
 * new one.
 */
#include "engine/utility/CAAudioFileStreamer.h"

#include <cmath>

using korvo::Status;

CAAudioFileStreamer::~CAAudioFileStreamer() = default;

CAStreamBasicDescription StreamerClientFormat(const CAStreamBasicDescription& fileFormat)
{
    // Packet and frame sizes are 4 bytes whatever the channel count, because each channel has its
    // own buffer of 32-bit samples. For a stereo file, 512 frames are two buffers of 2048 bytes.
    return CAStreamBasicDescription(fileFormat.mSampleRate, korvo::format::linearPCM, 4, 1, 4,
                                    fileFormat.mChannelsPerFrame, 32, korvo::formatFlags::canonicalNonInterleaved);
}

// ---------------------------------------------------------------------------
// Writer

CAAudioFileWriter::CAAudioFileWriter(int numberOfBuffers, std::uint32_t framesPerBuffer)
    : CAPushBufferQueue(numberOfBuffers, framesPerBuffer)
{
}

// This has to happen here and not in the base class destructor: by then mFile and the
// ProcessBuffer override would already be gone.
CAAudioFileWriter::~CAAudioFileWriter()
{
    // The work thread must be done with this writer's buffers before the file
    // and the buffers go.
    ReleaseBuffers();
}

void CAAudioFileWriter::SetUpFile(std::unique_ptr<CAAudioFile> file)
{
    const CAStreamBasicDescription client = StreamerClientFormat(file->GetFileDataFormat());
    // Done before mFile is assigned, so a file that refuses the client format never becomes the
    // writer's file.
    file->SetClientFormat(client, nullptr);
    mFile = std::move(file);
    SetFormat(client);
}

void CAAudioFileWriter::WrapAudioFileID(AudioFileID fileID)
{
    // Stop writes what is still queued into the old file, so it must come before the file is
    // dropped. If it throws, the old file stays in place.
    Stop();
    ReleaseBuffers();
    mFile.reset();
    auto file = std::make_unique<CAAudioFile>();
    file->WrapAudioFileID(fileID, true);
    SetUpFile(std::move(file));
}

void CAAudioFileWriter::CreateFile(const std::filesystem::path& parent, std::string_view name, AudioFileTypeID type,
                                   const CAStreamBasicDescription& fileFormat, const CAAudioChannelLayout* layout)
{
    Stop();
    ReleaseBuffers();
    mFile.reset();
    auto file = std::make_unique<CAAudioFile>();
    file->CreateNew(parent, name, type, fileFormat, layout ? layout->GetLayout() : nullptr);
    SetUpFile(std::move(file));
}

void CAAudioFileWriter::Start()
{
    // Errors of the previous run are cleared here and not in Stop, so a recorded write error is
    // thrown by every Stop until the next Start.
    ResetErrorCount();
    mWriteError.store(0, std::memory_order_release);
    mRunning = true;
}

void CAAudioFileWriter::Stop()
{
    // The full buffers are written on the work thread, in order; the partly
    // filled one follows on this thread once they are in the file.
    WaitForPostedBuffers();
    FlushPartialBuffer();
    mRunning = false;
    // Checked last, so the writer already counts as stopped when this throws.
    if (const Status error = GetWriteError())
        throw CAXException("Couldn't write audio file", error);
}

CABufferQueue::Buffer* CAAudioFileWriter::MakeBuffer(const CAStreamBasicDescription& format,
                                                     std::uint32_t capacityBytes)
{
    return new Buffer(this, format, capacityBytes);
}

// Keeps only the first error: 5 followed by 7 leaves 5. An error of 0 is stored as -1, since 0
// means that nothing failed.
void CAAudioFileWriter::RecordError(Status error)
{
    Status none = 0;
    mWriteError.compare_exchange_strong(none, error ? error : -1, std::memory_order_acq_rel);
}

void CAAudioFileWriter::ProcessBuffer(Buffer* buffer)
{
    // An exception leaving the work thread would end the program, so it is recorded for Stop to
    // report. The buffer is emptied and its audio dropped, which lets the queue go on using it.
    try {
        WriteBuffer(buffer);
    } catch (const CAXException& e) {
        RecordError(e.GetError());
        buffer->SetFrames(0, 0);
    } catch (...) {
        RecordError(-1);
        buffer->SetFrames(0, 0);
    }
}

void CAAudioFileWriter::WriteBuffer(Buffer* buffer)
{
    const std::uint32_t frames = buffer->EndFrame() - buffer->FirstFrame();
    if (frames > 0 && mFile) {
        OwnedBufferList* scratch = GetScratchList();
        // The scratch list carries byte sizes cut down to the filled part, so a buffer with 300
        // frames writes 300 * 4 = 1200 bytes per channel.
        scratch->PointAtBuffer(buffer->GetBufferList().GetList(), frames * GetBytesPerFrame());
        mFile->Write(frames, &scratch->GetList());
    }
    buffer->SetFrames(0, 0);
}

// ---------------------------------------------------------------------------
// Reader

CAAudioFileReader::CAAudioFileReader(int numberOfBuffers, std::uint32_t framesPerBuffer)
    : CAPullBufferQueue(numberOfBuffers, framesPerBuffer)
{
}

CAAudioFileReader::~CAAudioFileReader() { ReleaseBuffers(); }

void CAAudioFileReader::SetFile(const std::filesystem::path& path)
{
    // Waits for outstanding reads before the buffers and the old file go. If opening the new file
    // fails, mFile stays null and the position functions return 0.
    Stop();
    ReleaseBuffers();
    mFile.reset();
    auto file = std::make_unique<CAAudioFile>();
    file->Open(path);
    const CAStreamBasicDescription client = StreamerClientFormat(file->GetFileDataFormat());
    file->SetClientFormat(client, nullptr);
    mFile = std::move(file);
    SetFormat(client);
}

void CAAudioFileReader::Start()
{
    // Errors and the end mark are cleared before the buffers are processed, because those reads
    // may set them again.
    ResetErrorCount();
    mReadError.store(0, std::memory_order_release);
    SetEndOfStream(false);
    ProcessAllBuffers();
    mRunning = true;
}

void CAAudioFileReader::Stop()
{
    // No read may run while the caller moves the file's position.
    WaitForPostedBuffers();
    mRunning = false;
}

std::int64_t CAAudioFileReader::GetCurrentFrame() const
{
    if (!mFile)
        return 0;
    // The file's own position is used only while stopped. During a run the file is read ahead, so
    // the position comes from the current buffer: one read at frame 4096 with 100 frames consumed
    // gives 4196.
    if (!mRunning)
        return mFile->Tell();
    if (IsEndOfStream())
        return mFile->GetNumberFrames();
    const auto* buffer = static_cast<const ReaderBuffer*>(GetBuffer(GetCurrentBufferIndex()));
    return buffer ? buffer->GetPosition() + buffer->FirstFrame() : 0;
}

double CAAudioFileReader::GetCurrentPosition() const
{
    if (!mFile)
        return 0;
    const std::int64_t length = mFile->GetNumberFrames();
    return length > 0 ? double(GetCurrentFrame()) / double(length) : 0.0;
}

void CAAudioFileReader::SetCurrentPosition(double fraction)
{
    if (!mFile)
        return;
    const bool wasRunning = mRunning;
    if (wasRunning)
        Stop();
    try {
        // Adding 0.5 rounds to the nearest frame: 0.25 of 1001 frames is 250.25 and gives 250,
        // while 0.5 is 500.5 and gives 501.
        mFile->Seek(static_cast<std::int64_t>(fraction * double(mFile->GetNumberFrames()) + 0.5));
    } catch (const CAXException&) {
        // The position stays where it was.
    }
    // Start processes all buffers again from the file's position and clears the end mark, so a
    // reader that had reached the end can continue after a move back.
    if (wasRunning)
        Start();
}

// Zero frames is what marks the end of the data; a short read is still ordinary audio.
void CAAudioFileReader::SetBufferData(ReaderBuffer* buffer, std::int64_t position, std::uint32_t frames)
{
    buffer->SetFrames(0, frames);
    buffer->SetEndOfData(frames == 0);
    buffer->SetPosition(position);
}

CABufferQueue::Buffer* CAAudioFileReader::MakeBuffer(const CAStreamBasicDescription& format,
                                                     std::uint32_t capacityBytes)
{
    return new ReaderBuffer(this, format, capacityBytes);
}

void CAAudioFileReader::ProcessBuffer(Buffer* buffer)
{
    auto* b = static_cast<ReaderBuffer*>(buffer);
    try {
        ReadBuffer(b);
    } catch (const CAXException& e) {
        // As in the writer, the first error is kept and 0 becomes -1.
        Status none = 0;
        mReadError.compare_exchange_strong(none, e.GetError() ? e.GetError() : -1);
        SetBufferData(b, b->GetPosition(), 0); // ends the stream
    }
}

void CAAudioFileReader::ReadBuffer(ReaderBuffer* buffer)
{
    buffer->SetFrames(0, 0);
    if (!mFile) {
        SetBufferData(buffer, 0, 0);
        return;
    }
    OwnedBufferList* scratch = GetScratchList();
    scratch->CopyListFrom(buffer->GetBufferList().GetList()); // the read lands in the buffer's memory
    std::uint32_t frames = GetFramesPerBuffer();
    // Taken before the read, which moves the file on. With 4096-frame buffers a 10000-frame file
    // gives positions 0, 4096 and 8192, the last with 1808 frames, and the next read returns 0.
    const std::int64_t position = mFile->Tell();
    mFile->Read(frames, &scratch->GetList());
    SetBufferData(buffer, position, frames);
}
