// Which plug-ins are offered, as what: descriptions written into a private
// bundle folder (no plug-in is instantiated here).
#include "Lv2TestSupport.h"

#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/Value.h"
#include "platform/lv2/Codes.h"

#include <QTemporaryDir>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>

namespace korvo::lv2::test {
namespace {

const char* prefixes = R"(
@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix foaf: <http://xmlns.com/foaf/0.1/> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
)";

std::string audioIn(int index, const char* symbol, bool sideChain = false)
{
    return "[ a lv2:AudioPort , lv2:InputPort ; lv2:index " + std::to_string(index) + " ; lv2:symbol \"" + symbol +
           "\" ; lv2:name \"" + symbol + "\"" + (sideChain ? " ; lv2:portProperty lv2:isSideChain" : "") + " ]";
}

std::string audioOut(int index, const char* symbol)
{
    return "[ a lv2:AudioPort , lv2:OutputPort ; lv2:index " + std::to_string(index) + " ; lv2:symbol \"" + symbol +
           "\" ; lv2:name \"" + symbol + "\" ]";
}

struct Bundle {
    QTemporaryDir dir;
    std::string manifest = prefixes;
    std::string plugins = prefixes;

    void add(const std::string& uri, const std::string& body, const std::string& binary = "plugin.so")
    {
        manifest += "<" + uri + "> a lv2:Plugin ; lv2:binary <" + binary + "> ; rdfs:seeAlso <plugins.ttl> .\n";
        plugins += "<" + uri + "> a lv2:Plugin ;\n" + body + " .\n";
    }
    std::shared_ptr<World> load()
    {
        const std::filesystem::path bundle = dir.path().toStdString() + "/test.lv2";
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle / "manifest.ttl") << manifest;
        std::ofstream(bundle / "plugins.ttl") << plugins;
        std::ofstream(bundle / "plugin.so") << ""; // only its presence is checked before instantiation
        std::ofstream(bundle / "ui.so") << "";     // an X11 UI is offered only when its binary is there
        return World::load(dir.path().toStdString());
    }
};

// Unit names show the maker once: a plug-in name that begins with its maker's
// name, or with the first word of it, loses that beginning.
TEST(LV2Discovery, UnitNamesDropALeadingMakerTheyRepeat)
{
    const struct {
        const char* maker;
        const char* name;
        const char* shown;
    } cases[] = {
        {"MDA LV2", "MDA Overdrive", "Overdrive"},               // the maker's first word
        {"MDA LV2", "mda Delay", "Delay"},                       // in any letter case
        {"Calf Studio Gear", "Calf Studio Gear - Filter", "Filter"}, // the whole maker, and the dash after it
        {"Acme", "Acme: Fuzz Box", "Fuzz Box"},
        {"Acme", "Acme  Fuzz", "Fuzz"},
        {"Acme", "Acmeverb", "Acmeverb"},                        // a longer word is a name of its own
        {"x42", "x42-comp - Dynamic Compressor", "x42-comp - Dynamic Compressor"}, // so is a joined word
        {"Acme", "Acme", "Acme"},                                // nothing would be left
        {"Acme", "Acme -", "Acme -"},
        {"Jane Doe", "Stereo Balance Control", "Stereo Balance Control"},
        {"", "Delay", "Delay"},
        {"Acme", "The Acme Delay", "The Acme Delay"},            // only at the beginning
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameWithoutMaker(c.maker, c.name), c.shown) << c.maker << " / " << c.name;
}

