// The session's property-list form ("Session Data" of a document) and the
// per-unit state dictionary that strips and sources keep for every unit.
//
// Everything read here may come from a file of unknown origin: counts that
// size anything (elements, channels) are bounded, and a session whose restore
// fails is torn down whole, so nothing is left half-built.

#include "engine/CAEAUManager.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEClock.h"
#include "engine/CAEDocumentInspection.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAERestoreLimits.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAESynthManager.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/utility/CAPropertyListForms.h"
#include "engine/utility/CAXException.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/core/Log.h"
#include "platform/units/DeviceOutputUnit.h"

#include <algorithm>
#include <utility>
#include <vector>

using korvo::Status;
namespace core = korvo::core;
namespace au = korvo::au;
namespace status = korvo::status;
using Scope = korvo::au::Scope;

namespace {

// Keys of the session dictionary.
constexpr const char* kAUSourceListKey = "au source list";
constexpr const char* kSynthListKey = "synth list";
constexpr const char* kTrackMixerKey = "track mixer";
constexpr const char* kReturnMixerKey = "return mixer";
constexpr const char* kOutputStageKey = "output stage";
constexpr const char* kAudioDeviceUsedKey = "audio device used";
constexpr const char* kClockKey = "clock";
constexpr const char* kMIDISourcesUsedKey = "midi sources used";
constexpr const char* kMIDIKey = "midi";
// "audio device used" and "midi sources used".
constexpr const char* kDeviceUIDKey = "audio device uid";
constexpr const char* kNameKey = "name";
constexpr const char* kIONumFramesKey = "io num frames";
constexpr const char* kInChannelsKey = "in channels";
constexpr const char* kOutChannelsKey = "out channels";
constexpr const char* kOutChannelsMapKey = "out channels map";
constexpr const char* kMIDISourceUIDKey = "midi source uid";
// The per-unit dictionary.
constexpr const char* kConnectionsKey = "connections";
constexpr const char* kAUPresetKey = "aupreset";
constexpr const char* kBypassKey = "bypass";
constexpr const char* kMIDIControlMappingsKey = "midi control mappings";
constexpr const char* kMIDIParamMappingsKey = "midi param mappings";
constexpr const char* kElementIDKey = "element ID";
constexpr const char* kScopeKey = "scope";
constexpr const char* kFormatKey = "format";
constexpr const char* kChannelLayoutKey = "channel layout";

// Elements a saved unit may ask for on either side, and the widest element
// format it may set (or the session's own width when that is more).
constexpr std::uint32_t kMaxRestoredElements = 64;
constexpr std::uint32_t kMaxRestoredChannels = 64;

// The stream-format flag of big-endian samples.
constexpr std::uint32_t kFormatFlagIsBigEndian = 2;

using Refusal = CAERestoreRefusal;

// The refusal of the device inputs' rebuild at the end of a restore. A track
// takes its device input's output only then, and an insert of it that can't
// take that many channels (a unit that takes only mono, on a stereo track)
// refuses there: named as a refusal within the track would be, not as the
// device inputs'.
Status RefuseDeviceInputs(Status code, const CAEAudioSource* refusedBy, const CAETrackMixer& trackMixer)
{
    const CAETrack* track = refusedBy && refusedBy->GetNumberTracks() == 1 ? refusedBy->GetTrack(0) : nullptr;
    const Status insert = code - CAEffectStripBase::kRefusalBase;
    if (!track || insert < 0 || insert >= Status(track->GetNumberInserts()))
        return Refusal::Reason(code, "the device inputs could not be set up");
    Refusal::Reason(code, "the unit does not take the %u channels of the strip's device input",
                    unsigned(refusedBy->GetNumberChannels()));
    Refusal::Where(code, "insert %u", unsigned(insert + 1));
    if (const std::int32_t strip = trackMixer.IndexOfStrip(track); strip >= 0) {
        Refusal::Where(code, "strip %u", unsigned(strip + 1));
        Refusal::Where(code, "\"track mixer\"");
    }
    return code;
}

bool SetNumber(core::MutableDictionary& dict, std::string_view key, std::int32_t value)
{
    return dict.set(key, core::Number::fromSInt32(value));
}

// A device string read through the output unit ("lnam", "duid"); empty when the
// device does not answer.
core::Ref<core::String> ReadDeviceString(const CAAudioUnit& outputUnit, au::PropertyID property)
{
    const core::String* text = nullptr;
    std::uint32_t size = sizeof text;
    if (outputUnit.GetProperty(property, Scope::output, 0, &text, &size) == status::ok && text)
        return core::Ref<core::String>::adopt(const_cast<core::String*>(text));
    return core::String::create("");
}

} // namespace

