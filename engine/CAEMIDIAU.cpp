/*
 * Routes MIDI to one instrument through a single destination object, which is attached to a chosen
 * controller, to every source, or to none. The choice (`mSource` or `mAnySource`), the active flag
 * and the thru settings are kept separately, and the destination is attached to sources only when
 * the instrument is active and has settings. Each public setter runs its Change function and then
 * SyncOwnInput, which brings the destination's enabled state back in line. Save and Restore carry
 * the source choice and the settings, the latter in a byte-swapped form.
 */
#include "engine/CAEMIDIAU.h"

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "engine/utility/CFDictionaryWrapper.h"

#include <cstring>

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;
namespace midi = korvo::midi;

namespace {

constexpr const char* kThruConnectionKey = "midi thru connection";
constexpr const char* kThruDataKey = "midi thru data";
constexpr const char* kNameKey = "name";
constexpr const char* kSourceUIDKey = "midi source uid";
constexpr const char* kUntitled = "Untitled";

std::uint16_t Swap16(std::uint16_t v) { return std::uint16_t((v >> 8) | (v << 8)); }

// Copies through memcpy because a byte pointer into the record promises no alignment for a 16-bit
// access.
void Swap16At(std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    v = Swap16(v);
    std::memcpy(p, &v, 2);
}

void Swap32At(std::uint8_t* p)
{
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

std::uint32_t Read32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Converts a whole record between host order and the stored order (the change
// is its own inverse; the counts stay in host order both ways).
core::Ref<core::Data> SwapMIDIThruParams(std::span<const std::uint8_t> in)
{
    // The offsets used below are valid only in a record as long as its counts declare. Those
    // counts are in host order in both forms, so one test serves both directions.
    if (!midi::ThruParams::fits(std::as_bytes(in)))
        return nullptr;
    std::vector<std::uint8_t> b(in.begin(), in.end());
    Swap32At(&b[offsetof(midi::ThruParams, version)]);
    // The endpoint references of the listed sources and destinations are
    // meaningless elsewhere: written (and read) as 0.
    const std::size_t lists[2][2] = {{offsetof(midi::ThruParams, sourceCount), offsetof(midi::ThruParams, sources)},
                                     {offsetof(midi::ThruParams, destinationCount),
                                      offsetof(midi::ThruParams, destinations)}};
    for (const auto& list : lists) {
        // The count is capped at the capacity of the fixed list, so clearing stays inside it. Only
        // the reference of each endpoint is zeroed; its other fields are kept.
        const std::uint32_t count = std::min<std::uint32_t>(Read32(&b[list[0]]), midi::ThruParams::maxEndpoints);
        for (std::uint32_t i = 0; i < count; ++i)
            std::memset(&b[list[1] + i * sizeof(midi::ThruEndpoint)], 0, sizeof(midi::EndpointRef));
    }
    // The six value transforms: big-endian.
    for (std::size_t at = offsetof(midi::ThruParams, noteNumber); at < offsetof(midi::ThruParams, filterOutSysEx);
         at += 2)
        Swap16At(&b[at]);
    // The count itself is never swapped, so saving and restoring read the same value, take the
    // same branch and undo each other.
    std::uint16_t controlCount;
    std::memcpy(&controlCount, &b[offsetof(midi::ThruParams, controlTransformCount)], 2);
    if (controlCount % 2 == 1) {
        // The first control transform's three 16-bit fields.
        const std::size_t first = midi::ThruParams::fixedSize;
        for (std::size_t at = first + 2; at < first + sizeof(midi::ControlTransform); at += 2)
            Swap16At(&b[at]);
    }
    return core::Data::create(std::move(b));
}

} // namespace

core::Ref<core::Data> CopyMIDIThruParamsToStoredForm(std::span<const std::uint8_t> hostOrder)
{
    return SwapMIDIThruParams(hostOrder);
}

core::Ref<core::Data> CopyMIDIThruParamsFromStoredForm(std::span<const std::uint8_t> stored)
{
    return SwapMIDIThruParams(stored);
}

// ---------------------------------------------------------------------------

std::string_view CAEMIDIAU::NameOf(CAAudioUnit& unit)
{
    // The names have to be loaded before either getter is read. The unit's own name wins unless it
    // is empty, then the component's. The returned view owns nothing, so the string behind it must
    // outlive its use.
    unit.Comp().LoadNames();
    if (const core::String* name = unit.Comp().GetAUName(); name && !name->empty())
        return name->utf8();
    if (const core::String* name = unit.Comp().GetCompName())
        return name->utf8();
    return {};
}

// The destination's name is read from `mUnit`, so `mUnit` has to be declared before
// `mDestination`: members are initialised in declaration order.
CAEMIDIAU::CAEMIDIAU(CAESession* session, const CAAudioUnit& instrument)
    : mUnit(instrument), mDestination(NameOf(mUnit), instrument, session)
{
}

CAEMIDIAU::~CAEMIDIAU()
{
    // Sources hold a pointer to `mDestination`, which dies with this object, so it is disabled and
    // then removed from every place that could still reach it.
    mDestination.SetEnabled(false);
    if (mSource)
        mSource->RemoveDestination(&mDestination);
    // Asking Exists first keeps the teardown from calling Get when there is no list.
    if (CAEMIDIControllerList::Exists()) {
        CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
        list.RemoveAnySourceDestination(&mDestination);
        // Sweeps all controllers, not just `mSource`, to catch a destination still attached to one
        // that is not the current choice.
        for (std::uint32_t i = 0; i < list.GetNumberControllers(); ++i)
            if (CAEMIDIController* c = list.GetController(i); c && c->HasDestination(&mDestination))
                c->RemoveDestination(&mDestination);
    }
    mDestination.SetThruParams(nullptr);
}

const midi::ThruParams* CAEMIDIAU::GetThruParams() const { return mThruData ? &mThruData->params() : nullptr; }

// -- Attaching ----------------------------------------------------------------

Status CAEMIDIAU::ConnectToController(bool connect, CAEMIDIController* controller)
{
    // Disconnecting accepts a null controller and one that was never attached, and it always
    // succeeds, so callers can use it without checking the state first.
    if (!connect) {
        mDestination.SetEnabled(false);
        if (controller && controller->HasDestination(&mDestination))
            controller->RemoveDestination(&mDestination);
        return status::ok;
    }
    if (!mThruData || !controller)
        return status::ok; // without settings an instrument receives nothing
    // The destination is enabled only once the controller has accepted it; a failure leaves it as
    // it was.
    const Status err = controller->AddDestination(&mDestination);
    if (err != status::ok)
        return err;
    mDestination.SetEnabled(true);
    return status::ok;
}

Status CAEMIDIAU::ReconnectToController(CAEMIDIController* controller)
{
    if (!mThruData)
        return status::ok;
    // Always detaches first, so for an inactive instrument this call is the disconnect, and for an
    // active one it attaches afresh.
    const Status err = ConnectToController(false, controller);
    if (err == status::ok && mActive)
        return ConnectToController(true, controller);
    return err;
}

Status CAEMIDIAU::ConnectToAnySource(bool connect)
{
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    if (!connect) {
        mDestination.SetEnabled(false);
        if (list.IsAnySourceDestination(&mDestination))
            list.RemoveAnySourceDestination(&mDestination);
        return status::ok;
    }
    if (!mThruData)
        return status::ok;
    // Every source present now and every source that appears later.
    const Status err = list.AddAnySourceDestination(&mDestination);
    if (err != status::ok)
        return err;
    mDestination.SetEnabled(true);
    return status::ok;
}

Status CAEMIDIAU::ReconnectToAnySource()
{
    if (!mThruData)
        return status::ok;
    // The status can be ignored: the disconnecting branch has no failing path.
    ConnectToAnySource(false);
    return mActive ? ConnectToAnySource(true) : status::ok;
}

Status CAEMIDIAU::ReconnectSelection()
{
    // With neither mode chosen `mSource` is null, and ReconnectToController then only disables the
    // destination.
    return mAnySource ? ReconnectToAnySource() : ReconnectToController(mSource);
}

// -- Source selection -----------------------------------------------------------

// The instrument's own destination plays it whenever the input is active,
// whatever source is chosen (in any-source mode what reaches it is heard
// through the sources already).
Status CAEMIDIAU::SyncOwnInput(Status result)
{
    // Runs after the Change function has finished, even when it failed, and passes its status on
    // untouched. The connect functions switch the destination on and off as they go. An active
    // instrument with settings but no source, for example, is left disabled by them and is enabled
    // again here.
    mDestination.SetOwnInputHeardThroughSources(mAnySource);
    if (mDestination.IsEnabled() != mActive)
        mDestination.SetEnabled(mActive);
    return result;
}

Status CAEMIDIAU::SetActive(bool active) { return SyncOwnInput(ChangeActive(active)); }
Status CAEMIDIAU::SetAnyMIDISource(bool on) { return SyncOwnInput(ChangeAnyMIDISource(on)); }
Status CAEMIDIAU::SetMIDISource(CAEMIDIController* controller) { return SyncOwnInput(ChangeMIDISource(controller)); }
Status CAEMIDIAU::SetThruParams(const midi::ThruParams* params, core::String* name)
{
    return SyncOwnInput(ChangeThruParams(params, name));
}

Status CAEMIDIAU::ChangeActive(bool active)
{
    // Set before reconnecting, because the reconnect functions read it to decide whether to
    // attach.
    mActive = active;
    return ReconnectSelection();
}

Status CAEMIDIAU::ChangeAnyMIDISource(bool on)
{
    if (on == mAnySource)
        return status::ok;
    if (on) {
        // A chosen controller and any-source mode exclude each other, so choosing one drops the
        // other. The old controller is detached while `mSource` still points to it.
        if (mSource) {
            ConnectToController(false, mSource);
            mSource = nullptr;
        }
        mAnySource = true;
        return ReconnectToAnySource();
    }
    ConnectToAnySource(false);
    mAnySource = false;
    return status::ok;
}

Status CAEMIDIAU::ChangeMIDISource(CAEMIDIController* controller)
{
    if (mAnySource) {
        // Leaving any-source mode records the controller before attaching to it, so an attach
        // failure returned from here still leaves it chosen. A null controller ends as no source.
        ConnectToAnySource(false);
        mAnySource = false;
        mSource = controller;
        return ReconnectToController(controller);
    }
    if (controller == mSource)
        return status::ok;
    if (!controller) {
        ConnectToController(false, mSource);
        mSource = nullptr;
        return status::ok;
    }
    // Attach to the new source first: on failure nothing else changes.
    CAEMIDIController* previous = mSource;
    if (mThruData) {
        // An inactive instrument only moves its choice; the attach is left to a later
        // SetActive(true), which reconnects the selection.
        if (mActive) {
            const Status err = controller->AddDestination(&mDestination);
            if (err != status::ok)
                return err;
        }
        if (previous && previous->HasDestination(&mDestination))
            previous->RemoveDestination(&mDestination);
        mDestination.SetEnabled(mActive);
    } else if (previous && previous->HasDestination(&mDestination)) {
        previous->RemoveDestination(&mDestination);
    }
    mSource = controller;
    return status::ok;
}

Status CAEMIDIAU::ChangeThruParams(const midi::ThruParams* params, core::String* name)
{
    // The order matters: the destination holds a pointer into the block, so it is detached, then
    // its pointer is cleared, and only then is the block freed. `params` must therefore not point
    // into this object's own current settings, as it is read afterwards.
    if (mThruData) {
        if (mAnySource)
            ConnectToAnySource(false);
        else
            ConnectToController(false, mSource);
        mDestination.SetThruParams(nullptr);
        mThruData.reset();
    }
    // The new name is kept whatever follows, even when `params` is null and the instrument ends up
    // without settings.
    mThruName = core::Ref<core::String>::retain(name);
    if (!params)
        return status::ok;
    // The record has a variable length, so `params->size()` bytes must be readable from the
    // pointer. They are copied, and the caller keeps its own.
    auto block = midi::ThruParamsBuffer::fromBytes(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(params), params->size()));
    // The old settings are already gone at this point, so a failure leaves the instrument detached
    // and without any.
    if (!block.valid())
        return status::generalFailure;
    mThruData = std::make_unique<midi::ThruParamsBuffer>(std::move(block));
    mDestination.SetThruParams(&mThruData->params());
    // Comes last because reconnecting does nothing until `mThruData` is set.
    return ReconnectSelection();
}

Status CAEMIDIAU::SetThruParams(std::span<const std::byte> bytes, core::String* name)
{
    // Bytes from a file or a document: only a record that holds what its own
    // counts declare is used.
    auto block = midi::ThruParamsBuffer::fromBytes(bytes);
    // A bad record is refused before the other overload tears anything down, so the current
    // settings survive. The local block lives through the call below, which makes its own copy.
    if (!block.valid())
        return status::generalFailure;
    return SetThruParams(&block.params(), name);
}

// -- Saved form -------------------------------------------------------------------

Status CAEMIDIAU::Save(CAESession* session, core::Ref<core::MutableDictionary>& out) const
{
    // Built in a local dictionary and moved to `out` only when complete.
    core::Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
    if (mThruData) {
        const auto raw = mThruData->bytes();
        core::Ref<core::Data> stored = CopyMIDIThruParamsToStoredForm(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
        core::Ref<core::MutableDictionary> thru = core::MutableDictionary::create();
        if (stored)
            thru->set(kThruDataKey, stored);
        thru->set(kNameKey, mThruName ? core::Ref<core::Value>(mThruName)
                                      : core::Ref<core::Value>(core::String::create(kUntitled)));
        dict->set(kThruConnectionKey, thru);
    }
    if (mSource) {
        // The name is stored beside the unique ID because Restore falls back on it when no
        // controller has that ID.
        dict->set(kSourceUIDKey, core::Number::fromSInt32(mSource->GetUniqueID()));
        if (core::Ref<core::String> name = mSource->CopyName())
            dict->set(kNameKey, name);
        if (session)
            session->AddUsedController(mSource);
    } else {
        // Without an ID the name alone tells any source from none, and Restore compares it with
        // the same constant.
        dict->set(kNameKey, core::String::create(mAnySource ? CAEMIDIControllerList::kAnySourceName
                                                            : CAEMIDIControllerList::kNoSourceName));
    }
    out = std::move(dict);
    return status::ok;
}

Status CAEMIDIAU::Restore(const core::Dictionary* dictionary)
{
    if (!dictionary)
        return status::badArgument;
    const core::String* name = dictionary->get<core::String>(kNameKey);
    // The ID is tested first, so a controller that happens to share the any-source name is still
    // treated as a controller.
    if (const core::Value* uid = dictionary->get(kSourceUIDKey)) {
        const core::Number* number = core::valueCast<core::Number>(uid);
        if (!number)
            return status::generalFailure;
        CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
        CAEMIDIController* controller = list.GetControllerForUniqueID(number->sint32());
        if (!controller && name)
            controller = list.FindControllerByName(name);
        // When neither the ID nor the name finds a controller, the present choice stays and the
        // thru settings are still restored.
        if (controller) {
            const Status err = SetMIDISource(controller);
            if (err != status::ok)
                return err;
        }
    } else if (name && name->utf8() == CAEMIDIControllerList::kAnySourceName) {
        // While the instrument has no settings, choosing a source only records it; the attach then
        // happens when SetThruParams reconnects the selection at the end.
        SetAnyMIDISource(true);
    }

    const core::Dictionary* thru = dictionary->get<core::Dictionary>(kThruConnectionKey);
    const core::Data* data = thru ? thru->get<core::Data>(kThruDataKey) : nullptr;
    // A document saved without settings is not an error: the source choice above stands and the
    // current settings are left alone.
    if (!data)
        return status::ok;
    // The record's counts come from the file: data shorter than they declare is refused.
    core::Ref<core::Data> host = CopyMIDIThruParamsFromStoredForm(data->bytes());
    if (!host)
        return status::generalFailure;
    // `thru` can't be null here, since `data` was read from it. `host` keeps the bytes alive until
    // SetThruParams has copied them.
    return SetThruParams(std::as_bytes(host->bytes()), thru->get<core::String>(kNameKey));
}

void CAEMIDIAU::Print(FILE* file) const
{
    if (mSource) {
        // Holding the reference in a local keeps the characters valid while they are printed; a
        // controller without a name prints as empty.
        core::Ref<core::String> name = mSource->CopyName();
        std::fprintf(file, "\tMIDI Source: Name:%s\n", name ? name->c_str() : "");
    } else if (mAnySource) {
        std::fprintf(file, "\t*Any* MIDI Source");
    } else {
        std::fprintf(file, "\t*No* MIDI Source");
    }
}
