/*
 * Lays out, draws and edits the tracks of one side of a device profile, a row per track. Loading a
 * profile sets the height from the track count and then recomputes the cell width and the label,
 * channel and unused-box frames, which the later steps read. Drawing and hit testing turn a track
 * and channel into a rectangle through the same helpers, so what is drawn is also what can be
 * clicked. The linked flag chooses between one shape per track and one box per channel, and a drag
 * in unlinked mode changes the selected track's channels directly.
 */
#include "Sources/source_editors/editors/MultitrackAudioChannelSelectionView.h"

#include "Sources/source_editors/editors/EditorDrawing.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;

namespace {

const ui::TextAttributes& rowLabelStyle()
{
    // Built on the first call and shared by later ones; only the alignment differs from the small
    // centred style, so that row names end next to the cells.
    static const ui::TextAttributes text = [] {
        ui::TextAttributes t = setupeditors::smallCentredText(ui::Truncation::middle);
        t.alignment = ui::TextAlignment::right;
        return t;
    }();
    return text;
}

} // namespace

MultitrackAudioChannelSelectionView::MultitrackAudioChannelSelectionView(const Rect& frame, QWidget* parent)
    : AudioChannelSelectionView(frame, parent)
{
    // The base constructor cannot reach this class's override, because virtual calls there still
    // resolve to the base, so the frames are computed again here.
    calculateCellWidthAndFrames();
}

MultitrackAudioChannelSelectionView::~MultitrackAudioChannelSelectionView() = default;

void MultitrackAudioChannelSelectionView::editProfile(std::shared_ptr<AudioDeviceProfile> profile, bool isInput)
{
    // The base call comes first because trackCount() below depends on the profile it takes over;
    // the argument is moved from and must not be used afterwards.
    AudioChannelSelectionView::editProfile(std::move(profile), isInput);
    // Two tracks give 16 * 2 + 30 = 62. The height has to be set before the frames are
    // recalculated, since they are derived from it.
    const int height = int(16 * trackCount() + 30);
    setFrameSize({frame().size.width, double(height)});
    setFixedHeight(height);
    calculateCellWidthAndFrames();
    setNeedsDisplay();
}

void MultitrackAudioChannelSelectionView::setLinkedOutputChannels(bool linked)
{
    linkOutputChannels = linked;
    setNeedsDisplay();
}

bool MultitrackAudioChannelSelectionView::hasOverlappingChannels() const
{
    // One set serves all the tracks, so a repeat within a track and one across tracks are both
    // found: {0, 1} and {1, 2} fail on the second insert of 1.
    std::set<std::int64_t> seen;
    for (const Config& config : tracks())
        for (const std::int64_t channel : config->channels())
            if (!seen.insert(channel).second)
                return true;
    return false;
}

Rect MultitrackAudioChannelSelectionView::labelImageRectForLabel(korvo::ChannelLabel label)
{
    namespace cl = korvo::channelLabel;
    // Tiles are 12 wide and 9 high, side by side in one strip. The left label has no case of its
    // own and shares offset 0 with labels not listed here.
    double x = 0;
    switch (label) {
    case cl::right: x = 12; break;
    case cl::center: x = 24; break;
    case cl::leftSurround: x = 36; break;
    case cl::lfeScreen: x = 48; break;
    case cl::rightSurround: x = 60; break;
    case cl::centerSurround: x = 72; break;
    case cl::rearSurroundRight: x = 84; break;
    case cl::rearSurroundLeft: x = 96; break;
    case cl::leftCenter: x = 108; break;
    case cl::rightCenter: x = 120; break;
    default: x = 0; break;
    }
    return {{x, 0}, {12, 9}};
}

double MultitrackAudioChannelSelectionView::rowY(std::int64_t row) const
{
    // Rows are stacked downwards while y grows upwards. At height 62, row 0 has its bottom at 62 -
    // 29.5 - 16 = 16.5 and row 1 at 0.5.
    return frame().size.height - 29.5 - 16.0 * double(row + 1);
}

