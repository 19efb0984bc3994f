/*
 * Converts stream formats, components, channel layouts, parameters and MIDI mappings to keyed
 * dictionaries and back. A saver fills a fresh dictionary and moves it into out at the end; its
 * restorer reads the same keys, so the key strings must stay equal in both. Larger forms reuse
 * smaller ones: a component contains the description keys, and a mapping list holds one dictionary
 * per mapping plus the component of its unit. Several restorers write straight into the caller's
 * object, so a failure can leave it partly updated.
 */
#include "engine/utility/CAPropertyListForms.h"

#include "engine/utility/CFArrayWrapper.h"
#include "engine/utility/CFDictionaryWrapper.h"

#include <vector>

using korvo::Status;
using korvo::core::Array;
using korvo::core::Dictionary;
using korvo::core::MutableArray;
using korvo::core::MutableDictionary;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
using korvo::core::valueCast;
namespace status = korvo::status;

namespace {

// The value as a dictionary, or null.
Dictionary* asDictionary(const Value* plist)
{
    // The const is dropped to suit the wrapper's parameter; the restorers that call this only read
    // through the result.
    return valueCast<Dictionary>(const_cast<Value*>(plist));
}

Ref<MutableDictionary> newDictionary() { return MutableDictionary::create(); }

} // namespace

// ---------------------------------------------------------------------------
// Stream format

Status SaveStreamFormat(const CAStreamBasicDescription& format, DictionaryRef& out)
{
    Ref<MutableDictionary> dict = newDictionary();
    CFDictionaryWrapper w(dict.get(), false, true);
    // The setters run in this order and the first refusal ends the save, with out still holding
    // its former value.
    if (!w.SetFloat64("sample rate", format.mSampleRate) || !w.SetUInt32("format", format.mFormatID) ||
        !w.SetUInt32("format flags", format.mFormatFlags) || !w.SetUInt32("packet bytes", format.mBytesPerPacket) ||
        !w.SetUInt32("frame packets", format.mFramesPerPacket) || !w.SetUInt32("frame bytes", format.mBytesPerFrame) ||
        !w.SetUInt32("frame channels", format.mChannelsPerFrame) ||
        !w.SetUInt32("channel bits", format.mBitsPerChannel))
        return status::badArgument;
    out = std::move(dict);
    return status::ok;
}

Status RestoreStreamFormat(CAStreamBasicDescription& format, const Value* plist)
{
    Dictionary* dict = asDictionary(plist);
    if (!dict)
        return status::badArgument;
    CFDictionaryWrapper w(dict, false, false);
    // Fields are filled one by one in the caller's format. If the getter for "frame bytes" answers
    // false, the five fields before it already hold stored values, while the channel count and bit
    // depth keep their old ones.
    if (!w.GetFloat64("sample rate", format.mSampleRate) || !w.GetUInt32("format", format.mFormatID) ||
        !w.GetUInt32("format flags", format.mFormatFlags) || !w.GetUInt32("packet bytes", format.mBytesPerPacket) ||
        !w.GetUInt32("frame packets", format.mFramesPerPacket) || !w.GetUInt32("frame bytes", format.mBytesPerFrame) ||
        !w.GetUInt32("frame channels", format.mChannelsPerFrame) ||
        !w.GetUInt32("channel bits", format.mBitsPerChannel))
        return status::badArgument;
    return status::ok;
}

// ---------------------------------------------------------------------------
// Components

namespace {

// Shared by SaveComponentDescription and SaveComponent, so RestoreComponentDescription can read
// either form and simply ignores the extra "name" key.
bool writeDescription(CFDictionaryWrapper& w, const CAComponentDescription& d)
{
    return w.SetUInt32("type", d.componentType) && w.SetUInt32("subtype", d.componentSubType) &&
           w.SetUInt32("manufacturer", d.componentManufacturer);
}

} // namespace

Status SaveComponentDescription(const CAComponentDescription& description, DictionaryRef& out)
{
    Ref<MutableDictionary> dict = newDictionary();
    CFDictionaryWrapper w(dict.get(), false, true);
    if (!writeDescription(w, description))
        return status::badArgument;
    out = std::move(dict);
    return status::ok;
}

