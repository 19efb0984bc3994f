/*
 * Gives audio components display names and an ordering, finds the catalogue entry that matches a
 * live audio unit, and builds the menus of effects that fit a slot in a strip. For a menu, the
 * channel counts on both sides of the slot are worked out first, then the catalogue is asked for
 * lists with those counts, and each list is filed under a localised channel label. The same labels
 * can be turned back into counts. Lookups use the catalogue passed in, or the application's when
 * none is given.
 */
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"

#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "engine/CAESession.h"
#include "engine/CAEffectStripBase.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/app/Localization.h"
#include "platform/core/Log.h"

#include <QString>

#include <array>

namespace {

// Reduces the comparison to -1, 0 or 1, so callers can rely on those exact values. Case is ignored
// by Unicode rules, without regard to the user's locale.
int caseInsensitiveCompare(const std::string& a, const std::string& b)
{
    const int r = QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace

KRVComponentWrapper::KRVComponentWrapper(const CAComponent& component, bool hasCustomView)
    : mComponent(component), mHasCustomView(hasCustomView)
{
    // Names are loaded into the wrapper's own component up front, before name() and manufacturer()
    // read them.
    mComponent.LoadNames();
}

// Tries the audio unit name, then the component name, then a localised placeholder, treating an
// empty string like a missing one, so a menu entry is not left blank by an empty name.
std::string KRVComponentWrapper::name() const
{
    if (const auto* s = mComponent.GetAUName(); s && !s->empty())
        return s->utf8();
    if (const auto* s = mComponent.GetCompName(); s && !s->empty())
        return s->utf8();
    return korvo::app::localizedString("Unnamed Audio Unit");
}

std::string KRVComponentWrapper::manufacturer() const
{
    if (const auto* s = mComponent.GetManufacturerName(); s && !s->empty())
        return s->utf8();
    return korvo::app::localizedString("Unknown Manufacturer");
}

// Orders by description(), so 0 means the descriptions match apart from case, not that both wrap
// the same component.
int KRVComponentWrapper::compare(const KRVComponentWrapper& other) const
{
    return caseInsensitiveCompare(description(), other.description());
}

int KRVComponentWrapper::compareManufacturers(const KRVComponentWrapper& other) const
{
    return caseInsensitiveCompare(manufacturer(), other.manufacturer());
}

bool KRVComponentWrapper::supportsMIDI() const
{
    // Decided by the component type alone; the unit is not opened or asked.
    const OSType type = mComponent.Desc().componentType;
    return type == componentType::musicEffect || type == componentType::musicDevice;
}

// The action must fit after "Korvo cannot": "open" with a unit named Reverb gives: Korvo cannot
// open "Reverb" because an error has occurred.
void KRVComponentWrapper::handleComponentError(korvo::Status status, const std::string& action) const
{
    // The names are inserted as text; the composed message is then looked up as a whole.
    const std::string message =
        korvo::app::localizedString("Korvo cannot " + action + " \"" + name() + "\" because an error has occurred.");
    RunAlert(message, "Result Code: " + std::to_string(long(status)), korvo::app::localizedString("OK"));
}

// ---------------------------------------------------------------------------
// InsertEffect

InsertEffect::InsertEffect(const CAComponent& component, bool inputSideChains, bool outputSideChains,
                           bool hasCustomView)
    : KRVComponentWrapper(component, hasCustomView), mSideChainsSupportedForInput(inputSideChains),
      mSideChainsSupportedForOutput(outputSideChains)
{
}

namespace {

const InsertEffectManager* catalogueOrApplication(const InsertEffectManager* catalogue)
{
    if (catalogue)
        return catalogue;
    // The result is a plain pointer that gives the caller no ownership, and it can be null, so
    // callers check it before use.
    return InsertEffectManager::applicationCatalogue().get();
}

} // namespace

// Identifies a live unit by manufacturer, name and channel counts, then asks the catalogue list
// that belongs to its component type. Without a catalogue or a valid unit the result is null.
std::shared_ptr<InsertEffect> InsertEffect::insertEffectFromAudioUnit(const CAAudioUnit& unit,
                                                                      const InsertEffectManager* catalogue)
{
    catalogue = catalogueOrApplication(catalogue);
    if (!catalogue || !unit.IsValid())
        return nullptr;
    CAComponent component = unit.Comp();
    component.LoadNames();
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    // A failed query counts as 0 channels, so the lookup still runs with a defined value. Only
    // element 0 of each scope is asked.
    if (unit.GetNumberChannels(korvo::au::Scope::input, 0, &in) != korvo::status::ok)
        in = 0;
    if (unit.GetNumberChannels(korvo::au::Scope::output, 0, &out) != korvo::status::ok)
        out = 0;
    // A temporary wrapper supplies the names so that the placeholders for unnamed units and makers
    // apply here as well.
    const KRVComponentWrapper names(component);
    const std::string manufacturer = names.manufacturer();
    const std::string name = names.name();
    const CAComponentDescription& d = component.Desc();
    if (d.componentType == componentType::formatConverter) {
        // Splitters and mergers share the format converter type with ordinary converters, so the
        // subtype decides which of the two lists is searched.
        if (d.componentSubType == korvo::fourcc("splt") || d.componentSubType == korvo::fourcc("merg"))
            return catalogue->sidechainWithName(name, manufacturer, long(in), long(out));
        return catalogue->converterWithName(name, manufacturer, long(in), long(out));
    }
    if (d.componentType == componentType::panner)
        return catalogue->pannerWithName(name, manufacturer, long(in), long(out));
    return catalogue->effectWithName(name, manufacturer, long(in), long(out));
}

// Finds the channel counts an effect in slot index must fit: what arrives from before it and what
// the next insert takes. The effect now in the slot is not consulted. A failed query leaves the
// caller's value untouched, so both counts need initial values. The result is true for the first
// slot and for a slot with nothing after it, and false for a null strip.
bool InsertEffect::nameTreeHelper(long index, const CAEffectStripBase* strip, long* inputCount, long* outputCount)
{
    if (!strip)
        return false;
    // The first slot has no insert before it, so its input is the strip's source.
    if (index == 0) {
        std::uint32_t channels = 0;
        if (strip->GetSourceNumberChannels(&channels) == korvo::status::ok && inputCount)
            *inputCount = long(channels);
    } else {
        const CAAudioUnit* previous = index > 0 ? strip->GetInsert(std::uint32_t(index - 1)) : nullptr;
        std::uint32_t channels = 0;
        if (!previous || !previous->IsValid())
            korvo::core::systemLogText("Error creating effects tree: previous effect does not have valid audio unit");
        else if (previous->GetNumberChannels(korvo::au::Scope::output, 0, &channels) == korvo::status::ok &&
                 inputCount)
            *inputCount = long(channels);
    }
    const std::uint32_t insertCount = strip->GetNumberInserts();
    // The index >= -1 test keeps index + 1 from being negative before the unsigned cast. With
    // three inserts, index 1 has a next one (3 > 2) and index 2 has none (3 > 3 fails).
    const bool hasNext = insertCount > 0 && index >= -1 && std::uint64_t(insertCount) > std::uint64_t(index + 1);
    if (hasNext) {
        const CAAudioUnit* next = strip->GetInsert(std::uint32_t(index + 1));
        std::uint32_t channels = 0;
        if (!next || !next->IsValid())
            korvo::core::systemLogText("Error creating effects tree: next effect does not have valid audio unit");
        else if (next->GetNumberChannels(korvo::au::Scope::input, 0, &channels) == korvo::status::ok && outputCount)
            *outputCount = long(channels);
    } else if (outputCount && strip->GetSession()) {
        *outputCount = long(strip->GetSession()->GetMaxChannels());
    }
    return index == 0 || !hasNext;
}

namespace {

using ListGetter = const ManufacturerMap* (InsertEffectManager::*)(long, long) const;

// Adds up to two entries, with the getter choosing the kind of effect. For 1 in and 2 out with
// addSameCount set, these are "Mono" from getter(1, 1) and "Mono -> Stereo" from getter(1, 2). A
// null list adds no entry.
void addNameTree(NameTree& tree, long in, long out, bool addSameCount, const InsertEffectManager& catalogue,
                 ListGetter getter)
{
    // Equal counts are handled here even without addSameCount, as the block below covers only
    // differing ones.
    if (addSameCount || in == out) {
        if (const ManufacturerMap* same = (catalogue.*getter)(in, in))
            tree[InsertEffect::localizedStringForInputs(in, in)] = same;
    }
    if (in != out) {
        if (const ManufacturerMap* pair = (catalogue.*getter)(in, out))
            tree[InsertEffect::localizedStringForInputs(in, out)] = pair;
    }
}

// Common path of the four menu builders. A missing strip or catalogue gives an empty tree.
NameTree nameTreeFor(long index, const CAEffectStripBase* strip, const InsertEffectManager* catalogue,
                     ListGetter getter)
{
    NameTree tree;
    catalogue = catalogueOrApplication(catalogue);
    if (!strip || !catalogue)
        return tree;
    // Zeroed because nameTreeHelper leaves a count alone when it cannot determine it.
    long in = 0;
    long out = 0;
    // Must run before the tree is built, since it fills in both counts as well as returning the
    // flag.
    const bool addSameCount = InsertEffect::nameTreeHelper(index, strip, &in, &out);
    addNameTree(tree, in, out, addSameCount, *catalogue, getter);
    return tree;
}

} // namespace

// This and the three functions after it differ only in the catalogue getter they pass on; the tree
// is extended, and an entry with the same label is replaced.
void InsertEffect::addEffectsNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                                  const InsertEffectManager& catalogue)
{
    addNameTree(tree, in, out, addSameCount, catalogue, &InsertEffectManager::effectsHeirarchicalListWithInChannels);
}

void InsertEffect::addConverterNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                                    const InsertEffectManager& catalogue)
{
    addNameTree(tree, in, out, addSameCount, catalogue,
                &InsertEffectManager::converterHeirarchicalListWithInChannels);
}