using core::Ref;

// ---------------------------------------------------------------------------
// Element formats

// Stores the element's channel layout (when it has one that can be saved) and its
// stream format in the element dictionary.
static Status SaveElementFormat(const CAAudioUnit& unit, Scope scope, std::uint32_t element,
                                core::MutableDictionary& dict)
{
    if (unit.HasChannelLayout(scope, element)) {
        CAAudioChannelLayout layout(static_cast<const korvo::ChannelLayout*>(nullptr));
        DictionaryRef saved;
        if (unit.GetChannelLayout(scope, element, layout) == status::ok &&
            SaveChannelLayout(layout, saved) == status::ok && saved)
            dict.set(kChannelLayoutKey, saved);
    }
    CAStreamBasicDescription format;
    if (Status s = unit.GetFormat(scope, element, format); s != status::ok)
        return s;
    DictionaryRef saved;
    const Status result = SaveStreamFormat(format, saved);
    if (result == status::ok && !dict.set(kFormatKey, saved))
        return status::generalFailure;
    return result;
}

// Sets a saved element format at the session's rate, in native byte order, then
// the saved layout. The channel count is bounded.
static Status RestoreElementFormat(const CAAudioUnit& constUnit, Scope scope, std::uint32_t element,
                                   const core::Dictionary& dict, double sampleRate, std::uint32_t maxChannels)
{
    CAAudioUnit unit(constUnit);
    CAStreamBasicDescription format;
    if (Status s = RestoreStreamFormat(format, dict.get(kFormatKey)); s != status::ok)
        return Refusal::Reason(s, "element %u: unreadable \"format\"", unsigned(element));
    if (format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > maxChannels)
        return Refusal::Reason(status::generalFailure, "element %u has %u channels (1 to %u)", unsigned(element),
                               unsigned(format.mChannelsPerFrame), unsigned(maxChannels));
    format.mSampleRate = sampleRate;
    format.mFormatFlags &= ~kFormatFlagIsBigEndian;
    if (Status s = unit.SetFormat(scope, element, format); s != status::ok)
        return Refusal::Reason(s, "element %u: the unit does not take %u channels there", unsigned(element),
                               unsigned(format.mChannelsPerFrame));
    if (core::Value* saved = dict.get(kChannelLayoutKey)) {
        CAAudioChannelLayout layout(static_cast<const korvo::ChannelLayout*>(nullptr));
        if (RestoreChannelLayout(layout, saved) == status::ok)
            return unit.SetChannelLayout(scope, element, layout);
    }
    return status::ok;
}

// Gives the scope at least `count` elements (where its element count can be set).
static Status EnsureElementCount(const CAAudioUnit& constUnit, Scope scope, std::uint32_t count)
{
    if (count == 0)
        return status::ok;
    CAAudioUnit unit(constUnit);
    std::uint32_t current = 0;
    if (Status s = unit.GetElementCount(scope, &current); s != status::ok)
        return s;
    if (current < count)
        unit.SetElementCount(scope, count);
    return status::ok;
}

// Whether the scope has fewer than `count` elements (after EnsureElementCount:
// a unit whose element count follows its own state does not take one).
static bool ElementCountBelow(const CAAudioUnit& unit, Scope scope, std::uint32_t count)
{
    std::uint32_t current = 0;
    return count > 0 && unit.GetElementCount(scope, &current) == status::ok && current < count;
}

// Sets the saved class info; a unit that needs initialising first is
// initialised (a failure is returned) and given it again. The unit's own
// refusals of the state are not returned.
static Status RestoreClassInfo(CAAudioUnit& unit, const core::Value& preset)
{
    Status s = unit.SetClassInfoFromDocument(preset);
    if (s == status::uninitialized) {
        if (Status init = unit.Initialize(); init != status::ok)
            return init;
        unit.SetClassInfoFromDocument(preset);
    } else if (s != status::ok) {
        s = unit.SetClassInfo(preset);
        if (s == status::uninitialized) {
            if (Status init = unit.Initialize(); init != status::ok)
                return init;
            unit.SetClassInfo(preset);
        }
    }
    return status::ok;
}

