#include "platform/lv2/LV2Unit.h"

#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"
#include "platform/lv2/PluginUI.h"
#include "platform/lv2/URIDMap.h"
#include "platform/lv2/Worker.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace korvo::lv2 {

using namespace korvo::au;

namespace {

// URIDs the host itself writes or reads.
struct URIs {
    LV2_URID atomChunk, atomSequence, atomFloat, atomDouble, atomInt, atomLong, atomBool, atomString, atomPath,
        atomURI, midiEvent, timePosition, timeFrame, timeSpeed, timeBar, timeBarBeat, timeBeat, timeBeatUnit,
        timeBeatsPerBar, timeBeatsPerMinute, minBlock, maxBlock, nominalBlock, sequenceSize, sampleRate;
};

const URIs& uris()
{
    static const URIs u = [] {
        URIDMap& m = URIDMap::shared();
        URIs r{};
        r.atomChunk = m.map(LV2_ATOM__Chunk);
        r.atomSequence = m.map(LV2_ATOM__Sequence);
        r.atomFloat = m.map(LV2_ATOM__Float);
        r.atomDouble = m.map(LV2_ATOM__Double);
        r.atomInt = m.map(LV2_ATOM__Int);
        r.atomLong = m.map(LV2_ATOM__Long);
        r.atomBool = m.map(LV2_ATOM__Bool);
        r.atomString = m.map(LV2_ATOM__String);
        r.atomPath = m.map(LV2_ATOM__Path);
        r.atomURI = m.map(LV2_ATOM__URI);
        r.midiEvent = m.map(LV2_MIDI__MidiEvent);
        r.timePosition = m.map(LV2_TIME__Position);
        r.timeFrame = m.map(LV2_TIME__frame);
        r.timeSpeed = m.map(LV2_TIME__speed);
        r.timeBar = m.map(LV2_TIME__bar);
        r.timeBarBeat = m.map(LV2_TIME__barBeat);
        r.timeBeat = m.map(LV2_TIME__beat);
        r.timeBeatUnit = m.map(LV2_TIME__beatUnit);
        r.timeBeatsPerBar = m.map(LV2_TIME__beatsPerBar);
        r.timeBeatsPerMinute = m.map(LV2_TIME__beatsPerMinute);
        r.minBlock = m.map(LV2_BUF_SIZE__minBlockLength);
        r.maxBlock = m.map(LV2_BUF_SIZE__maxBlockLength);
        r.nominalBlock = m.map(LV2_BUF_SIZE__nominalBlockLength);
        r.sequenceSize = m.map(LV2_BUF_SIZE__sequenceSize);
        r.sampleRate = m.map(LV2_PARAMETERS__sampleRate);
        return r;
    }();
    return u;
}

constexpr std::uint32_t defaultAtomCapacity = 8192;

// One stored piece of plug-in state.
struct StateEntry {
    LV2_URID key = 0;
    LV2_URID type = 0;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> value;
};

LV2_State_Status storeEntry(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                            std::uint32_t type, std::uint32_t flags)
{
    auto& entries = *static_cast<std::vector<StateEntry>*>(handle);
    if (!(flags & LV2_STATE_IS_POD))
        return LV2_STATE_ERR_BAD_FLAGS; // only plain bytes survive a copy
    if (key == 0 || type == 0 || (size && !value))
        return LV2_STATE_ERR_BAD_TYPE;
    StateEntry e{key, type, flags, {}};
    e.value.assign(static_cast<const std::uint8_t*>(value), static_cast<const std::uint8_t*>(value) + size);
    for (auto& existing : entries)
        if (existing.key == key) {
            existing = std::move(e);
            return LV2_STATE_SUCCESS;
        }
    entries.push_back(std::move(e));
    return LV2_STATE_SUCCESS;
}

const void* retrieveEntry(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                          std::uint32_t* flags)
{
    const auto& entries = *static_cast<const std::vector<StateEntry>*>(handle);
    for (const auto& e : entries)
        if (e.key == key) {
            if (size)
                *size = e.value.size();
            if (type)
                *type = e.type;
            if (flags)
                *flags = e.flags;
            return e.value.data();
        }
    return nullptr;
}

// The size of a value of an atom type that has one (0: any size).
std::size_t fixedAtomSize(std::string_view type)
{
    static constexpr std::pair<std::string_view, std::size_t> sizes[] = {
        {LV2_ATOM__Int, sizeof(std::int32_t)},  {LV2_ATOM__Long, sizeof(std::int64_t)},
        {LV2_ATOM__Float, sizeof(float)},       {LV2_ATOM__Double, sizeof(double)},
        {LV2_ATOM__Bool, sizeof(std::int32_t)}, {LV2_ATOM__URID, sizeof(std::uint32_t)},
    };
    for (const auto& [uri, size] : sizes)
        if (type == uri)
            return size;
    return 0;
}

char* duplicatePath(LV2_State_Map_Path_Handle, const char* path) { return path ? strdup(path) : nullptr; }
void freePath(LV2_State_Free_Path_Handle, char* path) { std::free(path); }

bool isTextType(LV2_URID type)
{
    const URIs& u = uris();
    return type == u.atomString || type == u.atomPath || type == u.atomURI;
}

std::string formatNumber(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", double(v));
    return buffer;
}

} // namespace

// ---------------------------------------------------------------------------
// Instance: one lilv instance with its port storage and features.

