#pragma once
// A track: one channel strip of a bus in the console. A track holds no audio
// state of its own; it keeps a plain pointer to one engine strip (owned by the
// engine's mixer) and forwards every edit to it, so the engine is the one owner
// of volume, mute, solo, pan, inserts and names. The model adds the active flag,
// the colour and the notifications that keep the views in step
// (Sources/Model/Document/ModelNotifications.h).
//
//   auto track = ...;                                  // made by its bus's kind
//   track->addInsertEffect(entry, 0, 2, 2);           // insert or replace slot 0
//   track->setPan(-1.0f);                              // hard left
//   bus->removeTrackAtIndex(bus->columnOfTrack(track.get()));
//
// Subclasses: OutputTrack (the outputs of the output bus); the input, send and
// side-chain kinds derive here too. Without a strip (output tracks, and every
// track after removeFromSession) setters do nothing and getters answer neutral
// values (volume 0, width 1.0, latency the largest unsigned value, -1 for the
// output-bus queries).
//
// Removal runs from the model to the engine: "KRV_TrackWillBeRemovedNotification"
// first (observers detach while the engine strip still exists), then the
// track's sends, then the engine strip; the pointer is cleared only once the
// engine has let the strip go.
//
// Threads: main thread only. Notifications are posted synchronously.

#include "Sources/Model/Document/QuilletUtilities.h"
#include "platform/core/Color.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Bus;
class CAAudioUnit;
class CAEffectStrip;
class CAEffectStripBase;
class KRVComponentWrapper;

class Track : public std::enable_shared_from_this<Track> {
public:
    // Plain track of the bus, active.
    static std::shared_ptr<Track> initWithOwner(Bus* owner);
    explicit Track(Bus* owner);
    virtual ~Track();
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // --- name and owner
    // The strip's name; nothing without strip.
    virtual std::optional<std::string> name() const;
    // Renames the strip when the name differs, then posts
    // "KRV_TrackNeedsUpdateNotification" (the track) and
    // "KRV_SourceNameChangedNotification" (the document); nothing without strip.
    virtual void setName(const std::string& name);
    Bus* ownerBus() const { return mOwnerBus; }
    void setOwnerBus(Bus* bus) { mOwnerBus = bus; }

    // --- colour
    // The track's own colour, else its bus's.
    korvo::core::Color color() const;
    // Posts "KRV_TrackColorWasUpdatedNotification" with no object.
    void setColor(std::optional<korvo::core::Color> color);
    bool hasOwnColor() const { return mColor.has_value(); }

    // --- level and state
    virtual std::int64_t numChannels() const { return 0; }
    // Level and peak (dB) of the strip on one output channel of its mixer; false
    // without strip or on an engine error.
    virtual bool getMeterValuesForChannel(std::uint32_t channel, double* level, double* peak) const;
    // The strip's latency in frames; the largest value without strip.
    virtual std::uint64_t trackLatency() const;
    // Linear gain (a fader position v gives the gain v * v); 0 / nothing here.
    virtual float volume() const { return 0.0f; }
    virtual void setVolume(float) {}
    // The model's mute flag (subclasses also mute the engine).
    virtual void mute(bool muted) { mIsMuted = muted; }
    virtual bool isMuted() const { return mIsMuted; }
    virtual void solo(bool) {}
    virtual bool isSolo() const { return false; }

    // Switches the track and keeps its bus in step: the bus goes inactive only
    // when all of its tracks are, and an inactive bus comes on (alone) when one
    // of its tracks does. Posts "KRV_BusActivationChangedNotification".
    virtual void setActive(bool active);
    // Stores the flag (subclasses also switch the engine).
    virtual void _setActive(bool active);
    // The stored flag while the owner bus is active; false while it is not.
    bool isActive() const;

    // Short text shown on the strip; nothing here.
    virtual std::optional<std::string> marker() const { return std::nullopt; }
    // The engine strip that carries the inserts.
    virtual CAEffectStripBase* effectStrip() const;
    // The track's own engine strip (null for output tracks and after removal).
    CAEffectStrip* trackObject() const { return mTrackObject; }

    // --- removal
    // Posts "KRV_TrackWillBeRemovedNotification", lets the sends go, then takes
    // the strip out of its mixer (a track from the track mixer, any other strip
    // from the return mixer of the owner bus's master bus). The strip pointer
    // is cleared when that worked or there was no strip; on an engine refusal
    // it is kept, the refusal logged and answered.
    virtual korvo::Status removeFromSession();
    void _sendRemovalNotification();