// ---------------------------------------------------------------------------
// The per-unit dictionary

Status CAESession::SaveAUState(const CAAudioUnit& unit, Ref<core::MutableDictionary>& out, bool withMIDIMappings)
{
    if (!mGraph || !unit.IsValid())
        return status::generalFailure;
    au::Unit* nodeUnit = nullptr;
    if (Status s = mGraph->nodeInfo(unit.GetAUNode(), &nodeUnit); s != status::ok)
        return s;
    if (nodeUnit != unit.GetAudioUnit())
        return status::generalFailure;

    Ref<core::MutableDictionary> dict = core::MutableDictionary::create();

    std::vector<au::NodeConnection> connections;
    if (Status s = mGraph->nodeConnections(unit.GetAUNode(), connections); s != status::ok)
        return s;
    if (!connections.empty()) {
        Ref<core::MutableArray> elements = core::MutableArray::create();
        for (const au::NodeConnection& c : connections) {
            // A connection leaves the unit at an output element or ends at one of its inputs.
            const bool leaves = c.sourceNode == unit.GetAUNode();
            const std::uint32_t element = leaves ? c.sourceOutput : c.destInput;
            const Scope scope = leaves ? Scope::output : Scope::input;
            Ref<core::MutableDictionary> entry = core::MutableDictionary::create();
            SetNumber(*entry, kElementIDKey, std::int32_t(element));
            SetNumber(*entry, kScopeKey, std::int32_t(scope));
            if (Status s = SaveElementFormat(unit, scope, element, *entry); s != status::ok)
                return s;
            elements->append(entry);
        }
        dict->set(kConnectionsKey, elements);
    }

    Ref<core::Value> classInfo;
    if (unit.GetClassInfo(classInfo) == status::ok && classInfo)
        dict->set(kAUPresetKey, classInfo);

    if (unit.CanBypass())
        SetNumber(*dict, kBypassKey, unit.GetBypass() ? 1 : 0);

    if (withMIDIMappings && CAEMIDIControllerList::Exists()) {
        Ref<core::Array> mappings;
        if (Status s = CAEMIDIControllerList::Get().SaveUnitMappings(this, unit.GetAudioUnit(), mappings);
            s != status::ok)
            return s;
        if (mappings) {
            Ref<core::MutableDictionary> midi = core::MutableDictionary::create();
            midi->set(kMIDIControlMappingsKey, mappings);
            dict->set(kMIDIKey, midi);
        }
    }

    std::uint32_t size = 0;
    if (unit.GetPropertyInfo(au::property::allParameterMIDIMappings, Scope::global, 0, &size, nullptr) ==
            status::ok &&
        size >= sizeof(au::ParameterMIDIMapping)) {
        std::vector<au::ParameterMIDIMapping> maps(size / sizeof(au::ParameterMIDIMapping));
        size = std::uint32_t(maps.size() * sizeof(au::ParameterMIDIMapping));
        if (unit.GetProperty(au::property::allParameterMIDIMappings, Scope::global, 0, maps.data(), &size) ==
            status::ok) {
            maps.resize(size / sizeof(au::ParameterMIDIMapping));
            DictionaryRef saved;
            SaveParameterMIDIMappings(unit.GetAudioUnit(), maps.data(), std::uint32_t(maps.size()), saved, nullptr);
            if (saved)
                dict->set(kMIDIParamMappingsKey, saved);
        }
    }

    out = std::move(dict);
    return status::ok;
}

