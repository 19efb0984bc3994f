#pragma once
// The look of one console: the sections of each kind of strip and their
// first heights, the spacing and titles of bus views, the console background,
// the bus outline and the colours of each bus group. The control pictures are
// not here: each drawn element reads its own skin list (KRVImagePseudoView).
//
//   auto skin = KRVSkin::defaultSkin();          // built in, coloured by the default scheme
//   auto strip = skin->sectionInfoListForGroup(KRVSkin::audioGroup);
//   Color fill = *skin->colorForGroup(KRVSkin::sendGroup);
//
// Bus group codes: 0 defaults for every group (colours only), 1 audio-device
// input, 2 instrument, 3 generator, 4 side chain, 7 send, 9 output. The colour
// getters of a group fall back to group 0; the geometry getters have fixed
// fallbacks (see each). A skin is never saved.
//
// Threads. Main thread only.

#include "Sources/MixerView/Skin/ColorData.h"
#include "Sources/MixerView/Skin/GroupColorProperty.h"
#include "Sources/MixerView/Skin/SectionInfo.h"
#include "platform/core/Geometry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::app {
class UserDefaults;
}

inline constexpr const char* kWindowBackgroundColorChangedNotification = "windowBackgroundColorChangedNotification";

class KRVSkin {
public:
    using Color = korvo::core::Color;
    using SectionList = std::vector<std::shared_ptr<SectionInfo>>;

    static constexpr std::int64_t defaultGroup = 0, audioGroup = 1, midiGroup = 2, auGroup = 3, chainGroup = 4,
                                  sendGroup = 7, outputGroup = 9;

    // Border thickness 1, a light grey window, group 0's title black on white
    // at alpha 0.5 (and so its default red fill).
    static std::shared_ptr<KRVSkin> init();
    // The built-in skin, coloured by the "Default Scheme" of the colour
    // schemes in the user defaults (the standard ones unless given).
    static std::shared_ptr<KRVSkin> defaultSkin();
    static std::shared_ptr<KRVSkin> defaultSkin(const korvo::app::UserDefaults& defaults);
    // An empty skin (nothing set, every getter at its fallback); the
    // dictionary is not read, and there is no dictionary form.
    static std::shared_ptr<KRVSkin> initFromDictionary(const korvo::core::Dictionary& dictionary);

    // The group code of a colour-scheme key ("Audio" 1, "Midi" 2, "AU" 3,
    // "Chain" 4, "Send" 7, "Master" 9, anything else 0).
    static std::int64_t groupForSchemeKey(std::string_view key);

    // General bus look.
    void setRoundTopEdges(bool round);
    bool roundTopEdges() const; // NO when not set
    void setDrawDropShadow(bool shadow);
    bool hasShadow() const; // NO when not set
    void setBorderColor(std::optional<Color> color);
    std::optional<Color> borderColor() const; // black without general properties; else as set
    void setBorderThickness(std::int64_t thickness);
    std::int64_t borderThickness() const; // 1 without general properties

    // Console background; each posts windowBackgroundColorChangedNotification.
    void setBackgroundWindowColor(const Color& color);
    void setBackgroundWindowGradientStartColor(const Color& start, const Color& end);
    void setBackgroundWindowPatternImage(const korvo::ui::Image& image);
    std::shared_ptr<ColorData> backgroundWindowColorData() const { return mWindowColor; }

    // Group colours.
    std::shared_ptr<GroupColorProperty> groupColorPropertyWithType(std::int64_t group) const;
    std::shared_ptr<GroupColorProperty> defaultGroupColorProperties() const { return groupColorPropertyWithType(0); }
    void setBorderColorForGroup(std::int64_t group, const Color& color);
    void setTitleAreaForGroup(std::int64_t group, const Color& color);
    void setTitleForGroup(std::int64_t group, const Color& color);
    void setSingleColorGroup(std::int64_t group, const Color& color);
    void setColorRangeForGroup(std::int64_t group, const Color& start, const Color& end);
    void setColorRangeStartForGroup(std::int64_t group, const Color& color);
    void setColorRangeEndForGroup(std::int64_t group, const Color& color);
    void setPatternForGroup(std::int64_t group, const korvo::ui::Image& image);
    void setUseColorTintForGroup(std::int64_t group, bool use);
    void setColorTintForGroup(std::int64_t group, const Color& tint);