TEST(LV2Discovery, TypesNamesAndSkippedPluginsFollowTheDescriptions)
{
    Bundle b;
    const std::string midiIn = "[ a atom:AtomPort , lv2:InputPort ; atom:bufferType atom:Sequence ; "
                               "atom:supports <http://lv2plug.in/ns/ext/midi#MidiEvent> ; lv2:index 0 ; "
                               "lv2:symbol \"events\" ; lv2:name \"Events\" ]";
    b.add("urn:acme:synth", "a lv2:InstrumentPlugin ; doap:name \"Synth\" ; lv2:port " + audioOut(0, "l") + " , " +
                                audioOut(1, "r"));
    b.add("http://example.org/midi-fx", "doap:name \"Arp\" ; lv2:port " + midiIn + " , " + audioIn(1, "in") + " , " +
                                            audioOut(2, "out"));
    b.add("http://example.org/midi-synth", "doap:name \"Keys\" ; lv2:port " + midiIn + " , " + audioOut(1, "out"));
    b.add("http://example.org/source", "doap:name \"example.org Noise\" ; lv2:port " + audioOut(0, "out"));
    b.add("http://example.org/fx",
          "doap:name \"  Comp  \" ; lv2:project <http://example.org/project> ; lv2:minorVersion 3 ; "
          "lv2:microVersion 7 ; ui:ui <http://example.org/fx#ui> ; lv2:port " +
              audioIn(0, "l") + " , " + audioIn(1, "r") + " , " + audioIn(2, "key", true) + " , " +
              audioOut(3, "ol") + " , " + audioOut(4, "or"));
    b.plugins += "<http://example.org/project> doap:name \"Project: X\" .\n"
                 "<http://example.org/fx#ui> a ui:X11UI ; ui:binary <ui.so> .\n";
    b.add("http://example.org/gtk-fx", "doap:name \"G\" ; doap:maintainer [ foaf:name \"Jane Doe\" ] ; "
                                       "lv2:requiredFeature lv2:inPlaceBroken ; ui:ui <http://example.org/gtk-fx#ui> ; lv2:port " +
                                           audioIn(0, "in") + " , " + audioOut(1, "out"));
    b.plugins += "<http://example.org/gtk-fx#ui> a ui:GtkUI ; ui:binary <ui.so> .\n";
    b.add("http://example.org/analyser", "doap:name \"Meter\" ; lv2:port " + audioIn(0, "in"));
    b.add("http://example.org/magic", "doap:name \"M\" ; lv2:requiredFeature <http://example.org/ns#magic> ; "
                                      "lv2:port " + audioOut(0, "out"));
    b.add("http://example.org/odd", "doap:name \"O\" ; lv2:port " + audioOut(0, "out") +
                                        " , [ a <http://example.org/ns#OddPort> , lv2:InputPort ; lv2:index 1 ; "
                                        "lv2:symbol \"odd\" ; lv2:name \"Odd\" ]");
    b.add("http://example.org/odd-optional",
          "doap:name \"P\" ; lv2:port " + audioOut(0, "out") +
              " , [ a <http://example.org/ns#OddPort> , lv2:InputPort ; lv2:index 1 ; lv2:symbol \"odd\" ; "
              "lv2:name \"Odd\" ; lv2:portProperty lv2:connectionOptional ]");
    b.add("http://example.org/gone", "doap:name \"Gone\" ; lv2:port " + audioOut(0, "out"), "missing.so");
    const auto world = b.load();

    const struct {
        const char* uri;
        const char (&type)[5];
        const char* name;
        std::size_t in, out, sideChain;
        bool customView;
        std::optional<std::uint32_t> version;
        bool inPlaceBroken = false;
    } offered[] = {
        {"urn:acme:synth", "aumu", "acme: Synth", 0, 2, 0, false, {}},
        {"http://example.org/midi-fx", "aumf", "example.org: Arp", 1, 1, 0, false, {}},
        {"http://example.org/midi-synth", "aumu", "example.org: Keys", 0, 1, 0, false, {}},
        {"http://example.org/source", "augn", "example.org: Noise", 0, 1, 0, false, {}},
        {"http://example.org/fx", "aufx", "Project X: Comp", 2, 2, 1, true, 0x30007u},
        {"http://example.org/gtk-fx", "aufx", "Jane Doe: G", 1, 1, 0, false, {}, true},
        {"http://example.org/odd-optional", "augn", "example.org: P", 0, 1, 0, false, {}},
    };
    EXPECT_EQ(world->plugins().size(), std::size(offered));
    for (const auto& o : offered) {
        SCOPED_TRACE(o.uri);
        const PluginDescription* p = world->find(o.uri);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->description.type, fourcc(o.type));
        EXPECT_EQ(p->description.manufacturer, manufacturerCode(o.uri));
        EXPECT_EQ(p->componentName(), o.name);
        EXPECT_EQ(p->audioInputs.size(), o.in);
        EXPECT_EQ(p->audioOutputs.size(), o.out);
        EXPECT_EQ(p->sideChainInputs.size(), o.sideChain);
        EXPECT_EQ(p->hasCustomView, o.customView);
        EXPECT_EQ(p->version, o.version);
        EXPECT_EQ(p->inPlaceBroken, o.inPlaceBroken);
    }

    const std::map<std::string, std::string> skipped = {
        {"http://example.org/analyser", "no audio output"},
        {"http://example.org/magic", "requires the feature http://example.org/ns#magic"},
        {"http://example.org/odd", "port \"odd\" has a type the host does not offer"},
        {"http://example.org/gone", "library missing"},
    };
    std::map<std::string, std::string> reported;
    for (const auto& s : world->skipped())
        reported[s.uri] = s.reason;
    EXPECT_EQ(reported, skipped);

    // Registered in a registry of their own, with the same descriptions.
    Registry registry;
    EXPECT_EQ(registerPlugins(registry, world), std::size(offered));
    const Component* fx = registry.find(world->find("http://example.org/fx")->description);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->name(), "Project X: Comp");
    EXPECT_EQ(fx->manufacturerName(), "Project X");
    EXPECT_EQ(pluginOf(*fx, *world), world->find("http://example.org/fx"));
    EXPECT_EQ(registerPlugins(registry, world), 0u); // the same codes are not registered twice
}

