/*
 * Runs an instrument unit together with its MIDI input and the sources wired to its audio input
 * elements. AddAudioInput and AddAUSourceInput both end in ConnectInput, which checks the element,
 * connects it in the graph and only then records the pair in mAudioSources. That list drives
 * activation, saving, reconnection and removal. Device sources in it come from the session's input
 * manager and go back to it; sources of other units are only referenced. SaveExtra writes the list
 * keyed by input element, and RestoreInputs replays it through the same two add methods.
 */
#include "engine/CAESynthSource.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEMIDIAU.h"
#include "engine/CAESession.h"
#include "engine/NodeConnectionList.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <charconv>
#include <string>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
namespace core = korvo::core;
using au::Scope;

namespace {

// A key of the "inputs" dictionary: a decimal input element, nothing else.
bool ParseElementKey(const std::string& key, std::int32_t& element)
{
    if (key.empty())
        return false;
    const char* end = key.data() + key.size();
    // The parse stops at the first character that is no digit, so ptr == end rejects "3x". "-1"
    // parses but fails the sign test, and a number above 2147483647 sets ec.
    const auto [ptr, ec] = std::from_chars(key.data(), end, element);
    return ec == std::errc() && ptr == end && element >= 0;
}

bool ReadNonNegative(const core::Dictionary& dict, const char* key, std::uint32_t& value)
{
    // The sign is tested before the cast, which would turn -1 into 4294967295. On false, value
    // keeps what it held.
    const core::Number* number = dict.get<core::Number>(key);
    if (!number || number->sint32() < 0)
        return false;
    value = std::uint32_t(number->sint32());
    return true;
}

} // namespace

CAESynthSource::CAESynthSource(CAESession* session, const CAAudioUnit& unit) : CAEAUSource(session, unit)
{
    try {
        mMIDIInput = new CAEMIDIAU(session, unit);
    } catch (...) {
        // The instrument still plays its tracks; it takes no MIDI.
        korvo::core::systemLog("CAESynthSource: no MIDI input for the instrument");
        mMIDIInput = nullptr;
    }
}

CAESynthSource::~CAESynthSource()
{
    // This body runs before the base class destructor, so the MIDI input is gone before
    // CAEAUSource tears down its own part.
    if (mMIDIInput) {
        mMIDIInput->SetActive(false);
        delete mMIDIInput;
        mMIDIInput = nullptr;
    }
}

// The pointer leads into the vector, so adding or removing an audio input can leave it dangling.
const CAESynthSource::AudioSource* CAESynthSource::GetAudioInput(std::uint32_t index) const
{
    return index < mAudioSources.size() ? &mAudioSources[index] : nullptr;
}

void CAESynthSource::PrintInfo(FILE* file) const
{
    std::fprintf(file, "CAESynthSource:%p, IsActive=%d, ", static_cast<const void*>(this), int(mIsActive));
    std::fprintf(file, "Num Tracks:%d\n", int(mTracks.size()));
    mSession->PrintNode(mUnit, file, true);
    if (mMIDIInput)
        mMIDIInput->Print(file);
    if (!mAudioSources.empty()) {
        std::fprintf(file, "\tAudio Sources: ");
        for (const AudioSource& input : mAudioSources)
            std::fprintf(file, "[el=%d, src=0x%p] ", int(input.element), static_cast<const void*>(input.source));
        std::fprintf(file, "\n");
    }
}

Status CAESynthSource::SetActive(bool active)
{
    // Each step runs even when an earlier one failed; the tests on result only choose the status
    // to keep. If the MIDI input fails and the unit then succeeds, the MIDI failure is still
    // returned.
    Status result = mMIDIInput ? mMIDIInput->SetActive(active) : status::ok;
    if (Status s = CAEAUSource::SetActive(active); result == status::ok)
        result = s;
    for (const AudioSource& input : mAudioSources)
        if (CAEAudioSource* device = AsAudioSource(input.source))
            if (Status s = device->SetActiveState(active); result == status::ok)
                result = s;
    return result;
}

Status CAESynthSource::RemoveAllTracks()
{
    // The MIDI input is deactivated but not deleted, so GetMIDIInput still returns it afterwards.
    if (mMIDIInput)
        mMIDIInput->SetActive(false);
    CAEAudioInputManager* manager = mSession->GetAudioInputManager();
    // RemoveAudioSource takes the address of a pointer and gets the local one. The entries keep
    // the old value until clear() drops them, so nothing may use them in between.
    for (AudioSource& input : mAudioSources)
        if (CAEAudioSource* device = AsAudioSource(input.source); device && manager)
            manager->RemoveAudioSource(&device);
    mAudioSources.clear();
    return CAEAUSource::RemoveAllTracks();
}