struct alignas(64) LV2Unit::Instance {
    struct AtomBuffer {
        std::uint32_t port = 0;
        bool input = false;
        bool midi = false;
        bool time = false;
        std::uint32_t capacity = 0;
        std::vector<std::uint64_t> storage; // 8-byte aligned
        std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(storage.data()); }
    };
    struct Pending {
        std::uint32_t offset = 0;
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };

    ~Instance()
    {
        if (lilv)
            lilv_instance_free(lilv);
    }

    // What a render reads every cycle comes first, so that it shares few cache
    // lines: the plug-in's entry points, the flags a flat run checks and where
    // each audio port is connected now (a render connects a port only when
    // its buffer moved) for up to four ports in the first line, then what
    // connecting a port reads, with up to eight ports, in the second. A flat
    // run of a stereo plug-in reads the first line only.
    struct AudioPort {
        std::uint32_t port = 0;
        std::uint16_t element = 0; // input element 0 or 1; outputElement for an output
        std::uint16_t channel = 0;
    };
    static constexpr std::uint16_t outputElement = 0xFFFF;
    static constexpr std::size_t inlinePorts = 8;
    static constexpr std::size_t inlineConnections = 4;
    LV2_Handle handle = nullptr;
    void (*run)(LV2_Handle, std::uint32_t) = nullptr;
    std::uint32_t maxFrames = 0;
    std::uint32_t loadedVersion = 0; // renderValuesVersion_ when the controls were last loaded
    std::uint16_t pendingCount = 0;  // at most pending's size
    bool needsSilence = false;       // some port reads `silence` every cycle
    bool flat = false;               // in place, without atom ports or a worker: may run flat
    // Where `audio` is the main inputs then as many outputs, channel by
    // channel (no side chain): their count, which a flat run of as many
    // channels connects pairwise; else 0.
    std::uint8_t pairs = 0;
    // The plug-in reports its latency or has control outputs: what it wrote
    // there is read after each run.
    bool readAfterRun = false;
    // Where each port of `audio` is connected: `connected` points here for
    // up to inlineConnections ports, else at moreConnected.
    std::array<const void*, inlineConnections> inlineConnected{};
    void (*connectPort)(LV2_Handle, std::uint32_t, void*) = nullptr;
    const void** connected = nullptr;
    std::span<AudioPort> audio; // main inputs, side-chain inputs, then outputs
    std::array<AudioPort, inlinePorts> inlineAudio{};
    std::vector<AudioPort> moreAudio; // the ports when there are more
    std::vector<const void*> moreConnected;
    const float* latency = nullptr; // the control output reporting latency, if any
    bool inPlace = false; // the main input is rendered into the output buffers
    bool pullsMain = false, pullsSideChain = false;
    float reportedLatency = -1;

    // Where each port of `audio` is connected, for a flat run of `pairs`
    // pairs: in the first line where they are few.
    const void* const* flatConnections() const noexcept
    {
        return pairs <= inlineConnections / 2 ? inlineConnected.data() : connected;
    }

    void connect(std::size_t i, void* where) noexcept
    {
        if (connected[i] == where)
            return;
        connected[i] = where;
        connectPort(handle, audio[i].port, where);
    }

    double sampleRate = 0;
    LilvInstance* lilv = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::unique_ptr<Worker> worker;
    bool active = false;

    std::vector<float> controls; // one per port; control ports point here
    std::vector<AtomBuffer> atoms;
    std::vector<float> silence; // inputs without a signal
    std::vector<float> scratch; // outputs nobody reads
    // The side-chain ports' own buffers (one of maxFrames each), for a side
    // chain fed with more channels than the plug-in has ports there: each
    // such port reads a mean of channels written here (see sideChainChannel).
    std::vector<float> sideChainMix;

    // Features.
    std::int32_t minBlock = 1, maxBlock = 0, nominalBlock = 0, sequenceSize = 0;
    float rate = 0;
    std::array<LV2_Options_Option, 6> options{};
    LV2_State_Map_Path mapPath{nullptr, &duplicatePath, &duplicatePath};
    LV2_State_Free_Path freePathFeature{nullptr, &freePath};
    LV2_Feature fMap{}, fUnmap{}, fOptions{}, fBounded{}, fWorker{}, fDefaultState{}, fMapPath{}, fFreePath{};
    std::vector<const LV2_Feature*> features;      // instantiation (and lilv's own state calls)
    std::vector<const LV2_Feature*> stateFeatures; // the host's state save and restore
    LV2_Atom_Forge forge{};

    // Render thread.
    std::array<Pending, 256> pending{};
    std::array<std::uint8_t, 8192> pendingBytes{};
    std::uint32_t pendingUsed = 0;
    double pendingCycle = -3;

    bool saveState(std::vector<StateEntry>& out) const
    {
        if (!state || !state->save)
            return false;
        out.clear();
        state->save(handle, &storeEntry, &out, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, stateFeatures.data());
        return true;
    }
    void restoreState(const std::vector<StateEntry>& entries)
    {
        if (!state || !state->restore)
            return;
        state->restore(handle, &retrieveEntry, const_cast<std::vector<StateEntry>*>(&entries),
                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, stateFeatures.data());
    }
};

// ---------------------------------------------------------------------------
// Construction

namespace {

std::uint32_t inputElements(const PluginDescription& p)
{
    if (!p.sideChainInputs.empty())
        return 2;
    return p.audioInputs.empty() ? 0 : 1;
}

// Whether the plug-in's instances may run flat: in place (a main input, no
// side chain, inputs and outputs that may share memory), with no atom port
// and no worker.
bool runsFlat(const PluginDescription& p)
{
    return !p.audioInputs.empty() && p.sideChainInputs.empty() && !p.inPlaceBroken && !p.usesWorker &&
           std::none_of(p.ports.begin(), p.ports.end(),
                        [](const PortDescription& port) { return port.kind == PortKind::atom; });
}

bool isControlOutput(const PortDescription& port) { return port.kind == PortKind::control && !port.input; }

bool hasControlOutputs(const PluginDescription& p)
{
    return std::any_of(p.ports.begin(), p.ports.end(), isControlOutput);
}

ParameterDef parameterFor(const PortDescription& port, double sampleRate)
{
    ParameterDef def;
    def.name = port.name;
    const ControlRange range = controlRange(port, sampleRate);
    def.minValue = range.minimum;
    def.maxValue = range.maximum;
    def.defaultValue = range.defaultValue;
    def.unit = port.unit;
    const auto& points = port.scalePoints;
    auto whole = [](float v) { return std::floor(v) == v; };
    const bool integral =
        port.integer || (port.enumeration && !points.empty() && whole(port.minimum) && whole(port.maximum) &&
                         std::all_of(points.begin(), points.end(), [&](const ScalePoint& p) { return whole(p.value); }));
    if (port.toggled) {
        def.unit = parameterUnit::boolean;
    } else if (port.unit == parameterUnit::generic && integral) {
        def.unit = parameterUnit::indexed;
        // One label for every whole number from the minimum to the maximum: a menu.
        bool menu = !points.empty() && points.front().value == port.minimum && points.back().value == port.maximum;
        for (std::size_t i = 0; menu && i < points.size(); ++i)
            menu = points[i].value == port.minimum + float(i);
        if (menu)
            for (const auto& sp : points)
                def.valueStrings.push_back(sp.label);
    }
    if (!points.empty())
        def.flags |= parameterFlags::valuesHaveStrings;
    // A control the plug-in marks logarithmic (a frequency, a time) is moved
    // along a logarithmic curve by sliders and MIDI controllers: linearly,
    // 1 kHz of 20 Hz - 20 kHz sat in the first twentieth of a slider.
    if (port.logarithmic && def.unit != parameterUnit::boolean && def.unit != parameterUnit::indexed)
        def.flags |= parameterDisplay::logarithmic;
    for (const auto& sp : points)
        def.valueLabels.push_back(sp.label);
    return def;
}

} // namespace

LV2Unit::LV2Unit(const ComponentDescription& description, std::shared_ptr<World> world,
                 const PluginDescription& plugin)
    : UnitBase(description, inputElements(plugin), 1), flatPlugin_(runsFlat(plugin)),
      publishesOutputs_(hasControlOutputs(plugin)), world_(std::move(world)), plugin_(plugin)
{
    const auto outs = std::uint32_t(plugin.audioOutputs.size());
    setDefaultFormat(canonicalFormat(rangeRate_, outs));
    if (inputElements(plugin) > 0) {
        if (plugin.audioInputs.empty())
            setAllowsZeroChannels(Scope::input, true);
        setFormat(Scope::input, 0, canonicalFormat(44100, std::uint32_t(plugin.audioInputs.size())));
    }
    if (!plugin.sideChainInputs.empty()) {
        setFormat(Scope::input, 1, canonicalFormat(44100, std::uint32_t(plugin.sideChainInputs.size())));
        setElementName(Scope::input, 1, "Side Chain");
    }
    setSupportedNumChannels({{std::int16_t(plugin.audioInputs.size()), std::int16_t(outs)}});
    setHasCustomView(plugin.hasCustomView);
    setAcceptsMIDI(plugin.takesMIDI);
    // A plug-in that takes MIDI has its controls mapped to MIDI messages.
    if (plugin.takesMIDI)
        enableParameterMIDIMappings();
    if (plugin.enabledPort)
        setBypassable(true);
    for (const auto& port : plugin.ports) {
        if (port.kind != PortKind::control || !port.input || port.enables)
            continue;
        addParameter(port.index, Scope::global, parameterFor(port, rangeRate_));
        const ControlRange range = controlRange(port, rangeRate_);
        controls_.push_back({port.index, range.minimum, range.maximum, port.integer, port.toggled});
    }
    values_ = std::make_unique<std::atomic<float>[]>(controls_.size());
    syncValues();
    for (const auto& port : plugin.ports)
        if (isControlOutput(port))
            outputPorts_.push_back(port.index);
    outputValues_ = std::make_unique<std::atomic<float>[]>(outputPorts_.size());
}

