/*
 * Keeps one document's buses and patches, writes them to a dictionary and builds them again from
 * one. Saving splits the state: the engine session goes under "Session Data", and what the engine
 * does not hold (names, colours, collapse states, patches, window frames) goes beside it. Opening
 * checks the dictionary first, settles the device and the MIDI sources, lets the engine rebuild
 * its session, and then sorts the session's strips into buses by the identifier in their user
 * data. Patches and the source list name buses and tracks by pointer, so a source has to leave
 * both before its object goes.
 */
#include "Sources/Model/Document/DocumentData.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/SideChainBus.h"
#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESynthManager.h"
#include "engine/CAEDocumentInspection.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAERestoreLimits.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Color.h"
#include "platform/core/Geometry.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <charconv>
#include <cstdio>
#include <map>

namespace core = korvo::core;
using korvo::Status;

namespace {

constexpr double kDocumentVersion = 1.0;
// No version of the program will be numbered beyond this: a document that
// says it was made by one is damaged, not new.
constexpr double kLargestDocumentVersion = 1000.0;
// Compared on opening with the channel count that saving took from the output bus: 8 still opens,
// 9 is refused before anything is built.
constexpr std::int64_t kMaxDocumentChannels = 8;

core::Ref<core::String> str(std::string_view text)
{
    return core::String::create(text);
}

core::Ref<core::Number> integer(std::int64_t value)
{
    return core::Number::fromSInt64(value);
}

KRVColorManager& colors()
{
    return ApplicationServices::current().sharedColorManager();
}

// The saved form of a bus: name, colour as the colour manager gives it, collapse state.
core::Ref<core::MutableDictionary> busInfo(TrackDocument* owner, Bus& bus)
{
    auto info = core::MutableDictionary::create();
    info->set("Bus Name", str(bus.name()));
    info->set("Color", core::Data::create(colors().colorForObject(bus).archived()));
    // Without an owner there is no one to ask for the collapse state, so the bus is saved as
    // expanded. The reader treats a missing value the same way.
    info->set("isCollapsed", core::Boolean::create(owner && owner->isCollapsed(&bus)));
    return info;
}

// The shade of the current scheme that a saved bus colour is, or nothing. A
// bus that follows the scheme is saved with its colour in the scheme (a
// translucent shade of its kind), which is no colour the user chose: such a
// colour, exactly one the current scheme gives the bus's kind (at the bus's
// place first, then at each shade), leaves the bus on the scheme in that
// shade. Any other colour may have been chosen and stays the bus's own.
// A colour that went through an editor sheet's colour well (an earlier version
// saved such a bus's colour so) holds its components to 16 bits: within that, a
// saved colour is the shade.
std::optional<std::int64_t> savedSchemeShade(const core::Color& saved, const Bus& bus, std::int64_t position)
{
    // The colour spaces must be equal, while each component may be off by one 16-bit step, about
    // 0.000015. A component of 0.5 that was stored as 32768/65535 differs by about 0.0000076 and
    // still matches; a difference of one 8-bit step (about 0.0039) is another colour.
    const auto isShade = [&saved](const core::Color& shade) {
        constexpr double kWellPrecision = 1.0 / 65535.0;
        return saved.space() == shade.space() && std::fabs(saved.red() - shade.red()) <= kWellPrecision &&
               std::fabs(saved.green() - shade.green()) <= kWellPrecision &&
               std::fabs(saved.blue() - shade.blue()) <= kWellPrecision &&
               std::fabs(saved.alpha() - shade.alpha()) <= kWellPrecision;
    };
    // The bus's own place is tried before the search, so when the scheme has the same colour at
    // several shades the bus keeps the one of its place. The search would stop at the lowest.
    const std::string type = bus.typeKey();
    if (isShade(colors().schemeColor(type, position)))
        return position;
    // The upper bound is included, so this tries kColorManagerSteps + 1 shades.
    for (std::int64_t shade = 0; shade <= kColorManagerSteps; ++shade)
        if (isShade(colors().schemeColor(type, shade)))
            return shade;
    return std::nullopt;
}

// A bus without tracks has no strip to carry its "Track Identifier": its
// entry in "Input Bus Info" says what it is, and which engine source a
// generator or instrument bus keeps (its position in its source list).
constexpr const char* kBusTypeKey = "Bus Type";
// The number stored here is the source's place in its manager's list at the time of saving.
// busWithoutTracks looks it up in the same kind of manager: the synth manager for a MIDI bus, the
// AU manager for a generator bus.
constexpr const char* kSourceIndexKey = "Source Index";

// Writes the extra keys for an audio, MIDI or generator bus that has lost its tracks, and leaves
// the entry alone otherwise. The presence of "Bus Type" is what tells the reader to make a bus at
// a position where no strip was found; without it the position is passed over.
void describeBusWithoutTracks(const InputBus& bus, core::MutableDictionary& info)
{
    if (bus.numTracks() > 0 || InputBus::classForType(bus.typeString()) == InputBusClass::sideChain ||
        InputBus::classForType(bus.typeString()) == InputBusClass::input)
        return;
    info.set(kBusTypeKey, str(bus.typeString()));
    if (const auto* generator = dynamic_cast<const AUInputBus*>(&bus))
        if (const CAEAUSource* source = generator->sourceWithoutTracks())
            info.set(kSourceIndexKey, integer(source->GetIndex()));
}

// --- checking what a file holds ---------------------------------------------------------

// The one message a damaged document gets.
void reportDamaged(const std::string& reason)
{
    core::systemLog("Document refused: %s", reason.c_str());
    RunAlert("The document could not be opened because it is damaged.", reason, "OK");
}

// A key that must be of type T when present.
template <class T>
bool optionalOf(const core::Dictionary& dictionary, std::string_view key, T** out, std::string* reason,
                const char* where)
{
    // A missing key counts as success and leaves *out null, so the return value separates "wrong
    // type" from "absent" and callers still have to test the pointer. T is deduced from the
    // caller's variable: declaring it as core::Number* is what demands a number.
    core::Value* value = dictionary.get(key);
    *out = nullptr;
    if (!value)
        return true;
    *out = core::valueCast<T>(value);
    if (!*out) {
        *reason = std::string("\"") + std::string(key) + "\" in " + where + " has the wrong type.";
        return false;
    }
    return true;
}

// An array whose entries are all dictionaries, when present.
bool optionalArrayOfDictionaries(const core::Dictionary& dictionary, std::string_view key, core::Array** out,
                                 std::string* reason, const char* where)
{
    if (!optionalOf(dictionary, key, out, reason, where))
        return false;
    // An empty array passes. Once this has succeeded, later code casts the entries to dictionaries
    // and uses the result without testing it.
    if (*out)
        for (const auto& entry : (*out)->values())
            if (!core::valueCast<core::Dictionary>(entry.get())) {
                *reason = std::string("An entry of \"") + std::string(key) + "\" is not a dictionary.";
                return false;
            }
    return true;
}

// The colour is decoded here only to learn whether it can be: buildModel dereferences the result
// of Color::fromArchive directly, which is allowed because a colour that fails to decode has
// already refused the document. The type and source index get a type check here; their values are
// judged in busWithoutTracks.
bool checkBusInfo(const core::Dictionary& info, std::string* reason, const char* where)
{
    core::String* name;
    core::Data* color;
    core::Boolean* collapsed;
    core::String* type;
    core::Number* source;
    if (!optionalOf(info, "Bus Name", &name, reason, where) || !optionalOf(info, "Color", &color, reason, where) ||
        !optionalOf(info, "isCollapsed", &collapsed, reason, where) ||
        !optionalOf(info, kBusTypeKey, &type, reason, where) ||
        !optionalOf(info, kSourceIndexKey, &source, reason, where))
        return false;
    if (color && !core::Color::fromArchive(color->bytes())) {
        *reason = std::string("A bus colour in ") + where + " can't be read.";
        return false;
    }
    return true;
}

// Everything the reader relies on outside the engine session.
bool checkDocumentDictionary(const core::Dictionary& d, std::string* reason)
{
    // Most of these variables exist to give optionalOf its type, and few are read afterwards. Code
    // that runs later relies on the types found here, so a new key that is read there without a
    // test has to be added to this list first.
    core::Dictionary *session, *output, *user;
    core::Number *version, *channels, *active;
    core::Array *inputs, *sends, *patches;
    if (!optionalOf(d, "Session Data", &session, reason, "the document") ||
        !optionalOf(d, "DocumentVersionCompatibilityKey", &version, reason, "the document") ||
        !optionalOf(d, "DocumentMaxChannelsKey", &channels, reason, "the document") ||
        !optionalOf(d, "Output Bus Info", &output, reason, "the document") ||
        !optionalArrayOfDictionaries(d, "Input Bus Info", &inputs, reason, "the document") ||
        !optionalArrayOfDictionaries(d, "Send Bus Info", &sends, reason, "the document") ||
        !optionalArrayOfDictionaries(d, "Patches", &patches, reason, "the document") ||
        !optionalOf(d, "Active Patch", &active, reason, "the document") ||
        !optionalOf(d, "User Data", &user, reason, "the document"))
        return false;
    // The one key that must be present: read() dereferences it without a test. The other keys may
    // be absent, and the reader then falls back to what the session itself provides.
    if (!session) {
        *reason = "The document holds no saved session.";
        return false;
    }
    if (output) {
        core::Number* device;
        core::Array *names, *types;
        if (!checkBusInfo(*output, reason, "the output bus") ||
            !optionalOf(*output, "device ID", &device, reason, "the output bus") ||
            !optionalOf(*output, "Track Names", &names, reason, "the output bus") ||
            !optionalOf(*output, "Track Types", &types, reason, "the output bus"))
            return false;
        // The lengths of the two lists are not compared with each other or with the number of
        // output tracks. buildModel tests its index against each list's count instead, so a short
        // list leaves the remaining tracks as they are.
        if (names)
            for (const auto& v : names->values())
                if (!core::valueCast<core::String>(v.get())) {
                    *reason = "An output track name is not a string.";
                    return false;
                }
        if (types)
            for (const auto& v : types->values())
                if (!core::valueCast<core::Number>(v.get())) {
                    *reason = "An output track type is not a number.";
                    return false;
                }
    }
    // The cast can't give null here, since both lists passed optionalArrayOfDictionaries above.
    for (core::Array* list : {inputs, sends})
        if (list)
            for (const auto& v : list->values())
                if (!checkBusInfo(*core::valueCast<core::Dictionary>(v.get()), reason, "the bus list"))
                    return false;
    if (patches)
        for (const auto& v : patches->values()) {
            const auto& patch = *core::valueCast<core::Dictionary>(v.get());
            core::String* name;
            core::Array* sources;
            if (!optionalOf(patch, "Name", &name, reason, "a patch") ||
                !optionalArrayOfDictionaries(patch, "Sources", &sources, reason, "a patch"))
                return false;
            // Only the types of a patch source are checked. An index that points nowhere or a name
            // that no longer fits does not refuse the document: createPatchesFromDataArray leaves
            // such a source out of its patch.
            if (sources)
                for (const auto& s : sources->values()) {
                    const auto& entry = *core::valueCast<core::Dictionary>(s.get());
                    core::String* sourceName;
                    core::Boolean* isBus;
                    core::Number *index, *busIndex;
                    if (!optionalOf(entry, "Name", &sourceName, reason, "a patch source") ||
                        !optionalOf(entry, "IsBus", &isBus, reason, "a patch source") ||
                        !optionalOf(entry, "Index", &index, reason, "a patch source") ||
                        !optionalOf(entry, "BusIndex", &busIndex, reason, "a patch source"))
                        return false;
                }
        }
    return true;
}

// "<type> <bus position> <track position>": exactly three words at single spaces,
// a known type, two positions.
struct TrackIdentifier {
    std::string type;
    std::uint64_t bus = 0;
    std::uint64_t track = 0;
};

// Reads a whole word as an unsigned decimal number. std::from_chars takes no sign, blank or prefix
// and reports a value that does not fit, and the end test refuses trailing characters: "12" gives
// 12, while "12a", "-1", "+1" and an empty word give nothing.
std::optional<std::uint64_t> parsePosition(std::string_view word)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || word.empty())
        return std::nullopt;
    return value;
}

