// The side chains of a strip's inserts: extra input elements fed from device
// input channels, extra output elements feeding tracks of their own, and the
// two-phase edit through which an insert's elements are reconfigured.

#include "engine/CAEffectStripBase.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/NodeConnectionList.h"
#include "engine/UnitConnectionInfo.h"

#include <memory>
#include <thread>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
using au::Scope;

namespace {

// The side-chain source on the unit, or null.
CAEAUSource* SideChainSourceOf(const CAESession* session, const CAAudioUnit& unit)
{
    const CAEAUManager* manager = session->GetSideChainManager();
    return manager ? manager->FindSourceForUnit(unit) : nullptr;
}

} // namespace

Status CAEffectStripBase::GetInputSideChains(const CAAudioUnit& unit, UnitConnectionInfo** out) const
{
    const std::int32_t index = FindInsert(unit);
    if (index < 0 || !out)
        return status::badArgument;
    std::uint32_t elements = 0;
    if (Status s = unit.GetElementCount(Scope::input, &elements); s != status::ok)
        return s;
    // The list names our own handle of the insert, which lives as long as the insert.
    auto info = std::make_unique<UnitConnectionInfo>(const_cast<CAAudioUnit*>(&mInserts[std::size_t(index)]),
                                                     Scope::input);
    if (elements > 1) {
        NodeConnectionList inputs(mSession, unit, Scope::input);
        if (inputs.GetStatus() != status::ok)
            return inputs.GetStatus();
        for (std::uint32_t i = 0; const NodeConnectionList::Entry* entry = inputs.GetEntry(i); ++i)
            if (entry->mElement != 0)
                mSession->AddDeviceInputConnection(entry->mElement, entry->mOther, Scope::output,
                                                   entry->mOtherElement, *info);
    }
    *out = info.release();
    return status::ok;
}

Status CAEffectStripBase::GetOutputSideChains(const CAAudioUnit& unit, UnitConnectionInfo** out) const
{
    const std::int32_t index = FindInsert(unit);
    if (index < 0 || !out)
        return status::badArgument;
    std::uint32_t elements = 0;
    if (Status s = unit.GetElementCount(Scope::output, &elements); s != status::ok)
        return s;
    if (const CAEAUSource* source = SideChainSourceOf(mSession, unit))
        return source->GetOutputConnections(out);
    *out = new UnitConnectionInfo(const_cast<CAAudioUnit*>(&mInserts[std::size_t(index)]), Scope::output);
    return status::ok;
}

Status CAEffectStripBase::ConnectDeviceInputToInsert(const CAAudioUnit& unit, std::uint32_t element,
                                                     std::uint32_t startChannel, std::uint32_t numChannels,
                                                     bool restoring)
{
    CAEAudioInputManager* manager = mSession->GetAudioInputManager();
    if (FindInsert(unit) < 0 || element == 0 || mSession->IsElementConnected(unit, Scope::input, element) ||
        !mSession->DeviceHasInput() || !manager)
        return status::badArgument;
    std::uint32_t channels = 0;
    if (Status s = unit.GetNumberChannels(Scope::input, element, &channels); s != status::ok)
        return s;
    if (channels != numChannels)
        return status::badArgument;

    CAEAudioSource* source = nullptr;
    if (Status s = restoring ? manager->RestoreDeviceAudioSource(startChannel, numChannels, &source)
                             : manager->NewDeviceAudioSource(startChannel, numChannels, &source);
        s != status::ok)
        return s;
    const std::int32_t bus = source->GetBus();
    const CAAudioUnit* mixer = manager->GetMixerUnit();
    Status s = (bus < 0 || !mixer) ? status::generalFailure
                                   : mSession->ConnectNodeInput(*mixer, std::uint32_t(bus), unit, element);
    if (s != status::ok) {
        // Nothing is taken on a failure: the new source goes back.
        manager->RemoveAudioSource(&source);
        return s;
    }
    source->SetConsumer(unit, element);
    // A source that feeds a consumer has no tracks whose sound state it could
    // follow (their updates would switch it on when the graph starts): it is
    // switched on now, also while the graph is stopped, or a side chain connected
    // before the start would stay silent.
    source->SetActiveState(true);
    return mSession->UpdateGraph(false);
}

Status CAEffectStripBase::DisconnectInputSideChain(const CAAudioUnit& unit, std::uint32_t element)
{
    if (FindInsert(unit) < 0 || element == 0)
        return status::badArgument;
    NodeConnectionList inputs(mSession, unit, Scope::input);
    for (std::uint32_t i = 0; const NodeConnectionList::Entry* entry = inputs.GetEntry(i); ++i)
        if (entry->mElement == element)
            return mSession->RemoveSideChainInput(entry->mOther, entry->mOtherElement, unit, element);
    return status::badArgument;
}