TEST(LV2Discovery, ControlPortPropertiesBecomeParameterAttributes)
{
    Bundle b;
    b.add("http://example.org/controls", std::string(R"(doap:name "Controls" ; lv2:port
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "freq" ; lv2:name "Frequency" ;
          lv2:minimum 20 ; lv2:maximum 20000 ; lv2:default 440 ; units:unit units:hz ] ,
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 1 ; lv2:symbol "shape" ; lv2:name "Shape" ;
          lv2:minimum 0 ; lv2:maximum 2 ; lv2:portProperty lv2:integer , lv2:enumeration ;
          lv2:scalePoint [ rdfs:label "Sine" ; rdf:value 0 ] , [ rdfs:label "Saw" ; rdf:value 1 ] ,
                         [ rdfs:label "Square" ; rdf:value 2 ] ] ,
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 2 ; lv2:symbol "on" ; lv2:name "On" ;
          lv2:designation lv2:enabled ; lv2:portProperty lv2:toggled ; lv2:default 1 ] ,
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 3 ; lv2:symbol "plain" ; lv2:name "Plain" ;
          lv2:default 7 ; lv2:scalePoint [ rdfs:label "Half way, no more" ; rdf:value 0.5 ] ] ,
        [ a lv2:ControlPort , lv2:OutputPort ; lv2:index 4 ; lv2:symbol "lat" ; lv2:name "Latency" ;
          lv2:portProperty lv2:reportsLatency ] ,
        )") + audioIn(5, "in") + " , " + audioOut(6, "out"));
    b.plugins = "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n" + b.plugins;
    const auto world = b.load();
    const PluginDescription* p = world->find("http://example.org/controls");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->enabledPort, std::optional<std::uint32_t>(2));
    EXPECT_EQ(p->latencyPort, std::optional<std::uint32_t>(4));

    LV2Unit unit(p->description, world, *p);
    std::vector<ParameterID> ids(8);
    std::uint32_t size = std::uint32_t(ids.size() * sizeof(ParameterID));
    ASSERT_EQ(unit.getProperty(property::parameterList, Scope::global, 0, ids.data(), &size), status::ok);
    ids.resize(size / sizeof(ParameterID));
    EXPECT_EQ(ids, (std::vector<ParameterID>{0, 1, 3})); // no enabled port, no outputs

    const struct {
        ParameterID id;
        std::uint32_t unit;
        float min, max, def;
    } expected[] = {
        {0, parameterUnit::hertz, 20, 20000, 440},
        {1, parameterUnit::indexed, 0, 2, 0},
        {3, parameterUnit::generic, 0, 1, 1}, // no range: 0..1, the default clamped into it
    };
    for (const auto& e : expected) {
        ParameterInfo info;
        size = sizeof info;
        ASSERT_EQ(unit.getProperty(property::parameterInfo, Scope::global, e.id, &info, &size), status::ok);
        EXPECT_EQ(info.unit, e.unit) << e.id;
        EXPECT_FLOAT_EQ(info.minValue, e.min) << e.id;
        EXPECT_FLOAT_EQ(info.maxValue, e.max) << e.id;
        EXPECT_FLOAT_EQ(info.defaultValue, e.def) << e.id;
    }
    const core::Value* names = nullptr;
    size = sizeof names;
    ASSERT_EQ(unit.getProperty(property::parameterValueStrings, Scope::global, 1, &names, &size), status::ok);
    EXPECT_EQ(static_cast<const core::Array*>(names)->count(), 3u);
    EXPECT_EQ(static_cast<const core::Array*>(names)->get<core::String>(2)->utf8(), "Square");
    names->release();
    // The texts of named values, so that an editor can make room for them:
    // every scale point's label, of a menu or not; none for a port without.
    const struct {
        ParameterID id;
        std::vector<std::string> labels;
    } labelled[] = {{1, {"Sine", "Saw", "Square"}}, {3, {"Half way, no more"}}, {0, {}}};
    for (const auto& l : labelled) {
        const core::Value* labels = nullptr;
        size = sizeof labels;
        const Status s = unit.getProperty(property::parameterValueLabels, Scope::global, l.id, &labels, &size);
        if (l.labels.empty()) {
            EXPECT_EQ(s, status::invalidProperty) << l.id;
            continue;
        }
        ASSERT_EQ(s, status::ok) << l.id;
        std::vector<std::string> got;
        for (const auto& v : static_cast<const core::Array*>(labels)->values())
            got.push_back(static_cast<const core::String*>(v.get())->utf8());
        labels->release();
        EXPECT_EQ(got, l.labels) << l.id;
    }
    const Float32 middle = 0.5f;
    ParameterStringFromValue request{3, &middle, nullptr};
    size = sizeof request;
    ASSERT_EQ(unit.getProperty(property::parameterStringFromValue, Scope::global, 0, &request, &size), status::ok);
    ASSERT_NE(request.string, nullptr);
    EXPECT_EQ(request.string->utf8(), "Half way, no more");
    request.string->release();
    // Bypass goes through the enabled port, so it exists even for this kind.
    std::uint32_t bypass = 1;
    EXPECT_EQ(unit.get(property::bypassEffect, Scope::global, 0, bypass), status::ok);
    EXPECT_EQ(bypass, 0u);
    EXPECT_FALSE(unit.hasInstance()); // nothing was instantiated
}

