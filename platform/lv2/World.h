#pragma once
// The LV2 plug-ins a process can host: one lilv world, scanned once into plain
// descriptions (ports, codes, names) that units read without touching lilv.
//
//   std::shared_ptr<World> world = World::installed();   // LV2_PATH or the standard folders
//   for (const PluginDescription& p : world->plugins())   // usable plug-ins, sorted by URI
//       std::cout << p.componentName() << " " << fourccString(p.description.subType) << "\n";
//   for (const SkippedPlugin& s : world->skipped())       // what cannot be hosted, and why
//       ...
//   auto private = World::load("/tmp/my-bundles");         // only the bundles in these folders
//
// A plug-in is usable when every feature it requires is one the host offers
// (URID map and unmap, options, bounded block length, worker, default state,
// state paths), every port it needs is an audio, control, CV or atom-sequence
// port, its library exists, and it has at least one main audio output.
//
// Component type, from the plug-in's class and ports:
//   'aumu' an instrument (class lv2:InstrumentPlugin), or a plug-in that takes
//          MIDI and has no main audio input;
//   'augn' any other plug-in without a main audio input;
//   'aumf' an effect that takes MIDI (an atom input supporting MIDI events);
//   'aufx' any other effect.
// Codes: see Codes.h. Name: "Maker: Name", the maker being the name of the
// plug-in's project, else its author, else the URI's host; a plug-in name
// that begins with its maker's name, or the first word of it, loses that
// beginning ("MDA LV2" and "MDA Overdrive" give "MDA LV2: Overdrive"), since
// the maker is shown beside every unit name anyway. Version:
// (lv2:minorVersion << 16) | lv2:microVersion, absent when neither is given.
//
// "Has a custom view" means the plug-in has an X11 UI (ui:X11UI) whose
// required features the host offers (World::supportedUIFeatures): that is the
// one kind of plug-in window the interface can embed (a native child window);
// toolkit UIs (Gtk, Qt 5) would need a toolkit in our process and do not count.
//
// Thread safety: the descriptions never change after the scan and may be read
// from any thread. The lilv calls made later (instantiation, presets, default
// state) take the world's lock. A plug-in library, once instantiated, stays
// loaded until the process ends.

#include "platform/audiounit/Types.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::lv2 {

enum class PortKind : std::uint8_t { audio, control, atom, cv, other };

struct ScalePoint {
    float value = 0;
    std::string label;
};

struct PortDescription {
    std::uint32_t index = 0;
    std::string symbol;
    std::string name;
    PortKind kind = PortKind::other;
    bool input = false;
    bool sideChain = false; // lv2:isSideChain
    bool optional = false;  // lv2:connectionOptional

    // Control ports. Without a range the port runs from 0 to 1; a missing
    // default is the minimum, clamped into the range. A port with
    // lv2:sampleRate keeps its bounds and default as declared (see
    // controlRange): they only mean something at a sample rate.
    float minimum = 0;
    float maximum = 1;
    float defaultValue = 0;
    bool sampleRate = false; // lv2:sampleRate: the bounds are multiples of the sample rate
    bool toggled = false;
    bool integer = false;
    bool enumeration = false;
    bool logarithmic = false;
    bool reportsLatency = false; // lv2:reportsLatency or lv2:designation lv2:latency
    bool enables = false;        // lv2:designation lv2:enabled
    std::uint32_t unit = au::parameterUnit::generic;
    std::vector<ScalePoint> scalePoints; // sorted by value

    // Atom ports (sequences).
    bool midi = false;         // supports midi:MidiEvent
    bool timePosition = false; // supports time:Position
    std::uint32_t minimumSize = 0; // rsz:minimumSize, bytes
};

// A control port's range and default at a sample rate. A port with
// lv2:sampleRate declares its bounds as multiples of the rate (0.5 is the
// Nyquist frequency); its default is one too when it lies within the declared
// bounds, and otherwise is a value in the port's own unit (plug-ins declare
// "440" Hz beside bounds of 0 to 0.4), clamped into the range. Other ports
// answer what they declare.
struct ControlRange {
    float minimum = 0;
    float maximum = 1;
    float defaultValue = 0;
};
ControlRange controlRange(const PortDescription& port, double sampleRate);

