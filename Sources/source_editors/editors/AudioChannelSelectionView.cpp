/*
 * Draws one side of an audio device profile as a row of channel cells with the tracks laid over
 * them, and turns clicks and drags into changes of the tracks' start channels. Track data stays in
 * the shared profile, which the editing methods and the drag handler change in place.
 * calculateCellWidthAndFrames turns the view's width, numChannels and the unused box flag into a
 * cell width and two frames; drawing, hit testing and dragging read these, so it must run again
 * when one of its inputs changes. A press stores an anchor channel and the track's old start, and
 * each later drag event works out a new start from that pair.
 */
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/MixerView/Editors/OutputEditor/OutputChannelView.h"
#include "Sources/source_editors/editors/EditorDrawing.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;
using setupeditors::localized;
using setupeditors::localizedFormat;

namespace {

// Starts from the shared small centred style with middle truncation, so a long name keeps its
// beginning and end; only font size and colour differ between the styles below.
ui::TextAttributes textStyle(double size, const QColor& color)
{
    ui::TextAttributes text = setupeditors::smallCentredText(ui::Truncation::middle);
    text.font = ui::fontNamed("Helvetica", size);
    text.color = color;
    return text;
}

// Treats both arguments as half-open ranges, so neighbours do not meet: 0 with 2 channels against
// 2 with 2 gives 0 < 4 but not 2 < 2. Starting at 1 instead gives 2 < 3 and a meeting at channel
// 2. An empty range meets nothing.
bool rangesMeet(std::int64_t a, std::int64_t aCount, std::int64_t b, std::int64_t bCount)
{
    return aCount > 0 && bCount > 0 && a < b + bCount && b < a + aCount;
}

} // namespace

AudioChannelSelectionView::AudioChannelSelectionView(const Rect& frame, QWidget* parent) : View(frame, parent)
{
    // Gives the view usable geometry before a profile is set. During construction the virtual
    // calculateCellWidthAndFrames resolves to this class's version, so a subclass override is not
    // reached from here.
    setNumAudioChannels(2);
}

AudioChannelSelectionView::~AudioChannelSelectionView() = default;

const ui::TextAttributes& AudioChannelSelectionView::labelStyle()
{
    static const ui::TextAttributes text = textStyle(9, Qt::black);
    return text;
}

const ui::TextAttributes& AudioChannelSelectionView::messageStyle()
{
    // Built at the first call and kept, so the disabled text colour is read once and a later
    // change of it does not reach this style.
    static const ui::TextAttributes text = textStyle(15, setupeditors::disabledTextColor());
    return text;
}

const ui::TextAttributes& AudioChannelSelectionView::numberStyle()
{
    static const ui::TextAttributes text = textStyle(9, setupeditors::disabledTextColor());
    return text;
}

const ui::TextAttributes& AudioChannelSelectionView::highlightedNumberStyle()
{
    // The grey of the other labels does not read on the highlight's light blue;
    // black does, as the stream headers do.
    static const ui::TextAttributes text = textStyle(9, Qt::black);
    return text;
}

// --- set-up and state -------------------------------------------------------------------

const std::vector<AudioChannelSelectionView::Config>& AudioChannelSelectionView::tracks() const
{
    // Stands in when there is no profile, so callers can loop over and count the tracks without
    // testing itsProfile first.
    static const std::vector<Config> none;
    return itsProfile ? itsProfile->configs(viewInput) : none;
}

void AudioChannelSelectionView::setNumAudioChannels(std::int64_t count)
{
    // A negative count becomes 0, the state in which the cell width is 0 and channelUnder avoids
    // dividing.
    numChannels = std::max<std::int64_t>(count, 0);
    calculateCellWidthAndFrames();
    setNeedsDisplay();
}

void AudioChannelSelectionView::editProfile(std::shared_ptr<AudioDeviceProfile> profile, bool isInput)
{
    // Makes the next drawRect fetch the channel labels again; the cached ones belong to the
    // previous profile or side.
    updateChannelInfo = true;
    itsProfile = std::move(profile);
    selectedIndex = itsProfile && itsProfile->numTracks(isInput) > 0 ? 0 : -1;
    // Must follow the assignment of itsProfile, from which it reads the channel count, and precede
    // the check below, because tracks() depends on viewInput and the comparison on numChannels.
    setViewInput(isInput);
    if (!isInput) {
        // Channels count from 0, so on a device of 2 channels a track whose end channel is 2
        // already reaches past it and brings up the unused box.
        bool beyond = false;
        for (const Config& config : tracks())
            beyond = beyond || config->getEndChannel() >= numChannels;
        mShowUnusedChannelBox = beyond;
    }
    // setViewInput has already computed the frames, but with the box flag as it was before the
    // check above; the box takes width from the cells.
    calculateCellWidthAndFrames();
    setNeedsDisplay();
}

