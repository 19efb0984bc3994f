#pragma once
// The entries that stand for a unit wherever a user picks one: a component with
// its display names and its custom-view flag, ordered by name without regard to
// case. AUSource is a generator entry, MusicDevice an instrument entry.

#include "engine/utility/CAComponent.h"
#include "platform/core/Status.h"

#include <memory>
#include <string>

class KRVComponentWrapper {
public:
    explicit KRVComponentWrapper(const CAComponent& component, bool hasCustomView = false);
    virtual ~KRVComponentWrapper() = default;
    KRVComponentWrapper(const KRVComponentWrapper&) = delete;
    KRVComponentWrapper& operator=(const KRVComponentWrapper&) = delete;

    // The unit's name, else the component's full name, else the localised
    // "Unnamed Audio Unit".
    std::string name() const;
    std::string description() const { return name(); }
    // The manufacturer's name, else the localised "Unknown Manufacturer".
    std::string manufacturer() const;
    // Case-insensitive order of the names (-1, 0, 1).
    int compare(const KRVComponentWrapper& other) const;
    int compareManufacturers(const KRVComponentWrapper& other) const;
    // The names compare as the same.
    virtual bool isEqual(const KRVComponentWrapper& other) const { return compare(other) == 0; }

    const CAComponent& component() const { return mComponent; }
    bool hasCustomView() const { return mHasCustomView; }
    // Music effects and instruments take MIDI.
    bool supportsMIDI() const;
    // Tells the user that an action on the unit failed ("open the audio unit").
    void handleComponentError(korvo::Status status, const std::string& action) const;

private:
    mutable CAComponent mComponent; // names are loaded on first use
    bool mHasCustomView = false;
};

class AUSource : public KRVComponentWrapper {
public:
    using KRVComponentWrapper::KRVComponentWrapper;
    static std::shared_ptr<AUSource> AUSourceWithComponent(const CAComponent& component, bool hasCustomView);
    std::string deviceName() const { return name(); }
};

class MusicDevice : public AUSource {
public:
    using AUSource::AUSource;
    static std::shared_ptr<MusicDevice> musicDeviceWithComponent(const CAComponent& component, bool hasCustomView);
    // The first installed General MIDI instrument ('aumu' 'dls ' 'nrva'); null when there is none.
    static std::shared_ptr<MusicDevice> defaultMusicDevice();
    // The other entry is a generator or instrument entry of the same name.
    bool isEqual(const KRVComponentWrapper& other) const override;
};
