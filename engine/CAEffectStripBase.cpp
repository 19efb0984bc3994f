/*
 * Keeps one strip's signal chain: a head output element, a list of insert units and a tail input
 * element, joined by connections in the session's graph. Edits to the inserts or the channel count
 * first ask CanPropagateChannels whether the rest of the chain can take the new count, then change
 * formats with PropagateChannels and hook the last unit to the tail again. While they work, two
 * flags record what has to be put back: the tail connection and the suspended output. After an
 * edit, UpdateLayouts passes the channel layout down the chain and UpdateStripLatency sums the
 * delays. Failures travel as status values, and where several steps fail the first error is the
 * one returned.
 */
#include "engine/CAEffectStripBase.h"

#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "platform/app/RunLoop.h"

#include <algorithm>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
using au::Scope;

namespace {

// Channels of a layout block: the low 16 bits of its tag.
std::uint32_t ChannelsOfTag(const korvo::ChannelLayout* layout) { return layout ? layout->tag & 0xFFFFu : 0; }

} // namespace

// ---------------------------------------------------------------------------
// Construction and wiring

CAEffectStripBase::CAEffectStripBase(CAESession* session, const CAAudioUnit& head, std::uint32_t headElement)
    : mSession(session), mHead(head), mHeadElement(headElement)
{
    // Only the layout is worked out here. The returned change flag is dropped, since Configure is
    // virtual and the derived part of the strip does not exist yet.
    UpdateLayouts();
}

// The head stays unset, so UpdateLayouts skips the steps that touch it and there are no inserts to
// walk.
CAEffectStripBase::CAEffectStripBase(CAESession* session) : mSession(session) { UpdateLayouts(); }

// Drops the strip's ties to the main run loop and the MIDI list. The insert nodes stay in the
// session's graph; taking them out is the work of RemoveAllInserts.
CAEffectStripBase::~CAEffectStripBase()
{
    // Comes first, so that a sound report queued by ApplySoundState cannot run with a pointer to a
    // strip that is being destroyed.
    mLifetime.invalidate();
    if (CAEMIDIControllerList::Exists())
        for (const CAAudioUnit& insert : mInserts)
            CAEMIDIControllerList::Get().RemoveUnit(insert.GetAudioUnit());
}

// Ends the line that Print has begun; an override has to end it as well.
void CAEffectStripBase::PrintExtra(FILE* file) const { std::fprintf(file, "\n"); }

// Switches the head's output element on or off to match IsSounding, then tells the MIDI list about
// the inserts. When the parameter cannot be set, nothing is reported, so the list keeps its
// earlier state.
Status CAEffectStripBase::ApplySoundState()
{
    const bool sounding = IsSounding();
    const Status result =
        mHead.SetParameter(au::parameter::matrixEnable, Scope::output, mHeadElement, sounding ? 1.0f : 0.0f);
    if (result != status::ok)
        return result;
    // On the main thread the state read above is reported at once. Elsewhere the queued call asks
    // IsSounding again when it runs, so two quick changes both report the state that holds by
    // then, not the one at the time of queueing.
    if (korvo::app::isMainThread()) {
        ReportSoundingToMIDI(sounding && mSession->IsRunning());
    } else {
        // The inserts belong to the main thread: the report is made there.
        korvo::app::performOnMainThread(mLifetime,
                                        [this] { ReportSoundingToMIDI(IsSounding() && mSession->IsRunning()); });
    }
    return result;
}

void CAEffectStripBase::ReportSoundingToMIDI(bool sounding)
{
    if (!CAEMIDIControllerList::Exists())
        return;
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    for (const CAAudioUnit& insert : mInserts)
        list.SetUnitActive(insert.GetAudioUnit(), sounding);
}

// Records the place only; no connection is made or removed here. ReconnectTail or SetTailElement
// work on the graph.
void CAEffectStripBase::SetTail(const CAAudioUnit& unit, std::uint32_t element)
{
    mTail = unit;
    mTailElement = element;
}

// Either pointer may be null when the caller wants just one of the values. Without a valid tail
// both are left untouched.
Status CAEffectStripBase::GetTail(CAAudioUnit* unit, std::uint32_t* element) const
{
    if (!mTail.IsValid())
        return status::generalFailure;
    if (unit)
        *unit = mTail;
    if (element)
        *element = mTailElement;
    return status::ok;
}

Status CAEffectStripBase::GetHead(CAAudioUnit* unit, std::uint32_t* element) const
{
    if (!mHead.IsValid())
        return status::generalFailure;
    if (unit)
        *unit = mHead;
    if (element)
        *element = mHeadElement;
    return status::ok;
}

// The unit is stored first because SetHeadElement reads the new channel count from mHead.
Status CAEffectStripBase::SetHead(const CAAudioUnit& unit, std::uint32_t element)
{
    mHead = unit;
    return SetHeadElement(element);
}

// Compares the new element's channel count with what the first stage (the first insert, or the
// tail) takes now. When they are equal, say 2 and 2, one connection is swapped and no format
// changes; when they differ, say 1 and 2, the whole chain is renegotiated through
// SetNumberChannels.
Status CAEffectStripBase::SetHeadElement(std::uint32_t element)
{
    CAAudioUnit first;
    std::uint32_t firstElement = 0;
    GetDownstream(0, first, firstElement);
    std::uint32_t firstChannels = 0, headChannels = 0;
    if (Status s = first.GetNumberChannels(Scope::input, firstElement, &firstChannels); s != status::ok)
        return s;
    if (Status s = mHead.GetNumberChannels(Scope::output, element, &headChannels); s != status::ok)
        return s;
    const std::uint32_t previous = mHeadElement;
    // Set before the work, because UpdateLayouts, Configure and SetNumberChannels read the member;
    // a failure below puts the previous number back.
    mHeadElement = element;

    Status result = status::ok;
    if (firstChannels == headChannels) {
        if (UpdateLayouts() && mSession->IsInitialized())
            result = Configure();
        if (result == status::ok) {
            mSession->DisconnectNodeInput(first, firstElement);
            result = mSession->ConnectNodeInput(mHead, mHeadElement, first, firstElement);
        }
        if (result == status::ok)
            result = mSession->UpdateGraph(true);
    } else {
        result = CanSetNumberChannels(headChannels);
        // Without inserts the head feeds the tail directly and the tail is passed off as already
        // disconnected. That holds because SetNumberChannels ends in ReconnectTail, which removes
        // the old connection itself.
        if (result == status::ok)
            result = SetNumberChannels(headChannels, mInserts.empty());
    }
    if (result != status::ok)
        mHeadElement = previous;
    return result;
}

