/*
 * Keeps the look of a console in optional blocks that stay absent until a setter first writes to
 * them: general bus look, window background, group data and bus geometry. Setters reach a block
 * through an accessor that creates it, while getters only test for it and answer a fallback. Some
 * fallbacks differ between an absent block and a present one whose value is unset, so one setter
 * can change what a neighbouring getter answers. Colours a group lacks come from group 0. The
 * built-in skin is assembled with these same setters: basic look first, then colours from the
 * stored scheme, then geometry and section lists.
 */
#include "Sources/MixerView/Skin/KRVSkin.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "platform/ui/Image.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"

using korvo::core::Color;
using korvo::core::Rect;

namespace {

const Rect kDefaultFrame{{2, 2}, {71, 400}};
const Rect kDefaultTitleRect{{2, 2}, {78, 14}};

std::optional<Color> colorFromArchive(const korvo::core::Value* v)
{
    // A value of another type gives no data and so no colour, which defaultSkin() treats like an
    // archive that does not decode: it leaves the group as it was.
    const auto* data = korvo::core::valueCast<korvo::core::Data>(v);
    return data ? Color::fromArchive(data->bytes()) : std::nullopt;
}

} // namespace

std::shared_ptr<KRVSkin> KRVSkin::init()
{
    // The constructor is private, so std::make_shared could not call it; the object is created
    // here and handed over at once.
    std::shared_ptr<KRVSkin> skin(new KRVSkin);
    skin->setBorderThickness(1);
    skin->setBackgroundWindowColor(Color::calibratedWhite(2.0 / 3.0)); // the platform's light grey
    // Writing to group 0 creates its colour property, so the colour getters of the other groups
    // have something to fall back to from the start.
    skin->setTitleForGroup(0, korvo::core::colors::black());
    skin->setTitleAreaForGroup(0, korvo::core::colors::white().withAlpha(0.5));
    return skin;
}

std::shared_ptr<KRVSkin> KRVSkin::initFromDictionary(const korvo::core::Dictionary&)
{
    return std::shared_ptr<KRVSkin>(new KRVSkin);
}

std::int64_t KRVSkin::groupForSchemeKey(std::string_view key)
{
    if (key == colorkey::kAudio)
        return audioGroup;
    if (key == colorkey::kMidi)
        return midiGroup;
    if (key == colorkey::kAU)
        return auGroup;
    if (key == colorkey::kChain)
        return chainGroup;
    if (key == colorkey::kSend)
        return sendGroup;
    if (key == colorkey::kMaster)
        return outputGroup;
    // An unknown key lands in group 0, so its colour becomes the fallback for groups without one
    // of their own.
    return defaultGroup;
}

std::shared_ptr<KRVSkin> KRVSkin::defaultSkin() { return defaultSkin(korvo::app::UserDefaults::standard()); }