void InsertEffect::addPannerNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                                 const InsertEffectManager& catalogue)
{
    addNameTree(tree, in, out, addSameCount, catalogue, &InsertEffectManager::pannerHeirarchicalListWithInChannels);
}

void InsertEffect::addSidechainNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                                    const InsertEffectManager& catalogue)
{
    addNameTree(tree, in, out, addSameCount, catalogue,
                &InsertEffectManager::sidechainHeirarchicalListWithInChannels);
}

NameTree InsertEffect::insertEffectsNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                             const InsertEffectManager* catalogue)
{
    return nameTreeFor(index, strip, catalogue, &InsertEffectManager::effectsHeirarchicalListWithInChannels);
}

NameTree InsertEffect::pannerNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                      const InsertEffectManager* catalogue)
{
    return nameTreeFor(index, strip, catalogue, &InsertEffectManager::pannerHeirarchicalListWithInChannels);
}

NameTree InsertEffect::converterNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                         const InsertEffectManager* catalogue)
{
    return nameTreeFor(index, strip, catalogue, &InsertEffectManager::converterHeirarchicalListWithInChannels);
}

std::optional<NameTree> InsertEffect::sidechainNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                                        bool isOutputTrack,
                                                                        const InsertEffectManager* catalogue)
{
    // No value means side chains do not apply to an output track, which differs from an empty
    // tree, where nothing was found.
    if (isOutputTrack)
        return std::nullopt;
    return nameTreeFor(index, strip, catalogue, &InsertEffectManager::sidechainHeirarchicalListWithInChannels);
}