// Moves the strip to another input element of the same tail. The connection moves along only if
// there is one; otherwise just the number is recorded.
Status CAEffectStripBase::SetTailElement(std::uint32_t element)
{
    if (element == mTailElement)
        return status::ok;
    if (mTailElement != kNoElement && mSession->IsElementConnected(mTail, Scope::input, mTailElement)) {
        if (Status s = mSession->DisconnectNodeInputAndUpdate(mTail, mTailElement); s != status::ok)
            return s;
        // The new element is connected without clearing it first, so the caller has to pass one
        // that is free.
        if (Status s = ConnectTailInput(element, false); s != status::ok)
            return s;
    }
    mTailElement = element;
    return status::ok;
}

// Cuts the link between the head and the first stage. An input is disconnected at its destination,
// so this is the first insert's element 0 or, without inserts, the tail's element. The graph is
// not updated here; that is left to the caller.
void CAEffectStripBase::DisconnectInput()
{
    if (!mInserts.empty())
        mSession->DisconnectNodeInput(mInserts.front(), 0);
    else if (mTailElement != kNoElement)
        mSession->DisconnectNodeInput(mTail, mTailElement);
}

Status CAEffectStripBase::GetSourceNumberChannels(std::uint32_t* channels) const
{
    return mHead.GetNumberChannels(Scope::output, mHeadElement, channels);
}

// ---------------------------------------------------------------------------
// Positions in the chain

void CAEffectStripBase::GetUpstream(std::uint32_t position, CAAudioUnit& unit, std::uint32_t& element) const
{
    // Position p is the gap in front of insert p. With three inserts, position 0 gives the head,
    // position 2 gives insert 1, and 3 or more gives insert 2, the last one. Inserts are chained
    // through their element 0.
    if (position == 0 || mInserts.empty()) {
        unit = mHead;
        element = mHeadElement;
    } else {
        unit = mInserts[std::min<std::size_t>(position, mInserts.size()) - 1];
        element = 0;
    }
}

void CAEffectStripBase::GetDownstream(std::uint32_t position, CAAudioUnit& unit, std::uint32_t& element) const
{
    // The counterpart of GetUpstream: with three inserts, position 1 gives insert 1, and 3 or more
    // gives the tail.
    if (position >= mInserts.size()) {
        unit = mTail;
        element = mTailElement;
    } else {
        unit = mInserts[position];
        element = 0;
    }
}

Status CAEffectStripBase::GetUpstreamChannels(std::uint32_t position, std::uint32_t& channels) const
{
    CAAudioUnit unit;
    std::uint32_t element = 0;
    GetUpstream(position, unit, element);
    return unit.GetNumberChannels(Scope::output, element, &channels);
}

Status CAEffectStripBase::GetDownstreamChannels(std::uint32_t position, std::uint32_t& channels) const
{
    CAAudioUnit unit;
    std::uint32_t element = 0;
    GetDownstream(position, unit, element);
    return unit.GetNumberChannels(Scope::input, element, &channels);
}

CAStreamBasicDescription CAEffectStripBase::CanonicalFormat(std::uint32_t channels) const
{
    return korvo::canonicalFormat(mSession->GetFormat().mSampleRate, channels);
}

Status CAEffectStripBase::RefusalFor(const CAAudioUnit& unit) const
{
    // The code tells the caller which insert refused: the third one gives kRefusalBase + 2. A unit
    // that is not in the chain gives the bare base, the same as the first insert.
    const std::int32_t index = FindInsert(unit);
    return kRefusalBase + (index < 0 ? 0 : index);
}

// ---------------------------------------------------------------------------
// Channel negotiation along the chain

Status CAEffectStripBase::SetInsertChannels(const CAAudioUnit& insert, std::uint32_t in, std::uint32_t out,
                                            bool apply) const
{
    // Serves both the question and the deed. With apply false only local copies of the counts
    // change, which is how CanPropagateChannels uses it; with apply true the formats are written.
    // Failures come back as the insert's refusal code, not as the unit's own status.
    const Status refusal = RefusalFor(insert);
    CAAudioUnit unit = insert;
    ElementChannelCounts inputs(unit, Scope::input);
    ElementChannelCounts outputs(unit, Scope::output);
    if (inputs.Count() == 0 || outputs.Count() == 0)
        return refusal;
    // Kept so that the writes at the end touch only the elements whose count really changed.
    const ElementChannelCounts readInputs = inputs;
    const ElementChannelCounts readOutputs = outputs;

    CAStreamBasicDescription inFormat, outFormat;
    // The unit is unplugged and uninitialised before its formats change, and it is left that way:
    // PropagateChannels initialises and reconnects it. The present formats are read for their
    // sample rates, which the new formats keep.
    if (apply) {
        if (mSession->IsElementConnected(unit, Scope::input, 0) &&
            mSession->DisconnectNodeInputAndUpdate(unit, 0) != status::ok)
            return refusal;
        if (mSession->IsInitialized() && unit.Uninitialize() != status::ok)
            return refusal;
        if (unit.GetFormat(Scope::input, 0, inFormat) != status::ok ||
            unit.GetFormat(Scope::output, 0, outFormat) != status::ok)
            return refusal;
    }
    inputs[0] = in;
    outputs[0] = out;

    // A unit with one input and one output has no side chains to agree on, so no per-element
    // question is needed; CanPropagateChannels has already asked CanDo for the main pair.
    if ((inputs.Count() == 1 && outputs.Count() == 1) || unit.CanDoPerElementChannels(inputs, outputs)) {
        if (!apply)
            return status::ok;
        if (inFormat.mChannelsPerFrame != in &&
            unit.SetFormat(Scope::input, 0, korvo::canonicalFormat(inFormat.mSampleRate, in)) != status::ok)
            return refusal;
        if (outFormat.mChannelsPerFrame != out &&
            unit.SetFormat(Scope::output, 0, korvo::canonicalFormat(outFormat.mSampleRate, out)) != status::ok)
            return refusal;
        return status::ok;
    }

    // Free side-chain elements follow the new count; connected ones keep theirs.
    auto follow = [&](ElementChannelCounts& counts, Scope scope, std::uint32_t channels) {
        // Starts at element 1, since element 0 has been given its count above. Returning whether a
        // count moved saves asking the unit the same question twice.
        bool changed = false;
        for (std::uint32_t e = 1; e < counts.Count(); ++e) {
            if (counts[e] != channels && !mSession->IsElementConnected(unit, scope, e)) {
                counts[e] = channels;
                changed = true;
            }
        }
        return changed;
    };
    // Inputs follow first, and outputs only if that was not enough; inputs changed in the first
    // try stay changed in the second. For a unit with a free second input going from 2 in, 2 out
    // to 1 in, 2 out, inputs {1, 2} are refused and {1, 1} is tried next.
    const bool accepted = (follow(inputs, Scope::input, in) && unit.CanDoPerElementChannels(inputs, outputs)) ||
                          (follow(outputs, Scope::output, out) && unit.CanDoPerElementChannels(inputs, outputs));
    if (!accepted)
        return refusal;
    if (!apply)
        return status::ok;
    for (std::uint32_t e = 0; e < inputs.Count(); ++e)
        if (inputs[e] != readInputs[e] &&
            unit.SetFormat(Scope::input, e, korvo::canonicalFormat(inFormat.mSampleRate, inputs[e])) != status::ok)
            return refusal;
    for (std::uint32_t e = 0; e < outputs.Count(); ++e)
        if (outputs[e] != readOutputs[e] &&
            unit.SetFormat(Scope::output, e, korvo::canonicalFormat(outFormat.mSampleRate, outputs[e])) != status::ok)
            return refusal;
    return status::ok;
}