std::shared_ptr<KRVSkin> KRVSkin::defaultSkin(const korvo::app::UserDefaults& defaults)
{
    auto skin = init();

    // Bus colours from the default scheme as the colour manager stores it. A
    // value that does not read back as a colour (or an empty range) is skipped.
    if (auto schemes = defaults.dictionaryForKey(korvo::prefkey::kColorSchemesPrefs))
        if (const auto* scheme = schemes->get<korvo::core::Dictionary>(kDefaultSchemeNameKey))
            for (const auto& [key, value] : scheme->entries()) {
                const std::int64_t group = groupForSchemeKey(key);
                if (const auto* range = korvo::core::valueCast<korvo::core::Array>(value.get())) {
                    if (range->empty())
                        continue;
                    const auto start = colorFromArchive(range->at(0));
                    // Only the outer entries count: of three stops the middle one is ignored, and
                    // an array of one gives the same colour at both ends.
                    const auto end = colorFromArchive(range->at(range->count() - 1));
                    if (start && end)
                        skin->setColorRangeForGroup(group, *start, *end);
                } else if (const auto color = colorFromArchive(value.get())) {
                    skin->setSingleColorGroup(group, *color);
                }
            }

    skin->setRoundTopEdges(true);
    skin->setGroupGap(4);
    // Must be set explicitly: setGroupGap() has created the defaults block, and from then on an
    // unset justification reads 0 instead of 2.
    skin->setGroupTitleJustification(2);
    const korvo::ui::Image pattern = korvo::ui::Image::named("SectionPatternBlueGray");
    // Without the picture the light grey from init() stays in place.
    if (!pattern.isNull())
        skin->setBackgroundWindowPatternImage(pattern);

    auto info = [](const char* title, const char* alternate, std::int64_t type, double height, std::int64_t sizing) {
        auto i = SectionInfo::initWithTitle(title, type, height, sizing);
        // A null alternate means the section has no short title; it must not reach std::string,
        // which cannot be built from a null pointer.
        if (alternate)
            i->setAlternateTitle(std::string(alternate));
        return i;
    };
    // These five entries are shared, not copied, between the groups below. Changing the height of
    // volume through the audio list therefore changes it for the instrument, generator, side chain
    // and send lists too; take a copy with sectionInfoWithInfo() to alter one alone.
    const auto source = info("Source", nullptr, SectionInfo::source, 50, SectionInfo::content);
    const auto effects = info("Effects", "Efx", SectionInfo::inserts, 80, SectionInfo::flexible);
    const auto sends = info("Sends", "Snd", SectionInfo::sends, 33, SectionInfo::shrinkable);
    const auto panner = info("Panner", "Pan", SectionInfo::panner, 72, SectionInfo::fixed);
    const auto volume = info("Volume", "Vol", SectionInfo::volume, 240, SectionInfo::fixed);

    skin->addSectionInfo(info("Audio 1", nullptr, SectionInfo::source, 50, SectionInfo::content), audioGroup);
    for (const auto& s : {effects, sends, panner, volume})
        skin->addSectionInfo(s, audioGroup);
    for (std::int64_t group : {midiGroup, auGroup, chainGroup})
        for (const auto& s : {source, effects, sends, panner, volume})
            skin->addSectionInfo(s, group);

    skin->addSectionInfo(source, sendGroup);
    // Send strips have no sends section, and their own effects entry is taller by its height: 80 +
    // 33 = 113. Both kinds of strip thus start at the same total, 50 + 80 + 33 + 72 + 240 = 475
    // and 50 + 113 + 72 + 240 = 475.
    skin->addSectionInfo(info("Effects", "Efx", SectionInfo::inserts, 113, SectionInfo::flexible), sendGroup);
    skin->addSectionInfo(panner, sendGroup);
    skin->addSectionInfo(volume, sendGroup);

    // Output strips share no entry with the other groups, so their heights can change
    // independently. They have neither sends nor panner.
    skin->addSectionInfo(info("Output 1", nullptr, SectionInfo::source, 156, SectionInfo::flexible), outputGroup);
    skin->addSectionInfo(info("Effects", "Efx", SectionInfo::inserts, 32, SectionInfo::shrinkable), outputGroup);
    skin->addSectionInfo(info("Volume", "Vol", SectionInfo::volume, 240, SectionInfo::fixed), outputGroup);
    return skin;
}

// --- storage -----------------------------------------------------------------

KRVSkin::General& KRVSkin::general()
{
    // Creating the block is itself visible: hasGeneralProperties() turns true and the fallbacks of
    // borderColor() and borderThickness() change. Getters must test mGeneral instead of coming
    // through here.
    if (!mGeneral)
        mGeneral.emplace();
    return *mGeneral;
}

KRVSkin::GroupData& KRVSkin::groupData()
{
    if (!mGroupData)
        mGroupData.emplace();
    return *mGroupData;
}

KRVSkin::Defaults& KRVSkin::defaults()
{
    if (!mDefaults)
        mDefaults.emplace();
    return *mDefaults;
}

KRVSkin::Group& KRVSkin::group(std::int64_t code)
{
    auto& data = groupData();
    if (!data.groups)
        data.groups.emplace();
    // Inserts an empty Group for a new code, with neither colours nor sections. The reference
    // stays valid when other groups are added, since std::map does not move its entries.
    return (*data.groups)[code];
}