void LV2Unit::syncValues() noexcept
{
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& c = controls_[i];
        float v = parameterValue(c.port);
        // A toggle restored between its ends (a document or preset saved so)
        // is off or on, as setParameter makes it.
        if (c.toggle && v != portValue(c, v)) {
            v = portValue(c, v);
            UnitBase::setParameter(c.port, Scope::global, 0, v, 0);
        }
        values_[i].store(v, std::memory_order_relaxed);
    }
    renderValuesVersion_.fetch_add(1, std::memory_order_release);
}

Status LV2Unit::setParameter(ParameterID id, Scope scope, Element element, Float32 value, std::uint32_t bufferOffset)
{
    std::size_t i = controls_.size();
    if (scope == Scope::global)
        for (i = 0; i < controls_.size() && controls_[i].port != id; ++i) {
        }
    // A toggle is off or on for everyone who reads it (the generic editor's
    // check box, the plug-in's own editor, the plug-in), not a value between.
    if (i < controls_.size() && controls_[i].toggle)
        value = portValue(controls_[i], value);
    const Status s = UnitBase::setParameter(id, scope, element, value, bufferOffset);
    if (s == status::ok && i < controls_.size()) {
        values_[i].store(value, std::memory_order_relaxed);
        renderValuesVersion_.fetch_add(1, std::memory_order_release);
    }
    return s;
}

float LV2Unit::portValue(const Control& control, float value) noexcept
{
    if (control.toggle)
        return value > (control.minimum + control.maximum) / 2 ? control.maximum : control.minimum;
    value = std::clamp(value, control.minimum, control.maximum);
    return control.round ? std::nearbyint(value) : value;
}

std::optional<float> LV2Unit::controlInputValue(std::uint32_t port) const
{
    if (plugin_.enabledPort && port == *plugin_.enabledPort)
        return disabled_.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
    for (const Control& c : controls_)
        if (c.port == port)
            return parameterValue(port);
    return std::nullopt;
}

std::optional<float> LV2Unit::controlOutputValue(std::uint32_t port) const
{
    if (!outputsWritten_.load(std::memory_order_acquire))
        return std::nullopt;
    const auto at = std::lower_bound(outputPorts_.begin(), outputPorts_.end(), port);
    if (at == outputPorts_.end() || *at != port)
        return std::nullopt;
    return outputValues_[std::size_t(at - outputPorts_.begin())].load(std::memory_order_relaxed);
}

Status LV2Unit::setEnabledPort(std::uint32_t port, float value)
{
    if (!plugin_.enabledPort || port != *plugin_.enabledPort)
        return status::badArgument;
    const std::uint32_t bypass = value < 0.5f ? 1 : 0;
    return setProperty(property::bypassEffect, Scope::global, 0, &bypass, sizeof bypass);
}

std::vector<std::string> LV2Unit::editorNames() const
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < plugin_.x11UIs.size(); ++i)
        names.push_back(plugin_.name + " View" + (i ? " " + std::to_string(i + 1) : std::string()));
    return names;
}

Status LV2Unit::makeEditor(std::uint32_t index, std::uintptr_t parentWindow, au::UnitEditorCallbacks callbacks,
                           std::unique_ptr<au::UnitEditor>& out)
{
    if (index >= plugin_.x11UIs.size())
        return status::invalidProperty;
    std::string error;
    auto ui = PluginUI::create(*this, plugin_.x11UIs[index], parentWindow, std::move(callbacks), &error);
    if (!ui) {
        core::systemLog("The view of %s cannot be shown: %s", plugin_.uri.c_str(), error.c_str());
        return status::generalFailure;
    }
    out = std::move(ui);
    return status::ok;
}

LV2Unit::~LV2Unit()
{
    std::lock_guard lock(hostMutex_);
    if (withdrawLive())
        RenderDomain::synchronize();
    destroyInstance(std::move(instance_));
}

bool LV2Unit::hasInstance() const
{
    std::lock_guard lock(hostMutex_);
    return instance_ != nullptr;
}

double LV2Unit::instanceSampleRate() const
{
    std::lock_guard lock(hostMutex_);
    return instance_ ? instance_->sampleRate : 0.0;
}

const PortDescription* LV2Unit::controlPort(ParameterID id) const
{
    if (id >= plugin_.ports.size())
        return nullptr;
    const PortDescription& p = plugin_.ports[id];
    return p.kind == PortKind::control && p.input && !p.enables ? &p : nullptr;
}

// ---------------------------------------------------------------------------
// Instances

