#pragma once
// A patch: a named set of the document's input buses and tracks that are
// switched on together. Members are compared by identity, never by name.
//
//   KRVPatch patch("Drums");
//   patch.addSourceToPatch(PatchSource(bus.get()));      // drops the bus's own tracks
//   patch.isSourceInPatch(PatchSource(track.get()));      // true: its bus is a member
//
// Membership rules: a member bus stands for all its tracks; a bus and one of
// its tracks are never members together; an input track that is not fed by
// device input (instrument, generator and side-chain tracks) is never a member
// on its own: asking for it makes its bus a member.
//
// Threads: main thread only.

#include <string>
#include <vector>

class Bus;
class Track;

// A bus or a track that patches may hold.
struct PatchSource {
    Bus* bus = nullptr;
    Track* track = nullptr;

    PatchSource() = default;
    explicit PatchSource(Bus* b) : bus(b) {}
    explicit PatchSource(Track* t) : track(t) {}
    bool isBus() const { return bus != nullptr; }
    bool empty() const { return !bus && !track; }
    // Switches the bus or the track on or off.
    void setActive(bool active) const;
    bool isActive() const;
    std::string name() const;
    friend bool operator==(const PatchSource&, const PatchSource&) = default;
};

class KRVPatch {
public:
    explicit KRVPatch(std::string name) : mName(std::move(name)) {}

    const std::string& name() const { return mName; }
    void setName(std::string name) { mName = std::move(name); }

    // A bus goes to addBusToPatch, a track to addTrackToPatch.
    void addSourceToPatch(const PatchSource& source);
    void addBusToPatch(Bus* bus);
    void addTrackToPatch(Track* track);
    void removeBusFromPatch(Bus* bus);
    // The track is off in the patch afterwards; the bus's other tracks stay in
    // it, and nothing that was not in the patch becomes a member.
    void removeTrackFromPatch(Track* track);
    // A member, or a track whose bus is a member.
    bool isSourceInPatch(const PatchSource& source) const;
    // Takes every entry of the bus or track out, whatever the rules say
    // (the source leaves the document).
    void forget(const PatchSource& source);

    std::size_t numItems() const { return activeObjects.size(); }
    // The members in the order they joined.
    const std::vector<PatchSource>& activeSources() const { return activeObjects; }

private:
    bool contains(const PatchSource& source) const;
    void erase(const PatchSource& source);

    std::string mName;
    std::vector<PatchSource> activeObjects;
};

// True for an input track that joins patches through its bus only.
bool JoinsPatchesThroughBus(const Track* track);