std::int64_t MultitrackAudioChannelSelectionView::rowOf(const TrackConfiguration& config) const
{
    // The lookup goes by the address of the configuration, so it has to be the profile's own
    // object and not a copy.
    return itsProfile ? itsProfile->indexOfConfig(&config, viewInput) : -1;
}

// --- geometry ----------------------------------------------------------------------------------

void MultitrackAudioChannelSelectionView::calculateCellWidthAndFrames()
{
    const double W = frame().size.width;
    const double H = frame().size.height;
    const std::int64_t N = numChannels;
    // Without channels only the cell width is reset; returning here also keeps N out of the
    // divisions below, and the frames stay as they were.
    if (N <= 0) {
        mCellWidth = 0;
        return;
    }
    const std::int64_t E = unusedCellCount();
    // 42 points go to the row names and 5 to the gap between them and the cells.
    const double A = W - 42 - 5;
    double margin = 0;
    double boxWidth = 0;
    if (mShowUnusedChannelBox) {
        // Device cells and box cells share one width, with 5 more points kept as a gap before the
        // box. At W = 420, N = 2 and E = 2, 368 / 4 = 92 is capped to 60 and the margin becomes
        // (368 - 240) / 2 = 64.
        double cw = std::floor((A - 5) / double(N + E));
        if (cw > 60) {
            cw = 60;
            margin = std::floor(((A - 5) - double(N + E) * 60) * 0.5);
        }
        mCellWidth = std::max<std::int64_t>(std::int64_t(cw), 0);
        boxWidth = double(E * mCellWidth);
    } else {
        double cw = std::floor(A / double(N));
        if (cw > 60) {
            // Half of the width given up by the cap goes to each side. At W = 420 and N = 2 the
            // cell would be floor(373 / 2) = 186, so the margin is (186 - 60) * 2 / 2 = 126. This
            // must be worked out before cw is overwritten.
            margin = std::trunc((cw - 60) * double(N) / 2);
            cw = 60;
        } else {
            margin = std::floor((A - double(N) * std::max(cw, 0.0)) * 0.5);
        }
        // A view too narrow for its cells would give a negative width, which is held at 0.
        mCellWidth = std::max<std::int64_t>(std::int64_t(cw), 0);
    }
    mChannelFrame = {{margin + 5 + 42, 0}, {double(N * mCellWidth), H - 14}};
    mXOffset = mChannelFrame.origin.x;
    // With the box hidden its frame is an empty one right of the cells, so
    // that nothing lies in it.
    mUnusedChannelFrame = mShowUnusedChannelBox
                              ? Rect{{W - boxWidth - margin - 0.5, 0.5}, {boxWidth, H - 15}}
                              : Rect{{mChannelFrame.origin.x + mChannelFrame.size.width, 0.5}, {0, H - 15}};
    mLabelRect = {{margin, 0}, {42, H}};
}

double MultitrackAudioChannelSelectionView::channelX(const TrackConfiguration& config, std::int64_t channel) const
{
    const double cw = double(mCellWidth);
    if (channel < numChannels || !mShowUnusedChannelBox)
        return double(channel) * cw + mChannelFrame.origin.x + 2.5;
    // Past the device: the cell in the unused box (a parked track from its first cell).
    const std::int64_t start = config.getStartChannel();
    // With 8 device channels, a track on 7 and 8 puts channel 8 in box cell 0. A track starting at
    // 12 whose first box cell is 2 puts channel 13 in cell 3.
    const std::int64_t cell = start >= numChannels ? channel - start + unusedCellOf(config) : channel - numChannels;
    return double(cell) * cw + mUnusedChannelFrame.origin.x + 2;
}

