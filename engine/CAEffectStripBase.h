#pragma once
// One strip of the console as the engine sees it: a chain of insert units
// between a head (the unit and output element feeding the strip) and a tail
// (the matrix mixer and input element the strip feeds). The strip keeps the
// session's graph wired head -> insert 0 -> ... -> last insert -> tail at all
// times and adjusts formats and channel counts along the chain whenever an
// insert is added, removed, replaced or moved, or the channel count entering
// the strip changes.
//
//   CAEffectStripBase strip(session, sourceUnit, 0);   // a mixer attaches it (SetTail)
//   strip.InsertEffect(0, CAComponent(reverb), 2);      // stereo in and out
//   strip.InsertEffect(0, CAComponent(widener), 1, 2);  // mono to stereo in front
//   strip.MoveInsert(1, 0);
//   strip.RemoveInsert(0);
//
// Status codes: -1 (no such insert, or no head/tail), -2 (a move would change
// the channel count), -50 (bad index or channel count), -10868 (an insertion
// whose channel counts do not fit), 10000 + k (insert k cannot take the
// channel count a change would give it). Checks that can refuse run before the
// graph is touched, so a refused edit leaves strip and graph as they were.
//
// Main thread only: every operation may reshape the graph. The one exception
// is ApplySoundState, which the MIDI thread may reach through controller
// actions: it writes only the mixer's (atomic) enable parameter there and
// leaves the report to the MIDI controllers to the main thread.

#include "engine/utility/CAAudioChannelLayout.h"
#include "engine/utility/CAAudioUnit.h"
#include "engine/utility/CAComponent.h"
#include "platform/app/MainThread.h"
#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;
class CFDictionaryWrapper;
class UnitConnectionInfo;

class CAEffectStripBase {
public:
    static constexpr std::uint32_t kNoElement = 0xFFFFFFFFu;
    // Refusal codes are kRefusalBase + the index of the refusing insert.
    static constexpr korvo::Status kRefusalBase = 10000;
    // MoveInsert: the unit would change the channel count at its new place.
    static constexpr korvo::Status kMoveChangesChannels = -2;
    // The most inserts a strip holds (what the console shows); one more is
    // refused with -50, and so is a saved strip with more.
    static constexpr std::uint32_t kMaxInserts = 60;

    // What a side-chain edit remembers between its two halves.
    struct PreviousSoundState {
        std::int32_t index = -1; // the insert under edit
        bool sounding = false;   // whether the strip was heard when the edit began
    };

    // A strip fed by output element `headElement` of `head`; not attached to a mixer.
    CAEffectStripBase(CAESession* session, const CAAudioUnit& head, std::uint32_t headElement);
    // A strip without head (a restore supplies it).
    explicit CAEffectStripBase(CAESession* session);
    CAEffectStripBase(const CAEffectStripBase&) = delete;
    CAEffectStripBase& operator=(const CAEffectStripBase&) = delete;

    // -- Virtual operations ----------------------------------------------------------
    // Recomputes what depends on the strip's place on its mixer and its layout (0 here).
    virtual korvo::Status Configure() { return korvo::status::ok; }
    // Whether the strip should be heard (always here).
    virtual bool IsSounding() const { return true; }
    // Drops the MIDI mappings of the inserts; the nodes must be gone from the graph
    // already (RemoveAllInserts, or the mixer's removal of the strip).
    virtual ~CAEffectStripBase();
    // Class-specific keys of the strip dictionary (none here).
    virtual korvo::Status SaveExtra(CFDictionaryWrapper& dictionary, bool auStripForm) const
    {
        return korvo::status::ok;
    }
    virtual korvo::Status RestoreExtra(const CFDictionaryWrapper& dictionary, bool auStripForm)
    {
        return korvo::status::ok;
    }
    // Class-specific debug text (a newline here).
    virtual void PrintExtra(FILE* file) const;
    // Makes the graph follow IsSounding: the head's output enable (matrix-mixer
    // parameter 1, output scope, head element) becomes 1 or 0; on success the
    // inserts are reported active (sounding and running) or not to the MIDI
    // controllers. Safe on the MIDI thread (the report then goes to the main thread).
    virtual korvo::Status ApplySoundState();
    // Latency in seconds of what feeds the strip (0 here).
    virtual double GetSourceLatency() const { return 0.0; }

