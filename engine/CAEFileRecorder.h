#pragma once
// The recorder of one output bus: writes what the bus plays into an audio file.
//
//   CAEFileRecorder recorder(firstChannel, recordingFormat, busLayout, file);  // throws CAXException
//   recorder.Start();
//   recorder.Feed(frames, mixerOutput);   // I/O thread, every render cycle
//   recorder.Stop();                      // main thread: writes what is left, in order
//
// The session output (CAESessionOutput) makes one per recorded bus and feeds it
// from the output mixer's render notification. Feed takes the bus's run of
// channels out of the mixer's output (one buffer per session channel) and
// pushes them into the writer's queue; the shared work thread converts and
// writes them. When the file can't keep up, the buffer that should take the
// frames is still being written: those frames are dropped, counted as an
// overrun (GetErrorCount) and as dropped frames (GetDroppedFrames), and what
// does reach the file stays in order.
//
// Feed runs on the I/O thread: no lock, no allocation, no file access. Every
// other operation is main-thread, and Stop and deletion must wait until no
// Feed can still be running (the session output fences its feed for that).

#include "engine/utility/CAAudioChannelLayout.h"
#include "engine/utility/CAAudioFileStreamer.h"
#include "engine/utility/CABufferList.h"
#include "engine/utility/CAStreamBasicDescription.h"
#include "platform/core/AudioTypes.h"

#include <atomic>
#include <cstdint>

class CAEFileRecorder : public CAAudioFileWriter {
public:
    // Shape of every recorder's queue, and the nominal frames of the bus list.
    static constexpr int kNumberBuffers = 4;
    static constexpr std::uint32_t kFramesPerBuffer = 32768;
    static constexpr std::uint32_t kBusListFrames = 512;

    // Records `format.mChannelsPerFrame` session channels from `firstChannel` on
    // into the open, writable `file`. `format` is the recording (client) format:
    // non-interleaved 32-bit float at the session's rate. A layout of more than
    // two channels becomes the file's client channel layout. Throws CAXException
    // when the file can't take the format or the layout, and when the file's
    // channel count differs from the format's.
    CAEFileRecorder(std::uint32_t firstChannel, const CAStreamBasicDescription& format,
                    const CAAudioChannelLayout& layout, AudioFileID file);
    ~CAEFileRecorder() override;

    // I/O thread: pushes the bus's channels of one render cycle. A mixer output
    // with too few buffers for the bus drops the cycle (counted).
    void Feed(std::uint32_t frames, const korvo::BufferList& mixerOutput);

    // Also clears the dropped-frame count.
    void Start() override;

    std::uint32_t GetFirstChannel() const { return mFirstChannel; }
    std::uint32_t GetNumberChannels() const { return mNumberChannels; }
    // Frames fed since Start that never reached the queue (overruns).
    std::uint64_t GetDroppedFrames() const { return mDroppedFrames.load(std::memory_order_relaxed); }

private:
    AUOutputBufferList mBusBufferList; // descriptors only, pointed at the mixer's data
    std::uint32_t mFirstChannel;
    std::uint32_t mNumberChannels;
    std::atomic<std::uint64_t> mDroppedFrames{0};
};