Status CAESession::RestoreAUState(const CAAudioUnit& constUnit, const core::Value* value, bool asInsert)
{
    const core::Dictionary* dict = core::valueCast<core::Dictionary>(value);
    if (!dict || !constUnit.IsValid())
        return Refusal::Reason(status::generalFailure, "a unit's state is not a dictionary");
    CAAudioUnit unit(constUnit);

    // A unit saved while nothing was connected to it has no "connections".
    const core::Value* connectionsValue = dict->get(kConnectionsKey);
    const core::Array* connections = core::valueCast<core::Array>(connectionsValue);
    if (connectionsValue && !connections)
        return Refusal::Reason(status::generalFailure, "\"connections\" is not an array");

    struct Element {
        Scope scope;
        std::uint32_t element;
        const core::Dictionary* dict;
    };
    std::vector<Element> elements;
    std::uint32_t inputCount = 0, outputCount = 0;
    if (connections) {
        for (std::size_t i = 0; i < connections->count(); ++i) {
            const core::Dictionary* entry = connections->get<core::Dictionary>(i);
            const core::Number* id = entry ? entry->get<core::Number>(kElementIDKey) : nullptr;
            const core::Number* scope = entry ? entry->get<core::Number>(kScopeKey) : nullptr;
            if (!id || !scope)
                return Refusal::Reason(status::generalFailure, "a connection lacks \"element ID\" or \"scope\"");
            const std::int64_t element = id->sint64();
            const std::int64_t scopeValue = scope->sint64();
            if (element < 0 || element >= std::int64_t(kMaxRestoredElements))
                return Refusal::Reason(status::generalFailure, "element ID %lld is out of range (0 to %u)",
                                       (long long)element, kMaxRestoredElements - 1);
            if (scopeValue != std::int64_t(Scope::input) && scopeValue != std::int64_t(Scope::output))
                return Refusal::Reason(status::generalFailure, "scope %lld is not an input or output",
                                       (long long)scopeValue);
            const Scope s = Scope(scopeValue);
            std::uint32_t& count = s == Scope::input ? inputCount : outputCount;
            count = std::max(count, std::uint32_t(element) + 1);
            elements.push_back({s, std::uint32_t(element), entry});
        }
    }
    if (Status s = EnsureElementCount(unit, Scope::input, inputCount); s != status::ok)
        return s;
    if (Status s = EnsureElementCount(unit, Scope::output, outputCount); s != status::ok)
        return s;
    // A unit whose element count follows its state (the General MIDI
    // instrument's second output comes with its reverb switched off) does not
    // take the count: its state goes first, so that the elements are there
    // when their formats are set. Every other unit gets its formats first.
    const core::Value* preset = dict->get(kAUPresetKey);
    const bool stateMakesElements = preset && (ElementCountBelow(unit, Scope::input, inputCount) ||
                                               ElementCountBelow(unit, Scope::output, outputCount));
    if (stateMakesElements)
        if (Status s = RestoreClassInfo(unit, *preset); s != status::ok)
            return s;
    const std::uint32_t maxChannels = std::max(kMaxRestoredChannels, mFormat.mChannelsPerFrame);
    for (const Element& e : elements)
        if (Status s = RestoreElementFormat(unit, e.scope, e.element, *e.dict, mFormat.mSampleRate, maxChannels);
            s != status::ok)
            return s;
    // "connections" lists only the elements that were connected. A side-chain
    // element of an insert that fed nothing (a splitter's second output) or was
    // fed by nothing is not in it, yet it must fit the unit's chain, or the unit
    // can't be initialised: it gets what the strip gave it when it placed the
    // unit, element 0's channel count on its side at the session's rate
    // (CAEffectStripBase::SetExtraElementFormats). A unit that does not take
    // that count there keeps the format it has.
    if (asInsert) {
        for (const Scope scope : {Scope::input, Scope::output}) {
            std::uint32_t count = 0, channels = 0;
            if (unit.GetElementCount(scope, &count) != status::ok || count < 2 ||
                unit.GetNumberChannels(scope, 0, &channels) != status::ok || channels == 0)
                continue;
            const CAStreamBasicDescription format = korvo::canonicalFormat(mFormat.mSampleRate, channels);
            for (std::uint32_t element = 1; element < count && element < kMaxRestoredElements; ++element) {
                const bool listed = std::any_of(elements.begin(), elements.end(), [&](const Element& e) {
                    return e.scope == scope && e.element == element;
                });
                if (!listed)
                    unit.SetFormat(scope, element, format);
            }
        }
    }
    if (preset && !stateMakesElements)
        if (Status s = RestoreClassInfo(unit, *preset); s != status::ok)
            return s;

    // From here on a failure takes back the MIDI mappings given to the unit, so
    // that no controller is left pointing at a unit the caller now removes.
    auto fail = [&](Status failure) {
        if (CAEMIDIControllerList::Exists())
            CAEMIDIControllerList::Get().RemoveUnit(unit.GetAudioUnit());
        return failure;
    };
    if (const core::Value* midiValue = dict->get(kMIDIKey)) {
        const core::Dictionary* midi = core::valueCast<core::Dictionary>(midiValue);
        if (!midi)
            return Refusal::Reason(status::generalFailure, "a unit's \"midi\" is not a dictionary");
        if (const core::Value* mappings = midi->get(kMIDIControlMappingsKey))
            if (Status s = CAEMIDIControllerList::Get().RestoreUnitMappings(unit.GetAudioUnit(), mappings);
                s != status::ok)
                return fail(Refusal::Where(s, "\"midi control mappings\""));
    }

    if (const core::Number* bypass = dict->get<core::Number>(kBypassKey))
        unit.SetBypass(bypass->sint32() != 0);

    if (const core::Value* paramValue = dict->get(kMIDIParamMappingsKey)) {
        const core::Dictionary* params = core::valueCast<core::Dictionary>(paramValue);
        if (!params)
            return fail(Refusal::Reason(status::generalFailure, "\"midi param mappings\" is not a dictionary"));
        const std::uint32_t count = CountParameterMIDIMappings(params);
        if (count > kMaxRestoredMIDIMappings)
            return fail(Refusal::Reason(status::generalFailure,
                                        "\"midi param mappings\" holds %u mappings (at most %zu)", unsigned(count),
                                        kMaxRestoredMIDIMappings));
        if (count > 0) {
            std::vector<au::ParameterMIDIMapping> maps(count);
            RestoreParameterMIDIMappings(params, maps.data(), count);
            const std::uint32_t size = std::uint32_t(maps.size() * sizeof(au::ParameterMIDIMapping));
            // A unit that does not take its whole list at once gets the mappings added.
            if (unit.SetProperty(au::property::allParameterMIDIMappings, Scope::global, 0, maps.data(), size) !=
                status::ok)
                unit.SetProperty(au::property::addParameterMIDIMapping, Scope::global, 0, maps.data(), size);
        }
    }
    return status::ok;
}

