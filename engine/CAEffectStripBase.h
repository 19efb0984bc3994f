#pragma once
// One strip of the console as the engine sees it: a chain of insert units
// between a head (the unit and output element feeding the strip) and a tail
// (the matrix mixer and input element the strip feeds).
//
// This is the part of the strip that the session and its mixers need today:
// head and tail, the sound state written to the head's output enable, and the
// debug print. The insert chain (insertion, removal, channel propagation,
// layouts, latency) and the dictionary form are still to come; a strip holds no
// inserts yet.
//
// Main thread only.

#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;

class CAEffectStripBase {
public:
    static constexpr std::uint32_t kNoElement = 0xFFFFFFFFu;

    // A strip fed by output element `headElement` of `head`; not attached to a mixer.
    CAEffectStripBase(CAESession* session, const CAAudioUnit& head, std::uint32_t headElement);
    // A strip without head (a restore supplies it).
    explicit CAEffectStripBase(CAESession* session);
    CAEffectStripBase(const CAEffectStripBase&) = delete;
    CAEffectStripBase& operator=(const CAEffectStripBase&) = delete;

    // Recomputes what depends on the strip's place on its mixer (0 here).
    virtual korvo::Status Configure() { return korvo::status::ok; }
    // Whether the strip should be heard (always here).
    virtual bool IsSounding() const { return true; }
    virtual ~CAEffectStripBase();
    // Class-specific debug text (a newline here).
    virtual void PrintExtra(FILE* file) const;
    // Makes the graph follow IsSounding: the head's output enable (matrix-mixer
    // parameter 1, output scope, head element) becomes 1 or 0.
    virtual korvo::Status ApplySoundState();
    // Latency in seconds of what feeds the strip (0 here).
    virtual double GetSourceLatency() const { return 0.0; }

    CAESession* GetSession() const { return mSession; }

    // The mixers call this when they attach the strip.
    void SetTail(const CAAudioUnit& unit, std::uint32_t element);
    // -1 when that handle holds no unit.
    korvo::Status GetTail(CAAudioUnit* unit, std::uint32_t* element) const;
    korvo::Status GetHead(CAAudioUnit* unit, std::uint32_t* element) const;
    std::uint32_t GetHeadElement() const { return mHeadElement; }
    std::uint32_t GetTailElement() const { return mTailElement; }

    // Disconnects the input of the strip's first unit (insert 0, or the tail);
    // no graph update.
    void DisconnectInput();

    std::uint32_t GetNumberInserts() const { return std::uint32_t(mInserts.size()); }
    // The insert at the index, null at or beyond the end.
    CAAudioUnit* GetInsert(std::uint32_t index);
    // Removes every insert (none can be held yet).
    korvo::Status RemoveAllInserts(bool reconfigure);

    // The strip dictionary (a new dictionary for the caller) and its restore into
    // an empty strip; with no chain yet the dictionary holds nothing. Restore
    // answers -1 for a value that is not a dictionary.
    korvo::Status Save(korvo::core::Ref<korvo::core::MutableDictionary>& out, bool auStripForm) const;
    korvo::Status Restore(const korvo::core::Value* dictionary, bool auStripForm);

    void Print(FILE* file) const;

protected:
    CAESession* mSession;
    CAAudioUnit mHead;
    CAAudioUnit mTail;
    std::uint32_t mHeadElement = 0;
    std::uint32_t mTailElement = kNoElement;
    std::uint32_t mLatency = 0;
    std::vector<CAAudioUnit> mInserts;
};