    // -- Construction and wiring --------------------------------------------------------
    CAESession* GetSession() const { return mSession; }
    // The mixers call this when they attach the strip.
    void SetTail(const CAAudioUnit& unit, std::uint32_t element);
    // -1 when that handle holds no unit.
    korvo::Status GetTail(CAAudioUnit* unit, std::uint32_t* element) const;
    korvo::Status GetHead(CAAudioUnit* unit, std::uint32_t* element) const;
    std::uint32_t GetHeadElement() const { return mHeadElement; }
    std::uint32_t GetTailElement() const { return mTailElement; }
    // Replaces the head unit, then SetHeadElement(element).
    korvo::Status SetHead(const CAAudioUnit& unit, std::uint32_t element);
    // Feeds the strip from another output element of the head, re-channelling the
    // chain when its count differs; the old element is kept on failure.
    korvo::Status SetHeadElement(std::uint32_t element);
    // Moves the strip to another input element of the tail; unchanged on failure.
    korvo::Status SetTailElement(std::uint32_t element);
    // Disconnects the input of the strip's first unit (insert 0, or the tail);
    // no graph update.
    void DisconnectInput();
    // Channel count of the head's output at the head element.
    korvo::Status GetSourceNumberChannels(std::uint32_t* channels) const;

    // -- Inserts -----------------------------------------------------------------------
    // A new insert at the index (appended when the index is beyond the end).
    korvo::Status InsertEffect(std::uint32_t index, const CAComponent& component, std::uint32_t inChannels,
                               std::uint32_t outChannels);
    korvo::Status InsertEffect(std::uint32_t index, const CAComponent& component, std::uint32_t channels);
    // Channel counts from the low 16 bits of the layouts' tags; the layouts are set on the unit.
    korvo::Status InsertEffect(std::uint32_t index, const CAComponent& component, const korvo::ChannelLayout* inLayout,
                               const korvo::ChannelLayout* outLayout, std::uint32_t inLayoutSize,
                               std::uint32_t outLayoutSize);
    korvo::Status InsertEffect(std::uint32_t index, const CAComponent& component, std::uint32_t inChannels,
                               const korvo::ChannelLayout* outLayout, std::uint32_t outLayoutSize);
    korvo::Status InsertEffect(std::uint32_t index, const CAComponent& component, const korvo::ChannelLayout* inLayout,
                               std::uint32_t outChannels, std::uint32_t inLayoutSize);
    // A new unit of the component in place of the insert, with its channel counts.
    // On failure the old insert stays wired and no new node is left behind.
    korvo::Status ReplaceInsert(std::uint32_t index, const CAComponent& component);
    korvo::Status RemoveInsert(std::uint32_t index);
    // Dry run of RemoveInsert's channel check.
    korvo::Status CanRemoveInsert(std::uint32_t index) const;
    // Removes every insert; with `reconfigure` the chain is re-channelled to the head's count.
    korvo::Status RemoveAllInserts(bool reconfigure);
    // Moves an insert that keeps the channel count; appended when `to` is beyond the end.
    korvo::Status MoveInsert(std::uint32_t from, std::uint32_t to);
    std::uint32_t GetNumberInserts() const { return std::uint32_t(mInserts.size()); }
    // The insert at the index, null at or beyond the end.
    CAAudioUnit* GetInsert(std::uint32_t index);
    const CAAudioUnit* GetInsert(std::uint32_t index) const;
    // Index of the insert whose handle equals the unit, or -1.
    std::int32_t FindInsert(const CAAudioUnit& unit) const;
    // Resets each insert in order, stopping at the first error.
    korvo::Status ResetInserts();
    // Same number of inserts with equal type, subtype and manufacturer, in order.
    bool HasSameInserts(const CAEffectStripBase& other) const;