// The dry run for PropagateChannels: it changes nothing, so callers ask here before they take the
// chain apart. It walks from insert `start` until one takes the new count and keeps its present
// output count, because nothing behind that insert has to change. If none does, reachesTail is set
// and the tail's input has to change as well.
Status CAEffectStripBase::CanPropagateChannels(std::uint32_t start, std::uint32_t channels, bool& reachesTail) const
{
    // Behind the last insert only the tail is left, and it changes only if its count differs from
    // the new one.
    if (start >= mInserts.size()) {
        std::uint32_t tailChannels = 0;
        const Status s = mTail.GetNumberChannels(Scope::input, mTailElement, &tailChannels);
        reachesTail = channels != tailChannels;
        return s;
    }
    // Assumed until an insert absorbs the change.
    reachesTail = true;
    for (std::size_t k = start; k < mInserts.size(); ++k) {
        const CAAudioUnit& insert = mInserts[k];
        std::uint32_t outChannels = 0;
        if (Status s = insert.GetNumberChannels(Scope::output, 0, &outChannels); s != status::ok)
            return s;
        // Keeping the output count is tried first, as it ends the change here. An insert at 2 in,
        // 2 out that can do 1 in, 2 out absorbs a change to 1 channel.
        if (insert.CanDo(int(channels), int(outChannels)) &&
            SetInsertChannels(insert, channels, outChannels, false) == status::ok) {
            reachesTail = false;
            return status::ok;
        }
        // Otherwise the insert has to run at the new count on both sides, and the next one faces
        // the same question. Refusals carry the position: insert k gives kRefusalBase + k.
        if (!insert.CanDo(int(channels), int(channels)))
            return kRefusalBase + Status(k);
        if (Status s = SetInsertChannels(insert, channels, channels, false); s != status::ok)
            return s;
    }
    return status::ok;
}

// Carries out what CanPropagateChannels has found possible, so it has to be asked first with the
// same start and count. tailMarked and suspended go in and out: they say what is already done, and
// on return, after a failure too, what the caller has to undo with ReconnectTail and ResumeOutput.
Status CAEffectStripBase::PropagateChannels(std::uint32_t start, std::uint32_t channels, bool tailChanges,
                                            bool& tailMarked, bool& suspended)
{
    const bool initialized = mSession->IsInitialized();
    // The output is suspended before the tail is uninitialised, and just once.
    // ReconfigureTailInput, called afterwards, initialises the tail again.
    if (initialized && tailChanges) {
        if (!suspended) {
            if (Status s = mSession->SuspendOutput(); s != status::ok)
                return s;
            suspended = true;
        }
        mTail.Uninitialize();
    }
    if (!tailMarked) {
        if (Status s = mSession->DisconnectNodeInputAndUpdate(mTail, mTailElement); s != status::ok)
            return s;
        tailMarked = true;
    }
    for (std::size_t k = start; k < mInserts.size(); ++k) {
        CAAudioUnit& insert = mInserts[k];
        std::uint32_t inChannels = 0, outChannels = 0;
        if (Status s = insert.GetNumberChannels(Scope::input, 0, &inChannels); s != status::ok)
            return s;
        if (Status s = insert.GetNumberChannels(Scope::output, 0, &outChannels); s != status::ok)
            return s;
        // The same preference as in the dry run. When the input count is already right, the insert
        // absorbs the change without a format being written.
        const bool absorbs = insert.CanDo(int(channels), int(outChannels)) &&
                             (inChannels == channels ||
                              SetInsertChannels(insert, channels, outChannels, true) == status::ok);
        if (!absorbs)
            if (Status s = SetInsertChannels(insert, channels, channels, true); s != status::ok)
                return s;
        // Initialised even when the session is not, to learn whether the unit accepts its new
        // formats; then it is put back into the session's state. A failure is held in result until
        // the input is connected again, so the insert is not left unplugged.
        Status result = insert.Initialize();
        if (!initialized)
            insert.Uninitialize();
        CAAudioUnit upstream;
        std::uint32_t upstreamElement = 0;
        GetUpstream(std::uint32_t(k), upstream, upstreamElement);
        // The old input is dropped first because an insert whose formats were not touched still
        // has it.
        mSession->DisconnectNodeInput(insert, 0);
        if (Status s = mSession->ConnectNodeInput(upstream, upstreamElement, insert, 0);
            s != status::ok && result == status::ok)
            result = s;
        if (absorbs || result != status::ok)
            return result;
    }
    return status::ok;
}

// Gives the side-chain elements, from 1 up, the count of their side; element 0 is set by the
// callers. For a unit of 1 in, 2 out, further inputs get 1 channel and further outputs 2. A scope
// whose elements cannot be counted is skipped, not treated as an error.
Status CAEffectStripBase::SetExtraElementFormats(CAAudioUnit& unit, std::uint32_t in, std::uint32_t out) const
{
    for (Scope scope : {Scope::input, Scope::output}) {
        std::uint32_t count = 0;
        if (unit.GetElementCount(scope, &count) != status::ok)
            continue;
        const CAStreamBasicDescription format = CanonicalFormat(scope == Scope::input ? in : out);
        for (std::uint32_t e = 1; e < count; ++e)
            if (Status s = unit.SetFormat(scope, e, format); s != status::ok)
                return s;
    }
    return status::ok;
}

Status CAEffectStripBase::ReconnectTail() { return ConnectTailInput(mTailElement, true); }

// Copies the output format of the last unit, or of the head when there are no inserts, to the
// tail's element before connecting, so both ends agree. With replace the element's present
// connection is removed first.
Status CAEffectStripBase::ConnectTailInput(std::uint32_t element, bool replace)
{
    CAAudioUnit last;
    std::uint32_t lastElement = 0;
    GetUpstream(GetNumberInserts(), last, lastElement);
    CAStreamBasicDescription format;
    if (Status s = last.GetFormat(Scope::output, lastElement, format); s != status::ok)
        return s;
    if (Status s = mTail.SetFormat(Scope::input, element, format); s != status::ok)
        return s;
    if (replace)
        mSession->DisconnectNodeInput(mTail, element);
    return mSession->ConnectNodeInput(last, lastElement, mTail, element);
}