const KRVSkin::Group* KRVSkin::findGroup(std::int64_t code) const
{
    if (!mGroupData || !mGroupData->groups)
        return nullptr;
    // Uses find, not the index operator, so that asking about an unknown group does not create it.
    const auto it = mGroupData->groups->find(code);
    return it == mGroupData->groups->end() ? nullptr : &it->second;
}

GroupColorProperty& KRVSkin::colorsCreateIfMissing(std::int64_t code)
{
    // The group may already exist with sections only, so the colour property is checked separately
    // from the entry.
    Group& g = group(code);
    if (!g.colors)
        g.colors = GroupColorProperty::initGroupColorPropertyType(std::uint32_t(code));
    return *g.colors;
}

// --- general look --------------------------------------------------------------

void KRVSkin::setRoundTopEdges(bool round) { general().roundTopEdges = round; }
bool KRVSkin::roundTopEdges() const { return mGeneral && mGeneral->roundTopEdges.value_or(false); }
void KRVSkin::setDrawDropShadow(bool shadow) { general().drawDropShadows = shadow; }
bool KRVSkin::hasShadow() const { return mGeneral && mGeneral->drawDropShadows.value_or(false); }
void KRVSkin::setBorderColor(std::optional<Color> color) { general().borderColor = color; }

std::optional<Color> KRVSkin::borderColor() const
{
    // With the block present an unset colour is answered as empty, not black. init() sets the
    // thickness and so creates the block: its skins have no border colour until setBorderColor()
    // gives one.
    return mGeneral ? mGeneral->borderColor : std::optional(korvo::core::colors::black());
}

void KRVSkin::setBorderThickness(std::int64_t thickness) { general().borderThickness = thickness; }
// On an empty skin this is 1, but after setRoundTopEdges() alone it is 0, because the block then
// exists without a thickness.
std::int64_t KRVSkin::borderThickness() const { return mGeneral ? mGeneral->borderThickness.value_or(0) : 1; }

// --- console background ----------------------------------------------------------

void KRVSkin::postBackgroundChanged()
{
    // Callers post last, after mWindowColor is updated, so an observer that reads
    // backgroundWindowColorData() finds the new background. There is no comparison with the old
    // value: setting the same one again posts again.
    korvo::app::NotificationCenter::defaultCenter().post(kWindowBackgroundColorChangedNotification, this);
}

void KRVSkin::setBackgroundWindowColor(const Color& color)
{
    // The same kind of background is changed in place, so holders of the ColorData see the new
    // colour. A change of kind puts a new object here, and earlier holders keep the old one; they
    // have to fetch it again.
    if (mWindowColor && mWindowColor->colorType() == ColorData::singleColor)
        mWindowColor->setColor(color);
    else
        mWindowColor = ColorData::initWithSingleColor(color);
    postBackgroundChanged();
}

void KRVSkin::setBackgroundWindowGradientStartColor(const Color& start, const Color& end)
{
    if (mWindowColor && mWindowColor->colorType() == ColorData::colorRange) {
        mWindowColor->setColor(start);
        mWindowColor->setEndColor(end);
    } else {
        mWindowColor = ColorData::initWithColorRange(start, end, 2);
    }
    postBackgroundChanged();
}

void KRVSkin::setBackgroundWindowPatternImage(const korvo::ui::Image& image)
{
    if (mWindowColor && mWindowColor->colorType() == ColorData::pattern)
        mWindowColor->setPattern(image);
    else
        mWindowColor = ColorData::initWithPattern(image, std::nullopt);
    postBackgroundChanged();
}

// --- group colours -------------------------------------------------------------

std::shared_ptr<GroupColorProperty> KRVSkin::groupColorPropertyWithType(std::int64_t code) const
{
    // Null both for an unknown group and for one that has only sections. The pointer is the skin's
    // own property, so changes made through it show in the skin.
    const Group* g = findGroup(code);
    return g ? g->colors : nullptr;
}

void KRVSkin::setBorderColorForGroup(std::int64_t g, const Color& c) { colorsCreateIfMissing(g).setBorderColor(c); }
void KRVSkin::setTitleAreaForGroup(std::int64_t g, const Color& c) { colorsCreateIfMissing(g).setTitleAreaColor(c); }
void KRVSkin::setTitleForGroup(std::int64_t g, const Color& c) { colorsCreateIfMissing(g).setTitleColor(c); }
void KRVSkin::setSingleColorGroup(std::int64_t g, const Color& c) { colorsCreateIfMissing(g).setSingleColor(c); }