Status RestoreComponentDescription(CAComponentDescription& description, const Value* plist)
{
    Dictionary* dict = asDictionary(plist);
    if (!dict)
        return status::badArgument;
    CFDictionaryWrapper w(dict, false, false);
    if (!w.GetUInt32("type", description.componentType) || !w.GetUInt32("subtype", description.componentSubType) ||
        !w.GetUInt32("manufacturer", description.componentManufacturer))
        return status::badArgument;
    // The flags and mask are not among the saved keys, so they are reset here instead of keeping
    // whatever the caller's description held.
    description.componentFlags = 0;
    description.componentFlagsMask = 0;
    return status::ok;
}

Status SaveComponent(CAComponent& component, DictionaryRef& out)
{
    component.LoadNames();
    Ref<MutableDictionary> dict = newDictionary();
    CFDictionaryWrapper w(dict.get(), false, true);
    if (!writeDescription(w, component.Desc()))
        return status::badArgument;
    // The name is optional: a null one leaves the key out, but a name that cannot be stored fails
    // the save.
    if (String* name = component.GetCompName(); name && !w.SetString("name", name))
        return status::badArgument;
    out = std::move(dict);
    return status::ok;
}

Status RestoreComponent(CAComponent& component, const Value* plist)
{
    // Works on a copy, so a dictionary that cannot be read leaves component as it was.
    CAComponentDescription description = component.Desc();
    if (RestoreComponentDescription(description, plist) != status::ok)
        return status::badArgument;
    // The names go; the stored description finds the registered component.
    component = CAComponent(description, nullptr);
    return status::ok;
}

// ---------------------------------------------------------------------------
// Channel layout

Status SaveChannelLayout(const CAAudioChannelLayout& layout, DictionaryRef& out)
{
    Ref<MutableDictionary> dict = newDictionary();
    CFDictionaryWrapper w(dict.get(), false, true);
    const korvo::ChannelLayout* block = layout.GetLayout();
    // A layout without a block is saved as tag 0 with neither bitmap nor descriptions, and comes
    // back as a bare header.
    const korvo::ChannelLayoutTag tag = block ? block->tag : 0;
    const std::uint32_t bitmap = block ? block->bitmap : 0;
    const std::uint32_t count = block ? block->descriptionCount : 0;
    if (!w.SetUInt32("acl tag", tag))
        return status::badArgument;
    // A zero bitmap is left out; RestoreChannelLayout puts 0 back when the key is absent.
    if (bitmap != 0 && !w.SetUInt32("chan bitmap", bitmap))
        return status::badArgument;
    if (count > 0) {
        Ref<MutableArray> descriptions = MutableArray::create();
        // block cannot be null here, because count is 0 without one.
        for (const korvo::ChannelDescription& d : block->descriptionSpan()) {
            Ref<MutableDictionary> entry = newDictionary();
            CFDictionaryWrapper e(entry.get(), false, true);
            if (!e.SetUInt32("label", d.label) || !e.SetUInt32("flags", d.flags) ||
                !e.SetFloat32("coords 0", d.coordinates[0]) || !e.SetFloat32("coords 1", d.coordinates[1]) ||
                !e.SetFloat32("coords 2", d.coordinates[2]))
                return status::badArgument;
            // The entry is complete before it is moved into the list; e works on a plain pointer
            // to it and is not used afterwards.
            descriptions->append(std::move(entry));
        }
        if (!w.SetArray("descriptions", descriptions.get()))
            return status::badArgument;
    }
    out = std::move(dict);
    return status::ok;
}