void CAESession::AddUsedController(CAEMIDIController* controller)
{
    if (controller && std::find(mUsedControllers.begin(), mUsedControllers.end(), controller) == mUsedControllers.end())
        mUsedControllers.push_back(controller);
}

// ---------------------------------------------------------------------------
// The session dictionary

Status CAESession::Save(Ref<core::MutableDictionary>& out)
{
    mUsedControllers.clear();
    Ref<core::MutableDictionary> dict = core::MutableDictionary::create();

    if (mAUSourceManager && mAUSourceManager->GetNumberSources() > 0) {
        Ref<core::MutableArray> sources;
        if (Status s = mAUSourceManager->SaveSources(sources); s != status::ok)
            return s;
        if (!sources || !dict->set(kAUSourceListKey, sources))
            return status::generalFailure;
    }
    if (mSynthManager && mSynthManager->GetNumberSources() > 0) {
        Ref<core::MutableArray> sources;
        if (Status s = mSynthManager->SaveSources(sources); s != status::ok)
            return s;
        if (!sources || !dict->set(kSynthListKey, sources))
            return status::generalFailure;
    }

    {
        Ref<core::MutableDictionary> mixer;
        if (Status s = mTrackMixer->Save(mixer); s != status::ok)
            return s;
        if (!mixer || !dict->set(kTrackMixerKey, mixer))
            return status::generalFailure;
    }
    if (mReturnMixer->GetNumberStrips() > 0) {
        Ref<core::MutableDictionary> mixer;
        if (Status s = mReturnMixer->Save(mixer); s != status::ok)
            return s;
        if (!mixer || !dict->set(kReturnMixerKey, mixer))
            return status::generalFailure;
    }
    {
        Ref<core::MutableDictionary> output;
        if (Status s = mSessionOutput->Save(output); s != status::ok)
            return s;
        if (!output || !dict->set(kOutputStageKey, output))
            return status::generalFailure;
    }

    {
        // A device without a readable UID or name (gone, or one that has none)
        // is saved with empty strings rather than making the document unsavable.
        Ref<core::MutableDictionary> device = core::MutableDictionary::create();
        device->set(kDeviceUIDKey, ReadDeviceString(mOutputUnit, korvo::units::deviceProperty::deviceUID));
        device->set(kNameKey, ReadDeviceString(mOutputUnit, korvo::units::deviceProperty::deviceName));
        SetNumber(*device, kIONumFramesKey, std::int32_t(mFrameSize));
        // The input channels the sources ask for, also those this device
        // can't deliver (kept silent here): what a later open needs of a
        // device, not what this one happens to have.
        SetNumber(*device, kInChannelsKey,
                  std::int32_t(mAudioInputManager ? mAudioInputManager->GetNumberWantedChannels() : 0));
        SetNumber(*device, kOutChannelsKey, std::int32_t(mFormat.mChannelsPerFrame));
        Ref<core::MutableArray> map = core::MutableArray::create();
        for (std::uint32_t i = 0; i < mFormat.mChannelsPerFrame; ++i)
            map->append(core::Number::fromSInt32(i < mOutputChannelMap.size() ? mOutputChannelMap[i]
                                                                               : std::int32_t(i)));
        device->set(kOutChannelsMapKey, map);
        dict->set(kAudioDeviceUsedKey, device);
    }

    if (mClock) {
        Ref<core::MutableDictionary> clock;
        if (mClock->Save(this, clock) != status::ok || !clock || !dict->set(kClockKey, clock))
            return status::generalFailure;
    }

    if (!mUsedControllers.empty()) {
        Ref<core::MutableArray> used = core::MutableArray::create();
        for (CAEMIDIController* controller : mUsedControllers) {
            Ref<core::MutableDictionary> entry = core::MutableDictionary::create();
            SetNumber(*entry, kMIDISourceUIDKey, controller->GetUniqueID());
            Ref<core::String> name = controller->CopyName();
            entry->set(kNameKey, name ? name : core::String::create(""));
            used->append(entry);
        }
        dict->set(kMIDISourcesUsedKey, used);
        mUsedControllers.clear();
    }

    if (CAEMIDIControllerList::Exists()) {
        Ref<core::Array> events;
        if (Status s = CAEMIDIControllerList::Get().SaveSessionEvents(this, events); s != status::ok)
            return s;
        if (events)
            dict->set(kMIDIKey, events);
    }

    out = std::move(dict);
    return status::ok;
}

