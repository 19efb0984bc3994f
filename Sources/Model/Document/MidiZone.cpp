/*
 * Models labelled note ranges and a list that divides the keyboard among them. The factories build
 * on the default zone and pass values through the range-checked setters, so a bad bound leaves the
 * default in place. The list shares its zones with callers through shared pointers, which means
 * that a zone can change without the list being told. Layers are therefore worked out afresh by
 * calcLayers, after a split and whenever numLayers is asked.
 */
#include "Sources/Model/Document/MidiZone.h"

#include "Sources/Model/DataObjects/SourceProfiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {
constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

bool inNoteRange(std::int64_t value)
{
    // These are the limits of a seven-bit MIDI note number. Both setters rely on this test and
    // silently keep the old value when it fails.
    return value >= 0 && value <= 127;
}
} // namespace

// ===========================================================================
// MidiZone

std::shared_ptr<MidiZone> MidiZone::midiZone()
{
    return std::make_shared<MidiZone>();
}

std::shared_ptr<MidiZone> MidiZone::midiZoneWithZone(const MidiZone& zone)
{
    auto z = midiZone();
    z->mLabel = zone.mLabel;
    z->setHiValue(zone.mHiValue);
    z->setLowValue(zone.mLowValue);
    return z;
}

std::shared_ptr<MidiZone> MidiZone::midiZoneWithRangeLow(std::int64_t low, std::int64_t high)
{
    // Each bound is checked by itself: a low of -1 with a high of 60 gives the range 0-60.
    auto z = midiZone();
    z->setLowValue(low);
    z->setHiValue(high);
    return z;
}

std::shared_ptr<MidiZone> MidiZone::midiZoneFromProfile(const MusicDeviceProfile& profile)
{
    return midiZoneWithRangeLow(profile.thruParams().lowNote, profile.thruParams().highNote);
}

void MidiZone::setLabelFromIndex(std::int64_t index)
{
    // Index 0 gives "A" and index 3 gives "D".
    mLabel = std::string(1, char('A' + index));
}

void MidiZone::setLowValue(std::int64_t value)
{
    if (inNoteRange(value))
        mLowValue = value;
}

void MidiZone::setHiValue(std::int64_t value)
{
    if (inNoteRange(value))
        mHiValue = value;
}

std::string MidiZone::noteForValue(std::int64_t value)
{
    // Rounding down rather than towards zero keeps negative values in the right octave. For 61, 61
    // / 12 rounds down to 5 and the octave is 4, with pitch 1, so the note is "C#4".
    const std::int64_t octave = std::int64_t(std::floor(double(value) / 12.0)) - 1;
    // The remainder of a negative value is negative in C++, so 12 is added before the second
    // modulo to keep the index within the name table.
    const std::int64_t pitch = ((value % 12) + 12) % 12;
    return std::string(kNoteNames[pitch]) + std::to_string(octave);
}

std::int64_t MidiZone::valueForNote(std::string_view note)
{
    if (note.empty())
        return 12; // pitch 0, octave 0
    std::int64_t pitch = 0;
    switch (std::tolower(static_cast<unsigned char>(note[0]))) {
    case 'c': pitch = 0; break;
    case 'd': pitch = 2; break;
    case 'e': pitch = 4; break;
    case 'f': pitch = 5; break;
    case 'g': pitch = 7; break;
    case 'a': pitch = 9; break;
    case 'b': pitch = 11; break;
    default: pitch = 0; break;
    }
    std::size_t octaveStart = 1;
    if (note.size() > 1) {
        // The second character is read as a flat even after the note B, so "Bb" is pitch 10.
        if (note[1] == 'b' || note[1] == 'B') {
            pitch -= 1;
            octaveStart = 2;
        } else if (note[1] == '#') {
            pitch += 1;
            octaveStart = 2;
        }
    }
    std::int64_t octave = 0;
    if (octaveStart < note.size()) {
        std::string_view rest = note.substr(octaveStart);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
            rest.remove_prefix(1);
        // from_chars accepts a minus sign but neither leading spaces nor a plus sign, so both are
        // removed first.
        if (!rest.empty() && rest.front() == '+')
            rest.remove_prefix(1);
        if (std::from_chars(rest.data(), rest.data() + rest.size(), octave).ec != std::errc())
            octave = 0;
    }
    // Octave -1 starts at value 0, hence the extra 12. "Eb3" gives 4 - 1 = 3, then 3 + 36 + 12 =
    // 51.
    return pitch + 12 * octave + 12;
}

void MidiZone::invertRange()
{
    std::swap(mLowValue, mHiValue);
}

// ===========================================================================
// MidiZoneList

