#pragma once
// Streaming audio to and from files through the buffer queues.
//
// CAAudioFileWriter: the render thread pushes 32-bit float frames
// (PushFrames); the shared work thread writes each full buffer to the file.
// Stop writes everything pushed before it, in order: the buffers still queued
// for the work thread first, then the partly filled one. A write that fails on
// the work thread does not stop the thread: the writer records the first error
// and Stop reports it by throwing CAXException.
//
// CAAudioFileReader: the mirror image, reading ahead on the work thread into a
// pull queue.

#include "engine/utility/CAAudioFile.h"
#include "engine/utility/CABufferQueue.h"
#include "engine/utility/CAXException.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

// What the writer and the reader share: the file and the running flag.
class CAAudioFileStreamer {
public:
    CAAudioFileStreamer() = default;
    CAAudioFileStreamer(const CAAudioFileStreamer&) = delete;
    CAAudioFileStreamer& operator=(const CAAudioFileStreamer&) = delete;
    virtual ~CAAudioFileStreamer();

    bool IsRunning() const { return mRunning; }
    // The file, null before one was set.
    CAAudioFile* GetFile() const { return mFile.get(); }

protected:
    bool mRunning = false; // changed on the main thread only
    std::unique_ptr<CAAudioFile> mFile;
};

// The client format both streamers use for a file: non-interleaved 32-bit float
// with the file's channel count and sample rate.
CAStreamBasicDescription StreamerClientFormat(const CAStreamBasicDescription& fileFormat);

class CAAudioFileWriter : public CAPushBufferQueue, public CAAudioFileStreamer {
public:
    CAAudioFileWriter(int numberOfBuffers, std::uint32_t framesPerBuffer);
    ~CAAudioFileWriter() override;

    // Writes to an open file from now on (main thread): stops, releases the old
    // buffers and file, sets the file's client format and makes the buffers.
    void WrapAudioFileID(AudioFileID file);
    // As WrapAudioFileID, creating the file.
    void CreateFile(const std::filesystem::path& parent, std::string_view name, AudioFileTypeID type,
                    const CAStreamBasicDescription& fileFormat, const CAAudioChannelLayout* layout);

    // Clears the overrun count and the recorded write error; running.
    virtual void Start();
    // Writes every frame pushed so far, in order, then is no longer running.
    // Throws CAXException when a write failed since Start.
    virtual void Stop();

    // The first write error since Start, 0 when none.
    korvo::Status GetWriteError() const { return mWriteError.load(std::memory_order_acquire); }

protected:
    Buffer* MakeBuffer(const CAStreamBasicDescription& format, std::uint32_t capacityBytes) override;
    void ProcessBuffer(Buffer* buffer) override;
    // Writes the buffer's frames and empties it; a failure throws CAXException.
    void WriteBuffer(Buffer* buffer);

private:
    void SetUpFile(std::unique_ptr<CAAudioFile> file);
    void RecordError(korvo::Status error);

    std::atomic<korvo::Status> mWriteError{0};
};

class CAAudioFileReader : public CAPullBufferQueue, public CAAudioFileStreamer {
public:
    // A buffer together with the file position of its first frame.
    class ReaderBuffer : public Buffer {
    public:
        using Buffer::Buffer;
        std::int64_t GetPosition() const { return mPosition; }
        void SetPosition(std::int64_t position) { mPosition = position; }

    private:
        std::int64_t mPosition = 0;
    };

    CAAudioFileReader(int numberOfBuffers, std::uint32_t framesPerBuffer);
    ~CAAudioFileReader() override;

    // Reads from the file at `path` from now on (main thread).
    void SetFile(const std::filesystem::path& path);

    // Clears the underrun count and the end of stream, fills every buffer, running.
    virtual void Start();
    // Not running; waits until no read is in progress on the work thread.
    virtual void Stop();

    // Not running: the file's position; at the end of the stream: the file's
    // length; otherwise the frame the next pull starts with.
    std::int64_t GetCurrentFrame() const;
    double GetCurrentPosition() const;
    // Moves to a fraction of the file (a failing seek is ignored), restarting when
    // it was running.
    void SetCurrentPosition(double fraction);

    void SetBufferData(ReaderBuffer* buffer, std::int64_t position, std::uint32_t frames);

    // The first read error since Start, 0 when none.
    korvo::Status GetReadError() const { return mReadError.load(std::memory_order_acquire); }

protected:
    Buffer* MakeBuffer(const CAStreamBasicDescription& format, std::uint32_t capacityBytes) override;
    void ProcessBuffer(Buffer* buffer) override;
    void ReadBuffer(ReaderBuffer* buffer);

private:
    std::atomic<korvo::Status> mReadError{0};
};
