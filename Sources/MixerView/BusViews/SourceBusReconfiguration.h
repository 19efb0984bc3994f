#pragma once
// Applying an edited source configuration to a generator or instrument bus:
// the unit is taken out of the processing graph, its output (and, for an
// instrument, input) elements are given their new counts and channel counts,
// it is initialised again, and the bus's tracks and strip columns follow the
// elements that now feed a track. The built-in General MIDI instrument has its
// own path: one output ("Reverb") or a dry and a wet output.
//
//   KRVAUBusColumns& columns = ...;     // the bus view's strip columns
//   korvo::Status s = sourcebus::processGeneratorConfiguration(*bus, edited, *profile, columns);
//   if (s != 0) ...                     // logged; the unit is left as the failing step left it
//
// Failures are written to the system log with their status and end the
// reconfiguration at that step. Failures inside the element loop of a side
// that is not dynamic are only logged: the remaining elements are still set.
//
// Threads. Main thread.

#include "platform/core/Status.h"

#include <cstdint>
#include <memory>
#include <string>

class AUChannelConfigurationProfile;
class AUConfigurationData;
class AUInputBus;
class AUSourceProfile;
class CAAudioUnit;
class CAESynthSource;
class CAETrackSource;
class MidiInputBus;
class MusicDeviceProfile;
class Track;

// What the reconfiguration asks of the strip columns of the bus (the bus view).
class SourceBusColumns {
public:
    virtual ~SourceBusColumns() = default;
    // Removes the column at the index together with its track (from the bus as well).
    virtual void removeTrackViewAtIndex(std::int64_t column) = 0;
    // Makes a column for a track the bus already holds and puts it at the
    // column index (the column count appends it).
    virtual void addTrackView(const std::shared_ptr<Track>& track, std::int64_t column) = 0;
    // Renames the column's track and its source title.
    virtual void setTrackNameAndLabel(std::int64_t column, const std::string& name) = 0;
    // The first column's source section spans the bus again and every other
    // one draws its title only; the columns are laid out again.
    virtual void respanSources() = 0;
};

namespace sourcebus {

// The configuration the bus has now, as the sheets describe it: one output
// entry per element of the output configuration, type 3 (named after the
// track) for the elements that feed a track of the bus, else type 0.
AUConfigurationData createDataForBus(const AUInputBus& bus, const AUChannelConfigurationProfile& outputs);
// The same plus one input entry per element of the input configuration:
// type 1 with the device channels for the elements fed by device inputs.
AUConfigurationData createDataForBus(const MidiInputBus& bus, const AUChannelConfigurationProfile& inputs,
                                     const AUChannelConfigurationProfile& outputs);
// Whether two configurations wire one side's elements alike (entries compared,
// the side's profile left to the profile comparison).
bool sameElements(const AUConfigurationData& a, const AUConfigurationData& b, bool input);

// The output side of the unit: element count (when settable) and channels per
// element, or a dynamic configuration at the sample rate.
korvo::Status reconfigureOutputWithProfile(const AUChannelConfigurationProfile& edited, CAAudioUnit& unit,
                                           double sampleRate);
// The input side likewise (nothing for a configuration without elements).
korvo::Status reconfigureInputWithProfile(const AUChannelConfigurationProfile& edited, CAAudioUnit& unit,
                                          double sampleRate);
// Tracks and columns after the output side changed (see the algorithm in the
// source): elements switched off lose their track and column, elements
// switched on get a new track and a column at the right end, the others keep
// theirs pointed at their element.
void reconnectOutputWithData(const AUConfigurationData& edited, const AUConfigurationData& current,
                             const AUChannelConfigurationProfile& editedOutputs,
                             const AUChannelConfigurationProfile& currentOutputs, CAETrackSource& source,
                             AUInputBus& bus, SourceBusColumns& columns, bool instrument);
// Audio inputs of an instrument that went or moved are disconnected.
korvo::Status removeChangedInputsWithData(const AUConfigurationData& edited, const AUConfigurationData& current,
                                          const AUChannelConfigurationProfile& currentInputs, CAESynthSource& source);
// Audio inputs that are new or moved are connected; then every one again.
korvo::Status reconnectInputWithData(const AUConfigurationData& edited, const AUConfigurationData& current,
                                     const AUChannelConfigurationProfile& editedInputs, CAESynthSource& source);

// The whole reconfiguration of a generator; 0 also when nothing changed (the
// unit is then left alone).
korvo::Status processGeneratorConfiguration(AUInputBus& bus, const AUConfigurationData& edited,
                                            const AUSourceProfile& profile, SourceBusColumns& columns);
// The same for an instrument (the General MIDI instrument takes its own path).
korvo::Status processInstrumentConfiguration(MidiInputBus& bus, const AUConfigurationData& edited,
                                             const MusicDeviceProfile& profile, SourceBusColumns& columns);
// The General MIDI instrument with one output (its reverb mixed in, "Reverb")
// or two (a "Dry Mix" column first, then the "Wet Mix" one).
korvo::Status editDLSDeviceWithBusCount(MidiInputBus& bus, std::uint32_t outputs, SourceBusColumns& columns);

} // namespace sourcebus