std::unique_ptr<LV2Unit::Instance> LV2Unit::createInstance(double sampleRate, std::uint32_t maxFrames,
                                                           bool loadDefaultState)
{
    URIDMap& map = URIDMap::shared();
    const URIs& u = uris();
    auto in = std::make_unique<Instance>();
    in->sampleRate = sampleRate;
    in->maxFrames = maxFrames;
    in->controls.assign(plugin_.ports.size(), 0.0f);
    in->silence.assign(maxFrames, 0.0f);
    in->scratch.assign(maxFrames, 0.0f);
    in->sideChainMix.assign(plugin_.sideChainInputs.size() * maxFrames, 0.0f);

    std::uint32_t largestAtom = defaultAtomCapacity;
    for (const auto& port : plugin_.ports) {
        if (port.kind == PortKind::control)
            in->controls[port.index] = controlRange(port, sampleRate).defaultValue;
        if (port.kind != PortKind::atom)
            continue;
        Instance::AtomBuffer b;
        b.port = port.index;
        b.input = port.input;
        b.midi = port.midi;
        b.time = port.timePosition;
        b.capacity = (std::max(defaultAtomCapacity, port.minimumSize) + 7u) & ~7u;
        b.storage.assign(b.capacity / 8, 0);
        largestAtom = std::max(largestAtom, b.capacity);
        in->atoms.push_back(std::move(b));
    }

    in->maxBlock = std::int32_t(maxFrames);
    in->nominalBlock = std::int32_t(maxFrames);
    in->sequenceSize = std::int32_t(largestAtom);
    in->rate = float(sampleRate);
    auto option = [&](LV2_URID key, LV2_URID type, const void* value, std::uint32_t size) {
        return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, key, size, type, value};
    };
    in->options = {option(u.minBlock, u.atomInt, &in->minBlock, sizeof(std::int32_t)),
                   option(u.maxBlock, u.atomInt, &in->maxBlock, sizeof(std::int32_t)),
                   option(u.nominalBlock, u.atomInt, &in->nominalBlock, sizeof(std::int32_t)),
                   option(u.sequenceSize, u.atomInt, &in->sequenceSize, sizeof(std::int32_t)),
                   option(u.sampleRate, u.atomFloat, &in->rate, sizeof(float)),
                   LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};

    in->fMap = {LV2_URID__map, map.mapFeature()};
    in->fUnmap = {LV2_URID__unmap, map.unmapFeature()};
    in->fOptions = {LV2_OPTIONS__options, in->options.data()};
    in->fBounded = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    in->fDefaultState = {LV2_STATE__loadDefaultState, nullptr};
    in->fMapPath = {LV2_STATE__mapPath, &in->mapPath};
    in->fFreePath = {LV2_STATE__freePath, &in->freePathFeature};
    in->features = {&in->fMap, &in->fUnmap, &in->fOptions, &in->fBounded, &in->fDefaultState};
    if (plugin_.usesWorker) {
        in->worker = std::make_unique<Worker>();
        in->fWorker = {LV2_WORKER__schedule, in->worker->scheduleFeature()};
        in->features.push_back(&in->fWorker);
    }
    in->stateFeatures = in->features;
    in->stateFeatures.push_back(&in->fMapPath);
    in->stateFeatures.push_back(&in->fFreePath);
    in->features.push_back(nullptr);
    in->stateFeatures.push_back(nullptr);

    in->lilv = world_->instantiate(plugin_, sampleRate, in->features.data());
    if (!in->lilv)
        return nullptr;
    in->handle = lilv_instance_get_handle(in->lilv);
    const LV2_Descriptor* descriptor = lilv_instance_get_descriptor(in->lilv);
    in->run = descriptor->run;
    in->connectPort = descriptor->connect_port;
    in->state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(in->lilv, LV2_STATE__interface));
    if (in->worker)
        in->worker->bind(in->handle, static_cast<const LV2_Worker_Interface*>(
                                           lilv_instance_get_extension_data(in->lilv, LV2_WORKER__interface)));
    lv2_atom_forge_init(&in->forge, map.mapFeature());

    // Every port gets a place before the first run.
    for (const auto& port : plugin_.ports) {
        void* where = nullptr;
        switch (port.kind) {
        case PortKind::control:
            where = &in->controls[port.index];
            break;
        case PortKind::audio:
        case PortKind::cv:
            where = port.input ? in->silence.data() : in->scratch.data();
            in->needsSilence = in->needsSilence || (port.input && port.kind == PortKind::cv);
            break;
        case PortKind::atom:
            for (auto& b : in->atoms)
                if (b.port == port.index)
                    where = b.bytes();
            break;
        case PortKind::other:
            break;
        }
        lilv_instance_connect_port(in->lilv, port.index, where);
    }
    // A render connects every audio port once (nothing is `connected` yet).
    const std::size_t audioPorts =
        plugin_.audioInputs.size() + plugin_.sideChainInputs.size() + plugin_.audioOutputs.size();
    if (audioPorts > Instance::inlinePorts) {
        in->moreAudio.resize(audioPorts);
        in->audio = in->moreAudio;
    } else {
        in->audio = std::span(in->inlineAudio).first(audioPorts);
    }
    if (audioPorts > Instance::inlineConnections) {
        in->moreConnected.resize(audioPorts);
        in->connected = in->moreConnected.data();
    } else {
        in->connected = in->inlineConnected.data();
    }
    std::size_t next = 0;
    auto addAudio = [&](const std::vector<std::uint32_t>& ports, std::uint16_t element) {
        for (std::size_t c = 0; c < ports.size(); ++c)
            in->audio[next++] = {ports[c], element, std::uint16_t(c)};
    };
    addAudio(plugin_.audioInputs, 0);
    addAudio(plugin_.sideChainInputs, 1);
    addAudio(plugin_.audioOutputs, Instance::outputElement);
    if (plugin_.latencyPort)
        in->latency = &in->controls[*plugin_.latencyPort];
    in->readAfterRun = in->latency || publishesOutputs_;
    in->pullsMain = !plugin_.audioInputs.empty();
    in->pullsSideChain = !plugin_.sideChainInputs.empty();
    if (!in->pullsSideChain && plugin_.audioInputs.size() == plugin_.audioOutputs.size() &&
        plugin_.audioInputs.size() <= 255)
        in->pairs = std::uint8_t(plugin_.audioInputs.size());
    in->inPlace = in->pullsMain && !in->pullsSideChain && !plugin_.inPlaceBroken;
    in->flat = flatPlugin_;

    if (loadDefaultState && plugin_.hasDefaultState) {
        if (LilvState* st = world_->stateFromWorld(plugin_.uri, map.mapFeature())) {
            lilv_state_restore(st, in->lilv, nullptr, nullptr, 0, in->features.data());
            lilv_state_free(st);
        }
    }
    return in;
}

void LV2Unit::destroyInstance(std::unique_ptr<Instance> in)
{
    if (!in)
        return;
    if (live() == in.get()) {
        withdrawLive();
        RenderDomain::synchronize();
    }
    if (in->worker)
        in->worker->finish(); // what jobs allocated reaches the plug-in before it goes
    if (in->active)
        lilv_instance_deactivate(in->lilv);
    in->active = false;
}

LV2Unit::Instance* LV2Unit::ensureInstance()
{
    if (!instance_)
        instance_ = createInstance(format(Scope::output, 0).sampleRate, maxFramesPerSlice(), true);
    return instance_.get();
}

namespace {
std::unique_lock<std::recursive_mutex> holdJobs(LV2Unit::Instance& in)
{
    return in.worker ? in.worker->holdJobs() : std::unique_lock<std::recursive_mutex>();
}
} // namespace

template <class F>
Status LV2Unit::exclusive(Instance& in, F&& f)
{
    Instance* was = live() == &in ? withdrawLive() : nullptr;
    if (was && !RenderDomain::synchronize()) {
        // Called from inside a render: the instance may be running right now.
        publishLive(was);
        return status::cannotDoInCurrentContext;
    }
    {
        const auto hold = holdJobs(in);
        f();
        // What the restore's jobs answered takes effect before the instance
        // renders again (the plug-in does not run now, so this is its run context).
        if (in.worker)
            in.worker->deliverResponses();
    }
    if (was)
        publishLive(was);
    return status::ok;
}

void LV2Unit::followSampleRate(double rate)
{
    if (rate == rangeRate_ || rate <= 0)
        return;
    for (Control& c : controls_) {
        const PortDescription& port = plugin_.ports[c.port];
        if (!port.sampleRate)
            continue;
        const ControlRange before = controlRange(port, rangeRate_);
        const ControlRange range = controlRange(port, rate);
        c.minimum = range.minimum;
        c.maximum = range.maximum;
        setParameterRange(c.port, Scope::global, range.minimum, range.maximum, range.defaultValue);
        // A control still at its default follows the default to the new rate.
        if (parameterValue(c.port) == before.defaultValue)
            UnitBase::setParameter(c.port, Scope::global, 0, range.defaultValue, 0);
    }
    rangeRate_ = rate;
    syncValues();
}

