// The strip dictionary: how strips, effect strips and tracks save themselves
// into the session's property list, the reduced AU-strip form of strip files and
// the pasteboard, and the queries on a saved AU strip.

#include "engine/CAEffectStripPropertyList.h"

#include "engine/CAEMIDIControllerList.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAESession.h"
#include "engine/CAEffectStripBase.h"
#include "engine/UnitConnectionInfo.h"
#include "engine/utility/CAPropertyListForms.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using korvo::Status;
namespace core = korvo::core;
namespace au = korvo::au;
namespace status = korvo::status;
using core::Ref;
using Scope = korvo::au::Scope;

namespace {

// The strip dictionary.
constexpr const char* kEffectsKey = "effects";
constexpr const char* kNameKey = "name";
constexpr const char* kUserDataKey = "user data";
constexpr const char* kUnitKey = "unit";
constexpr const char* kInputSideChainsKey = "input side chains";
constexpr const char* kOutputSideChainsKey = "output side chains";
// CopyAUStripDictionary writes this in the one-track form, and AUStripGetChannels uses it to find
// the source output that feeds a track without effects.
constexpr const char* kSourceElementIDKey = "source elementID";
// AU strips.
constexpr const char* kStripsKey = "strips";
constexpr const char* kSourceKey = "source";
// The per-unit dictionary.
constexpr const char* kConnectionsKey = "connections";
constexpr const char* kScopeKey = "scope";
constexpr const char* kElementIDKey = "element ID";
constexpr const char* kFormatKey = "format";

// Output elements a saved track may name on its source.
constexpr std::int64_t kMaxSourceElement = 1024;

// A refused restore: the reason (also logged), and its code.
Status Refuse(Status code, const char* what) { return CAERestoreRefusal::Reason(code, "%s", what); }

// Gives the caller a reference of its own either way, so both AU-strip forms carry a "name" even
// for an unnamed strip. AUStripIsValid asks for that key.
core::Ref<core::String> NameOrUntitled(core::String* name)
{
    return name ? core::Ref<core::String>::retain(name) : core::String::create(kAUStripUntitledName);
}

} // namespace

// ---------------------------------------------------------------------------
// Saved strips

Status CAEffectStripBase::CopyAUStripDictionary(Ref<core::Dictionary>& out, bool asFile) const
{
    Ref<core::MutableDictionary> strip;
    // The AU-strip form of Save leaves out user data and input side chains. Nothing has been
    // written to `out` yet, so a failed save leaves it as it was.
    if (Status s = Save(strip, true); s != status::ok)
        return s;
    if (asFile) {
        // The file form wraps the strip in a one-element "strips" array and puts the name beside
        // that array, which is the shape AUStripIsValid and LoadAUStrip look for.
        Ref<core::MutableArray> strips = core::MutableArray::create();
        strips->append(strip);
        Ref<core::MutableDictionary> file = core::MutableDictionary::create();
        file->set(kStripsKey, strips);
        file->set(kNameKey, NameOrUntitled(mName.get()));
        out = file;
    } else {
        // The one-track form is the strip dictionary itself, the shape of one entry of "strips".
        // It records which output element of the head feeds the strip, and its "name" replaces the
        // one Save may have written.
        strip->set(kSourceElementIDKey, core::Number::fromSInt32(std::int32_t(mHeadElement)));
        strip->set(kNameKey, NameOrUntitled(mName.get()));
        out = strip;
    }
    return status::ok;
}