void AudioChannelSelectionView::setViewInput(bool isInput)
{
    viewInput = isInput;
    if (isInput)
        mShowUnusedChannelBox = false;
    setNumAudioChannels(itsProfile ? itsProfile->getNumChannels(isInput) : 0);
}

void AudioChannelSelectionView::setShowUnusedChannelBox(bool show)
{
    if (show == mShowUnusedChannelBox)
        return;
    mShowUnusedChannelBox = show;
    // Goes through setNumAudioChannels to get the channel count, the frames and the repaint in one
    // step; the frames depend on the flag just set, so the order matters.
    setNumAudioChannels(itsProfile ? itsProfile->getNumChannels(viewInput) : 0);
}

void AudioChannelSelectionView::setAllowSelectionChange(bool allow)
{
    // Blocks only selection by mouse. selectTrackAtIndex does not look at this flag, and a press
    // on the track already selected can still start a drag.
    canChangeSelection = allow;
    setNeedsDisplay();
}

void AudioChannelSelectionView::setMoveLockChannels(korvo::core::Range range)
{
    lockRange = range;
    setNeedsDisplay();
}

void AudioChannelSelectionView::selectTrackAtIndex(std::int64_t index)
{
    if (index < -1 || index >= trackCount())
        return;
    selectedIndex = index;
    postSelectionChanged();
    setNeedsDisplay();
}

void AudioChannelSelectionView::postSelectionChanged()
{
    korvo::app::NotificationCenter::defaultCenter().post(kAudioTrackSelectionChangedNotification, this);
}

void AudioChannelSelectionView::postConfigChanged()
{
    korvo::app::NotificationCenter::defaultCenter().post(kAudioTrackConfigChangedNotification, this);
}

bool AudioChannelSelectionView::isLocked(std::int64_t index) const
{
    // The lock range holds track indexes, not channels: location 1 and length 2 lock tracks 1 and
    // 2. The test for a negative index comes first because -1 cast to unsigned would become a huge
    // number.
    return !canMoveChannels || (index >= 0 && std::uint64_t(index) >= lockRange.location &&
                                std::uint64_t(index) < lockRange.location + lockRange.length);
}

std::int64_t AudioChannelSelectionView::parkedStart(std::int64_t n) const
{
    // For 2 channels this is 253 on a device of 8 channels and 300 on one of 300. resizeBusAtIndex
    // recognises a parked track by comparing its start with this result, so whoever parks a track
    // must use this function.
    return std::max<std::int64_t>(255 - n, numChannels);
}

// Decides which drawing and hit-test path a track takes, and whether resizeBusAtIndex changes its
// configuration in place or replaces it.
bool AudioChannelSelectionView::isBoxTrack(const TrackConfiguration& config)
{
    return config.numChannels() <= 2 || config.configType() == speakerConfiguration::constrained;
}

std::int64_t AudioChannelSelectionView::unusedCellCount() const
{
    const std::int64_t active = itsProfile ? itsProfile->getActiveChannels(viewInput) : 0;
    return std::max<std::int64_t>(active, 2);
}

std::int64_t AudioChannelSelectionView::unusedCellOf(const TrackConfiguration& config) const
{
    // A track parked for want of room shows at the box's first cell.
    const std::int64_t cell = config.getStartChannel() - numChannels;
    // With 8 device channels and a box of 4 cells, a 2-channel track starting at 9 sits in cell 1.
    // One parked at 253 would need cell 245, which does not fit, so it shows at cell 0.
    return cell >= 0 && cell + config.numChannels() <= unusedCellCount() ? cell : 0;
}

// --- editing -------------------------------------------------------------------------------

void AudioChannelSelectionView::setBusCount(std::int64_t count, std::int64_t channelsPerTrack)
{
    if (!itsProfile)
        return;
    // The count is read from the profile again after each addition. A refused addition leaves it
    // unchanged, so without the break the loop would never end.
    while (trackCount() < count)
        if (!itsProfile->addTrackWithNumChannels(channelsPerTrack, viewInput))
            break;
    // The selection is not adjusted when tracks go away here, so code that uses selectedIndex must
    // check it against the current track count.
    if (trackCount() > count)
        itsProfile->setNumTracks(count, viewInput);
    setNeedsDisplay();
}

