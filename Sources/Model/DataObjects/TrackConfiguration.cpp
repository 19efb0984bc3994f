/*
 * Describes which device channels a track or bus uses and which speaker each one feeds, and turns
 * that into engine channel layouts, layout tags, display text and dictionaries. The plain form
 * holds a contiguous range plus an optional explicit channel list for swapped or scattered
 * channels. The multichannel form adds a label list that pairs with the channel list by index, and
 * the constrained form adds a start angle and a span for an arc of speakers. Loading enters
 * through configurationFromDictionary, which picks the form by the stored type; readBaseEntries
 * then checks the shared entries before the form's own are read. Edits keep the type, range and
 * list in step by hand, so a change to one has to consider the others.
 */
#include "Sources/Model/DataObjects/TrackConfiguration.h"

#include "platform/audiounit/ChannelLayouts.h"
#include "platform/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

using korvo::ChannelLabel;
using korvo::ChannelLayout;
using korvo::ChannelLayoutTag;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;

namespace {

namespace lbl = korvo::au::layouts::shortLabel;

// Text longer than 255 characters is cut to fit the buffer, and an encoding error gives an empty
// string.
std::string format(const char* fmt, auto... args)
{
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    // snprintf answers the length the full text would have had, which can exceed the buffer. The
    // cap at 255 keeps the string from reading past the bytes that were written.
    return n < 0 ? std::string() : std::string(buffer, std::min(std::size_t(n), sizeof buffer - 1));
}

// True only for a layout that lists its channels one by one. Null, a layout given by a tag alone
// and an empty list answer false, so callers can go on to descriptionSpan without further checks.
bool isDescriptionLayout(const ChannelLayout* layout)
{
    return layout && layout->tag == korvo::layoutTag::useChannelDescriptions && layout->descriptionCount > 0;
}

bool contains(const std::vector<ChannelLabel>& labels, ChannelLabel label)
{
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

Ref<korvo::core::Array> numberArray(const auto& values)
{
    auto array = korvo::core::MutableArray::create();
    for (const auto v : values)
        array->append(Number::fromSInt64(std::int64_t(v)));
    return array;
}

// The non-negative integers of an array; nothing when an entry is anything else.
// `refused` is set, before anything is allocated, for an array of more entries
// than a device has channels or an entry above `maxValue`.
std::optional<std::vector<std::int64_t>> readIntegers(const korvo::core::Array* array, std::int64_t maxValue,
                                                      bool& refused)
{
    // A null array is no refusal: the caller gets nothing and goes on with its default.
    if (!array)
        return std::nullopt;
    // The size is checked before the reserve below, so a stored array can't ask for more memory
    // than a device's channels would need.
    if (array->count() > std::size_t(kMaxDeviceChannels)) {
        refused = true;
        return std::nullopt;
    }
    std::vector<std::int64_t> out;
    out.reserve(array->count());
    for (std::size_t i = 0; i < array->count(); ++i) {
        const auto* n = array->get<Number>(i);
        const auto v = n ? n->exactInteger() : std::nullopt;
        // A fraction, a negative number or an entry that is no number drops the whole list but
        // leaves `refused` alone. The caller then loads without the list instead of failing.
        if (!v || *v < 0)
            return std::nullopt;
        // `refused` is set here but never cleared, so one flag can serve several calls in a row
        // and still hold the first refusal.
        if (*v > maxValue) {
            refused = true;
            return std::nullopt;
        }
        out.push_back(*v);
    }
    return out;
}

// Channels count from 0, so the highest one is one below the number of channels.
constexpr std::int64_t kMaxChannel = kMaxDeviceChannels - 1;
// Labels may use the whole unsigned 32-bit range.
constexpr std::int64_t kMaxLabel = std::int64_t(UINT32_MAX);

// A new layout of n descriptions, spherical, elevation 0, distance 1.
CAAudioChannelLayout sphericalLayout(const std::vector<ChannelLabel>& labels, const std::vector<double>& azimuths)
{
    // `azimuths` must have at least as many entries as `labels`; the loop below indexes both by
    // the label count.
    const auto n = std::uint32_t(labels.size());
    ChannelLayout* block = CAAudioChannelLayout::CreateLayout(n);
    // Without a block the result is a default layout, so a failed creation shows up as an empty
    // layout and not as a null pointer.
    if (!block)
        return CAAudioChannelLayout();
    block->tag = korvo::layoutTag::useChannelDescriptions;
    block->bitmap = 0;
    block->descriptionCount = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        korvo::ChannelDescription& d = block->descriptionSpan()[i];
        d.label = labels[i];
        d.flags = korvo::channelFlags::sphericalCoordinates;
        d.coordinates[0] = float(azimuths[i]);
        d.coordinates[1] = 0;
        d.coordinates[2] = 1;
    }
    CAAudioChannelLayout layout(block);
    // The block belongs to this function and is let go here, after the layout object has been
    // built from it. Returning before this line would leak it.
    CAAudioChannelLayout::DestroyLayout(block);
    return layout;
}

} // namespace

// ===========================================================================
// TrackConfiguration

std::shared_ptr<TrackConfiguration> TrackConfiguration::trackConfigurationWithRangeFrom(std::int64_t from,
                                                                                         std::int64_t to)
{
    return initWithRangeFrom(from, to);
}

