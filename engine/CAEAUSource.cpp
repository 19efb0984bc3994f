/*
 * Runs one audio unit as a source of tracks: it readies the unit on activation, looks for an
 * output element to feed another track, reports what is connected, and writes the source out. Save
 * builds the full dictionary that the manager's list stores and RestoreSource reads back, and
 * CopyAUStripDictionary wraps that dictionary together with the tracks' strips. SaveReference
 * writes only indices that point at the source. The saving methods assign their result last, so a
 * failure leaves the caller's reference unchanged.
 */
#include "engine/CAEAUSource.h"

#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/NodeConnectionList.h"
#include "engine/UnitConnectionInfo.h"
#include "engine/utility/CAPropertyListForms.h"
#include "engine/utility/CFDictionaryWrapper.h"

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
namespace core = korvo::core;
using au::Scope;

namespace {

// The system's DLS synth, which picks its own output element.
const CAComponentDescription kDLSSynthDescription{componentType::musicDevice, korvo::fourcc("dls "),
                                                  au::builtInManufacturer};

} // namespace

CAEAUSource::CAEAUSource(CAESession* session, const CAAudioUnit& unit) : CAETrackSource(session, unit) {}

CAEAUSource::~CAEAUSource()
{
    // Mappings are found by the unit's handle, so the unit must still be valid here; the manager
    // removes the node only after deleting the source.
    if (CAEMIDIControllerList::Exists() && mUnit.IsValid())
        CAEMIDIControllerList::Get().RemoveUnit(mUnit.GetAudioUnit());
}

// Takes a reference of its own, so the caller keeps the one it holds.
void CAEAUSource::SetName(core::String* name) { mName = core::Ref<core::String>::retain(name); }

void CAEAUSource::PrintInfo(FILE* file) const
{
    std::fprintf(file, "CAEAUSource:%p, IsActive=%d, ", static_cast<const void*>(this), int(mIsActive));
    std::fprintf(file, "Num Tracks:%d\n", int(mTracks.size()));
    mSession->PrintNode(mUnit, file, true);
}

Status CAEAUSource::SetActive(bool active)
{
    // Only activation in a running session does any work; deactivation returns ok without touching
    // the unit.
    if (!active || !mSession->IsRunning())
        return status::ok;
    // A side-chain source is an insert of its track: its own strip looks after it.
    if (mSession->IsManagerSource(mSession->GetSideChainManager(), mUnit))
        return status::ok;
    CAAudioUnit unit = mUnit;
    // With no tracks the unit is primed with silence, using the session's frame size; with tracks
    // it is only reset.
    if (mTracks.empty())
        return PrimeWithSilence(unit, mSession->GetFrameSize());
    return unit.Reset();
}

Status CAEAUSource::SaveExtra(CFDictionaryWrapper&, bool) const { return status::ok; }

// An ok result with -1 in `element` means there is no element to offer, so callers must check
// both. Existing free elements are tried first, then a new one if the scope can grow.
Status CAEAUSource::FindFreeOutputElement(std::uint32_t channels, std::int32_t* element) const
{
    *element = -1;
    const CAComponentDescription& desc = mUnit.Desc();
    if (desc.componentType == kDLSSynthDescription.componentType &&
        desc.componentSubType == kDLSSynthDescription.componentSubType &&
        desc.componentManufacturer == kDLSSynthDescription.componentManufacturer)
        return status::ok;

    std::uint32_t count = 0;
    if (Status s = mUnit.GetElementCount(Scope::output, &count); s != status::ok)
        return s;
    // Takes the first unconnected element with exactly the requested channel count; a free stereo
    // element is passed over for a mono request.
    for (std::uint32_t e = 0; e < count; ++e) {
        if (mSession->IsElementConnected(mUnit, Scope::output, e))
            continue;
        std::uint32_t n = 0;
        if (Status s = mUnit.GetNumberChannels(Scope::output, e, &n); s != status::ok)
            return s;
        if (n == channels) {
            *element = std::int32_t(e);
            return status::ok;
        }
    }

    int limit = -1;
    if (!mUnit.IsScopeDynamic(Scope::output, &limit))
        return status::ok;
    // A negative limit means no cap on the channels. The answer is one past the last element, so
    // it does not exist yet, and nothing here creates it.
    if (limit < 0) {
        *element = std::int32_t(count);
        return status::ok;
    }
    // The channels already fed out, counted once per connection.
    std::uint64_t used = 0;
    NodeConnectionList outputs(mSession, mUnit, Scope::output);
    if (Status s = outputs.GetStatus(); s != status::ok)
        return s;
    for (std::uint32_t i = 0; i < outputs.GetCount(); ++i) {
        std::uint32_t n = 0;
        if (Status s = mUnit.GetNumberChannels(Scope::output, outputs.GetEntry(i)->mElement, &n); s != status::ok)
            return s;
        used += n;
    }
    // The limit applies to the total. With a limit of 16 and connections of 2, 2 and 1 channels,
    // `used` is 5: a request for 11 fits exactly, while 12 leaves -1. The 64-bit sum can't wrap.
    if (used + channels <= std::uint64_t(limit))
        *element = std::int32_t(count);
    return status::ok;
}