// --- Channel-configuration labels

namespace {

// Entry k is the label for k + 1 channels, and the text doubles as the localisation key.
// Reordering would shift counts, and rewording would miss the translations.
constexpr std::array<const char*, 8> kChannelLabels{"Mono",      "Stereo",    "3 Channel", "4 Channel",
                                                    "5 Channel", "6 Channel", "7 Channel", "8 Channel"};
// Used both to build the pair's lookup key and to split a localised label, so a translated pair
// must keep this exact separator to be decodable.
constexpr std::string_view kLabelSeparator = " -> ";

bool hasLabel(long count) { return count >= 1 && count <= long(kChannelLabels.size()); }

// Returns at least one part, even for empty text, so callers may read parts[0] unchecked. The
// parts are views into the text and must not outlive it.
std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        // Resumes behind the whole separator, so none of its characters end up in the next part.
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The count 1..8 whose localised label is the text, or 0.
long countOfLabel(std::string_view text)
{
    for (std::size_t k = 0; k < kChannelLabels.size(); ++k) {
        // Compares with the current translation, so a label made under another language may not be
        // recognised. Returning k + 1 leaves 0 free to mean no match.
        if (korvo::app::localizedString(kChannelLabels[k]) == text)
            return long(k + 1);
    }
    return 0;
}

} // namespace

