/*
 * Checks the profiles that describe where MIDI comes from and which source plays it. A
 * MusicDeviceProfile ties together an endpoint profile, an optional device, channel configurations
 * and a variable-length thru record, and the tests follow each of these through creation, copying
 * and comparison. The tests that need a device go through source(), which registers the test units
 * before looking one up. The last test creates a real MIDI source in this process, so its steps
 * depend on the client existing first and being disposed of last.
 */
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "platform/core/Log.h"
#include "platform/midi/Midi.h"
#include "support/ModelTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using korvo::midi::ControlTransform;
using korvo::midi::ThruParams;
using korvo::midi::ThruParamsBuffer;

namespace {

std::vector<std::uint16_t> controllers(const ThruParams& params)
{
    std::vector<std::uint16_t> out;
    for (const ControlTransform& t : params.controlTransforms())
        out.push_back(t.controlNumber);
    return out;
}

// Registration comes before the lookup because the component is found only by type, subtype and
// manufacturer. Tests call this several times, so registering has to tolerate being repeated.
std::shared_ptr<AUSource> source(const korvo::au::ComponentDescription& d)
{
    modeltest::registerModelTestUnits();
    return AUSource::AUSourceWithComponent(CAComponent(d.type, d.subType, d.manufacturer), false);
}

} // namespace

TEST(MusicDeviceProfile, NewProfileHasTheDefaultThruRecord)
{
    // The count is compared with its earlier value because profiles held elsewhere would also be
    // counted. It rises by one, not two, so the endpoint profile made in the same statement is not
    // included.
    const std::int64_t before = MusicDeviceProfile::midiDeviceCount();
    const auto profile = MusicDeviceProfile::initWithEndpointProfile(MidiEndpointProfile::initWithAny());
    EXPECT_EQ(MusicDeviceProfile::midiDeviceCount(), before + 1);

    EXPECT_EQ(profile->thruParamsSize(), 252u);
    const ThruParams& p = profile->thruParams();
    EXPECT_EQ(p.lowNote, 0);
    EXPECT_EQ(p.highNote, 127);
    EXPECT_EQ(p.channelMap[0], 0);
    for (int ch = 1; ch < 16; ++ch)
        EXPECT_EQ(p.channelMap[ch], 0xFF) << ch;
    // The vectors are compared element by element, so the order of the six default controllers
    // matters as well as their presence.
    EXPECT_EQ(controllers(p), (std::vector<std::uint16_t>{7, 1, 4, 3, 11, 64}));
    for (const ControlTransform& t : p.controlTransforms()) {
        EXPECT_EQ(t.controlType, korvo::midi::ControlType::sevenBit);
        EXPECT_EQ(t.transform, korvo::midi::TransformType::none);
        EXPECT_EQ(t.param, 0);
    }
    EXPECT_EQ(p.valueMapCount, 0);
}

TEST(MusicDeviceProfile, ThruRecordsAreCopiedWholeOrRefused)
{
    auto profile = MusicDeviceProfile::initWithEndpoint(0);
    ThruParamsBuffer record(2, 1);
    // 36 differs from the default low note of 0, so reading it back shows that the record was
    // replaced and not merely accepted.
    record.params().lowNote = 36;
    const auto bytes = record.bytes();

    ASSERT_TRUE(profile->setThruParams(bytes));
    EXPECT_EQ(profile->thruParamsSize(), 348u);
    EXPECT_EQ(profile->thruParams().lowNote, 36);
    EXPECT_EQ(std::memcmp(profile->thruParamsBytes().data(), bytes.data(), 348), 0);

    // Bytes beyond the record are not taken; a record shorter than its counts is refused.
    std::vector<std::byte> longer(bytes.begin(), bytes.end());
    // This adds 52 filler bytes to the 348-byte record. The stored size must come from the
    // record's own counts, not from the length handed in.
    longer.resize(400, std::byte{0x55});
    ASSERT_TRUE(profile->setThruParams(longer));
    EXPECT_EQ(profile->thruParamsSize(), 348u);
    // One byte short is already too short. The size check after the refusals shows that the
    // earlier record is left in place.
    EXPECT_FALSE(profile->setThruParams(bytes.first(347)));
    EXPECT_FALSE(profile->setThruParams(bytes.first(100)));
    EXPECT_EQ(profile->thruParamsSize(), 348u);
    EXPECT_FALSE(MusicDeviceProfile::copyParams(bytes.first(300)).valid());
    EXPECT_EQ(MusicDeviceProfile::copyParams(bytes).size(), 348u);

    // Stored bytes are copied as they are; short ones give a fresh record without the defaults.
    const auto stored = MusicDeviceProfile::initWithEndpoint(0, bytes);
    EXPECT_EQ(stored->thruParamsSize(), 348u);
    EXPECT_EQ(stored->thruParams().lowNote, 36);
    korvo::core::LogCapture log;
    const auto refused = MusicDeviceProfile::initWithEndpoint(0, bytes.first(250));
    // The size is the same 252 bytes as for a default record, so size alone does not tell the two
    // apart. The transform count does: it is 0 here and 6 there. The channel map differs as well,
    // with entry 1 holding 1 instead of 0xFF.
    EXPECT_EQ(refused->thruParamsSize(), 252u);
    EXPECT_EQ(refused->thruParams().controlTransformCount, 0);
    EXPECT_EQ(refused->thruParams().channelMap[1], 1);
    // The single line comes from the refused bytes. It is counted before the nullopt case below,
    // so this check says nothing about whether absent bytes are logged.
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(MusicDeviceProfile::initWithEndpoint(0, std::nullopt)->thruParamsSize(), 252u);
}