Status CAEffectStripBase::RemoveOutputSideChain(const CAAudioUnit& unit, std::uint32_t element)
{
    if (FindInsert(unit) < 0 || element == 0)
        return status::badArgument;
    Status result = status::badArgument;
    if (const CAEAUSource* source = SideChainSourceOf(mSession, unit)) {
        for (std::uint32_t i = 0; CAETrack* track = source->GetTrack(i); ++i) {
            if (track->GetHeadElement() != element)
                continue;
            if (Status s = mSession->GetTrackMixer()->DetachTrack(track); s != status::ok)
                return s;
            break;
        }
        if (Status s = mSession->UpdateGraph(true); s != status::ok)
            return s;
        result = status::ok;
    }
    NodeConnectionList outputs(mSession, unit, Scope::output);
    for (std::uint32_t i = 0; const NodeConnectionList::Entry* entry = outputs.GetEntry(i); ++i)
        if (entry->mElement == element)
            return mSession->DisconnectNodeInputAndUpdate(entry->mOther, entry->mOtherElement);
    return result;
}

Status CAEffectStripBase::BeginSideChainEdit(const CAAudioUnit& unit)
{
    const std::int32_t index = FindInsert(unit);
    if (index < 0)
        return status::badArgument;
    mPreviousSoundState.index = index;
    mPreviousSoundState.sounding = false;
    if (mSession->IsInitialized() && mSession->IsRunning()) {
        float enable = 0.0f;
        if (mTail.GetParameter(au::parameter::matrixEnable, Scope::input, mTailElement, enable) == status::ok &&
            enable != 0.0f) {
            mPreviousSoundState.sounding = true;
            mTail.SetParameter(au::parameter::matrixEnable, Scope::input, mTailElement, 0.0f);
            // Lets the silence reach the output before the insert leaves the graph.
            std::this_thread::sleep_for(kSideChainEditSilence);
        }
    }
    return mSession->DisconnectAllNodeConnections(unit, -1);
}

Status CAEffectStripBase::EndSideChainEdit(const CAAudioUnit& unit, const UnitConnectionInfo* inputs,
                                           const UnitConnectionInfo* outputs)
{
    const std::int32_t index = FindInsert(unit);
    if (index < 0 || index != mPreviousSoundState.index)
        return status::badArgument;
    const std::uint32_t position = std::uint32_t(index);

    CAAudioUnit upstream, downstream;
    std::uint32_t upstreamElement = 0, downstreamElement = 0;
    GetUpstream(position, upstream, upstreamElement);
    GetDownstream(position + 1, downstream, downstreamElement);
    std::uint32_t upstreamChannels = 0, downstreamChannels = 0, unitIn = 0, unitOut = 0;
    const bool neighboursRead = GetUpstreamChannels(position, upstreamChannels) == status::ok &&
                                GetDownstreamChannels(position + 1, downstreamChannels) == status::ok;

    Status result = status::ok;
    bool chained = false;
    if (!neighboursRead) {
        result = status::generalFailure;
    } else if (Status s = unit.GetNumberChannels(Scope::input, 0, &unitIn); s != status::ok) {
        result = s;
    } else if (Status t = unit.GetNumberChannels(Scope::output, 0, &unitOut); t != status::ok) {
        result = t;
    } else if (unitIn != upstreamChannels || unitOut != downstreamChannels) {
        result = status::generalFailure;
    } else if (Status u = mSession->ConnectNodeInput(upstream, upstreamElement, unit, 0); u != status::ok) {
        result = u;
    } else if (Status v = mSession->ConnectNodeInput(unit, 0, downstream, downstreamElement); v != status::ok) {
        mSession->DisconnectNodeInput(unit, 0);
        result = v;
    } else {
        chained = true;
    }

    bool joined = chained;
    if (chained) {
        // The side chains: every list is tried, the first failure is kept.
        if (inputs)
            if (Status s = mSession->ConnectSideChainDeviceInputs(*inputs, unit); s != status::ok)
                result = s;
        if (outputs)
            if (Status s = mSession->ConnectSideChainTracks(*outputs, unit); s != status::ok && result == status::ok)
                result = s;
    } else if (neighboursRead && upstreamChannels == downstreamChannels) {
        // The insert can't go back: its neighbours are joined around it, so that
        // the strip is not left open; the insert stays out of the signal path.
        joined = mSession->ConnectNodeInput(upstream, upstreamElement, downstream, downstreamElement) == status::ok;
    }
    if (Status s = mSession->UpdateGraph(true); s != status::ok && result == status::ok)
        result = s;

    // The strip sounds as its state says now (mute or solo may have changed
    // during the edit); a strip whose chain stays open stays as it is (silent).
    if (joined && mSession->IsInitialized() && mTail.IsValid() && mTailElement != kNoElement)
        mTail.SetParameter(au::parameter::matrixEnable, Scope::input, mTailElement, IsSounding() ? 1.0f : 0.0f);
    return result;
}

std::uint32_t CAEffectStripBase::CountSideChainInputs(const CAAudioUnit& unit) const
{
    NodeConnectionList inputs(mSession, unit, Scope::input);
    // An insert out of the graph (during an edit) has no inputs at all: 0, not -1.
    return inputs.GetCount() > 0 ? inputs.GetCount() - 1 : 0;
}
