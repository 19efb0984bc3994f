#pragma once
// Source profiles: the generator and instrument inputs of a document, described
// the way a device profile describes a device.
//
//   MidiEndpointProfile    one MIDI source, or any source
//   AUSourceProfile        a generator unit and its output channel configuration
//   MusicDeviceProfile     an instrument: also the MIDI source that plays it, its
//                          own MIDI-thru record and its input configuration
//
//   auto profile = MusicDeviceProfile::initWithEndpointProfile(MidiEndpointProfile::initWithAny());
//   profile->thruParamsSize();           // 252: the default record with six controller entries
//   profile->setThruParams(bytes);       // false for a record shorter than its counts say

#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "platform/midi/MidiTypes.h"
#include "platform/midi/ThruParams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

using MIDIEndpointRef = korvo::midi::EndpointRef;

class CAEMIDIController;

class MidiEndpointProfile {
public:
    MidiEndpointProfile() = default;

    // That source.
    static std::shared_ptr<MidiEndpointProfile> initWithEndpoint(MIDIEndpointRef endpoint);
    // The source with that unique ID; endpoint 0 when none has it.
    static std::shared_ptr<MidiEndpointProfile> initWithUniqueID(korvo::midi::UniqueID uniqueID);
    // Any source.
    static std::shared_ptr<MidiEndpointProfile> initWithAny();

    MIDIEndpointRef endpoint() const { return theEndpoint; }
    bool isAny() const { return mIsAny; }
    // The endpoint's unique ID; 0 when it cannot be read.
    korvo::midi::UniqueID uniqueID() const;
    // The engine's controller of the source (made when it has none yet); null
    // for any and for endpoint 0.
    CAEMIDIController* sourceController() const;
    // "Any" for any; the name of the source's controller; nothing for endpoint 0.
    std::optional<std::string> endpointName() const;
    std::string description() const { return endpointName().value_or(std::string()); }
    // Any is online; a source is as online as its controller says; a source
    // that was never found (endpoint 0) is not.
    bool isOnline() const;
    bool isEqual(const MidiEndpointProfile& other) const
    {
        return mIsAny == other.mIsAny && theEndpoint == other.theEndpoint;
    }
    std::shared_ptr<MidiEndpointProfile> copy() const { return std::make_shared<MidiEndpointProfile>(*this); }

private:
    MIDIEndpointRef theEndpoint = 0;
    bool mIsAny = false;
};

class AUSourceProfile {
public:
    AUSourceProfile() = default;
    virtual ~AUSourceProfile() = default;
    AUSourceProfile(const AUSourceProfile&) = delete;
    AUSourceProfile& operator=(const AUSourceProfile&) = delete;

    static std::shared_ptr<AUSourceProfile> initWithAUSource(std::shared_ptr<AUSource> source);

    void setSource(std::shared_ptr<AUSource> source) { itsSource = std::move(source); }
    const std::shared_ptr<AUSource>& source() const { return itsSource; }
    // The source's component; null without source.
    const CAComponent* component() const { return itsSource ? &itsSource->component() : nullptr; }
    virtual std::optional<std::string> deviceName() const;

    void setOutputConfiguration(std::shared_ptr<AUChannelConfigurationProfile> profile)
    {
        outputProfile = std::move(profile);
    }
    const std::shared_ptr<AUChannelConfigurationProfile>& getOutputConfiguration() const { return outputProfile; }
    bool hasOutputConfiguration() const { return outputProfile != nullptr; }
    // A generator has no inputs.
    virtual std::shared_ptr<AUChannelConfigurationProfile> getInputConfiguration() const { return nullptr; }
    virtual bool hasInputConfiguration() const { return false; }

    // The other profile's source has the same name (ignoring case).
    virtual bool isEqual(const AUSourceProfile& other) const;

protected:
    std::shared_ptr<AUSource> itsSource;
    std::shared_ptr<AUChannelConfigurationProfile> outputProfile;
};