// Validates the dictionary before touching the session, then restores the first strip with the
// output suspended. Refusals ahead of SuspendOutput return directly. After it, control has to run
// through to ResumeOutput.
Status CAEffectStripBase::LoadAUStrip(const core::Value* value)
{
    CAERestoreRefusal::Begin();
    const auto* dict = core::valueCast<core::Dictionary>(value);
    if (!dict || !mInserts.empty())
        return Refuse(status::generalFailure, "a saved strip loads only into a strip without inserts");
    // A missing "strips" and one of the wrong type are told apart by their codes: badArgument for
    // the first, generalFailure for a non-array or an empty array.
    const core::Value* stripsValue = dict->get(kStripsKey);
    if (!stripsValue)
        return Refuse(status::badArgument, "a saved strip without \"strips\"");
    const auto* strips = core::valueCast<core::Array>(stripsValue);
    if (!strips || strips->empty())
        return Refuse(status::generalFailure, "\"strips\" is not an array of strips");

    // From here to ResumeOutput there must be no early return, or the suspension would be left
    // without its matching resume. That is why the result of Restore is kept in a variable.
    if (Status s = mSession->SuspendOutput(); s != status::ok)
        return s;
    // The saved strip brings its chain, not its name: this strip stays the
    // one its owner knows (the console's header, the document).
    const core::Ref<core::String> ownName = mName;
    // Restore takes over a "name" found in the saved strip, which may release the string this
    // strip held. `ownName` keeps a reference so the string survives until SetName puts it back.
    Status result = Restore(strips->at(0), true);
    // Runs whether or not Restore succeeded. A strip that had no name gets null here, which clears
    // whatever name the saved strip brought.
    SetName(ownName.get());
    if (result == status::ok) {
        if (UpdateLayouts() && mSession->IsInitialized())
            Configure();
        UpdateStripLatency();
        // The inserts are new to the MIDI controllers, so they are reported active here, and just
        // when the session runs and the strip is meant to be heard.
        if (mSession->IsRunning() && IsSounding())
            ReportSoundingToMIDI(true);
    }
    // The output is resumed after a failed restore too. The restore's error takes precedence, and
    // a resume error is returned only when the restore itself went well.
    const Status resumed = mSession->ResumeOutput();
    return result != status::ok ? result : resumed;
}

// ---------------------------------------------------------------------------
// Queries on saved AU strips

