#pragma once
// Keyboard zones: a MidiZone is a labelled range of MIDI note values with a
// display layer; a MidiZoneList orders zones, keeps the overall input range,
// splits it into equal zones and puts overlapping zones on separate layers so
// that a keyboard view can draw them in rows.
//
//   MidiZone::noteForValue(60)        // "C4"
//   MidiZone::valueForNote("F#2")     // 42
//   auto list = MidiZoneList::init();
//   list->setNumZones(4);             // A 0-31, B 32-63, C 64-95, D 96-127

#include "platform/midi/ThruParams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MusicDeviceProfile;

class MidiZone {
public:
    MidiZone() = default;

    // Label "A", range 0-127.
    static std::shared_ptr<MidiZone> midiZone();
    // The other zone's label and range (not its layer).
    static std::shared_ptr<MidiZone> midiZoneWithZone(const MidiZone& zone);
    static std::shared_ptr<MidiZone> midiZoneWithRangeLow(std::int64_t low, std::int64_t high);
    // The note range of the profile's MIDI-thru record.
    static std::shared_ptr<MidiZone> midiZoneFromProfile(const MusicDeviceProfile& profile);

    const std::string& label() const { return mLabel; }
    void setLabel(std::string label) { mLabel = std::move(label); }
    // 'A' + index.
    void setLabelFromIndex(std::int64_t index);

    std::int64_t lowValue() const { return mLowValue; }
    std::int64_t hiValue() const { return mHiValue; }
    // Values outside 0-127 are ignored.
    void setLowValue(std::int64_t value);
    void setHiValue(std::int64_t value);
    std::string lowNote() const { return noteForValue(mLowValue); }
    std::string hiNote() const { return noteForValue(mHiValue); }
    void setLowNote(std::string_view note) { setLowValue(valueForNote(note)); }
    void setHiNote(std::string_view note) { setHiValue(valueForNote(note)); }

    // "C4" for 60, "C-1" for 0.
    static std::string noteForValue(std::int64_t value);
    // "C4" 60, "Bb3" 58, "C#-1" 1 (letters in either case).
    static std::int64_t valueForNote(std::string_view note);

    std::int64_t layer() const { return mLayer; }
    void setLayer(std::int64_t layer) { mLayer = layer; }
    bool isInverted() const { return mHiValue < mLowValue; }
    void invertRange();

private:
    std::string mLabel = "A";
    std::int64_t mLowValue = 0;
    std::int64_t mHiValue = 127;
    std::int64_t mLayer = 0;
};

class MidiZoneList {
public:
    using Zone = std::shared_ptr<MidiZone>;

    // One default zone, input range 0-127.
    static std::shared_ptr<MidiZoneList> init();
    static std::shared_ptr<MidiZoneList> midiZoneListWithRangeStart(std::int64_t start, std::int64_t end);
    // The first zone takes the record's note range.
    static std::shared_ptr<MidiZoneList> midiZoneListFromThruParams(const korvo::midi::ThruParams& params);
    // A deep copy (zones copied as midiZoneWithZone does).
    static std::shared_ptr<MidiZoneList> midiZoneListWithList(const MidiZoneList& list);

    const std::vector<Zone>& array() const { return zoneList; }
    void setArray(std::vector<Zone> zones) { zoneList = std::move(zones); }
    void addZone(Zone zone);
    std::int64_t numZones() const { return std::int64_t(zoneList.size()); }
    // Null past the end.
    Zone zoneAtIndex(std::int64_t index) const;

    std::int64_t minInput() const { return mMinInput; }
    std::int64_t maxInput() const { return mMaxInput; }
    void setMinInput(std::int64_t value) { mMinInput = value; }
    void setMaxInput(std::int64_t value) { mMaxInput = value; }

    // Splits the range the zones cover into `count` equal zones labelled A, B, ...
    void setNumZones(std::int64_t count);
    // Gives every zone the lowest layer no earlier overlapping zone holds.
    void calcLayers();
    // Runs calcLayers and answers the number of layers.
    std::int64_t numLayers();

private:
    std::vector<Zone> zoneList;
    std::int64_t mMinInput = 0;
    std::int64_t mMaxInput = 127;
    std::int64_t mNumLayers = 0;
};