// The type is `other` whatever the length, so a range of one or two channels made here is not mono
// or stereo.
std::shared_ptr<TrackConfiguration> TrackConfiguration::initWithRange(korvo::core::Range range)
{
    auto c = std::make_shared<TrackConfiguration>();
    c->mRange = range;
    c->mConfigType = speakerConfiguration::other;
    return c;
}

// The type is set before the count because setNumChannels replaces it for one or two channels: 2
// ends as stereo, 4 stays `other`.
std::shared_ptr<TrackConfiguration> TrackConfiguration::initWithNumChannels(std::int64_t n)
{
    auto c = std::make_shared<TrackConfiguration>();
    c->mConfigType = speakerConfiguration::other;
    c->setNumChannels(n);
    return c;
}

// `to` is exclusive: from 2 to 4 covers channels 2 and 3 and gives stereo, from 2 to 3 gives mono.
std::shared_ptr<TrackConfiguration> TrackConfiguration::initWithRangeFrom(std::int64_t from, std::int64_t to)
{
    auto c = std::make_shared<TrackConfiguration>();
    c->setChannelRangeFrom(from, to);
    const std::int64_t width = to - from;
    c->mConfigType = width == 1   ? speakerConfiguration::mono
                     : width == 2 ? speakerConfiguration::stereo
                                  : speakerConfiguration::other;
    return c;
}

// Answers null when the base entries are out of bounds or the channel list is refused. A list that
// is merely unreadable or of the wrong length is ignored, and the channels then follow the range.
std::shared_ptr<TrackConfiguration> TrackConfiguration::initFromDictionary(const Dictionary& dictionary)
{
    auto c = std::make_shared<TrackConfiguration>();
    if (!c->readBaseEntries(dictionary))
        return nullptr;
    // A plain configuration keeps an explicit channel list (swapped or
    // scattered channels) when it describes every channel of the range.
    bool refused = false;
    if (auto list = readIntegers(dictionary.get<korvo::core::Array>("Channels"), kMaxChannel, refused);
        list && std::int64_t(list->size()) == c->numChannels() && !list->empty())
        c->mChannels = std::move(list);
    return refused ? nullptr : c;
}

// Picks the class by the stored type. No type entry means mono, a number outside the signed 32-bit
// range gives null, and a type that is neither plain nor constrained is read as multichannel.
std::shared_ptr<TrackConfiguration> TrackConfiguration::configurationFromDictionary(const Dictionary& dictionary)
{
    std::int32_t type = speakerConfiguration::mono;
    if (const auto* n = dictionary.get<Number>("configuration type")) {
        const auto v = n->integerIn(INT32_MIN, INT32_MAX);
        if (!v)
            return nullptr;
        type = std::int32_t(*v);
    }
    if (type == speakerConfiguration::mono || type == speakerConfiguration::stereo ||
        type == speakerConfiguration::other)
        return initFromDictionary(dictionary);
    if (type == speakerConfiguration::constrained)
        return ConstrainedPanningTrackConfiguration::initFromDictionary(dictionary);
    return MultichannelTrackConfiguration::initFromDictionary(dictionary);
}

// The copy gets a written-out list even when this object has none, because channels() fills in the
// run of the range. Saving the copy still writes no list for a plain run, since
// dictionaryRepresentation compares the two.
std::shared_ptr<TrackConfiguration> TrackConfiguration::copyTrackConfiguration() const
{
    auto c = std::make_shared<TrackConfiguration>();
    c->copyBaseFieldsFrom(*this);
    c->mChannels = channels();
    return c;
}

// The channel list is left out on purpose of the shared fields; the caller copies it in the form
// it needs.
void TrackConfiguration::copyBaseFieldsFrom(const TrackConfiguration& other)
{
    mRange = other.mRange;
    mName = other.mName;
    mConfigType = other.mConfigType;
}

// The three entries shared by the dictionary forms. The range goes in as text under "channel map",
// and a name is written only when there is one; readBaseEntries reads the same keys.
void TrackConfiguration::writeBaseEntries(MutableDictionary& d) const
{
    d.set("channel map", korvo::core::String::create(rangeString()));
    if (mName)
        d.set("config name", korvo::core::String::create(*mName));
    d.set("configuration type", Number::fromSInt32(mConfigType));
}

// Fills the range, name and type, and answers false when a value is out of bounds. Callers must
// then drop the object, since it may be half filled.
bool TrackConfiguration::readBaseEntries(const Dictionary& d)
{
    // A range entry that is absent or can't be parsed leaves this empty range and is not an error.
    mRange = {};
    if (const auto* map = d.get<korvo::core::String>("channel map"))
        if (auto range = korvo::core::parseRange(map->utf8())) {
            const auto limit = std::uint64_t(kMaxDeviceChannels);
            // The location is tested first so that `limit - range->location` can't wrap below zero
            // in unsigned arithmetic. Adding location and length instead could overflow for huge
            // stored values and pass the test.
            if (range->location > limit || range->length > limit - range->location)
                return false; // beyond any device's channels
            mRange = *range;
        }
    if (const auto* name = d.get<korvo::core::String>("config name"))
        mName = name->utf8();
    // The default for a dictionary without a type, the same one configurationFromDictionary uses
    // to pick the class.
    mConfigType = speakerConfiguration::mono;
    if (const auto* type = d.get<Number>("configuration type")) {
        const auto v = type->integerIn(INT32_MIN, INT32_MAX);
        if (!v)
            return false;
        mConfigType = std::int32_t(*v);
    }
    return true;
}