namespace {

const core::Dictionary* AsDictionary(const core::Value* value) { return core::valueCast<core::Dictionary>(value); }

// Identity is the type, subtype and manufacturer triple; other fields of the description play no
// part.
bool SameComponent(const CAComponentDescription& a, const CAComponentDescription& b)
{
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

// Adds a "unit" dictionary unless one of the same component is there; false for
// a value that is not a readable component dictionary.
bool AddUnit(core::MutableArray& units, std::vector<CAComponentDescription>& seen, core::Value* unit)
{
    // A duplicate counts as success, because callers take false to mean the saved strip is
    // malformed and give up on the whole list.
    CAComponentDescription description;
    if (!core::valueCast<core::Dictionary>(unit) || RestoreComponentDescription(description, unit) != status::ok)
        return false;
    for (const CAComponentDescription& d : seen)
        if (SameComponent(d, description))
            return true;
    // `seen` grows in step with `units`, so each later unit is compared with the decoded
    // descriptions instead of decoding the listed dictionaries again.
    seen.push_back(description);
    units.append(core::Ref<core::Value>::retain(unit));
    return true;
}

bool IsInstalled(const core::Value* unit)
{
    // Zero fields act as wildcards in an Audio Unit component search, so a description with one is
    // turned down before it could match some unrelated installed component.
    CAComponentDescription description;
    if (RestoreComponentDescription(description, unit) != status::ok || description.componentType == 0 ||
        description.componentSubType == 0 || description.componentManufacturer == 0)
        return false;
    return CAComponent(description, nullptr).IsValid();
}

// The channels of the output element `element` among a unit dictionary's "connections".
bool OutputElementChannels(const core::Value* unitDictionary, std::uint32_t element, std::uint32_t* channels)
{
    // Answers from the first entry that matches both scope and element, and writes `*channels`
    // only then. With entries (output, 0, 2 channels) and (output, 1, 6 channels), element 1 gives
    // 6 and element 2 gives false.
    const core::Dictionary* unit = AsDictionary(unitDictionary);
    const core::Array* connections = unit ? unit->get<core::Array>(kConnectionsKey) : nullptr;
    if (!connections)
        return false;
    for (const Ref<core::Value>& value : connections->values()) {
        const core::Dictionary* entry = AsDictionary(value.get());
        if (!entry)
            return false;
        const core::Number* scope = entry->get<core::Number>(kScopeKey);
        const core::Number* id = entry->get<core::Number>(kElementIDKey);
        // An entry without a scope or element ID is passed over, not treated as an error. The
        // saved numbers are compared as 64-bit values, so an oversized ID can't wrap round to a
        // valid element.
        if (!scope || !id || scope->sint64() != std::int64_t(Scope::output) || id->sint64() != std::int64_t(element))
            continue;
        CAStreamBasicDescription format;
        if (RestoreStreamFormat(format, entry->get(kFormatKey)) != status::ok)
            return false;
        *channels = format.mChannelsPerFrame;
        return true;
    }
    return false;
}

} // namespace

bool AUStripIsValid(const core::Value* auStrip)
{
    const core::Dictionary* dict = AsDictionary(auStrip);
    // Tests that the keys are present, not what they hold: a "strips" that is no array passes
    // here, and AUStripGetStrips then answers null for it.
    return dict && dict->contains(kNameKey) && dict->contains(kStripsKey);
}

core::String* AUStripGetName(const core::Value* auStrip)
{
    const core::Dictionary* dict = AsDictionary(auStrip);
    // The result is a plain pointer without a reference of its own, unlike the Ref that
    // AUStripCopyUnits returns, so the caller must keep the strip dictionary alive while using it.
    return dict ? dict->get<core::String>(kNameKey) : nullptr;
}

bool AUStripHasSource(const core::Value* auStrip)
{
    const core::Dictionary* dict = AsDictionary(auStrip);
    // True for a "source" of any type, whereas AUStripGetSource answers null unless it is a
    // dictionary. Code that needs the contents has to check that pointer.
    return dict && dict->contains(kSourceKey);
}

core::Dictionary* AUStripGetSource(const core::Value* auStrip)
{
    const core::Dictionary* dict = AsDictionary(auStrip);
    return dict ? dict->get<core::Dictionary>(kSourceKey) : nullptr;
}

core::Array* AUStripGetStrips(const core::Value* auStrip)
{
    const core::Dictionary* dict = AsDictionary(auStrip);
    return dict ? dict->get<core::Array>(kStripsKey) : nullptr;
}

std::uint32_t AUStripGetStripCount(const core::Value* auStrip)
{
    const core::Array* strips = AUStripGetStrips(auStrip);
    // A missing or mistyped "strips" counts as 0, which makes AUStripGetMaxChannels answer false.
    return strips ? std::uint32_t(strips->count()) : 0;
}

// Collects the distinct components of a saved strip: the source first, then the effects strip by
// strip, each at its first appearance. A source A with effects B, A, C gives A, B, C. One
// unreadable entry makes the whole result null, so callers don't get a partial list.
Ref<core::Array> AUStripCopyUnits(const core::Value* auStrip)
{
    const core::Dictionary* dict = AsDictionary(auStrip);
    if (!dict)
        return nullptr;
    Ref<core::MutableArray> units = core::MutableArray::create();
    std::vector<CAComponentDescription> seen;
    // Having no source is fine, but a source that is present must hold a readable unit.
    if (core::Value* sourceValue = dict->get(kSourceKey)) {
        const core::Dictionary* source = AsDictionary(sourceValue);
        if (!source || !AddUnit(*units, seen, source->get(kUnitKey)))
            return nullptr;
    }
    if (core::Value* stripsValue = dict->get(kStripsKey)) {
        const core::Array* strips = core::valueCast<core::Array>(stripsValue);
        if (!strips)
            return nullptr;
        for (const Ref<core::Value>& stripValue : strips->values()) {
            const core::Dictionary* strip = AsDictionary(stripValue.get());
            if (!strip)
                return nullptr;
            core::Value* effectsValue = strip->get(kEffectsKey);
            // Save writes "effects" only for a strip with inserts, so a strip without the key is
            // valid and adds nothing.
            if (!effectsValue)
                continue;
            const core::Array* effects = core::valueCast<core::Array>(effectsValue);
            if (!effects)
                return nullptr;
            for (const Ref<core::Value>& effectValue : effects->values()) {
                const core::Dictionary* effect = AsDictionary(effectValue.get());
                if (!effect || !AddUnit(*units, seen, effect->get(kUnitKey)))
                    return nullptr;
            }
        }
    }
    // An empty list is answered as null, so a non-null result holds at least one unit.
    if (units->empty())
        return nullptr;
    return units;
}

// Null has two meanings here: every unit is installed, or AUStripCopyUnits found no readable list.
// A caller that must tell them apart has to call AUStripCopyUnits itself. A missing component is
// listed once however often the strip uses it.
Ref<core::Array> AUStripCopyMissingUnits(const core::Value* auStrip)
{
    Ref<core::Array> units = AUStripCopyUnits(auStrip);
    if (!units)
        return nullptr;
    Ref<core::MutableArray> missing = core::MutableArray::create();
    for (const Ref<core::Value>& unit : units->values())
        if (!IsInstalled(unit.get()))
            missing->append(unit);
    if (missing->empty())
        return nullptr;
    return missing;
}

const au::Component* AUStripGetSourceComponent(const core::Value* auStrip)
{
    const core::Dictionary* source = AUStripGetSource(auStrip);
    if (!source || !IsInstalled(source->get(kUnitKey)))
        return nullptr;
    CAComponentDescription description;
    // The status needs no check: IsInstalled has just read the same dictionary successfully.
    RestoreComponentDescription(description, source->get(kUnitKey));
    return CAComponent(description, nullptr).GetComponent();
}

// Finds the widest format among the entries of one scope, so outputs of 2, 6 and 2 channels give
// 6. When no entry has that scope the answer is true with 0 channels. On false, `*channels` is
// left unwritten.
bool UnitGetMaxChannels(const core::Value* unitDictionary, std::uint32_t scope, std::uint32_t* channels)
{
    const core::Dictionary* unit = AsDictionary(unitDictionary);
    const core::Array* connections = unit ? unit->get<core::Array>(kConnectionsKey) : nullptr;
    if (!connections || !channels)
        return false;
    std::uint32_t widest = 0;
    for (const Ref<core::Value>& value : connections->values()) {
        const core::Dictionary* entry = AsDictionary(value.get());
        const core::Number* entryScope = entry ? entry->get<core::Number>(kScopeKey) : nullptr;
        // Stricter than OutputElementChannels: an entry without a scope fails the query, since it
        // might have been the widest of the scope asked for.
        if (!entryScope)
            return false;
        // Skipped before its format is read, so a bad format in the other scope doesn't matter.
        if (entryScope->sint64() != std::int64_t(scope))
            continue;
        const core::Dictionary* formatDict = entry->get<core::Dictionary>(kFormatKey);
        CAStreamBasicDescription format;
        if (!formatDict || RestoreStreamFormat(format, formatDict) != status::ok)
            return false;
        widest = std::max(widest, format.mChannelsPerFrame);
    }
    *channels = widest;
    return true;
}

// The width entering a strip is the widest input of its first effect, and the width leaving it the
// widest output of its last. A mono-to-stereo effect followed by a stereo one gives 1 and 2. All
// input elements count, so a first effect with a stereo element 0 and a 6-channel element 1 starts
// with 6.
bool AUStripGetChannels(const core::Value* auStrip, std::uint32_t index, std::uint32_t* start, std::uint32_t* end)
{
    const core::Array* strips = AUStripGetStrips(auStrip);
    const core::Dictionary* strip = strips ? strips->get<core::Dictionary>(index) : nullptr;
    if (!strip || !start || !end)
        return false;
    if (const core::Array* effects = strip->get<core::Array>(kEffectsKey); effects && !effects->empty()) {
        // Both widths go into locals first, so a failure of the second query leaves the caller's
        // values untouched. Each effect entry carries "connections" beside its "unit", hence the
        // entry itself is passed.
        std::uint32_t in = 0, out = 0;
        if (!UnitGetMaxChannels(effects->at(0), std::uint32_t(Scope::input), &in) ||
            !UnitGetMaxChannels(effects->at(effects->count() - 1), std::uint32_t(Scope::output), &out))
            return false;
        *start = in;
        *end = out;
        return true;
    }
    // A track of a source without effects: the width of the source's output
    // element that feeds it.
    const core::Dictionary* source = AUStripGetSource(auStrip);
    const core::Number* element = strip->get<core::Number>(kSourceElementIDKey);
    // The range, 0 to 1023, is checked on the 64-bit value before it is narrowed. Otherwise
    // 4294967296 would become element 0.
    if (!source || !element || element->sint64() < 0 || element->sint64() >= kMaxSourceElement)
        return false;
    std::uint32_t channels = 0;
    if (!OutputElementChannels(source, std::uint32_t(element->sint64()), &channels))
        return false;
    *start = *end = channels;
    return true;
}

// Start and end are maximised separately and may come from different strips: strips of 1 to 2 and
// 6 to 1 channels give 6 and 2. One strip whose width can't be found fails the whole query, and
// the outputs stay unwritten.
bool AUStripGetMaxChannels(const core::Value* auStrip, std::uint32_t* maxStart, std::uint32_t* maxEnd)
{
    const std::uint32_t count = AUStripGetStripCount(auStrip);
    if (count == 0 || !maxStart || !maxEnd)
        return false;
    std::uint32_t widestStart = 0, widestEnd = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t start = 0, end = 0;
        if (!AUStripGetChannels(auStrip, i, &start, &end))
            return false;
        widestStart = std::max(widestStart, start);
        widestEnd = std::max(widestEnd, end);
    }
    *maxStart = widestStart;
    *maxEnd = widestEnd;
    return true;
}

