/*
 * Draws a track's output assignments as numbered cells in a column or small squares in a grid, and
 * toggles an assignment when a cell is pressed. Cell i stands for output i and for the track at
 * position i in the master bus, so that order ties drawing, hit testing and routing together.
 * Whether a cell is lit is asked of the routing object at each draw and press and is not stored
 * here. A successful press changes the routing first, then repaints the cell, refreshes the
 * supervisor's displays, marks the document and notifies the output track. Presses with the learn
 * modifier held go to the supervisor and leave the routing alone.
 */
#include "Sources/MixerView/PanAndVolume/KRVOutputButtonGroup.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "engine/CAEffectStrip.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Log.h"
#include "platform/ui/Geometry.h"

#include <algorithm>

using korvo::core::Rect;

namespace {

// Adapts a track to the routing interface and looks everything up afresh on each call. The track
// is not owned and must outlive this object. A null track is accepted: it has no outputs, none in
// use, and refuses assignments.
class TrackOutputRouting : public KRVOutputRouting {
public:
    explicit TrackOutputRouting(Track* track) : track_(track) {}
    std::vector<Track*> outputTracks() const override
    {
        std::vector<Track*> tracks;
        // Walks from the track's bus to its master bus; a missing link on the way gives an empty
        // list. The position in this list is the cell index, so the order must be kept.
        const Bus* bus = track_ ? track_->ownerBus() : nullptr;
        if (const Bus* master = bus ? bus->masterBus() : nullptr)
            for (const auto& t : master->tracks())
                tracks.push_back(t.get());
        return tracks;
    }
    bool isOutputInUse(std::uint32_t output) const override { return track_ && track_->isOutputBusInUse(output); }
    std::int64_t numOutputBusesInUse() const override { return track_ ? track_->numOutputBusesInUse() : 0; }
    // The -1 for a missing track can never equal a cell index, which starts at 0.
    std::int64_t maxOutputBusInUse() const override { return track_ ? track_->maxOutputBusInUse() : -1; }
    korvo::Status setOutputAssignment(std::uint32_t output, bool assigned) override
    {
        // Without an engine strip the result is -1, which mouseDownAtPoint treats as a failure
        // because it is not zero.
        CAEffectStrip* strip = track_ ? track_->trackObject() : nullptr;
        return strip ? strip->SetOutputAssignment(output, assigned) : korvo::Status(-1);
    }
    void dirtyDocument() override
    {
        if (Bus* bus = track_ ? track_->ownerBus() : nullptr)
            bus->dirtyDocument();
    }

private:
    Track* track_;
};

const korvo::ui::TextAttributes& unlitAttributes()
{
    static const korvo::ui::TextAttributes attributes{
        korvo::ui::fontNamed("Helvetica", 9), KRVPseudoViewBase::qcolor(ColorScheme::quilletGrayEightyColor()),
        korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    return attributes;
}

} // namespace

std::unique_ptr<KRVOutputRouting> makeTrackOutputRouting(Track* track)
{
    return std::make_unique<TrackOutputRouting>(track);
}

KRVOutputButtonGroup::KRVOutputButtonGroup(const Rect& frame, Track* track, korvo::ui::View* owningView)
    : KRVOutputButtonGroup(frame, "VerticalOrientation", track, owningView)
{
}

// Anything but the exact text "VerticalOrientation" gives the 5 x 5 grid cells. The cell sizes are
// initialised from mIsVertical, so that member must stay declared before them.
KRVOutputButtonGroup::KRVOutputButtonGroup(const Rect& frame, std::string_view orientation, Track* track,
                                           korvo::ui::View* owningView)
    // Both orientations read their pictures in vertical form.
    : KRVImagePseudoView(frame, skinListPath("default_skin/GroupButton.plist"), orientation, owningView, true),
      mIsVertical(orientation == "VerticalOrientation"), mTrack(track), mCellWidth(mIsVertical ? 10 : 5),
      mCellHeight(mIsVertical ? 14 : 5), mRouting(makeTrackOutputRouting(track))
{
}

void KRVOutputButtonGroup::setCellCount(std::int64_t count)
{
    // A negative count becomes 0, and a count above maxCells is cut to it, so the frame never
    // grows past that many cells.
    mButtonCount = std::clamp<std::int64_t>(count, 0, maxCells);
    const double n = double(mButtonCount);
    const Rect next = mIsVertical ? Rect{mFrame.origin, {cellWidth, cellHeight * n}}
                                  : Rect{mFrame.origin, {cellWidth * n, cellHeight}};
    const Rect old = mFrame;
    // The next frame is worked out from the old origin before mFrame is emptied. The old area is
    // then invalidated separately, so that a group that shrinks also repaints the cells it gave
    // up.
    mFrame = Rect{};
    KRVImagePseudoView::setFrame(next);
    invalidate(old);
}

void KRVOutputButtonGroup::setVertical(bool vertical)
{
    mIsVertical = vertical;
    // The count is passed back in unchanged to recompute the frame for the new direction.
    setCellCount(mButtonCount);
}

void KRVOutputButtonGroup::highlightMidiMappedControlForAction(std::uint32_t, bool highlight)
{
    if (highlight)
        beginHotMap();
    else
        endHotMap();
}

void KRVOutputButtonGroup::postTrackNeedsUpdate(Track* output) const
{
    korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kTrackNeedsUpdate, output);
}