void LV2Unit::loadControls(Instance& in) const noexcept
{
    in.loadedVersion = renderValuesVersion_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& c = controls_[i];
        in.controls[c.port] = portValue(c, values_[i].load(std::memory_order_relaxed));
    }
    if (plugin_.enabledPort)
        in.controls[*plugin_.enabledPort] = disabled_.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
}

void LV2Unit::prime(Instance& in)
{
    // A short run of silence, so that the plug-in reports its latency before
    // the first render.
    loadControls(in);
    for (auto& b : in.atoms) {
        auto* atom = reinterpret_cast<LV2_Atom*>(b.bytes());
        if (b.input) {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atom);
            seq->atom.type = uris().atomSequence;
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
        } else {
            atom->type = uris().atomChunk;
            atom->size = b.capacity - std::uint32_t(sizeof(LV2_Atom));
        }
    }
    std::fill(in.silence.begin(), in.silence.end(), 0.0f);
    for (std::size_t i = 0; i < in.audio.size(); ++i)
        in.connect(i, in.audio[i].element == Instance::outputElement ? in.scratch.data() : in.silence.data());
    in.run(in.handle, std::min<std::uint32_t>(in.maxFrames, 64));
    if (in.worker) {
        in.worker->deliverResponses();
        in.worker->endRun();
    }
    if (plugin_.latencyPort) {
        in.reportedLatency = in.controls[*plugin_.latencyPort];
        setLatency(std::max(0.0f, in.reportedLatency) / in.sampleRate);
    }
}

// ---------------------------------------------------------------------------
// Life cycle

Status LV2Unit::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    kernel.reset();
    const Instance* in = live();
    if (in && config.maxFrames > in->maxFrames)
        return status::initialized; // the running instance was made for fewer frames
    return status::ok;
}

Status LV2Unit::validateFormat(Scope scope, Element element, const StreamDescription& format) const
{
    if (scope == Scope::input && element == 1) {
        // The side chain takes the channels it is given (the strip gives it
        // as many as the main input has): its ports are fed from them.
        if (format.channelsPerFrame == 0)
            return status::formatNotSupported;
    } else {
        std::size_t want = 0;
        if (scope == Scope::input)
            want = plugin_.audioInputs.size();
        else if (scope == Scope::output)
            want = plugin_.audioOutputs.size();
        if (format.channelsPerFrame != want)
            return status::formatNotSupported;
    }
    const Instance* in = live();
    if (in && format.sampleRate != in->sampleRate)
        return status::initialized;
    return status::ok;
}

Status LV2Unit::onInitialize()
{
    std::lock_guard lock(hostMutex_);
    const double rate = format(Scope::output, 0).sampleRate;
    for (Element e = 0; e < elementCount(Scope::input); ++e)
        if (format(Scope::input, e).sampleRate != rate)
            return status::formatNotSupported;
    const std::uint32_t frames = maxFramesPerSlice();
    followSampleRate(rate);
    if (instance_ && (instance_->sampleRate != rate || instance_->maxFrames != frames)) {
        // Rate and block length are fixed per instance: make a new one and carry
        // the plug-in's state over (control values live in the parameters).
        std::vector<StateEntry> carried;
        const bool haveState = instance_->saveState(carried);
        destroyInstance(std::move(instance_));
        instance_ = createInstance(rate, frames, !haveState);
        if (instance_ && haveState)
            instance_->restoreState(carried);
    }
    if (!ensureInstance())
        return status::failedInitialization;
    loadControls(*instance_); // some plug-ins read their controls when activated
    {
        const auto hold = holdJobs(*instance_);
        lilv_instance_activate(instance_->lilv);
    }
    instance_->active = true;
    instance_->pendingCount = 0;
    instance_->pendingUsed = 0;
    if (plugin_.latencyPort)
        prime(*instance_);
    if (instance_->worker)
        instance_->worker->deliverResponses(); // answers to jobs of a state restored since it was made
    publishLive(instance_.get());
    return status::ok;
}

void LV2Unit::onUninitialize()
{
    std::lock_guard lock(hostMutex_);
    if (withdrawLive())
        RenderDomain::synchronize();
    if (instance_ && instance_->active) {
        const auto hold = holdJobs(*instance_);
        lilv_instance_deactivate(instance_->lilv);
        instance_->active = false;
    }
}

void LV2Unit::onReset()
{
    std::lock_guard lock(hostMutex_);
    if (!instance_ || !instance_->active)
        return;
    Instance& in = *instance_;
    // The plug-in's own rendering state goes with a new activation.
    exclusive(in, [&] {
        lilv_instance_deactivate(in.lilv);
        loadControls(in);
        lilv_instance_activate(in.lilv);
        in.pendingCount = 0;
        in.pendingUsed = 0;
    });
}

// ---------------------------------------------------------------------------
// Rendering

namespace {

double cycleKey(const UnitBase::RenderContext& ctx)
{
    return ctx.timeStamp.hasSampleTime() ? ctx.timeStamp.sampleTime : -2.0;
}

void queueEvent(LV2Unit::Instance& in, const UnitBase::RenderContext& ctx, std::uint32_t offset,
                const std::uint8_t* bytes, std::uint32_t size)
{
    const double key = cycleKey(ctx);
    if (in.pendingCycle != key) { // left over from a cycle in which the plug-in did not run
        in.pendingCycle = key;
        in.pendingCount = 0;
        in.pendingUsed = 0;
    }
    if (in.pendingCount == in.pending.size() || size > in.pendingBytes.size() - in.pendingUsed)
        return;
    std::memcpy(in.pendingBytes.data() + in.pendingUsed, bytes, size);
    in.pending[in.pendingCount++] = {offset, in.pendingUsed, size};
    in.pendingUsed += size;
}

} // namespace

void LV2Unit::handleMIDIEvent(RenderContext& ctx, const MIDIEvent& event)
{
    Instance* in = live();
    if (!in)
        return;
    const std::uint8_t bytes[3] = {event.status, event.data1, event.data2};
    const std::uint8_t kind = event.status & 0xF0;
    std::uint32_t size = 3;
    if (kind == 0xC0 || kind == 0xD0 || event.status == 0xF1 || event.status == 0xF3)
        size = 2;
    else if (event.status >= 0xF4)
        size = 1;
    queueEvent(*in, ctx, event.offsetSampleFrame, bytes, size);
}

void LV2Unit::handleSysEx(RenderContext& ctx, std::span<const std::uint8_t> message)
{
    if (Instance* in = live())
        queueEvent(*in, ctx, 0, message.data(), std::uint32_t(message.size()));
}

