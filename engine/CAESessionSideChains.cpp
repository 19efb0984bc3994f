// The session's side-chain services: device input into the extra input
// elements of inserts, tracks on their extra output elements, and the removal
// of all of it when an insert leaves its strip.

#include "engine/CAESession.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAETrack.h"
#include "engine/NodeConnectionList.h"
#include "engine/UnitConnectionInfo.h"

#include <algorithm>
#include <vector>

using korvo::Status;
namespace status = korvo::status;
using korvo::au::Scope;

// Applies a UnitConnectionInfo list to an insert's unit, reads device connections back into such a
// list, and takes side-chain connections down again. The two Connect methods check the whole list
// before they change anything, so an entry of the wrong kind or source refuses the list with
// nothing touched. Once the changes start, a failure doesn't stop the rest: the first bad status
// is kept and returned at the end. The removal works the same way, through inputs, side-chain
// source and outputs in turn.
Status CAESession::ConnectSideChainTracks(const UnitConnectionInfo& info, const CAAudioUnit& unit)
{
    for (std::uint32_t i = 0; const UnitConnectionInfo::Entry* entry = info.GetEntry(i); ++i) {
        if (entry->mKind != UnitConnectionInfo::kTrack || !entry->mTrack)
            return status::generalFailure;
        const CAEAUSource* source = AsAUSource(entry->mTrack->GetSource());
        // The track must already be fed by this very unit, as the second pass only picks another
        // of its output elements.
        if (!source || !(source->GetUnit() == unit))
            return status::generalFailure;
    }
    // If the second and third of three tracks fail, all three are still tried and the second's
    // status is returned.
    Status result = status::ok;
    for (std::uint32_t i = 0; const UnitConnectionInfo::Entry* entry = info.GetEntry(i); ++i)
        if (Status s = entry->mTrack->SetSourceElement(entry->mElement); s != status::ok && result == status::ok)
            result = s;
    return result;
}

Status CAESession::ConnectSideChainDeviceInputs(const UnitConnectionInfo& info, const CAAudioUnit& unit)
{
    for (std::uint32_t i = 0; const UnitConnectionInfo::Entry* entry = info.GetEntry(i); ++i)
        if (entry->mKind != UnitConnectionInfo::kDeviceChannels)
            return status::generalFailure;
    // Sources are only compared with the manager's until found there: a list
    // may outlive a source that was removed meanwhile.
    const CAAudioUnit* mixer = mAudioInputManager ? mAudioInputManager->GetMixerUnit() : nullptr;
    // An empty list passes even without an input mixer; the first entry is what makes the mixer
    // necessary.
    for (std::uint32_t i = 0; const UnitConnectionInfo::Entry* entry = info.GetEntry(i); ++i)
        if (!mixer || mAudioInputManager->GetSourceIndex(entry->mSource) < 0)
            return status::badArgument;
    Status result = status::ok;
    for (std::uint32_t i = 0; const UnitConnectionInfo::Entry* entry = info.GetEntry(i); ++i) {
        // A source's index is also its output element on the mixer: index 2 connects from output
        // 2. The pass above has ruled out negative indexes, so the cast below holds.
        const std::int32_t bus = mAudioInputManager->GetSourceIndex(entry->mSource);
        Status s = ConnectNodeInput(*mixer, std::uint32_t(bus), unit, entry->mElement);
        if (s == status::ok)
            entry->mSource->SetConsumer(unit, entry->mElement);
        else if (result == status::ok)
            result = s;
    }
    return result;
}

// The reverse of ConnectSideChainDeviceInputs, for one connection. One that doesn't come from an
// output of the device input mixer is no error: it returns ok and adds nothing.
Status CAESession::AddDeviceInputConnection(std::uint32_t element, const CAAudioUnit& sourceUnit, Scope scope,
                                            std::uint32_t sourceElement, UnitConnectionInfo& info) const
{
    if (scope != Scope::output || !IsDeviceInputMixer(sourceUnit))
        return status::ok;
    if (CAEAudioSource* source = mAudioInputManager->GetSource(sourceElement))
        info.AddDeviceSource(element, source);
    return status::ok;
}

Status CAESession::RemoveSideChainConnections(const CAAudioUnit& unit)
{
    Status result = status::ok;
    const auto keep = [&result](Status s) {
        if (s != status::ok && result == status::ok)
            result = s;
    };

    std::uint32_t inputElements = 0;
    if (unit.GetElementCount(Scope::input, &inputElements) == status::ok && inputElements > 1) {
        // Removing a device source renumbers the input manager's other sources
        // (the outputs of its mixer), so the connections are read again after
        // every removal.
        std::vector<std::uint32_t> failed;
        // Bounds the passes, as each one removes a connection or marks its element failed. With
        // elements 0, 1 and 2 connected the count is 3: two passes remove 1 and 2, the third finds
        // only element 0 and stops.
        const std::uint32_t initial = NodeConnectionList(this, unit, Scope::input).GetCount();
        for (std::uint32_t attempt = 0; attempt < initial; ++attempt) {
            NodeConnectionList inputs(this, unit, Scope::input);
            if (inputs.GetStatus() != status::ok) {
                keep(inputs.GetStatus());
                break;
            }
            const NodeConnectionList::Entry* found = nullptr;
            for (std::uint32_t i = 0; const NodeConnectionList::Entry* entry = inputs.GetEntry(i); ++i)
                if (entry->mElement != 0 &&
                    std::find(failed.begin(), failed.end(), entry->mElement) == failed.end()) {
                    found = entry;
                    break;
                }
            if (!found)
                break;
            if (Status s = RemoveSideChainInput(found->mOther, found->mOtherElement, unit, found->mElement);
                s != status::ok) {
                keep(s);
                // Without this the next pass would find the same element first and never reach
                // those after it.
                failed.push_back(found->mElement);
            }
        }
    }

    if (mSideChainManager)
        if (CAEAUSource* source = mSideChainManager->FindSourceForUnit(unit)) {
            keep(mSideChainManager->RemoveSourceInternal(&source, false));
            // Runs even when the removal failed; keep() still holds the earlier status.
            keep(UpdateGraph(true));
        }

    std::uint32_t outputElements = 0;
    if (unit.GetElementCount(Scope::output, &outputElements) == status::ok && outputElements >= 2) {
        // Listed only now, so that connections which went with the side-chain source aren't
        // disconnected twice.
        NodeConnectionList outputs(this, unit, Scope::output);
        keep(outputs.GetStatus());
        // Each connection is undone at its receiving end, the other unit's input; element 0, the
        // main output, stays connected.
        for (std::uint32_t i = 0; const NodeConnectionList::Entry* entry = outputs.GetEntry(i); ++i)
            if (entry->mElement != 0)
                keep(DisconnectNodeInputAndUpdate(entry->mOther, entry->mOtherElement));
    }
    return result;
}
