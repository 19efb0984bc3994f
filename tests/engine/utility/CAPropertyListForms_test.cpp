/*
 * Checks that stream formats, component descriptions, components, channel layouts, parameter
 * addresses and MIDI mappings survive being saved to a property list and restored. Values are
 * usually saved to a dictionary, written as XML, read back and compared with the original. Damaged
 * copies of a good dictionary then show how each reader fails: some keep the fields read so far,
 * while the channel layout reader keeps its old value whole. Where a status is returned, 0 means
 * success and -50 a missing or wrongly typed value.
 */
#include "engine/utility/CAPropertyListForms.h"
#include "support/CAAudioUnitTestUnits.h"

#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <string>

using korvo::fourcc;
using korvo::core::Dictionary;
using korvo::core::MutableArray;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
namespace mapping = korvo::au;

namespace {

// Written as XML and read back, as a saved document would be.
Ref<Value> throughXml(const Value& v)
{
    std::string error;
    // A parse error is reported here without stopping the test, and the caller then gets an empty
    // reference.
    Ref<Value> back = korvo::core::readXmlPropertyList(korvo::core::writeXmlPropertyList(v), &error);
    EXPECT_TRUE(back) << error;
    return back;
}

// Callers use the result without a null check, so ask only for keys known to hold a number.
Number* number(const Dictionary& d, const char* key) { return d.get<Number>(key); }

} // namespace

TEST(CAPropertyListForms, StreamFormatRoundTripAndPartialFailure)
{
    // The flags have their top bit set on purpose: as SInt32, 0x80000029 becomes -2147483607, and
    // restoring must bring back the same unsigned bits.
    const CAStreamBasicDescription format(44100, korvo::format::linearPCM, 4, 1, 4, 2, 32, 0x80000029u);
    DictionaryRef saved;
    ASSERT_EQ(SaveStreamFormat(format, saved), 0);
    EXPECT_EQ(saved->count(), 8u);
    EXPECT_EQ(number(*saved, "format flags")->numberType(), korvo::core::NumberType::SInt32);
    EXPECT_EQ(number(*saved, "format flags")->sint32(), std::int32_t(0x80000029u)); // the bits as SInt32

    CAStreamBasicDescription back;
    back.mReserved = 7;
    ASSERT_EQ(RestoreStreamFormat(back, throughXml(*saved).get()), 0);
    EXPECT_TRUE(back.IsEqual(format, false));
    EXPECT_EQ(back.mReserved, 7u); // neither written nor read

    // Without "channel bits": -50 after the seven other fields were set.
    Ref<MutableDictionary> partial = saved->mutableCopy();
    partial->remove("channel bits");
    CAStreamBasicDescription half;
    // A failed restore is not rolled back: the channel count has been read while the bit depth is
    // still 0, so callers must not use the format after an error.
    EXPECT_EQ(RestoreStreamFormat(half, partial.get()), -50);
    EXPECT_EQ(half.mChannelsPerFrame, 2u);
    EXPECT_EQ(half.mBitsPerChannel, 0u);

    // Not a dictionary, or a value that is not a number.
    EXPECT_EQ(RestoreStreamFormat(half, String::create("x").get()), -50);
    EXPECT_EQ(RestoreStreamFormat(half, nullptr), -50);
    partial = saved->mutableCopy();
    partial->set("format", String::create("lpcm"));
    EXPECT_EQ(RestoreStreamFormat(half, partial.get()), -50);
}