    // The group's value when it has one, else group 0's.
    std::optional<Color> borderColorForGroup(std::int64_t group) const;
    std::optional<Color> titleAreaColorForGroup(std::int64_t group) const;
    std::optional<Color> titleTextColorForGroup(std::int64_t group) const;
    std::optional<Color> colorForGroup(std::int64_t group) const;
    std::optional<Color> startColorForGroup(std::int64_t group) const;
    std::optional<Color> endColorForGroup(std::int64_t group) const;
    std::optional<Color> colorWithOffset(std::int64_t offset, std::int64_t group) const;
    korvo::ui::Image patternForGroup(std::int64_t group) const;
    std::optional<Color> colorTintForGroup(std::int64_t group) const;
    // Group 0's only when the group has no colours at all.
    std::int64_t colorTypeForGroup(std::int64_t group) const;
    bool hasTintForGroup(std::int64_t group) const;

    // Bus geometry and titles.
    void setDefaultGroupFrame(const korvo::core::Rect& frame);
    korvo::core::Rect defaultGroupFrame() const; // {2, 2, 71, 400} when not set
    void setGroupGap(double gap);
    double groupGap() const; // 2 without default group properties, 0 with them but unset
    void setGroupTitleFontName(std::string name);
    std::string groupTitleFontName() const; // "Helvetica" when not set
    void setGroupTitleFontSize(std::int64_t size);
    std::int64_t groupTitleFontSize() const; // 11 when not set
    void setGroupTitleJustification(std::int64_t justification);
    std::int64_t groupTitleJustification() const; // 2 without default group properties, 0 with them but unset
    void setGroupTitleRect(const korvo::core::Rect& rect);
    korvo::core::Rect groupTitleRect() const; // {2, 2, 78, 14} when not set
    void setSectionDividerTint(const Color& color);
    Color sectionDividerTint() const; // black at alpha 0.4 when not set

    // Sections, top to bottom. The lists are the skin's own (callers may
    // change them); entries may be shared by several groups.
    std::shared_ptr<SectionList> sectionInfoListForGroup(std::int64_t group) const;
    void addSectionInfo(std::shared_ptr<SectionInfo> info, std::int64_t group);
    void removeSectionInfoAtIndex(std::size_t index, std::int64_t group);

    bool hasGeneralProperties() const { return mGeneral.has_value(); }
    bool hasWindowProperties() const { return mWindowColor != nullptr; }
    bool hasGroupData() const { return mGroupData.has_value(); }
    bool hasDefaultGroupProperties() const { return mDefaults.has_value(); }

private:
    KRVSkin() = default;

    struct General {
        std::optional<bool> roundTopEdges;
        std::optional<bool> drawDropShadows;
        std::optional<Color> borderColor;
        std::optional<std::int64_t> borderThickness;
    };
    struct Group {
        std::shared_ptr<GroupColorProperty> colors;
        std::shared_ptr<SectionList> sections;
    };
    struct GroupData {
        std::optional<std::map<std::int64_t, Group>> groups; // "Group Properties"
        std::optional<Color> sectionDividerTint;
    };
    struct Defaults {
        std::optional<korvo::core::Rect> frame;
        std::optional<double> gap;
        std::optional<std::string> fontName;
        std::optional<std::int64_t> fontSize;
        std::optional<std::int64_t> justification;
        std::optional<korvo::core::Rect> titleRect;
    };

    General& general();
    GroupData& groupData();
    Defaults& defaults();
    Group& group(std::int64_t code);
    const Group* findGroup(std::int64_t code) const;
    GroupColorProperty& colorsCreateIfMissing(std::int64_t code);
    void postBackgroundChanged();

    std::optional<General> mGeneral;
    std::shared_ptr<ColorData> mWindowColor;
    std::optional<GroupData> mGroupData;
    std::optional<Defaults> mDefaults;
};