// A number typed for a port with scale points is read whole: the generic
// editor sent "2,5" to a port on a desktop with a decimal point, and "0.5" on
// one with a decimal comma, and the unit took the number they start with (2,
// 0) instead of refusing the text for the editor to read in the user's format.
TEST(LV2Discovery, ValueTextOfAPortWithScalePointsIsReadWholeOrRefused)
{
    Bundle b;
    b.add("http://example.org/points", std::string(R"(doap:name "Points" ; lv2:port
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "plain" ; lv2:name "Plain" ;
          lv2:minimum 0 ; lv2:maximum 10 ; lv2:default 7 ;
          lv2:scalePoint [ rdfs:label "Half way, no more" ; rdf:value 0.5 ] ] ,
        )") + audioIn(1, "in") + " , " + audioOut(2, "out"));
    b.plugins = "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n" + b.plugins;
    const auto world = b.load();
    const PluginDescription* p = world->find("http://example.org/points");
    ASSERT_NE(p, nullptr);
    LV2Unit unit(p->description, world, *p);
    auto read = [&](const char* text, Float32& value) {
        auto string = core::String::create(text);
        ParameterValueFromString request{0, string.get(), -1};
        std::uint32_t size = sizeof request;
        const Status s = unit.getProperty(property::parameterValueFromString, Scope::global, 0, &request, &size);
        value = request.value;
        return s;
    };
    const struct {
        const char* text;
        std::optional<float> value; // none: refused
    } cases[] = {
        {"Half way, no more", 0.5f}, {"2.5", 2.5f}, {" 3 ", 3.0f}, {"2,5", std::nullopt},
        {"2.5 dB", std::nullopt},    {"", std::nullopt}, {"loud", std::nullopt},
    };
    for (const auto& c : cases) {
        Float32 value = 0;
        const Status s = read(c.text, value);
        if (c.value) {
            EXPECT_EQ(s, status::ok) << c.text;
            EXPECT_FLOAT_EQ(value, *c.value) << c.text;
        } else {
            EXPECT_NE(s, status::ok) << c.text << " read as " << value;
        }
    }
    // Where the C library's numbers have a decimal comma (when the machine has
    // such a locale), a point is not read as the end of a number.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* comma : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"}) {
        if (!std::setlocale(LC_NUMERIC, comma))
            continue;
        Float32 value = 0;
        const Status s = read("0.25", value);
        std::setlocale(LC_NUMERIC, before.c_str());
        EXPECT_TRUE(s != status::ok || value == 0.25f) << comma << ": \"0.25\" read as " << value;
        break;
    }
}