void AudioChannelSelectionView::addBusWithNumChannels(std::int64_t n)
{
    if (!itsProfile || !itsProfile->addTrackWithNumChannels(n, viewInput))
        return;
    // Relies on the profile appending the new track at the end. Observers hear of the selection
    // here, before a track without room gets its parked start below.
    selectTrackAtIndex(trackCount() - 1);
    const Config& added = tracks().back();
    if (added->getStartChannel() >= numChannels) {
        added->setStartChannel(parkedStart(n));
        mShowUnusedChannelBox = true;
        // The box was switched on by setting its flag directly, so the narrower cells and the
        // box's frame have to be worked out here.
        calculateCellWidthAndFrames();
    }
    setNeedsDisplay();
}

void AudioChannelSelectionView::addBusWithMultichannelConfig(Config config)
{
    // A null configuration or a refusal by the profile changes nothing. Unlike
    // addBusWithNumChannels, a successful addition leaves the selection where it was.
    if (itsProfile && config && itsProfile->addTrackWithConfig(std::move(config), viewInput))
        setNeedsDisplay();
}

void AudioChannelSelectionView::removeSelectedBus()
{
    if (!itsProfile || selectedIndex < 0 || selectedIndex >= trackCount())
        return;
    if (!viewInput && trackCount() < 2)
        return;
    itsProfile->removeTrackAtIndex(selectedIndex, viewInput);
    // The following track moves into the freed index, so the selection needs a change only when
    // the last track went. Removing index 2 of 3 selects 1; removing the sole input track at index
    // 0 gives -1, no selection.
    if (selectedIndex >= trackCount())
        selectTrackAtIndex(selectedIndex - 1);
    setNeedsDisplay();
}

void AudioChannelSelectionView::resizeBusAtIndex(std::int64_t index, std::int64_t channels)
{
    const Config config = itsProfile ? itsProfile->trackConfigAtIndex(index, viewInput) : nullptr;
    if (config && channels > 0) {
        // A shape track gets a fresh configuration with the new channel count, and only its name
        // is carried over. A box track keeps its configuration object and is changed in place.
        if (!isBoxTrack(*config)) {
            auto replacement = TrackConfiguration::initWithNumChannels(channels);
            replacement->setName(config->name());
            itsProfile->replaceTrackAtIndex(index, replacement, viewInput);
        } else {
            const std::int64_t start = config->getStartChannel();
            const std::int64_t old = config->numChannels();
            // Has to be tested with the old channel count, since the parked position depends on
            // it: a parked 2-channel track starts at 253, while parkedStart(3) is 252 and would
            // not match.
            const bool parked = start == parkedStart(old);
            // Worked out before setNumChannels, because with the new count the track itself would
            // cover the channel being asked about.
            const bool relocate =
                parked || (channels > old && !itsProfile->isChannelNumberFree(start + channels - 1, viewInput));
            config->setNumChannels(channels);
            const std::int64_t device = itsProfile->getNumChannels(viewInput);
            // With the box shown, a track that was parked or cannot grow in place goes to the
            // parked start for its new size. Otherwise it stays unless its end now lies past the
            // device, in which case a free place is looked for first.
            if (relocate && mShowUnusedChannelBox) {
                config->setStartChannel(parkedStart(channels));
            } else if (config->getEndChannel() >= device) {
                const korvo::core::Range free = itsProfile->emptyLocationForTrackWithNumChannels(channels, viewInput);
                // A place counts only if the whole track fits on the device: location 7 with 2
                // channels gives 9 on a device of 8, so the track is parked instead.
                if (free.length == 0 || std::int64_t(free.location) + channels > device) {
                    if (!mShowUnusedChannelBox) {
                        mShowUnusedChannelBox = true;
                        calculateCellWidthAndFrames();
                    }
                    config->setStartChannel(parkedStart(channels));
                } else {
                    config->setStartChannel(std::int64_t(free.location));
                }
            }
        }
    }
    // Reached also when the index has no track or the channel count is not positive, so observers
    // should read the current state rather than take the notification as proof of a change.
    setNeedsDisplay();
    postConfigChanged();
}

void AudioChannelSelectionView::moveBusAtIndex(std::int64_t index, std::int64_t startChannel)
{
    // Takes the start channel as the caller gives it; the range and overlap tests belong to
    // mouseDragged and do not run here.
    if (const Config config = itsProfile ? itsProfile->trackConfigAtIndex(index, viewInput) : nullptr)
        config->setStartChannel(startChannel);
    setNeedsDisplay();
    postConfigChanged();
}

// --- geometry --------------------------------------------------------------------------------

