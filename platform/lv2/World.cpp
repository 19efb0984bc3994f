/*
 * Reads LV2 bundles through lilv and turns each usable plug-in into a PluginDescription, noting a
 * reason for those left out. installed() and load() create a World, load its bundles and run
 * scan(), which leaves plugins_ sorted by URI and lilvPlugins_ holding the matching lilv pointers
 * at the same indices. presets() and instantiate() go from a URI to that index to reach lilv.
 * Together with stateFromWorld() they share one mutex, since they load more data into the world or
 * run plug-in code.
 */
#include "platform/lv2/World.h"

#include "platform/lv2/Codes.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace korvo::lv2 {

namespace {

// A lilv node freed when it goes out of scope.
class Node {
public:
    Node() = default;
    // Takes ownership, so it is meant for lilv calls that return a new node. Nodes that lilv
    // merely lends out must stay raw pointers, or they would be freed twice.
    explicit Node(LilvNode* n) : n_(n) {}
    Node(LilvWorld* w, const char* uri) : n_(lilv_new_uri(w, uri)) {}
    ~Node() { lilv_node_free(n_); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    Node(Node&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
    Node& operator=(Node&& o) noexcept
    {
        // The swap hands the old node to the source object, whose destructor frees it.
        std::swap(n_, o.n_);
        return *this;
    }
    const LilvNode* get() const noexcept { return n_; }
    explicit operator bool() const noexcept { return n_ != nullptr; }

private:
    LilvNode* n_ = nullptr;
};

// Owns a lilv node collection in the same way. The nodes reached through each() and first() belong
// to the collection and must not be used after it is gone. A null collection counts as empty.
class Nodes {
public:
    explicit Nodes(LilvNodes* n) : n_(n) {}
    ~Nodes() { lilv_nodes_free(n_); }
    Nodes(const Nodes&) = delete;
    Nodes& operator=(const Nodes&) = delete;
    const LilvNodes* get() const noexcept { return n_; }
    template <class F>
    void each(F&& f) const
    {
        if (!n_)
            return;
        LILV_FOREACH (nodes, i, n_)
            f(lilv_nodes_get(n_, i));
    }
    const LilvNode* first() const { return n_ ? lilv_nodes_get_first(n_) : nullptr; }

private:
    LilvNodes* n_;
};

std::string trimmed(std::string s)
{
    const auto start = s.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(start, end - start + 1);
}

// Copies the text, so the result outlives the node. A null node gives an empty string, which
// callers test to pick a fallback.
std::string text(const LilvNode* n) { return n ? std::string(lilv_node_as_string(n)) : std::string(); }

// Units of control ports, by URI.
std::uint32_t parameterUnitFor(std::string_view uri)
{
    // The transparent comparator lets find() take the string_view without building a string first.
    static const std::map<std::string, std::uint32_t, std::less<>> table = {
        {LV2_UNITS__db, au::parameterUnit::decibels},
        {LV2_UNITS__hz, au::parameterUnit::hertz},
        {LV2_UNITS__ms, au::parameterUnit::milliseconds},
        {LV2_UNITS__s, au::parameterUnit::seconds},
        {LV2_UNITS__pc, au::parameterUnit::percent},
        {LV2_UNITS__bpm, au::parameterUnit::bpm},
        {LV2_UNITS__beat, au::parameterUnit::beats},
        {LV2_UNITS__cent, au::parameterUnit::cents},
        {LV2_UNITS__semitone12TET, au::parameterUnit::relativeSemiTones},
        {LV2_UNITS__midiNote, au::parameterUnit::midiNoteNumber},
        {LV2_UNITS__degree, au::parameterUnit::degrees},
        {LV2_UNITS__oct, au::parameterUnit::octaves},
        {LV2_UNITS__frame, au::parameterUnit::sampleFrames},
        {LV2_UNITS__coef, au::parameterUnit::linearGain},
    };
    const auto it = table.find(uri);
    return it == table.end() ? au::parameterUnit::generic : it->second;
}

// True when the node is a file URI whose path this process can read. A missing node or a URI that
// is not a local file counts as absent. The parsed path is allocated by lilv and so goes back
// through lilv_free.
bool fileExists(const LilvNode* uri)
{
    if (!uri)
        return false;
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    if (!path)
        return false;
    const bool ok = ::access(path, R_OK) == 0;
    lilv_free(path);
    return ok;
}

} // namespace

// Gives the range in the port's real unit. For a port marked sampleRate the bounds are fractions
// of the rate: 0 to 0.5 at 48000 becomes 0 to 24000.
ControlRange controlRange(const PortDescription& port, double sampleRate)
{
    if (!port.sampleRate)
        return {port.minimum, port.maximum, port.defaultValue};
    const auto rate = float(sampleRate);
    ControlRange r{port.minimum * rate, port.maximum * rate, port.defaultValue};
    // A default inside the unscaled bounds is a fraction too, so 0.25 becomes 12000. One outside
    // them, such as 440 with bounds 0 to 0.5, is taken as a final value and stays 440. The clamp
    // below keeps either result in range.
    if (port.defaultValue >= port.minimum && port.defaultValue <= port.maximum)
        r.defaultValue = port.defaultValue * rate;
    r.defaultValue = std::clamp(r.defaultValue, r.minimum, r.maximum);
    return r;
}

// Drops a leading maker from a plug-in name, ignoring case, so that a "Maker: Name" title does not
// say it twice. The full maker is tried first, then its first word. With maker "Acme Audio", the
// name "Acme: Fuzz" fails the first try, matches "Acme" in the second and gives "Fuzz".
std::string nameWithoutMaker(std::string_view maker, std::string_view name)
{
    // "x42-comp" is a name of its own, "MDA Overdrive", "Acme: Fuzz" or
    // "Calf - Filter" a maker's word before the name: the repeat ends at a
    // space or a colon (a hyphen joins it to the word after it).
    auto isSeparator = [](char c) { return c == ' ' || c == '-' || c == ':'; };
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    auto startsWith = [&](std::string_view prefix) {
        // The prefix must be shorter than the name, which also makes the look at the character
        // after it valid.
        if (prefix.empty() || prefix.size() >= name.size() ||
            (name[prefix.size()] != ' ' && name[prefix.size()] != ':'))
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (lower(prefix[i]) != lower(name[i]))
                return false;
        return true;
    };
    const std::string_view firstWord = maker.substr(0, maker.find(' '));
    for (std::string_view prefix : {maker, firstWord}) {
        if (!startsWith(prefix))
            continue;
        std::size_t rest = prefix.size();
        // Skips a whole run of separators: for "Calf - Filter" rest goes from 4 to 7. A hyphen is
        // skipped here even though it cannot end the prefix itself.
        while (rest < name.size() && isSeparator(name[rest]))
            ++rest;
        // A name with nothing but separators after the maker, such as "Acme -", is kept whole
        // rather than becoming empty.
        if (rest < name.size())
            return std::string(name.substr(rest));
    }
    return std::string(name);
}

// Preset lists already read, by plug-in URI; used under mutex_.
struct World::PresetCache {
    std::map<std::string, std::vector<PresetInfo>, std::less<>> byPlugin;
};

// scan() leaves out a plug-in that requires a feature not in this list, so an entry added here
// makes more plug-ins available and must be matched by what the host really hands to instantiate.
const std::vector<std::string>& World::supportedFeatures()
{
    static const std::vector<std::string> features = {
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_OPTIONS__options,
        LV2_BUF_SIZE__boundedBlockLength,
        LV2_WORKER__schedule,
        LV2_STATE__loadDefaultState,
        LV2_STATE__mapPath,
        LV2_STATE__freePath,
        LV2_STATE__threadSafeRestore,
        // Plug-in properties some plug-ins list among their features.
        LV2_CORE__hardRTCapable,
        LV2_CORE__inPlaceBroken,
        LV2_CORE__isLive,
    };
    return features;
}

// The same kind of list for user interfaces. A UI that requires something else is not offered, but
// its plug-in still is.
const std::vector<std::string>& World::supportedUIFeatures()
{
    static const std::vector<std::string> features = {
        LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_UI__parent,
        LV2_UI__resize, LV2_UI__idleInterface, LV2_UI__portMap, LV2_UI__noUserResize,
        LV2_UI__fixedSize, LV2_UI__touch,
    };
    return features;
}

World::World() : world_(lilv_world_new()), presets_(std::make_unique<PresetCache>()) {}

// Also ends the life of the pointers in lilvPlugins_, which belong to this lilv world.
World::~World() { lilv_world_free(world_); }

std::shared_ptr<World> World::installed()
{
    static std::once_flag once;
    // Kept for the life of the process: components refer to it until then.
    static std::shared_ptr<World>* world = nullptr;
    std::call_once(once, [] {
        auto w = std::shared_ptr<World>(new World);
        lilv_world_load_all(w->world_);
        w->scan();
        world = new std::shared_ptr<World>(std::move(w));
    });
    return *world;
}

std::shared_ptr<World> World::load(const std::string& lv2Path)
{
    auto w = std::shared_ptr<World>(new World);
    LilvNode* path = lilv_new_string(w->world_, lv2Path.c_str());
    // The search path must be set before lilv_world_load_all, which is what reads it.
    lilv_world_set_option(w->world_, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(w->world_);
    w->scan();
    return w;
}

// Binary search, so it depends on the URI order that scan() sets up. The result points into
// plugins_ and is null for an unknown URI.
const PluginDescription* World::find(std::string_view uri) const
{
    const auto it = std::lower_bound(plugins_.begin(), plugins_.end(), uri,
                                     [](const PluginDescription& p, std::string_view u) { return p.uri < u; });
    return it != plugins_.end() && it->uri == uri ? &*it : nullptr;
}

// Works in two passes. The first describes each plug-in or records why it is skipped; the second
// gives out codes once the full set of accepted URIs is known, and fills the two parallel lists.
void World::scan()
{
    LilvWorld* w = world_;
    // The predicates and classes are made once here, because the loops below ask for them again
    // for each plug-in and port.
    const Node inputPort(w, LV2_CORE__InputPort), outputPort(w, LV2_CORE__OutputPort);
    const Node audioPort(w, LV2_CORE__AudioPort), controlPort(w, LV2_CORE__ControlPort);
    const Node cvPort(w, LV2_CORE__CVPort), atomPort(w, LV2_ATOM__AtomPort);
    const Node sequence(w, LV2_ATOM__Sequence), bufferType(w, LV2_ATOM__bufferType);
    const Node midiEvent(w, LV2_MIDI__MidiEvent), timePosition(w, LV2_TIME__Position);
    const Node connectionOptional(w, LV2_CORE__connectionOptional), isSideChain(w, LV2_CORE_PREFIX "isSideChain");
    const Node toggled(w, LV2_CORE__toggled), integer(w, LV2_CORE__integer), enumeration(w, LV2_CORE__enumeration);
    const Node logarithmic(w, LV2_PORT_PROPS__logarithmic), reportsLatency(w, LV2_CORE__reportsLatency);
    const Node designation(w, LV2_CORE__designation), latency(w, LV2_CORE__latency), enabled(w, LV2_CORE__enabled);
    const Node unitPredicate(w, LV2_UNITS__unit), minimumSize(w, LV2_RESIZE_PORT__minimumSize);
    const Node sampleRate(w, LV2_CORE__sampleRate);
    const Node instrumentClass(w, LV2_CORE__InstrumentPlugin), x11UI(w, LV2_UI__X11UI);
    const Node rdfType(w, LILV_NS_RDF "type");
    const Node doapName(w, LILV_NS_DOAP "name"), minorVersion(w, LV2_CORE__minorVersion),
        microVersion(w, LV2_CORE__microVersion), stateState(w, LV2_STATE__state),
        loadDefaultState(w, LV2_STATE__loadDefaultState), stateInterface(w, LV2_STATE__interface),
        workerSchedule(w, LV2_WORKER__schedule), workerInterface(w, LV2_WORKER__interface),
        inPlaceBroken(w, LV2_CORE__inPlaceBroken), requiredFeature(w, LV2_CORE__requiredFeature);

    // The description and its lilv pointer travel as a pair so that the sort further down cannot
    // separate them.
    std::vector<std::pair<PluginDescription, const LilvPlugin*>> found;
    const LilvPlugins* all = lilv_world_get_all_plugins(w);
    LILV_FOREACH (plugins, it, all) {
        const LilvPlugin* plugin = lilv_plugins_get(all, it);
        PluginDescription d;
        d.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        auto skip = [&](std::string reason) { skipped_.push_back({d.uri, std::move(reason)}); };

        if (!lilv_plugin_verify(plugin)) {
            skip("invalid description");
            continue;
        }
        if (lilv_plugin_is_replaced(plugin)) {
            skip("replaced by a newer plug-in");
            continue;
        }
        std::string missing;
        Nodes(lilv_plugin_get_required_features(plugin)).each([&](const LilvNode* f) {
            const std::string uri = text(f);
            const auto& ok = supportedFeatures();
            // Keeps the first unsupported feature only, so the recorded reason names one even if
            // several are missing.
            if (missing.empty() && std::find(ok.begin(), ok.end(), uri) == ok.end())
                missing = uri;
        });
        if (!missing.empty()) {
            skip("requires the feature " + missing);
            continue;
        }
        if (!fileExists(lilv_plugin_get_library_uri(plugin))) {
            skip("library missing");
            continue;
        }

        std::string portProblem;
        const std::uint32_t portCount = lilv_plugin_get_num_ports(plugin);
        for (std::uint32_t i = 0; i < portCount && portProblem.empty(); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            PortDescription p;
            p.index = i;
            p.symbol = text(lilv_port_get_symbol(plugin, port));
            // lilv returns the port name as a new node, which is why it is wrapped, while the
            // symbol above is lent by the port and is not.
            if (Node name(lilv_port_get_name(plugin, port)); name)
                p.name = text(name.get());
            if (p.name.empty())
                p.name = p.symbol;
            p.input = lilv_port_is_a(plugin, port, inputPort.get());
            const bool output = lilv_port_is_a(plugin, port, outputPort.get());
            p.optional = lilv_port_has_property(plugin, port, connectionOptional.get());
            if (lilv_port_is_a(plugin, port, audioPort.get()))
                p.kind = PortKind::audio;
            else if (lilv_port_is_a(plugin, port, controlPort.get()))
                p.kind = PortKind::control;
            else if (lilv_port_is_a(plugin, port, cvPort.get()))
                p.kind = PortKind::cv;
            else if (lilv_port_is_a(plugin, port, atomPort.get())) {
                Nodes types(lilv_port_get_value(plugin, port, bufferType.get()));
                // An atom port is usable only if its buffer type includes Sequence; any other atom
                // buffer falls to PortKind::other and is judged by the test below.
                p.kind = types.get() && lilv_nodes_contains(types.get(), sequence.get()) ? PortKind::atom : PortKind::other;
            }
            // p.input == output holds when a port declares neither direction or both. Such a port,
            // or one of unknown kind, rules out the whole plug-in unless its connection is
            // optional.
            if ((p.input == output || p.kind == PortKind::other) && !p.optional) {
                portProblem = "port \"" + p.symbol + "\" has a type the host does not offer";
                break;
            }
            Nodes designations(lilv_port_get_value(plugin, port, designation.get()));
            const bool designatedLatency =
                designations.get() && lilv_nodes_contains(designations.get(), latency.get());
            const bool designatedEnabled =
                designations.get() && lilv_nodes_contains(designations.get(), enabled.get());

            switch (p.kind) {
            case PortKind::audio:
                p.sideChain = lilv_port_has_property(plugin, port, isSideChain.get());
                // Side-chain inputs are kept apart from the main inputs, so they do not count when
                // the component type is chosen below. A side-chain output joins neither list but
                // still appears in d.ports.
                if (p.input)
                    (p.sideChain ? d.sideChainInputs : d.audioInputs).push_back(i);
                else if (!p.sideChain)
                    d.audioOutputs.push_back(i);
                break;
            case PortKind::control: {
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range(plugin, port, &def, &min, &max);
                // Reads a bound or default and frees its node, so it may be called once per node.
                // A missing node, one that is not a number or boolean, and an infinite or NaN
                // value all give the fallback.
                auto number = [](LilvNode* n, float fallback) {
                    float v = fallback;
                    if (n && (lilv_node_is_float(n) || lilv_node_is_int(n)))
                        v = lilv_node_as_float(n);
                    else if (n && lilv_node_is_bool(n))
                        v = lilv_node_as_bool(n) ? 1.0f : 0.0f;
                    lilv_node_free(n);
                    return std::isfinite(v) ? v : fallback;
                };
                // Noted now because number() frees min, and the default's fallback needs to know
                // whether a minimum was declared.
                const bool hasMin = min != nullptr;
                p.minimum = number(min, 0.0f);
                p.maximum = number(max, 1.0f);
                // Bounds given the wrong way round, say 10 to 0, become 0 to 10. std::clamp needs
                // them in order.
                if (p.maximum < p.minimum)
                    std::swap(p.minimum, p.maximum);
                p.sampleRate = lilv_port_has_property(plugin, port, sampleRate.get());
                p.defaultValue = number(def, hasMin ? p.minimum : 0.0f);
                // A sampleRate port keeps its raw default, since controlRange() must still see
                // whether it lay within the bounds. Clamping 440 to 0.5 here would turn it into
                // half the sample rate.
                if (!p.sampleRate)
                    p.defaultValue = std::clamp(p.defaultValue, p.minimum, p.maximum);
                p.toggled = lilv_port_has_property(plugin, port, toggled.get());
                p.integer = lilv_port_has_property(plugin, port, integer.get());
                p.enumeration = lilv_port_has_property(plugin, port, enumeration.get());
                p.logarithmic = lilv_port_has_property(plugin, port, logarithmic.get());
                // Latency can be declared by designation or by the older port property; either
                // counts, but only on an output.
                p.reportsLatency = !p.input && (designatedLatency ||
                                                lilv_port_has_property(plugin, port, reportsLatency.get()));
                p.enables = p.input && designatedEnabled;
                // A unit described by a blank node instead of a URI has no entry in the table, so
                // it becomes generic.
                if (Nodes units(lilv_port_get_value(plugin, port, unitPredicate.get())); units.first())
                    p.unit = lilv_node_is_uri(units.first()) ? parameterUnitFor(lilv_node_as_uri(units.first()))
                                                             : au::parameterUnit::generic;
                if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
                    LILV_FOREACH (scale_points, s, points) {
                        const LilvScalePoint* sp = lilv_scale_points_get(points, s);
                        const LilvNode* value = lilv_scale_point_get_value(sp);
                        // Points without a numeric value cannot be matched to a control value and
                        // are dropped.
                        if (!value || !(lilv_node_is_float(value) || lilv_node_is_int(value)))
                            continue;
                        p.scalePoints.push_back({lilv_node_as_float(value), text(lilv_scale_point_get_label(sp))});
                    }
                    lilv_scale_points_free(points);
                    // Ordered by value; the stable sort leaves points of equal value in the order
                    // lilv gave them.
                    std::stable_sort(p.scalePoints.begin(), p.scalePoints.end(),
                                     [](const ScalePoint& a, const ScalePoint& b) { return a.value < b.value; });
                }
                // If several ports claim the role, the first one found keeps it. The enabled port
                // below follows the same rule.
                if (p.reportsLatency && !d.latencyPort)
                    d.latencyPort = i;
                if (p.enables && !d.enabledPort)
                    d.enabledPort = i;
                break;
            }
            case PortKind::atom:
                if (p.input) {
                    p.midi = lilv_port_supports_event(plugin, port, midiEvent.get());
                    p.timePosition = lilv_port_supports_event(plugin, port, timePosition.get());
                    d.takesMIDI = d.takesMIDI || p.midi;
                }
                if (Nodes sizes(lilv_port_get_value(plugin, port, minimumSize.get()));
                    sizes.first() && lilv_node_is_int(sizes.first()))
                    p.minimumSize = std::uint32_t(std::clamp(lilv_node_as_int(sizes.first()), 0, 1 << 24));
                break;
            case PortKind::cv:
            case PortKind::other:
                break;
            }
            // Ports are added in index order with none left out, so for an accepted plug-in the
            // position in d.ports equals the LV2 port index.
            d.ports.push_back(std::move(p));
        }
        if (!portProblem.empty()) {
            skip(portProblem);
            continue;
        }
        if (d.audioOutputs.empty()) {
            skip("no audio output");
            continue;
        }
        if (d.audioInputs.size() > 64 || d.audioOutputs.size() > 64 || d.sideChainInputs.size() > 64) {
            skip("too many audio ports");
            continue;
        }

        if (Node name(lilv_plugin_get_name(plugin)); name)
            d.name = trimmed(text(name.get()));
        if (d.name.empty())
            d.name = d.uri;
        std::string maker;
        // The maker comes from the project's name, then from the author, then from the URI, with
        // the next source used only when the one before gives no text.
        if (Node project(lilv_plugin_get_project(plugin)); project) {
            if (Nodes names(lilv_world_find_nodes(w, project.get(), doapName.get(), nullptr)); names.first())
                maker = trimmed(text(names.first()));
        }
        if (maker.empty()) {
            if (Node author(lilv_plugin_get_author_name(plugin)); author)
                maker = trimmed(text(author.get()));
        }
        std::erase(maker, ':'); // in "Maker: Name" the first ':' ends the maker
        // Removing a colon can bare a space at the end: "Acme :" becomes "Acme " and then "Acme".
        maker = trimmed(maker);
        if (maker.empty()) { // the URI's host ("urn:maker" gives "maker")
            maker = uriAuthority(d.uri);
            // Without a colon find_last_of returns npos, and npos + 1 wraps to 0, so the whole
            // text is kept.
            maker = maker.substr(maker.find_last_of(':') + 1);
        }
        d.maker = maker;

        // The plug-in's own types, so that no class tree needs to be loaded.
        Nodes types(lilv_plugin_get_value(plugin, rdfType.get()));
        d.instrument = types.get() && lilv_nodes_contains(types.get(), instrumentClass.get());
        using namespace au::componentType;
        // The order of the tests matters. A declared instrument is a musicDevice even if it has
        // audio inputs, and so is a plug-in that takes MIDI and has no main audio input. Without
        // MIDI the latter is a generator. What remains has audio inputs, and MIDI decides between
        // musicEffect and effect.
        if (d.instrument || (d.takesMIDI && d.audioInputs.empty()))
            d.description.type = musicDevice;
        else if (d.audioInputs.empty())
            d.description.type = generator;
        else
            d.description.type = d.takesMIDI ? musicEffect : effect;

        auto versionPart = [&](const LilvNode* predicate) -> std::optional<std::uint32_t> {
            Nodes v(lilv_plugin_get_value(plugin, predicate));
            if (!v.first() || !lilv_node_is_int(v.first()))
                return std::nullopt;
            // Limits each part to 16 bits, so that a large micro version cannot spill into the
            // minor one.
            return std::uint32_t(std::clamp(lilv_node_as_int(v.first()), 0, 0xFFFF));
        };
        const auto minor = versionPart(minorVersion.get());
        const auto micro = versionPart(microVersion.get());
        // Minor 2 and micro 4 give (2 << 16) | 4, which is 131076. If just one part is declared
        // the other counts as 0; if neither is, d.version keeps its initial value.
        if (minor || micro)
            d.version = (minor.value_or(0) << 16) | micro.value_or(0);

        if (LilvUIs* uis = lilv_plugin_get_uis(plugin)) {
            LILV_FOREACH (uis, u, uis) {
                const LilvUI* ui = lilv_uis_get(uis, u);
                // Only X11 interfaces whose binary can be read go on to the feature check.
                if (!lilv_ui_is_a(ui, x11UI.get()) || !fileExists(lilv_ui_get_binary_uri(ui)))
                    continue;
                bool usable = true;
                Nodes required(lilv_world_find_nodes(w, lilv_ui_get_uri(ui), requiredFeature.get(), nullptr));
                required.each([&](const LilvNode* f) {
                    const auto& ok = supportedUIFeatures();
                    // One unsupported requirement, or one that is not a URI, makes the UI unusable
                    // for good, because usable is never set back to true.
                    usable = usable && lilv_node_is_uri(f)
                             && std::find(ok.begin(), ok.end(), lilv_node_as_uri(f)) != ok.end();
                });
                char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
                char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
                if (usable && binary && bundle) {
                    UIDescription description{lilv_node_as_uri(lilv_ui_get_uri(ui)), binary, bundle};
                    // The bundle path ends in a slash in every case, so a file name can be
                    // appended directly.
                    if (description.bundle.empty() || description.bundle.back() != '/')
                        description.bundle += '/';
                    d.x11UIs.push_back(std::move(description));
                }
                lilv_free(binary);
                lilv_free(bundle);
            }
            lilv_uis_free(uis);
        }
        d.hasCustomView = !d.x11UIs.empty();
        Nodes defaultState(lilv_plugin_get_value(plugin, stateState.get()));
        // Either sign is enough: state stored in the plug-in's own data, or the loadDefaultState
        // feature. The worker test below accepts a feature or an extension in the same way.
        d.hasDefaultState = defaultState.first() != nullptr || lilv_plugin_has_feature(plugin, loadDefaultState.get());
        d.declaresState = lilv_plugin_has_extension_data(plugin, stateInterface.get());
        d.usesWorker = lilv_plugin_has_feature(plugin, workerSchedule.get()) ||
                       lilv_plugin_has_extension_data(plugin, workerInterface.get());
        d.inPlaceBroken = lilv_plugin_has_feature(plugin, inPlaceBroken.get());

        found.emplace_back(std::move(d), plugin);
    }

    std::vector<std::string> uris;
    for (const auto& f : found)
        uris.push_back(f.first.uri);
    // Codes are assigned for accepted plug-ins only; skipped ones have no part in it.
    const auto codes = assignCodes(std::move(uris));
    // find() searches by this order. It must be settled before the next loop, which fills plugins_
    // and lilvPlugins_ in step so that one index serves both.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first.uri < b.first.uri; });
    for (auto& [d, plugin] : found) {
        const AssignedCodes& c = codes.at(d.uri);
        d.description.subType = c.subtype;
        d.description.manufacturer = c.manufacturer;
        plugins_.push_back(std::move(d));
        lilvPlugins_.push_back(plugin);
    }
    std::sort(skipped_.begin(), skipped_.end(), [](const auto& a, const auto& b) { return a.uri < b.uri; });
}

// Returns the presets sorted by label. The first call for a URI reads them from disk and the later
// ones copy the cached list. An unknown plug-in gives an empty list, which is cached too, so
// presets installed afterwards are not noticed by this World.
std::vector<PresetInfo> World::presets(const PluginDescription& plugin)
{
    std::lock_guard lock(mutex_);
    if (auto it = presets_->byPlugin.find(plugin.uri); it != presets_->byPlugin.end())
        return it->second;
    std::vector<PresetInfo> out;
    // The argument may be a copy held by the caller, so the entry inside plugins_ is looked up;
    // the subtraction below gives a valid index for that one alone.
    const PluginDescription* own = find(plugin.uri);
    if (own) {
        const LilvPlugin* lp = lilvPlugins_[std::size_t(own - plugins_.data())];
        const Node presetClass(world_, LV2_PRESETS__Preset), label(world_, LILV_NS_RDFS "label");
        Nodes related(lilv_plugin_get_related(lp, presetClass.get()));
        related.each([&](const LilvNode* preset) {
            // A preset's label is usually in a separate data file, so that file has to be loaded
            // before the label can be queried.
            lilv_world_load_resource(world_, preset);
            PresetInfo info;
            info.uri = lilv_node_as_uri(preset);
            if (Nodes labels(lilv_world_find_nodes(world_, preset, label.get(), nullptr)); labels.first())
                info.label = trimmed(text(labels.first()));
            if (info.label.empty())
                info.label = info.uri.substr(info.uri.find_last_of("#/") + 1);
            out.push_back(std::move(info));
        });
        std::sort(out.begin(), out.end(), [](const PresetInfo& a, const PresetInfo& b) {
            // Equal labels are ordered by URI, so the list comes out the same each time.
            return a.label != b.label ? a.label < b.label : a.uri < b.uri;
        });
    }
    presets_->byPlugin.emplace(plugin.uri, out);
    return out;
}

// Creates an instance that the caller must free with lilv_instance_free. Null means that the URI
// is unknown here or that the plug-in failed to start. The lock is held throughout, so plug-ins of
// one World are instantiated one after another.
LilvInstance* World::instantiate(const PluginDescription& plugin, double sampleRate,
                                 const LV2_Feature* const* features)
{
    std::lock_guard lock(mutex_);
    const PluginDescription* own = find(plugin.uri);
    if (!own)
        return nullptr;
    const LilvPlugin* lp = lilvPlugins_[std::size_t(own - plugins_.data())];
    LilvInstance* instance = lilv_plugin_instantiate(lp, sampleRate, features);
    if (instance) {
        // Keep the library loaded for the rest of the process: plug-ins are
        // not all written to be unloaded and loaded again (static data, threads),
        // and every later instance is made faster.
        if (char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(lp)), nullptr)) {
            // Done once per library path. RTLD_NOLOAD loads nothing new: it finds the library that
            // lilv has just opened, and RTLD_NODELETE marks it to stay. The handle is deliberately
            // not closed.
            if (pinned_.insert(path).second)
                dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            lilv_free(path);
        }
    }
    return instance;
}

// Builds the state stored under a subject, which can be a preset or a plug-in with default state.
// The caller owns the result and must be ready for null. The lock is needed because loading a
// resource changes the shared lilv world.
LilvState* World::stateFromWorld(std::string_view subject, LV2_URID_Map* map)
{
    std::lock_guard lock(mutex_);
    // The string_view need not end in a null character, so it is copied before it reaches the C
    // call.
    LilvNode* node = lilv_new_uri(world_, std::string(subject).c_str());
    if (!node)
        return nullptr;
    if (!find(subject)) // a plug-in's own description is loaded already
        lilv_world_load_resource(world_, node);
    LilvState* state = lilv_state_new_from_world(world_, map, node);
    lilv_node_free(node);
    return state;
}

} // namespace korvo::lv2