namespace {

// Writes this cycle's transport position from the host callbacks; false when
// the host gave none.
bool writePosition(LV2_Atom_Forge& forge, const UnitBase::RenderContext& ctx)
{
    Float64 beat = 0, tempo = 120;
    const bool haveBeat = ctx.beatAndTempo(&beat, &tempo) == status::ok;
    bool playing = false, changed = false, cycling = false;
    Float64 sample = 0, cycleStart = 0, cycleEnd = 0;
    const Status transport = ctx.transportState(&playing, &changed, &sample, &cycling, &cycleStart, &cycleEnd);
    // A host that cannot give the sample position in this cycle (the first
    // cycle in which it is asked) still tells whether its transport rolls.
    const bool haveTransport = transport == status::ok || transport == status::cannotDoInCurrentContext;
    if (!haveBeat && !haveTransport)
        return false;
    std::uint32_t toNextBeat = 0, denominator = 4;
    Float32 numerator = 4;
    Float64 downBeat = 0;
    const bool haveMetre =
        ctx.musicalTimeLocation(&toNextBeat, &numerator, &denominator, &downBeat) == status::ok && numerator > 0;
    if (!haveMetre) {
        numerator = 4;
        denominator = 4;
        downBeat = std::floor(beat / 4) * 4;
    }
    const URIs& u = uris();
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_frame_time(&forge, 0) || !lv2_atom_forge_object(&forge, &frame, 0, u.timePosition))
        return true;
    lv2_atom_forge_key(&forge, u.timeFrame);
    lv2_atom_forge_long(&forge, std::int64_t(sample));
    lv2_atom_forge_key(&forge, u.timeSpeed);
    lv2_atom_forge_float(&forge, haveTransport ? (playing ? 1.0f : 0.0f) : 1.0f);
    lv2_atom_forge_key(&forge, u.timeBar);
    lv2_atom_forge_long(&forge, std::int64_t(std::floor(downBeat / numerator)));
    lv2_atom_forge_key(&forge, u.timeBarBeat);
    lv2_atom_forge_float(&forge, float(beat - downBeat));
    lv2_atom_forge_key(&forge, u.timeBeat);
    lv2_atom_forge_double(&forge, beat);
    lv2_atom_forge_key(&forge, u.timeBeatUnit);
    lv2_atom_forge_int(&forge, std::int32_t(denominator));
    lv2_atom_forge_key(&forge, u.timeBeatsPerBar);
    lv2_atom_forge_float(&forge, numerator);
    lv2_atom_forge_key(&forge, u.timeBeatsPerMinute);
    lv2_atom_forge_float(&forge, float(tempo));
    lv2_atom_forge_pop(&forge, &frame);
    return true;
}

} // namespace

void LV2Unit::publishLive(Instance* in) noexcept
{
    renderRecord_.store(in, std::memory_order_release);
    offerFlat(in->flat);
    renderMemoryMoved();
}

LV2Unit::Instance* LV2Unit::withdrawLive() noexcept
{
    offerFlat(false);
    return static_cast<Instance*>(renderRecord_.exchange(nullptr, std::memory_order_acq_rel));
}

// REAL-TIME
std::uint32_t LV2Unit::renderMemory(const void** regions) const noexcept
{
    // A flat run reads none of the render state (a plug-in that runs so
    // renders through its pull only while bypassed, say).
    std::uint32_t n = flatPlugin_ ? 0 : UnitBase::renderMemory(regions);
    const Instance* in = live();
    if (!in)
        return n;
    // The record (its audio ports in its first lines), the plug-in's own
    // memory and port tables of its own (more ports than the record keeps).
    regions[n++] = in;
    if (in->handle)
        regions[n++] = in->handle;
    if (!in->moreConnected.empty())
        regions[n++] = in->moreConnected.data();
    if (!in->moreAudio.empty())
        regions[n++] = in->moreAudio.data();
    static_assert(3 + 4 <= maxRenderRegions); // the base's and the plug-in's
    return n;
}

// REAL-TIME
float* LV2Unit::sideChainChannel(Instance& in, const BufferList& input, std::uint32_t port,
                                 std::uint32_t frames) const noexcept
{
    const std::uint32_t channels = input.count;
    const auto ports = std::uint32_t(plugin_.sideChainInputs.size());
    if (channels == 0)
        return nullptr;
    if (channels < ports)
        return input.channel(port % channels); // a channel on every port it spreads to
    // The mean of the channels c with c % ports == port: a key as loud on
    // every channel keeps its level (a sum would raise it by the channel
    // count, and move where the plug-in's threshold falls).
    float* mix = in.sideChainMix.data() + std::size_t(port) * in.maxFrames;
    const float* first = input.channel(port);
    std::copy(first, first + frames, mix);
    std::uint32_t added = 1;
    for (std::uint32_t c = port + ports; c < channels; c += ports, ++added) {
        const float* next = input.channel(c);
        for (std::uint32_t i = 0; i < frames; ++i)
            mix[i] += next[i];
    }
    const float scale = 1.0f / float(added);
    for (std::uint32_t i = 0; i < frames; ++i)
        mix[i] *= scale;
    return mix;
}

// REAL-TIME
Status LV2Unit::process(RenderContext& ctx)
{
    const std::uint32_t frames = ctx.frames;
    Instance* in = live();
    if (!in || frames == 0) {
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            std::memset(ctx.output.channel(c), 0, frames * sizeof(float));
        return status::ok;
    }
    if (frames > in->maxFrames)
        return status::tooManyFramesToProcess;
    bool silenceUsed = in->needsSilence;

    // Audio: an input nothing feeds reads silence.
    // With one input, a plug-in that may share memory between its inputs and
    // outputs has its source render straight into its output buffers and works
    // there in place (or reads the samples where the source holds them); one
    // that may not reads the samples where its source left them. With two,
    // each input has its own buffers, so that one source feeding both does not
    // overwrite the first input while rendering the second.
    const BufferList* inputs[2] = {nullptr, nullptr};
    for (Element element : {0u, 1u}) {
        if (!(element == 0 ? in->pullsMain : in->pullsSideChain))
            continue;
        Status s;
        if (in->pullsSideChain) {
            BufferList* own = nullptr;
            s = ctx.pullInput(element, own);
            inputs[element] = own;
        } else if (in->inPlace) {
            s = ctx.pullInputInPlace(element, inputs[element]);
        } else {
            s = ctx.readInput(element, inputs[element]);
        }
        if (s == status::noConnection)
            inputs[element] = nullptr;
        else if (s != status::ok)
            return s;
    }
    for (std::size_t i = 0; i < in->audio.size(); ++i) {
        const Instance::AudioPort& a = in->audio[i];
        void* where;
        if (a.element == Instance::outputElement) {
            where = a.channel < ctx.output.count ? ctx.output.channel(a.channel) : in->scratch.data();
        } else {
            const BufferList* input = inputs[a.element];
            float* data = nullptr;
            if (input && a.element == 1 && input->count != plugin_.sideChainInputs.size())
                data = sideChainChannel(*in, *input, a.channel, frames);
            else if (input && a.channel < input->count)
                data = input->channel(a.channel);
            silenceUsed = silenceUsed || !data;
            where = data ? data : in->silence.data();
        }
        in->connect(i, where);
    }
    if (silenceUsed)
        std::memset(in->silence.data(), 0, frames * sizeof(float));

    if (in->loadedVersion != renderValuesVersion_.load(std::memory_order_acquire))
        loadControls(*in); // only after a change

    if (!in->atoms.empty())
        writeEvents(*in, ctx);
    else
        in->pendingCount = 0;

    if (in->worker) {
        Worker::RunScope scope(*in->worker);
        // Responses after run(), as the plug-in expects: it may write into its
        // outputs from them, through the forge it set up in run() on buffers
        // whose headers this cycle has already reset.
        in->run(in->handle, frames);
        in->worker->deliverResponses();
        in->worker->endRun();
    } else {
        in->run(in->handle, frames);
    }

    readAfterRun(*in);
    return status::ok;
}