Status RestoreChannelLayout(CAAudioChannelLayout& layout, const Value* plist)
{
    Dictionary* dict = asDictionary(plist);
    if (!dict)
        return status::badArgument;
    CFDictionaryWrapper w(dict, false, false);
    Array* descriptions = nullptr;
    // A missing list is no error, since a layout may consist of a tag or bitmap alone. It counts
    // as zero descriptions.
    if (!w.GetArray("descriptions", descriptions))
        descriptions = nullptr;
    const auto n = static_cast<std::uint32_t>(descriptions ? descriptions->count() : 0);

    // Aligned room for the 12-byte header and n descriptions.
    std::vector<korvo::ChannelDescription> storage(n + 1);
    // The spare element means that even with n = 0 there is storage behind this pointer for the
    // header.
    auto* block = reinterpret_cast<korvo::ChannelLayout*>(storage.data());
    if (!w.GetUInt32("acl tag", block->tag))
        return status::badArgument;
    block->bitmap = 0;
    // Absent and unreadable differ: without the key the bitmap stays 0, but a key whose value
    // cannot be read as an integer fails the restore.
    if (w.HasKey("chan bitmap") && !w.GetUInt32("chan bitmap", block->bitmap))
        return status::badArgument;
    // descriptionSpan() takes no length argument, so the count has to be in the block before the
    // loop indexes through it.
    block->descriptionCount = n;

    // Without a list, n is 0 and this wrapper around null is never queried.
    CFArrayWrapper list(descriptions, false, false);
    for (std::uint32_t i = 0; i < n; ++i) {
        Dictionary* entry = nullptr;
        if (!list.GetDictionary(i, entry))
            return status::badArgument;
        CFDictionaryWrapper e(entry, false, false);
        korvo::ChannelDescription& d = block->descriptionSpan()[i];
        if (!e.GetUInt32("label", d.label) || !e.GetUInt32("flags", d.flags) ||
            !e.GetFloat32("coords 0", d.coordinates[0]) || !e.GetFloat32("coords 1", d.coordinates[1]) ||
            !e.GetFloat32("coords 2", d.coordinates[2]))
            return status::badArgument;
    }
    // Reached only when every entry was read, so a failure above leaves layout untouched. The
    // block lives in storage, which is freed on return, so the pointer is good only during this
    // call.
    layout.SetLayout(block);
    return status::ok;
}

// ---------------------------------------------------------------------------
// Parameters and MIDI mappings

Status SaveAudioUnitParameter(const AudioUnitParameter& parameter, DictionaryRef& out)
{
    Ref<MutableDictionary> dict = newDictionary();
    CFDictionaryWrapper w(dict.get(), false, true);
    w.SetUInt32("scope", static_cast<std::uint32_t>(parameter.mScope));
    w.SetUInt32("element ID", parameter.mElement);
    w.SetUInt32("paramID", parameter.mParameterID);
    out = std::move(dict);
    return status::ok;
}

Status RestoreAudioUnitParameter(AudioUnitParameter& parameter, const Value* plist)
{
    Dictionary* dict = asDictionary(plist);
    if (!dict)
        return status::badArgument;
    CFDictionaryWrapper w(dict, false, false);
    // The scope is read into a plain integer and cast, mirroring the cast in
    // SaveAudioUnitParameter. If this key fails, parameter is unchanged; if a later one fails, the
    // new scope has already been written.
    std::uint32_t scope = 0;
    if (!w.GetUInt32("scope", scope))
        return status::badArgument;
    parameter.mScope = static_cast<AudioUnitScope>(scope);
    if (!w.GetUInt32("element ID", parameter.mElement) || !w.GetUInt32("paramID", parameter.mParameterID))
        return status::badArgument;
    return status::ok;
}

void SaveParameterMIDIMapping(const korvo::au::ParameterMIDIMapping& mapping, DictionaryRef& out)
{
    Ref<MutableDictionary> dict = newDictionary();
    CFDictionaryWrapper w(dict.get(), false, true);
    w.SetUInt32("scope", mapping.scope);
    w.SetUInt32("element ID", mapping.element);
    w.SetUInt32("paramID", mapping.parameterID);
    w.SetUInt32("flags", mapping.flags);
    w.SetFloat32("sub min", mapping.subRangeMin);
    w.SetFloat32("sub max", mapping.subRangeMax);
    // The two MIDI bytes are widened to 32-bit values: a status of 0x90 is stored as 144.
    w.SetUInt32("midi status byte", mapping.status);
    w.SetUInt32("midi data1 byte", mapping.data1);
    out = std::move(dict);
}

