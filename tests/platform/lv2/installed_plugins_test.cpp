// The installed Debian plug-ins as registered components: codes, names,
// channel configurations, elements, custom views, parameters.
#include "Lv2TestSupport.h"

#include "platform/core/Value.h"

#include <cctype>
#include <set>
#include <tuple>

namespace korvo::lv2::test {
namespace {

// Checks how installed LV2 plug-ins appear once they are registered as components. A table of
// fixed expectations drives the first test, which looks each component up by its three codes,
// opens a unit and compares its channels, elements and view properties. The other tests cover the
// side-chain element, repeated registration, versions, and parameters with their value strings.
// They share one process-wide registry and one installed world, so registration has to happen
// before any lookup by code.
struct Known {
    const char* uri;
    // A reference to an array of five takes exactly four characters plus the terminating null, so
    // a code of the wrong length in the table does not compile.
    const char (&type)[5];
    const char (&subtype)[5];
    const char (&manufacturer)[5];
    const char* name;
    // Channels of element 0 only. SC3 has 2 here although its second input element carries one
    // more channel, which is counted through inputElements instead.
    std::int16_t in, out;
    std::uint32_t inputElements;
    bool customView;
};

// The codes are fixed constants: a change here breaks every saved document.
const Known known[] = {
    {swhAmp, "aufx", "dh1d", "K1uk", "Steve Harris: Simple amplifier", 1, 1, 1, false},
    {swhSC3, "aufx", "4vsi", "K1uk", "Steve Harris: SC3", 2, 2, 2, false},
    {mdaDelay, "aufx", "1zrp", "Roiq", "MDA LV2: Delay", 2, 2, 1, false},
    {mdaJX10, "aumu", "dsq9", "Roiq", "MDA LV2: JX10", 0, 2, 0, false},
    {egMetro, "augn", "4fz1", "Qujc", "lv2plug.in: Example Metronome", 0, 1, 0, false},
    {egMidiGate, "aumf", "tk6m", "Qujc", "lv2plug.in: Example MIDI Gate", 1, 1, 1, false},
    {egSampler, "aumu", "ltfv", "Qujc", "lv2plug.in: Exampler", 0, 1, 0, false}, // a Gtk UI does not count
    {x42Limiter, "aufx", "y5nj", "Miof", "Robin Gareus: x42-dpl - Digital Peak Limiter Mono", 1, 1, 1, true},
};

TEST(LV2InstalledPlugins, KnownPluginsHaveFixedCodesNamesAndChannels)
{
    registerInstalledPlugins();
    for (const Known& k : known) {
        SCOPED_TRACE(k.uri);
        const ComponentDescription d{fourcc(k.type), fourcc(k.subtype), fourcc(k.manufacturer)};
        const Component* c = Registry::shared().find(d);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->description(), d);
        EXPECT_EQ(c->name(), k.name);
        EXPECT_EQ(c->info(), k.uri);

        std::unique_ptr<Unit> unit;
        ASSERT_EQ(c->open(unit), status::ok);
        // There is room for four configurations, and size goes in as that capacity. It must come
        // back as the size of one ChannelInfo, which proves that exactly one configuration is
        // offered.
        ChannelInfo configs[4];
        std::uint32_t size = sizeof configs;
        ASSERT_EQ(unit->getProperty(property::supportedNumChannels, Scope::global, 0, configs, &size), status::ok);
        ASSERT_EQ(size, sizeof(ChannelInfo));
        EXPECT_EQ(configs[0].inChannels, k.in);
        EXPECT_EQ(configs[0].outChannels, k.out);

        // The starting values are deliberately wrong: 99 elements and a writable count. A call
        // that returns ok without filling in its result therefore still fails the checks below.
        std::uint32_t inputs = 99, outputs = 99;
        bool writable = true;
        EXPECT_EQ(unit->getElementCount(Scope::input, inputs), status::ok);
        EXPECT_EQ(unit->getElementCount(Scope::output, outputs), status::ok);
        EXPECT_EQ(unit->getPropertyInfo(property::elementCount, Scope::input, 0, nullptr, &writable), status::ok);
        EXPECT_FALSE(writable); // fixed by the ports
        EXPECT_EQ(inputs, k.inputElements);
        EXPECT_EQ(outputs, 1u);
        StreamDescription f;
        ASSERT_EQ(unit->getFormat(Scope::output, 0, f), status::ok);
        EXPECT_EQ(f.channelsPerFrame, std::uint32_t(k.out));
        // Instruments and generators in the table have no input element, so there is no input
        // format to query for them.
        if (inputs > 0) {
            ASSERT_EQ(unit->getFormat(Scope::input, 0, f), status::ok);
            EXPECT_EQ(f.channelsPerFrame, std::uint32_t(k.in));
            // Another channel count is not offered.
            EXPECT_EQ(unit->setFormat(Scope::input, 0, canonicalFormat(44100, k.in + 1)), status::formatNotSupported);
        }
        // Comparing the outcome with the flag tests both directions: a plug-in without a custom
        // view must refuse both view properties, and one with a view must answer both.
        EXPECT_EQ(unit->getPropertyInfo(property::uiComponentList, Scope::global, 0, nullptr, nullptr) == status::ok,
                  k.customView);
        EXPECT_EQ(unit->getPropertyInfo(property::cocoaUI, Scope::global, 0, nullptr, nullptr) == status::ok,
                  k.customView);
    }
}

TEST(LV2InstalledPlugins, SideChainPortsFormASecondInputElement)
{
    auto sc3 = openPlugin(swhSC3);
    ASSERT_TRUE(sc3);
    StreamDescription f;
    ASSERT_EQ(sc3->getFormat(Scope::input, 1, f), status::ok);
    EXPECT_EQ(f.channelsPerFrame, 1u);
    const core::Value* name = nullptr;
    // The property delivers a pointer to a value object, so size is that of the pointer and not of
    // the string.
    std::uint32_t size = sizeof name;
    ASSERT_EQ(sc3->getProperty(property::elementName, Scope::input, 1, &name, &size), status::ok);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(static_cast<const core::String*>(name)->utf8(), "Side Chain");
    // The caller owns a reference to the returned name and has to give it up.
    name->release();
}

TEST(LV2InstalledPlugins, RegisteringTwiceAddsNothingAndCodesAreUnique)
{
    registerInstalledPlugins();
    // Keeps only components whose info string is the URI of an installed plug-in, so anything else
    // in the shared registry does not disturb the counts.
    auto lv2Components = [] {
        std::vector<const Component*> out;
        for (const Component* c : Registry::shared().findAll({}))
            if (World::installed()->find(c->info()))
                out.push_back(c);
        return out;
    };
    const auto before = lv2Components();
    EXPECT_EQ(registerInstalledPlugins(), 0u);
    const auto after = lv2Components();
    // The vectors hold pointers, so equality means the same component objects in the same order,
    // not just equally many.
    EXPECT_EQ(before, after);
    // Every usable installed plug-in is there once, under its own codes.
    EXPECT_EQ(after.size(), World::installed()->plugins().size());
    EXPECT_GT(after.size(), 100u); // swh, mda, x42 and the examples
    std::set<std::tuple<FourCC, FourCC, FourCC>> triples;
    for (const Component* c : after) {
        const auto& d = c->description();
        // insert reports false in second when the triple is already there. The simple amplifier
        // and SC3 share aufx and K1uk, for example, so only the subtype keeps them apart.
        EXPECT_TRUE(triples.insert({d.type, d.subType, d.manufacturer}).second) << c->info();
        for (char ch : fourccString(d.subType) + fourccString(d.manufacturer))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << c->info();
        EXPECT_NE(c->name().find(": "), std::string::npos) << c->name();
    }
    // What cannot be hosted is reported with a reason.
    const auto& skipped = World::installed()->skipped();
    const auto fifths = std::find_if(skipped.begin(), skipped.end(),
                                     [](const SkippedPlugin& s) { return s.uri == "http://lv2plug.in/plugins/eg-fifths"; });
    // Must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(fifths, skipped.end());
    EXPECT_EQ(fifths->reason, "no audio output");
}

TEST(LV2InstalledPlugins, VersionFromMinorAndMicroVersion)
{
    std::uint32_t version = 0;
    EXPECT_EQ(componentFor(mdaDelay)->version(version), status::ok); // minorVersion 2, microVersion 0
    // The minor version sits above the low 16 bits: 2 * 65536 + 0 = 0x20000.
    EXPECT_EQ(version, 0x20000u);
    EXPECT_EQ(componentFor(swhAmp)->version(version), status::resourceNotFound); // none declared
}

TEST(LV2InstalledPlugins, ControlPortsBecomeParameters)
{
    struct Case {
        const char* uri;
        ParameterID id;
        const char* name;
        float min, max, def;
        std::uint32_t unit;
        // An empty list means that the request for the list must fail.
        std::vector<std::string> valueStrings; // property 16
        // Kept apart from valueStrings because the two can differ: Leslie's Mode names some
        // values, yet offers no list, as its named values include the fraction 0.5.
        bool hasStrings;                       // property 33
    };
    // The unit does not follow from the name: "Amps gain (dB)" is expected to be generic, while
    // the limiter's "Input Gain" is in decibels.
    const Case cases[] = {
        {swhAmp, 0, "Amps gain (dB)", -70, 70, 0, parameterUnit::generic, {}, false},
        {"http://drobilla.net/plugins/mda/Combo", 4, "Stereo", 0, 1, 0, parameterUnit::boolean, {}, false},
        {"http://plugin.org.uk/swh-plugins/divider", 0, "Denominator", 1, 8, 1, parameterUnit::indexed, {}, false},
        {"http://gareus.org/oss/lv2/balance", 4, "Gain Mode", 0, 2, 0, parameterUnit::indexed,
         {"Balance", "Unity Gain - Equal Amplitude", "Seesaw - Equal Power"}, true},
        {"http://drobilla.net/plugins/mda/Leslie", 0, "Mode", 0, 1, 0.5f, parameterUnit::generic, {}, true},
        {x42Limiter, 3, "Input Gain", -10, 30, 0, parameterUnit::decibels, {}, false},
        {mdaJX10, 1, "OSC Tune", 0, 1, 0.37f, parameterUnit::relativeSemiTones, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        auto unit = openPlugin(c.uri);
        ASSERT_TRUE(unit);
        const ParameterInfo info = parameterInfo(*unit, c.id);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_FLOAT_EQ(info.minValue, c.min);
        EXPECT_FLOAT_EQ(info.maxValue, c.max);
        EXPECT_FLOAT_EQ(info.defaultValue, c.def);
        EXPECT_EQ(info.unit, c.unit);
        EXPECT_EQ((info.flags & parameterFlags::valuesHaveStrings) != 0, c.hasStrings);
        // A freshly opened unit must already hold the default, not merely report it.
        EXPECT_FLOAT_EQ(parameter(*unit, c.id), c.def);

        const core::Value* strings = nullptr;
        std::uint32_t size = sizeof strings;
        const Status s = unit->getProperty(property::parameterValueStrings, Scope::global, c.id, &strings, &size);
        if (c.valueStrings.empty()) {
            EXPECT_NE(s, status::ok);
        } else {
            ASSERT_EQ(s, status::ok);
            const auto* array = static_cast<const core::Array*>(strings);
            // An equal count is required first, because the loop indexes the expected strings by
            // the array's length.
            ASSERT_EQ(array->count(), c.valueStrings.size());
            for (std::size_t i = 0; i < array->count(); ++i)
                EXPECT_EQ(array->get<core::String>(i)->utf8(), c.valueStrings[i]);
            // Only the array is released; its strings are reached through it and need no release
            // of their own.
            strings->release();
        }
    }

    // Scale-point names both ways; other values as numbers.
    auto leslie = openPlugin("http://drobilla.net/plugins/mda/Leslie");
    // Each pair makes a round trip: 0.5 gives "Slow" and "Slow" gives 0.5 again, while 0.25 has no
    // name and travels as "0.25".
    for (const auto& [value, text] : std::vector<std::pair<float, std::string>>{{0.5f, "Slow"}, {0.0f, "Stop"}, {0.25f, "0.25"}}) {
        ParameterStringFromValue request{0, &value, nullptr};
        std::uint32_t size = sizeof request;
        ASSERT_EQ(leslie->getProperty(property::parameterStringFromValue, Scope::global, 0, &request, &size), status::ok);
        ASSERT_NE(request.string, nullptr);
        EXPECT_EQ(request.string->utf8(), text);
        static_cast<const core::Value*>(request.string)->release();

        auto name = core::String::create(text);
        // The start value -1 lies outside the parameter's range of 0 to 1, so a result that was
        // never written cannot pass.
        ParameterValueFromString back{0, name.get(), -1};
        // size is passed by address and was last used for the other request structure, so it is
        // set afresh.
        size = sizeof back;
        ASSERT_EQ(leslie->getProperty(property::parameterValueFromString, Scope::global, 0, &back, &size), status::ok);
        EXPECT_FLOAT_EQ(back.value, value);
    }

    // The port designated lv2:enabled is the bypass switch, not a parameter.
    auto limiter = openPlugin(x42Limiter);
    Float32 v = 0;
    // Parameter IDs leave a gap at the bypass port: 2 is invalid although 3, the input gain,
    // exists.
    EXPECT_EQ(limiter->getParameter(2, Scope::global, 0, v), status::invalidParameter);
    bool writable = false;
    EXPECT_EQ(limiter->getPropertyInfo(property::bypassEffect, Scope::global, 0, nullptr, &writable), status::ok);
    EXPECT_TRUE(writable);
}

} // namespace
} // namespace korvo::lv2::test
