/*
 * Routes a run of device input channels from the input mixer to what the source feeds: the single
 * track in mTracks or, without one, the consumer unit. When buses are renumbered,
 * DisconnectFromBus has to run before and ConnectToBus after, because the bus is only a position
 * in the manager's list. Activation and metering go through the manager, which knows where the
 * source sits.
 */
#include "engine/CAEAudioSource.h"

#include "engine/CAEAudioInputManager.h"
#include "engine/CAEMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;

CAEAudioSource::CAEAudioSource(CAEAudioInputManager* manager, const CAAudioUnit& mixerUnit,
                               std::uint32_t startChannel, std::uint32_t numChannels)
    : CAETrackSource(manager->GetSession(), mixerUnit),
      mInputManager(manager),
      mStartChannel(startChannel),
      mNumChannels(numChannels)
{
}

CAEAudioSource::~CAEAudioSource() { mConsumer.Close(); }

std::int32_t CAEAudioSource::GetBus() const { return mInputManager ? mInputManager->GetSourceIndex(this) : -1; }

void CAEAudioSource::PrintInfo(FILE* file) const
{
    std::fprintf(file, "CAEAudioSource:%p, SrcBus=%d, IsActive=%d, ", static_cast<const void*>(this), int(GetBus()),
                 int(mIsActive));
    if (mNumChannels < 2)
        std::fprintf(file, "Channel:%d, ", int(mStartChannel));
    else
        std::fprintf(file, "Starting Channel:%d, Num Channels:%d, ", int(mStartChannel), int(mNumChannels));
    std::fprintf(file, "Num Tracks:%d\n", int(mTracks.size()));
}

Status CAEAudioSource::SetActive(bool active) { return mInputManager->SetSourceEnabled(this, active); }

void CAEAudioSource::SetConsumer(const CAAudioUnit& unit, std::uint32_t element)
{
    mConsumer = unit;
    mConsumerElement = element;
}

Status CAEAudioSource::DisconnectFromBus()
{
    if (mTracks.size() > 1)
        return status::generalFailure;
    // Feeding nothing is a success, so an idle source does not fail a renumbering.
    if (mTracks.empty() && !HasConsumer())
        return status::ok;
    if (!mTracks.empty())
        mTracks.front()->DisconnectInput();
    else if (mSession->IsElementConnected(mConsumer, au::Scope::input, mConsumerElement))
        mSession->DisconnectNodeInput(mConsumer, mConsumerElement);
    return status::ok;
}

Status CAEAudioSource::ConnectToBus(std::uint32_t bus)
{
    if (mTracks.size() > 1)
        return status::generalFailure;
    if (mTracks.empty() && !HasConsumer())
        return status::ok;
    if (!mTracks.empty())
        return mTracks.front()->SetHeadElement(bus);
    // A connected input is left alone whatever bus it comes from, so the new bus takes effect only
    // if DisconnectFromBus cleared the old connection first.
    if (mSession->IsElementConnected(mConsumer, au::Scope::input, mConsumerElement))
        return status::ok;
    return mSession->ConnectNodeInput(mUnit, bus, mConsumer, mConsumerElement);
}

Status CAEAudioSource::GetMeterValues(std::uint32_t channel, float* average, float* peak) const
{
    if (channel >= mNumChannels)
        return status::badArgument;
    const std::int32_t first = mInputManager->GetSourceFirstChannel(this);
    if (first < 0 || !mInputManager->GetMixer())
        return status::generalFailure;
    // The channel counts from the source's own first one: with first at 4, channel 1 reads mixer
    // output 5.
    return mInputManager->GetMixer()->GetOutputLevels(std::uint32_t(first) + channel, average, peak);
}