Rect MultitrackAudioChannelSelectionView::channelBoxRect(const TrackConfiguration& config, std::int64_t row,
                                                         std::int64_t channel) const
{
    // Box and cell differ by 4 points, and the device's last channel gives up one more at the
    // frame's right edge: 56 and 55 points for 60-point cells.
    const double width = double(mCellWidth) - 4 - (channel == numChannels - 1 ? 1 : 0);
    return {{channelX(config, channel), rowY(row) + 2}, {width, 12}};
}

Rect MultitrackAudioChannelSelectionView::boundingRectForConfig(const TrackConfiguration& config) const
{
    const std::int64_t row = rowOf(config);
    // A track that is not one plain box is measured by its path, built from the same origin as in
    // drawTrackBoxes so that both agree.
    if (!isBoxTrack(config))
        return bezierPathForMultichannelConfig(config, Point{mChannelFrame.origin.x + 3.5, rowY(row) + 3}).bounds();
    const std::int64_t start = config.getStartChannel();
    const std::int64_t n = config.numChannels();
    const double cw = double(mCellWidth);
    double x = double(start) * cw + mChannelFrame.origin.x + 0.5;
    if (start >= numChannels) {
        if (!mShowUnusedChannelBox)
            return {};
        x = double(unusedCellOf(config)) * cw + mUnusedChannelFrame.origin.x;
    }
    double width = cw * double(n) - 4;
    const double channelRight = mChannelFrame.origin.x + mChannelFrame.size.width;
    // A track that runs from the last device cells into the box must also span the gap between the
    // two frames. At W = 420 with 2 device and 2 box cells of 60, the gap is 235.5 - 231 = 4.5, so
    // a track on channels 1 and 2 is 116 + 4 = 120 wide.
    if (start < numChannels && numChannels < start + n)
        width += mUnusedChannelFrame.origin.x - channelRight - 0.5;
    const double right = x + 2 + width;
    // Ending at the right edge of either frame costs one point, matching the narrower last box in
    // channelBoxRect. The tolerance of 2 absorbs the insets: a right side at 229.5 counts as
    // touching a frame that ends at 231.
    if (std::abs(right - channelRight) <= 2 ||
        std::abs(right - (mUnusedChannelFrame.origin.x + mUnusedChannelFrame.size.width)) <= 2)
        width -= 1;
    return {{x + 2, rowY(row) + 2}, {width, 12}};
}

bool MultitrackAudioChannelSelectionView::isPoint(Point p, const TrackConfiguration& config) const
{
    // Linked, the whole bounding rectangle takes the click, including corners outside a
    // multichannel path; unlinked, the spaces between the channel boxes do not.
    if (linkOutputChannels)
        return ui::pointInRect(p, boundingRectForConfig(config));
    const std::int64_t row = rowOf(config);
    for (const std::int64_t channel : config.channels())
        if (ui::pointInRect(p, channelBoxRect(config, row, channel)))
            return true;
    return false;
}

// --- drawing ------------------------------------------------------------------------------------

void MultitrackAudioChannelSelectionView::drawRect(ui::Graphics& g, const Rect& dirty)
{
    AudioChannelSelectionView::drawRect(g, dirty);
    if (!itsProfile || itsProfile->getNumStreams(viewInput) < 1 || itsProfile->getActiveChannels(viewInput) == 0)
        return;
    const std::int64_t rows = trackCount();
    const std::string word = setupeditors::localized(viewInput ? "Input " : "Output ");
    for (std::int64_t i = 0; i < rows; ++i) {
        g.drawText(word + std::to_string(i + 1), {{mLabelRect.origin.x, rowY(i)}, {mLabelRect.size.width, 14}},
                   rowLabelStyle());
        // The line lies on the row's bottom edge, so the last row gets none.
        if (i + 1 < rows)
            setupeditors::strokeLine(g, {mChannelFrame.origin.x + 1, rowY(i)},
                                     {mChannelFrame.origin.x + mChannelFrame.size.width - 1, rowY(i)}, Qt::white);
    }
}