void AudioChannelSelectionView::calculateCellWidthAndFrames()
{
    // For a width of 300 and 8 channels without the box, a cell is floor(295 / 8) = 36 wide, the
    // row 288 and the offset 5.5. With a box of 2 cells it is floor(275 / 10) = 27, the row 216,
    // the box with its gap 74, the offset 4.5, and the box starts at 241.
    const double width = bounds().size.width;
    const double margin = mShowUnusedChannelBox ? 25 : 5;
    // The box holds as many cells as its labels number (two at least).
    const std::int64_t boxCells = unusedCellCount();
    const double extra = mShowUnusedChannelBox ? double(boxCells) : 0;
    // A side without channels, or one too wide for the view, has no cells:
    // nothing divides by a width of 0.
    mCellWidth = numChannels > 0 ? std::max<std::int64_t>(std::int64_t(std::floor((width - margin) /
                                                                                  double(numChannels + extra))),
                                                         0)
                                 : 0;
    const double cells = double(mCellWidth * numChannels);
    const double box = mShowUnusedChannelBox ? double(boxCells * mCellWidth) + 20 : 0;
    // Truncating and then taking off 0.5 puts the row on a half point; the 20.5 added for the box
    // below brings that frame back to a whole one.
    mXOffset = std::trunc((width - (cells + box)) * 0.5) - 0.5;
    // The height is fixed and does not follow the view: 42 is the intended 56 points less the 14
    // of the stream headers.
    mChannelFrame = {{mXOffset, 0}, {cells, 42}};
    mUnusedChannelFrame = {{cells + mXOffset + 20.5, 0.5}, {double(boxCells * mCellWidth), 41}};
}

void AudioChannelSelectionView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    calculateCellWidthAndFrames();
    setNeedsDisplay();
}

Point AudioChannelSelectionView::shapeOrigin() const
{
    // The bars sit in the middle of the band the boxes fill.
    return {mXOffset + 2, mChannelFrame.origin.y + 8.5};
}

std::int64_t AudioChannelSelectionView::channelUnder(double x) const
{
    // A cell width of 0 occurs for a side without channels or one too wide for the view, and would
    // be a division by zero below.
    if (mCellWidth <= 0)
        return 0;
    // With 8 channels, 27-point cells and the box at 241, x = 270 is one cell into the box and
    // gives 9, while x = 100 gives 3. A point late in the gap, such as 230, gives 8, already past
    // the device.
    if (x >= mUnusedChannelFrame.origin.x)
        return std::int64_t(std::trunc((x - mUnusedChannelFrame.origin.x) / double(mCellWidth))) + numChannels;
    return std::int64_t(std::trunc((x - mChannelFrame.origin.x) / double(mCellWidth)));
}

Rect AudioChannelSelectionView::boundingRectForConfig(const TrackConfiguration& config) const
{
    // A shape track's rectangle spans all its bars, so for isPoint a press between two bars still
    // hits the track.
    if (!isBoxTrack(config))
        return bezierPathForMultichannelConfig(config, shapeOrigin()).bounds();
    const std::int64_t start = config.getStartChannel();
    const std::int64_t n = config.numChannels();
    const double cw = double(mCellWidth);
    double x0 = 0;
    // A track past the device has no place while the box is hidden. The empty rectangle makes
    // drawChannelRect skip it.
    if (start >= numChannels) {
        if (!mShowUnusedChannelBox)
            return {};
        x0 = double(unusedCellOf(config)) * cw + mUnusedChannelFrame.origin.x + 2;
    } else {
        x0 = double(start) * cw + mXOffset;
    }
    double width = cw * double(n) - 9;
    // A track that starts on the device and ends in the box also has to bridge the space between
    // the two frames: 20.5 less 0.5, so 20 points more.
    if (start < numChannels && numChannels < start + n)
        width += mUnusedChannelFrame.origin.x - (mChannelFrame.origin.x + mChannelFrame.size.width) - 0.5;
    return {{x0 + 2, mChannelFrame.origin.y + 4.5}, {width, 18}};
}

bool AudioChannelSelectionView::isPoint(Point p, const TrackConfiguration& config) const
{
    return ui::pointInRect(p, boundingRectForConfig(config));
}

