// Recording of output buses: the session output's recorders and their feed
// from the output mixer's render notification.
//
// The I/O thread reads only the per-bus fed pointers, inside FeedRecorders,
// which it brackets with the feed sequence (odd while it runs). The main
// thread publishes a started recorder by setting its fed pointer, and
// withdraws one by clearing the pointer and then waiting until the sequence is
// even or has moved on: from then on no cycle can still push into it, and it
// may be flushed and freed. A stopped device never holds the fence.

#include "engine/CAESessionOutput.h"

#include "engine/CAEFileRecorder.h"
#include "engine/CAESession.h"
#include "engine/utility/CAXException.h"
#include "platform/audiofile/AudioFile.h"

#include <chrono>
#include <thread>

using korvo::Status;
namespace status = korvo::status;

Status CAESessionOutput::CreateRecorder(std::uint32_t bus, korvo::file::AudioFile* file)
{
    if (!IsValidBus(bus))
        return status::badArgument;
    BusOutput& out = mBusOutput[bus];
    if (out.mRecorder || !mSession || !file)
        return status::generalFailure;
    const std::uint32_t channels = GetNumberChannels(bus);
    const CAStreamBasicDescription format(mSession->GetFormat().mSampleRate, korvo::format::linearPCM, 4, 1, 4,
                                          channels, 32, korvo::formatFlags::canonicalNonInterleaved);
    try {
        out.mRecorder = new CAEFileRecorder(GetStartChannel(bus), format, *GetLayout(bus), file);
    } catch (...) {
        return status::generalFailure;
    }
    return status::ok;
}

Status CAESessionOutput::StartRecording(std::uint32_t bus, bool installFeed)
{
    if (!IsValidBus(bus) || !mBusOutput[bus].mRecorder)
        return status::generalFailure;
    BusOutput& out = mBusOutput[bus];
    if (out.mFedRecorder.load(std::memory_order_relaxed))
        return status::ok;
    const bool wasRecording = IsAnyBusRecording();
    try {
        out.mRecorder->Start();
        out.mFedRecorder.store(out.mRecorder, std::memory_order_seq_cst);
        if (installFeed && !wasRecording && mSession)
            mSession->AddRecordingRenderNotify();
    } catch (...) {
        return status::generalFailure;
    }
    return status::ok;
}

Status CAESessionOutput::StartAllRecordings()
{
    const bool wasRecording = IsAnyBusRecording();
    for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus)
        if (mBusOutput[bus].mRecorder)
            StartRecording(bus, false);
    if (wasRecording || !mSession)
        return status::ok;
    return mSession->AddRecordingRenderNotify();
}

Status CAESessionOutput::StopRecording(std::uint32_t bus, bool removeFeed)
{
    if (!IsValidBus(bus))
        return status::generalFailure;
    BusOutput& out = mBusOutput[bus];
    CAEFileRecorder* recorder = out.mRecorder;
    if (!recorder)
        return status::ok;
    Status result = status::ok;
    if (out.mFedRecorder.exchange(nullptr, std::memory_order_seq_cst))
        WaitForFeedToPass();
    try {
        recorder->Stop();
    } catch (...) {
        result = status::generalFailure;
    }
    out.mRecorder = nullptr;
    delete recorder;
    if (removeFeed && !IsAnyBusRecording() && mSession)
        mSession->RemoveRecordingRenderNotify();
    return result;
}

Status CAESessionOutput::StopAllRecordings()
{
    // Removing the notification waits for a cycle in progress to leave it.
    if (mSession)
        mSession->RemoveRecordingRenderNotify();
    for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus)
        StopRecording(bus, false);
    return status::ok;
}

bool CAESessionOutput::IsAnyBusRecording() const
{
    for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus)
        if (mBusOutput[bus].mFedRecorder.load(std::memory_order_acquire))
            return true;
    return false;
}

CAEFileRecorder* CAESessionOutput::GetRecorder(std::uint32_t bus) const
{
    return IsValidBus(bus) ? mBusOutput[bus].mRecorder : nullptr;
}

void CAESessionOutput::FeedRecorders(std::uint32_t frames, const korvo::BufferList& buffers)
{
    mFeedSequence.fetch_add(1, std::memory_order_seq_cst);
    for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus)
        if (CAEFileRecorder* recorder = mBusOutput[bus].mFedRecorder.load(std::memory_order_seq_cst))
            recorder->Feed(frames, buffers);
    mFeedSequence.fetch_add(1, std::memory_order_release);
}

void CAESessionOutput::WaitForFeedToPass() const
{
    // Called after a fed pointer was cleared (sequentially consistent): a cycle
    // that enters the feed after this load sees the cleared pointer, so only a
    // feed already running can still hold the old recorder.
    const std::uint64_t seen = mFeedSequence.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0)
        return;
    for (int spins = 0; mFeedSequence.load(std::memory_order_acquire) == seen; ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}