std::optional<TrackIdentifier> parseTrackIdentifier(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    // Cuts at each single space, so two spaces in a row produce an empty word between them and the
    // count of three fails. "<type> 2 0" gives bus 2, track 0; a type that itself held a space
    // would be cut in two and refused.
    while (true) {
        const std::size_t space = text.find(' ', start);
        words.push_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    if (words.size() != 3)
        return std::nullopt;
    TrackIdentifier id;
    id.type = std::string(words[0]);
    // InputBusClass::input stands for a type that is none of the concrete kinds. It has to stop
    // here, because the switch in buildModel takes whatever is not audio, MIDI or generator for a
    // side chain.
    if (InputBus::classForType(id.type) == InputBusClass::input)
        return std::nullopt;
    const auto bus = parsePosition(words[1]);
    const auto track = parsePosition(words[2]);
    if (!bus || !track)
        return std::nullopt;
    id.bus = *bus;
    id.track = *track;
    return id;
}

// The strips of one saved input bus.
struct BusGroup {
    std::string type;
    // Keyed by the track's position in its bus. The ordered map gives buildModel the tracks from
    // left to right whatever order the strips have in the mixer, and a second strip with the same
    // key shows up as a failed insertion. The tracks belong to the engine session.
    std::map<std::uint64_t, CAETrack*> tracks;
};

} // namespace

// --- DocumentData ----------------------------------------------------------------------------

DocumentData::~DocumentData()
{
    // Buses go before the output bus, which owns the engine session; what
    // they take out of it is one batch of edits.
    {
        CAESession* session = mMasterBuses.empty() || !mMasterBuses.front() ? nullptr : mMasterBuses.front()->getSession();
        // Optional because there may be no session to edit. The batch refers to the session, so it
        // has to end with this block, before the output bus and its session are released below.
        std::optional<CAESession::EditBatch> edits;
        if (session)
            edits.emplace(*session);
        // Patches and the source list go first because they hold plain pointers to the buses and
        // tracks that are destroyed next.
        mPatches.clear();
        mPatchSources.clear();
        // Removed one at a time from the back, so a bus goes before those ahead of it in the list.
        // In a reopened document a side-chain bus can refer to a track of an earlier bus, and this
        // order lets it go first.
        while (!mInputBuses.empty())
            mInputBuses.pop_back();
        while (!mSendBuses.empty())
            mSendBuses.pop_back();
    }
    mMasterBuses.clear();
}

// A negative or too large index gives null. createPatchesFromDataArray counts on that and passes
// indexes from the file straight in.
InputBus* DocumentData::inputBusAtIndex(std::int64_t index) const
{
    return index >= 0 && index < inputBusCount() ? mInputBuses[std::size_t(index)].get() : nullptr;
}

MasterBus* DocumentData::masterBusAtIndex(std::int64_t index) const
{
    return index >= 0 && index < masterBusCount() ? mMasterBuses[std::size_t(index)].get() : nullptr;
}

SendBus* DocumentData::sendBusAtIndex(std::int64_t index) const
{
    return index >= 0 && index < sendBusCount() ? mSendBuses[std::size_t(index)].get() : nullptr;
}

// Here n counts audio buses only. The decrement sits behind the cast, so other kinds do not use up
// a number: with audio, MIDI, audio and n = 1, the first bus lowers n to 0, the MIDI bus is passed
// over and the third bus is returned.
AudioInputBus* DocumentData::audioInputBusAtIndex(std::int64_t n) const
{
    // The bound is the counter, not the list, so addInputBus, removeInputBus and the reader must
    // keep mAudioBusCount in step with the list or existing buses can't be reached.
    if (n < 0 || n >= mAudioBusCount)
        return nullptr;
    for (const auto& bus : mInputBuses)
        if (auto* audio = dynamic_cast<AudioInputBus*>(bus.get()); audio && n-- == 0)
            return audio;
    return nullptr;
}