void KRVSkin::setColorRangeForGroup(std::int64_t g, const Color& start, const Color& end)
{
    colorsCreateIfMissing(g).setColorRange(start, end);
}

void KRVSkin::setColorRangeStartForGroup(std::int64_t g, const Color& c)
{
    colorsCreateIfMissing(g).setColorRangeStart(c);
}

void KRVSkin::setColorRangeEndForGroup(std::int64_t g, const Color& c) { colorsCreateIfMissing(g).setColorRangeEnd(c); }
void KRVSkin::setPatternForGroup(std::int64_t g, const korvo::ui::Image& image) { colorsCreateIfMissing(g).setPattern(image); }
void KRVSkin::setUseColorTintForGroup(std::int64_t g, bool use) { colorsCreateIfMissing(g).setUseColorTint(use); }
void KRVSkin::setColorTintForGroup(std::int64_t g, const Color& c) { colorsCreateIfMissing(g).setColorTint(c); }

namespace {

// The group's value when it has a property and the value is set, else group 0's.
template <class Get>
auto withFallback(const KRVSkin& skin, std::int64_t group, Get get) -> decltype(get(std::declval<GroupColorProperty&>()))
{
    // The test is made for each value, not for the property as a whole: a send group with a fill
    // but no border colour answers its own fill and group 0's border colour.
    if (auto p = skin.groupColorPropertyWithType(group))
        if (auto v = get(*p))
            return v;
    if (auto p0 = skin.groupColorPropertyWithType(0))
        return get(*p0);
    // Reached when group 0 has no property either, as on an empty skin; the result is then an
    // empty optional, which callers must check before using it.
    return {};
}

} // namespace

std::optional<Color> KRVSkin::borderColorForGroup(std::int64_t g) const
{
    return withFallback(*this, g, [](GroupColorProperty& p) { return p.borderColor(); });
}

std::optional<Color> KRVSkin::titleAreaColorForGroup(std::int64_t g) const
{
    return withFallback(*this, g, [](GroupColorProperty& p) { return p.titleAreaColor(); });
}

std::optional<Color> KRVSkin::titleTextColorForGroup(std::int64_t g) const
{
    return withFallback(*this, g, [](GroupColorProperty& p) { return p.titleTextColor(); });
}

std::optional<Color> KRVSkin::colorForGroup(std::int64_t g) const
{
    return withFallback(*this, g, [](GroupColorProperty& p) { return p.color(); });
}

std::optional<Color> KRVSkin::startColorForGroup(std::int64_t g) const
{
    return withFallback(*this, g, [](GroupColorProperty& p) { return p.startColor(); });
}

std::optional<Color> KRVSkin::endColorForGroup(std::int64_t g) const
{
    return withFallback(*this, g, [](GroupColorProperty& p) { return p.endColor(); });
}

std::optional<Color> KRVSkin::colorWithOffset(std::int64_t offset, std::int64_t g) const
{
    // The same offset is applied to whichever property answers, the group's or group 0's.
    return withFallback(*this, g, [offset](GroupColorProperty& p) { return p.colorWithOffset(offset); });
}

std::optional<Color> KRVSkin::colorTintForGroup(std::int64_t g) const
{
    return withFallback(*this, g, [](GroupColorProperty& p) { return p.colorTint(); });
}

korvo::ui::Image KRVSkin::patternForGroup(std::int64_t g) const
{
    // The pattern is an image rather than an optional, so a null image plays the part of "not set"
    // and withFallback does not fit.
    if (auto p = groupColorPropertyWithType(g); p && !p->pattern().isNull())
        return p->pattern();
    if (auto p0 = groupColorPropertyWithType(0))
        return p0->pattern();
    return {};
}