Status CAESession::CreateFromDictionary(const core::Value* value, CAESession** out, const core::String* deviceUID)
{
    if (!out)
        return status::badArgument;
    Refusal::Begin();
    try {
        const core::Dictionary* dict = core::valueCast<core::Dictionary>(value);
        if (!dict)
            return Refusal::Reason(status::generalFailure, "the session data is not a dictionary");
        CAESessionOutput* output = CAESessionOutput::CreateFromDictionary(dict->get(kOutputStageKey));
        if (!output)
            return Refusal::Where(status::generalFailure, "\"output stage\"");

        std::string uid;
        bool haveUID = false;
        if (deviceUID) {
            uid = deviceUID->utf8();
            haveUID = true;
        } else {
            const core::Dictionary* device = dict->get<core::Dictionary>(kAudioDeviceUsedKey);
            if (!device) {
                delete output;
                return Refusal::Reason(status::generalFailure, "no \"audio device used\"");
            }
            if (const core::String* saved = device->get<core::String>(kDeviceUIDKey)) {
                uid = saved->utf8();
                haveUID = !uid.empty();
            }
        }
        // A UID that names no present device opens the session on the default device.
        AudioDeviceID device = 0;
        if (haveUID)
            device = korvo::device::DeviceSystem::shared().deviceForUID(uid);

        // The graph build reads the device's own frame size, so the saved one
        // is not applied.
        CAESession* session = nullptr;
        if (Status s = CreateWithSessionOutput(output, device, &session); s != status::ok)
            return Refusal::Reason(s, "the session's graph could not be built");
        if (Status s = session->Restore(dict); s != status::ok) {
            // Never handed out: the graph with every node restored so far goes with it.
            Dispose(session);
            return s;
        }
        *out = session;
        return status::ok;
    } catch (...) {
        return Refusal::Reason(status::generalFailure, "restore failed");
    }
}