Ref<MutableDictionary> TrackConfiguration::dictionaryRepresentation() const
{
    auto d = MutableDictionary::create();
    writeBaseEntries(*d);
    // Channels that are not the plain run of the range (swapped or scattered)
    // are kept, so that they come back as they were.
    if (hasCompleteChannelList()) {
        // With start channel 2, a list of 2, 3 equals the run and is left out, while 3, 2 differs
        // and is stored.
        std::vector<std::int64_t> run(mChannels->size());
        std::iota(run.begin(), run.end(), getStartChannel());
        if (*mChannels != run)
            d->set("Channels", numberArray(*mChannels));
    }
    return d;
}

// The list can fall out of step with the range, because setNumChannels and setChannelRangeFrom
// change the range alone. Code that wants the list to stand for the range asks here first and
// falls back to the plain run.
bool TrackConfiguration::hasCompleteChannelList() const
{
    return mChannels && !mChannels->empty() && std::int64_t(mChannels->size()) == numChannels();
}

std::string TrackConfiguration::labelForSpeakerConfigurationType(std::int32_t type)
{
    switch (type) {
    case speakerConfiguration::mono: return "Mono";
    case speakerConfiguration::stereo: return "Stereo";
    case speakerConfiguration::quad: return "Quad";
    case speakerConfiguration::penta: return "Penta";
    case speakerConfiguration::hex: return "Hex";
    case speakerConfiguration::octagonal: return "Octagonal";
    case speakerConfiguration::surround51: return "5.1";
    case speakerConfiguration::surround61: return "6.1";
    case speakerConfiguration::surround71Front: return "7.1 Front";
    case speakerConfiguration::surround71Rear: return "7.1 Rear";
    case speakerConfiguration::constrained: return "Constrained";
    default: return "Other";
    }
}

// Depends on the numeric order of the type constants: the run from octagonal to 7.1 rear counts as
// having a centre. It must agree with the label sets in labelsForConfigurationType, where quad and
// hex have no C.
bool TrackConfiguration::configTypeHasCenterChannel(std::int32_t type)
{
    return type == speakerConfiguration::penta || (type >= speakerConfiguration::octagonal &&
                                                   type <= speakerConfiguration::surround71Rear);
}

// Tells what the type normally has. A single configuration may have been made without its LFE;
// hasLFEChannel looks at the actual labels.
bool TrackConfiguration::configTypeHasLFE(std::int32_t type)
{
    return type >= speakerConfiguration::surround51 && type <= speakerConfiguration::surround71Rear;
}

// Negative counts become 0. Counts other than 1 and 2 leave the type as it was, so callers that
// need a certain type set it themselves, before or after this call. The explicit channel list is
// not touched.
void TrackConfiguration::setNumChannels(std::int64_t n)
{
    mRange.length = std::uint64_t(std::max<std::int64_t>(n, 0));
    if (n == 1)
        mConfigType = speakerConfiguration::mono;
    else if (n == 2)
        mConfigType = speakerConfiguration::stereo;
}

// With `to` above `from` it is the exclusive end: 2, 6 gives location 2 and length 4. Otherwise
// `to` is taken as the length itself: 4, 2 gives location 4 and length 2. Negative results become
// 0.
void TrackConfiguration::setChannelRangeFrom(std::int64_t from, std::int64_t to)
{
    mRange.location = std::uint64_t(std::max<std::int64_t>(from, 0));
    mRange.length = std::uint64_t(std::max<std::int64_t>(to > from ? to - from : to, 0));
}

std::string TrackConfiguration::rangeString() const
{
    return korvo::core::formatRange(mRange);
}

// Moves the whole configuration and keeps the pattern of the explicit list: with start 2 and
// channels 3, 2, a new start of 5 gives 6, 5. Entries that would fall below 0 stop at 0.
void TrackConfiguration::setStartChannel(std::int64_t channel)
{
    channel = std::max<std::int64_t>(channel, 0);
    // The shift has to be taken before the location is overwritten, since it is measured from the
    // old start.
    const std::int64_t shift = channel - getStartChannel();
    mRange.location = std::uint64_t(channel);
    if (mChannels)
        for (std::int64_t& c : *mChannels)
            c = std::max<std::int64_t>(c + shift, 0);
}

// Puts the speaker now on `from` onto `to`. How the range and the list change depends on the type;
// constrained and `other` configurations don't move single channels.
void TrackConfiguration::moveChannel(std::int64_t from, std::int64_t to)
{
    switch (mConfigType) {
    case speakerConfiguration::mono:
        // With a single channel there is nothing to look up, so `from` is ignored.
        setStartChannel(to);
        return;
    case speakerConfiguration::stereo: {
        std::int64_t left = getStartChannel(), right = getStartChannel() + 1;
        if (mChannels && mChannels->size() >= 2) {
            left = (*mChannels)[0];
            right = (*mChannels)[1];
        }
        // A `from` that is not the left channel counts as the right one. From 0, 1, moving 1 to 5
        // gives 0, 5 with the range starting at 0; moving 0 to 5 gives 5, 1 with the range
        // starting at 1.
        if (from == left)
            left = to;
        else
            right = to;
        // The range starts at the lower of the two channels, whichever side it carries. Its length
        // stays 2 even when the channels lie apart, so the list is what tells the real channels.
        mRange.location = std::uint64_t(std::max<std::int64_t>(std::min(left, right), 0));
        mChannels = std::vector<std::int64_t>{left, right};
        return;
    }
    case speakerConfiguration::constrained:
    case speakerConfiguration::other:
        return;
    default:
        // The range start follows only when the channel that moves is the start channel itself.
        if (from == getStartChannel())
            mRange.location = std::uint64_t(std::max<std::int64_t>(to, 0));
        if (mChannels) {
            // The entry is replaced where it stands, so in a multichannel configuration it keeps
            // its index and with it its label.
            auto it = std::find(mChannels->begin(), mChannels->end(), from);
            if (it != mChannels->end())
                *it = to;
        }
        return;
    }
}