class MusicDeviceProfile : public AUSourceProfile {
public:
    // The endpoint profile with the default MIDI-thru record: notes 0-127, MIDI
    // channel 1 only, pass-through entries for controllers 7, 1, 4, 3, 11 and 64.
    static std::shared_ptr<MusicDeviceProfile> initWithEndpointProfile(std::shared_ptr<MidiEndpointProfile> endpoint);
    // The endpoint profile with a copy of the record's bytes; without bytes, or
    // with a record shorter than its own counts say, a fresh record of 252
    // bytes without the defaults above.
    static std::shared_ptr<MusicDeviceProfile> initWithEndpointProfile(
        std::shared_ptr<MidiEndpointProfile> endpoint, std::optional<std::span<const std::byte>> thruData);
    static std::shared_ptr<MusicDeviceProfile> initWithEndpoint(MIDIEndpointRef endpoint);
    static std::shared_ptr<MusicDeviceProfile> initWithEndpoint(MIDIEndpointRef endpoint,
                                                                std::optional<std::span<const std::byte>> thruData);
    // Shares the endpoint profile; copies the record and the configurations.
    static std::shared_ptr<MusicDeviceProfile> copyProfile(const MusicDeviceProfile& profile);

    void setDevice(std::shared_ptr<AUSource> device) { setSource(std::move(device)); }
    const std::shared_ptr<AUSource>& itsDevice() const { return itsSource; }

    void setEndpointProfile(std::shared_ptr<MidiEndpointProfile> endpoint) { mEndpoint = std::move(endpoint); }
    const std::shared_ptr<MidiEndpointProfile>& endpointProfile() const { return mEndpoint; }
    void setEndpoint(MIDIEndpointRef endpoint) { mEndpoint = MidiEndpointProfile::initWithEndpoint(endpoint); }
    void setEndpointToAny() { mEndpoint = MidiEndpointProfile::initWithAny(); }
    MIDIEndpointRef itsEndpoint() const { return mEndpoint ? mEndpoint->endpoint() : 0; }
    bool endpointIsAny() const { return mEndpoint && mEndpoint->isAny(); }
    bool isOnline() const { return mEndpoint ? mEndpoint->isOnline() : true; }
    // The endpoint profile's controller; null without one.
    CAEMIDIController* sourceController() const { return mEndpoint ? mEndpoint->sourceController() : nullptr; }
    // The endpoint's name; the localised "None" without an endpoint profile.
    std::optional<std::string> deviceName() const override;

    // The profile's own record (valid while the profile holds it).
    korvo::midi::ThruParams& thruParams() { return mThruParams.params(); }
    const korvo::midi::ThruParams& thruParams() const { return mThruParams.params(); }
    std::size_t thruParamsSize() const { return mThruParams.size(); }
    std::span<const std::byte> thruParamsBytes() const { return mThruParams.bytes(); }
    // Copies a record in (its own size, from its counts); false and no change
    // for bytes shorter than the record they hold.
    bool setThruParams(std::span<const std::byte> record);
    // A copy of the whole record; an empty (invalid) buffer for bytes that do
    // not hold a whole record.
    static korvo::midi::ThruParamsBuffer copyParams(std::span<const std::byte> record);

    void setInputConfiguration(std::shared_ptr<AUChannelConfigurationProfile> profile)
    {
        inputProfile = std::move(profile);
    }
    std::shared_ptr<AUChannelConfigurationProfile> getInputConfiguration() const override { return inputProfile; }
    bool hasInputConfiguration() const override { return inputProfile != nullptr; }

    // The instrument is the General MIDI instrument ("Norva: DLSMusicDevice").
    bool deviceIsDLSSynth() const;
    // Instrument profiles made since launch.
    static std::int64_t midiDeviceCount();

    bool isEqual(const AUSourceProfile& other) const override;

private:
    std::shared_ptr<MidiEndpointProfile> mEndpoint;
    korvo::midi::ThruParamsBuffer mThruParams;
    std::shared_ptr<AUChannelConfigurationProfile> inputProfile;
};