TEST(CAPropertyListForms, ComponentDescriptionsAndComponents)
{
    const CAComponentDescription delay(fourcc("aufx"), fourcc("dely"), fourcc("acme"));
    DictionaryRef saved;
    ASSERT_EQ(SaveComponentDescription(delay, saved), 0);
    EXPECT_EQ(saved->count(), 3u);
    // The first character takes the highest byte: 'a', 'u', 'f', 'x' are 0x61, 0x75, 0x66, 0x78.
    EXPECT_EQ(number(*saved, "type")->sint64(), 0x61756678);
    EXPECT_EQ(number(*saved, "subtype")->sint64(), 0x64656C79);
    EXPECT_EQ(number(*saved, "manufacturer")->sint64(), 0x61636D65);

    CAComponentDescription back;
    // Set to a non-zero value to show that restoring clears the flags, which are not among the
    // three stored keys.
    back.componentFlags = 5;
    ASSERT_EQ(RestoreComponentDescription(back, throughXml(*saved).get()), 0);
    EXPECT_TRUE(back.Matches(delay));
    EXPECT_EQ(back.componentSubType, fourcc("dely"));
    EXPECT_EQ(back.componentFlags, 0u);

    // A registered component: saved with its name, restored by lookup.
    const korvo::au::ComponentDescription d{fourcc("aufx"), fourcc("plst"), cautl::kManufacturer};
    // Registration must come first, since both the component built below and the restored one are
    // found by looking up these codes.
    cautl::RegisterTestUnit(d, "Acme: Saved");
    CAComponent component(d.type, d.subType, d.manufacturer);
    ASSERT_EQ(SaveComponent(component, saved), 0);
    ASSERT_NE(saved->get<String>("name"), nullptr);
    EXPECT_EQ(saved->get<String>("name")->utf8(), "Acme: Saved");

    CAComponent restored;
    ASSERT_EQ(RestoreComponent(restored, throughXml(*saved).get()), 0);
    EXPECT_EQ(restored.GetComponent(), component.GetComponent());
    EXPECT_EQ(restored.GetCompName(), nullptr); // names are loaded on demand again

    // No registered component matches: 0, and nothing found.
    Ref<MutableDictionary> other = saved->mutableCopy();
    // No unit is registered here under this subtype, so the lookup has nothing to find.
    other->set("subtype", Number::fromSInt32(std::int32_t(fourcc("zzzz"))));
    ASSERT_EQ(RestoreComponent(restored, other.get()), 0);
    // A return of 0 only means that the description could be read; callers need IsValid to learn
    // whether a component was found.
    EXPECT_FALSE(restored.IsValid());
    EXPECT_EQ(restored.Desc().componentSubType, fourcc("zzzz"));
    // A missing key, unlike a failed lookup, is an error.
    other->remove("manufacturer");
    EXPECT_EQ(RestoreComponent(restored, other.get()), -50);
}