Status CAESession::Restore(const core::Value* value)
{
    // Every edit of the restore becomes one render plan at its end.
    au::Graph::EditBatch edits(*mGraph);
    const core::Dictionary* dict = core::valueCast<core::Dictionary>(value);
    const core::Dictionary* device = dict ? dict->get<core::Dictionary>(kAudioDeviceUsedKey) : nullptr;
    if (!device)
        return Refusal::Reason(status::generalFailure, "no \"audio device used\"");

    if (const core::Value* mapValue = device->get(kOutChannelsMapKey)) {
        const core::Array* saved = core::valueCast<core::Array>(mapValue);
        if (!saved)
            return Refusal::Reason(status::generalFailure, "\"out channels map\" is not an array");
        // Channels the saved map does not mention keep their place.
        std::vector<std::int32_t> map(mOutputChannelMap);
        map.resize(mFormat.mChannelsPerFrame, -1);
        for (std::uint32_t i = 0; i < map.size() && i < saved->count(); ++i) {
            const core::Number* n = saved->get<core::Number>(i);
            const auto channel = n ? n->truncatedIn(INT32_MIN, INT32_MAX) : std::nullopt;
            if (!channel)
                return Refusal::Reason(status::generalFailure,
                                       "\"out channels map\" holds a value that is not a channel");
            map[i] = std::int32_t(*channel);
        }
        // A device that now has other channels is no reason to refuse the session.
        if (Status s = SetOutputChannelMap(map.data()); s != status::ok)
            korvo::core::systemLog("CAESession: the saved output channel map could not be applied (%d)", int(s));
    }

    for (const char* key : {kAUSourceListKey, kSynthListKey})
        if (const auto* list = dict->get<core::Array>(key); list && list->count() > kMaxRestoredSources)
            return Refusal::Reason(status::generalFailure, "\"%s\" holds %zu sources (at most %zu)", key, list->count(),
                                   kMaxRestoredSources);
    // The device-input mixer's outputs are put in order once, when every
    // source and track is there.
    struct DeferredInputs {
        explicit DeferredInputs(CAEAudioInputManager* m) : manager(m)
        {
            if (manager)
                manager->BeginDeferredRebuild();
        }
        ~DeferredInputs() { end(); }
        Status end(CAEAudioSource** refusedBy = nullptr)
        {
            return manager ? std::exchange(manager, nullptr)->EndDeferredRebuild(refusedBy) : status::ok;
        }
        CAEAudioInputManager* manager;
    } inputs(mAudioInputManager);
    if (const core::Value* sources = dict->get(kAUSourceListKey))
        if (Status s = mAUSourceManager->RestoreSources(sources); s != status::ok)
            return Refusal::Where(s, "\"au source list\"");
    if (const core::Value* sources = dict->get(kSynthListKey))
        if (Status s = mSynthManager->RestoreSources(sources); s != status::ok)
            return Refusal::Where(s, "\"synth list\"");

    if (const core::Value* mixer = dict->get(kReturnMixerKey))
        if (Status s = mReturnMixer->Restore(mixer); s != status::ok)
            return Refusal::Where(s, "\"return mixer\"");
    const core::Value* trackMixer = dict->get(kTrackMixerKey);
    if (!trackMixer)
        return Refusal::Reason(status::generalFailure, "no \"track mixer\"");
    if (Status s = mTrackMixer->Restore(trackMixer); s != status::ok)
        return Refusal::Where(s, "\"track mixer\"");
    CAEAudioSource* refusedBy = nullptr;
    if (Status s = inputs.end(&refusedBy); s != status::ok)
        return RefuseDeviceInputs(s, refusedBy, *mTrackMixer);

    const core::Value* outputStage = dict->get(kOutputStageKey);
    if (!outputStage)
        return Refusal::Reason(status::generalFailure, "no \"output stage\"");
    if (Status s = mSessionOutput->RestoreStrips(outputStage); s != status::ok)
        return Refusal::Where(s, "\"output stage\"");

    if (const core::Dictionary* clock = dict->get<core::Dictionary>(kClockKey); clock && IsClockSupported()) {
        CreateClock();
        if (mClock)
            mClock->Restore(clock);
    }

    if (const core::Value* events = dict->get(kMIDIKey))
        if (Status s = CAEMIDIControllerList::Get().RestoreSessionEvents(this, events); s != status::ok)
            return Refusal::Where(s, "\"midi\"");
    return status::ok;
}