    // --- user data kept in the strip
    // Stores the colour in the strip's user data under "track color".
    void saveUserInfo();
    // Stores the value under the key in the strip's user data (made when the
    // strip has none); logs and does nothing without strip.
    void _addTrackObject(korvo::core::Ref<korvo::core::Value> value, const std::string& key);
    // Borrowed; null without strip, user data or key.
    korvo::core::Value* _trackObjectForKey(const std::string& key) const;
    // {"track name", "track color"}.
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const;
    // "track color" and "track name" (a name takes effect only on a track that
    // has a strip); "owner" is not read here: the caller adds the track to its bus.
    void initFromDictionary(const korvo::core::Dictionary& dictionary);

    // --- pan (azimuth -1 .. 1 left to right)
    void setPan(float azimuth);
    void setPan(float azimuth, float distance, float elevation);
    float pan() const { return azimuth(); }
    float azimuth() const;
    float distance() const;
    float elevation() const;
    void setPanAngleWidth(float width);
    void setPanAngle(float angle) { setPanAngleWidth(angle); }
    float panAngleWidth() const;
    float panAngle() const;
    void setPanBypassed(bool bypassed);
    bool isPanBypassed() const;

    // --- output buses of the session (the strip's panner)
    bool isOutputBusInUse(std::uint32_t index) const;
    std::int64_t numOutputBusesInUse() const;
    // The panner bus with the most channels (the first on ties); -1 when none.
    std::int64_t maxOutputBus() const;
    std::int64_t maxOutputBusInUse() const;
    // The session output's bus has constrained panning.
    bool isOutputConstrainedForTrackAtIndex(std::uint32_t index) const;

    // --- insert slots (through effectStrip, so output tracks have them too)
    std::int64_t insertEffectsCount() const;
    // The strip's handle of the insert; null without strip, for a negative or
    // past-the-end index.
    CAAudioUnit* insertEffectAtIndex(std::int64_t index) const;
    // "<unit name> (<slot from 1>)"; nothing for an empty slot.
    std::optional<std::string> insertEffectNameAtIndex(std::int64_t index) const;
    std::optional<std::string> nameOfInsertEffect(const CAAudioUnit& unit) const;
    // A new unit of the entry at the index. -1 without strip (nothing done);
    // the engine's status otherwise. Posts "KRV_EffectNeedsUpdateNotification"
    // (and "KRV_MIDIEffectChangedNotification" for a unit that takes MIDI).
    korvo::Status insertEffect(const KRVComponentWrapper& entry, std::int64_t index, std::int64_t inChannels,
                               std::int64_t outChannels);
    // At or past the last insert: insertEffect. On an occupied slot:
    // "KRV_EffectWillBeRemovedNotification" for the old unit, then the engine
    // replaces it (keeping its channel counts); the same notifications as
    // insertEffect on success. -1 without strip.
    korvo::Status addInsertEffect(const KRVComponentWrapper& entry, std::int64_t index, std::int64_t inChannels,
                                  std::int64_t outChannels);
    korvo::Status moveInsertEffectAtIndex(std::int64_t from, std::int64_t to);
    // The unit at `from` has the channel counts of the one it would take the place of.
    bool canMoveInsertEffectAtIndex(std::int64_t from, std::int64_t to) const;
    // True when the insert was removed. An insert that a later insert's side
    // chain keeps in place is refused with an alert naming both.
    bool removeInsertEffectAtIndex(std::int64_t index);
    bool supportsBypassAtIndex(std::int64_t index) const;
    bool insertEffectIsBypassedAtIndex(std::int64_t index) const;
    // Posts "KRV_BypassEffectChangedNotification"; nothing when the bypass
    // property can't be read.
    void insertEffectSetBypassed(bool bypassed, std::int64_t index);

protected:
    // Lets the track's sends go; called after the removal notification and
    // before the engine strip goes (nothing here: input tracks have sends).
    virtual void _removeSends() {}
    // The document of the owner bus, or null.
    const void* documentIdentity() const;

    CAEffectStrip* mTrackObject = nullptr; // owned by the engine's mixer
    std::optional<korvo::core::Color> mColor;
    Bus* mOwnerBus = nullptr;               // weak
    bool mIsActive = true;
    bool mIsMuted = false;
};