// A MIDI bus is an AUInputBus too, so it takes a number here, although mAUBusCount leaves it out.
// That is why the bound is the count of the whole list; the loop itself finds out when there are
// too few.
AUInputBus* DocumentData::auInputBusAtIndex(std::int64_t n) const
{
    if (n < 0 || n >= inputBusCount())
        return nullptr;
    for (const auto& bus : mInputBuses)
        if (auto* au = dynamic_cast<AUInputBus*>(bus.get()); au && n-- == 0)
            return au;
    return nullptr;
}

SideChainBus* DocumentData::sidechainBusAtIndex(std::int64_t n) const
{
    if (n < 0 || n >= inputBusCount())
        return nullptr;
    for (const auto& bus : mInputBuses)
        if (auto* chain = dynamic_cast<SideChainBus*>(bus.get()); chain && n-- == 0)
            return chain;
    return nullptr;
}

// Numbers the tracks of the AUInputBus buses (MIDI ones included) as one run across the list. With
// two such buses of 2 and 3 tracks, n = 3 is not below 2, becomes 1, and names the second track of
// the second bus.
Track* DocumentData::generatorTrackAtIndex(std::int64_t n) const
{
    if (n < 0)
        return nullptr;
    for (const auto& bus : mInputBuses)
        if (dynamic_cast<AUInputBus*>(bus.get())) {
            if (n < bus->numTracks())
                return bus->trackAtIndex(n).get();
            n -= bus->numTracks();
        }
    return nullptr;
}

// Compares addresses and does not look into the bus, so a null pointer is allowed and gives -1.
// Saving uses this for a track that has no owner bus.
std::int64_t DocumentData::positionOf(const Bus* bus) const
{
    for (std::size_t i = 0; i < mInputBuses.size(); ++i)
        if (mInputBuses[i].get() == bus)
            return std::int64_t(i);
    return -1;
}

// A null result is the sign of failure, and the list is then unchanged. On success the list owns
// the bus and the caller gets a plain pointer that lasts as long as the bus stays in it.
MasterBus* DocumentData::addOutputDeviceFromProfile(const AudioDeviceProfile& profile)
{
    Status status = 0;
    auto master = MasterBus::initWithDeviceProfile(profile, &status);
    if (!master)
        return nullptr;
    mMasterBuses.push_back(master);
    return master.get();
}

// Takes the bus over and does nothing for null. The order matters: the bus is in the list and
// counted before it joins the patches, and the notification goes out last, so an observer finds
// the bus in place. The bus's document is not set here, unlike in addSendBus.
void DocumentData::addInputBus(std::shared_ptr<InputBus> bus)
{
    if (!bus)
        return;
    InputBus* raw = bus.get();
    mInputBuses.push_back(std::move(bus));
    // The MIDI test has to come before the generator test: a MIDI bus also passes the cast to
    // AUInputBus and would be counted as a generator. removeInputBus tests in a compatible order
    // so that the same counter goes down again.
    if (dynamic_cast<AudioInputBus*>(raw))
        ++mAudioBusCount;
    else if (dynamic_cast<MidiInputBus*>(raw))
        ++mMidiBusCount;
    else if (dynamic_cast<AUInputBus*>(raw))
        ++mAUBusCount;
    else if (dynamic_cast<SideChainBus*>(raw))
        ++mSideChainBusCount;
    const PatchSource source(static_cast<Bus*>(raw));
    mPatchSources.push_back(source);
    // Before the first patch exists nothing can say whether the source sounds, so it is simply
    // switched on. Later it joins the first patch, which holds the sources of the document, and
    // the active patch when that is another one. setSource switches the source itself for the
    // active patch only.
    if (mPatches.empty()) {
        source.setActive(true);
    } else {
        setSource(source, mPatches.front().get(), true);
        if (mActivePatch != 0)
            setSource(source, activePatch(), true);
    }
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentBusAddNotification, mOwner,
                                                         [&] {
                                                             // The bus travels as its address in a 64-bit number,
                                                             // as the dictionary holds values and not model
                                                             // objects. The number does not keep the bus alive,
                                                             // so an observer that wants to hold on to the bus
                                                             // needs its own reference.
                                                             auto info = core::MutableDictionary::create();
                                                             info->set(kNotificationBusKey, core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(raw))));
                                                             return core::Ref<core::Dictionary>(info);
                                                         }());
}

// Both places have to be cleared: setActivePatch walks mPatchSources and would call setActive on a
// pointer to a destroyed bus or track if the entry stayed. A source that is in neither is no
// error.
void DocumentData::forgetSource(const PatchSource& source)
{
    for (const auto& patch : mPatches)
        patch->forget(source);
    std::erase(mPatchSources, source);
}

void DocumentData::forgetTrack(Track& track)
{
    forgetSource(PatchSource(&track));
}

void DocumentData::removeInputBus(InputBus& bus)
{
    if (dynamic_cast<MidiInputBus*>(&bus))
        --mMidiBusCount;
    else if (dynamic_cast<AudioInputBus*>(&bus))
        --mAudioBusCount;
    else if (dynamic_cast<AUInputBus*>(&bus))
        --mAUBusCount;
    else if (dynamic_cast<SideChainBus*>(&bus))
        --mSideChainBusCount;
    // The bus and its tracks are both forgotten, since a patch may name the bus as a whole or
    // single tracks of it. This happens while the bus still lists its tracks and while the
    // pointers are still good.
    for (const auto& patch : mPatches)
        patch->removeBusFromPatch(&bus);
    forgetSource(PatchSource(static_cast<Bus*>(&bus)));
    for (const auto& track : bus.tracks())
        forgetSource(PatchSource(track.get()));
    // Keep the bus alive until it has left the session and the list.
    const auto hold = bus.shared_from_this();
    // The bus leaves the session while it is still in the list, and the list entry goes
    // afterwards. The reference held above keeps `bus` valid even if the list was its last owner.
    bus.removeFromSession();
    std::erase_if(mInputBuses, [&](const auto& b) { return b.get() == &bus; });
}

// Unlike an input bus, a send bus does not become a patch source here and no notification is
// posted.
void DocumentData::addSendBus(std::shared_ptr<SendBus> bus)
{
    if (!bus)
        return;
    bus->setDocument(mOwner);
    mSendBuses.push_back(std::move(bus));
}

void DocumentData::removeSendBus(SendBus& bus)
{
    for (const auto& patch : mPatches)
        patch->removeBusFromPatch(&bus);
    const auto hold = bus.shared_from_this();
    // Posted before the bus leaves the session and the list, so observers can still look it up and
    // drop what they keep about it.
    korvo::app::NotificationCenter::defaultCenter().post(kSendBusRemovedNotification, &bus);
    bus.removeFromSession();
    std::erase_if(mSendBuses, [&](const auto& b) { return b.get() == &bus; });
    // Send metering on the output bus is switched off with the last send bus. A document without
    // an output bus has nothing to switch.
    if (mSendBuses.empty() && !mMasterBuses.empty())
        mMasterBuses.front()->enableSendMetering(false);
}

// --- patches ------------------------------------------------------------------------------------

KRVPatch* DocumentData::patchAtIndex(std::int64_t index) const
{
    return index >= 0 && index < numPatches() ? mPatches[std::size_t(index)].get() : nullptr;
}

// Appends an empty patch and leaves the active one as it is. The name takes its number from the
// count before the patch is added, so next to the default patch alone the new one is "Patch 2".
// The returned pointer stays good when the list grows, because the list holds owners and not the
// patches themselves.
KRVPatch* DocumentData::createPatch()
{
    mPatches.push_back(std::make_unique<KRVPatch>("Patch " + std::to_string(numPatches() + 1)));
    return mPatches.back().get();
}

