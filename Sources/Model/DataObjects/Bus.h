#pragma once
// A bus: one column group of the console (an input, a send/return bus, the
// output bus) holding its tracks. The bus adds what the engine does not know:
// its name and colour, the active flag, the collapse state of its view and its
// document, and it announces every visible change on the process-wide
// notification centre (Sources/Model/Document/ModelNotifications.h).
//
//   auto bus = Bus::init();
//   bus->setDocument(document);
//   bus->addTrack(track);                   // the track's owner becomes the bus
//   bus->setName("Drums");                  // posts "KRV_SourceNameChangedNotification"
//   bus->setActive(false);                  // every track too
//   bus->removeFromSession();               // tracks last to first, then the source
//
// Ownership runs document -> buses -> tracks; the back links (the document,
// each track's owner bus) are weak. Every bus is a colour client: its creator
// registers it with the colour manager (reached through ApplicationServices),
// and the bus unregisters itself when it is destroyed.
//
// The kinds: MasterBus (the output bus, owner of the engine session); the
// input, send and side-chain buses derive here too and supply their master bus
// and the engine source to remove with them.
//
// Threads: main thread only. Notifications are posted synchronously.

#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "platform/core/Color.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BusDocument;
class CAEffectStripBase;
class CAETrackSource;
class MasterBus;
class Track;

class Bus : public KRVColorClient, public std::enable_shared_from_this<Bus> {
public:
    // What columnOfTrack answers for a track the bus does not hold.
    static constexpr std::int64_t kNotFound = INT64_MAX;

    // No tracks, active, not collapsed.
    static std::shared_ptr<Bus> init();
    Bus() = default;
    // Unregisters the bus from the colour manager.
    ~Bus() override;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // --- document
    void setDocument(BusDocument* document) { itsDocument = document; }
    BusDocument* document() const { return itsDocument; }
    // The document as the object of the notifications about it: the document
    // object itself (its most-derived address), not the address of the base
    // through which it holds the bus, so that observers naming the document
    // (TrackDocument*) and the buses posting for it agree. Null without one.
    const void* notificationDocument() const;
    // The document records one change; nothing without document.
    void dirtyDocument();
    // The output bus this bus feeds; null here.
    virtual MasterBus* masterBus() { return nullptr; }
    const MasterBus* masterBus() const { return const_cast<Bus*>(this)->masterBus(); }

    // --- name, colour, view state
    // Posts "KRV_SourceNameChangedNotification" (the document) when the name differs.
    virtual void setName(const std::string& name);
    const std::string& name() const { return mBusName; }
    // The bus colour; a bus without one takes blue first (which is announced).
    korvo::core::Color color();
    // Always posts "KRV_TrackColorWasUpdatedNotification" (the bus).
    void setColor(const korvo::core::Color& color);
    void setInitialCollapseState(bool collapsed) { createCollapsed = collapsed; }
    bool initialCollapseState() const { return createCollapsed; }

    // --- active state
    // When the flag differs: stores it, switches every track in order, then
    // posts "KRV_BusActivationChangedNotification".
    virtual void setActive(bool active);
    // Stores the flag without touching the tracks and posts the notification.
    void priv_setActive(bool active);
    bool isActive() const { return mIsActive; }

    // --- colour client
    // The bus's position among the document's buses of its kind; 0 without
    // document or when the document does not hold it.
    std::int64_t colorIndex() const override;
    void colorUpdated(const korvo::core::Color& color) override { setColor(color); }
    std::string typeKey() const override { return "Input"; }

    // --- tracks
    const std::vector<std::shared_ptr<Track>>& tracks() const { return mTracks; }
    // Replaces the list; every track's owner becomes this bus.
    void setTracks(std::vector<std::shared_ptr<Track>> tracks);
    std::int64_t numTracks() const { return std::int64_t(mTracks.size()); }
    // Null outside the list.
    std::shared_ptr<Track> trackAtIndex(std::int64_t index) const;
    void addTrack(std::shared_ptr<Track> track);
    // Inserted at the index when it lies inside the list, else appended.
    void addTrack(std::shared_ptr<Track> track, std::int64_t index);
    // Takes the track out of the engine, then out of the list. A track whose
    // engine strip the engine refuses to let go stays (the refusal is answered);
    // an index outside the list is ignored (0).
    virtual korvo::Status removeTrackAtIndex(std::int64_t index);
    // Removes the tracks from the last to the first, then hands the engine
    // source taken beforehand to _removeSource. When a track stays (its engine
    // strip was refused) the source stays too and the refusal is answered.
    virtual korvo::Status removeFromSession();
    std::int64_t columnOfTrack(const Track* track) const;
    // The first track (in list order) whose effect strip is the strip.
    std::shared_ptr<Track> trackWithStrip(const CAEffectStripBase* strip) const;

    // --- channels
    virtual std::int64_t numInChannels() const { return 0; }
    virtual std::int64_t numOutChannels() const { return 0; }
    // The channel count of the master bus's output at the index; 0 without master bus.
    std::int64_t numChannelsOfOutputBusAtIndex(std::int64_t index) const;

protected:
    // The engine source that goes with the bus (null here), taken before the
    // tracks go, and its removal after them (nothing here).
    virtual CAETrackSource* _getSourceForRemoval() { return nullptr; }
    virtual void _removeSource(CAETrackSource*) {}
    // Stores the name without a notice (kinds whose name lives in the engine
    // keep this copy in step with it).
    void _storeName(const std::string& name) { mBusName = name; }

private:
    std::optional<korvo::core::Color> itsColor;
    std::vector<std::shared_ptr<Track>> mTracks;
    std::string mBusName;
    bool createCollapsed = false;
    bool mIsActive = true;
    BusDocument* itsDocument = nullptr; // weak
};