// Exchanges the channels of two speakers. For stereo this writes an explicit list; for the
// multichannel types it needs an existing one.
void TrackConfiguration::swapChannel(std::int64_t a, std::int64_t b)
{
    switch (mConfigType) {
    case speakerConfiguration::stereo: {
        std::int64_t left = getStartChannel(), right = getStartChannel() + 1;
        if (mChannels && mChannels->size() >= 2) {
            left = (*mChannels)[0];
            right = (*mChannels)[1];
        }
        // The two arguments may come in either order, but they must be exactly the current pair.
        // For channels 2, 3 the list becomes 3, 2 and the range still starts at 2.
        if ((a == left && b == right) || (a == right && b == left)) {
            mChannels = std::vector<std::int64_t>{right, left};
            mRange.location = std::uint64_t(std::max<std::int64_t>(std::min(left, right), 0));
        }
        return;
    }
    case speakerConfiguration::mono:
    case speakerConfiguration::constrained:
    case speakerConfiguration::other:
        return;
    default:
        if (mChannels) {
            auto ia = std::find(mChannels->begin(), mChannels->end(), a);
            auto ib = std::find(mChannels->begin(), mChannels->end(), b);
            // Both channels must be in the list, else nothing changes. Swapping the entries and
            // not the labels is what makes the two speakers trade channels.
            if (ia != mChannels->end() && ib != mChannels->end())
                std::iter_swap(ia, ib);
        }
        return;
    }
}

// The channels in speaker order: the explicit list when it covers the range, else the run from the
// start channel. A range of start 4 and length 3 without a list gives 4, 5, 6; an empty range
// gives an empty vector.
std::vector<std::int64_t> TrackConfiguration::channels() const
{
    const std::int64_t n = numChannels();
    // A single channel comes from the range alone, so a leftover list can't override it.
    if (n == 1)
        return {getStartChannel()};
    if (hasCompleteChannelList())
        return *mChannels;
    std::vector<std::int64_t> run(std::size_t(std::max<std::int64_t>(n, 0)));
    std::iota(run.begin(), run.end(), getStartChannel());
    return run;
}

// Like the centre and LFE tests, this relies on the order of the type constants, with quad first
// and 7.1 rear last.
bool TrackConfiguration::isMultichannel() const
{
    return mConfigType >= speakerConfiguration::quad && mConfigType <= speakerConfiguration::surround71Rear;
}

// Answers 0 for types that have no tag here. The surround types are among them; the multichannel
// class picks their tags itself and falls back to this method for the rest.
ChannelLayoutTag TrackConfiguration::layoutTag() const
{
    switch (mConfigType) {
    case speakerConfiguration::mono: return korvo::layoutTag::mono;
    case speakerConfiguration::stereo: return korvo::layoutTag::stereo;
    case speakerConfiguration::quad: return korvo::layoutTag::quadraphonic;
    case speakerConfiguration::penta: return korvo::layoutTag::pentagonal;
    case speakerConfiguration::hex: return korvo::layoutTag::hexagonal;
    case speakerConfiguration::octagonal: return korvo::layoutTag::octagonal;
    default: return 0;
    }
}

CAAudioChannelLayout TrackConfiguration::createLayout() const
{
    // The plain form has no speaker positions to offer. The cast picks the constructor that takes
    // a layout pointer.
    return CAAudioChannelLayout(static_cast<const ChannelLayout*>(nullptr));
}

// Channels are shown counting from 1: a stereo range starting at 0 reads "1-2: Stereo". The text
// follows the range, so a swapped pair reads the same as a straight one.
std::string TrackConfiguration::description() const
{
    const std::int64_t n = numChannels();
    const std::string label = labelForSpeakerConfigurationType(mConfigType);
    if (n <= 0)
        return "0";
    if (n == 1)
        return format("%ld: %s", long(getStartChannel() + 1), label.c_str());
    return format("%ld-%ld: %s", long(getStartChannel() + 1), long(getEndChannel() + 1), label.c_str());
}

// ===========================================================================
// MultichannelTrackConfiguration