// Switches between patches by touching just the sources on which they differ: with A and B in the
// old patch and B and C in the new one, A goes off, C goes on and B plays on undisturbed. Null,
// the patch already active and a patch of another document change nothing.
void DocumentData::setActivePatch(KRVPatch* patch)
{
    KRVPatch* old = activePatch();
    if (patch == old || !patch)
        return;
    const auto found = std::find_if(mPatches.begin(), mPatches.end(), [&](const auto& p) { return p.get() == patch; });
    if (found == mPatches.end())
        return;
    // The index moves before the sources are switched, so code reached from setActive that asks
    // for the active patch gets the new one. The old patch is still at hand through its pointer.
    mActivePatch = found - mPatches.begin();
    // A copy: switching a source may not change the list, but stay safe if it does.
    const auto sources = mPatchSources;
    for (const auto& source : sources) {
        const bool inOld = old && old->isSourceInPatch(source);
        const bool inNew = patch->isSourceInPatch(source);
        if (inOld != inNew)
            source.setActive(inNew);
    }
}

void DocumentData::deletePatch(KRVPatch* patch)
{
    // The first patch can't be deleted. Other methods rely on it: it is where a deleted active
    // patch falls back to and where new sources are added.
    if (!patch || patch == patchAtIndex(0))
        return;
    if (patch == activePatch()) {
        // The first patch is made active while the deleted one still exists, because
        // setActivePatch compares the members of both.
        setActivePatch(patchAtIndex(0));
        std::erase_if(mPatches, [&](const auto& p) { return p.get() == patch; });
        mActivePatch = 0;
        return;
    }
    // Erasing moves the later patches down one place, so the active patch is remembered by pointer
    // and its index found again. With patch 3 active, deleting patch 1 leaves the active patch at
    // index 2.
    KRVPatch* active = activePatch();
    std::erase_if(mPatches, [&](const auto& p) { return p.get() == patch; });
    for (std::size_t i = 0; i < mPatches.size(); ++i)
        if (mPatches[i].get() == active)
            mActivePatch = std::int64_t(i);
}

// Changes the patch's membership, and the source itself only when the patch is the active one; for
// another patch the change is heard once that patch is made active. A null patch or an empty
// source does nothing.
void DocumentData::setSource(const PatchSource& source, KRVPatch* patch, bool active)
{
    if (!patch || source.empty())
        return;
    if (active)
        patch->addSourceToPatch(source);
    else if (source.bus)
        patch->removeBusFromPatch(source.bus);
    else
        patch->removeTrackFromPatch(source.track);
    if (patch == activePatch())
        source.setActive(active);
}

// Records membership in the first patch and the active one without switching the source, which
// setSource would do. It does not add to mPatchSources either, so setActivePatch does not learn of
// the source through this call.
void DocumentData::updatePatchesWithNewSource(const PatchSource& source)
{
    if (KRVPatch* first = patchAtIndex(0))
        first->addSourceToPatch(source);
    if (mActivePatch != 0)
        if (KRVPatch* active = activePatch())
            active->addSourceToPatch(source);
}

bool DocumentData::isSourceActive(const PatchSource& source, const KRVPatch* patch) const
{
    return patch && patch->isSourceInPatch(source);
}

void DocumentData::createPatchesFromDataArray(const core::Array* stored)
{
    // The first patch is built from the known sources and not read from the file, so mPatchSources
    // has to be complete before this is called. Saved patches follow it: the first stored entry
    // becomes index 1, which is how "Active Patch" counts.
    auto first = std::make_unique<KRVPatch>("Default Patch");
    for (const auto& source : mPatchSources)
        first->addSourceToPatch(source);
    mPatches.clear();
    mPatches.push_back(std::move(first));
    if (!stored)
        return;
    for (const auto& value : stored->values()) {
        const auto& entry = *core::valueCast<core::Dictionary>(value.get());
        const core::String* name = entry.get<core::String>("Name");
        auto patch = std::make_unique<KRVPatch>(name ? std::string(name->utf8()) : std::string());
        if (const core::Array* sources = entry.get<core::Array>("Sources")) {
            for (const auto& s : sources->values()) {
                const auto& source = *core::valueCast<core::Dictionary>(s.get());
                const core::Boolean* isBus = source.get<core::Boolean>("IsBus");
                const core::Number* index = source.get<core::Number>("Index");
                const core::String* storedName = source.get<core::String>("Name");
                if (!index)
                    continue;
                // Position and name must both agree. Positions alone could point at another bus or
                // track than the one saved, so a source whose name differs is logged and left out
                // while the rest of the patch is restored.
                const std::string expected = storedName ? std::string(storedName->utf8()) : std::string();
                if (isBus && isBus->value()) {
                    InputBus* bus = inputBusAtIndex(index->sint64());
                    if (!bus)
                        continue;
                    if (bus->name() != expected) {
                        core::systemLog("Bus name does not match stored name. Patch may not have been restored "
                                        "correctly");
                        continue;
                    }
                    patch->addBusToPatch(bus);
                } else {
                    // For a track, "Index" is its column inside the bus and "BusIndex" is the
                    // bus's place in the list. If either leads nowhere, the source is skipped
                    // without a log line.
                    const core::Number* busIndex = source.get<core::Number>("BusIndex");
                    InputBus* bus = busIndex ? inputBusAtIndex(busIndex->sint64()) : nullptr;
                    const auto track = bus ? bus->trackAtIndex(index->sint64()) : nullptr;
                    if (!track)
                        continue;
                    if (track->name().value_or(std::string()) != expected) {
                        core::systemLog("Track name does not match stored name. Patch may not have been restored "
                                        "correctly");
                        continue;
                    }
                    patch->addTrackToPatch(track.get());
                }
            }
        }
        // The patch is kept even when none of its sources were found: dropping it would shift the
        // later patches, and the saved "Active Patch" number would name the wrong one.
        mPatches.push_back(std::move(patch));
    }
}

// --- saving ------------------------------------------------------------------------------------

core::Ref<core::MutableDictionary> DocumentData::dictionaryRepresentation()
{
    auto dictionary = core::MutableDictionary::create();
    // Has to come before the session is saved. The position a bus passes to its tracks' user data
    // is what buildModel later uses to sort the strips into buses, and that user data travels
    // inside "Session Data".
    for (std::size_t i = 0; i < mInputBuses.size(); ++i)
        mInputBuses[i]->writeUserInfoForIndex(std::int64_t(i));

    MasterBus* master = masterBusAtIndex(0);
    if (master && master->getSession()) {
        core::Ref<core::MutableDictionary> session;
        if (master->getSession()->Save(session) == 0 && session)
            dictionary->set("Session Data", session);
    }
    dictionary->set("DocumentVersionCompatibilityKey", core::Number::fromFloat64(kDocumentVersion));
    dictionary->set("DocumentMaxChannelsKey", integer(master ? master->getMaxOutputChannelCount() : 0));

    if (master) {
        auto output = busInfo(mOwner, *master);
        if (const auto profile = master->profile())
            output->set("device ID", integer(std::int64_t(profile->audioUnitID())));
        // Names and types are parallel lists with one entry per output track. A track without a
        // name writes an empty string and one that is no OutputTrack writes type 0, so that an
        // index means the same track in both.
        auto names = core::MutableArray::create();
        auto types = core::MutableArray::create();
        for (const auto& track : master->tracks()) {
            names->append(str(track->name().value_or(std::string())));
            const auto* outputTrack = dynamic_cast<const OutputTrack*>(track.get());
            types->append(integer(outputTrack ? outputTrack->configurationType() : 0));
        }
        output->set("Track Names", names);
        output->set("Track Types", types);
        dictionary->set("Output Bus Info", output);
    }
    auto inputs = core::MutableArray::create();
    // One entry per bus in list order, including buses without tracks: the entry's index is the
    // bus position that the track identifiers refer to, so leaving a bus out would give the later
    // ones the wrong name and colour.
    for (const auto& bus : mInputBuses) {
        auto info = busInfo(mOwner, *bus);
        describeBusWithoutTracks(*bus, *info);
        inputs->append(info);
    }
    dictionary->set("Input Bus Info", inputs);
    auto sends = core::MutableArray::create();
    for (const auto& bus : mSendBuses)
        sends->append(busInfo(mOwner, *bus));
    dictionary->set("Send Bus Info", sends);

    auto patches = core::MutableArray::create();
    // Starts at 1 because createPatchesFromDataArray rebuilds the first patch from the document's
    // sources.
    for (std::size_t p = 1; p < mPatches.size(); ++p) {
        const KRVPatch& patch = *mPatches[p];
        auto entry = core::MutableDictionary::create();
        entry->set("Name", str(patch.name()));
        auto sources = core::MutableArray::create();
        for (const auto& member : patch.activeSources()) {
            auto source = core::MutableDictionary::create();
            source->set("Name", str(member.name()));
            // Pointers mean nothing in the next run, so members are written as positions, together
            // with the name that opening compares. A bus needs one position, a track needs its
            // column and the position of its bus.
            if (member.bus) {
                const std::int64_t position = positionOf(member.bus);
                if (position < 0) {
                    // Reported and left out: it must not stop the save.
                    core::systemLog("Expected an input bus, but the source is not in the input bus list");
                    continue;
                }
                source->set("IsBus", core::Boolean::create(true));
                source->set("Index", integer(position));
            } else {
                // A track without an owner bus passes through safely: positionOf gives -1 for null
                // and the column becomes kNotFound, and either one leaves the source out.
                Bus* bus = member.track->ownerBus();
                const std::int64_t position = positionOf(bus);
                const std::int64_t column = bus ? bus->columnOfTrack(member.track) : Bus::kNotFound;
                if (position < 0 || column == Bus::kNotFound) {
                    core::systemLog("Expected a track, but the source is not a valid track");
                    continue;
                }
                source->set("IsBus", core::Boolean::create(false));
                source->set("Index", integer(column));
                source->set("BusIndex", integer(position));
            }
            sources->append(source);
        }
        entry->set("Sources", sources);
        patches->append(entry);
    }
    dictionary->set("Patches", patches);
    dictionary->set("Active Patch", integer(mActivePatch));

    // Starts from an empty dictionary, so keys from the last save or from the opened file do not
    // live on unless they are written again. Without an owner there are no windows to describe and
    // none of the keys below are set.
    mUserData = core::MutableDictionary::create();
    if (mOwner) {
        auto& services = DocumentServices::current();
        mUserData->set("Window Frame", str(core::formatRect(services.windowFrame(*mOwner))));
        mUserData->set("Window Max", str(core::formatSize(services.windowMaxSize(*mOwner))));
        mUserData->set("Window Min", str(core::formatSize(services.windowMinSize(*mOwner))));
        services.saveSecondaryWindows(*mUserData, *mOwner);
    }
    dictionary->set("User Data", mUserData);
    korvo::app::NotificationCenter::defaultCenter().post(kUserInfoSaveNotification, mOwner, mUserData);
    return dictionary;
}