ui::Path AudioChannelSelectionView::bezierPathForMultichannelConfig(const TrackConfiguration& config,
                                                                   Point origin) const
{
    ui::Path path;
    std::vector<std::int64_t> channels = config.channels();
    if (channels.empty())
        return path;
    // A track past the device is drawn from its cell in the unused box.
    if (const std::int64_t start = config.getStartChannel(); start >= numChannels)
        for (std::int64_t& c : channels)
            c = numChannels + unusedCellOf(config) + (c - start);
    // Runs are found by comparing each channel with the one before, and first and last are taken
    // from the ends, so the list must be in ascending order.
    std::sort(channels.begin(), channels.end());
    const double w = double(mCellWidth);
    const double gap = mUnusedChannelFrame.origin.x - (mChannelFrame.origin.x + mChannelFrame.size.width);
    const double y0 = origin.y;
    const double top = y0 + 10;
    const std::int64_t first = channels.front();
    const std::int64_t last = channels.back();
    double x = origin.x + double(first) * w + (first >= numChannels ? gap : 0);
    // Spans from the first to the last channel, holes included. Channels 0, 1 and 4 with 36-point
    // cells give 5 * 36 - 6 = 174.
    double total = double(last - first + 1) * w - 6;
    if (last >= numChannels && first < numChannels && mShowUnusedChannelBox)
        total += gap - 0.5;
    // The outline is one closed path: it starts at the last bar's lower right corner, goes up,
    // back along the top to the first bar, and down. The loop then walks the lower side from left
    // to right, and close() adds the last bar's bottom edge.
    path.moveTo({x + total, y0});
    path.lineTo({x + total, top});
    path.lineTo({x, top});
    path.lineTo({x, y0});
    std::int64_t runStart = first;
    std::int64_t runEnd = first;
    for (std::size_t i = 1; i < channels.size(); ++i) {
        const std::int64_t c = channels[i];
        if (c == runEnd + 1) {
            runEnd = c;
            continue;
        }
        // For channels 0, 1 and 4 from x = 0 with 36-point cells, the first bar ends at 2 * 36 - 6
        // = 66 and the next starts at 144. The path crosses the hole along the top edge, so a thin
        // line ties the bars together.
        const double end = x + double(runEnd + 1 - runStart) * w - 6;
        path.lineTo({end, y0});
        path.lineTo({end, top});
        // The unused box's gap is crossed once, by the run that starts past the device.
        const double next = x + double(c - runStart) * w + (c >= numChannels && runStart < numChannels ? gap : 0);
        path.lineTo({next, top});
        path.lineTo({next, y0});
        x = next;
        runStart = runEnd = c;
    }
    path.close();
    return path;
}

// --- drawing ------------------------------------------------------------------------------------