TEST(CAPropertyListForms, ChannelLayouts)
{
    // Tag only.
    DictionaryRef saved;
    ASSERT_EQ(SaveChannelLayout(CAAudioChannelLayout(korvo::layoutTag::stereo), saved), 0);
    EXPECT_EQ(saved->keys(), (std::vector<std::string>{"acl tag"}));
    // The stereo tag is 101 in the upper 16 bits and the channel count 2 in the lower: 101 * 65536
    // + 2 = 6619138.
    EXPECT_EQ(number(*saved, "acl tag")->sint64(), 6619138);

    // Three descriptions and a bitmap.
    korvo::ChannelLayout* block = CAAudioChannelLayout::CreateLayout(3);
    block->bitmap = 0x7;
    // Only the middle entry is filled, so a mix-up of entries would show. 0.1f has no exact binary
    // form and tests that the text keeps every Float32 bit.
    block->descriptionSpan()[1] = {korvo::channelLabel::right, 2, {30.0f, 0.1f, 1.5f}};
    CAAudioChannelLayout three(block);
    // The block can go at once because `three` holds its own copy, which the checks below go on
    // using.
    CAAudioChannelLayout::DestroyLayout(block);
    ASSERT_EQ(SaveChannelLayout(three, saved), 0);
    ASSERT_NE(saved->get<korvo::core::Array>("descriptions"), nullptr);
    EXPECT_EQ(saved->get<korvo::core::Array>("descriptions")->count(), 3u);
    EXPECT_EQ(number(*saved, "chan bitmap")->sint64(), 7);

    CAAudioChannelLayout back;
    ASSERT_EQ(RestoreChannelLayout(back, throughXml(*saved).get()), 0);
    EXPECT_TRUE(back == three); // byte-equal, Float32 coordinates included

    // A layout made by channel count stores its zero descriptions.
    ASSERT_EQ(SaveChannelLayout(CAAudioChannelLayout(2, false), saved), 0);
    EXPECT_EQ(saved->get<korvo::core::Array>("descriptions")->count(), 2u);

    // A fault anywhere keeps the previous layout.
    ASSERT_EQ(SaveChannelLayout(three, saved), 0);
    Ref<MutableDictionary> broken = saved->mutableCopy();
    // Each nested level needs its own mutable copy, and the changed copies are put back from the
    // inside out, so `saved` stays intact for the other two faults.
    Ref<MutableArray> entries = saved->get<korvo::core::Array>("descriptions")->mutableCopy();
    Ref<MutableDictionary> second = entries->get<Dictionary>(1)->mutableCopy();
    // The fault sits in the second entry, after a good first one, so a reader that stored entries
    // as it went would leave a mixed layout.
    second->remove("coords 2");
    entries->set(1, second);
    broken->set("descriptions", entries);
    CAAudioChannelLayout kept(korvo::layoutTag::mono);
    struct Fault {
        const char* what;
        Ref<MutableDictionary> dict;
    } faults[] = {{"missing coordinate", broken}, {"no tag", saved->mutableCopy()}, {"bad bitmap", saved->mutableCopy()}};
    faults[1].dict->remove("acl tag");
    faults[2].dict->set("chan bitmap", String::create("7"));
    for (const Fault& f : faults) {
        EXPECT_EQ(RestoreChannelLayout(kept, f.dict.get()), -50) << f.what;
        // Checked after every fault, since `kept` is reused and damage from one would spoil the
        // next.
        EXPECT_TRUE(kept == CAAudioChannelLayout(korvo::layoutTag::mono)) << f.what;
    }
}

TEST(CAPropertyListForms, ParameterAddressesAndMIDIMappings)
{
    AudioUnitParameter address;
    address.mParameterID = 7;
    address.mScope = AudioUnitScope::output;
    address.mElement = 3;
    DictionaryRef saved;
    ASSERT_EQ(SaveAudioUnitParameter(address, saved), 0);
    AudioUnitParameter back;
    ASSERT_EQ(RestoreAudioUnitParameter(back, throughXml(*saved).get()), 0);
    EXPECT_EQ(back.mParameterID, 7u);
    EXPECT_EQ(back.mScope, AudioUnitScope::output);
    EXPECT_EQ(back.mElement, 3u);
    EXPECT_EQ(RestoreAudioUnitParameter(back, String::create("x").get()), -50);

    mapping::ParameterMIDIMapping m;
    m.scope = 0;
    m.element = 1;
    // All 32 bits are set, to show that the id survives the number type it is stored as.
    m.parameterID = 0xFFFFFFFFu;
    m.flags = mapping::midiMappingFlags::subRange;
    m.subRangeMin = 0.1f;
    m.subRangeMax = 0.7f;
    m.status = 0xB3;
    m.data1 = 74;
    m.reserved2 = 99;
    SaveParameterMIDIMapping(m, saved);
    mapping::ParameterMIDIMapping restored{};
    // Keeps the dictionary alive in a named reference while the raw pointer taken from it is in
    // use.
    Ref<Value> xml = throughXml(*saved);
    RestoreParameterMIDIMapping(restored, korvo::core::valueCast<Dictionary>(xml.get()));
    EXPECT_EQ(restored.parameterID, 0xFFFFFFFFu);
    EXPECT_EQ(restored.subRangeMin, 0.1f); // Float32 bit-exact
    EXPECT_EQ(restored.subRangeMax, 0.7f);
    EXPECT_EQ(restored.status, 0xB3);
    EXPECT_EQ(restored.data1, 74);
    EXPECT_EQ(restored.reserved2, 0u); // not stored

    // The reader stops at the first missing key.
    struct Case {
        const char* removed;
        std::uint8_t status, data1;
        float subMax;
    } cases[] = {
        {"sub max", 0, 0, 0},
        {"midi status byte", 0, 0, 0.7f},
        {"midi data1 byte", 0xB3, 0, 0.7f},
    };
    // The expected values reveal the reading order: "sub max", then the status byte, then the
    // first data byte. Without "sub max", status and data1 stay 0 although both are still in the
    // dictionary; without the status byte, 0.7f has already been read. The parameter id comes
    // earlier and is present each time.
    for (const Case& c : cases) {
        Ref<MutableDictionary> d = saved->mutableCopy();
        d->remove(c.removed);
        mapping::ParameterMIDIMapping partial{};
        RestoreParameterMIDIMapping(partial, d.get());
        EXPECT_EQ(partial.status, c.status) << c.removed;
        EXPECT_EQ(partial.data1, c.data1) << c.removed;
        EXPECT_EQ(partial.subRangeMax, c.subMax) << c.removed;
        EXPECT_EQ(partial.parameterID, 0xFFFFFFFFu) << c.removed;
    }
}