// --- opening ------------------------------------------------------------------------------------

namespace {

// Whether the session can run on the device: it has outputs, inputs when the
// document needs input, and at least `inputChannels` input channels.
bool deviceIsUsable(korvo::device::DeviceID device, bool needsInput, std::uint32_t inputChannels = 0)
{
    // Device 0 is what GetDeviceForUID answers for an unknown UID, so a missing device fails at
    // the first test. The channel count is a stricter test than the stream test: with
    // inputChannels = 4, a device with one stereo input stream has input but still does not
    // qualify.
    return device != 0 && GetDeviceStreamCount(device, false) > 0 &&
           (!needsInput || GetDeviceStreamCount(device, true) > 0) &&
           (inputChannels == 0 || GetDeviceChannelCount(device, true) >= inputChannels);
}

// The device the session is to run on; nothing when refused (the user was told,
// or cancelled). A device that lacks input channels the document's device
// inputs use is offered for a replacement like a missing one; a device the user
// chooses then needs only inputs: the device inputs it lacks stay silent.
std::optional<std::string> chooseDevice(const core::Dictionary& session)
{
    // The candidates are tried in order: the preferred device when the user turned that on, the
    // device the document was saved with, then the user's choice. A preferred device that does not
    // qualify is passed over without a message. Input channels in use imply that input is needed,
    // even if the session does not report audio input otherwise.
    const std::uint32_t inputChannels = SavedDocumentDeviceInputChannels(&session);
    const bool needsInput = SavedDocumentUsesAudioInput(&session) || inputChannels > 0;
    auto& defaults = korvo::app::UserDefaults::standard();
    if (defaults.boolForKey(korvo::prefkey::kUsePreferredDevice))
        if (const auto preferred = defaults.stringForKey(korvo::prefkey::kPreferredDeviceID))
            if (deviceIsUsable(GetDeviceForUID(*preferred), needsInput, inputChannels))
                return preferred;
    // Reached only when no preferred device was taken, so a document without this entry still
    // opens where a usable preferred device is set.
    const core::Dictionary* used = session.get<core::Dictionary>("audio device used");
    if (!used) {
        reportDamaged("The document does not say which audio device it was saved with.");
        return std::nullopt;
    }
    if (const core::String* uid = used->get<core::String>("audio device uid"))
        if (deviceIsUsable(GetDeviceForUID(uid->utf8()), needsInput, inputChannels))
            return std::string(uid->utf8());
    const core::String* name = used->get<core::String>("name");
    korvo::device::DeviceID selected = 0;
    const std::string previous = name ? std::string(name->utf8()) : std::string();
    const int answer = DocumentServices::current().runDeviceRemapDialog(previous, needsInput, &selected);
    // Any other answer than kRunStoppedResponse counts as cancelled and leaves the UID empty. The
    // chosen device is looked up again by its UID before it is accepted, so one that disappeared
    // in the meantime ends in the same refusal.
    const std::optional<std::string> uid =
        answer == kRunStoppedResponse ? GetDeviceUID(selected) : std::optional<std::string>();
    if (!uid || !deviceIsUsable(GetDeviceForUID(*uid), needsInput)) {
        const std::string device = previous.empty() ? std::string("its audio device") : "\"" + previous + "\"";
        core::systemLogText("Document refused: no device to play it on instead of " + device);
        RunAlert("The document could not be opened because its audio device is not available.",
                 "It was saved with " + device + (needsInput ? ", which has inputs" : "") +
                     ". Connect that device, or choose another one" + (needsInput ? " with inputs" : "") +
                     " to open it on.",
                 "OK");
        return std::nullopt;
    }
    return uid;
}

// Offline controllers registered for this open, undone when it is refused later.
struct MidiRemap {
    std::vector<std::int32_t> registered;
    // Emptying the list afterwards makes a second call harmless. Entries that the user set to
    // "none" are not in it, as nothing was registered for them.
    void undo()
    {
        for (const std::int32_t id : registered)
            CAEMIDIControllerList::Get().ForgetOfflineController(id);
        registered.clear();
    }
};

// Finds out whether the saved MIDI sources are present and, if one is not, lets the user choose
// replacements. It has to run before the session is built from the same dictionary. False means
// that the user cancelled and has been told; nothing has been registered at that point.
bool remapMidiSources(const core::Dictionary& session, MidiRemap& remap)
{
    const core::Array* sources = session.get<core::Array>("midi sources used");
    if (!sources)
        return true;
    auto& list = CAEMIDIControllerList::Get();
    bool resolved = true;
    // Both lists get an entry for each saved source, even for one without a name or UID, because
    // the dialog's answers are matched to them by index.
    std::vector<std::string> names;
    std::vector<std::optional<std::int32_t>> ids;
    for (const auto& value : sources->values()) {
        const core::Dictionary* entry = core::valueCast<core::Dictionary>(value.get());
        const core::Number* uid = entry ? entry->get<core::Number>("midi source uid") : nullptr;
        const core::String* name = entry ? entry->get<core::String>("name") : nullptr;
        names.push_back(name ? std::string(name->utf8()) : std::string());
        ids.push_back(uid ? std::optional<std::int32_t>(uid->sint32()) : std::nullopt);
        // A source is present when its UID is known or, failing that, a controller has its name.
        // An entry without a name is not counted as missing. One missing source is enough to bring
        // up the dialog, which then shows the whole list.
        if (resolved && name && !(uid && list.GetControllerForUniqueID(uid->sint32())) &&
            !list.FindControllerByName(name->utf8()))
            resolved = false;
    }
    if (resolved)
        return true;
    const auto chosen = DocumentServices::current().runMidiSourceRemapDialog(names);
    if (!chosen) {
        core::systemLogText("Document refused: its MIDI sources were not chosen");
        RunAlert("The document could not be opened because some of its MIDI sources are not available.",
                 "Connect them, or choose other sources (or none) in their place to open it.", "OK");
        return false;
    }
    // Three answers are possible for a source. No choice forgets a controller registered earlier
    // under the saved ID; the saved ID itself needs no work; another ID registers that controller
    // under the saved one. With saved ID 7 and choice 12, controller 12 is registered as 7, the
    // number the session data still contains.
    for (std::size_t j = 0; j < ids.size() && j < chosen->size(); ++j) {
        if (!ids[j])
            continue;
        if (!(*chosen)[j]) {
            list.ForgetOfflineController(*ids[j]);
        } else if (*(*chosen)[j] != *ids[j]) {
            if (CAEMIDIController* controller = list.GetControllerForUniqueID(*(*chosen)[j])) {
                list.RegisterOfflineController(*ids[j], controller);
                remap.registered.push_back(*ids[j]);
            }
        }
    }
    return true;
}

} // namespace

