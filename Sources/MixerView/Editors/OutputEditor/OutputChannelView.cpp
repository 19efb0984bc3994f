/*
 * Draws the outputs of a device profile as rows of channel runs and turns clicks into a selection,
 * and also picks which view the sheet gets. editProfile supplies the profile, from which sizes and
 * painting are worked out; the profile is read here but not changed. Selection by setSelectedTrack
 * is announced by notification, while the reset in editProfile is silent, so its caller has to ask
 * for selectedTrack.
 */
#include "Sources/MixerView/Editors/OutputEditor/OutputChannelView.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "platform/app/NotificationCenter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

OutputChannelViewFactory& installedFactory()
{
    // A function-local static exists from its first use, so a factory can be installed even while
    // other globals are being initialised.
    static OutputChannelViewFactory factory;
    return factory;
}

constexpr int kRowHeight = 16;
constexpr int kHeader = 22; // channel numbers above the rows
constexpr int kLabelWidth = 92;
constexpr int kCellWidth = 22;

} // namespace

void setOutputChannelViewFactory(OutputChannelViewFactory factory)
{
    installedFactory() = std::move(factory);
}

OutputChannelSelection* makeOutputChannelView(QWidget* parent)
{
    // An empty std::function tests false, which leads to the sheet's own view.
    if (installedFactory())
        return installedFactory()(parent);
    return new OutputChannelView(parent);
}

OutputChannelView::OutputChannelView(QWidget* parent) : QWidget(parent)
{
    // Room for 8 channels before a profile is known: 92 + 8 * 22 + 12 = 280.
    setMinimumWidth(kLabelWidth + 8 * kCellWidth + 12);
    setFixedHeight(30);
}

// Three outputs give a height of 16 * 3 + 30 = 78. At least two channels are allowed for in the
// width, so a mono device still gets 92 + 2 * 22 + 12 = 148. A null profile counts as one without
// outputs.
void OutputChannelView::editProfile(std::shared_ptr<AudioDeviceProfile> profile, bool isInput)
{
    profile_ = std::move(profile);
    isInput_ = isInput;
    const std::int64_t n = profile_ ? profile_->numTracks(isInput_) : 0;
    selected_ = n > 0 ? 0 : -1;
    setFixedHeight(int(kRowHeight * n + 30));
    setMinimumWidth(int(kLabelWidth + std::max<std::int64_t>(shownChannels(), 2) * kCellWidth + 12));
    update();
}

// An index outside the profile becomes -1. Nothing is posted when the selection stays the same, so
// observers hear only of real changes.
void OutputChannelView::setSelectedTrack(std::int64_t index)
{
    const std::int64_t n = profile_ ? profile_->numTracks(isInput_) : 0;
    const std::int64_t wanted = index >= 0 && index < n ? index : -1;
    if (wanted == selected_)
        return;
    selected_ = wanted;
    update();
    korvo::app::NotificationCenter::defaultCenter().post(kAudioTrackSelectionChangedNotification, this);
}

void OutputChannelView::setShowUnusedChannelBox(bool show)
{
    showUnused_ = show;
    setMinimumWidth(int(kLabelWidth + std::max<std::int64_t>(shownChannels(), 2) * kCellWidth + 12));
    update();
}

// Changes the drawing only: runs of more than one channel get a line through them.
void OutputChannelView::setLinkedOutputChannels(bool linked)
{
    linked_ = linked;
    update();
}

std::int64_t OutputChannelView::deviceChannels() const
{
    return profile_ ? profile_->getNumChannels(isInput_) : 0;
}

// End channels count from zero and are inclusive, hence the + 1. On a 2-channel device, a run
// ending at index 3 makes 4 channels shown when the unused box is on, and 2 when it is off.
std::int64_t OutputChannelView::shownChannels() const
{
    std::int64_t shown = deviceChannels();
    if (showUnused_ && profile_)
        for (const auto& c : profile_->configs(isInput_))
            shown = std::max(shown, c->getEndChannel() + 1);
    return shown;
}

// y = 60 gives (60 - 22) / 16 = row 2. The header needs its own test because integer division
// rounds toward zero: y = 10 would give row 0. A click below the last row clears the selection.
void OutputChannelView::mousePressEvent(QMouseEvent* e)
{
    const int row = (int(e->position().y()) - kHeader) / kRowHeight;
    if (e->position().y() >= kHeader)
        setSelectedTrack(row);
}

void OutputChannelView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(24, 25, 29));
    p.setPen(QColor(60, 63, 70));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const std::int64_t device = deviceChannels();
    const std::int64_t shown = shownChannels();
    QFont small = font();
    small.setPointSizeF(8.5);
    p.setFont(small);

    // Channel numbers; the unused box past the device's channels.
    for (std::int64_t ch = 0; ch < shown; ++ch) {
        const QRectF cell(kLabelWidth + ch * kCellWidth, 4, kCellWidth, kHeader - 6);
        p.setPen(ch < device ? QColor(150, 154, 162) : QColor(200, 120, 90));
        p.drawText(cell, Qt::AlignCenter, QString::number(ch + 1));
    }
    // The dashed box spans just the channels between the device's count and the shown count.
    if (shown > device) {
        const QRectF box(kLabelWidth + device * kCellWidth + 1, 2, (shown - device) * kCellWidth - 2, height() - 5);
        p.setPen(QPen(QColor(200, 120, 90), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 3, 3);
    }
    if (!profile_)
        return;
    const auto& configs = profile_->configs(isInput_);
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const auto& c = configs[i];
        const double y = kHeader + double(i) * kRowHeight;
        const bool selected = std::int64_t(i) == selected_;
        if (selected)
            p.fillRect(QRectF(1, y, width() - 2, kRowHeight), QColor(44, 70, 110));
        p.setPen(selected ? Qt::white : QColor(210, 212, 218));
        p.drawText(QRectF(6, y, kLabelWidth - 10, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromStdString(c->name().value_or("Output " + std::to_string(i + 1))));
        // Empty cells are drawn first so that the run covers them.
        for (std::int64_t ch = 0; ch < shown; ++ch) {
            const QRectF cell(kLabelWidth + ch * kCellWidth + 2, y + 3, kCellWidth - 4, kRowHeight - 6);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 42, 48));
            p.drawRoundedRect(cell, 2, 2);
        }
        // A run starting at channel index 2 with 2 channels begins at 92 + 2 * 22 + 2 = 138 and is
        // 2 * 22 - 4 = 40 wide, which lines it up with the cells.
        const QRectF run(kLabelWidth + c->getStartChannel() * kCellWidth + 2, y + 3,
                         c->numChannels() * kCellWidth - 4, kRowHeight - 6);
        // One channel past the device is enough to colour the whole run as beyond it.
        const bool beyond = c->getEndChannel() >= device;
        p.setBrush(beyond ? QColor(200, 120, 90) : (selected ? QColor(90, 170, 255) : QColor(70, 140, 220)));
        p.drawRoundedRect(run, 3, 3);
        if (linked_ && c->numChannels() > 1) {
            p.setPen(QPen(QColor(255, 255, 255, 150), 1));
            p.drawLine(QPointF(run.left() + 6, run.center().y()), QPointF(run.right() - 6, run.center().y()));
        }
    }
}