TEST(MusicDeviceProfile, CopySharesTheEndpointAndCopiesTheRest)
{
    auto profile = MusicDeviceProfile::initWithEndpoint(7);
    profile->setDevice(source(modeltest::generalMIDI));
    profile->setInputConfiguration(std::make_shared<AUChannelConfigurationProfile>());
    profile->setOutputConfiguration(
        AUChannelConfigurationProfile::initWithAudioUnit(modeltest::openUnit(modeltest::generalMIDI), false));

    const auto copy = MusicDeviceProfile::copyProfile(*profile);
    EXPECT_EQ(copy->endpointProfile(), profile->endpointProfile());
    EXPECT_EQ(copy->itsDevice(), profile->itsDevice());
    EXPECT_NE(copy->getOutputConfiguration(), profile->getOutputConfiguration());
    EXPECT_TRUE(copy->getOutputConfiguration()->isEqualToProfile(*profile->getOutputConfiguration()));
    EXPECT_TRUE(copy->hasInputConfiguration());
    // Changing the copy's record must not reach the original, whose high note stays 127. The
    // profiles still compare equal afterwards, so this difference in the thru record does not
    // count towards equality.
    copy->thruParams().highNote = 60;
    EXPECT_EQ(profile->thruParams().highNote, 127);
    EXPECT_TRUE(copy->isEqual(*profile));
    EXPECT_TRUE(profile->deviceIsDLSSynth());

    // The answer follows the device currently set, so replacing it changes the result on the same
    // profile. A profile without a device answers false.
    profile->setDevice(source(korvo::testunits::sine));
    EXPECT_FALSE(profile->deviceIsDLSSynth());
    EXPECT_FALSE(MusicDeviceProfile::initWithEndpoint(0)->deviceIsDLSSynth());
}

TEST(SourceProfiles, Equality)
{
    EXPECT_TRUE(MidiEndpointProfile::initWithAny()->isEqual(*MidiEndpointProfile::initWithAny()));
    EXPECT_FALSE(MidiEndpointProfile::initWithAny()->isEqual(*MidiEndpointProfile::initWithEndpoint(0)));
    EXPECT_TRUE(MidiEndpointProfile::initWithEndpoint(5)->isEqual(*MidiEndpointProfile::initWithEndpoint(5)->copy()));

    const auto lower = AUSourceProfile::initWithAUSource(source(modeltest::alphaLower));
    const auto upper = AUSourceProfile::initWithAUSource(source(modeltest::alphaUpper));
    const auto other = AUSourceProfile::initWithAUSource(source(korvo::testunits::sine));
    EXPECT_EQ(lower->deviceName(), "alpha");
    // The two sources come from separate component descriptions yet count as equal, so equality
    // does not rest on the object or on the full description.
    EXPECT_TRUE(lower->isEqual(*upper));
    EXPECT_FALSE(lower->isEqual(*other));
    EXPECT_EQ(lower->component()->Desc().componentSubType, modeltest::alphaLower.subType);
    EXPECT_FALSE(lower->hasInputConfiguration());

    // An instrument profile is equal only to an instrument profile.
    auto instrument = MusicDeviceProfile::initWithEndpoint(0);
    // The device set here comes from the description whose source profile compared equal to lower
    // above, so the kind of profile has to be what makes the next check fail. The device entries
    // below are not separated this way: a MusicDevice can equal a plain AUSource.
    instrument->setDevice(source(modeltest::alphaUpper));
    EXPECT_FALSE(instrument->isEqual(*lower));
    auto entry = MusicDevice::musicDeviceWithComponent(source(modeltest::alphaLower)->component(), false);
    EXPECT_TRUE(entry->isEqual(*source(modeltest::alphaUpper)));
}

TEST(SourceProfiles, EndpointNamesAndStates)
{
    const auto any = MusicDeviceProfile::initWithEndpointProfile(MidiEndpointProfile::initWithAny());
    EXPECT_EQ(any->deviceName(), "Any");
    EXPECT_TRUE(any->endpointIsAny());
    EXPECT_TRUE(any->isOnline());

    auto none = MusicDeviceProfile::initWithEndpoint(0);
    EXPECT_EQ(none->deviceName(), std::nullopt);
    EXPECT_FALSE(none->isOnline()); // a source that was never found
    // No endpoint profile at all is a different state from a profile for endpoint 0. The first is
    // named "None" and counts as online, while the second has no name and is offline.
    none->setEndpointProfile(nullptr);
    EXPECT_EQ(none->deviceName(), "None");
    EXPECT_TRUE(none->isOnline());
    EXPECT_FALSE(none->endpointIsAny());
    none->setEndpointToAny();
    EXPECT_TRUE(none->endpointIsAny());

    // A source of this process, found by its unique ID; offline once it is gone.
    korvo::midi::ClientRef client = 0;
    ASSERT_EQ(korvo::midi::createClient("model test", {}, client), 0);
    korvo::midi::EndpointRef keys = 0;
    ASSERT_EQ(korvo::midi::createSource(client, "Model Keys", keys), 0);
    const auto byRef = MidiEndpointProfile::initWithEndpoint(keys);
    const auto byID = MidiEndpointProfile::initWithUniqueID(byRef->uniqueID());
    EXPECT_NE(byRef->uniqueID(), 0);
    EXPECT_TRUE(byID->isEqual(*byRef));
    EXPECT_EQ(byID->endpointName(), "Model Keys");
    EXPECT_TRUE(byID->isOnline());
    // byID was online a moment ago and is not rebuilt, so the online state has to follow the
    // endpoint rather than keep the value from construction.
    korvo::midi::disposeEndpoint(keys);
    EXPECT_FALSE(byID->isOnline());
    korvo::midi::disposeClient(client);
    EXPECT_EQ(MidiEndpointProfile::initWithUniqueID(0)->endpoint(), 0u);
}