void KRVOutputButtonGroup::updateStateFromRemoteUIControllerForAction(double value)
{
    // The value carries an action code here, not a level. It goes through a signed integer first
    // because converting a negative double straight to unsigned is undefined.
    if (mSupervisor)
        mSupervisor->updateControlStateForAction(std::uint32_t(std::int32_t(value)), this);
    invalidate();
    // The code does not say which cell changed, so every output is told to update.
    for (Track* output : mRouting->outputTracks())
        postTrackNeedsUpdate(output);
}

std::int64_t KRVOutputButtonGroup::outputCount() const
{
    // Follows the live list of outputs, which can differ from mButtonCount, the number last given
    // to setCellCount.
    return std::min<std::int64_t>(std::int64_t(mRouting->outputTracks().size()), maxCells);
}

bool KRVOutputButtonGroup::isLit(std::int64_t output) const { return mRouting->isOutputInUse(std::uint32_t(output)); }

// --- drawing

void KRVOutputButtonGroup::drawRect(Graphics& g, const Rect&)
{
    if (mIsHidden)
        return;
    if (mIsVertical)
        drawVerticalRect(g);
    else
        drawHorizontalRect(g);
}

void KRVOutputButtonGroup::drawVerticalRect(Graphics& g)
{
    const std::int64_t n = outputCount();
    for (std::int64_t i = 0; i < n; ++i) {
        const Rect cell{{mFrame.origin.x, mFrame.origin.y + cellHeight * double(i)}, {cellWidth, cellHeight}};
        const bool lit = isLit(i);
        // The picture is drawn with mState standing in for the cell's lit state, so the group's
        // own state is saved and put back for each cell.
        const std::int64_t state = mState;
        mState = lit ? 1 : 0;
        drawImageInRect(g, cell, false);
        mState = state;
        // Numbers 1 to 9 are inset by 2 points; from 10 on, the text starts at the cell's left
        // edge in a box 12 wide, to make room for two digits.
        const Rect number = i < 9 ? Rect{{cell.origin.x + 2, cell.origin.y}, {8, 14}} : Rect{cell.origin, {12, 14}};
        g.drawText(std::to_string(i + 1), number, lit ? KRVLimitedPannerKnob::labelAttributes() : unlitAttributes());
    }
}

void KRVOutputButtonGroup::drawHorizontalRect(Graphics& g)
{
    const std::int64_t n = outputCount();
    // Always lays out eight places, four to a row, with a gap of 1. Cell 5 is in column 1 of row
    // 1, so with 5 x 5 cells it sits 6 points right and 6 down. Outputs past the eighth are not
    // drawn.
    for (std::int64_t i = 0; i < 8; ++i) {
        const Rect cell{{mFrame.origin.x + (mCellWidth + 1) * double(i % 4), mFrame.origin.y + (mCellHeight + 1) * double(i / 4)},
                        {mCellWidth, mCellHeight}};
        if (i < n) {
            const std::int64_t state = mState;
            mState = isLit(i) ? 0 : 1;
            drawImageInRect(g, cell, false);
            mState = state;
        } else {
            // A place with no output behind it gets a faint outline. The half-point inset keeps a
            // one-point line within the cell.
            korvo::ui::Path box;
            box.appendRect({{cell.origin.x + 0.5, cell.origin.y + 0.5}, {cell.size.width - 1, cell.size.height - 1}});
            g.stroke(box, qcolor(korvo::core::Color::deviceRGB(0.3, 0.3, 0.3, 0.5)));
        }
    }
}

// --- press

