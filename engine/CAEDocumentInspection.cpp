// Inspection of saved session data before a document opens it.

#include "engine/CAEDocumentInspection.h"

#include "engine/utility/CAComponent.h"
#include "engine/utility/CAPropertyListForms.h"
#include "platform/core/Log.h"

#include <algorithm>

using korvo::Status;
namespace core = korvo::core;
namespace status = korvo::status;

namespace {

constexpr const char* kUnitKey = "unit";
constexpr const char* kNameKey = "name";

// Whether an installed component has the saved unit's type, subtype and
// manufacturer. A description with a field missing or 0 matches nothing.
bool IsUnitInstalled(const core::Value* unit)
{
    CAComponentDescription description;
    // The zero test comes before the component lookup, so a partly filled description is turned
    // away here. A unit counts as installed only when all three codes are given, the component
    // restores and it is valid.
    if (RestoreComponentDescription(description, unit) != status::ok || description.componentType == 0 ||
        description.componentSubType == 0 || description.componentManufacturer == 0)
        return false;
    CAComponent component;
    if (RestoreComponent(component, unit) != status::ok)
        return false;
    return component.IsValid();
}

// Depth-first walk that gathers names as it goes. `depth` counts containers, arrays included.
// `tooDeep` is only ever raised and doesn't end the walk, so names on shallower branches are still
// collected.
struct MissingUnitWalk {
    core::Ref<core::MutableArray> names = core::MutableArray::create();
    bool tooDeep = false;

    void Dictionary(const core::Dictionary& dict, std::size_t depth)
    {
        if (depth > kMaxInspectionDepth) {
            tooDeep = true;
            return;
        }
        // A dictionary with a "unit" entry closes its branch: installed or not, its other entries
        // are not searched.
        if (const core::Value* unit = dict.get(kUnitKey)) {
            if (IsUnitInstalled(unit))
                return;
            // Only a dictionary with a string name can be listed; the contains test keeps a unit
            // that was saved several times from being listed twice.
            if (const auto* unitDict = core::valueCast<core::Dictionary>(unit))
                if (core::String* name = unitDict->get<core::String>(kNameKey); name && !names->contains(*name))
                    names->append(core::Ref<core::String>::retain(name));
            return;
        }
        for (const auto& [key, value] : dict.entries()) {
            if (const auto* child = core::valueCast<core::Dictionary>(value.get())) {
                Dictionary(*child, depth + 1);
            } else if (const auto* array = core::valueCast<core::Array>(value.get())) {
                // Dictionaries in an array are one level below the array.
                if (depth + 1 > kMaxInspectionDepth) {
                    // A dictionary at level 64 would have its array at level 65, so the limit is
                    // noted here and the remaining entries are still visited.
                    tooDeep = true;
                    continue;
                }
                // Only dictionaries among the elements are followed; an array directly inside an
                // array is not entered. From a dictionary at level 1, the array is level 2 and its
                // dictionaries get 3.
                for (const core::Ref<core::Value>& element : array->values())
                    if (const auto* elementDict = core::valueCast<core::Dictionary>(element.get()))
                        Dictionary(*elementDict, depth + 2);
            }
        }
    }
};

// The highest end of the saved device-input ranges ("audio source": "start
// channel", "number channels") of strips and instrument inputs. Ranges beyond
// 256 channels are left to the restore, which refuses them.
struct DeviceInputWalk {
    // One past the last channel reached, so it can be returned as a channel count without
    // adjustment.
    std::uint32_t end = 0;

    // Unlike MissingUnitWalk, this enters arrays inside arrays, and it stops at the depth limit
    // without reporting it.
    void Value(const core::Value* value, std::size_t depth)
    {
        if (depth > kMaxInspectionDepth)
            return;
        if (const auto* dict = core::valueCast<core::Dictionary>(value)) {
            if (const core::Dictionary* range = dict->get<core::Dictionary>("audio source"))
                Range(*range);
            for (const auto& [key, child] : dict->entries())
                Value(child.get(), depth + 1);
        } else if (const auto* array = core::valueCast<core::Array>(value)) {
            for (const core::Ref<core::Value>& element : array->values())
                Value(element.get(), depth + 1);
        }
    }
    void Range(const core::Dictionary& range)
    {
        const core::Number* start = range.get<core::Number>("start channel");
        const core::Number* count = range.get<core::Number>("number channels");
        if (!start || !count)
            return;
        // The start is zero-based: start 2 with 2 channels ends at 4. Start 255 with 2 channels
        // would end at 257, above the limit of 256, and leaves `end` as it was.
        const std::int64_t first = start->sint64(), channels = count->sint64();
        if (first >= 0 && channels > 0 && first + channels <= std::int64_t(kMaxDeviceInputChannels))
            end = std::max(end, std::uint32_t(first + channels));
    }
};

} // namespace

std::uint32_t SavedDocumentDeviceInputChannels(const core::Value* sessionData)
{
    DeviceInputWalk walk;
    walk.Value(sessionData, 1);
    return walk.end;
}

bool SavedDocumentUsesAudioInput(const core::Value* sessionData)
{
    const auto* dict = core::valueCast<core::Dictionary>(sessionData);
    // A missing or differently typed entry gives null, which passes down the chain and ends as
    // false.
    const core::Dictionary* device = dict ? dict->get<core::Dictionary>("audio device used") : nullptr;
    const core::Number* channels = device ? device->get<core::Number>("in channels") : nullptr;
    return channels && channels->sint64() != 0;
}

Status CollectMissingUnitNames(const core::Value* sessionData, core::Ref<core::Array>& out)
{
    // Cleared before the walk, so an array from an earlier call can't pass for this result.
    out = nullptr;
    MissingUnitWalk walk;
    if (const auto* dict = core::valueCast<core::Dictionary>(sessionData))
        walk.Dictionary(*dict, 1);
    // The names are handed out before the depth check, so a failure status can come with a partial
    // list.
    if (!walk.names->empty())
        out = walk.names;
    if (walk.tooDeep) {
        core::systemLog("Session data nests deeper than %zu levels; the units below that were not looked at",
                        kMaxInspectionDepth);
        return status::generalFailure;
    }
    return status::ok;
}

bool IsClockSupported()
{
    // The clock needs nothing this platform could lack.
    static const bool supported = true;
    return supported;
}