std::int64_t KRVSkin::colorTypeForGroup(std::int64_t g) const
{
    // A colour type is a plain number with no unset state, so the group's property decides as soon
    // as it exists. Group 0 is asked only when there is none, for example when the group has just
    // sections.
    if (auto p = groupColorPropertyWithType(g))
        return p->colorType();
    if (auto p0 = groupColorPropertyWithType(0))
        return p0->colorType();
    return ColorData::none;
}

bool KRVSkin::hasTintForGroup(std::int64_t g) const
{
    // Decided by the group's property alone once it exists, unlike colorTintForGroup(), which may
    // still answer group 0's tint. Ask this one to learn whether the group itself is tinted.
    if (auto p = groupColorPropertyWithType(g))
        return p->hasTint();
    if (auto p0 = groupColorPropertyWithType(0))
        return p0->hasTint();
    return false;
}

// --- geometry and titles ---------------------------------------------------------

void KRVSkin::setDefaultGroupFrame(const Rect& frame) { defaults().frame = frame; }
Rect KRVSkin::defaultGroupFrame() const { return mDefaults ? mDefaults->frame.value_or(kDefaultFrame) : kDefaultFrame; }
void KRVSkin::setGroupGap(double gap) { defaults().gap = gap; }
// Calling setDefaultGroupFrame() on an empty skin moves this from 2 to 0, since the block then
// exists without a gap. groupTitleJustification() shifts in the same way.
double KRVSkin::groupGap() const { return mDefaults ? mDefaults->gap.value_or(0) : 2; }
void KRVSkin::setGroupTitleFontName(std::string name) { defaults().fontName = std::move(name); }

std::string KRVSkin::groupTitleFontName() const
{
    return mDefaults && mDefaults->fontName ? *mDefaults->fontName : std::string("Helvetica");
}

void KRVSkin::setGroupTitleFontSize(std::int64_t size) { defaults().fontSize = size; }
std::int64_t KRVSkin::groupTitleFontSize() const { return mDefaults ? mDefaults->fontSize.value_or(11) : 11; }
void KRVSkin::setGroupTitleJustification(std::int64_t j) { defaults().justification = j; }
std::int64_t KRVSkin::groupTitleJustification() const { return mDefaults ? mDefaults->justification.value_or(0) : 2; }
void KRVSkin::setGroupTitleRect(const Rect& rect) { defaults().titleRect = rect; }

Rect KRVSkin::groupTitleRect() const
{
    return mDefaults ? mDefaults->titleRect.value_or(kDefaultTitleRect) : kDefaultTitleRect;
}

void KRVSkin::setSectionDividerTint(const Color& color) { groupData().sectionDividerTint = color; }

Color KRVSkin::sectionDividerTint() const
{
    // The tint sits beside the group map, so group data may exist because of sections or colours
    // while the tint is still unset; both levels are tested.
    if (mGroupData && mGroupData->sectionDividerTint)
        return *mGroupData->sectionDividerTint;
    return korvo::core::colors::black().withAlpha(0.4);
}

// --- sections ----------------------------------------------------------------------

std::shared_ptr<KRVSkin::SectionList> KRVSkin::sectionInfoListForGroup(std::int64_t code) const
{
    // Null, not an empty list, when nothing was ever added to the group. A list emptied by
    // removals stays and is returned empty.
    const Group* g = findGroup(code);
    return g ? g->sections : nullptr;
}

void KRVSkin::addSectionInfo(std::shared_ptr<SectionInfo> info, std::int64_t code)
{
    // Checked before group() is called, so a null entry leaves no empty group behind.
    if (!info)
        return;
    Group& g = group(code);
    if (!g.sections)
        g.sections = std::make_shared<SectionList>();
    // Appends, so the order of calls is the order of sections in the strip. The pointer is stored
    // as it is, and the same entry may be added to several groups.
    g.sections->push_back(std::move(info));
}

void KRVSkin::removeSectionInfoAtIndex(std::size_t index, std::int64_t code)
{
    const Group* g = findGroup(code);
    // An unknown group or an index past the end does nothing. The list can change through the
    // const Group because only the pointer to it is const. Later sections move up by one index,
    // and a shared entry stays in the other groups' lists.
    if (g && g->sections && index < g->sections->size())
        g->sections->erase(g->sections->begin() + std::ptrdiff_t(index));
}