// Groups the steps of opening a document. They keep no state of their own: the DocumentData under
// construction is passed along and filled in place. A step that fails sets *reason and leaves the
// data half built, and read() discards it.
class DocumentReader {
public:
    static std::unique_ptr<DocumentData> read(const core::Dictionary& d, TrackDocument* owner);

private:
    static bool buildModel(DocumentData& data, const core::Dictionary& d, std::string* reason);
    // The bus an "Input Bus Info" entry describes at a position without
    // strips: null for an entry that describes none (an older file's), or,
    // with *reason set, for one that can't be (an unknown type, a source that
    // is not there or already has tracks or a bus). `kept` lists the sources
    // given to such buses so far.
    static std::shared_ptr<InputBus> busWithoutTracks(DocumentData& data, const core::Dictionary* info,
                                                      std::vector<const CAEAUSource*>& kept, std::string* reason);
};

std::unique_ptr<DocumentData> DocumentData::initFromDictionary(const core::Dictionary& dictionary,
                                                               TrackDocument* owner)
{
    return DocumentReader::read(dictionary, owner);
}

// Runs the checks that change nothing first, then the questions to the user, then the engine. Each
// refusal has told the user why before null is returned, so a caller need not report it again.
// From remapMidiSources on, a refusal must also undo the registered controllers.
std::unique_ptr<DocumentData> DocumentReader::read(const core::Dictionary& d, TrackDocument* owner)
{
    std::string reason;
    // The version and channel checks come first: a newer document is not
    // "damaged" but made by a later version.
    if (const core::Number* version = d.get<core::Number>("DocumentVersionCompatibilityKey");
        version && version->float64() > kDocumentVersion) {
        // Written as a negated comparison so that a value which is not comparable would be refused
        // as well. Infinity ends here too and does not reach the text below.
        if (!(version->float64() <= kLargestDocumentVersion)) {
            reportDamaged("Its version number is not one of any version of Korvo.");
            return nullptr;
        }
        // Written with a point whatever the user's language (the C library's
        // %g follows the locale's decimal separator).
        char text[64];
        // std::to_chars writes the shortest text that reads back as the same number, 1.5 as "1.5",
        // and adds no terminating zero. That is why the string is built from the range up to
        // written.ptr. The shortest form of a double fits well inside 64 characters.
        const auto written = std::to_chars(text, text + sizeof text, version->float64());
        RunAlert("The document you are opening appears to have been created in a newer version of Korvo.",
                 "Please open it in Korvo version " + std::string(text, written.ptr) + " or later", "OK");
        return nullptr;
    }
    if (const core::Number* channels = d.get<core::Number>("DocumentMaxChannelsKey");
        channels && channels->sint64() > kMaxDocumentChannels) {
        RunAlert("The document you are opening contains a multichannel track with " +
                     std::to_string(channels->sint64()) + " chanels.",
                 "This version of Korvo supports a maximum of 8 channels", "OK");
        return nullptr;
    }
    if (!checkDocumentDictionary(d, &reason)) {
        reportDamaged(reason);
        return nullptr;
    }
    const core::Dictionary& session = *d.get<core::Dictionary>("Session Data");

    const auto deviceUID = chooseDevice(session);
    if (!deviceUID)
        return nullptr;

    // Missing audio units are collected before the MIDI dialog and the engine session, so this
    // refusal has nothing to undo and the user sees the whole list of names at once.
    core::Ref<core::Array> missing;
    CollectMissingUnitNames(&session, missing);
    if (missing && missing->count() > 0) {
        std::string names;
        for (const auto& name : missing->values())
            if (const core::String* text = core::valueCast<core::String>(name.get()))
                names += std::string(text->utf8()) + " \n";
        RunAlert("The document could not be loaded because it contains the following audio units that cannot be "
                 "found:",
                 names, "OK");
        return nullptr;
    }

    ApplySavedBufferFrameSizes();
    ApplySavedIOCycleUsage();

    MidiRemap remap;
    if (!remapMidiSources(session, remap))
        return nullptr;

    CAESession* built = nullptr;
    const auto uid = core::String::create(*deviceUID);
    // Both the status and the pointer are tested, because the code below dereferences the session.
    // The device's UID is passed in since it may differ from the one saved in the session.
    if (const Status status = CAESession::CreateFromDictionary(&session, &built, uid.get()); status != 0 || !built) {
        core::systemLog("Error reading session from file: %ld", long(status));
        // The engine's own words for what it refused, where it gave them.
        const std::string refusal = CAERestoreRefusal::Text();
        reportDamaged(refusal.empty() ? "The saved session can't be read (error " + std::to_string(status) + ")."
                                      : "The saved session can't be read: " + refusal + ".");
        remap.undo();
        return nullptr;
    }
    if (const Status status = built->InitializeGraph(); status != 0) {
        core::systemLog("Error Initializing session from file: %ld", long(status));
        // No bus owns the session yet, so it has to be disposed of by hand here. Once the output
        // bus has taken it over, releasing the data is enough, and disposing of it as well would
        // free it twice.
        CAESession::Dispose(built);
        RunAlert("The document could not be opened because its audio engine could not be set up.",
                 "Error code: " + std::to_string(status), "OK");
        remap.undo();
        return nullptr;
    }

    auto data = std::make_unique<DocumentData>();
    data->setOwner(owner);
    // The output bus owns the session from here: a refusal below releases both.
    const core::Dictionary* output = d.get<core::Dictionary>("Output Bus Info");
    const core::Number* deviceID = output ? output->get<core::Number>("device ID") : nullptr;
    auto master = MasterBus::initWithSession(*built, built->GetOutputDevice());
    (void)deviceID; // the device is the session's, found again by its UID
    master->_setSession(built);
    master->setDocument(owner);
    // The output bus must be in the list before buildModel runs, which takes the first one without
    // testing for an empty list.
    data->mMasterBuses.push_back(master);
    if (!DocumentReader::buildModel(*data, d, &reason)) {
        // The model and its session go before the registered controllers are forgotten, so the
        // session is not left running on controllers that have been withdrawn. The alert comes
        // last, when nothing of the refused document is left; `reason` is a string of its own and
        // outlives the data.
        data.reset();
        remap.undo();
        reportDamaged(reason);
        return nullptr;
    }
    const core::Number* active = d.get<core::Number>("Active Patch");
    // A saved index outside the list gives a null patch, which setActivePatch ignores, so a wrong
    // number leaves the active patch unchanged and does not refuse the document.
    data->setActivePatch(data->patchAtIndex(active ? active->sint64() : 0));
    if (const core::Dictionary* user = d.get<core::Dictionary>("User Data"))
        data->mUserData = user->mutableCopy();
    // The inspector reopens its windows once the document's windows exist.
    if (owner)
        korvo::app::performOnMainThread(owner->lifetimeGuard(), [owner] {
            // The data is fetched through the owner when the call runs, because at this point it
            // is still held here and has not been handed to the owner. The lifetime guard drops
            // the call if the document is closed first.
            DocumentData& opened = owner->data();
            DocumentServices::current().restoreInspectorInstances(opened.userData().get(), opened);
        });
    return data;
}

