#pragma once
// A session mixer with a growing list of effect strips, each feeding one input
// element, besides its fixed input strips (CAEMixer). The track mixer holds the
// tracks, the return mixer the send buses (their returns).
//
// Element numbering every strip and send relies on:
//   track mixer:  track k (position in the strip list) on input k; output 0 the
//                 main mix, output k + 1 send bus k (position in the return
//                 mixer's strip list)
//   return mixer: input 0 the main mix (its one input strip); input k + 1 send
//                 bus k, whose strip's head is track mixer output k + 1
// Removing a strip renumbers the ones after it; a strip whose channel count
// changes moves the channels of those after it (and so the crosspoints of the
// tracks' sends, written anew by ConfigureStrips).
//
// Tracks and buses are added and removed with the output suspended around the
// change (CAESession::SuspendOutput). Main thread only.

#include "engine/CAEMixer.h"
#include "engine/CAEffectStrip.h"
#include "platform/core/Value.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CAETrack;
class CAETrackSource;
class CAEAUSource;
class CAEAudioSource;

class CAEStripMixer : public CAEMixer {
public:
    using CAEMixer::CAEMixer;
    // Removes every strip's MIDI strip-event mappings and deletes the strips in order.
    ~CAEStripMixer() override;

    // A "\n# # " block (the strip's name, or its index) and the dump of every strip.
    void Print(FILE* file) const override;
    // "\t<count> Tracks" / "Send Buses" / "Output Strips".
    void PrintSummary(FILE* file) const override;
    // The strips' sound states, then the unit reset and the input strips' states.
    korvo::Status Reset() override;
    // The strips' sound states, then the input strips'.
    korvo::Status ApplySoundStates() override;

    // Creates a strip from one entry of a saved "strips" array and attaches it.
    virtual korvo::Status NewStrip(const korvo::core::Value* dictionary) = 0;
    // Adds the mixer's own keys to a strip's saved dictionary.
    virtual korvo::Status SaveStripExtra(CAEffectStrip* strip, korvo::core::MutableDictionary& dictionary) const = 0;

    // -- Strips ------------------------------------------------------------------------
    std::uint32_t GetNumberStrips() const { return std::uint32_t(mStrips.size()); }
    // Null when out of range.
    CAEffectStrip* GetStrip(std::uint32_t index) const;
    // The strip when it is a track; null when out of range or not a track.
    CAETrack* GetTrack(std::uint32_t index) const;
    bool ContainsStrip(const CAEffectStripBase* strip) const;
    // Position in the strip list; -1 when not in the mixer.
    std::int32_t IndexOfStrip(const CAEffectStripBase* strip) const;
    // The first strip whose head element is the value (a send bus's return strip
    // by its track mixer output), or null.
    CAEffectStrip* GetStripForHeadElement(std::uint32_t element) const;
    // The positions of the first track insert that is the unit; walks the strips
    // while they are tracks. False when none.
    bool FindInsert(const CAAudioUnit& unit, std::int32_t* stripIndex, std::uint32_t* insertIndex) const;
    // While the graph is initialised, every strip's Configure in order; the first
    // failure is returned. Sends whose crosspoints have moved since they were
    // last written are silenced at their old ones first (SilenceMovedSends).
    korvo::Status ConfigureStrips();
    // How many strips the mixer's passes of ConfigureStrips have configured
    // since it was made: what an edit cost the other strips.
    std::uint64_t GetStripsConfigured() const { return mStripsConfigured; }

    // -- Solo -----------------------------------------------------------------------------
    // False unless this is the session's track mixer; then whether any strip is soloed.
    bool IsAnyStripSoloed() const;
    // The same as the last solo change on the main thread left it; any thread.
    bool WasAnyStripSoloed() const { return mAnySoloed.load(std::memory_order_relaxed); }
    // Called by a strip before it stores its new solo flag: sets every strip's
    // audible flag and switches the mixer inputs to follow.
    korvo::Status SetSolo(CAEffectStrip* strip, bool on);
    // After a restore: every strip audible when soloed (while any is soloed), else
    // when not muted. Stops at the first failure.
    korvo::Status ApplySoloStates();