std::shared_ptr<MidiZoneList> MidiZoneList::init()
{
    auto list = std::make_shared<MidiZoneList>();
    list->zoneList.push_back(MidiZone::midiZone());
    return list;
}

std::shared_ptr<MidiZoneList> MidiZoneList::midiZoneListWithRangeStart(std::int64_t start, std::int64_t end)
{
    auto list = init();
    // Only the zone is narrowed here. The list's own input range stays 0-127 until setNumZones
    // takes it from the zones.
    list->zoneList.front()->setLowValue(start);
    list->zoneList.front()->setHiValue(end);
    return list;
}

std::shared_ptr<MidiZoneList> MidiZoneList::midiZoneListFromThruParams(const korvo::midi::ThruParams& params)
{
    return midiZoneListWithRangeStart(params.lowNote, params.highNote);
}

std::shared_ptr<MidiZoneList> MidiZoneList::midiZoneListWithList(const MidiZoneList& other)
{
    // The list is made without init, which would put a default zone ahead of the copies.
    auto list = std::make_shared<MidiZoneList>();
    for (const Zone& z : other.zoneList)
        list->zoneList.push_back(MidiZone::midiZoneWithZone(*z));
    list->mMinInput = other.mMinInput;
    list->mMaxInput = other.mMaxInput;
    return list;
}

void MidiZoneList::addZone(Zone zone)
{
    // Null zones are dropped because the loops over the list dereference every entry.
    if (zone)
        zoneList.push_back(std::move(zone));
}

MidiZoneList::Zone MidiZoneList::zoneAtIndex(std::int64_t index) const
{
    return index >= 0 && index < numZones() ? zoneList[std::size_t(index)] : nullptr;
}

void MidiZoneList::setNumZones(std::int64_t count)
{
    if (count <= 0) {
        zoneList.clear();
        return;
    }
    // The starting values lie outside or at the far end of the note range, so the first zone
    // replaces them.
    mMinInput = 128;
    mMaxInput = 0;
    for (const Zone& z : zoneList) {
        mMinInput = std::min(mMinInput, z->lowValue());
        mMaxInput = std::max(mMaxInput, z->hiValue());
    }
    // Existing zone objects are reused from the front, so pointers to them held elsewhere see the
    // new ranges and labels.
    zoneList.resize(std::size_t(std::min(count, numZones())));
    while (numZones() < count)
        zoneList.push_back(MidiZone::midiZone());

    // Bounds are inclusive, so each zone starts step + 1 after the previous one. For 0-127 and a
    // count of 3, step is 42 and the zones are 0-42, 43-85 and 86-127. The last zone takes the
    // maximum itself because low + step would be 128, which the setter ignores.
    const std::int64_t step = (mMaxInput - mMinInput) / count;
    for (std::int64_t j = 0; j < count; ++j) {
        MidiZone& z = *zoneList[std::size_t(j)];
        z.setLabelFromIndex(j);
        const std::int64_t low = mMinInput + j * (step + 1);
        z.setLowValue(low);
        z.setHiValue(j == count - 1 ? mMaxInput : low + step);
    }
    calcLayers();
}

void MidiZoneList::calcLayers()
{
    mNumLayers = 1;
    if (zoneList.empty())
        return;
    zoneList.front()->setLayer(1);
    // As many layers as the zones need (the table grows with them).
    std::vector<bool> taken;
    // Zones are placed in list order, and only earlier ones count as obstacles. The ranges 0-63,
    // 32-95 and 64-127 get layers 1, 2 and 1, as the third meets only the second.
    for (std::size_t i = 1; i < zoneList.size(); ++i) {
        MidiZone& zone = *zoneList[i];
        // Layers count from 1, so slot 0 is unused and the table needs one extra entry.
        taken.assign(std::size_t(mNumLayers) + 1, false);
        for (std::size_t k = 0; k < i; ++k) {
            const MidiZone& earlier = *zoneList[k];
            if (earlier.lowValue() <= zone.hiValue() && earlier.hiValue() >= zone.lowValue() &&
                earlier.layer() >= 1 && earlier.layer() <= mNumLayers)
                taken[std::size_t(earlier.layer())] = true;
        }
        std::int64_t layer = 1;
        while (layer <= mNumLayers && taken[std::size_t(layer)])
            ++layer;
        if (layer > mNumLayers)
            mNumLayers = layer;
        zone.setLayer(layer);
    }
}

std::int64_t MidiZoneList::numLayers()
{
    // The stored count may be out of date after a zone was edited, so it is recomputed. An empty
    // list answers 1.
    calcLayers();
    return mNumLayers;
}