// One X11 UI of a plug-in (see PluginUI.h).
struct UIDescription {
    std::string uri;
    std::string binary; // the UI library's path
    std::string bundle; // the UI's bundle folder, ending in '/'
};

// The plug-in name without a leading repeat of the maker: the whole maker
// name or its first word, matched without regard to letter case and followed
// by a space; that space and any spaces, '-' and ':' after it go too. A name
// that would be left empty, or that does not begin so, is kept as it is.
std::string nameWithoutMaker(std::string_view maker, std::string_view name);

struct PluginDescription {
    std::string uri;
    std::string name;  // the plug-in's own name
    std::string maker; // never contains ':'
    au::ComponentDescription description;
    std::optional<std::uint32_t> version;

    std::vector<PortDescription> ports; // by index
    std::vector<std::uint32_t> audioInputs;     // main audio inputs (port indices, in order)
    std::vector<std::uint32_t> audioOutputs;    // main audio outputs
    std::vector<std::uint32_t> sideChainInputs; // audio inputs marked lv2:isSideChain
    std::optional<std::uint32_t> latencyPort;   // control output reporting latency in frames
    std::optional<std::uint32_t> enabledPort;   // control input designated lv2:enabled
    bool takesMIDI = false;
    bool instrument = false; // class lv2:InstrumentPlugin
    bool hasCustomView = false;       // x11UIs is not empty
    std::vector<UIDescription> x11UIs; // the X11 UIs the host can show
    bool hasDefaultState = false; // a state:state description to load after instantiation
    bool declaresState = false;   // lv2:extensionData state:interface
    bool usesWorker = false;      // wants worker:schedule or offers worker:interface
    bool inPlaceBroken = false;   // its inputs and outputs must not share memory

    // "Maker: Name", the name without a beginning that repeats the maker.
    std::string componentName() const { return maker + ": " + nameWithoutMaker(maker, name); }
};

struct SkippedPlugin {
    std::string uri;
    std::string reason;
};

struct PresetInfo {
    std::string uri;
    std::string label;
};

class World {
public:
    // The installed plug-ins (LV2_PATH when set, else the standard folders),
    // scanned on the first call; the same world afterwards.
    static std::shared_ptr<World> installed();
    // The plug-ins of the bundles in `lv2Path` only (folders separated by ':').
    static std::shared_ptr<World> load(const std::string& lv2Path);

    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    const std::vector<PluginDescription>& plugins() const noexcept { return plugins_; }
    const std::vector<SkippedPlugin>& skipped() const noexcept { return skipped_; }
    const PluginDescription* find(std::string_view uri) const;

    // The feature URIs a plug-in may require.
    static const std::vector<std::string>& supportedFeatures();
    // The feature URIs a plug-in's X11 UI may require.
    static const std::vector<std::string>& supportedUIFeatures();

    // -- For the units --------------------------------------------------------
    // Factory presets of a plug-in, sorted by label then URI (read on the first call).
    std::vector<PresetInfo> presets(const PluginDescription& plugin);
    // Instantiates the plug-in; null on failure.
    LilvInstance* instantiate(const PluginDescription& plugin, double sampleRate, const LV2_Feature* const* features);
    // The state described under `subject` (a preset URI, or the plug-in URI for
    // its default state); null when there is none. Free with lilv_state_free.
    LilvState* stateFromWorld(std::string_view subject, LV2_URID_Map* map);

private:
    World();
    void scan();

    mutable std::mutex mutex_;
    LilvWorld* world_ = nullptr;
    std::vector<PluginDescription> plugins_;
    std::vector<const LilvPlugin*> lilvPlugins_; // parallel to plugins_
    std::vector<SkippedPlugin> skipped_;
    std::set<std::string, std::less<>> pinned_; // libraries kept loaded
    struct PresetCache;
    std::unique_ptr<PresetCache> presets_;
};

} // namespace korvo::lv2