// REAL-TIME
void LV2Unit::publishOutputs(const Instance& in) noexcept
{
    if (!publishesOutputs_)
        return;
    for (std::size_t i = 0; i < outputPorts_.size(); ++i)
        outputValues_[i].store(in.controls[outputPorts_[i]], std::memory_order_relaxed);
    outputsWritten_.store(true, std::memory_order_release);
}

// REAL-TIME
void LV2Unit::reportLatency(Instance& in) noexcept
{
    if (in.latency) {
        const float reported = *in.latency;
        if (reported != in.reportedLatency) {
            in.reportedLatency = reported;
            setLatency(std::max(0.0f, reported) / in.sampleRate);
        }
    }
}

namespace {

// What a flat run does besides the usual cycle, out of its way (its hot path
// then keeps fewer values across the plug-in's run).

// The usual cycle: each channel's input and output port connected where the
// buffers are, so that nothing need be connected again.
// REAL-TIME
bool connectedInPairs(const LV2Unit::Instance& in, std::uint32_t channels, const float* const* input,
                      float* const* output) noexcept
{
    const void* const* const connected = in.flatConnections();
    for (std::uint32_t c = 0; c < channels; ++c)
        if (connected[c] != input[c] || connected[channels + c] != output[c])
            return false;
    return true;
}

// Every port connected where it must be for this run (again only where its
// buffer moved): the first unit of a chain whose feed hands its samples on
// where they are in each cycle (a device's input) comes here every cycle.
// REAL-TIME
[[gnu::noinline]] void connectFlat(LV2Unit::Instance& in, std::uint32_t channels, const float* const* input,
                                   float* const* output) noexcept
{
    for (std::uint32_t c = 0; c < channels; ++c) {
        in.connect(c, const_cast<float*>(input[c]));
        in.connect(channels + c, output[c]);
    }
}

} // namespace

// REAL-TIME
void LV2Unit::readAfterRun(Instance& in) noexcept
{
    reportLatency(in);
    publishOutputs(in);
}

// REAL-TIME
Status LV2Unit::flatAway(std::uint32_t frames, std::uint32_t channels, float* const* output) noexcept
{
    if (flatGate() & flatClosedUninitialized)
        return status::uninitialized;
    for (std::uint32_t c = 0; c < channels; ++c)
        std::memset(output[c], 0, frames * sizeof(float));
    return status::ok;
}

// REAL-TIME
Status LV2Unit::runFlat(std::uint32_t frames, std::uint32_t channels, const float* const* input,
                        float* const* output) noexcept
{
    // flatReady answered for this pull: what the run reads is checked on the
    // plug-in's record, which answers as the configuration does (its frames
    // are the unit's most; its channels, pairs of ports, those of the unit's
    // format), whatever another thread published since.
    Instance* in = live();
    if (!in || frames == 0 || !in->flat)
        return flatAway(frames, channels, output);
    if (frames > in->maxFrames)
        return status::tooManyFramesToProcess;
    if (channels != in->pairs || channels == 0)
        return status::badArgument;
    if (!connectedInPairs(*in, channels, input, output))
        connectFlat(*in, channels, input, output);
    if (in->needsSilence)
        std::memset(in->silence.data(), 0, frames * sizeof(float));
    if (in->loadedVersion != renderValuesVersion_.load(std::memory_order_acquire))
        loadControls(*in);
    in->pendingCount = 0;
    in->run(in->handle, frames);
    if (in->readAfterRun)
        readAfterRun(*in);
    return status::ok;
}

void LV2Unit::writeEvents(Instance& instance, const RenderContext& ctx) const noexcept
{
    Instance* in = &instance;
    const std::uint32_t frames = ctx.frames;
    // The transport position first, then MIDI in time order.
    const bool eventsValid = in->pendingCycle == cycleKey(ctx);
    if (eventsValid && in->pendingCount > 1) {
        auto& p = in->pending;
        for (std::uint32_t i = 1; i < in->pendingCount; ++i) // stable insertion sort
            for (std::uint32_t j = i; j > 0 && p[j - 1].offset > p[j].offset; --j)
                std::swap(p[j - 1], p[j]);
    }
    bool midiDelivered = false;
    for (auto& b : in->atoms) {
        if (!b.input) {
            auto* atom = reinterpret_cast<LV2_Atom*>(b.bytes());
            atom->type = uris().atomChunk;
            atom->size = b.capacity - std::uint32_t(sizeof(LV2_Atom));
            continue;
        }
        LV2_Atom_Forge& forge = in->forge;
        lv2_atom_forge_set_buffer(&forge, b.bytes(), b.capacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (b.time)
            writePosition(forge, ctx);
        if (b.midi && !midiDelivered && eventsValid) {
            midiDelivered = true;
            for (std::uint32_t i = 0; i < in->pendingCount; ++i) {
                const auto& e = in->pending[i];
                if (!lv2_atom_forge_frame_time(&forge, std::min(e.offset, frames - 1)) ||
                    !lv2_atom_forge_atom(&forge, e.size, uris().midiEvent) ||
                    !lv2_atom_forge_write(&forge, in->pendingBytes.data() + e.at, e.size))
                    break;
            }
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }
    in->pendingCount = 0;
    in->pendingUsed = 0;
}

// ---------------------------------------------------------------------------
// Properties

Status LV2Unit::getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size, bool* writable)
{
    if (id == property::factoryPresets) {
        if (scope != Scope::global)
            return status::invalidScope;
        if (world_->presets(plugin_).empty())
            return status::invalidProperty;
        if (size)
            *size = sizeof(void*);
        if (writable)
            *writable = false;
        return status::ok;
    }
    return UnitBase::getPropertyInfo(id, scope, element, size, writable);
}

Status LV2Unit::getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size)
{
    if (id == property::factoryPresets) {
        if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
            return s;
        if (!data || !size || *size < sizeof(void*))
            return status::badArgument;
        std::vector<core::Ref<core::Value>> items;
        const auto presets = world_->presets(plugin_);
        for (std::size_t i = 0; i < presets.size(); ++i) {
            auto item = core::MutableDictionary::create();
            item->set("name", core::String::create(presets[i].label));
            item->set("number", core::Number::fromSInt32(std::int32_t(i)));
            items.push_back(std::move(item));
        }
        const core::Value* out = core::Array::create(std::move(items)).detach();
        std::memcpy(data, &out, sizeof out);
        *size = sizeof out;
        return status::ok;
    }
    if (id == property::bypassEffect && plugin_.enabledPort) {
        if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
            return s;
        if (!data || !size || *size < sizeof(std::uint32_t))
            return status::badArgument;
        const std::uint32_t on = disabled_.load(std::memory_order_relaxed) ? 1 : 0;
        std::memcpy(data, &on, sizeof on);
        *size = sizeof on;
        return status::ok;
    }
    return UnitBase::getProperty(id, scope, element, data, size);
}