Status CAEAUSource::GetInputConnections(UnitConnectionInfo** out) const
{
    *out = nullptr;
    std::uint32_t inputs = 0;
    // No inputs, or a count that can't be read, gives ok with a null `out`, so callers must test
    // the pointer.
    if (mUnit.GetElementCount(Scope::input, &inputs) != status::ok || inputs == 0)
        return status::ok;
    // Allocated here and handed over through `out`; this class keeps no pointer to it.
    auto* info = new UnitConnectionInfo(const_cast<CAAudioUnit*>(&mUnit), Scope::input);
    NodeConnectionList connections(mSession, mUnit, Scope::input);
    CAEAudioInputManager* manager = mSession->GetAudioInputManager();
    for (std::uint32_t i = 0; i < connections.GetCount(); ++i) {
        const NodeConnectionList::Entry* entry = connections.GetEntry(i);
        // Only connections from the device input mixer are listed. The element on the mixer's side
        // picks the device source, and the element on this unit's side is where it is recorded.
        if (!manager || !mSession->IsDeviceInputMixer(entry->mOther))
            continue;
        if (CAEAudioSource* source = manager->GetSource(entry->mOtherElement))
            info->AddDeviceSource(entry->mElement, source);
    }
    *out = info;
    return status::ok;
}

Status CAEAUSource::GetOutputConnections(UnitConnectionInfo** out) const
{
    // Unlike the input side, this gives an object even when there are no tracks. It is filled from
    // the track list, not from the graph's connections.
    auto* info = new UnitConnectionInfo(const_cast<CAAudioUnit*>(&mUnit), Scope::output);
    for (CAETrack* track : mTracks)
        info->AddTrack(track->GetHeadElement(), track);
    *out = info;
    return status::ok;
}

Status CAEAUSource::Save(core::Ref<core::MutableDictionary>& out, bool auStripForm) const
{
    core::Ref<core::MutableDictionary> dict;
    // An instrument's MIDI is saved by its MIDI input.
    const bool withMIDIMappings = AsSynthSource(this) == nullptr;
    if (Status s = mSession->SaveAUState(mUnit, dict, withMIDIMappings); s != status::ok)
        return s;
    // SaveAUState can succeed without making a dictionary, and the keys below still need one.
    if (!dict)
        dict = core::MutableDictionary::create();

    CAComponent component = mUnit.Comp();
    DictionaryRef unitDict;
    if (Status s = SaveComponent(component, unitDict); s != status::ok)
        return s;
    // RestoreSource refuses a source without this key. It shares one dictionary with the unit's
    // state, which is restored from there too.
    dict->set("unit", unitDict);
    // The strip form leaves the name out because CopyAUStripDictionary puts it beside "source".
    if (mName && !auStripForm)
        dict->set("name", mName);

    CFDictionaryWrapper wrapper(dict.get(), false, true);
    if (Status s = SaveExtra(wrapper, auStripForm); s != status::ok)
        return s;
    out = std::move(dict);
    return status::ok;
}

Status CAEAUSource::CopyAUStripDictionary(core::Ref<core::MutableDictionary>& out) const
{
    core::Ref<core::MutableArray> strips = core::MutableArray::create();
    // One strip that can't be copied fails the whole call; no partial list is returned.
    for (const CAETrack* track : mTracks) {
        core::Ref<core::Dictionary> strip;
        if (Status s = track->CopyAUStripDictionary(strip, false); s != status::ok)
            return s;
        strips->append(strip);
    }
    core::Ref<core::MutableDictionary> source;
    if (Status s = Save(source, true); s != status::ok)
        return s;
    core::Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
    dict->set("strips", strips);
    // A name is written even for an unnamed source, whereas Save leaves the key out.
    dict->set("name", mName ? core::Ref<core::Value>(mName) : core::Ref<core::Value>(core::String::create("Untitled")));
    dict->set("source", source);
    out = std::move(dict);
    return status::ok;
}

Status CAEAUSource::SaveReference(core::Ref<core::MutableDictionary>& out, std::uint32_t element) const
{
    core::Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
    dict->set("source elementID", core::Number::fromSInt32(std::int32_t(element)));
    // A side-chain source is found again through its track and its place among that track's
    // inserts, other sources by their position in the manager.
    if (mOwnerTrack) {
        CAETrackMixer* mixer = mSession->GetTrackMixer();
        const std::int32_t trackIndex = mixer ? mixer->IndexOfStrip(mOwnerTrack) : -1;
        const std::int32_t effectIndex = mOwnerTrack->FindInsert(mUnit);
        // A missing mixer, or a strip or insert that isn't found, gives a negative index; failing
        // here keeps such an index out of the saved data.
        if (trackIndex < 0 || effectIndex < 0)
            return status::generalFailure;
        dict->set("track index", core::Number::fromSInt32(trackIndex));
        dict->set("effect index", core::Number::fromSInt32(effectIndex));
    } else {
        // The manager keeps mIndex equal to the list position, so element 1 of the third source is
        // saved as "source elementID" 1 and "source index" 2.
        dict->set("source index", core::Number::fromSInt32(std::int32_t(mIndex)));
    }
    out = std::move(dict);
    return status::ok;
}