std::shared_ptr<MultichannelTrackConfiguration> MultichannelTrackConfiguration::initWithConfigType(
    std::int32_t type, std::vector<ChannelLabel> labels, std::vector<std::int64_t> channels)
{
    // If execution goes on after a failed check, the cut below still keeps each label with a
    // channel.
    KORVO_ASSERT(labels.size() == channels.size(), "Label and channel arrays must have same number of elements");
    const std::size_t n = std::min(labels.size(), channels.size());
    labels.resize(n);
    channels.resize(n);

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Sorting indices instead of the two vectors moves each label together with its channel. The
    // sort is stable, so labels on the same channel keep the order they were given in.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return channels[a] < channels[b]; });
    std::vector<ChannelLabel> sortedLabels;
    std::vector<std::int64_t> sortedChannels;
    for (const std::size_t i : order) {
        sortedLabels.push_back(labels[i]);
        sortedChannels.push_back(std::max<std::int64_t>(channels[i], 0));
    }

    auto c = std::make_shared<MultichannelTrackConfiguration>();
    c->mConfigType = type;
    // The range spans from the lowest to the highest channel, gaps included: channels 4, 0, 2 give
    // location 0 and length 5 for three labels. Without labels the range stays at its default.
    if (n > 0) {
        c->mRange.location = std::uint64_t(sortedChannels.front());
        c->mRange.length = std::uint64_t(sortedChannels.back() - sortedChannels.front() + 1);
    }
    c->mLabels = std::move(sortedLabels);
    c->mChannels = std::move(sortedChannels);
    return c;
}

std::shared_ptr<MultichannelTrackConfiguration> MultichannelTrackConfiguration::initWithConfigType(std::int32_t type)
{
    return initWithConfigType(type, true, true);
}

// Starts from the type's full label set and leaves out C or LFE on request. Channels are then
// numbered from 0 without gaps: 5.1 without centre is Ls, L, R, Rs, LFE on channels 0 to 4. A type
// without a label set gives an empty configuration that still carries the type.
std::shared_ptr<MultichannelTrackConfiguration> MultichannelTrackConfiguration::initWithConfigType(
    std::int32_t type, bool hasCenterChannel, bool hasLFEChannel)
{
    std::vector<ChannelLabel> labels;
    for (const ChannelLabel l : labelsForConfigurationType(type).value_or(std::vector<ChannelLabel>{})) {
        if ((l == lbl::C && !hasCenterChannel) || (l == lbl::LFE && !hasLFEChannel))
            continue;
        labels.push_back(l);
    }
    auto c = std::make_shared<MultichannelTrackConfiguration>();
    c->mConfigType = type;
    std::vector<std::int64_t> channels(labels.size());
    std::iota(channels.begin(), channels.end(), std::int64_t(0));
    c->mRange = {0, labels.size()};
    c->mLabels = std::move(labels);
    c->mChannels = std::move(channels);
    return c;
}

// Takes the labels as they stand in the layout, unused ones included, and gives each the channel
// of its position. A null layout or one without descriptions gives a configuration with the type
// but no channels.
std::shared_ptr<MultichannelTrackConfiguration> MultichannelTrackConfiguration::initWithConfigType(
    std::int32_t type, const ChannelLayout* layout)
{
    std::vector<ChannelLabel> labels;
    if (isDescriptionLayout(layout))
        for (const auto& d : layout->descriptionSpan())
            labels.push_back(d.label);
    auto c = std::make_shared<MultichannelTrackConfiguration>();
    c->mConfigType = type;
    std::vector<std::int64_t> channels(labels.size());
    std::iota(channels.begin(), channels.end(), std::int64_t(0));
    c->mRange = {0, labels.size()};
    c->mLabels = std::move(labels);
    c->mChannels = std::move(channels);
    return c;
}

std::shared_ptr<MultichannelTrackConfiguration> MultichannelTrackConfiguration::initFromDictionary(
    const Dictionary& dictionary)
{
    auto c = std::make_shared<MultichannelTrackConfiguration>();
    if (!c->readBaseEntries(dictionary))
        return nullptr;
    // One flag covers both lists: a refusal in either makes the whole load answer null, while an
    // unreadable list counts as empty.
    bool refused = false;
    std::vector<std::int64_t> channels =
        readIntegers(dictionary.get<korvo::core::Array>("Channels"), kMaxChannel, refused)
            .value_or(std::vector<std::int64_t>{});
    std::vector<ChannelLabel> labels;
    for (const std::int64_t l : readIntegers(dictionary.get<korvo::core::Array>("Labels"), kMaxLabel, refused)
                                    .value_or(std::vector<std::int64_t>{}))
        labels.push_back(ChannelLabel(l));
    if (refused)
        return nullptr;
    // Every channel needs its label: a stored list that does not pair up is cut
    // to the pairs it has.
    const std::size_t n = std::min(channels.size(), labels.size());
    channels.resize(n);
    labels.resize(n);
    c->mChannels = std::move(channels);
    c->mLabels = std::move(labels);
    return c;
}

// Labels and channels are copied together, as they pair up by index.
std::shared_ptr<TrackConfiguration> MultichannelTrackConfiguration::copyTrackConfiguration() const
{
    auto c = std::make_shared<MultichannelTrackConfiguration>();
    c->mConfigType = mConfigType;
    c->mLabels = mLabels;
    // The raw list is copied because it may be shorter than the range. For channels 0, 2, 4 the
    // range has length 5, and TrackConfiguration::channels() would answer the run 0 to 4 in its
    // place, losing the pairing with the labels.
    c->mChannels = mChannels;
    c->mName = mName;
    c->setChannelRangeFrom(getStartChannel(), getEndChannel() + 1);
    return c;
}