    // -- Channel counts, layout, latency ------------------------------------------------
    // -50 above the session's channel maximum; else whether the chain can take the count.
    korvo::Status CanSetNumberChannels(std::uint32_t channels) const;
    // Re-targets the whole strip to a channel count entering it.
    korvo::Status SetNumberChannels(std::uint32_t channels, bool tailAlreadyDisconnected);
    // Carries the session's first surround layout into the chain and keeps the
    // layout leaving the chain; true when that layout changed.
    bool UpdateLayouts();
    // Sum of the inserts' latencies and the source's, in frames; reports a change to the session.
    // Done after every change of the chain and after a restore, and again by the
    // session whenever one of the units reports another latency or the rate
    // changes (CAESession::UpdateStripLatencies).
    void UpdateStripLatency();
    std::uint32_t GetLatency() const { return mLatency; }
    const CAAudioChannelLayout& GetLayout() const { return mLayout; }

    // -- Name and user data (held with one reference; null clears) ------------------------
    void SetName(korvo::core::String* name);
    korvo::core::String* GetName() const { return mName.get(); }
    void SetUserData(korvo::core::MutableDictionary* userData);
    korvo::core::MutableDictionary* GetUserData() const { return mUserData.get(); }

    // -- Dictionary form ----------------------------------------------------------------
    // The strip dictionary (a new dictionary for the caller) and its restore into
    // an empty strip.
    korvo::Status Save(korvo::core::Ref<korvo::core::MutableDictionary>& out, bool auStripForm) const;
    korvo::Status Restore(const korvo::core::Value* dictionary, bool auStripForm);
    // The AU-strip dictionary: the file form when asFile, else the one-track form.
    korvo::Status CopyAUStripDictionary(korvo::core::Ref<korvo::core::Dictionary>& out, bool asFile) const;
    // Loads the first strip of an AU-strip dictionary into a strip without
    // inserts: its chain and sends; the strip keeps its own name.
    korvo::Status LoadAUStrip(const korvo::core::Value* dictionary);

    // Reports each insert active or not to the MIDI controllers (nothing when there
    // are none). Main thread.
    void ReportSoundingToMIDI(bool sounding);

    // -- Side chains --------------------------------------------------------------------
    // The chain runs through element 0 of every insert; further input elements
    // can be fed from device input channels, further output elements can feed
    // tracks of their own (the insert is then a side-chain source). Each takes an
    // insert of this strip and answers -50 for any other unit.
    //
    // A new list of the device channels feeding the insert's input elements 1 and up.
    korvo::Status GetInputSideChains(const CAAudioUnit& unit, UnitConnectionInfo** out) const;
    // A new list of the tracks fed by the insert's output elements.
    korvo::Status GetOutputSideChains(const CAAudioUnit& unit, UnitConnectionInfo** out) const;
    // Feeds device input channels [start, start + count) into an input element
    // (not 0) of the insert. -50, taking nothing, for element 0, an element
    // already fed, a session without device input or a count other than the
    // element's. Restoring, channels the device lacks are kept as a silent
    // source (as a strip's device input is), where otherwise they are refused.
    korvo::Status ConnectDeviceInputToInsert(const CAAudioUnit& unit, std::uint32_t element,
                                             std::uint32_t startChannel, std::uint32_t numChannels,
                                             bool restoring = false);
    // Removes what feeds an input element (not 0) of the insert (a device
    // source goes back to the input manager); -50 when nothing does.
    korvo::Status DisconnectInputSideChain(const CAAudioUnit& unit, std::uint32_t element);
    // Removes the track fed by an output element (not 0) of the insert.
    korvo::Status RemoveOutputSideChain(const CAAudioUnit& unit, std::uint32_t element);
    // First half of a change of the insert's elements: silences the strip on its
    // mixer while the graph runs (waiting kSideChainEditSilence for the silence to
    // reach the output) and takes the insert out of the graph.
    korvo::Status BeginSideChainEdit(const CAAudioUnit& unit);
    // Second half, for the insert begun: puts it back between its neighbours,
    // connects the given side chains (either list may be null) and lets the strip
    // sound again as its current state says. -50 for another unit, -1 when its
    // element-0 counts no longer fit its neighbours or a list holds entries of
    // the wrong kind. On a failure whatever can be reconnected is: when the
    // insert can't go back, its neighbours are joined around it if their counts
    // agree (the insert stays in the strip, out of the signal path), and the
    // failure is returned.
    korvo::Status EndSideChainEdit(const CAAudioUnit& unit, const UnitConnectionInfo* inputs,
                                   const UnitConnectionInfo* outputs);
    // Graph connections into the unit, minus one (0: fed by the chain only).
    std::uint32_t CountSideChainInputs(const CAAudioUnit& unit) const;
    // How long BeginSideChainEdit waits after silencing a running strip.
    static constexpr std::chrono::milliseconds kSideChainEditSilence{70};

