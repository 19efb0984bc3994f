/*
 * Checks that key ranges are named, bounded, split, layered and copied correctly, both as single
 * zones and as lists. The list tests get their zones from a factory or from listOf, and shapes
 * turns the result into plain values, so that one comparison covers order, label, range and layer
 * together. Keys run from 0 to 127 and layers count from 1; a layer of 0 marks a zone that has not
 * been given one.
 */
#include "Sources/Model/Document/MidiZone.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ZoneShape {
    std::string label;
    std::int64_t low, high, layer;
    bool operator==(const ZoneShape&) const = default;
};

// gtest finds this by argument-dependent lookup, so it has to stay in ZoneShape's namespace;
// without it a failed comparison would not print readable zones.
std::ostream& operator<<(std::ostream& os, const ZoneShape& z)
{
    return os << z.label << " " << z.low << "-" << z.high << " layer " << z.layer;
}

std::vector<ZoneShape> shapes(const MidiZoneList& list)
{
    std::vector<ZoneShape> out;
    for (const auto& z : list.array())
        out.push_back({z->label(), z->lowValue(), z->hiValue(), z->layer()});
    return out;
}

std::shared_ptr<MidiZoneList> listOf(const std::vector<std::pair<int, int>>& ranges)
{
    auto list = std::make_shared<MidiZoneList>();
    for (const auto& [low, high] : ranges)
        list->addZone(MidiZone::midiZoneWithRangeLow(low, high));
    return list;
}

} // namespace

TEST(MidiZone, NoteNamesBothWays)
{
    const std::pair<std::int64_t, const char*> names[] = {{60, "C4"}, {0, "C-1"}, {127, "G9"}, {42, "F#2"}, {1, "C#-1"}};
    for (const auto& [value, name] : names) {
        EXPECT_EQ(MidiZone::noteForValue(value), name);
        EXPECT_EQ(MidiZone::valueForNote(name), value) << name;
    }
    // A missing or unreadable octave counts as 0 and an unknown letter as C: "E#x" is 12 + 4 + 1 =
    // 17, and "H4" equals C4, 60.
    const std::pair<const char*, std::int64_t> spellings[] = {{"Bb3", 58}, {"c-1", 0}, {"bB3", 58},
                                                              {"C", 12},   {"H4", 60}, {"E#x", 17}};
    for (const auto& [name, value] : spellings)
        EXPECT_EQ(MidiZone::valueForNote(name), value) << name;
}

TEST(MidiZone, RangeChecksAndInversion)
{
    auto zone = MidiZone::midiZoneWithRangeLow(10, 20);
    // Values outside 0 to 127 are ignored, not clamped: clamping would end this loop with both
    // ends at 0.
    for (const std::int64_t bad : {128, -1}) {
        zone->setLowValue(bad);
        zone->setHiValue(bad);
    }
    EXPECT_EQ(zone->lowValue(), 10);
    EXPECT_EQ(zone->hiValue(), 20);
    zone->setLowNote("C4");
    zone->setHiNote("G9");
    EXPECT_EQ(zone->lowNote(), "C4");
    EXPECT_EQ(zone->hiValue(), 127);

    // The setters accept a low end above the high one; the zone stays inverted until invertRange
    // swaps the two.
    zone->setLowValue(80);
    zone->setHiValue(20);
    EXPECT_TRUE(zone->isInverted());
    zone->invertRange();
    EXPECT_FALSE(zone->isInverted());
    EXPECT_EQ(zone->lowValue(), 20);
    EXPECT_EQ(zone->hiValue(), 80);
    zone->setLabelFromIndex(2);
    EXPECT_EQ(zone->label(), "C");
}

TEST(MidiZoneList, SplitsIntoEqualZones)
{
    auto list = MidiZoneList::init();
    list->setNumZones(4);
    EXPECT_EQ(shapes(*list), (std::vector<ZoneShape>{{"A", 0, 31, 1}, {"B", 32, 63, 1}, {"C", 64, 95, 1},
                                                     {"D", 96, 127, 1}}));
    // The range is taken from the zones there are.
    auto narrow = MidiZoneList::midiZoneListWithRangeStart(36, 84);
    // 49 keys over three zones: the width is rounded up to 17, and the last zone takes the 15 that
    // remain.
    narrow->setNumZones(3);
    EXPECT_EQ(shapes(*narrow), (std::vector<ZoneShape>{{"A", 36, 52, 1}, {"B", 53, 69, 1}, {"C", 70, 84, 1}}));
    EXPECT_EQ(narrow->minInput(), 36);
    EXPECT_EQ(narrow->maxInput(), 84);
    narrow->setNumZones(0);
    EXPECT_EQ(narrow->numZones(), 0);
    EXPECT_EQ(narrow->zoneAtIndex(0), nullptr);
}

TEST(MidiZoneList, OverlappingZonesGetSeparateLayers)
{
    auto list = listOf({{0, 60}, {40, 100}, {70, 127}});
    // The third zone overlaps only the second, so it can return to layer 1 and two layers are
    // enough.
    EXPECT_EQ(list->numLayers(), 2);
    EXPECT_EQ(shapes(*list), (std::vector<ZoneShape>{{"A", 0, 60, 1}, {"A", 40, 100, 2}, {"A", 70, 127, 1}}));

    // Eight zones over the same keys need eight layers.
    auto stacked = listOf(std::vector<std::pair<int, int>>(8, {10, 20}));
    EXPECT_EQ(stacked->numLayers(), 8);
    EXPECT_EQ(stacked->zoneAtIndex(7)->layer(), 8);
}

TEST(MidiZoneList, CopiesAndThruRanges)
{
    auto list = listOf({{0, 60}, {40, 100}});
    // 5 differs from the lowest key in the zones, 0, so the copy can only have it from the list's
    // own field.
    list->setMinInput(5);
    list->calcLayers();
    const auto copy = MidiZoneList::midiZoneListWithList(*list);
    EXPECT_EQ(copy->minInput(), 5);
    // Compares pointers: the copy owns new zones, so editing one list leaves the other alone.
    EXPECT_NE(copy->zoneAtIndex(1), list->zoneAtIndex(1));
    EXPECT_EQ(copy->zoneAtIndex(1)->layer(), 0); // layers are not copied
    EXPECT_EQ(copy->zoneAtIndex(1)->hiValue(), 100);

    auto profile = MusicDeviceProfile::initWithEndpointProfile(MidiEndpointProfile::initWithAny());
    profile->thruParams().lowNote = 48;
    profile->thruParams().highNote = 72;
    const auto zone = MidiZone::midiZoneFromProfile(*profile);
    EXPECT_EQ(zone->lowValue(), 48);
    EXPECT_EQ(zone->hiValue(), 72);
    const auto fromThru = MidiZoneList::midiZoneListFromThruParams(profile->thruParams());
    EXPECT_EQ(shapes(*fromThru), (std::vector<ZoneShape>{{"A", 48, 72, 0}}));
}