// Unlike the plain form, both lists are written even for a straight run or when empty, since
// reading back keeps only channels that have a label.
Ref<MutableDictionary> MultichannelTrackConfiguration::dictionaryRepresentation() const
{
    auto d = MutableDictionary::create();
    writeBaseEntries(*d);
    d->set("Channels", numberArray(mChannels.value_or(std::vector<std::int64_t>{})));
    d->set("Labels", numberArray(mLabels));
    return d;
}

// The order matters: in a fresh configuration the label at position i goes to channel i. Types
// without a fixed speaker set, mono and stereo among them, answer nothing.
std::optional<std::vector<ChannelLabel>> MultichannelTrackConfiguration::labelsForConfigurationType(
    std::int32_t type)
{
    using namespace lbl;
    switch (type) {
    case speakerConfiguration::quad: return std::vector<ChannelLabel>{Ls, L, R, Rs};
    case speakerConfiguration::penta: return std::vector<ChannelLabel>{Ls, L, C, R, Rs};
    case speakerConfiguration::hex: return std::vector<ChannelLabel>{Lrs, Ls, L, R, Rs, Rrs};
    case speakerConfiguration::octagonal: return std::vector<ChannelLabel>{Lrs, Ls, L, C, R, Rs, Rrs, Cs};
    case speakerConfiguration::surround51: return std::vector<ChannelLabel>{Ls, L, C, R, Rs, LFE};
    case speakerConfiguration::surround61: return std::vector<ChannelLabel>{Ls, L, C, R, Rs, Cs, LFE};
    case speakerConfiguration::surround71Front: return std::vector<ChannelLabel>{Ls, L, Lc, C, Rc, R, Rs, LFE};
    case speakerConfiguration::surround71Rear: return std::vector<ChannelLabel>{Lrs, Ls, L, C, R, Rs, Rrs, LFE};
    default: return std::nullopt;
    }
}

// Degrees from straight ahead, negative to the left and positive to the right. The same label sits
// at different angles by type: Ls is at -110 in 5.1 but at -144 in penta. Labels not listed for a
// type, such as C and LFE, answer 0.
double MultichannelTrackConfiguration::azimuthForChannelLabel(ChannelLabel label, std::int32_t type)
{
    using namespace lbl;
    switch (type) {
    case speakerConfiguration::surround51:
    case speakerConfiguration::surround61:
    case speakerConfiguration::surround71Front:
    case speakerConfiguration::surround71Rear:
        switch (label) {
        case L: case HeadphonesLeft: return -30;
        case R: case HeadphonesRight: return 30;
        case Ls: case Lsd: return -110;
        case Rs: case Rsd: return 110;
        case Lc: return -15;
        case Rc: return 15;
        case Cs: case Csd: return 180;
        case Lrs: return -150;
        case Rrs: return 150;
        case Lw: return -60;
        case Rw: return 60;
        default: return 0;
        }
    // The regular rings place their speakers at equal steps: 90 degrees for quad, 72 for penta, 60
    // for hex and 45 for octagonal.
    case speakerConfiguration::quad:
        switch (label) {
        case L: return -45;
        case R: return 45;
        case Ls: return -135;
        case Rs: return 135;
        default: return 0;
        }
    case speakerConfiguration::penta:
        switch (label) {
        case L: return -72;
        case R: return 72;
        case Ls: return -144;
        case Rs: return 144;
        default: return 0;
        }
    case speakerConfiguration::hex:
        switch (label) {
        case L: return -30;
        case R: return 30;
        case Ls: return -90;
        case Rs: return 90;
        case Lrs: return -150;
        case Rrs: return 150;
        default: return 0;
        }
    case speakerConfiguration::octagonal:
        switch (label) {
        case L: return -45;
        case R: return 45;
        case Ls: return -90;
        case Rs: return 90;
        case Cs: return 180;
        case Lrs: return -135;
        case Rrs: return 135;
        default: return 0;
        }
    default: return 0;
    }
}

// Labels without a short name here answer nothing, and description() then shows their number. Some
// of them, such as the wide pair, still have an angle in azimuthForChannelLabel.
std::optional<std::string> MultichannelTrackConfiguration::stringForChannelLabel(ChannelLabel label)
{
    using namespace lbl;
    switch (label) {
    case Unused: return "X";
    case L: return "L";
    case R: return "R";
    case C: return "C";
    case LFE: return "LFE";
    case Ls: return "Ls";
    case Rs: return "Rs";
    case Lc: return "Lc";
    case Rc: return "Rc";
    case Cs: return "Cs";
    case Lrs: return "Lrs";
    case Rrs: return "Rrs";
    default: return std::nullopt;
    }
}

// Compares the labels without regard to their order. Unused and unknown descriptions are skipped,
// so a layout of eight channels with the six 5.1 labels and two unused ones matches the 5.1 set.
bool LayoutMatchesLabels(const ChannelLayout* layout, const ChannelLabel* labels, std::uint32_t count)
{
    if (!isDescriptionLayout(layout))
        return false;
    std::uint32_t used = 0;
    for (const auto& d : layout->descriptionSpan()) {
        if (d.label == lbl::Unused || d.label == lbl::Unknown)
            continue;
        if (std::find(labels, labels + count, d.label) == labels + count)
            return false;
        ++used;
    }
    // A layout that holds just part of the set passes the loop, so the count has to decide: five
    // of the six 5.1 labels are no match.
    return used == count;
}

