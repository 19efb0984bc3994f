/*
 * Holds unit sources in a vector whose order is also their numbering, so every change to the
 * middle of the list ends in Renumber. A source comes from a component, from an insert already on
 * a track, or from a saved dictionary; the first and last routes make a graph node before
 * NewSource wraps its unit. An add or restore that fails part way undoes its own node and source
 * before returning. Saving walks the same vector, which lets a saved position find the same source
 * after a restore.
 */
#include "engine/CAEAUManager.h"

#include "engine/CAEAUSource.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAESession.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/utility/CAPropertyListForms.h"

#include <algorithm>

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;

CAEAUManager::~CAEAUManager()
{
    // Unlike RemoveSourceInternal, this does not call RemoveAllTracks. The vector holds pointers
    // to deleted sources until the clear below, so a source's destructor must not search this
    // list.
    for (CAEAUSource* source : mSources)
        delete source;
    mSources.clear();
}

// The result must come from new, because the manager frees its sources with delete.
CAEAUSource* CAEAUManager::NewSource(const CAAudioUnit& unit) { return new CAEAUSource(mSession, unit); }

// RestoreSource calls this before the source has an index or a place in the list, so an override
// can't rely on either. Any result but ok undoes the whole restore.
Status CAEAUManager::RestoreSourceExtra(CAEAUSource*, const core::Dictionary*) { return status::ok; }

CAEAUSource* CAEAUManager::GetSource(std::uint32_t index) const
{
    return index < mSources.size() ? mSources[index] : nullptr;
}

CAEAUSource* CAEAUManager::GetAUSource(std::uint32_t index) const { return AsAUSource(GetSource(index)); }

CAEAUSource* CAEAUManager::FindSourceForUnit(const CAAudioUnit& unit) const
{
    // An invalid unit matches nothing, even a source whose own unit has no handle.
    for (CAEAUSource* source : mSources)
        if (unit.IsValid() && source->GetUnit() == unit.GetAudioUnit())
            return source;
    return nullptr;
}

bool CAEAUManager::ContainsSource(const CAEAUSource* source) const
{
    // Compares addresses without dereferencing, which is why RemoveSource can ask this before it
    // touches the source.
    return std::find(mSources.begin(), mSources.end(), source) != mSources.end();
}

void CAEAUManager::Renumber(std::size_t from)
{
    // Sources before `from` have not moved and keep their index. With four sources and the one at
    // 1 erased, Renumber(1) turns indices 2 and 3 into 1 and 2.
    for (std::size_t i = from; i < mSources.size(); ++i)
        mSources[i]->SetIndex(std::uint32_t(i));
}

void CAEAUManager::Print(FILE* file) const
{
    for (const CAEAUSource* source : mSources)
        source->Print(file);
}

// ---------------------------------------------------------------------------
// Adding

Status CAEAUManager::AddSource(const CAComponent& component, CAEAUSource** out)
{
    // Refused before a node exists, so there is nothing to undo.
    if (component.Desc().componentType != GetComponentType())
        return status::generalFailure;
    CAAudioUnit unit;
    Status result = mSession->AddNode(component.Desc(), unit);
    if (result == status::ok)
        result = unit.SetSampleRateAllElements(mSession->GetFormat().mSampleRate);
    if (result != status::ok) {
        if (unit.IsValid())
            mSession->RemoveNode(unit); // nothing is left behind in the graph
        return result;
    }
    CAEAUSource* source = NewSource(unit);
    // The size before the push is the position the source is about to take: with two sources held,
    // the new one gets 2.
    source->SetIndex(std::uint32_t(mSources.size()));
    mSources.push_back(source);
    if (mSession->GetClock())
        mSession->SetHostCallbacks(unit, true);
    if (out)
        *out = source;
    return status::ok;
}

Status CAEAUManager::AddSynthSource(const CAComponent& component, CAESynthSource** out)
{
    CAEAUSource* source = nullptr;
    if (Status s = AddSource(component, &source); s != status::ok)
        return s;
    CAESynthSource* synth = AsSynthSource(source);
    if (!synth) {
        // AddSource accepted only the manager's own type, so RemoveSource takes the new node away
        // along with the source.
        RemoveSource(&source);
        return status::generalFailure;
    }
    if (out)
        *out = synth;
    return status::ok;
}

Status CAEAUManager::AddSideChainSource(CAETrack* track, const CAAudioUnit& insert, CAEAUSource** out)
{
    // RemoveSource decides by this type whether the node goes too. An insert of the manager's own
    // type would lose its node to the track when its source was removed.
    if (insert.Desc().componentType == GetComponentType())
        return status::generalFailure;
    if (!track || !insert.IsValid() || track->FindInsert(insert) < 0)
        return status::badArgument;
    CAEAUSource* source = NewSource(insert);
    source->SetIndex(std::uint32_t(mSources.size()));
    // The owner track makes SaveReference write a track and effect index instead of a source
    // index.
    source->SetOwnerTrack(track);
    mSources.push_back(source);
    if (out)
        *out = source;
    return status::ok;
}

// ---------------------------------------------------------------------------
// Removing

Status CAEAUManager::RemoveSource(CAEAUSource** source)
{
    if (!source || !ContainsSource(*source))
        return status::generalFailure;
    // Generators and instruments take their node with them; a side-chain
    // source's unit stays an insert of its track.
    const bool removeNode = (*source)->GetUnit().Desc().componentType == GetComponentType();
    return RemoveSourceInternal(source, removeNode);
}