void AUStripPrint(const core::Value* auStrip, FILE* file)
{
    const core::String* name = AUStripGetName(auStrip);
    std::fprintf(file, "AUStrip: %s\n", name ? name->c_str() : "");
    const bool valid = AUStripIsValid(auStrip);
    std::fprintf(file, "Is Valid: %c\n", valid ? 'T' : 'F');
    std::uint32_t start = 0, end = 0;
    // The width line is left out when the strip is not valid or the width of one of its strips
    // can't be found.
    if (valid && AUStripGetMaxChannels(auStrip, &start, &end))
        std::fprintf(file, "Start Num Chans: %d, End Chans: %d\n", int(start), int(end));
}

// ---------------------------------------------------------------------------
// The strip dictionary

Status CAEffectStripBase::Save(Ref<core::MutableDictionary>& out, bool auStripForm) const
{
    // The dictionary is built in a local and moved to `out` as the last step, so an error on the
    // way leaves the caller's reference alone.
    Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
    // No key is written for an empty chain. Restore and the queries above read a missing "effects"
    // as a strip without inserts.
    if (!mInserts.empty()) {
        Ref<core::MutableArray> effects = core::MutableArray::create();
        for (const CAAudioUnit& insert : mInserts) {
            Ref<core::MutableDictionary> entry;
            // SaveAUState supplies the entry with the unit's state; the component description is
            // then added to the same dictionary under "unit", which Restore needs to make the
            // node.
            if (Status s = mSession->SaveAUState(insert, entry, true); s != status::ok)
                return s;
            CAComponent component(insert.Comp());
            DictionaryRef unit;
            if (Status s = SaveComponent(component, unit); s != status::ok)
                return s;
            if (!entry->set(kUnitKey, unit))
                return status::generalFailure;
            // The count leaves out the chain's own connection, so an insert fed by the chain alone
            // skips the query. The AU-strip form omits side chains, and Restore in that form stops
            // before reading them.
            if (!auStripForm && CountSideChainInputs(insert) != 0) {
                UnitConnectionInfo* info = nullptr;
                if (Status s = GetInputSideChains(insert, &info); s != status::ok)
                    return s;
                // GetInputSideChains hands over a new list, so it is owned at once and freed on
                // each return below.
                std::unique_ptr<UnitConnectionInfo> owned(info);
                if (owned && !owned->IsEmpty()) {
                    Ref<core::MutableArray> sideChains;
                    if (Status s = owned->Save(sideChains); s != status::ok)
                        return s;
                    if (!sideChains || !entry->set(kInputSideChainsKey, sideChains))
                        return status::generalFailure;
                }
            }
            effects->append(entry);
        }
        dict->set(kEffectsKey, effects);
    }
    if (mName)
        dict->set(kNameKey, mName);
    if (mUserData && !auStripForm)
        dict->set(kUserDataKey, mUserData);
    // The derived class adds its keys after the common ones and to the same dictionary, so it must
    // not reuse their names unless it means to replace them.
    CFDictionaryWrapper wrapper(dict.get(), false, true);
    if (Status s = SaveExtra(wrapper, auStripForm); s != status::ok)
        return s;
    out = std::move(dict);
    return status::ok;
}