// (2, 2) gives the "Stereo" label and (1, 2) the pair's; a count outside 1 to 8 on either side,
// such as (0, 2), gives an empty string.
std::string InsertEffect::localizedStringForInputs(long in, long out)
{
    if (!hasLabel(in) || !hasLabel(out))
        return {};
    if (in == out)
        return korvo::app::localizedString(kChannelLabels[std::size_t(in - 1)]);
    // The pair is looked up as a whole ("Mono -> Stereo").
    return korvo::app::localizedString(std::string(kChannelLabels[std::size_t(in - 1)]) +
                                       std::string(kLabelSeparator) + kChannelLabels[std::size_t(out - 1)]);
}

// Turns a key such as "1-2" into the label for 1 in and 2 out; "2" alone stands for 2 in and 2
// out. Parts after the second are ignored.
std::string InsertEffect::localizedStringForKey(std::string_view key)
{
    const std::vector<std::string_view> parts = splitAt(key, "-");
    auto number = [](std::string_view t) {
        long v = 0;
        for (char c : t) {
            // The limit is tested before multiplying, so the value stays at or below 10009 and
            // cannot overflow. A bad character or too many digits gives 0, which has no label.
            if (c < '0' || c > '9' || v > 1000)
                return 0L;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    const long in = number(parts[0]);
    const long out = parts.size() > 1 ? number(parts[1]) : in;
    return localizedStringForInputs(in, out);
}

// Reverse of localizedStringForInputs: "Mono -> Stereo" sets 1 and 2, while "Stereo" sets both to
// 2. Unrecognised halves leave their target unchanged, and null targets are skipped.
void InsertEffect::decodeInputs(long* in, long* out, std::string_view label)
{
    const std::vector<std::string_view> parts = splitAt(label, kLabelSeparator);
    const long first = countOfLabel(parts[0]);
    if (first && in)
        *in = first;
    // When a second half is present but unknown, out keeps its value and does not take over the
    // first count.
    if (parts.size() >= 2) {
        if (const long second = countOfLabel(parts[1]); second && out)
            *out = second;
    } else if (first && out) {
        *out = first;
    }
}

// One recognised half is enough, so a valid text does not guarantee that decodeInputs sets both
// counts.
bool InsertEffect::isValidInputOutputString(std::string_view text)
{
    const std::vector<std::string_view> parts = splitAt(text, kLabelSeparator);
    return countOfLabel(parts[0]) != 0 || (parts.size() > 1 && countOfLabel(parts[1]) != 0);
}

// ---------------------------------------------------------------------------
// Generators and instruments

std::shared_ptr<AUSource> AUSource::AUSourceWithComponent(const CAComponent& component, bool hasCustomView)
{
    return std::make_shared<AUSource>(component, hasCustomView);
}

std::shared_ptr<MusicDevice> MusicDevice::musicDeviceWithComponent(const CAComponent& component, bool hasCustomView)
{
    return std::make_shared<MusicDevice>(component, hasCustomView);
}

// Asks for one specific instrument by type, subtype and manufacturer, and returns null when that
// component is not valid, so callers must check the result.
std::shared_ptr<MusicDevice> MusicDevice::defaultMusicDevice()
{
    const CAComponent component(componentType::musicDevice, korvo::fourcc("dls "), korvo::fourcc("nrva"));
    if (!component.IsValid())
        return nullptr;
    return musicDeviceWithComponent(component, true);
}

bool MusicDevice::isEqual(const KRVComponentWrapper& other) const
{
    // An object that is not an AUSource is unequal whatever its description. Otherwise
    // descriptions are compared ignoring case, so two distinct components with the same
    // description count as equal.
    return dynamic_cast<const AUSource*>(&other) != nullptr && compare(other) == 0;
}