std::int64_t KRVOutputButtonGroup::cellAtPoint(Point p) const
{
    const std::int64_t outputs = std::int64_t(mRouting->outputTracks().size());
    std::int64_t cell = -1;
    if (mIsVertical) {
        for (std::int64_t i = 0; i < mButtonCount && cell < 0; ++i)
            if (korvo::ui::pointInRect(p, {{mFrame.origin.x, mFrame.origin.y + cellHeight * double(i)}, {cellWidth, cellHeight}}))
                cell = i;
    } else {
        // The grid is tested in two bands, each 24 wide for four steps of 6. A point 13 right and
        // 7 down lies in the second band, so the offset is 4; column 2 spans 12 to 17, which makes
        // it cell 6. A point in the gap between two cells matches nothing.
        const double step = mCellWidth + 1;
        double bandY = mFrame.origin.y;
        std::int64_t offset = 0;
        if (outputs > 3 && korvo::ui::pointInRect(p, {{mFrame.origin.x, mFrame.origin.y + mCellHeight + 1}, {24, 5}})) {
            offset = 4;
            bandY += mCellHeight + 1;
        } else if (!korvo::ui::pointInRect(p, {mFrame.origin, {24, 5}})) {
            return -1;
        }
        for (std::int64_t i = 0; i < mButtonCount && cell < 0; ++i)
            if (korvo::ui::pointInRect(p, {{mFrame.origin.x + step * double(i), bandY}, {mCellWidth, mCellHeight}}))
                cell = offset + i;
    }
    // The loops run over mButtonCount, so the result is checked against the current outputs as
    // well. With 6 outputs, a hit on cell 6 returns -1.
    return cell >= 0 && cell < outputs ? cell : -1;
}

Rect KRVOutputButtonGroup::cellRect(std::int64_t cell) const
{
    // The inverse of cellAtPoint, and it must use the same steps as the drawing code or the wrong
    // area is repainted after a press. The index is not checked here.
    if (mIsVertical)
        return {{mFrame.origin.x, mFrame.origin.y + cellHeight * double(cell)}, {cellWidth, cellHeight}};
    return {{mFrame.origin.x + (mCellWidth + 1) * double(cell % 4), mFrame.origin.y + (mCellHeight + 1) * double(cell / 4)},
            {mCellWidth, mCellHeight}};
}

KRVPseudoViewBase* KRVOutputButtonGroup::mouseDownAtPoint(Point p)
{
    // Null means the press was not taken; returning this means it was handled, even if nothing
    // changed.
    if (!korvo::ui::pointInRect(p, mFrame) || !mIsEnabled || mButtonCount == 0)
        return nullptr;
    const std::int64_t cell = cellAtPoint(p);
    if (cell < 0)
        return nullptr;

    // The preference is a mask of modifier keys, and one shared bit is enough to start a learn. A
    // mask of 0 leaves presses to toggle outputs.
    const auto learnMask = std::uint64_t(korvo::app::UserDefaults::standard().integerForKey(korvo::prefkey::kMIDIHotMapKeyModifier));
    if (learnMask & KRVPseudoViewHost::currentModifierFlags(mViewObject)) {
        // Stored before the supervisor is called, because its beginHotMap reads the cell to form
        // the event id.
        mLastHotMappedCell = cell;
        if (mSupervisor)
            mSupervisor->beginHotMap(*this);
        return this;
    }
    // The track's only output stays unless the group may leave it with none.
    if (!mCanSelectNone && mRouting->numOutputBusesInUse() <= 1 && mRouting->maxOutputBusInUse() == cell)
        return this;
    // The new value is the opposite of what the routing reports now. If output 2 is the sole one
    // in use and none is not allowed, a press on cell 2 has already returned above, while one on
    // cell 0 gets here and adds an output.
    const korvo::Status status = mRouting->setOutputAssignment(std::uint32_t(cell), !isLit(cell));
    // On failure nothing is repainted or marked as changed, since the cells still show the actual
    // routing. The log counts buses from 1, like the numbers in the cells.
    if (status != 0) {
        korvo::core::systemLog("Error setting bus in use: %ld bus: %ld", long(status), long(cell + 1));
        return this;
    }
    invalidate(cellRect(cell));
    // Runs after the assignment, so the pop-up and meters read the new routing.
    if (mSupervisor) {
        mSupervisor->updateOutputPopup();
        mSupervisor->updateMeterDisplay();
    }
    mRouting->dirtyDocument();
    const auto outputs = mRouting->outputTracks();
    // The index depends on cellAtPoint having checked the cell against this same list.
    postTrackNeedsUpdate(outputs[std::size_t(cell)]);
    return this;
}