TEST(CAPropertyListForms, MIDIMappingsOfAUnit)
{
    auto unit = cautl::MakeTestUnit(fourcc("aufx"), {});
    mapping::ParameterMIDIMapping maps[5];
    for (int i = 0; i < 5; ++i) {
        maps[i].parameterID = std::uint32_t(i);
        maps[i].status = 0xB0;
        // The values 10 to 14 differ per entry, so the checks below can tell which mapping landed
        // where.
        maps[i].data1 = std::uint8_t(10 + i);
    }
    DictionaryRef saved;
    // With a count of 0 no dictionary is made, so callers must be ready for an empty reference.
    SaveParameterMIDIMappings(unit.get(), maps, 0, saved, nullptr);
    EXPECT_FALSE(saved);

    SaveParameterMIDIMappings(unit.get(), maps, 5, saved, nullptr);
    ASSERT_TRUE(saved);
    // The default used when the name passed is null.
    EXPECT_EQ(saved->get<String>("name")->utf8(), "Untitled");
    EXPECT_EQ(number(*saved, "version")->sint64(), 1);
    ASSERT_NE(saved->get<Dictionary>("unit"), nullptr);
    EXPECT_EQ(number(*saved->get<Dictionary>("unit"), "subtype")->uint32(), fourcc("tst1"));
    EXPECT_EQ(CountParameterMIDIMappings(saved.get()), 5u);
    SaveParameterMIDIMappings(unit.get(), maps, 5, saved, String::create("Live set").get());
    EXPECT_EQ(saved->get<String>("name")->utf8(), "Live set");

    mapping::ParameterMIDIMapping out[3];
    // A marker just past the limit of 2 passed below; five mappings are stored, so a reader that
    // ignored the limit would overwrite it.
    out[2].data1 = 99;
    RestoreParameterMIDIMappings(saved.get(), out, 2);
    EXPECT_EQ(out[0].data1, 10);
    EXPECT_EQ(out[1].data1, 11);
    EXPECT_EQ(out[2].data1, 99); // beyond maxCount: untouched

    // Reading stops at the first entry that is not a dictionary.
    Ref<MutableDictionary> mixed = saved->mutableCopy();
    Ref<MutableArray> entries = saved->get<korvo::core::Array>("param maps")->mutableCopy();
    // Replaces the second of five entries and leaves the later ones valid.
    entries->set(1, String::create("not a mapping"));
    mixed->set("param maps", entries);
    mapping::ParameterMIDIMapping some[5];
    RestoreParameterMIDIMappings(mixed.get(), some, 5);
    EXPECT_EQ(some[0].data1, 10);
    // The third entry still holds 12, so a 0 here proves that reading stopped rather than skipping
    // the bad entry.
    EXPECT_EQ(some[2].data1, 0);

    // A dictionary without "param maps" counts as having no mappings.
    EXPECT_EQ(CountParameterMIDIMappings(Dictionary::create().get()), 0u);
}