// Rebuilds the strip in a fixed order: class-specific keys, inserts one by one at the end of the
// chain, the tail's width, then name, user data, layout and latency. An error ends it at once, and
// inserts already added stay in the strip.
Status CAEffectStripBase::Restore(const core::Value* value, bool auStripForm)
{
    const core::Dictionary* dict = core::valueCast<core::Dictionary>(value);
    if (!dict || !mInserts.empty())
        return Refuse(status::generalFailure, "a strip restores only from a dictionary into a strip without inserts");
    // The wrapper's constructor takes a non-const pointer, hence the cast. RestoreExtra receives
    // the wrapper as const.
    CFDictionaryWrapper wrapper(const_cast<core::Dictionary*>(dict), false, false);
    // Runs before the first insert is spliced in: a strip constructed without a head gets it
    // during a restore, and the first insert is connected to that head.
    if (Status s = RestoreExtra(wrapper, auStripForm); s != status::ok)
        return s;

    // One entry of "effects": a node of the saved component with its state,
    // spliced in after the last insert. A node that fails to take its state goes
    // again.
    auto restoreInsert = [&](const core::Value* effect) -> Status {
        const core::Dictionary* entry = core::valueCast<core::Dictionary>(effect);
        const core::Value* unitValue = entry ? entry->get(kUnitKey) : nullptr;
        if (!unitValue)
            return Refuse(status::generalFailure, "an effect without \"unit\"");
        CAComponent component;
        if (Status s = RestoreComponent(component, unitValue); s != status::ok)
            return Refuse(s, "an effect's \"unit\" can't be read");

        CAAudioUnit unit;
        // AddNode can fail and still hand back a valid unit, in which case the node has to be
        // removed here.
        if (Status s = mSession->AddNode(component.Desc(), unit); s != status::ok) {
            if (unit.IsValid())
                mSession->RemoveNode(unit);
            return Refuse(s, "an effect's component is not installed");
        }
        // Undoes a node that is in the graph but not yet in mInserts. The MIDI mappings go first,
        // while the unit they are looked up by still exists. After the push_back below it must not
        // be used, as the strip would keep a handle to a removed node.
        auto fail = [&](Status failure) {
            if (CAEMIDIControllerList::Exists())
                CAEMIDIControllerList::Get().RemoveUnit(unit.GetAudioUnit());
            mSession->RemoveNode(unit);
            return failure;
        };
        // The state goes in before Initialize, because Audio Units generally refuse stream format
        // changes once they are initialised.
        if (Status s = mSession->RestoreAUState(unit, entry, true); s != status::ok)
            return fail(s);
        if (mSession->IsInitialized())
            if (Status s = unit.Initialize(); s != status::ok)
                return fail(s);
        // Points into mInserts, so it is valid only until the push_back below, which may
        // reallocate the vector. Null means the new unit comes first and is fed by the head.
        const CAAudioUnit* previous = mInserts.empty() ? nullptr : &mInserts.back();
        if (Status s = mSession->InsertUnitIntoChain(this, GetNumberInserts(), unit, previous, nullptr); s != status::ok) {
            // The failed unit is not in mInserts yet, so this joins the last good insert, or the
            // head, to the tail again before the node is removed.
            ReconnectTail();
            return fail(s);
        }
        if (mSession->GetClock())
            mSession->SetHostCallbacks(unit, true);
        // The strip owns the unit from here on, so later errors return without `fail` and the
        // insert stays. This must also come before the side chains, since
        // ConnectDeviceInputToInsert refuses a unit that is not an insert of this strip.
        mInserts.push_back(unit);

        if (auStripForm)
            return status::ok;
        if (const core::Value* sideChainsValue = entry->get(kInputSideChainsKey)) {
            const core::Array* sideChains = core::valueCast<core::Array>(sideChainsValue);
            if (!sideChains)
                return Refuse(status::generalFailure, "\"input side chains\" is not an array");
            UnitConnectionInfo info(&unit, Scope::input);
            if (Status s = info.Restore(sideChains); s != status::ok)
                return Refuse(s, "\"input side chains\" holds a bad entry");
            for (std::uint32_t i = 0; i < info.GetCount(); ++i) {
                const UnitConnectionInfo::Entry* e = info.GetEntry(i);
                // Input side chains are fed from device channels, so an entry of the other kind is
                // refused.
                if (e->mKind != UnitConnectionInfo::kDeviceChannels)
                    return Refuse(status::badArgument, "an input side chain names a track");
                // The last argument marks a restore: a side chain saved from start channel 8 still
                // loads on a device with 2 inputs, as a silent source.
                if (Status s =
                        ConnectDeviceInputToInsert(unit, e->mElement, e->mStartChannel, e->mNumChannels, true);
                    s != status::ok)
                    return CAERestoreRefusal::Reason(s,
                                                     "its input side chain from device input (start channel %u, %u "
                                                     "channels) can't be set up",
                                                     e->mStartChannel, e->mNumChannels);
            }
        }
        if (const core::Value* outputs = entry->get(kOutputSideChainsKey); outputs && !core::valueCast<core::Array>(outputs))
            return Refuse(status::generalFailure, "\"output side chains\" is not an array");
        return status::ok;
    };

    if (const core::Value* effectsValue = dict->get(kEffectsKey)) {
        const core::Array* effects = core::valueCast<core::Array>(effectsValue);
        if (!effects)
            return Refuse(status::generalFailure, "\"effects\" is not an array");
        // Checked before the first node is made, so a strip with 61 saved inserts is refused
        // without touching the graph.
        if (effects->count() > kMaxInserts)
            return CAERestoreRefusal::Reason(status::badArgument, "\"effects\" holds %zu inserts (at most %u)",
                                             effects->count(), unsigned(kMaxInserts));
        std::uint32_t tailChannels = 0;
        {
            // The chain's edits become one render plan, not one per insert.
            au::Graph::EditBatch edits(*mSession->GetGraph());
            // The batch lives as long as this block, so it also ends when a failing insert returns
            // early, and it is over before the tail is reconfigured below. Inserts are counted
            // from 1 in the message.
            for (std::size_t i = 0; i < effects->count(); ++i)
                if (Status s = restoreInsert(effects->at(i)); s != status::ok)
                    return CAERestoreRefusal::Where(s, "insert %zu", i + 1);
        }
        // The chain may leave with another width than the tail expected.
        std::uint32_t lastChannels = 0;
        // Reconfiguring uninitialises the tail, so it is done only when both widths are known and
        // differ: a tail expecting 2 channels behind a last insert giving 1 is reconfigured, while
        // 2 and 2 is left alone. Without inserts or a tail there is nothing to compare.
        if (!mInserts.empty() && mTail.IsValid() &&
            mTail.GetNumberChannels(Scope::input, mTailElement, &tailChannels) == status::ok &&
            mInserts.back().GetNumberChannels(Scope::output, 0, &lastChannels) == status::ok &&
            lastChannels != tailChannels) {
            if (Status s = ReconfigureTailInput(); s != status::ok)
                return s;
        }
    }
    // A dictionary without a name leaves the current one in place. LoadAUStrip puts its own name
    // back after this.
    if (core::String* name = dict->get<core::String>(kNameKey))
        SetName(name);
    if (const core::Dictionary* userData = dict->get<core::Dictionary>(kUserDataKey)) {
        // The strip gets its own mutable copy, so later edits of its user data don't reach the
        // saved dictionary. SetUserData takes a reference, which lets the local one go.
        Ref<core::MutableDictionary> copy = userData->mutableCopy();
        SetUserData(copy.get());
    }
    UpdateLayouts();
    UpdateStripLatency();
    return status::ok;
}