std::shared_ptr<InputBus> DocumentReader::busWithoutTracks(DocumentData& data, const core::Dictionary* info,
                                                           std::vector<const CAEAUSource*>& kept,
                                                           std::string* reason)
{
    // Null has two meanings that the caller separates by *reason: still empty means that the entry
    // describes no bus, filled means that the document is refused. The reason therefore has to be
    // empty on entry.
    const core::String* type = info ? info->get<core::String>(kBusTypeKey) : nullptr;
    if (!type)
        return nullptr;
    MasterBus* master = data.mMasterBuses.front().get();
    std::shared_ptr<InputBus> bus;
    // Stays null for an audio bus, which has no engine source. A source index on such a bus
    // therefore finds no source and is refused, and the cast to AUInputBus further down is reached
    // for MIDI and generator buses only.
    CAEAUManager* manager = nullptr;
    switch (InputBus::classForType(type->utf8())) {
    case InputBusClass::audio:
        bus = std::make_shared<AudioInputBus>(master);
        // The counters are raised by hand because the reader puts buses into the list itself and
        // does not go through addInputBus. A refusal after this needs no correction, as the whole
        // data is thrown away.
        ++data.mAudioBusCount;
        break;
    case InputBusClass::midi:
        bus = std::make_shared<MidiInputBus>(master);
        manager = master->getSynthManager();
        ++data.mMidiBusCount;
        break;
    case InputBusClass::au:
        bus = std::make_shared<AUInputBus>(master);
        manager = master->getAUManager();
        ++data.mAUBusCount;
        break;
    default:
        *reason = "A bus of the document without tracks is of an unknown kind.";
        return nullptr;
    }
    bus->setDocument(data.mOwner);
    if (const core::Number* index = info->get<core::Number>(kSourceIndexKey)) {
        const auto position = index->integerIn(0, INT32_MAX);
        CAEAUSource* source = position && manager ? manager->GetSource(std::uint32_t(*position)) : nullptr;
        // The source must exist, must have no tracks and must not have been given to an earlier
        // bus. Otherwise two buses would share one source, or one with tracks would be claimed by
        // a bus that says it has none.
        if (!source || source->GetNumberTracks() != 0 ||
            std::find(kept.begin(), kept.end(), source) != kept.end()) {
            *reason = "A bus of the document without tracks names a source it can't have.";
            return nullptr;
        }
        kept.push_back(source);
        static_cast<AUInputBus&>(*bus).setSourceWithoutTracks(source);
    }
    // A MIDI or generator bus is a patch source as a whole, even without tracks. An audio bus is
    // represented by its tracks, so an empty one adds nothing.
    if (manager)
        data.mPatchSources.push_back(PatchSource(static_cast<Bus*>(bus.get())));
    return bus;
}