Status CAESynthSource::SaveExtra(CFDictionaryWrapper& dict, bool auStripForm) const
{
    if (mMIDIInput) {
        core::Ref<core::MutableDictionary> midi;
        if (Status s = mMIDIInput->Save(mSession, midi); s != status::ok)
            return s;
        if (midi)
            dict.SetDictionary("midi", midi.get());
    }
    // The AU-strip form carries the MIDI state but no audio inputs. Without inputs the key is left
    // out, which a restore accepts.
    if (auStripForm || mAudioSources.empty())
        return status::ok;
    core::Ref<core::MutableDictionary> inputs = core::MutableDictionary::create();
    for (const AudioSource& input : mAudioSources) {
        core::Ref<core::MutableDictionary> entry = core::MutableDictionary::create();
        if (const CAEAudioSource* device = AsAudioSource(input.source)) {
            core::Ref<core::MutableDictionary> channels = core::MutableDictionary::create();
            channels->set("start channel", core::Number::fromSInt32(std::int32_t(device->GetStartChannel())));
            channels->set("number channels", core::Number::fromSInt32(std::int32_t(device->GetNumberChannels())));
            entry->set("audio source", channels);
        } else if (const CAEAUSource* source = AsAUSource(input.source)) {
            // "source elementID" names the source's output element that feeds
            // the input (the input element when the graph can't tell).
            std::uint32_t sourceElement = std::uint32_t(input.element);
            // Looks for the connection that enters this element from this source's unit. Input
            // element 2 fed by output element 5 saves 5; with no match it saves 2.
            NodeConnectionList connections(mSession, mUnit, Scope::input);
            for (std::uint32_t i = 0; i < connections.GetCount(); ++i)
                if (const NodeConnectionList::Entry* c = connections.GetEntry(i);
                    c->mElement == std::uint32_t(input.element) && c->mOther == source->GetUnit().GetAudioUnit())
                    sourceElement = c->mOtherElement;
            core::Ref<core::MutableDictionary> reference;
            if (Status s = source->SaveReference(reference, sourceElement); s != status::ok)
                return s;
            entry->set("au source", reference);
        } else {
            // An input whose source is of neither kind is left out of the saved form, without an
            // error.
            continue;
        }
        // Element 3 is stored under "3", the form ParseElementKey reads back.
        inputs->set(std::to_string(input.element), entry);
    }
    dict.SetDictionary("inputs", inputs.get());
    return status::ok;
}

Status CAESynthSource::ConnectInput(const CAAudioUnit& sourceUnit, std::uint32_t sourceElement,
                                    std::uint32_t numChannels, std::int32_t element, CAETrackSource* source)
{
    if (element < 0)
        return status::generalFailure;
    // Both the list and the graph must have the element free, so that it never gets a second feed
    // or a second entry.
    const auto listed = std::any_of(mAudioSources.begin(), mAudioSources.end(),
                                    [element](const AudioSource& a) { return a.element == element; });
    if (listed || mSession->IsElementConnected(mUnit, Scope::input, std::uint32_t(element)))
        return status::generalFailure;
    std::uint32_t channels = 0;
    // The widths must be equal: a 2-channel source on a 1-channel element is refused here, before
    // the graph is touched.
    if (mUnit.GetNumberChannels(Scope::input, std::uint32_t(element), &channels) != status::ok ||
        channels != numChannels)
        return status::generalFailure;
    if (Status s = mSession->ConnectNodeInput(sourceUnit, sourceElement, mUnit, std::uint32_t(element));
        s != status::ok)
        return s;
    // The connection already exists when this update fails, so it is taken out again. The entry is
    // listed only after the update succeeds, which keeps failed inputs out of every later walk of
    // the list.
    if (Status s = mSession->UpdateGraph(false); s != status::ok) {
        mSession->DisconnectNodeInput(mUnit, std::uint32_t(element));
        return s;
    }
    mAudioSources.push_back(AudioSource{element, source});
    return status::ok;
}

Status CAESynthSource::AddAudioInput(std::uint32_t startChannel, std::uint32_t numChannels, std::int32_t element,
                                     bool restoring)
{
    CAEAudioInputManager* manager = mSession->GetAudioInputManager();
    if (!manager)
        return status::badArgument;
    CAEAudioSource* device = nullptr;
    if (Status s = restoring ? manager->RestoreDeviceAudioSource(startChannel, numChannels, &device)
                             : manager->NewDeviceAudioSource(startChannel, numChannels, &device);
        s != status::ok)
        return s;
    // The device source's bus number serves as the output element of its unit.
    const std::int32_t bus = device->GetBus();
    const Status result = ConnectInput(device->GetUnit(), std::uint32_t(bus), numChannels, element, device);
    if (result != status::ok) {
        // The connection's failure is what the caller gets; the status of giving the source back
        // is not looked at.
        manager->RemoveAudioSource(&device);
        return result;
    }
    // Set only once the connection stands, so a refused element never becomes the source's
    // consumer.
    device->SetConsumer(mUnit, std::uint32_t(element));
    // The input sounds along with the instrument.
    if (IsActive())
        device->SetActiveState(true);
    return status::ok;
}

