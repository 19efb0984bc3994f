#include "engine/CAEFileRecorder.h"

#include "platform/audiofile/AudioFile.h"

CAEFileRecorder::CAEFileRecorder(std::uint32_t firstChannel, const CAStreamBasicDescription& format,
                                 const CAAudioChannelLayout& layout, AudioFileID file)
    : CAAudioFileWriter(kNumberBuffers, kFramesPerBuffer), mBusBufferList(format, kBusListFrames),
      mFirstChannel(firstChannel), mNumberChannels(format.mChannelsPerFrame)
{
    // The queue's buffers are shaped by the file while the pushes carry the
    // bus's channels: the two must agree.
    if (file && file->isOpen() && file->fileDataFormat().channelsPerFrame != mNumberChannels)
        throw CAXException("Couldn't set client format", korvo::status::badArgument);

    WrapAudioFileID(file);
    const bool withLayout = layout.GetNumberChannels() > 2;
    if (withLayout)
        GetFile()->SetClientChannelLayout(layout);
    GetFile()->SetClientFormat(format, withLayout ? &layout : nullptr);
    mBusBufferList.Prepare(kBusListFrames, true);
}

CAEFileRecorder::~CAEFileRecorder()
{
    // The work thread lets go of this recorder's buffers before the members go.
    ReleaseBuffers();
}

void CAEFileRecorder::Start()
{
    mDroppedFrames.store(0, std::memory_order_relaxed);
    CAAudioFileWriter::Start();
}

void CAEFileRecorder::Feed(std::uint32_t frames, const korvo::BufferList& mixerOutput)
{
    if (frames == 0)
        return;
    if (mixerOutput.count < mFirstChannel || mixerOutput.count - mFirstChannel < mNumberChannels) {
        mDroppedFrames.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    AudioBufferList* bus = mBusBufferList.GetBufferList();
    std::uint32_t n = frames;
    for (std::uint32_t i = 0; i < mNumberChannels; ++i) {
        const korvo::AudioBuffer& source = mixerOutput.buffers[mFirstChannel + i];
        bus->mBuffers[i] = source;
        // Never read past what the mixer handed out.
        const std::uint32_t held = source.data ? source.byteSize / sizeof(float) : 0;
        if (held < n)
            n = held;
    }
    const std::uint32_t taken = n > 0 ? PushFrames(n, bus) : 0;
    if (taken < frames)
        mDroppedFrames.fetch_add(frames - taken, std::memory_order_relaxed);
}