    // -- Tracks -----------------------------------------------------------------------------
    // A new track on the source's output element, appended and named "Track <n>".
    // -10861 when that element already feeds something.
    korvo::Status AddTrack(CAETrackSource* source, std::uint32_t element, CAETrack** out);
    // Gives the source unit `count` output elements of those channel counts and
    // adds a track on each; -1 when a count exceeds the session's maximum.
    korvo::Status AddTracksForSource(CAETrackSource* source, std::uint32_t count, const std::uint32_t* channelCounts,
                                     CAETrack** tracks);
    // -1 when the element's channel count can't be read or exceeds the maximum.
    korvo::Status AddTrackForSourceElement(CAETrackSource* source, std::uint32_t element, CAETrack** out);
    // A track on a new device audio source of those device input channels; -1
    // when too wide, -50 without device input.
    korvo::Status AddDeviceInputTrack(std::uint32_t startChannel, std::uint32_t numChannels, CAETrack** out,
                                      CAEAudioSource** sourceOut = nullptr);
    // A generator or instrument with its tracks, from an AU-strip dictionary.
    korvo::Status AddAUStrip(const korvo::core::Value* auStrip, CAEAUSource** out);
    // Attaches a track again on a source element: on its current input element
    // when `keepInput` (its sound state re-applied), else appended.
    korvo::Status ReattachTrack(CAETrack* track, CAETrackSource* source, std::uint32_t element, bool keepInput);
    // -1 for a track fed by a side-chain source (those go with their insert);
    // else DetachTrack.
    korvo::Status RemoveTrack(CAETrack* track);
    // Takes the track off its source and out of the mixer and deletes it. Its
    // sends are silenced first, so that no track renumbered into its channels
    // inherits them.
    korvo::Status DetachTrack(CAETrack* track);

    // -- Send buses ---------------------------------------------------------------------------
    // Removes a send bus's strip, every track's sends to it and its track mixer
    // output; the buses after it are renumbered. -1 for a strip not in the
    // mixer, -50 for a track (RemoveTrack).
    korvo::Status RemoveStrip(CAEffectStrip* strip);

    // -- Primitives -------------------------------------------------------------------------
    // Feeds the strip from (source, sourceElement) into the input element, or
    // appends it when `inputElement` is -1. On a failure the strip stays the
    // caller's.
    korvo::Status AttachStrip(CAEffectStripBase* strip, const CAAudioUnit& source, std::uint32_t sourceElement,
                              std::int32_t inputElement);
    // Removes the strip's inserts, deletes it and renumbers the rest. With a
    // source unit (the track mixer, for a send bus) that unit loses the
    // strip's output element. -1 when the strip is not in the mixer.
    korvo::Status DetachStrip(CAEffectStripBase* strip, const CAAudioUnit* sourceUnit);

    // -- Dictionary form -----------------------------------------------------------------------
    // {"strips": [strip dictionaries]}, or an empty dictionary without strips.
    korvo::Status Save(korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    // -1 for a value that is not a dictionary or a mixer that has strips.
    korvo::Status Restore(const korvo::core::Value* dictionary);

    // Every MIDI controller drops its strip-event mappings of the strip.
    static void RemoveStripEventMappings(CAEffectStripBase* strip);

protected:
    // The word the summary prints after the strip count.
    virtual const char* StripKindName() const { return "Output Strips"; }
    std::vector<CAEffectStrip*> mStrips;

private:
    // Before the sends are written anew: every track's send whose track input
    // channels or bus output channels are not those it was last written at
    // (the input elements start at `inputStarts`) has its old crosspoints
    // zeroed; a track whose new place can't be told has all its sends zeroed.
    void SilenceMovedSends(const std::vector<std::uint32_t>& inputStarts);

    std::atomic<bool> mAnySoloed{false};
    std::uint64_t mStripsConfigured = 0;
};
