#pragma once
// A session's manager of unit sources. The generator manager ('augn') and the
// side-chain manager are CAEAUManagers, the synth manager a CAESynthManager
// ('aumu'). A manager adds the unit's graph node, creates and numbers the
// sources (a source's index is its position here), removes them, and saves and
// restores its list ("au source list", "synth list").
//
// Main thread only.

#include "engine/utility/CAComponent.h"
#include "engine/utility/CAComponentDescription.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;
class CAEAUSource;
class CAESynthSource;
class CAETrack;
class CAAudioUnit;

class CAEAUManager {
public:
    explicit CAEAUManager(CAESession* session) : mSession(session) {}
    CAEAUManager(const CAEAUManager&) = delete;
    CAEAUManager& operator=(const CAEAUManager&) = delete;
    // Deletes every source in order; graph nodes are left to the graph.
    virtual ~CAEAUManager();

    // The component type of the units it creates.
    virtual OSType GetComponentType() const { return componentType::generator; }
    // A source of this manager's class on the unit.
    virtual CAEAUSource* NewSource(const CAAudioUnit& unit);
    // Reads the class's own keys of a saved source; nothing here.
    virtual korvo::Status RestoreSourceExtra(CAEAUSource* source, const korvo::core::Dictionary* dict);

    // A node for the component and a source on it, appended. -1 for a component
    // of another type; graph failures are returned (no node left behind).
    korvo::Status AddSource(const CAComponent& component, CAEAUSource** out);
    // AddSource whose source must be a CAESynthSource (-1 otherwise).
    korvo::Status AddSynthSource(const CAComponent& component, CAESynthSource** out);
    // A source on an insert of the track (no node added); its owner is the track.
    // -1 for a unit of the manager's own type, -50 for a unit that is not one of
    // the track's inserts.
    korvo::Status AddSideChainSource(CAETrack* track, const CAAudioUnit& insert, CAEAUSource** out);
    // Removes the source with its tracks; its node goes too when the unit is of
    // the manager's own type (not for side-chain sources, whose unit stays an
    // insert). -1 for a source it does not hold.
    korvo::Status RemoveSource(CAEAUSource** source);
    // The source leaves the list (later indices go down) before its tracks are
    // removed; when a track removal fails the source is put back where it was,
    // with its index, and the failure returned. Otherwise the source is deleted,
    // its node removed when asked, and the pointer cleared.
    korvo::Status RemoveSourceInternal(CAEAUSource** source, bool removeNode);

    // A source from its saved dictionary: "unit" (-1 missing, -50 unreadable), a
    // node, the unit's state, "name" and the class's keys. With `out` (a strip
    // added to an open document) the unit is initialised when the graph is and
    // given the clock's callbacks. A failure leaves no node and no source behind.
    korvo::Status RestoreSource(const korvo::core::Value* dict, CAEAUSource** out);
    // Every element of a saved array, in order: -1 unless the manager is empty
    // and the value is an array; the first failure is returned.
    korvo::Status RestoreSources(const korvo::core::Value* array);
    // A new array of the sources' dictionaries; 0 with `out` untouched when the
    // manager is empty.
    korvo::Status SaveSources(korvo::core::Ref<korvo::core::MutableArray>& out) const;

    std::uint32_t GetNumberSources() const { return std::uint32_t(mSources.size()); }
    // Null when out of range.
    CAEAUSource* GetSource(std::uint32_t index) const;
    // The same (every source here is a CAEAUSource).
    CAEAUSource* GetAUSource(std::uint32_t index) const;
    // The source whose unit is that unit, or null.
    CAEAUSource* FindSourceForUnit(const CAAudioUnit& unit) const;
    bool ContainsSource(const CAEAUSource* source) const;

    // Every source's dump, in order; nothing when empty.
    void Print(FILE* file) const;

protected:
    // Renumbers every source from `from` on to its position.
    void Renumber(std::size_t from);

    CAESession* mSession;
    std::vector<CAEAUSource*> mSources;
};