void RestoreParameterMIDIMapping(korvo::au::ParameterMIDIMapping& mapping, const Dictionary* dict)
{
    if (!dict)
        return;
    CFDictionaryWrapper w(const_cast<Dictionary*>(dict), false, false);
    // Reading stops at the first key that fails, and with no status returned the caller is not
    // told. Fields already read keep their new values, the others what mapping held before.
    if (!w.GetUInt32("scope", mapping.scope) || !w.GetUInt32("element ID", mapping.element) ||
        !w.GetUInt32("paramID", mapping.parameterID) || !w.GetUInt32("flags", mapping.flags) ||
        !w.GetFloat32("sub min", mapping.subRangeMin) || !w.GetFloat32("sub max", mapping.subRangeMax))
        return;
    // The getter fills 32 bits, so each byte passes through this local and the cast keeps the low
    // 8 bits: 144 comes back as 0x90, and a stored 400 would also give 144.
    std::uint32_t byte = 0;
    if (!w.GetUInt32("midi status byte", byte))
        return;
    mapping.status = static_cast<std::uint8_t>(byte);
    // The last key is optional in effect: without it, data1 keeps its previous value while
    // everything before it has been restored.
    if (w.GetUInt32("midi data1 byte", byte))
        mapping.data1 = static_cast<std::uint8_t>(byte);
}

void SaveParameterMIDIMappings(AudioUnit unit, const korvo::au::ParameterMIDIMapping* maps, std::uint32_t count,
                               DictionaryRef& out, const String* name)
{
    // Cleared first, so that empty input answers null and not a dictionary left from an earlier
    // call.
    out = nullptr;
    if (count == 0 || !maps)
        return;
    Ref<MutableArray> list = MutableArray::create();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Only the mapping record is stored; nothing beside it.
        korvo::au::ParameterMIDIMapping mapping = maps[i];
        DictionaryRef entry;
        SaveParameterMIDIMapping(mapping, entry);
        list->append(std::move(entry));
    }
    // Only "param maps" is read back by RestoreParameterMIDIMappings and
    // CountParameterMIDIMappings; the unit, name and version merely accompany it.
    Ref<MutableDictionary> dict = newDictionary();
    CFDictionaryWrapper w(dict.get(), false, true);
    w.SetArray("param maps", list.get());
    CAComponent component(unit);
    DictionaryRef unitDict;
    // The unit is optional: if its component cannot be saved, the key is left out and the mappings
    // are still delivered.
    if (SaveComponent(component, unitDict) == status::ok)
        w.SetDictionary("unit", unitDict.get());
    // Declared outside the if so that the created string stays alive until SetString has used the
    // plain pointer to it.
    Ref<String> untitled;
    if (!name)
        untitled = String::create("Untitled");
    w.SetString("name", const_cast<String*>(name ? name : untitled.get()));
    w.SetUInt32("version", 1);
    out = std::move(dict);
}

void RestoreParameterMIDIMappings(const Dictionary* dict, korvo::au::ParameterMIDIMapping* out,
                                  std::uint32_t maxCount)
{
    if (!dict || !out)
        return;
    CFDictionaryWrapper w(const_cast<Dictionary*>(dict), false, false);
    Array* list = nullptr;
    if (!w.GetArray("param maps", list))
        return;
    CFArrayWrapper entries(list, false, false);
    const auto n = static_cast<std::uint32_t>(list->count());
    // Bounded by both counts: with 5 stored and maxCount 3, slots 0 to 2 are written; with 2
    // stored, slot 2 keeps its contents. An entry that is not a dictionary ends the loop, and the
    // slots before it stay filled.
    for (std::uint32_t i = 0; i < n && i < maxCount; ++i) {
        Dictionary* entry = nullptr;
        if (!entries.GetDictionary(i, entry))
            return;
        // A fresh mapping for each entry keeps values of the preceding entry, or old contents of
        // out[i], from showing through where keys are missing.
        korvo::au::ParameterMIDIMapping mapping{};
        RestoreParameterMIDIMapping(mapping, entry);
        out[i] = mapping;
    }
}

// Counts list entries without looking inside them, so the result is the upper bound for what
// RestoreParameterMIDIMappings writes and a fitting size for its array. A null dictionary and a
// missing list both give 0.
std::uint32_t CountParameterMIDIMappings(const Dictionary* dict)
{
    if (!dict)
        return 0;
    CFDictionaryWrapper w(const_cast<Dictionary*>(dict), false, false);
    Array* list = nullptr;
    if (!w.GetArray("param maps", list))
        return 0;
    return static_cast<std::uint32_t>(list->count());
}