// Finds the type whose full label set the layout carries; anything that fits none is `other`. Ls,
// L, C, R, Rs without LFE comes out as penta, since that is penta's set and 5.1 needs six labels.
std::int32_t MultichannelTrackConfiguration::typeForAudioChannelLayout(const ChannelLayout* layout)
{
    if (!isDescriptionLayout(layout))
        return speakerConfiguration::other;
    static constexpr ChannelLabel stereo[] = {lbl::L, lbl::R};
    if (LayoutMatchesLabels(layout, stereo, 2))
        return speakerConfiguration::stereo;
    for (std::int32_t type = speakerConfiguration::quad; type <= speakerConfiguration::surround71Rear; ++type) {
        // The optional is dereferenced unchecked, so each type value from quad to 7.1 rear must
        // have a set in labelsForConfigurationType. A new constant inside that run needs one too.
        const auto set = *labelsForConfigurationType(type);
        if (LayoutMatchesLabels(layout, set.data(), std::uint32_t(set.size())))
            return type;
    }
    return speakerConfiguration::other;
}

// Moves and swaps can leave the list out of channel order, so the order is worked out on each
// call. Labels L, R on channels 1, 0 come back as R, L.
std::vector<ChannelLabel> MultichannelTrackConfiguration::labelsSortedByChannel() const
{
    const std::vector<std::int64_t> chans = mChannels.value_or(std::vector<std::int64_t>{});
    std::vector<std::size_t> order(std::min(chans.size(), mLabels.size()));
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return chans[a] < chans[b]; });
    std::vector<ChannelLabel> out;
    for (const std::size_t i : order)
        out.push_back(mLabels[i]);
    return out;
}

bool MultichannelTrackConfiguration::hasCenterChannel() const
{
    return contains(mLabels, lbl::C);
}

bool MultichannelTrackConfiguration::hasLFEChannel() const
{
    return contains(mLabels, lbl::LFE);
}

// Rebuilds both lists from the order of a device layout, keeping out a centre or LFE that this
// configuration did not have. The type and the range stay as they were.
void MultichannelTrackConfiguration::takeChannelOrderFromLayout(const ChannelLayout* layout)
{
    if (!isDescriptionLayout(layout))
        return;
    // Both are read before the lists are replaced, because they look at the current labels.
    const bool hadCenter = hasCenterChannel();
    const bool hadLFE = hasLFEChannel();
    std::vector<ChannelLabel> labels;
    std::vector<std::int64_t> channels;
    const auto descriptions = layout->descriptionSpan();
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const ChannelLabel x = descriptions[i].label;
        if (x == lbl::Unused || x == lbl::Unknown || (x == lbl::C && !hadCenter) || (x == lbl::LFE && !hadLFE))
            continue;
        labels.push_back(x);
        // The channel is the position in the layout, so skipped entries leave gaps: L, R, C, LFE
        // with C kept out gives channels 0, 1, 3.
        channels.push_back(std::int64_t(i));
    }
    mLabels = std::move(labels);
    mChannels = std::move(channels);
}

// The surround types have one tag with LFE and one without; whether there is a centre makes no
// difference to the tag.
ChannelLayoutTag MultichannelTrackConfiguration::layoutTag() const
{
    using namespace korvo::layoutTag;
    const bool lfe = hasLFEChannel();
    switch (mConfigType) {
    case speakerConfiguration::surround51: return lfe ? surround5_1 : surround5_0;
    case speakerConfiguration::surround61: return lfe ? surround6_1 : surround6_0;
    case speakerConfiguration::surround71Front: return lfe ? surround7_1Front : surround7_0Front;
    case speakerConfiguration::surround71Rear: return lfe ? surround7_1Rear : surround7_0;
    default: return TrackConfiguration::layoutTag();
    }
}

CAAudioChannelLayout MultichannelTrackConfiguration::createLayout() const
{
    // One description per channel of the range, not per label: channels 0, 2, 4 give a layout of
    // five.
    const auto n = std::size_t(std::max<std::int64_t>(numChannels(), 0));
    std::vector<ChannelLabel> labels(n, lbl::Unused);
    std::vector<double> azimuths(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        labels[i] = labelAtIndex(i);
        azimuths[i] = azimuthForChannelLabel(labels[i], mConfigType);
    }
    return sphericalLayout(labels, azimuths);
}

std::string MultichannelTrackConfiguration::description() const
{
    std::string text = labelForSpeakerConfigurationType(mConfigType) + "- ";
    // For a constrained type the text ends after the heading, without labels.
    if (mConfigType == speakerConfiguration::constrained)
        return text;
    // The labels are listed in channel order, so the text shows the effect of moves and swaps.
    for (const ChannelLabel l : labelsSortedByChannel())
        text += stringForChannelLabel(l).value_or(std::to_string(l)) + " ";
    return text;
}

std::string MultichannelTrackConfiguration::configurationDescription() const
{
    const int lfe = hasLFEChannel() ? 1 : 0;
    const char* centre = hasCenterChannel() ? "Surround" : "(no center)";
    switch (mConfigType) {
    case speakerConfiguration::surround51: return format("5.%d %s", lfe, centre);
    case speakerConfiguration::surround61: return format("6.%d%s", lfe, centre);
    case speakerConfiguration::surround71Front: return format("7.%d Front%s", lfe, centre);
    case speakerConfiguration::surround71Rear: return format("7.%d Rear%s", lfe, centre);
    default: return labelForSpeakerConfigurationType(mConfigType);
    }
}