bool DocumentReader::buildModel(DocumentData& data, const core::Dictionary& d, std::string* reason)
{
    // Builds in the order of dependence: the output bus, the input buses with their tracks, the
    // send buses, the sends that join tracks to them, and the patches, which refer to sources by
    // place and name. False means that *reason is set and the data is unfinished.
    MasterBus* master = data.mMasterBuses.front().get();

    // Output bus.
    if (const core::Dictionary* output = d.get<core::Dictionary>("Output Bus Info")) {
        if (const core::String* name = output->get<core::String>("Bus Name"))
            master->setName(std::string(name->utf8()));
        if (const core::Data* color = output->get<core::Data>("Color")) {
            // A colour chosen in the bus's sheet stays its own; registered
            // with the scheme's colour as the document opens, it was lost.
            const core::Color saved = *core::Color::fromArchive(color->bytes());
            master->setColor(saved);
            // A colour that belongs to the scheme is not registered as custom, so the output bus
            // goes on following the scheme. Only another colour is recorded as the bus's own.
            if (!savedSchemeShade(saved, *master, master->colorIndex()))
                colors().setCustomColor(saved, *master);
        }
        const core::Boolean* collapsed = output->get<core::Boolean>("isCollapsed");
        master->setInitialCollapseState(collapsed && collapsed->value());
        const core::Array* names = output->get<core::Array>("Track Names");
        const core::Array* types = output->get<core::Array>("Track Types");
        for (std::int64_t i = 0; i < master->numTracks(); ++i) {
            auto* track = dynamic_cast<OutputTrack*>(master->trackAtIndex(i).get());
            if (!track)
                continue;
            // The list may be shorter than the device has tracks, for example when the document
            // now opens on a device with more outputs; the tracks beyond its end keep what they
            // were given when made.
            if (names && std::size_t(i) < names->count())
                track->setName(std::string(names->get<core::String>(std::size_t(i))->utf8()));
            if (types && std::size_t(i) < types->count())
                track->setSpeakerConfigurationType(types->get<core::Number>(std::size_t(i))->sint32());
        }
    }

    // Input buses from the identified strips of the track mixer.
    CAETrackMixer* mixer = master->getTrackMixer();
    std::map<std::uint64_t, BusGroup> groups;
    std::vector<std::pair<CAETrack*, std::string>> identified;
    // Collects the strips by the bus position in their identifier. The order of strips in the
    // mixer does not matter. A strip without an identifier is no track of an input bus and is
    // passed over, while one with an unreadable identifier refuses the document.
    for (std::uint32_t i = 0; mixer && i < mixer->GetNumberStrips(); ++i) {
        CAETrack* track = mixer->GetTrack(i);
        const core::MutableDictionary* user = track ? track->GetUserData() : nullptr;
        const core::Value* value = user ? user->get(InputBus::kTrackIdentifierKey) : nullptr;
        if (!value)
            continue;
        const core::String* text = core::valueCast<core::String>(value);
        const auto id = text ? parseTrackIdentifier(text->utf8()) : std::nullopt;
        if (!id) {
            *reason = "A track of the document has a damaged identifier.";
            return false;
        }
        BusGroup& group = groups[id->bus];
        // The first strip seen for a position decides the kind of the bus, and the others must
        // agree. The insertion fails when the track position is already taken, so two strips that
        // both say bus 1, track 0 are refused.
        if (group.tracks.empty())
            group.type = id->type;
        if (group.type != id->type || !group.tracks.emplace(id->track, track).second) {
            *reason = "Two tracks of the document claim the same place.";
            return false;
        }
    }
    // The tracks of a bus run from 0 without gaps. Bus positions may have
    // gaps where "Input Bus Info" has an entry: a bus without tracks has no
    // strip (its entry describes it; older files left such a bus out).
    // Without entries the positions run from 0 without gaps.
    const core::Array* inputInfo = d.get<core::Array>("Input Bus Info");
    std::uint64_t expected = 0;
    for (const auto& [position, group] : groups) {
        // With three entries in "Input Bus Info", groups at 0 and 2 are accepted, and one at 3 is
        // refused because it has no entry. Without the list, the same 0 and 2 are refused: the
        // second group is compared with 1.
        if (inputInfo ? position >= inputInfo->count() : position != expected++) {
            *reason = "The document's input buses are incomplete.";
            return false;
        }
        std::uint64_t column = 0;
        // Checks the columns against 0, 1, 2 and so on; tracks 0 and 2 without a 1 are refused.
        // Patches and saved identifiers address tracks by column, so a gap would move the later
        // ones.
        for (const auto& [index, track] : group.tracks)
            if (index != column++) {
                *reason = "An input bus of the document is missing tracks.";
                return false;
            }
    }
    // Starts after the last bus with tracks and then reaches out to trailing entries that describe
    // a bus without any. With tracks at 0 and 1 and four entries of which the last has a "Bus
    // Type", the count becomes 4, and position 2 is visited as well. Adding 1 can't wrap, since
    // the positions were bounded above.
    std::uint64_t positions = groups.empty() ? 0 : groups.rbegin()->first + 1;
    if (inputInfo)
        for (std::size_t i = positions; i < inputInfo->count(); ++i)
            if (inputInfo->get<core::Dictionary>(i)->get(kBusTypeKey))
                positions = i + 1;
    // Tested before the loop makes the first bus, so an oversized list in the file costs no
    // objects.
    if (positions > kMaxRestoredStrips) {
        *reason = "The document has " + std::to_string(positions) + " input buses (at most " +
                  std::to_string(kMaxRestoredStrips) + ").";
        return false;
    }
    // Gathers the tracks of the buses built so far, across buses, because a side chain's owner
    // track usually sits in another bus than the side chain.
    std::vector<std::shared_ptr<InputTrack>> created;
    std::vector<const CAEAUSource*> kept; // sources given to buses without tracks
    for (std::uint64_t position = 0; position < positions; ++position) {
        const core::Dictionary* info =
            inputInfo && position < inputInfo->count() ? inputInfo->get<core::Dictionary>(position) : nullptr;
        const auto found = groups.find(position);
        std::shared_ptr<InputBus> bus;
        bool anyActive = false;
        if (found == groups.end()) {
            // *reason tells the two null results apart. A position passed over below makes the
            // following buses move up one place, so from here on `position` is the index in the
            // file and the size of mInputBuses is the index in the document.
            bus = DocumentReader::busWithoutTracks(data, info, kept, reason);
            if (!reason->empty())
                return false;
            if (!bus)
                continue; // an older file's bus that had lost its tracks
        } else {
            BusGroup& group = found->second;
            const InputBusClass kind = InputBus::classForType(group.type);
            std::vector<std::shared_ptr<InputTrack>> tracks;
            // The map delivers the tracks by column, so adding them in this order restores their
            // places. The kind was settled for the group as a whole, and side-chain tracks share
            // AUInputTrack with generator tracks.
            for (const auto& [index, engineTrack] : group.tracks) {
                std::shared_ptr<InputTrack> track;
                switch (kind) {
                case InputBusClass::audio: track = std::make_shared<AudioInputTrack>(engineTrack); break;
                case InputBusClass::midi: track = std::make_shared<MidiInputTrack>(engineTrack); break;
                default: track = std::make_shared<AUInputTrack>(engineTrack); break;
                }
                tracks.push_back(track);
                created.push_back(track);
            }
            // Says what the patches switch: for an audio bus its single tracks, for the other
            // kinds the bus as a whole. The source list filled below follows this.
            bool busIsSource = true;
            switch (kind) {
            case InputBusClass::audio:
                bus = std::make_shared<AudioInputBus>(master);
                ++data.mAudioBusCount;
                busIsSource = false;
                break;
            case InputBusClass::midi:
                bus = std::make_shared<MidiInputBus>(master);
                ++data.mMidiBusCount;
                break;
            case InputBusClass::au:
                bus = std::make_shared<AUInputBus>(master);
                ++data.mAUBusCount;
                break;
            default: {
                // A side chain's tracks come from one source, so the first track is enough to find
                // it; a group has at least one track. The source gives the unit the bus is made
                // for.
                const CAEAUSource* source = AsAUSource(tracks.front()->source());
                if (!source) {
                    *reason = "A side-chain bus of the document has no source.";
                    return false;
                }
                // Matches the engine's owner track with the model tracks made so far. It stays
                // null when the source has no owner or when the owner has not been built by now.
                InputTrack* ownerTrack = nullptr;
                for (const auto& t : created)
                    if (source->GetOwnerTrack() && t->itsTrack() == source->GetOwnerTrack())
                        ownerTrack = t.get();
                bus = SideChainBus::initWithAudioUnit(source->GetUnit(), ownerTrack, master);
                ++data.mSideChainBusCount;
                break;
            }
            }
            bus->setDocument(data.mOwner);
            for (const auto& track : tracks) {
                bus->addTrack(track);
                // The bus itself has no saved active state: it counts as active when at least one
                // of its tracks is. A bus without tracks is therefore restored as inactive.
                anyActive = anyActive || track->isActive();
                if (!busIsSource)
                    data.mPatchSources.push_back(PatchSource(static_cast<Track*>(track.get())));
            }
            if (busIsSource)
                data.mPatchSources.push_back(PatchSource(static_cast<Bus*>(bus.get())));
        }
        const core::String* name = info ? info->get<core::String>("Bus Name") : nullptr;
        if (name) {
            bus->setName(std::string(name->utf8()));
        } else if (auto* generated = dynamic_cast<AUInputBus*>(bus.get())) {
            // A generator's or instrument's bus is named as its source (its
            // name is the source's): without a name of its own it keeps the
            // source's, and saves it again as it was.
            const CAEAUSource* source = generated->ownSource();
            if (source && source->GetName())
                bus->setName(std::string(source->GetName()->utf8()));
        }
        if (info) {
            // (The bus takes the next place in the list.)
            if (const core::Data* color = info->get<core::Data>("Color")) {
                const core::Color saved = *core::Color::fromArchive(color->bytes());
                // The place passed here is where the bus will stand in the list, since it is
                // appended only at the end of this round. After a position that was passed over it
                // is smaller than the position in the file.
                if (const auto shade = savedSchemeShade(saved, *bus, std::int64_t(data.mInputBuses.size())))
                    colors().addObjectToColorManager(*bus, *shade);
                else
                    colors().setCustomColor(saved, *bus);
            }
            const core::Boolean* collapsed = info->get<core::Boolean>("isCollapsed");
            bus->setInitialCollapseState(collapsed && collapsed->value());
        }
        bus->priv_setActive(anyActive);
        data.mInputBuses.push_back(bus);
    }

    // Send buses from the return mixer.
    const core::Array* sendInfo = d.get<core::Array>("Send Bus Info");
    CAEReturnMixer* returns = master->getReturnMixer();
    // The return mixer's strips decide how many send buses there are, and the saved entries are
    // matched to them by index. A strip without an entry is still restored and named by its place,
    // "Bus 1" for the first.
    for (std::uint32_t i = 0; returns && i < returns->GetNumberStrips(); ++i) {
        auto bus = SendBus::initWithEffectStrip(returns->GetStrip(i), master);
        bus->setDocument(data.mOwner);
        const core::Dictionary* info = sendInfo && i < sendInfo->count() ? sendInfo->get<core::Dictionary>(i) : nullptr;
        if (!info) {
            bus->setName("Bus " + std::to_string(i + 1));
        } else {
            if (const core::String* name = info->get<core::String>("Bus Name"))
                bus->setName(std::string(name->utf8()));
            if (const core::Data* color = info->get<core::Data>("Color")) {
                // A colour that is no shade of the scheme stays the bus's own;
                // a shade stays the bus's shade (a bus keeps the one it was
                // given when made, whatever its place now): registered at its
                // place, it saved another shade the next time.
                const core::Color saved = *core::Color::fromArchive(color->bytes());
                if (const auto shade = savedSchemeShade(saved, *bus, std::int64_t(data.mSendBuses.size()))) {
                    colors().removeObjectFromColorManager(*bus);
                    colors().addObjectToColorManager(*bus, *shade);
                } else {
                    colors().setCustomColor(saved, *bus);
                }
            }
            const core::Boolean* collapsed = info->get<core::Boolean>("isCollapsed");
            bus->setInitialCollapseState(collapsed && collapsed->value());
        }
        data.mSendBuses.push_back(bus);
    }

    // Sends.
    for (const auto& bus : data.mInputBuses)
        for (std::int64_t t = 0; t < bus->numTracks(); ++t) {
            const auto track = bus->inputTrackAtIndex(t);
            CAETrack* engine = track ? track->itsTrack() : nullptr;
            // The engine's sends already exist; this gives them their model objects. A send is
            // matched to the send bus that has the same effect strip, so the send buses must be
            // complete by now. A send whose strip belongs to none of them gets no model object.
            for (std::uint32_t s = 0; engine && s < engine->GetNumberSends(); ++s) {
                TrackSendInfo* send = engine->GetSend(s);
                if (!send)
                    continue;
                for (const auto& sendBus : data.mSendBuses)
                    if (sendBus->effectStrip() == send->GetBusStrip()) {
                        track->addTrackSend(TrackSend::initWithTrack(*track, send, *sendBus));
                        break;
                    }
            }
        }

    // Comes last because it needs the finished source list and compares the saved names with the
    // names that the buses and tracks have been given above.
    data.createPatchesFromDataArray(d.get<core::Array>("Patches"));
    return true;
}