Status LV2Unit::setProperty(PropertyID id, Scope scope, Element element, const void* data, std::uint32_t size)
{
    if (id == property::bypassEffect && plugin_.enabledPort) {
        if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
            return s;
        if (!data || size < sizeof(std::uint32_t))
            return status::badArgument;
        std::uint32_t on = 0;
        std::memcpy(&on, data, sizeof on);
        disabled_.store(on != 0, std::memory_order_relaxed);
        renderValuesVersion_.fetch_add(1, std::memory_order_release);
        propertyChanged(property::bypassEffect, Scope::global, 0);
        return status::ok;
    }
    if (id == property::presentPreset) {
        if (scope != Scope::global)
            return status::invalidScope;
        if (!data || size < sizeof(Preset))
            return status::badArgument;
        Preset preset;
        std::memcpy(&preset, data, sizeof preset);
        if (preset.number >= 0) {
            const auto presets = world_->presets(plugin_);
            if (std::size_t(preset.number) >= presets.size())
                return status::invalidPropertyValue;
            if (Status s = loadPreset(preset.number); s != status::ok)
                return s;
            core::Ref<core::String> label;
            if (!preset.name) {
                label = core::String::create(presets[std::size_t(preset.number)].label);
                preset.name = label.get();
            }
            return UnitBase::setProperty(id, scope, element, &preset, sizeof preset);
        }
    }
    return UnitBase::setProperty(id, scope, element, data, size);
}

Status LV2Unit::loadPreset(std::int32_t number)
{
    const auto presets = world_->presets(plugin_);
    LilvState* st = world_->stateFromWorld(presets[std::size_t(number)].uri, URIDMap::shared().mapFeature());
    if (!st)
        return status::invalidPropertyValue;
    lilv_state_emit_port_values(
        st,
        [](const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t type) {
            auto* unit = static_cast<LV2Unit*>(self);
            const URIs& u = uris();
            float v = 0;
            if (type == u.atomFloat && size == sizeof(float))
                std::memcpy(&v, value, sizeof v);
            else if (type == u.atomDouble && size == sizeof(double))
                v = float(*static_cast<const double*>(value));
            else if ((type == u.atomInt || type == u.atomBool) && size == sizeof(std::int32_t))
                v = float(*static_cast<const std::int32_t*>(value));
            else if (type == u.atomLong && size == sizeof(std::int64_t))
                v = float(*static_cast<const std::int64_t*>(value));
            else
                return;
            for (const auto& port : unit->plugin_.ports)
                if (port.symbol == symbol && unit->controlPort(port.index))
                    unit->setParameter(port.index, Scope::global, 0, v);
        },
        this);
    Status result = status::ok;
    if (lilv_state_get_num_properties(st) > 0) {
        std::lock_guard lock(hostMutex_);
        if (Instance* in = ensureInstance())
            result = exclusive(*in, [&] { lilv_state_restore(st, in->lilv, nullptr, nullptr, 0, in->features.data()); });
        else
            result = status::failedInitialization;
    }
    lilv_state_free(st);
    return result;
}

// ---------------------------------------------------------------------------
// Class info

Status LV2Unit::saveState(core::MutableDictionary& dict) const
{
    dict.set("lv2-uri", core::String::create(plugin_.uri));
    std::lock_guard lock(hostMutex_);
    auto* self = const_cast<LV2Unit*>(this);
    Instance* in = instance_ ? instance_.get() : (plugin_.declaresState ? self->ensureInstance() : nullptr);
    std::vector<StateEntry> entries;
    if (!in || !in->saveState(entries))
        return status::ok;
    URIDMap& map = URIDMap::shared();
    auto list = core::MutableArray::create();
    for (const auto& e : entries) {
        const char* key = map.unmap(e.key);
        const char* type = map.unmap(e.type);
        if (!key || !type)
            continue;
        auto item = core::MutableDictionary::create();
        item->set("key", core::String::create(key));
        item->set("type", core::String::create(type));
        item->set("flags", core::Number::fromSInt32(std::int32_t(e.flags)));
        core::Ref<core::Value> value;
        if (isTextType(e.type)) {
            std::string_view text(reinterpret_cast<const char*>(e.value.data()), e.value.size());
            if (const auto nul = text.find('\0'); nul != std::string_view::npos)
                text = text.substr(0, nul);
            value = core::String::create(text);
        }
        if (!value)
            value = core::Data::create(e.value);
        item->set("value", std::move(value));
        list->append(std::move(item));
    }
    dict.set("lv2-state", std::move(list));
    return status::ok;
}

Status LV2Unit::restoreState(const core::Dictionary& dict)
{
    syncValues(); // the base has just set the control values from "data"

    if (const core::String* uri = dict.get<core::String>("lv2-uri"); uri && uri->utf8() != plugin_.uri)
        return status::invalidPropertyValue;
    const core::Array* list = dict.get<core::Array>("lv2-state");
    if (!list)
        return status::ok;
    URIDMap& map = URIDMap::shared();
    std::vector<StateEntry> entries;
    for (std::size_t i = 0; i < list->count(); ++i) {
        const auto* item = list->get<core::Dictionary>(i);
        const core::String* key = item ? item->get<core::String>("key") : nullptr;
        const core::String* type = item ? item->get<core::String>("type") : nullptr;
        if (!key || !type || key->empty() || type->empty())
            continue;
        StateEntry e;
        e.key = map.map(key->utf8());
        e.type = map.map(type->utf8());
        e.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        if (const core::Number* flags = item->get<core::Number>("flags"))
            e.flags = flags->uint32() | LV2_STATE_IS_POD;
        if (const core::String* text = item->get<core::String>("value")) {
            e.value.assign(text->utf8().begin(), text->utf8().end());
            e.value.push_back(0);
        } else if (const core::Data* bytes = item->get<core::Data>("value")) {
            e.value.assign(bytes->bytes().begin(), bytes->bytes().end());
        } else {
            continue;
        }
        // A value of a fixed-size type with another size (a document edited
        // by hand, or damaged) is left out, as if the state lacked it: the
        // plug-in would read the type's size from it.
        if (const std::size_t size = fixedAtomSize(type->utf8()); size && e.value.size() != size)
            continue;
        if (e.key && e.type)
            entries.push_back(std::move(e));
    }
    std::lock_guard lock(hostMutex_);
    Instance* in = ensureInstance();
    if (!in)
        return status::failedInitialization;
    if (!in->state)
        return status::ok;
    return exclusive(*in, [&] { in->restoreState(entries); });
}

// ---------------------------------------------------------------------------
// Value strings (ports with scale points)

Status LV2Unit::stringFromValue(ParameterID id, const Float32* value, std::string& text) const
{
    const PortDescription* port = controlPort(id);
    if (!port || port->scalePoints.empty() || !value)
        return status::invalidProperty;
    for (const auto& sp : port->scalePoints)
        if (std::fabs(sp.value - *value) <= 1e-4f * std::max(1.0f, std::fabs(sp.value))) {
            text = sp.label;
            return status::ok;
        }
    text = formatNumber(*value);
    return status::ok;
}

Status LV2Unit::valueFromString(ParameterID id, std::string_view text, Float32& value) const
{
    const PortDescription* port = controlPort(id);
    if (!port || port->scalePoints.empty())
        return status::invalidProperty;
    for (const auto& sp : port->scalePoints)
        if (sp.label == text) {
            value = sp.value;
            return status::ok;
        }
    // The whole text, as formatNumber writes it: "2,5" is no 2 where the
    // decimal separator is a point, nor "0.5" a 0 where it is a comma.
    const std::string s(text);
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    const char* rest = end;
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    if (end == s.c_str() || *rest != '\0' || !std::isfinite(v))
        return status::invalidPropertyValue;
    value = v;
    return status::ok;
}

} // namespace korvo::lv2