void AudioChannelSelectionView::drawRect(ui::Graphics& g, const Rect&)
{
    const Rect b = bounds();
    const double H = b.size.height;
    const std::int64_t N = numChannels;
    const double cw = double(mCellWidth);
    const Rect& cf = mChannelFrame;
    const Rect& uf = mUnusedChannelFrame;
    const std::int64_t active = itsProfile ? itsProfile->getActiveChannels(viewInput) : 0;
    // The view's own ground, so that its black texts read on any sheet.
    g.fillRect(b, setupeditors::schemeGray(0.85));
    // message() returns a text when there is no profile or no active channel, so the code after
    // this return may use itsProfile without testing it.
    if (const auto text = message()) {
        g.drawText(*text, {{b.origin.x, H * 0.5 - 9}, {b.size.width, 18}}, messageStyle());
        return;
    }
    // Has to agree with unusedCellCount(), which sized the box; otherwise the labels and dividers
    // would not fill it exactly.
    const std::int64_t E = active > 2 ? active : 2;

    // Title band, then the highlight of the selected track's channels.
    g.drawImage(ui::Image::named("AquaBackground"), {{cf.origin.x, H - 30}, {cf.size.width, 16}}, {},
                ui::CompositeOp::copy, 1.0);
    if (mShowUnusedChannelBox)
        g.drawImage(ui::Image::named("AquaBackground"), {{uf.origin.x, H - 29.5}, {uf.size.width, 16}}, {},
                    ui::CompositeOp::copy, 0.9);
    // Comes after the band images, which would otherwise cover the highlight, and before the
    // channel labels, which are written on top of it.
    hilightTitleBarForActiveChannels(g);

    // Streams: dividers and headers.
    const std::int64_t streams = itsProfile->getNumStreams(viewInput);
    double x = cf.origin.x;
    for (std::int64_t j = 0; j < streams; ++j) {
        const double width = double(itsProfile->getNumChannelsOfStream(j, viewInput)) * cw;
        if (j + 1 < streams)
            setupeditors::strokeLine(g, {x + width, 0}, {x + width, H - 14}, Qt::black);
        std::string header;
        if (auto name = GetDeviceStreamName(std::uint32_t(j), itsProfile->audioUnitID(), viewInput))
            header = *name;
        else if (streams > 1)
            header = localizedFormat("Stream %ld", {std::to_string(j + 1)});
        else
            header = localized(viewInput ? "Main In" : "Main Out");
        g.drawText(header, {{x, H - 14}, {width - 4, 14}}, labelStyle());
        x += width;
    }
    if (mShowUnusedChannelBox)
        g.drawText(localized(uf.size.width < 85 ? "Unused" : "Unused Channels"), {{uf.origin.x, H - 14},
                                                                                  {uf.size.width, 14}},
                   labelStyle());

    // Backgrounds, and the streams that tracks use.
    g.fillRect({cf.origin, {cf.size.width, cf.size.height - 14.5}}, setupeditors::schemeGray(0.58));
    if (mShowUnusedChannelBox)
        g.fillRect({uf.origin, {uf.size.width, uf.size.height - 14.5}}, setupeditors::schemeGray(0.85));
    for (std::int64_t j = 0; j < streams; ++j) {
        const korvo::core::Range range = itsProfile->getChannelRangeOfStream(j, viewInput);
        // A stream gets the lighter ground when the start or end channel of a track lies in its
        // range, whose upper bound is exclusive: a stream at 0 of length 8 does not hold channel
        // 8. Painted before the outline and dividers so that they stay visible.
        bool used = false;
        for (const Config& config : tracks()) {
            const auto in = [&](std::int64_t c) {
                return c >= std::int64_t(range.location) && c < std::int64_t(range.location + range.length);
            };
            used = used || in(config->getStartChannel()) || in(config->getEndChannel());
        }
        if (used)
            g.fillRect({{double(range.location) * cw + cf.origin.x, 0}, {double(range.length) * cw, H - 30}},
                       setupeditors::schemeGray(0.75));
    }

    // The outline's bottom edge lies on the view's last row, as the unused
    // box's does: at the frame's own bottom it would fall below the view.
    setupeditors::strokeRect(g, {{cf.origin.x, cf.origin.y + 0.5}, {cf.size.width, cf.size.height - 0.5}}, Qt::black);
    setupeditors::strokeLine(g, {cf.origin.x, H - 29.5}, {cf.origin.x + double(N) * cw, H - 29.5}, Qt::black);
    if (mShowUnusedChannelBox) {
        setupeditors::strokeDashedRect(g, uf, setupeditors::darkGrayColor());
        setupeditors::strokeDashedLine(g, {uf.origin.x, H - 29.5}, {uf.origin.x + uf.size.width, H - 29.5},
                                       setupeditors::darkGrayColor());
    }

    // Channel cells: dividers and labels (with their tool tips).
    if (updateChannelInfo) {
        // Labels and tool tip areas are rebuilt only while updateChannelInfo is set; other
        // repaints reuse the cached text and do not query the device. A change that affects what
        // the labels say must set the flag.
        channelNames.clear();
        columnData.clear();
        toolTips.clear();
    }
    const std::int64_t lastCell = mShowUnusedChannelBox ? N + E : N;
    const std::vector<Rect> highlights = titleBarHighlights();
    for (std::int64_t j = 1; j <= lastCell; ++j) {
        // Cells are numbered from 1 here, and xj is the right edge of cell j, so the label starts
        // one cell width back. With 8 channels, 27-point cells and the box at 241, cell 10 ends at
        // 241 + 54 = 295 and its label begins at 270.
        const double xj = j <= N ? double(j) * cw + cf.origin.x + 0.5 : double(j - N) * cw + uf.origin.x;
        if (j < N)
            setupeditors::strokeLine(g, {xj, 1}, {xj, H - 30.5}, setupeditors::gridColor());
        else if (j > N && j < N + E)
            setupeditors::strokeDashedLine(g, {xj, 1}, {xj, H - 30.5}, setupeditors::lightGrayColor());
        const Rect labelRect{{xj - cw + 2, H - 30}, {cw - 4, 14}};
        std::string label;
        if (updateChannelInfo) {
            label = cw > 40 ? GetDeviceChannelName(std::uint32_t(j), itsProfile->audioUnitID(), viewInput)
                            : std::to_string(j);
            channelNames.push_back(label);
            columnData.push_back(j);
            toolTips.push_back({labelRect, j});
        } else if (std::size_t(j - 1) < channelNames.size()) {
            label = channelNames[std::size_t(j - 1)];
        }
        // The label's centre decides whether it lies on the highlight, so a highlight that ends
        // near a cell's border does not restyle the neighbour's label.
        const Point centre{labelRect.origin.x + labelRect.size.width * 0.5, labelRect.origin.y + 7};
        const bool highlighted = std::any_of(highlights.begin(), highlights.end(),
                                             [&](const Rect& part) { return ui::pointInRect(centre, part); });
        g.drawText(label, labelRect, highlighted ? highlightedNumberStyle() : numberStyle());
    }

    drawTrackBoxes(g);
    // Cleared only after the loop above, which reads the flag for each cell.
    updateChannelInfo = false;
}

std::optional<std::string> AudioChannelSelectionView::message() const
{
    // Tested first so that an input side without channels is reported as unsupported rather than
    // as lacking tracks.
    if (viewInput && numChannels == 0)
        return localized("Audio input not supported");
    if (!itsProfile || itsProfile->getActiveChannels(viewInput) == 0)
        return localized(viewInput ? "Document has no audio input tracks" : "Document has no audio output tracks");
    return std::nullopt;
}