void MultitrackAudioChannelSelectionView::drawTrackBoxes(ui::Graphics& g)
{
    const ui::Image tiles = ui::Image::named("ChannelLabels");
    const auto& list = tracks();
    const double cw = double(mCellWidth);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TrackConfiguration& config = *list[i];
        const auto row = std::int64_t(i);
        const bool selected = row == selectedIndex;
        const std::vector<std::int64_t> channels = config.channels();
        if (linkOutputChannels) {
            if (isBoxTrack(config))
                drawChannelRect(g, boundingRectForConfig(config), selected);
            else
                drawChannelPath(g,
                                bezierPathForMultichannelConfig(config,
                                                                Point{mChannelFrame.origin.x + 3.5, rowY(row) + 3}),
                                selected);
        } else {
            // Only the box of the grabbed channel is highlighted, not the whole selected track. A
            // channel past the device has no box while the unused box is hidden.
            for (const std::int64_t channel : channels)
                if (channel < numChannels || mShowUnusedChannelBox)
                    drawChannelRect(g, channelBoxRect(config, row, channel), selected && channel == anchorChannel);
        }
        if (channels.empty() || config.configType() == speakerConfiguration::constrained || tiles.isNull())
            continue;
        const auto* surround = dynamic_cast<const MultichannelTrackConfiguration*>(&config);
        for (std::size_t k = 0; k < channels.size(); ++k) {
            korvo::ChannelLabel label = 0;
            // One or two channels are labelled by position, so a mono track carries the left tile.
            // Larger tracks need a multichannel configuration to name their speakers and otherwise
            // stay without tiles.
            if (channels.size() <= 2)
                label = k == 0 ? korvo::channelLabel::left : korvo::channelLabel::right;
            else if (surround)
                label = surround->labelAtIndex(k);
            else
                continue;
            // Centres the 12-point tile; the 2 taken off makes up for the inset already in
            // channelX. For a 60-point cell the offset is 24 - 2 = 22, which leaves 22 points on
            // either side within the 56-point box.
            const double x = channelX(config, channels[k]) + std::trunc((cw - 12) / 2) - 2;
            g.drawImage(tiles, {{x, rowY(row) + 3}, {12, 9}}, labelImageRectForLabel(label),
                        ui::CompositeOp::sourceAtop, 0.6);
        }
    }
}

// --- dragging one channel ----------------------------------------------------------------------

void MultitrackAudioChannelSelectionView::mouseDragged(const ui::MouseEvent& e)
{
    if (linkOutputChannels) {
        AudioChannelSelectionView::mouseDragged(e);
        return;
    }
    const Point p = e.location;
    if (!canDragTo(p))
        return;
    const std::int64_t c = channelUnder(p.x);
    // Movement within the same cell changes nothing, so no change is posted until another cell is
    // reached.
    if (c == anchorChannel)
        return;
    const Config& config = tracks()[std::size_t(selectedIndex)];
    if (channelOverlapAllowed) {
        config->moveChannel(anchorChannel, c);
    } else {
        // Without overlap, the target decides: a channel of another track is refused, one of this
        // track is exchanged, and a free one is simply taken.
        const TrackConfiguration* owner = nullptr;
        for (const Config& other : tracks()) {
            const auto channels = other->channels();
            if (std::find(channels.begin(), channels.end(), c) != channels.end()) {
                owner = other.get();
                break;
            }
        }
        if (owner && owner != config.get())
            return;
        if (owner)
            config->swapChannel(c, anchorChannel);
        else
            config->moveChannel(anchorChannel, c);
    }
    postConfigChanged();
    // The grabbed channel now sits at c, so the next step of the drag starts from there. Going
    // from 0 over 1 to 2 is two separate changes, 0 to 1 and then 1 to 2.
    anchorChannel = c;
    setNeedsDisplay();
}