Status CAESynthSource::RemoveAudioInput(std::int32_t element)
{
    const auto it = std::find_if(mAudioSources.begin(), mAudioSources.end(),
                                 [element](const AudioSource& a) { return a.element == element; });
    if (it == mAudioSources.end())
        return status::ok;
    // Copied out first, because the erase invalidates the iterator.
    CAETrackSource* source = it->source;
    mAudioSources.erase(it);
    Status result = status::ok;
    // The graph may hold no connection for a listed input; then there is nothing to disconnect.
    if (mSession->IsElementConnected(mUnit, Scope::input, std::uint32_t(element)))
        result = mSession->DisconnectNodeInputAndUpdate(mUnit, std::uint32_t(element));
    // A device source goes back to the manager after the disconnect step. A source of another unit
    // needs no more than the disconnect.
    if (CAEAudioSource* device = AsAudioSource(source)) {
        CAEAudioInputManager* manager = mSession->GetAudioInputManager();
        if (manager)
            return manager->RemoveAudioSource(&device);
    }
    return result;
}

Status CAESynthSource::ReconnectAudioInputs()
{
    std::uint32_t inputs = 0;
    if (mUnit.GetElementCount(Scope::input, &inputs) != status::ok || inputs < mAudioSources.size())
        return status::generalFailure;
    if (Status s = mSession->UpdateGraph(true); s != status::ok)
        return s;
    bool reconnected = false;
    for (const AudioSource& input : mAudioSources) {
        CAEAudioSource* device = AsAudioSource(input.source);
        // Sources of other units are not on the input manager's buses and are skipped. So is a
        // device source with a negative bus, which the cast below would turn into a huge element
        // number.
        if (!device || device->GetBus() < 0)
            continue;
        if (Status s = device->ConnectToBus(std::uint32_t(device->GetBus())); s != status::ok)
            return s;
        reconnected = true;
    }
    // The closing update runs only when at least one device source was connected again.
    return reconnected ? mSession->UpdateGraph(false) : status::ok;
}

Status CAESynthSource::RestoreInputs(const core::Value* value)
{
    const core::Dictionary* inputs = core::valueCast<core::Dictionary>(value);
    if (!inputs)
        return status::generalFailure;
    // Entries take effect one by one: when one fails, the inputs added before it stay connected
    // and listed.
    for (const auto& [key, entryValue] : inputs->entries()) {
        std::int32_t element = 0;
        const core::Dictionary* entry = core::valueCast<core::Dictionary>(entryValue.get());
        if (!ParseElementKey(key, element) || !entry)
            return status::generalFailure;
        // An entry that holds both keys is read as a device input; "au source" is then ignored.
        if (const core::Dictionary* device = entry->get<core::Dictionary>("audio source")) {
            std::uint32_t start = 0, count = 0;
            if (!ReadNonNegative(*device, "start channel", start) || !ReadNonNegative(*device, "number channels", count))
                return status::generalFailure;
            if (Status s = AddAudioInput(start, count, element, true); s != status::ok)
                return s;
        } else if (const core::Dictionary* reference = entry->get<core::Dictionary>("au source")) {
            std::uint32_t index = 0, sourceElement = 0;
            if (!ReadNonNegative(*reference, "source index", index) ||
                !ReadNonNegative(*reference, "source elementID", sourceElement))
                return status::generalFailure;
            // The saved index is looked up among the sources the session's manager holds now, so
            // the generator must be restored before the instrument that it feeds.
            CAEAUManager* generators = mSession->GetAUSourceManager();
            CAEAUSource* source = generators ? generators->GetSource(index) : nullptr;
            if (!source)
                return status::generalFailure;
            if (Status s = AddAUSourceInput(source, sourceElement, element); s != status::ok)
                return s;
        } else {
            return status::generalFailure;
        }
    }
    return status::ok;
}

Status CAESynthSource::AddAUSourceInput(CAETrackSource* source, std::uint32_t sourceElement,
                                        std::int32_t inputElement)
{
    // Refusing instruments as sources also keeps an instrument from feeding itself.
    if (!source || AsSynthSource(source))
        return status::badArgument;
    // The width is read from the source's output, and ConnectInput then holds the input element to
    // it: a 2-channel output fits only a 2-channel input.
    std::uint32_t channels = 0;
    if (Status s = source->GetUnit().GetNumberChannels(Scope::output, sourceElement, &channels); s != status::ok)
        return s;
    return ConnectInput(source->GetUnit(), sourceElement, channels, inputElement, source);
}