// Changes the tail's input format with the tail uninitialised. In an initialised session the
// output has to be suspended before this call. The tail is initialised again even when the format
// was refused, since it would otherwise stay out of use.
Status CAEffectStripBase::ReconfigureTailInput()
{
    CAAudioUnit last;
    std::uint32_t lastElement = 0;
    GetUpstream(GetNumberInserts(), last, lastElement);
    CAStreamBasicDescription format;
    if (Status s = last.GetFormat(Scope::output, lastElement, format); s != status::ok)
        return s;
    const bool initialized = mSession->IsInitialized();
    if (initialized)
        mTail.Uninitialize();
    Status result = mTail.SetFormat(Scope::input, mTailElement, format);
    if (initialized) {
        const Status s = mTail.Initialize();
        if (result == status::ok)
            result = s;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Inserts

Status CAEffectStripBase::CheckInsertNeighbours(std::uint32_t position, std::uint32_t in, std::uint32_t out,
                                                bool& nextDiffers, bool& tailDiffers) const
{
    // The unit in front has to deliver exactly `in`. A different count behind is no error but work
    // to do, and the flag says where: placing a 1 in, 2 out effect before a mono insert sets
    // nextDiffers, at the end of a mono strip tailDiffers. The flags are only raised here, so
    // callers start them at false.
    std::uint32_t upstream = 0, downstream = 0;
    if (Status s = GetUpstreamChannels(position, upstream); s != status::ok)
        return s;
    if (upstream != in)
        return status::formatNotSupported;
    if (Status s = GetDownstreamChannels(position, downstream); s != status::ok)
        return s;
    if (downstream != out) {
        if (position < mInserts.size())
            nextDiffers = true;
        else
            tailDiffers = true;
    }
    return status::ok;
}

// Cuts the unit's ties outside the main chain. Its chain connections and its node remain, and the
// callers remove those next.
void CAEffectStripBase::DetachUnit(const CAAudioUnit& unit)
{
    mSession->SetHostCallbacks(unit, false);
    if (CAEMIDIControllerList::Exists())
        CAEMIDIControllerList::Get().RemoveUnit(unit.GetAudioUnit());
    mSession->RemoveSideChainConnections(unit);
}

Status CAEffectStripBase::InsertEffect(std::uint32_t index, const CAComponent& component, std::uint32_t inChannels,
                                       std::uint32_t outChannels)
{
    return InsertEffectWith(index, component, inChannels, outChannels, nullptr, 0, nullptr, 0);
}

Status CAEffectStripBase::InsertEffect(std::uint32_t index, const CAComponent& component, std::uint32_t channels)
{
    return InsertEffectWith(index, component, channels, channels, nullptr, 0, nullptr, 0);
}

// The counts come from the low 16 bits of the layout tags: 0x00650002 gives 2. A null layout gives
// 0.
Status CAEffectStripBase::InsertEffect(std::uint32_t index, const CAComponent& component,
                                       const korvo::ChannelLayout* inLayout, const korvo::ChannelLayout* outLayout,
                                       std::uint32_t inLayoutSize, std::uint32_t outLayoutSize)
{
    return InsertEffectWith(index, component, ChannelsOfTag(inLayout), ChannelsOfTag(outLayout), inLayout,
                            inLayoutSize, outLayout, outLayoutSize);
}

Status CAEffectStripBase::InsertEffect(std::uint32_t index, const CAComponent& component, std::uint32_t inChannels,
                                       const korvo::ChannelLayout* outLayout, std::uint32_t outLayoutSize)
{
    return InsertEffectWith(index, component, inChannels, ChannelsOfTag(outLayout), nullptr, 0, outLayout,
                            outLayoutSize);
}

Status CAEffectStripBase::InsertEffect(std::uint32_t index, const CAComponent& component,
                                       const korvo::ChannelLayout* inLayout, std::uint32_t outChannels,
                                       std::uint32_t inLayoutSize)
{
    return InsertEffectWith(index, component, ChannelsOfTag(inLayout), outChannels, inLayout, inLayoutSize, nullptr,
                            0);
}

// Adds a new unit in a fixed order: check, prepare the unit, unhook what will change, splice,
// renegotiate what follows, reconnect the tail. The existing chain is left alone until the new
// unit has accepted its formats, so early failures only have to remove its node.
Status CAEffectStripBase::InsertEffectWith(std::uint32_t index, const CAComponent& component, std::uint32_t in,
                                           std::uint32_t out, const korvo::ChannelLayout* inLayout,
                                           std::uint32_t inLayoutSize, const korvo::ChannelLayout* outLayout,
                                           std::uint32_t outLayoutSize)
{
    // An effect may widen the signal but not narrow it: 1 in, 2 out passes, 2 in, 1 out is
    // refused. The width is capped by the session's maximum.
    if (in > out || out > mSession->GetMaxChannels())
        return status::formatNotSupported;
    if (GetNumberInserts() >= kMaxInserts)
        return status::badArgument;
    std::uint32_t headChannels = 0;
    if (Status s = GetSourceNumberChannels(&headChannels); s != status::ok)
        return s;
    if (in < headChannels)
        return status::formatNotSupported;
    // An index beyond the end appends the effect.
    const std::uint32_t position = std::min<std::uint32_t>(index, GetNumberInserts());

    CAAudioUnit unit;
    // A failed AddNode can still leave a valid unit behind, so its node is removed here.
    if (Status s = mSession->AddNode(component.Desc(), unit); s != status::ok) {
        if (unit.IsValid())
            mSession->RemoveNode(unit);
        return s;
    }

    const bool initialized = mSession->IsInitialized();
    bool tailMarked = false, suspended = false, spliced = false, placed = false;
    // Undoes what has been done so far, going by the four flags, and passes the failure on. The
    // unit leaves the chain and the list before ReconnectTail runs, because that looks up the last
    // unit in mInserts.
    auto fail = [&](Status failure) {
        if (spliced) {
            const CAAudioUnit* previous = position > 0 ? &mInserts[position - 1] : nullptr;
            // Once the unit is in mInserts, the insert behind it has moved up by one.
            const std::size_t nextIndex = placed ? position + 1 : position;
            const CAAudioUnit* next = nextIndex < mInserts.size() ? &mInserts[nextIndex] : nullptr;
            mSession->RemoveUnitFromChain(this, unit, previous, next);
        }
        if (placed)
            mInserts.erase(mInserts.begin() + position);
        mSession->RemoveNode(unit);
        if (tailMarked)
            ReconnectTail();
        if (suspended)
            mSession->ResumeOutput();
        else
            mSession->UpdateGraph(false);
        return failure;
    };

    if (!unit.CanDo(int(in), int(out)))
        return fail(status::formatNotSupported);
    bool nextDiffers = false, tailDiffers = false;
    if (Status s = CheckInsertNeighbours(position, in, out, nextDiffers, tailDiffers); s != status::ok)
        return fail(s);
    bool reachesTail = false;
    // The new unit is not in the list yet, so `position` still names the insert that will follow
    // it. The change may pass through that insert and the others as far as the tail.
    if (Status s = CanPropagateChannels(position, out, reachesTail); s != status::ok)
        return fail(s);
    if (reachesTail)
        tailDiffers = true;

    // The new unit's formats.
    const double rate = mSession->GetFormat().mSampleRate;
    // Each layout is set after the format of its element, whose channel count it describes. The
    // first error stops the steps that follow it.
    Status result = unit.SetFormat(Scope::input, 0, korvo::canonicalFormat(rate, in));
    if (result == status::ok && inLayout)
        result = unit.SetChannelLayoutData(Scope::input, 0, inLayout, inLayoutSize);
    if (result == status::ok)
        result = unit.SetFormat(Scope::output, 0, korvo::canonicalFormat(rate, out));
    if (result == status::ok && outLayout)
        result = unit.SetChannelLayoutData(Scope::output, 0, outLayout, outLayoutSize);
    if (result == status::ok)
        result = unit.SetSampleRateAllElements(rate);
    if (result == status::ok)
        result = SetExtraElementFormats(unit, in, out);
    // Initialising shows whether the unit really accepts its formats while the chain is still
    // whole. In an uninitialised session it is uninitialised again right away.
    if (result == status::ok)
        result = unit.Initialize();
    if (result != status::ok)
        return fail(result);
    if (!initialized)
        unit.Uninitialize();

    // Take apart what the new count will change.
    const bool hasNext = position < mInserts.size();
    // The next insert gets new formats from PropagateChannels, so it is uninitialised here and the
    // tail is unplugged. tailMarked records that the tail has to be connected again.
    if (nextDiffers) {
        if (Status s = mSession->DisconnectNodeInputAndUpdate(mTail, mTailElement); s != status::ok)
            return fail(s);
        tailMarked = true;
        mInserts[position].Uninitialize();
    } else if (tailDiffers) {
        if (hasNext) {
            if (Status s = mSession->DisconnectNodeInputAndUpdate(mTail, mTailElement); s != status::ok)
                return fail(s);
            tailMarked = true;
        }
        // The output has to be suspended before the tail is uninitialised; from here on both the
        // normal end and fail have to resume it.
        if (Status s = mSession->SuspendOutput(); s != status::ok)
            return fail(s);
        suspended = true;
        tailMarked = true;
        mTail.Uninitialize();
    }

    // Done before the splice, while the unit is not yet part of the running chain.
    if (mSession->IsRunning())
        PrimeWithSilence(unit, mSession->GetFrameSize());

    {
        const CAAudioUnit* previous = position > 0 ? &mInserts[position - 1] : nullptr;
        const CAAudioUnit* next = hasNext ? &mInserts[position] : nullptr;
        if (!hasNext) {
            // The splice connects the unit to the tail itself.
            mSession->DisconnectNodeInput(mTail, mTailElement);
            tailMarked = false;
        }
        if (Status s = mSession->InsertUnitIntoChain(this, position, unit, previous, next); s != status::ok) {
            // Set for a failed splice too, so that fail takes out whatever part of it was made.
            spliced = true;
            return fail(s);
        }
        spliced = true;
    }
    if (mSession->GetClock())
        mSession->SetHostCallbacks(unit, true);
    // The list changes only after the splice. From here on the insert that follows is at position
    // + 1, and fail has to erase the entry.
    mInserts.insert(mInserts.begin() + position, unit);
    placed = true;

    if (nextDiffers)
        if (Status s = PropagateChannels(position + 1, out, tailDiffers, tailMarked, suspended); s != status::ok)
            return fail(s);

    // PropagateChannels suspends the output only in an initialised session, so it may still have
    // to be done here.
    if (tailDiffers) {
        if (!suspended) {
            if (Status s = mSession->SuspendOutput(); s != status::ok)
                return fail(s);
            suspended = true;
        }
        if (Status s = mSession->UpdateGraph(true); s != status::ok)
            return fail(s);
        if (Status s = ReconfigureTailInput(); s != status::ok)
            return fail(s);
        UpdateLayouts();
        // A new count on the tail shifts the start channel of the strips behind this one: when it
        // grows from 1 to 2, they start one channel later. That is why the gains are applied
        // through the session and not by this strip's Configure alone.
        if (Status s = mSession->ApplyMixerGains(); s != status::ok)
            return fail(s);
    } else if (UpdateLayouts() && initialized) {
        Configure();
    }
    UpdateStripLatency();
    if (tailMarked)
        result = ReconnectTail();
    // The output is resumed or the graph updated even if reconnecting the tail failed; the earlier
    // error is the one returned.
    const Status finished = suspended ? mSession->ResumeOutput() : mSession->UpdateGraph(false);
    return result != status::ok ? result : finished;
}

// Swaps the effect at one place while keeping the old unit's channel counts, so the neighbours,
// the tail and the other strips need no new formats. An effect that cannot run at these counts is
// refused and the old one stays.
Status CAEffectStripBase::ReplaceInsert(std::uint32_t index, const CAComponent& component)
{
    if (index >= mInserts.size())
        return status::badArgument;
    // A copy, because the slot in mInserts is overwritten before the old node is removed.
    CAAudioUnit old = mInserts[index];
    std::uint32_t in = 0, out = 0;
    if (Status s = old.GetNumberChannels(Scope::input, 0, &in); s != status::ok)
        return s;
    if (Status s = old.GetNumberChannels(Scope::output, 0, &out); s != status::ok)
        return s;

    // Everything that can fail with the new unit happens before the old one is touched.
    CAAudioUnit unit;
    if (Status s = mSession->AddNode(component.Desc(), unit); s != status::ok) {
        if (unit.IsValid())
            mSession->RemoveNode(unit);
        return s;
    }
    const double rate = mSession->GetFormat().mSampleRate;
    Status result = unit.SetFormat(Scope::input, 0, korvo::canonicalFormat(rate, in));
    if (result == status::ok)
        result = unit.SetFormat(Scope::output, 0, korvo::canonicalFormat(rate, out));
    if (result == status::ok)
        result = SetExtraElementFormats(unit, in, out);
    if (result == status::ok)
        result = unit.Initialize();
    // The chain has not been touched yet, so removing the new node is enough.
    if (result != status::ok) {
        mSession->RemoveNode(unit);
        return result;
    }
    if (!mSession->IsInitialized())
        unit.Uninitialize();
    if (mSession->IsRunning())
        PrimeWithSilence(unit, mSession->GetFrameSize());

    // Swap the units between the same neighbours; the old one goes back on failure.
    CAAudioUnit upstream, downstream;
    std::uint32_t upstreamElement = 0, downstreamElement = 0;
    // Both ends are looked up while the old unit is still in the list: what feeds it, and what it
    // feeds.
    GetUpstream(index, upstream, upstreamElement);
    GetDownstream(index + 1, downstream, downstreamElement);
    mSession->DisconnectNodeInput(downstream, downstreamElement);
    mSession->DisconnectNodeInput(old, 0);
    result = mSession->ConnectNodeInput(upstream, upstreamElement, unit, 0);
    if (result == status::ok)
        result = mSession->ConnectNodeInput(unit, 0, downstream, downstreamElement);
    if (result == status::ok)
        result = mSession->UpdateGraph(false);
    if (result != status::ok) {
        mSession->DisconnectNodeInput(unit, 0);
        mSession->DisconnectNodeInput(downstream, downstreamElement);
        mSession->ConnectNodeInput(upstream, upstreamElement, old, 0);
        mSession->ConnectNodeInput(old, 0, downstream, downstreamElement);
        mSession->RemoveNode(unit);
        mSession->UpdateGraph(false);
        return result;
    }

    // The old unit leaves with its side chains, mappings and callbacks.
    DetachUnit(old);
    mSession->DisconnectAllNodeConnections(old, -1);
    mInserts[index] = unit;
    if (mSession->GetClock())
        mSession->SetHostCallbacks(unit, true);
    // Runs after the slot holds the new unit, so that UpdateLayouts passes the layouts on to that
    // unit.
    if (UpdateLayouts() && mSession->IsInitialized())
        Configure();
    mSession->RemoveNode(old);
    UpdateStripLatency();
    return status::ok;
}

// Takes one of two ways. When the neighbours fit each other, they are joined directly. When they
// do not, as when a 1 in, 2 out effect leaves a mono source in front of stereo inserts, the rest
// of the chain is brought to the source's count.
Status CAEffectStripBase::RemoveInsert(std::uint32_t index)
{
    if (index >= mInserts.size())
        return status::generalFailure;
    std::uint32_t upstreamChannels = 0, downstreamChannels = 0;
    if (Status s = GetUpstreamChannels(index, upstreamChannels); s != status::ok)
        return s;
    if (Status s = GetDownstreamChannels(index + 1, downstreamChannels); s != status::ok)
        return s;
    const bool sameCount = upstreamChannels == downstreamChannels;
    bool reachesTail = false;
    // Asked before anything is detached, so a refusal leaves the strip as it was.
    if (!sameCount)
        if (Status s = CanPropagateChannels(index + 1, upstreamChannels, reachesTail); s != status::ok)
            return s;

    // A copy, since the entry in mInserts is erased further down.
    const CAAudioUnit unit = mInserts[index];
    DetachUnit(unit);
    if (sameCount) {
        const CAAudioUnit* previous = index > 0 ? &mInserts[index - 1] : nullptr;
        const CAAudioUnit* next = index + 1 < mInserts.size() ? &mInserts[index + 1] : nullptr;
        if (Status s = mSession->RemoveUnitFromChain(this, unit, previous, next); s != status::ok)
            return s;
    }
    if (Status s = mSession->RemoveNode(unit); s != status::ok)
        return s;
    const bool wasLast = index + 1 == mInserts.size();
    mInserts.erase(mInserts.begin() + index);

    Status result = status::ok;
    if (sameCount) {
        if (UpdateLayouts() && mSession->IsInitialized())
            result = Configure();
        const Status s = mSession->UpdateGraph(false);
        if (result == status::ok)
            result = s;
    } else {
        // If the removed insert was the last one, its connection to the tail went with its node,
        // so the tail counts as unplugged from the start.
        bool tailMarked = wasLast, suspended = false;
        result = mSession->UpdateGraph(true);
        // After the erase, `index` names the insert that followed the removed one.
        if (result == status::ok)
            result = PropagateChannels(index, upstreamChannels, reachesTail, tailMarked, suspended);
        if (result == status::ok && reachesTail) {
            result = ReconfigureTailInput();
            UpdateLayouts();
            if (result == status::ok)
                result = mSession->ApplyMixerGains();
        }
        // The tail is reconnected after a failed step too, so that the strip does not stay cut
        // off; the first error is kept.
        if (tailMarked) {
            const Status s = ReconnectTail();
            if (result == status::ok)
                result = s;
        }
        if (result == status::ok && UpdateLayouts() && mSession->IsInitialized())
            result = Configure();
        const Status s = suspended ? mSession->ResumeOutput() : mSession->UpdateGraph(false);
        if (result == status::ok)
            result = s;
    }
    if (result == status::ok)
        UpdateStripLatency();
    return result;
}

// Answers without changing anything. An insert with equal counts on both sides can go; otherwise
// the units behind it have to accept its input count in place of its output count.
Status CAEffectStripBase::CanRemoveInsert(std::uint32_t index) const
{
    if (index >= mInserts.size())
        return status::generalFailure;
    std::uint32_t in = 0, out = 0;
    if (Status s = mInserts[index].GetNumberChannels(Scope::input, 0, &in); s != status::ok)
        return s;
    if (Status s = mInserts[index].GetNumberChannels(Scope::output, 0, &out); s != status::ok)
        return s;
    if (in == out)
        return status::ok;
    bool reachesTail = false;
    return CanPropagateChannels(index + 1, in, reachesTail);
}

// Without reconfigure the strip is left open: the tail is unplugged, the graph is not updated, and
// the caller has to finish. With it, SetNumberChannels joins the head to the tail at the head's
// own count.
Status CAEffectStripBase::RemoveAllInserts(bool reconfigure)
{
    if (mInserts.empty())
        return status::ok;
    // A strip without a tail element has no connection to remove.
    if (mTailElement != kNoElement)
        mSession->DisconnectNodeInputAndUpdate(mTail, mTailElement);
    for (const CAAudioUnit& insert : mInserts) {
        DetachUnit(insert);
        mSession->RemoveNode(insert);
    }
    mInserts.clear();
    if (!reconfigure)
        return status::ok;
    if (Status s = mSession->UpdateGraph(true); s != status::ok)
        return s;
    std::uint32_t headChannels = 0;
    if (Status s = GetSourceNumberChannels(&headChannels); s != status::ok)
        return s;
    return SetNumberChannels(headChannels, true);
}

// Moves an insert without changing a format, so the insert needs equal counts on both sides and
// the new place has to carry that same count. `to` counts in the chain without the unit: in A, B,
// C, moving 0 to 1 gives B, A, C, and moving 0 to 2 gives B, C, A.
Status CAEffectStripBase::MoveInsert(std::uint32_t from, std::uint32_t to)
{
    if (from >= mInserts.size() || from == to)
        return status::badArgument;
    const CAAudioUnit unit = mInserts[from];
    std::uint32_t in = 0, out = 0;
    if (Status s = unit.GetNumberChannels(Scope::input, 0, &in); s != status::ok)
        return s;
    if (Status s = unit.GetNumberChannels(Scope::output, 0, &out); s != status::ok)
        return s;
    if (in != out)
        return kMoveChangesChannels;

    // The counts at the new place, as the chain will read without the unit.
    std::vector<CAAudioUnit> without = mInserts;
    without.erase(without.begin() + from);
    const std::uint32_t place = std::min<std::uint32_t>(to, std::uint32_t(without.size()));
    // At either end of the chain the neighbour is the head or the tail with its own element;
    // between inserts it is element 0.
    const CAAudioUnit& before = place == 0 ? mHead : without[place - 1];
    const std::uint32_t beforeElement = place == 0 ? mHeadElement : 0;
    const CAAudioUnit& after = place == without.size() ? mTail : without[place];
    const std::uint32_t afterElement = place == without.size() ? mTailElement : 0;
    std::uint32_t arriving = 0, expected = 0;
    if (Status s = before.GetNumberChannels(Scope::output, beforeElement, &arriving); s != status::ok)
        return s;
    if (Status s = after.GetNumberChannels(Scope::input, afterElement, &expected); s != status::ok)
        return s;
    if (arriving != out || expected != out)
        return kMoveChangesChannels;

    // Unhook it and close the gap.
    CAAudioUnit upstream, downstream;
    std::uint32_t upstreamElement = 0, downstreamElement = 0;
    // mInserts still has the old order here, so these are the neighbours the unit is leaving.
    GetUpstream(from, upstream, upstreamElement);
    GetDownstream(from + 1, downstream, downstreamElement);
    mSession->DisconnectNodeInput(unit, 0);
    mSession->DisconnectNodeInput(downstream, downstreamElement);
    if (Status s = mSession->ConnectNodeInput(upstream, upstreamElement, downstream, downstreamElement);
        s != status::ok)
        return s;
    // Has to happen between the two halves: the lookups for the new place need the list without
    // the unit.
    mInserts = std::move(without);

    // Hook it in at its new place.
    GetUpstream(place, upstream, upstreamElement);
    GetDownstream(place, downstream, downstreamElement);
    mSession->DisconnectNodeInput(downstream, downstreamElement);
    Status result = mSession->ConnectNodeInput(upstream, upstreamElement, unit, 0);
    if (result == status::ok)
        result = mSession->ConnectNodeInput(unit, 0, downstream, downstreamElement);
    // Entered even if a connection failed, because the node is still in the graph and the strip
    // has to keep track of it. The single graph update below covers both halves of the move.
    mInserts.insert(mInserts.begin() + place, unit);
    const Status updated = mSession->UpdateGraph(false);
    return result != status::ok ? result : updated;
}

// Null for an index past the end. The pointer leads into the vector, so do not keep it across an
// edit of the inserts.
CAAudioUnit* CAEffectStripBase::GetInsert(std::uint32_t index)
{
    return index < mInserts.size() ? &mInserts[index] : nullptr;
}

const CAAudioUnit* CAEffectStripBase::GetInsert(std::uint32_t index) const
{
    return index < mInserts.size() ? &mInserts[index] : nullptr;
}

std::int32_t CAEffectStripBase::FindInsert(const CAAudioUnit& unit) const
{
    for (std::size_t i = 0; i < mInserts.size(); ++i)
        if (mInserts[i] == unit)
            return std::int32_t(i);
    return -1;
}

// Stops at the first failure, so the inserts behind that one are not reset.
Status CAEffectStripBase::ResetInserts()
{
    for (CAAudioUnit& insert : mInserts)
        if (Status s = insert.Reset(); s != status::ok)
            return s;
    return status::ok;
}

// Compares the kind of effect at each place (type, subtype, manufacturer), so order matters and
// settings do not. Two strips without inserts are the same.
bool CAEffectStripBase::HasSameInserts(const CAEffectStripBase& other) const
{
    if (mInserts.size() != other.mInserts.size())
        return false;
    for (std::size_t i = 0; i < mInserts.size(); ++i) {
        const CAComponentDescription& a = mInserts[i].Desc();
        const CAComponentDescription& b = other.mInserts[i].Desc();
        if (a.componentType != b.componentType || a.componentSubType != b.componentSubType ||
            a.componentManufacturer != b.componentManufacturer)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Channel counts, layout, latency

Status CAEffectStripBase::CanSetNumberChannels(std::uint32_t channels) const
{
    if (channels > mSession->GetMaxChannels())
        return status::badArgument;
    bool reachesTail = false;
    return CanPropagateChannels(0, channels, reachesTail);
}

// Sets the head's output to the count, passes it along the inserts and, if none absorbs it,
// changes the tail's input. Passing true for tailAlreadyDisconnected skips the unplugging at the
// start; the tail is connected again at the end either way.
Status CAEffectStripBase::SetNumberChannels(std::uint32_t channels, bool tailAlreadyDisconnected)
{
    bool reachesTail = false;
    if (Status s = CanPropagateChannels(0, channels, reachesTail); s != status::ok)
        return s;
    std::uint32_t headChannels = 0;
    if (Status s = GetSourceNumberChannels(&headChannels); s != status::ok)
        return s;

    const bool initialized = mSession->IsInitialized();
    bool suspended = false;
    // Used for exits once something may have been unplugged or suspended. It resumes the output or
    // updates the graph, and returns the earlier error in preference to its own.
    auto finish = [&](Status result) {
        const Status s = suspended ? mSession->ResumeOutput() : mSession->UpdateGraph(false);
        return result != status::ok ? result : s;
    };
    if (reachesTail) {
        if (!tailAlreadyDisconnected)
            mSession->DisconnectNodeInput(mTail, mTailElement);
        if (Status s = mSession->SuspendOutput(); s != status::ok)
            return s;
        suspended = true;
    } else if (!tailAlreadyDisconnected) {
        if (Status s = mSession->DisconnectNodeInputAndUpdate(mTail, mTailElement); s != status::ok)
            return s;
    }
    // The tail counts as unplugged from here on, so PropagateChannels leaves it alone.
    bool tailMarked = true;

    const bool headChanges = channels != headChannels;
    if (headChanges) {
        // In an initialised session the head's format is changed with the output suspended and the
        // head uninitialised. The head is initialised again even if the format was refused.
        if (initialized) {
            if (!suspended) {
                if (Status s = mSession->SuspendOutput(); s != status::ok)
                    return finish(s);
                suspended = true;
            }
            mHead.Uninitialize();
        }
        Status s = mHead.SetFormat(Scope::output, mHeadElement, CanonicalFormat(channels));
        if (initialized) {
            const Status init = mHead.Initialize();
            if (s == status::ok)
                s = init;
        }
        if (s != status::ok)
            return finish(s);
    }
    if (Status s = PropagateChannels(0, channels, reachesTail, tailMarked, suspended); s != status::ok)
        return finish(s);
    if (reachesTail) {
        if (Status s = mSession->UpdateGraph(true); s != status::ok)
            return finish(s);
        if (Status s = ReconfigureTailInput(); s != status::ok)
            return finish(s);
    }
    Status result = status::ok;
    // New counts at the head or the tail need gains across the session's mixers; a mere change of
    // layout concerns just this strip.
    if (headChanges || reachesTail) {
        UpdateLayouts();
        result = mSession->ApplyMixerGains();
    } else if (UpdateLayouts() && initialized) {
        result = Configure();
    }
    const Status reconnected = ReconnectTail();
    return finish(result != status::ok ? result : reconnected);
}

// True only if the insert now really carries the bus layout on its output. A 6-channel bus layout
// on a 2-channel output is not even tried, and the caller then reads the insert's own layout.
bool CAEffectStripBase::ApplyBusLayoutToOutput(CAAudioUnit& unit, const CAAudioChannelLayout& busLayout)
{
    if (!unit.HasChannelLayouts(Scope::output, 0))
        return false;
    std::uint32_t outChannels = 0;
    if (unit.GetNumberChannels(Scope::output, 0, &outChannels) != status::ok ||
        outChannels != busLayout.GetNumberChannels())
        return false;
    return unit.SetChannelLayout(Scope::output, 0, busLayout) == status::ok;
}

// Follows the speaker layout from the head through the inserts and keeps what arrives at the end
// in mLayout. The result says whether that changed, which callers use to decide on Configure.
// Without a session, an output or a surround layout nothing is touched and the answer is false.
bool CAEffectStripBase::UpdateLayouts()
{
    if (!mSession)
        return false;
    CAESessionOutput* output = mSession->GetSessionOutput();
    const CAAudioChannelLayout* surround = output ? output->GetFirstSurroundLayout() : nullptr;
    if (!surround)
        return false;

    CAAudioChannelLayout busLayout(static_cast<const korvo::ChannelLayout*>(nullptr));
    // Tag 0 leaves busLayout empty: nothing is pushed to the head, and the inserts are asked for
    // their own layouts instead.
    if (const std::uint32_t tag = output->GetFirstSurroundLayoutTag(); tag != 0) {
        busLayout = CAAudioChannelLayout(korvo::ChannelLayoutTag(tag));
        if (mHead.IsValid())
            mHead.SetChannelLayout(Scope::output, mHeadElement, busLayout);
    }
    CAAudioChannelLayout current(static_cast<const korvo::ChannelLayout*>(nullptr));
    if (mHead.IsValid())
        mHead.GetChannelLayout(Scope::output, mHeadElement, current);

    const bool busHasChannels = busLayout.GetNumberChannels() > 0;
    for (CAAudioUnit& insert : mInserts) {
        // Each insert is told the layout that reaches it. When none does, an older one is cleared
        // so that it does not go on describing a signal that has changed.
        if (current.GetNumberChannels() > 0)
            insert.SetChannelLayout(Scope::input, 0, current);
        else if (insert.HasChannelLayouts(Scope::input, 0))
            insert.ClearChannelLayout(Scope::input, 0);
        CAAudioChannelLayout leaving(static_cast<const korvo::ChannelLayout*>(nullptr));
        if (busHasChannels && ApplyBusLayoutToOutput(insert, busLayout))
            leaving = busLayout;
        else
            insert.GetChannelLayout(Scope::output, 0, leaving);
        std::uint32_t outChannels = 0;
        insert.GetNumberChannels(Scope::output, 0, &outChannels);
        if (leaving.GetNumberChannels() > 0 && leaving.GetNumberChannels() != outChannels) {
            // Left over from a count the insert no longer has.
            insert.ClearChannelLayout(Scope::output, 0);
            leaving = CAAudioChannelLayout(static_cast<const korvo::ChannelLayout*>(nullptr));
        }
        // An insert that reports no layout passes on the arriving one, provided the count still
        // fits: a stereo layout survives an insert with 2 outputs but is dropped behind one with
        // 6.
        if (leaving.GetNumberChannels() > 0)
            current = leaving;
        if (current.GetNumberChannels() != outChannels)
            current = CAAudioChannelLayout(static_cast<const korvo::ChannelLayout*>(nullptr));
    }

    if (current.GetNumberChannels() > 0) {
        if (mLayout == current)
            return false;
        mLayout = current;
        return true;
    }
    // Losing a layout counts as a change as well; having none before and after does not.
    if (mLayout.GetNumberChannels() > 0) {
        mLayout = current;
        return true;
    }
    return false;
}

void CAEffectStripBase::UpdateStripLatency()
{
    double seconds = GetSourceLatency();
    for (const CAAudioUnit& insert : mInserts)
        seconds += insert.GetLatency();
    // The sum is rounded to the nearest frame, not each part: two inserts of 0.4 frames give 0.8,
    // plus 0.5 is 1.3, stored as 1. The session hears of it only when the whole number changes.
    const auto frames = std::uint32_t(seconds * mSession->GetFormat().mSampleRate + 0.5);
    if (frames != mLatency) {
        mLatency = frames;
        mSession->LatencyChanged();
    }
}

// ---------------------------------------------------------------------------
// Name, user data, debug

void CAEffectStripBase::SetName(korvo::core::String* name)
{
    // The strip holds a reference of its own, so the caller may release its one.
    mName = korvo::core::Ref<korvo::core::String>::retain(name);
}

void CAEffectStripBase::SetUserData(korvo::core::MutableDictionary* userData)
{
    mUserData = korvo::core::Ref<korvo::core::MutableDictionary>::retain(userData);
}

// PrintExtra is virtual and finishes the first line, so a derived strip can put its mixing state
// there. A latency of 0 is left out.
void CAEffectStripBase::Print(FILE* file) const
{
    std::fprintf(file, "EffectStrip:%p ", static_cast<const void*>(this));
    PrintExtra(file);
    if (mLatency)
        std::fprintf(file, "    Latency: %d Samples\n", int(mLatency));
    mLayout.Print(file);
    std::fprintf(file, "# Effects: %d\n", int(mInserts.size()));
    for (const CAAudioUnit& insert : mInserts)
        mSession->PrintNode(insert, file, true);
}