std::vector<AudioChannelSelectionView::Rect> AudioChannelSelectionView::titleBarHighlights() const
{
    if (selectedIndex < 0 || selectedIndex >= trackCount())
        return {};
    const TrackConfiguration& config = *tracks()[std::size_t(selectedIndex)];
    const std::int64_t n = config.numChannels();
    if (n > 2)
        return {};
    const std::int64_t start = config.getStartChannel();
    const double cw = double(mCellWidth);
    double x = 0;
    if (start < numChannels)
        x = double(start) * cw + mChannelFrame.origin.x;
    else if (mShowUnusedChannelBox)
        x = double(unusedCellOf(config)) * cw + mUnusedChannelFrame.origin.x;
    else
        return {};
    const double H = bounds().size.height;
    const std::int64_t device = numChannels;
    // On a device of 8 channels, a 2-channel track starting at 7 gets one highlighted cell on the
    // device and 7 + 2 - 8 = 1 in the box.
    const bool straddles = start < numChannels && start + n > device;
    const std::int64_t width = straddles ? device - start : n;
    std::vector<Rect> parts{{{x + 1, H - 29}, {double(width) * cw - 2, 14}}};
    if (straddles)
        parts.push_back({{mUnusedChannelFrame.origin.x + 1, H - 29}, {double(start + n - device) * cw - 2, 14}});
    return parts;
}

void AudioChannelSelectionView::hilightTitleBarForActiveChannels(ui::Graphics& g) const
{
    const ui::Image hilite = ui::Image::named("AquaHiliteBackground");
    for (const Rect& part : titleBarHighlights())
        g.drawImage(hilite, part, {}, ui::CompositeOp::copy, 1.0);
}

void AudioChannelSelectionView::drawChannelRect(ui::Graphics& g, const Rect& r, bool selected) const
{
    // Catches the empty rectangle of a track hidden with the box, and the negative width that a
    // cell width of 0 produces (0 - 9).
    if (r.size.width <= 0 || r.size.height <= 0)
        return;
    const QColor track = setupeditors::trackColor();
    if (!selected) {
        g.fillRect(r, setupeditors::quietColor(track));
        setupeditors::strokeRect(g, r, setupeditors::darkGrayColor());
        return;
    }
    const Rect inner{{r.origin.x + 1, r.origin.y + 1}, {r.size.width - 2, r.size.height - 2}};
    g.fillRect(inner, track);
    setupeditors::strokeRect(g, r, Qt::black);
    setupeditors::strokeRect(g, inner, setupeditors::yellowHighlightColor());
}

void AudioChannelSelectionView::drawChannelPath(ui::Graphics& g, const ui::Path& path, bool selected) const
{
    if (path.isEmpty())
        return;
    const QColor track = setupeditors::trackColor();
    if (!selected) {
        g.fill(path, setupeditors::quietColor(track));
        g.stroke(path, setupeditors::darkGrayColor());
        return;
    }
    g.fill(path, track);
    // The line width belongs to the path, so a copy is changed. The 1-point yellow stroke over the
    // 2-point black one leaves a dark edge on both sides.
    ui::Path outline = path;
    outline.setLineWidth(2);
    g.stroke(outline, Qt::black);
    outline.setLineWidth(1);
    g.stroke(outline, setupeditors::yellowHighlightColor());
}

void AudioChannelSelectionView::drawLockBadge(ui::Graphics& g, Point at) const
{
    const ui::Image lock = ui::Image::named("ColorLock");
    if (!lock.isNull())
        g.drawImage(lock, {at, lock.size()}, {}, ui::CompositeOp::sourceOver, 0.8);
}

void AudioChannelSelectionView::drawTrackBoxes(ui::Graphics& g)
{
    const auto& list = tracks();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The selected track is drawn after the loop, so it stays on top where tracks overlap.
        if (std::int64_t(i) == selectedIndex)
            continue;
        if (isBoxTrack(*list[i]))
            drawChannelRect(g, boundingRectForConfig(*list[i]), false);
        else
            drawChannelPath(g, bezierPathForMultichannelConfig(*list[i], shapeOrigin()), false);
    }
    if (selectedIndex < 0 || selectedIndex >= std::int64_t(list.size()))
        return;
    const TrackConfiguration& selected = *list[std::size_t(selectedIndex)];
    if (isBoxTrack(selected)) {
        const Rect r = boundingRectForConfig(selected);
        drawChannelRect(g, r, true);
        if (isLocked(selectedIndex))
            drawLockBadge(g, {r.origin.x + r.size.width * 0.5 - 5, r.origin.y + 2});
    } else {
        const ui::Path shape = bezierPathForMultichannelConfig(selected, shapeOrigin());
        drawChannelPath(g, shape, true);
        if (isLocked(selectedIndex))
            drawLockBadge(g, {shape.bounds().origin.x + 2, shape.bounds().origin.y + 2});
    }
}