// ===========================================================================
// ConstrainedPanningTrackConfiguration

std::shared_ptr<ConstrainedPanningTrackConfiguration> ConstrainedPanningTrackConfiguration::initWithNumChannels(
    std::int64_t n, double spanningAngle)
{
    auto c = std::make_shared<ConstrainedPanningTrackConfiguration>();
    c->mConfigType = speakerConfiguration::other;
    c->setNumChannels(n);
    c->mSpanAngle = spanningAngle;
    // Centres the arc straight ahead: a span of 90 starts at -45 and ends at 45.
    c->mStartAngle = -spanningAngle / 2;
    // The type is set after setNumChannels, which would otherwise turn one or two speakers into
    // mono or stereo.
    c->mConfigType = speakerConfiguration::constrained;
    return c;
}

// Reads the arc back from the first and last descriptions: azimuths -45, 0, 45 give start -45 and
// span 90. The angles between are not looked at, so uneven spacing is not kept. A null layout
// gives no speakers.
std::shared_ptr<ConstrainedPanningTrackConfiguration>
ConstrainedPanningTrackConfiguration::initWithAudioChannelLayout(const ChannelLayout* layout)
{
    const std::int64_t n = layout ? std::int64_t(layout->descriptionCount) : 0;
    auto c = initWithNumChannels(n, 0);
    if (n > 0) {
        const auto d = layout->descriptionSpan();
        c->mStartAngle = d.front().coordinates[0];
        c->mSpanAngle = double(d.back().coordinates[0]) - double(d.front().coordinates[0]);
    }
    return c;
}

std::shared_ptr<ConstrainedPanningTrackConfiguration> ConstrainedPanningTrackConfiguration::initFromDictionary(
    const Dictionary& dictionary)
{
    auto c = std::make_shared<ConstrainedPanningTrackConfiguration>();
    if (!c->readBaseEntries(dictionary))
        return nullptr;
    // The stored type is overridden, so an object of this class is constrained even when the
    // dictionary has no type entry.
    c->mConfigType = speakerConfiguration::constrained;
    if (const auto* start = dictionary.get<Number>("start angle"))
        c->mStartAngle = start->float64();
    if (const auto* span = dictionary.get<Number>("span angle"))
        c->mSpanAngle = span->float64();
    // Infinity or not-a-number would spread through angleForSpeakerAtIndex into the speaker
    // angles, so such a dictionary is refused. An absent angle just keeps its default.
    if (!std::isfinite(c->mStartAngle) || !std::isfinite(c->mSpanAngle))
        return nullptr;
    return c;
}

// initWithNumChannels centres the arc and leaves the range at its default start, so the start
// angle and location are put back afterwards.
std::shared_ptr<TrackConfiguration> ConstrainedPanningTrackConfiguration::copyTrackConfiguration() const
{
    auto c = initWithNumChannels(numChannels(), mSpanAngle);
    c->mName = mName;
    c->mChannels = mChannels;
    c->mStartAngle = mStartAngle;
    c->mRange.location = mRange.location;
    return c;
}

Ref<MutableDictionary> ConstrainedPanningTrackConfiguration::dictionaryRepresentation() const
{
    auto d = MutableDictionary::create();
    writeBaseEntries(*d);
    d->set("start angle", Number::fromFloat64(mStartAngle));
    d->set("span angle", Number::fromFloat64(mSpanAngle));
    return d;
}

void ConstrainedPanningTrackConfiguration::setSpanningAngle(double angle)
{
    // The centre of the arc stays where it was.
    mStartAngle = mStartAngle + mSpanAngle / 2 - angle / 2;
    mSpanAngle = angle;
}

// Spreads the speakers evenly with one at each end of the arc. Four speakers from -45 over 90
// degrees stand at -45, -15, 15 and 45. The index is not checked against the count.
double ConstrainedPanningTrackConfiguration::angleForSpeakerAtIndex(std::int64_t index) const
{
    const std::int64_t n = std::int64_t(mRange.length);
    // With one speaker the division below would be by zero, so it sits at the start angle.
    if (n <= 1)
        return mStartAngle;
    return mStartAngle + double(index) * mSpanAngle / double(n - 1);
}

CAAudioChannelLayout ConstrainedPanningTrackConfiguration::createLayout() const
{
    const auto n = std::size_t(mRange.length);
    // Only the two ends of the arc get a label; the speakers between stay unused and are told
    // apart by their azimuth.
    std::vector<ChannelLabel> labels(n, lbl::Unused);
    std::vector<double> azimuths(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        azimuths[i] = angleForSpeakerAtIndex(std::int64_t(i));
    if (n > 0) {
        // The right end is written first so that, with one speaker, the L below replaces it.
        labels.back() = lbl::R;
        labels.front() = lbl::L; // a single speaker is L
    }
    return sphericalLayout(labels, azimuths);
}

// The span is printed with six decimals, so 90 reads as 90.000000.
std::string ConstrainedPanningTrackConfiguration::description() const
{
    return format("Constrained Panning- %ld speakers, spanning angle: %f", long(numChannels()), mSpanAngle);
}
