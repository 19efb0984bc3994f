#pragma once
// The entries that stand for a unit wherever a user picks one: a component with
// its display names and its custom-view flag, ordered by name without regard to
// case. InsertEffect is an insert-slot entry (with its side-chain abilities and
// the menus of a slot), AUSource a generator entry, MusicDevice an instrument
// entry. The catalogue (InsertEffectManager) files them; entries are shared by
// reference count and never change after they are made.
//
//   auto entry = std::make_shared<InsertEffect>(component, false, true, false);
//   entry->effectName();                                  // "Reverb", or the full name
//   InsertEffect::localizedStringForInputs(1, 2);          // the localised "Mono -> Stereo"
//   NameTree tree = InsertEffect::insertEffectsNameTreeForEffectAtIndex(0, strip);
//   for (const auto& [label, makers] : tree) ...          // makers: manufacturer -> entries
//
// Threads. An entry loads its names when it is made, so a finished entry may be
// read from any thread. The name trees and insertEffectFromAudioUnit read the
// engine strip and the catalogue: main thread only.

#include "engine/utility/CAComponent.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CAAudioUnit;
class CAEffectStripBase;
class InsertEffect;
class InsertEffectManager;

class KRVComponentWrapper {
public:
    explicit KRVComponentWrapper(const CAComponent& component, bool hasCustomView = false);
    virtual ~KRVComponentWrapper() = default;
    KRVComponentWrapper(const KRVComponentWrapper&) = delete;
    KRVComponentWrapper& operator=(const KRVComponentWrapper&) = delete;

    // The unit's name, else the component's full name, else the localised
    // "Unnamed Audio Unit".
    std::string name() const;
    std::string description() const { return name(); }
    // The manufacturer's name, else the localised "Unknown Manufacturer".
    std::string manufacturer() const;
    // Case-insensitive order of the names (-1, 0, 1).
    int compare(const KRVComponentWrapper& other) const;
    int compareManufacturers(const KRVComponentWrapper& other) const;
    // The names compare as the same.
    virtual bool isEqual(const KRVComponentWrapper& other) const { return compare(other) == 0; }

    const CAComponent& component() const { return mComponent; }
    bool hasCustomView() const { return mHasCustomView; }
    // Music effects and instruments take MIDI.
    bool supportsMIDI() const;
    // Tells the user that an action on the unit failed ("open the audio unit").
    void handleComponentError(korvo::Status status, const std::string& action) const;

private:
    CAComponent mComponent; // names loaded at construction
    bool mHasCustomView = false;
};

// Manufacturer name -> the entries of that manufacturer, sorted by name.
using InsertEffectList = std::vector<std::shared_ptr<InsertEffect>>;
using ManufacturerMap = std::map<std::string, InsertEffectList>;
// Channel-pair key ("1-2": one input, two outputs) -> manufacturers.
using InsertCatalogue = std::map<std::string, ManufacturerMap>;
// Channel-configuration label ("Mono -> Stereo") -> the catalogue's own
// manufacturer map for that key (not a copy: it lives as long as the catalogue).
using NameTree = std::map<std::string, const ManufacturerMap*>;

class InsertEffect : public KRVComponentWrapper {
public:
    InsertEffect(const CAComponent& component, bool inputSideChains, bool outputSideChains, bool hasCustomView);

    std::string effectName() const { return name(); }
    bool supportsInputSideChains() const { return mSideChainsSupportedForInput; }
    bool supportsOutputSideChains() const { return mSideChainsSupportedForOutput; }

    // The catalogue entry of a running insert unit (looked up by kind, name,
    // manufacturer and the channel counts of its elements 0), or null. The
    // catalogue is the application's one unless another is given.
    static std::shared_ptr<InsertEffect> insertEffectFromAudioUnit(const CAAudioUnit& unit,
                                                                   const InsertEffectManager* catalogue = nullptr);

    // The menu of insert slot `index` of a track's effect strip: each list of
    // the kind whose channel counts fit between the slot's neighbours, under
    // its channel-configuration label. Empty without strip or catalogue. A
    // track's output strip offers no side-chain units.
    static NameTree insertEffectsNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                          const InsertEffectManager* catalogue = nullptr);
    static NameTree pannerNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                   const InsertEffectManager* catalogue = nullptr);
    static NameTree converterNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                      const InsertEffectManager* catalogue = nullptr);
    static std::optional<NameTree> sidechainNameTreeForEffectAtIndex(long index, const CAEffectStripBase* strip,
                                                                     bool isOutputTrack,
                                                                     const InsertEffectManager* catalogue = nullptr);

    // The channel counts entering and leaving slot `index`: in from the strip's
    // source (slot 0) or the previous insert's output; out from the next
    // insert's input, or for the last slot the widest output bus of the session.
    // A neighbour without unit is logged and leaves its count as it was.
    // Answers whether same-count items are offered (first or last slot).
    static bool nameTreeHelper(long index, const CAEffectStripBase* strip, long* inputCount, long* outputCount);

    // Fill a name tree from one kind of the catalogue: the a-a list (when
    // addSameCount or a == b) and the a-b list (when a != b), where they exist.
    static void addEffectsNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                               const InsertEffectManager& catalogue);
    static void addConverterNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                                 const InsertEffectManager& catalogue);
    static void addPannerNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                              const InsertEffectManager& catalogue);
    static void addSidechainNameTreeInDictionary(NameTree& tree, long in, long out, bool addSameCount,
                                                 const InsertEffectManager& catalogue);

    // Channel-configuration labels: "Stereo" for 2 -> 2, "Mono -> Stereo" for
    // 1 -> 2 (each localised). Counts outside 1..8 have no label (empty text).
    static std::string localizedStringForInputs(long in, long out);
    // The label of a catalogue key ("1-2"; one part means in == out).
    static std::string localizedStringForKey(std::string_view key);
    // Reads a label back into the counts; a part that matches no label leaves
    // its count as it was; one part sets both counts.
    static void decodeInputs(long* in, long* out, std::string_view label);
    // The first part of the text, or its second part, is a channel label.
    static bool isValidInputOutputString(std::string_view text);

private:
    bool mSideChainsSupportedForInput = false;
    bool mSideChainsSupportedForOutput = false;
};

class AUSource : public KRVComponentWrapper {
public:
    using KRVComponentWrapper::KRVComponentWrapper;
    static std::shared_ptr<AUSource> AUSourceWithComponent(const CAComponent& component, bool hasCustomView);
    std::string deviceName() const { return name(); }
};

class MusicDevice : public AUSource {
public:
    using AUSource::AUSource;
    static std::shared_ptr<MusicDevice> musicDeviceWithComponent(const CAComponent& component, bool hasCustomView);
    // The first installed General MIDI instrument ('aumu' 'dls ' 'nrva'); null when there is none.
    static std::shared_ptr<MusicDevice> defaultMusicDevice();
    // The other entry is a generator or instrument entry of the same name.
    bool isEqual(const KRVComponentWrapper& other) const override;
};