// A port marked logarithmic is moved along a logarithmic curve by a slider or a
// MIDI controller (the generic editor and learned mappings go through
// parameterValueFromLinear): half way along 20 Hz - 20 kHz is 632 Hz, where it
// was 10010 Hz. Other ports, and logarithmic ones that are whole-number steps,
// stay linear.
TEST(LV2Discovery, LogarithmicPortsMoveAlongALogarithmicCurve)
{
    Bundle b;
    b.add("http://example.org/curves", std::string(R"(doap:name "Curves" ; lv2:port
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "freq" ; lv2:name "Frequency" ;
          lv2:minimum 20 ; lv2:maximum 20000 ; lv2:default 1000 ; units:unit units:hz ;
          lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic> ] ,
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 1 ; lv2:symbol "gain" ; lv2:name "Gain" ;
          lv2:minimum -20 ; lv2:maximum 20 ; lv2:default 0 ] ,
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 2 ; lv2:symbol "taps" ; lv2:name "Taps" ;
          lv2:minimum 1 ; lv2:maximum 64 ; lv2:default 8 ;
          lv2:portProperty lv2:integer , <http://lv2plug.in/ns/ext/port-props#logarithmic> ] ,
        )") + audioIn(3, "in") + " , " + audioOut(4, "out"));
    const auto world = b.load();
    const PluginDescription* p = world->find("http://example.org/curves");
    ASSERT_NE(p, nullptr);
    LV2Unit unit(p->description, world, *p);

    const struct {
        ParameterID id;
        std::uint32_t curve;
        float halfWay;
    } expected[] = {
        {0, parameterDisplay::logarithmic, 632.456f},
        {1, 0, 0.0f},
        {2, 0, 32.5f},
    };
    for (const auto& e : expected) {
        ParameterInfo info;
        std::uint32_t size = sizeof info;
        ASSERT_EQ(unit.getProperty(property::parameterInfo, Scope::global, e.id, &info, &size), status::ok);
        EXPECT_EQ(info.flags & parameterDisplay::mask, e.curve) << e.id;
        EXPECT_NEAR(parameterValueFromLinear(0.5f, info), e.halfWay, 0.01f) << e.id;
        EXPECT_NEAR(parameterValueToLinear(parameterValueFromLinear(0.25f, info), info), 0.25f, 1e-4f) << e.id;
    }
}

// A toggle is off or on, nothing between: a value written to it (a number typed
// into the generic editor's field, a MIDI controller mapped to it) becomes its
// minimum or maximum, the end its check box shows. 0.3 was kept: the box showed
// it off while the plug-in's own editor showed it on.
TEST(LV2Discovery, ToggleValuesBecomeOffOrOnAsTheirCheckBoxShowsThem)
{
    Bundle b;
    b.add("http://example.org/toggles", std::string(R"(doap:name "Toggles" ; lv2:port
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "on" ; lv2:name "On" ;
          lv2:minimum 0 ; lv2:maximum 1 ; lv2:default 0 ; lv2:portProperty lv2:toggled ] ,
        [ a lv2:ControlPort , lv2:InputPort ; lv2:index 1 ; lv2:symbol "mix" ; lv2:name "Mix" ;
          lv2:minimum 0 ; lv2:maximum 1 ; lv2:default 0 ] ,
        )") + audioIn(2, "in") + " , " + audioOut(3, "out"));
    const auto world = b.load();
    const PluginDescription* p = world->find("http://example.org/toggles");
    ASSERT_NE(p, nullptr);
    LV2Unit unit(p->description, world, *p);

    const struct {
        ParameterID id;
        Float32 written, read;
    } cases[] = {
        {0, 0.3f, 0.0f}, {0, 0.7f, 1.0f}, {0, 1.0f, 1.0f}, {0, 0.0f, 0.0f}, {0, 0.5f, 0.0f},
        {1, 0.3f, 0.3f}, // not a toggle: kept
    };
    for (const auto& c : cases) {
        ASSERT_EQ(unit.setParameter(c.id, Scope::global, 0, c.written, 0), status::ok);
        Float32 value = -1;
        ASSERT_EQ(unit.getParameter(c.id, Scope::global, 0, value), status::ok);
        EXPECT_EQ(value, c.read) << c.id << " " << c.written;
    }

    // A document or preset saved with a toggle between its ends restores it off or on.
    core::Ref<core::Value> saved;
    ASSERT_EQ(unit.getClassInfo(saved), status::ok);
    auto info = core::valueCast<core::Dictionary>(saved)->mutableCopy();
    std::vector<std::uint8_t> bytes;
    auto put = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(std::uint8_t(v >> shift));
    };
    for (const auto& [id, v] : {std::pair{0u, 0.7f}, {1u, 0.25f}}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        put(std::uint32_t(Scope::global));
        put(0);
        put(id);
        put(bits);
    }
    info->set("data", core::Data::create(std::move(bytes)));
    ASSERT_EQ(unit.setClassInfo(*info), status::ok);
    for (const auto& [id, expected] : {std::pair{0u, 1.0f}, {1u, 0.25f}}) {
        Float32 value = -1;
        ASSERT_EQ(unit.getParameter(id, Scope::global, 0, value), status::ok);
        EXPECT_EQ(value, expected) << id;
    }
}

} // namespace
} // namespace korvo::lv2::test
