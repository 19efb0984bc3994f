/*
 * Keeps, in order of adding, what one side of an audio unit is connected to, and moves that list
 * to and from a storable form. Save turns runs of device channels into dictionaries, and Restore
 * feeds them back through the same append that callers use, so both depend on the same three keys.
 * Source pointers are not written, so a restored entry knows only its channel numbers. The unit,
 * source and track pointers are borrowed: nothing here retains or deletes them, and they must
 * outlive their use through the list.
 */
#include "engine/UnitConnectionInfo.h"

#include "engine/CAEAudioSource.h"
#include "engine/CAETrack.h"
#include "engine/utility/CAAudioUnit.h"
#include "engine/utility/CFValueUtilities.h"

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;

namespace {

// Save writes and Restore looks up these exact strings; changing one makes lists stored earlier
// fail to restore.
constexpr const char* kElementIDKey = "element ID";
constexpr const char* kStartChannelKey = "start channel";
constexpr const char* kNumberChannelsKey = "number channels";

// Leaves `value` untouched when it returns false. The upper bound is INT32_MAX because Save writes
// the fields as signed 32-bit numbers.
bool ReadUInt32(const core::Dictionary& dict, const char* key, std::uint32_t& value)
{
    const core::Number* number = dict.get<core::Number>(key);
    if (!number)
        return false;
    const auto v = number->truncatedIn(0, INT32_MAX);
    if (!v)
        return false;
    value = std::uint32_t(*v);
    return true;
}

} // namespace

UnitConnectionInfo::UnitConnectionInfo(CAAudioUnit* unit, korvo::au::Scope scope)
    : mUnit(unit), mIsInput(scope == korvo::au::Scope::input)
{
}

void UnitConnectionInfo::AddDeviceChannels(std::uint32_t element, std::uint32_t startChannel,
                                           std::uint32_t numChannels)
{
    mEntries.push_back(Entry{kDeviceChannels, element, startChannel, numChannels, nullptr, nullptr});
}

// Takes the channel run from the source at this moment; the entry does not follow later changes to
// the source. A null source gives start 0 and count 0.
void UnitConnectionInfo::AddDeviceSource(std::uint32_t element, CAEAudioSource* source)
{
    mEntries.push_back(Entry{kDeviceChannels, element, source ? source->GetStartChannel() : 0,
                             source ? source->GetNumberChannels() : 0, source, nullptr});
}

void UnitConnectionInfo::AddTrack(std::uint32_t element, CAETrack* track)
{
    mEntries.push_back(Entry{kTrack, element, 0, 0, nullptr, track});
}

const UnitConnectionInfo::Entry* UnitConnectionInfo::GetEntry(std::uint32_t index) const
{
    return index < mEntries.size() ? &mEntries[index] : nullptr;
}

// The pointer leads into the vector, so a later append may reallocate the storage and leave it
// dangling.
UnitConnectionInfo::Entry* UnitConnectionInfo::GetEntry(std::uint32_t index)
{
    return index < mEntries.size() ? &mEntries[index] : nullptr;
}

// Builds into a local array and assigns `out` only at the end, so a refused list leaves the
// caller's array as it was.
Status UnitConnectionInfo::Save(core::Ref<core::MutableArray>& out) const
{
    core::Ref<core::MutableArray> array = core::MutableArray::create();
    for (const Entry& entry : mEntries) {
        if (entry.mKind == kTrack)
            return status::badArgument; // tracks are never saved this way
        if (entry.mKind != kDeviceChannels)
            continue;
        core::Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
        dict->set(kElementIDKey, core::Number::fromSInt32(std::int32_t(entry.mElement)));
        dict->set(kStartChannelKey, core::Number::fromSInt32(std::int32_t(entry.mStartChannel)));
        dict->set(kNumberChannelsKey, core::Number::fromSInt32(std::int32_t(entry.mNumChannels)));
        array->append(dict);
    }
    out = std::move(array);
    return status::ok;
}

Status UnitConnectionInfo::Restore(const core::Value* value)
{
    const core::Array* array = core::valueCast<core::Array>(value);
    if (!array || !mEntries.empty())
        return status::badArgument;
    for (std::size_t i = 0; i < array->count(); ++i) {
        const core::Value* item = array->at(i);
        // The type has to be checked before the static_cast below, which does no checking of its
        // own.
        if (!item || item->type() != core::ValueType::Dictionary)
            return status::badArgument;
        const auto& dict = static_cast<const core::Dictionary&>(*item);
        std::uint32_t element = 0, start = 0, count = 0;
        if (!ReadUInt32(dict, kElementIDKey, element) || !ReadUInt32(dict, kStartChannelKey, start) ||
            !ReadUInt32(dict, kNumberChannelsKey, count))
            return status::badArgument;
        // A saved list names elements and device channels; neither may ask for
        // more than a unit or a device can have.
        if (element >= kMaxElement || count == 0 || start >= kMaxDeviceChannelEnd ||
            count > kMaxDeviceChannelEnd - start)
            return status::badArgument;
        // The start was compared with the limit before being subtracted from it, so the unsigned
        // difference cannot wrap. With the limit 256, start 254 and count 2 pass, while count 3 is
        // refused.
        AddDeviceChannels(element, start, count);
    }
    return status::ok;
}

void UnitConnectionInfo::Print(FILE* file) const
{
    std::fprintf(file, "Connection Info: %s, ", mIsInput ? "Inputs" : "Outputs");
    if (mEntries.empty()) {
        std::fprintf(file, "No Connections\n");
        if (mUnit)
            mUnit->Print(file);
        return;
    }
    std::fprintf(file, "%d Connections\n", int(mEntries.size()));
    if (mUnit)
        mUnit->Print(file);
    for (const Entry& entry : mEntries) {
        switch (entry.mKind) {
        case kDeviceChannels:
            std::fprintf(file, "\t# AU Element:%d, ", int(entry.mElement));
            std::fprintf(file, "StartChan:%d, NumChans:%d\n", int(entry.mStartChannel), int(entry.mNumChannels));
            break;
        case kTrack:
            std::fprintf(file, "\t# AU Element:%d, ", int(entry.mElement));
            std::fprintf(file, "Track: ");
            // A track entry may hold a null track; the name is then passed on as null instead of
            // being read through the pointer.
            PrintCFObject(file, entry.mTrack ? entry.mTrack->GetName() : nullptr);
            break;
        default:
            std::fprintf(file, "* * * * * * Invalid Entry * * * * * * *\n");
            break;
        }
    }
}