    void Print(FILE* file) const;

protected:
    // Upstream of position p: insert p-1, or the head at its element.
    void GetUpstream(std::uint32_t position, CAAudioUnit& unit, std::uint32_t& element) const;
    // Downstream of position p: insert p, or the tail at its element.
    void GetDownstream(std::uint32_t position, CAAudioUnit& unit, std::uint32_t& element) const;
    // Channels leaving upstream of p / entering downstream of p.
    korvo::Status GetUpstreamChannels(std::uint32_t position, std::uint32_t& channels) const;
    korvo::Status GetDownstreamChannels(std::uint32_t position, std::uint32_t& channels) const;
    // The canonical format (32-bit float, non-interleaved) at the session's rate.
    CAStreamBasicDescription CanonicalFormat(std::uint32_t channels) const;

    // Every form of InsertEffect ends here (layouts may be null).
    korvo::Status InsertEffectWith(std::uint32_t index, const CAComponent& component, std::uint32_t in,
                                   std::uint32_t out, const korvo::ChannelLayout* inLayout, std::uint32_t inLayoutSize,
                                   const korvo::ChannelLayout* outLayout, std::uint32_t outLayoutSize);
    // The neighbours of a new insert at p: upstream must give `in` channels
    // (else -10868); flags whether the next insert or the tail expects another count.
    korvo::Status CheckInsertNeighbours(std::uint32_t position, std::uint32_t in, std::uint32_t out,
                                        bool& nextDiffers, bool& tailDiffers) const;
    // Dry run: can the inserts from `start` on take `channels` entering them.
    korvo::Status CanPropagateChannels(std::uint32_t start, std::uint32_t channels, bool& reachesTail) const;
    // Applies that walk, reconnecting each insert it touches.
    korvo::Status PropagateChannels(std::uint32_t start, std::uint32_t channels, bool tailChanges, bool& tailMarked,
                                    bool& suspended);
    // Gives one insert a new channel configuration (or checks that it could);
    // the refusal code of the insert on failure.
    korvo::Status SetInsertChannels(const CAAudioUnit& unit, std::uint32_t in, std::uint32_t out, bool apply) const;
    // Elements 1 and up: canonical formats with `in` (input scope) / `out` channels.
    korvo::Status SetExtraElementFormats(CAAudioUnit& unit, std::uint32_t in, std::uint32_t out) const;
    // Sets the format leaving the last unit on the tail's input and connects it; no update.
    korvo::Status ReconnectTail();
    // The same on tail input `element`; with `replace`, what fed that input is
    // disconnected just before the connection is made.
    korvo::Status ConnectTailInput(std::uint32_t element, bool replace);
    // Sets that format on the tail's input, uninitialising the tail around it.
    korvo::Status ReconfigureTailInput();
    // Sets the bus layout as the unit's output layout when it offers layouts and has its count.
    bool ApplyBusLayoutToOutput(CAAudioUnit& unit, const CAAudioChannelLayout& busLayout);
    // Clears host callbacks, MIDI mappings and side chains of a unit leaving the strip.
    void DetachUnit(const CAAudioUnit& unit);
    // Refusal code for a unit (k = its index, 0 when it is not an insert).
    korvo::Status RefusalFor(const CAAudioUnit& unit) const;

    CAESession* mSession;
    CAAudioUnit mHead;
    CAAudioUnit mTail;
    std::uint32_t mHeadElement = 0;
    std::uint32_t mTailElement = kNoElement;
    std::uint32_t mLatency = 0;
    std::vector<CAAudioUnit> mInserts;
    korvo::core::Ref<korvo::core::String> mName;
    korvo::core::Ref<korvo::core::MutableDictionary> mUserData;
    CAAudioChannelLayout mLayout{static_cast<const korvo::ChannelLayout*>(nullptr)};
    PreviousSoundState mPreviousSoundState;
    // Ties calls queued for the main thread (from the MIDI thread) to the strip.
    korvo::app::LifetimeGuard mLifetime;
};