Status CAEAUManager::RemoveSourceInternal(CAEAUSource** sourcePtr, bool removeNode)
{
    CAEAUSource* source = sourcePtr ? *sourcePtr : nullptr;
    const auto it = std::find(mSources.begin(), mSources.end(), source);
    if (!source || it == mSources.end())
        return status::generalFailure;

    // Copied because the source is deleted before its node is removed.
    const CAAudioUnit unit = source->GetUnit();
    // Kept as a number, since the erase invalidates the iterator. Removing B from A, B, C gives
    // position 1 and C becomes 1; if B's tracks can't be removed, B returns to 1 and C to 2.
    const std::size_t position = std::size_t(it - mSources.begin());
    // Out of the list first: the track mixer refuses to remove tracks of a source
    // the side-chain manager still holds.
    mSources.erase(it);
    Renumber(position);
    if (Status s = source->RemoveAllTracks(); s != status::ok) {
        // Back where it was, with the tracks it still has.
        mSources.insert(mSources.begin() + std::ptrdiff_t(position), source);
        Renumber(position);
        return s;
    }
    // The destructor uses the unit's handle to drop its MIDI mappings, so the node is removed only
    // afterwards.
    delete source;
    if (removeNode)
        mSession->RemoveNode(unit);
    *sourcePtr = nullptr;
    return status::ok;
}

// ---------------------------------------------------------------------------
// Saved form

Status CAEAUManager::RestoreSource(const core::Value* value, CAEAUSource** out)
{
    const core::Dictionary* dict = core::valueCast<core::Dictionary>(value);
    // A value that is not a dictionary is refused in the same way as one without the key.
    const core::Value* unitValue = dict ? dict->get("unit") : nullptr;
    if (!unitValue)
        return CAERestoreRefusal::Reason(status::generalFailure, "a source without \"unit\"");
    CAComponent component;
    if (RestoreComponent(component, unitValue) != status::ok)
        return CAERestoreRefusal::Reason(status::badArgument, "a source's \"unit\" can't be read");

    // These three record how far the restore has got, and `fail` undoes just that much.
    CAAudioUnit unit;
    CAEAUSource* source = nullptr;
    bool appended = false;
    // A failure takes back everything made so far: the source and the node.
    auto fail = [&](Status result) {
        // The source was the last one pushed, so popping the back removes it and no other index
        // changes.
        if (appended)
            mSources.pop_back();
        if (source) {
            source->RemoveAllTracks();
            delete source; // takes the unit's MIDI mappings with it
        } else if (unit.IsValid() && CAEMIDIControllerList::Exists()) {
            // No source exists yet whose destructor would drop mappings registered for this unit,
            // so they are dropped by hand.
            CAEMIDIControllerList::Get().RemoveUnit(unit.GetAudioUnit());
        }
        if (unit.IsValid())
            mSession->RemoveNode(unit);
        return result;
    };

    if (Status s = mSession->AddNode(component.Desc(), unit); s != status::ok)
        return fail(s);
    if (Status s = unit.SetSampleRateAllElements(mSession->GetFormat().mSampleRate); s != status::ok)
        return fail(s);
    // The state goes in before NewSource, so the source is built on a unit that already has its
    // saved settings.
    if (Status s = mSession->RestoreAUState(unit, dict); s != status::ok)
        return fail(s);
    source = NewSource(unit);
    if (!source)
        return fail(status::generalFailure);
    if (core::String* name = dict->get<core::String>("name"))
        source->SetName(name);
    if (Status s = RestoreSourceExtra(source, dict); s != status::ok)
        return fail(s);
    source->SetIndex(std::uint32_t(mSources.size()));
    mSources.push_back(source);
    appended = true;

    // RestoreSources passes null and skips this step. Initialize can fail after the source is in
    // the list, which is the case `appended` covers.
    if (out) {
        if (mSession->IsInitialized())
            if (Status s = unit.Initialize(); s != status::ok)
                return fail(s);
        if (mSession->GetClock())
            mSession->SetHostCallbacks(unit, true);
        *out = source;
    }
    return status::ok;
}

Status CAEAUManager::RestoreSources(const core::Value* value)
{
    const core::Array* array = core::valueCast<core::Array>(value);
    if (!array || !mSources.empty())
        return status::generalFailure;
    // Stops at the first failure; sources restored before it stay in the list. The report counts
    // from one, so element 0 is "source 1".
    for (std::size_t i = 0; i < array->count(); ++i)
        if (Status s = RestoreSource(array->at(i), nullptr); s != status::ok)
            return CAERestoreRefusal::Where(s, "source %zu", i + 1);
    return status::ok;
}

Status CAEAUManager::SaveSources(core::Ref<core::MutableArray>& out) const
{
    if (mSources.empty())
        return status::ok;
    core::Ref<core::MutableArray> array = core::MutableArray::create();
    // Array order is index order, so "source index" values written by SaveReference still fit
    // after RestoreSources.
    for (const CAEAUSource* source : mSources) {
        core::Ref<core::MutableDictionary> dict;
        if (Status s = source->Save(dict, false); s != status::ok) {
            // A failure clears `out`, whereas an empty manager leaves it as it was.
            out = nullptr;
            return s;
        }
        array->append(dict);
    }
    out = std::move(array);
    return status::ok;
}