// --- mouse and tool tips ---------------------------------------------------------------------

void AudioChannelSelectionView::mouseDown(const ui::MouseEvent& e)
{
    const Point p = e.location;
    if (!ui::pointInRect(p, mChannelFrame) && !ui::pointInRect(p, mUnusedChannelFrame))
        return;
    const auto& list = tracks();
    std::int64_t pressed = -1;
    // The selected track is tested before the others, so it can be dragged even where another
    // track covers the same channels.
    if (selectedIndex >= 0 && selectedIndex < std::int64_t(list.size()) &&
        isPoint(p, *list[std::size_t(selectedIndex)])) {
        pressed = selectedIndex;
    } else if (canChangeSelection) {
        for (std::size_t i = 0; i < list.size() && pressed < 0; ++i)
            if (isPoint(p, *list[i]))
                pressed = std::int64_t(i);
        // A press that hits no track leaves -1 here and so clears the selection. With selection
        // changes disallowed this branch is skipped and the selection stays.
        selectedIndex = pressed;
    }
    if (pressed >= 0) {
        // Both values stay fixed for the whole drag. mouseDragged adds the distance from the
        // anchor to the old start, so the track keeps its position under the pointer and small
        // steps do not add up to an error.
        anchorChannel = channelUnder(p.x);
        oldStart = list[std::size_t(pressed)]->getStartChannel();
    }
    postSelectionChanged();
    mMouseDown = pressed >= 0;
    setNeedsDisplay();
}

bool AudioChannelSelectionView::canDragTo(Point p) const
{
    // A pressed track that may move, and a point over the cells or the box.
    return mMouseDown && selectedIndex >= 0 && selectedIndex < trackCount() && !isLocked(selectedIndex) &&
           mCellWidth > 0 && p.x >= mChannelFrame.origin.x &&
           p.x <= mUnusedChannelFrame.origin.x + mUnusedChannelFrame.size.width;
}

void AudioChannelSelectionView::mouseDragged(const ui::MouseEvent& e)
{
    const Point p = e.location;
    if (!canDragTo(p))
        return;
    const Config& config = tracks()[std::size_t(selectedIndex)];
    const std::int64_t n = config->numChannels();
    const bool inBox = mShowUnusedChannelBox && p.x >= mUnusedChannelFrame.origin.x;
    const std::int64_t c = channelUnder(p.x);
    std::int64_t candidate = 0;
    if (inBox) {
        // No fit test applies in the box, so a track may straddle the device's end: pressed at
        // channel 7 with old start 6 on a device of 8, a drag to channel 8 gives start 7.
        candidate = c - anchorChannel + oldStart;
    } else {
        // On the device the track moves by the distance dragged: anchor 3, old start 2 and pointer
        // at 5 give 4. A track coming from the box takes the channel under the pointer as its
        // start, because a parked start such as 253 is unrelated to the cell it is shown in.
        candidate = oldStart >= numChannels ? c : c - anchorChannel + oldStart;
        if (candidate < 0 || candidate + n - 1 >= numChannels)
            return;
    }
    // Many mouse moves stay within one cell; leaving here keeps them from posting a change each
    // time.
    if (candidate == config->getStartChannel() || candidate < 0)
        return;
    // The moving track is left out of the comparison, since it would meet its own current place.
    // On a collision it stays at the last accepted start, and later drag events can still move it.
    if (!channelOverlapAllowed) {
        const auto& list = tracks();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (std::int64_t(i) != selectedIndex &&
                rangesMeet(candidate, n, list[i]->getStartChannel(), list[i]->numChannels()))
                return;
    }
    config->setStartChannel(candidate);
    postConfigChanged();
    setNeedsDisplay();
}

std::string AudioChannelSelectionView::stringForToolTip(Point p) const
{
    if (!itsProfile)
        return {};
    // The areas are recorded while drawRect rebuilds the labels, so before the first such paint
    // the list is empty and no tip is found.
    for (const auto& [rect, channel] : toolTips)
        if (ui::pointInRect(p, rect))
            return GetDeviceChannelName(std::uint32_t(channel), itsProfile->audioUnitID(), viewInput);
    return {};
}

bool AudioChannelSelectionView::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // The recorded areas are in the view's own coordinates with y growing upwards, so the
        // event's widget position is converted before the lookup.
        const std::string text = stringForToolTip(fromWidgetPoint(help->pos()));
        if (text.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
        // Reports the event as handled even without a text, so the base class does not process it
        // as well.
        return true;
    }
    return View::event(e);
}
