/*
 * Builds a document's mixer window in code, restores its saved frame, minimum size and drawer, and
 * carries document changes, engine state and commands to the console. The constructor registers
 * the interface; its builder sets the controller's view pointers, and windowDidLoad subscribes to
 * the document, fills the console and starts the session. The base class runs the status line and
 * remembers, by strip or output index, which control serves an action, so that repeated updates
 * reach a button without searching the console. Those references are weak, as are those of the
 * control-surface targets, because views can go while the controller stays.
 */
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"

#include "Sources/Model/Document/DocumentCallbacks.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/KRVInputStrips.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/BackgroundView.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Console/RemoteControlHandler.h"
#include "Sources/MixerView/Console/TrackDocumentWindow.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVInputStrips.h"
#include "Sources/MixerView/Console/KRVStripSections.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

using korvo::core::Rect;
using korvo::core::Size;

namespace {

// The interface is registered under this name, and the constructor asks for it by the same name.
constexpr const char* kInterfaceName = "TrackDocument";

// A label that reports clicks.
class ClickableLabel : public QLabel {
public:
    // The function may be empty; the label then ignores clicks.
    explicit ClickableLabel(QWidget* parent, std::function<void()> onClick) : QLabel(parent), onClick_(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Only a release inside the label counts, so a press can be called off by moving out
        // before letting go.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_)
            onClick_();
        // The base class still handles the event after the callback, so the callback must leave
        // this label alive.
        QLabel::mouseReleaseEvent(e);
    }

private:
    std::function<void()> onClick_;
};

// A text of the status line that gives way when the line is short of room: it
// draws as much of its text as fits, ending in an ellipsis, instead of being
// cut off in the middle of a letter. It asks for its whole text's width and
// can shrink to the ellipsis alone.
class StatusText : public ClickableLabel {
public:
    using ClickableLabel::ClickableLabel;

    // Only the width is replaced; the height stays the one QLabel works out from its text.
    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        const QMargins m = contentsMargins();
        // margin() lies on both sides and so counts twice. paintEvent takes the same amounts off,
        // which leaves exactly the ellipsis's width at the smallest size.
        size.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right() + 2 * margin());
        return size;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
        // Shortened anew at each paint: text() keeps the whole string, and a label that grows
        // shows more of it again.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

// A scroll bar in the console's dark colours, whatever the desktop's style:
// the groove in its palette's Window colour, the handle in Button (Light while
// dragged), the arrows in WindowText. The style keeps the geometry and the
// handling; only the painting is the console's.
class ConsoleScrollBar : public QScrollBar {
public:
    // All three colour groups get the same colours, or the bar would fall back to the desktop's
    // palette in an inactive window or when disabled.
    ConsoleScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
    {
        QPalette dark = palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            dark.setColor(group, QPalette::Window, QColor(30, 32, 36));
            dark.setColor(group, QPalette::Button, QColor(78, 82, 91));
            dark.setColor(group, QPalette::Light, QColor(104, 109, 119));
            dark.setColor(group, QPalette::WindowText, QColor(150, 154, 162));
        }
        setPalette(dark);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QStyleOptionSlider option;
        // The option carries the bar's range, page step and slider position, from which the style
        // works out the rectangles used below.
        initStyleOption(&option);
        p.fillRect(rect(), palette().color(QPalette::Window));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        auto part = [&](QStyle::SubControl control) {
            return QRectF(style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this));
        };
        const bool horizontal = orientation() == Qt::Horizontal;
        // With an empty range there is nothing to scroll, and only the groove and the arrows are
        // painted.
        if (maximum() > minimum()) {
            const QRectF handle = part(QStyle::SC_ScrollBarSlider);
            p.setBrush(palette().color(isSliderDown() ? QPalette::Light : QPalette::Button));
            // The handle is drawn 1 point shorter at each end and 3 points narrower at each side:
            // a vertical one 16 wide and 40 high is painted 10 by 38.
            p.drawRoundedRect(horizontal ? handle.adjusted(1, 3, -1, -3) : handle.adjusted(3, 1, -3, -1), 3, 3);
        }
        p.setBrush(palette().color(QPalette::WindowText));
        for (QStyle::SubControl control : {QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddLine}) {
            const QRectF r = part(control);
            // A style without arrow buttons gives empty rectangles for them.
            if (r.isEmpty())
                continue;
            const QPointF c = r.center();
            const double d = control == QStyle::SC_ScrollBarSubLine ? -1 : 1; // towards the end it scrolls to
            // For a horizontal bar's add button centred at (50, 8), d is 1: the tip lies at (53,
            // 8) and the base corners at (48, 4) and (48, 12), so the arrow points right. The
            // other button has d = -1 and mirrors it.
            const QPointF tip = horizontal ? QPointF(c.x() + 3 * d, c.y()) : QPointF(c.x(), c.y() + 3 * d);
            const QPointF a = horizontal ? QPointF(c.x() - 2 * d, c.y() - 4) : QPointF(c.x() - 4, c.y() - 2 * d);
            const QPointF b = horizontal ? QPointF(c.x() - 2 * d, c.y() + 4) : QPointF(c.x() + 4, c.y() - 2 * d);
            p.drawPolygon(QPolygonF({tip, a, b}));
        }
    }
};

// The scroll view of the console: the console's height follows the visible
// height; its width is its own (the layout manager sizes it to its content).
// Its scroll bars are the console's dark ones (a style sheet here would reach
// the strips' title fields too).
class ConsoleScrollView : public QScrollArea {
public:
    // The scroll area takes ownership of both bars and deletes the ones it was made with.
    explicit ConsoleScrollView(QWidget* parent) : QScrollArea(parent)
    {
        setHorizontalScrollBar(new ConsoleScrollBar(Qt::Horizontal, this));
        setVerticalScrollBar(new ConsoleScrollBar(Qt::Vertical, this));
    }
    // Set by the interface's builder once the console is in the scroll area; until then fit() does
    // nothing. Owned by the scroll area as its widget.
    MixerView* console = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QScrollArea::resizeEvent(e);
        fit();
    }
    // The viewport can change its height while the scroll view keeps its own, as when the
    // horizontal scroll bar appears, so its resizes are followed too.
    bool viewportEvent(QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            fit();
        return QScrollArea::viewportEvent(e);
    }

private:
    void fit()
    {
        if (!console)
            return;
        const int h = viewport()->height();
        // The comparison stops needless rounds: sizing the console can show or hide the horizontal
        // scroll bar, which resizes the viewport and leads back here. The width is passed on
        // unchanged.
        if (console->height() != h)
            console->setFrameSize({console->frame().size.width, double(h)});
    }
};

// The picture of the engine state: five bars, moving while the engine runs
// (frames 0 to 7), flat and grey when it is stopped (8).
QPixmap engineStatePicture(std::int64_t frame)
{
    // The pixmap is allocated in device pixels but drawn in points: at a ratio of 2 it holds 44 by
    // 32 pixels and still covers 22 by 16 points.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(22, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every frame outside 0 to 7 gives the stopped picture, not just 8.
    const bool running = frame >= 0 && frame < 8;
    const QColor colour = running ? QColor(98, 214, 132) : QColor(120, 124, 130);
    for (int i = 0; i < 5; ++i) {
        // Neighbouring bars are 3 frames apart: at frame 0 their phases are 0, 3, 6, 1 and 4.
        // Phase 0 gives the lowest bar, 4 points, and phase 4 the highest, 14.
        const int phase = int((frame + i * 3) % 8);
        const double h = running ? 4 + 10 * std::abs(std::sin((phase / 8.0) * 3.14159)) : 3;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Each bar is centred on the line y = 8. The fifth one ends at 1 + 4 * 4.2 + 3 = 20.8,
        // inside the picture's 22 points.
        p.drawRoundedRect(QRectF(1 + i * 4.2, 8 - h / 2, 3, h), 1.2, 1.2);
    }
    return pixmap;
}

// The program icon with a warning badge at its lower left.
QIcon badgedIcon(const QIcon& base)
{
    QPixmap pixmap = base.isNull() ? QPixmap(64, 64) : base.pixmap(64, 64);
    // A new pixmap's pixels are undefined, so without a program icon it is filled first and the
    // badge sits on a plain dark square.
    if (base.isNull())
        pixmap.fill(QColor(50, 54, 60));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(224, 60, 49));
    p.drawEllipse(QRectF(2, 30, 32, 32));
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    // With the dot below it this makes an exclamation mark, on the vertical axis of the circle,
    // whose centre is (18, 46).
    p.drawLine(QPointF(18, 38), QPointF(18, 49));
    p.drawPoint(QPointF(18, 55));
    return QIcon(pixmap);
}

// The address itself is the key and the strip is never read through it. Entries have to go before
// a strip is freed, or a new strip at the same address would be given its predecessor's controls.
std::uint64_t stripKey(const CAEffectStripBase* strip)
{
    return std::uint64_t(reinterpret_cast<std::uintptr_t>(strip));
}

// Reads an object's address, which travels in the notification's userInfo as a number. The cast is
// unchecked, so T has to be the pointer type that was posted. A missing dictionary or key gives
// null, which the handlers ignore.
template <class T>
T* pointerFrom(const korvo::app::Notification& n, const char* key)
{
    if (!n.userInfo)
        return nullptr;
    auto* number = n.userInfo->get<korvo::core::Number>(key);
    return number ? reinterpret_cast<T*>(std::uintptr_t(number->uint64())) : nullptr;
}

const QString kStatusStyle = QStringLiteral("color: rgb(196, 200, 206); font-size: 11px;");

} // namespace

// --- KRVWindowController

KRVWindowController::KRVWindowController(std::shared_ptr<TrackDocument> document, std::string interfaceFileName)
    : ShellDocumentWindow(std::move(interfaceFileName)), mDocument(std::move(document))
{
}

// The handlers capture this, so the subscriptions end before any member is destroyed.
KRVWindowController::~KRVWindowController()
{
    mObservations.clear();
}

void KRVWindowController::startSession()
{
    if (mDocument)
        mDocument->startSession();
}

void KRVWindowController::stopSession()
{
    if (mDocument)
        mDocument->stopSession();
}

// The state is read from the first master bus each time rather than remembered here. A document
// without a master bus counts as stopped, so the click tries to start it.
void KRVWindowController::toggleEngineState()
{
    if (!mDocument)
        return;
    MasterBus* master = mDocument->firstMasterBus();
    if (master && master->isRunning())
        stopSession();
    else
        startSession();
}

// Changes only the words; the picture moves when updateStatusWithImage is given its frames.
void KRVWindowController::handleEngineStarted()
{
    if (engineStateText) {
        engineStateText->setText(QObject::tr("Audio Engine Running"));
        engineStateText->setToolTip(QObject::tr("The Audio Engine is Running. Click to stop the Engine."));
    }
}

void KRVWindowController::handleEngineStopped()
{
    if (engineStateText) {
        engineStateText->setText(QObject::tr("Audio Engine Stopped"));
        engineStateText->setToolTip(QObject::tr("The Audio Engine is Stopped. Click to start the Engine."));
    }
    // No running frame follows a stop, so the flat grey picture has to be set here.
    updateStatusWithImage(8);
}

// The picture is painted afresh for each call, and a call before the interface is loaded does
// nothing.
void KRVWindowController::updateStatusWithImage(std::int64_t image)
{
    if (engineStateButton)
        engineStateButton->setPixmap(engineStatePicture(image));
}

// Without a text the line reads "Recording..."; an empty string is a text too and shows an empty
// message.
void KRVWindowController::showRecordingMessage(const std::optional<std::string>& text)
{
    if (!recordingStateText)
        return;
    recordingStateText->setText(QString::fromStdString(text.value_or("Recording...")));
    recordingStateText->show();
}

void KRVWindowController::hideRecordingMessage()
{
    if (recordingStateText)
        recordingStateText->hide();
}

// Chooses the wording by the button's width. For a count of 3, a width of 80 gives "3", 100 gives
// "Overload (3)" and 120, the width the interface fixes, gives "CPU Overload (3)".
std::string KRVWindowController::overloadLabel(double w, std::int64_t count)
{
    const char* format = w < 85 ? "%ld" : w < 110 ? "Overload (%ld)" : "CPU Overload (%ld)";
    // The longest wording around a 64-bit count takes 36 characters with its end mark, so nothing
    // is cut off.
    char text[64];
    std::snprintf(text, sizeof text, format, long(count));
    return text;
}

void KRVWindowController::handleOverload()
{
    // A hidden button means that no overload is being shown, so the badge is painted for the first
    // one only. isHidden() stays false for a shown button in a window that is off screen, where
    // isVisible() would be false as well and badge the icon again.
    if (overloadButton && overloadButton->isHidden()) {
        // Kept for hideMessage, which puts the icon back and empties the member.
        if (!mIconBeforeBadge)
            mIconBeforeBadge = QApplication::windowIcon();
        QApplication::setWindowIcon(badgedIcon(*mIconBeforeBadge));
        overloadButton->show();
    }
    // Counted whether or not there is a button to show it.
    ++mOverloadCount;
    updateOverloadStatusButton();
}

void KRVWindowController::updateOverloadStatusButton()
{
    // A hidden button gets no text, which is why handleOverload shows it before calling this.
    if (!overloadButton || overloadButton->isHidden())
        return;
    overloadButton->setText(QString::fromStdString(overloadLabel(overloadButton->width(), mOverloadCount)));
}

// Runs when the overload button is clicked. Button, count and icon are reset together, so that the
// next overload starts again from 1 with a new badge.
void KRVWindowController::hideMessage()
{
    if (overloadButton) {
        overloadButton->hide();
        overloadButton->setText(QString());
    }
    mOverloadCount = 0;
    if (mIconBeforeBadge) {
        QApplication::setWindowIcon(*mIconBeforeBadge);
        mIconBeforeBadge.reset();
    }
}

// Serves both maps. Null means that nothing was stored for the pair or that the stored control has
// been destroyed; the callers then search the console and store what it finds.
KRVPseudoViewBase* KRVWindowController::lookUp(std::map<std::uint64_t, ActionMap>& map, std::uint64_t key,
                                               std::uint32_t action)
{
    const auto strip = map.find(key);
    if (strip == map.end())
        return nullptr;
    const auto entry = strip->second.find(action);
    if (entry == strip->second.end())
        return nullptr;
    // The lock ends on return, so the plain pointer holds only as long as the view's own owner
    // keeps it: use it at once and don't store it.
    if (auto control = entry->second.lock())
        return control.get();
    strip->second.erase(entry); // its view is gone
    return nullptr;
}

KRVPseudoViewBase* KRVWindowController::controlForActionWithStrip(std::uint32_t action,
                                                                  const CAEffectStripBase* strip)
{
    return lookUp(mStripActions, stripKey(strip), action);
}

// Output indices have a map of their own, as a small index and a strip's address share one key
// type.
KRVPseudoViewBase* KRVWindowController::controlForActionWithOutputIndex(std::uint32_t action,
                                                                        std::uint32_t outputIndex)
{
    return lookUp(mOutputActions, outputIndex, action);
}

// Only a weak reference is kept, so the map never keeps a view alive after the console has dropped
// it. The control must be owned by a shared_ptr, or the stored reference is empty from the start.
// A null control leaves an earlier entry in place.
void KRVWindowController::storeControlForActionWithStrip(KRVPseudoViewBase* control, std::uint32_t action,
                                                         const CAEffectStripBase* strip)
{
    if (control)
        mStripActions[stripKey(strip)][action] = control->weak_from_this();
}

// A later control for the same index and action replaces the earlier one.
void KRVWindowController::storeControlForActionWithOutputIndex(KRVPseudoViewBase* control, std::uint32_t action,
                                                               std::uint32_t outputIndex)
{
    if (control)
        mOutputActions[outputIndex][action] = control->weak_from_this();
}

// Drops the strip's controls for all actions at once; a strip with no entry is fine. It has to be
// called while the strip's address still belongs to it.
void KRVWindowController::removeControlsForStrip(const CAEffectStripBase* strip)
{
    mStripActions.erase(stripKey(strip));
}

// --- KRVMixerDocumentWindowController

// --- control-surface commands

class KRVMixerDocumentWindowController::SurfaceCommandTarget final : public korvo::shell::RemoteControlHandler {
public:
    // Stands for one pair of command and specifier and does no lookup yet, because the control may
    // not exist at this point. resolve() finds it when it is needed, and finds it again after its
    // view has been rebuilt.
    SurfaceCommandTarget(KRVMixerDocumentWindowController& owner, std::int32_t command, std::int32_t specifier)
        : mOwner(owner), mCommand(command), mSpecifier(specifier)
    {
    }

    // Whether the pair names the console or a control now.
    bool resolve()
    {
        // The console, once found, stays the answer. A control is searched for again only after it
        // has been destroyed.
        if (mConsole || !mControl.expired())
            return true;
        korvo::shell::RemoteCommandInfo* info = korvo::shell::RemoteCommandInfo::shared();
        MixerView* console = mOwner.mixerView;
        if (!info || !console)
            return false;
        // The command is first translated into a type of object and an action; with these and the
        // specifier the console finds the object.
        const MixerView::CommandTarget target = console->objectForCommand(
            info->objectTypeOfCommand(mCommand), info->actionForCommand(mCommand), mSpecifier);
        if (target.console) {
            mConsole = true;
            // The binding may have come before the object was found, so it is handed over now.
            if (mBinding)
                console->setROZBindingInfo(mBinding);
            return true;
        }
        if (!target.control)
            return false;
        // Held weakly: when the view goes this expires, and the next resolve() searches again and
        // gives the binding to the new control.
        mControl = target.control->weak_from_this();
        if (mBinding)
            give(*target.control, mBinding);
        return true;
    }

    // The binding is kept even when no object is known yet, for resolve() to pass on later.
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> info) override
    {
        mBinding = std::move(info);
        if (mConsole && mOwner.mixerView)
            mOwner.mixerView->setROZBindingInfo(mBinding);
        else if (auto control = mControl.lock())
            give(*control, mBinding);
    }

    void handleRemoteUIEventWithSelector(const std::string& selector, double value) override
    {
        // Resolving at each event catches a control that was rebuilt since the last one. An event
        // whose command has no object now is dropped.
        if (!resolve())
            return;
        if (mConsole) {
            if (MixerView* console = mOwner.mixerView) {
                // The console serves every surface command of every item: it
                // acts with the binding of the command that reaches it.
                if (mBinding)
                    console->setROZBindingInfo(mBinding);
                console->handleRemoteUIEventWithSelector(selector, value);
            }
            return;
        }
        // A control that is not a KRVButtonBase, or is gone by now, lets the event pass without
        // effect.
        if (auto* button = dynamic_cast<KRVButtonBase*>(mControl.lock().get()))
            button->handleRemoteUIEventWithSelector(selector, value);
    }

private:
    // The label buttons, the fader and the pan knob keep the binding with
    // their own range; other controls hand it to the section that serves them.
    static void give(KRVPseudoViewBase& control, const std::shared_ptr<ROZRemoteBindingInfo>& binding)
    {
        // The order of the tests matters: a control matched by one of the first three keeps the
        // binding itself, while the last test passes it on to the button's target, so a special
        // control must be recognised before it gets there.
        if (auto* label = dynamic_cast<KRVLabelButton*>(&control))
            label->setROZBindingInfo(binding);
        else if (auto* fader = dynamic_cast<KRVVolumeSlider*>(&control))
            fader->setROZBindingInfo(binding);
        else if (auto* knob = dynamic_cast<KRVLimitedPannerKnob*>(&control))
            knob->setROZBindingInfo(binding);
        else if (auto* button = dynamic_cast<KRVButtonBase*>(&control); button && button->target())
            button->target()->setROZBindingInfo(binding);
    }

    // The controller owns its targets through mSurfaceTargets, so the reference outlives its use.
    KRVMixerDocumentWindowController& mOwner;
    std::int32_t mCommand;
    std::int32_t mSpecifier;
    // True once the pair has led to the console itself; nothing sets it back.
    bool mConsole = false;
    std::weak_ptr<KRVPseudoViewBase> mControl;
    // The last binding given, kept for controls found later.
    std::shared_ptr<ROZRemoteBindingInfo> mBinding;
};

// Registers the builder once for the whole process; every further controller returns at the check.
// The builder then runs for each window that is loaded from the interface.
void KRVMixerDocumentWindowController::registerInterface()
{
    auto& registry = korvo::ui::InterfaceRegistry::shared();
    if (registry.contains(kInterfaceName))
        return;
    registry.add(kInterfaceName, [](korvo::ui::InterfaceLoader& loader) {
        // The builder is shared by all windows and captures nothing, so it has to get its
        // controller from the loader.
        auto& owner = loader.owner<KRVMixerDocumentWindowController>();
        auto* window = new TrackDocumentWindow();
        window->setContentSize({1000, 640});
        korvo::ui::View* content = window->contentView();
        content->setAutoFillBackground(true);
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, QColor(30, 32, 36));
        content->setPalette(palette);

        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* background = new BackgroundView(Rect{{0, 0}, {1000, 600}}, content);
        auto* area = new QVBoxLayout(background);
        area->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new ConsoleScrollView(background);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // ConsoleScrollView keeps the console as high as the viewport, so there is never anything
        // to scroll vertically.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // If this were on, the scroll area would size the console itself and override the width
        // that its layout gives it.
        scroll->setWidgetResizable(false);
        auto* console = new MixerView(Rect{{0, 0}, {1000, 600}});
        scroll->setWidget(console);
        scroll->console = console;
        area->addWidget(scroll);
        // With a stretch of 1 this takes all the height that the status bar's fixed 24 points
        // leave.
        column->addWidget(background, 1);

        auto* bar = new QWidget(content);
        bar->setFixedHeight(24);
        bar->setAutoFillBackground(true);
        QPalette barPalette = bar->palette();
        barPalette.setColor(QPalette::Window, QColor(24, 26, 29));
        bar->setPalette(barPalette);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 2, 8, 2);
        row->setSpacing(6);
        // The click handlers hold the controller by reference, so the labels must not outlive it;
        // its destructor lets the window go first.
        auto* picture = new ClickableLabel(bar, [&owner] { owner.toggleEngineState(); });
        // Short of room, the engine's text gives way (its picture tells the
        // same), the recording message keeps its whole width.
        auto* text = new StatusText(bar, [&owner] { owner.toggleEngineState(); });
        text->setStyleSheet(kStatusStyle);
        text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto* recording = new StatusText(bar, {});
        // ClickableLabel sets the hand cursor, which would promise a click that this label does
        // not answer.
        recording->setCursor(Qt::ArrowCursor);
        recording->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        recording->setStyleSheet(QStringLiteral("color: rgb(235, 90, 80); font-size: 11px; font-weight: bold;"));
        recording->hide();
        auto* overload = new QPushButton(bar);
        overload->setFlat(true);
        overload->setFixedWidth(120);
        overload->setStyleSheet(QStringLiteral("color: rgb(240, 170, 60); font-size: 11px; border: none;"));
        // Being hidden is also a state: handleOverload takes it as the sign that the next overload
        // is the first.
        overload->hide();
        // The button is the context object too, so the connection ends with it.
        QObject::connect(overload, &QPushButton::clicked, overload, [&owner] { owner.hideMessage(); });
        row->addWidget(picture);
        // The text takes the spare width, which keeps the recording message and the overload
        // button at the right end.
        row->addWidget(text, 1);
        row->addWidget(recording);
        row->addWidget(overload);
        column->addWidget(bar);

        console->setBackgroundView(background);
        background->setDelegate(console);
        // The pointers are set before setWindow() and awakes(), because awakeFromInterfaceFile and
        // windowDidLoad work through them. The controller does not own these views; they belong to
        // the window.
        owner.mixerView = console;
        owner.backgroundView = background;
        owner.scrollView = scroll;
        owner.engineStateButton = picture;
        owner.engineStateText = text;
        owner.recordingStateText = recording;
        owner.overloadButton = overload;
        loader.addWindow(window);
        owner.setWindow(window);
        loader.awakes(owner);
    });
}

KRVMixerDocumentWindowController::KRVMixerDocumentWindowController(std::shared_ptr<TrackDocument> document)
    : KRVWindowController(std::move(document), kInterfaceName)
{
    registerInterface();
    // What its console builds strips from: the strip sections, and the input
    // strips' bus views and source sections (a console without them shows
    // blank sources).
    registerStripSections();
    registerInputStripClasses();
    if (mDocument) {
        mDocument->addWindowController(this);
        // Tells the destructor that there is a registration to take back.
        mRegistered = true;
    }
}

KRVMixerDocumentWindowController::~KRVMixerDocumentWindowController()
{
    // Goes first, so that nothing posted during the steps below reaches a console that is being
    // taken down.
    mObservations.clear();
    // The drawer's panes clean up while the console they look at is whole.
    mDrawer.reset();
    if (mRegistered && mDocument)
        mDocument->removeWindowController(this);
    // The window (and the console in it) goes while this controller is whole.
    if (isWindowLoaded())
        setWindow(nullptr);
}

// A name that comes before the window is loaded is not kept here.
void KRVMixerDocumentWindowController::synchronizeWindowTitleWithDocumentName(const std::string& displayName)
{
    if (auto* documentWindow = dynamic_cast<TrackDocumentWindow*>(isWindowLoaded() ? window() : nullptr))
        documentWindow->setTitle(displayName);
}

void KRVMixerDocumentWindowController::awakeFromInterfaceFile()
{
    if (mixerView)
        mixerView->setSkin(KRVSkin::defaultSkin());
    // The background view shows through the scroll view. Palettes, not a
    // style sheet: a sheet here would restyle every field of the strips.
    if (scrollView) {
        // The scroll area and its viewport each paint a background of their own, so both have to
        // be turned off.
        scrollView->setAutoFillBackground(false);
        scrollView->viewport()->setAutoFillBackground(false);
    }
}

// The order of the steps matters. It subscribes to the document, takes the saved frame and
// minimum, fills the console, restores the drawer, and only then settles the final frame and the
// minimum width, which depends on the open drawer. The change count is put right after all of
// that, and the session starts last.
void KRVMixerDocumentWindowController::windowDidLoad()
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    TrackDocument* doc = mDocument.get();
    // The window shows the document as it was saved (strips collapsed, the
    // drawer, the frame): none of that is an edit.
    const bool wasEdited = doc && doc->isDocumentEdited();
    // The document is named as the observed object, so that a window does not answer to another
    // document's changes. Each subscription lasts as long as its entry in mObservations.
    mObservations.push_back(center.observe(kDocumentSidechainBusRemovalNotification, doc,
                                           [this](const korvo::app::Notification& n) {
                                               handleDocumentBusRemoval(pointerFrom<Bus>(n, kNotificationBusKey));
                                           }));
    mObservations.push_back(center.observe(kDocumentSidechainTrackRemovalNotification, doc,
                                           [this](const korvo::app::Notification& n) {
                                               handleDocumentTrackRemoval(pointerFrom<Track>(n, kNotificationTrackKey));
                                           }));
    mObservations.push_back(center.observe(kDocumentBusAddNotification, doc, [this](const korvo::app::Notification& n) {
        handleDocumentBusAdded(pointerFrom<Bus>(n, kNotificationBusKey));
    }));
    mObservations.push_back(center.observe(kDocumentTrackAddNotification, doc,
                                           [this](const korvo::app::Notification& n) {
                                               handleDocumentTrackAdded(pointerFrom<Track>(n, kNotificationTrackKey));
                                           }));
    korvo::ui::Window* win = window();
    if (win && mDocument) {
        win->setMovableByWindowBackground(false);
    }

    // This is a temporary whose life the reference extends to the end of the function. Without a
    // document it is an empty Ref, so each use below tests it first.
    const auto& userData = mDocument ? mDocument->data().userData() : korvo::core::Ref<korvo::core::MutableDictionary>();
    std::optional<korvo::core::Rect> savedFrame;
    std::optional<int> savedMinimumWidth;
    if (userData && userData->count() > 0 && win) {
        if (auto* frameText = userData->get<korvo::core::String>("Window Frame")) {
            const auto saved = korvo::core::parseRect(frameText->utf8());
            // A frame that cannot be read or has no area is ignored, and the window is then fitted
            // to its strips like a new one.
            if (saved && saved->size.width > 0 && saved->size.height > 0) {
                std::vector<ScreenGeometry> screens;
                for (QScreen* screen : QGuiApplication::screens())
                    screens.push_back({korvo::ui::frameFromQt(screen->geometry()),
                                       korvo::ui::frameFromQt(screen->availableGeometry())});
                // The frame is held against the screens attached now, which may differ from those
                // it was saved on.
                savedFrame = ConstrainSavedFrameToScreens(*saved, screens);
                win->setFrame(*savedFrame);
            }
        }
        if (auto* minText = userData->get<korvo::core::String>("Window Min")) {
            // Within the screen: a larger minimum (a hand-edited one) would
            // keep the window larger than the screen, and one beyond int
            // would not convert.
            if (auto size = korvo::core::parseSize(minText->utf8())) {
                // A window that has no screen yet is measured against the primary one. With no
                // screen at all the room is empty and both minimums become 0.
                const QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
                const QRect room = screen ? screen->availableGeometry() : QRect();
                // The saved minimum is the window's own, without its drawer:
                // its width is the console's (set once the drawer is back),
                // beside which the drawer opens, so that the window's layout
                // adds the open drawer to it and a closing drawer gives its
                // width back. Set on the window, it held the window that wide
                // with the drawer closed.
                savedMinimumWidth = int(std::clamp(size->width, 0.0, double(std::max(room.width(), 0))));
                // The height does not depend on the drawer and can be set on the window at once.
                // In a room of 1920 by 1040 a saved minimum of 5000 by 400 gives a width of 1920
                // and a height of 400.
                win->setMinimumHeight(int(std::clamp(size->height, 0.0, double(std::max(room.height(), 0)))));
            }
        }
    }
    if (mixerView) {
        // Null when no factory is installed, which the width calculation further down allows for.
        mDrawer = makeDocumentDrawer(*this);
        mixerView->setDrawerStateSource(this);
        mixerView->updateViewForDocument(mDocument);
        mixerView->initTracks();
        // The drawer as saved. It is part of the window, whose saved frame
        // holds it: it opens before that frame is taken again (and after a
        // window without one is fitted to its strips).
        const auto* settings = userData ? userData->get<korvo::core::Dictionary>("View Settings") : nullptr;
        const auto* openFlag = settings ? settings->get<korvo::core::Boolean>("Doc Drawer Open") : nullptr;
        // The flag is accepted as a Boolean or as a Number: true and 1 both open the drawer, while
        // 0 or a missing entry counts as closed.
        const auto* openNumber = settings ? settings->get<korvo::core::Number>("Doc Drawer Open") : nullptr;
        const bool drawerOpen = openFlag ? openFlag->value() : (openNumber && openNumber->sint64() != 0);
        const auto* tab = settings ? settings->get<korvo::core::String>("Active Tab Identifier") : nullptr;
        // Works in both directions: a set flag opens the drawer at the saved tab, and saved
        // settings without it close a drawer that is already open. With no saved settings the
        // drawer is left as it is.
        const auto restoreDrawer = [&] {
            if (drawerOpen)
                openLibraryDrawerShowingTabWithIdentifier(tab ? tab->utf8() : std::string());
            else if (settings && drawerIsOpen())
                toggleDrawer();
        };
        // Until the window is shown its scroll view has no real width, and
        // each bus view the console placed widened the window for it: a
        // saved frame is taken again, a new window gets the strips' width.
        if (savedFrame && win) {
            restoreDrawer();
            win->setFrame(*savedFrame);
        } else {
            fitWindowToConsole();
            restoreDrawer();
        }
    }
    // No wider than the console in the saved frame: a document saved by
    // earlier versions with its drawer open holds the drawer's width in its
    // minimum, which would widen the window past its frame.
    if (savedMinimumWidth && win) {
        // With a saved minimum of 1300, a window 1300 wide and an open drawer of 300, the
        // console's minimum becomes 1000. max() keeps it from going below 0.
        if (savedFrame)
            savedMinimumWidth = std::min(
                *savedMinimumWidth, std::max(0, win->width() - int(std::lround(mDrawer ? mDrawer->openWidth() : 0.0))));
        win->contentView()->setMinimumWidth(*savedMinimumWidth);
    }
    // Only a document that was unedited before loading loses its mark; earlier unsaved changes
    // keep theirs.
    if (doc && !wasEdited && doc->isDocumentEdited())
        doc->updateChangeCount(TrackDocument::Change::cleared);
    // Without an input bus no session is started from here, and the status line shows whatever
    // state the document is in.
    if (mDocument && mDocument->inputBusCount() > 0)
        mDocument->startSession();
    // The document is asked again instead of relying on the call above: the start may have failed,
    // or a session may have been running already.
    if (mDocument && mDocument->isSessionRunning())
        handleEngineStarted();
    else
        handleEngineStopped();
    // No document is named, so an overload counts whoever posts it. As this subscription comes
    // last, overloads posted while the window was being filled are not counted.
    mObservations.push_back(center.observe(kAudioOverloadNotification, nullptr,
                                           [this](const korvo::app::Notification&) { handleOverload(); }));
}

void KRVMixerDocumentWindowController::fitWindowToConsole()
{
    korvo::ui::Window* win = window();
    if (!win || !mixerView)
        return;
    const QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
    // Without a screen the size that the interface gives a new window is assumed.
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1000, 640);
    // The window fits the screen with its title bar and borders (where they
    // are not known yet, the window fits itself once it is framed).
    const korvo::core::Size decorations = win->decorationSize();
    const int roomWidth = room.width() - int(std::lround(decorations.width));
    const int roomHeight = room.height() - int(std::lround(decorations.height));
    // Rounded up, since a console even a fraction of a point wider than the viewport would call
    // for a scroll bar.
    const int strips = int(std::ceil(mixerView->frame().size.width));
    // With room for 1280 points, strips 1400 wide give a window of 1280 and strips 1100 wide one
    // of 1100, as long as the minimum is smaller. On a screen narrower than kMinimumWindowWidth
    // the minimum wins.
    const int width = std::min(std::max(strips, kMinimumWindowWidth), std::max(roomWidth, kMinimumWindowWidth));
    // The height is only ever cut to the screen here, never raised.
    const int height = std::min(win->height(), roomHeight);
    win->setContentSize({double(width), double(height)});
}

// Nothing is taken down on closing; that is the destructor's work.
void KRVMixerDocumentWindowController::windowWillClose() {}

KRVBusView* KRVMixerDocumentWindowController::selectedBusView() const
{
    // While the console lacks the focus the callers get no view, even if a strip is selected in
    // it, so the commands for the selected bus do nothing then.
    if (!mixerView || !mixerView->hasFocus())
        return nullptr;
    return mixerView->selectedBusView();
}

void KRVMixerDocumentWindowController::removeViewForBus(const Bus* bus)
{
    if (mixerView)
        mixerView->removeView(mixerView->viewForBus(bus));
}

// A bus that has no view counts as not collapsed.
bool KRVMixerDocumentWindowController::isViewWithBusCollapsed(const Bus* bus) const
{
    KRVBusView* view = mixerView ? mixerView->viewForBus(bus) : nullptr;
    return view && view->isCollapsed();
}

// A button remembered from an earlier call is updated directly. Otherwise the console looks for
// the control, and what it finds is stored for the next call. A remembered control that is not a
// button takes the way through the console each time. The output index counts only when there is
// no strip.
void KRVMixerDocumentWindowController::updateControlMappedToAction(std::uint32_t action, CAEffectStripBase* strip,
                                                                   std::uint32_t outputIndex)
{
    KRVPseudoViewBase* control = strip ? controlForActionWithStrip(action, strip)
                                       : controlForActionWithOutputIndex(action, outputIndex);
    if (auto* button = dynamic_cast<KRVButtonBase*>(control)) {
        button->updateStateFromRemoteUIControllerForAction(action);
        return;
    }
    if (!mixerView)
        return;
    // When the console finds nothing the result is null and is not stored, so the next call
    // searches again.
    control = mixerView->updateControlMappedToAction(action, strip, outputIndex);
    if (strip)
        storeControlForActionWithStrip(control, action, strip);
    else
        storeControlForActionWithOutputIndex(control, action, outputIndex);
}

// Takes the same path as updateControlMappedToAction and shares its two maps, so a control found
// by either serves both.
void KRVMixerDocumentWindowController::hilightControlMappedToMidiAction(std::uint32_t action,
                                                                        CAEffectStripBase* strip,
                                                                        std::uint32_t outputIndex, bool highlight)
{
    KRVPseudoViewBase* control = strip ? controlForActionWithStrip(action, strip)
                                       : controlForActionWithOutputIndex(action, outputIndex);
    if (auto* button = dynamic_cast<KRVButtonBase*>(control)) {
        button->highlightMidiMappedControlForAction(action, highlight);
        return;
    }
    if (!mixerView)
        return;
    control = mixerView->hilightControlMappedToMidiAction(action, strip, outputIndex, highlight);
    if (strip)
        storeControlForActionWithStrip(control, action, strip);
    else
        storeControlForActionWithOutputIndex(control, action, outputIndex);
}

Size KRVMixerDocumentWindowController::windowWillResize(Size proposed)
{
    korvo::ui::Window* win = window();
    if (!win)
        return proposed;
    double min = win->minimumWidth();
    const double max = win->maximumWidth();
    // A minimum above the maximum would leave no width that satisfies both, so the minimum gives
    // way: with 1400 and 1200 both become 1200, and that is the width for every proposal.
    if (min > max) {
        win->setMinimumSize(int(max), win->minimumHeight());
        min = max;
    }
    // Only the width is limited; the proposed height is returned as it came.
    const double width = proposed.width > max ? max : std::max(min, proposed.width);
    return {width, proposed.height};
}

const korvo::ui::ActionTable* KRVMixerDocumentWindowController::actionTable() const
{
    using korvo::ui::Responder;
    using korvo::ui::Sender;
    // Built at the first call and shared by all controllers, so the entries capture nothing and
    // reach their controller through the responder they are given.
    static const korvo::ui::ActionTable table(
        nullptr,
        {{"toggleDrawer:",
          [](Responder& r, const Sender&) { static_cast<KRVMixerDocumentWindowController&>(r).toggleDrawer(); }},
         // The engine's key bindings, forwarded to the document's window.
         {"toggleEngineState:",
          [](Responder& r, const Sender&) { static_cast<KRVMixerDocumentWindowController&>(r).toggleEngineState(); }},
         {"startSession:",
          [](Responder& r, const Sender&) { static_cast<KRVMixerDocumentWindowController&>(r).startSession(); }},
         {"stopSession:",
          [](Responder& r, const Sender&) { static_cast<KRVMixerDocumentWindowController&>(r).stopSession(); }},
         {"openLibraryDrawerShowingTabWithIdentifier:", [](Responder& r, const Sender& s) {
              auto& controller = static_cast<KRVMixerDocumentWindowController&>(r);
              if (!controller.mDrawer || !s.value)
                  return;
              std::string identifier;
              // The value is a tab's identifier or its position. Positions count from 1 and the
              // drawer's indices from 0, so 2 asks for index 1. A position without a tab gives an
              // empty identifier, and nothing opens.
              if (auto* name = korvo::core::valueCast<korvo::core::String>(s.value.get()))
                  identifier = name->utf8();
              else if (auto* position = korvo::core::valueCast<korvo::core::Number>(s.value.get()))
                  identifier = controller.mDrawer->identifierOfTabAtIndex(int(position->sint64()) - 1);
              if (!identifier.empty())
                  controller.openLibraryDrawerShowingTabWithIdentifier(identifier);
          }}});
    return &table;
}

// The controller's own actions come first, so one of them hides an action of the same name in the
// console. The result tells whether either took the command; an empty selector is refused.
bool KRVMixerDocumentWindowController::handleWindowCommand(std::string_view selector, const korvo::ui::Sender& sender)
{
    if (selector.empty())
        return false;
    if (respondsTo(selector))
        return perform(selector, sender);
    return mixerView && mixerView->tryToPerform(selector, sender);
}

// This form returns nothing, so a command that neither the controller nor the console takes passes
// unnoticed.
void KRVMixerDocumentWindowController::handleWindowCommand(const std::string& selector, korvo::ui::Responder*)
{
    handleWindowCommand(std::string_view(selector));
}

void KRVMixerDocumentWindowController::handleWindowCommand(const std::string& selector, korvo::ui::Responder*,
                                                           std::int64_t parameter)
{
    korvo::ui::Sender sender;
    // The parameter travels as the sender's value, where an action reads it: 2 sent with
    // "openLibraryDrawerShowingTabWithIdentifier:" means the second tab.
    sender.value = korvo::core::Number::fromSInt64(parameter);
    handleWindowCommand(std::string_view(selector), sender);
}

// Each pair gets one target, made at its first request and kept from then on, so a pointer handed
// out stays valid while the views behind it come and go. When the pair has no object now the
// answer is null, but the target remains for a later try.
korvo::shell::RemoteControlHandler* KRVMixerDocumentWindowController::objectForCommand(std::int32_t command,
                                                                                      std::int32_t specifier)
{
    auto& target = mSurfaceTargets[{command, specifier}];
    if (!target)
        target = std::make_unique<SurfaceCommandTarget>(*this, command, specifier);
    return target->resolve() ? target.get() : nullptr;
}

// The answer is a copy of the view's state at this moment and does not follow later changes; only
// the bus itself is passed as a pointer.
std::optional<korvo::shell::SelectedBusView> KRVMixerDocumentWindowController::selectedBusViewState() const
{
    KRVBusView* view = selectedBusView();
    if (!view || !view->bus())
        return std::nullopt;
    korvo::shell::SelectedBusView state;
    state.bus = view->bus();
    state.isOutputBus = dynamic_cast<MasterBus*>(view->bus()) != nullptr;
    state.collapsed = view->isCollapsed();
    state.groupType = int(view->groupType());
    state.hasTracks = view->bus()->numTracks() > 0;
    // hasTracks is tested first because front() must not be called on an empty list.
    state.firstTrackHasInserts = state.hasTracks && view->bus()->tracks().front()->insertEffectsCount() > 0;
    return state;
}

void KRVMixerDocumentWindowController::invokeEditorOfSelectedBus()
{
    if (KRVBusView* view = selectedBusView())
        view->invokeEditor(nullptr);
}

void KRVMixerDocumentWindowController::setSelectedBusViewCollapsed(bool collapsed)
{
    if (KRVBusView* view = selectedBusView())
        view->setCollapsed(collapsed);
}

void KRVMixerDocumentWindowController::removeSelectedBusView()
{
    // Takes away only the view; the bus itself is not touched here.
    if (KRVBusView* view = selectedBusView())
        removeViewForBus(view->bus());
}

void KRVMixerDocumentWindowController::handleDocumentBusRemoval(const Bus* bus)
{
    if (!bus)
        return;
    // The bus must still have its tracks at this point, since their strips are the keys of the
    // controls to forget.
    for (const auto& track : bus->tracks())
        removeControlsForStrip(track->effectStrip());
    removeViewForBus(bus);
}

void KRVMixerDocumentWindowController::handleDocumentTrackRemoval(const Track* track)
{
    if (!track)
        return;
    // Done before the tests for a console and an owner, because the remembered controls have to go
    // in any case: their keys are addresses that a later strip may take over.
    removeControlsForStrip(track->effectStrip());
    if (!mixerView || !track->ownerBus())
        return;
    // The bus keeps its view and only the track's own view is dropped.
    if (KRVBusView* view = mixerView->viewForBus(track->ownerBus()))
        view->forgetTrackViewWithTrack(track);
}

// Input and send buses get a view in the console; any other kind is passed over.
void KRVMixerDocumentWindowController::handleDocumentBusAdded(Bus* bus)
{
    if (!bus || !mixerView)
        return;
    if (auto* input = dynamic_cast<InputBus*>(bus)) {
        // True only when the preference is on and the bus is an AUInputBus; other input buses are
        // added without an inspector.
        const bool inspector = korvo::app::UserDefaults::standard().boolForKey(korvo::prefkey::kCreateInspectorForNewAudioUnit) &&
                               dynamic_cast<AUInputBus*>(bus) != nullptr;
        mixerView->addViewWithInputBus(input, inspector);
    } else if (auto* send = dynamic_cast<SendBus*>(bus)) {
        mixerView->addViewWithSendBus(send);
    }
}

void KRVMixerDocumentWindowController::handleDocumentTrackAdded(Track* track)
{
    if (!track || !track->ownerBus() || !mixerView)
        return;
    Bus* bus = track->ownerBus();
    KRVBusView* view = mixerView->viewForBus(bus);
    // Keeps a track from being shown twice: with 3 tracks and 3 track views the new one is already
    // there, while with 2 views the third is still to be added.
    if (!view || view->numTrackViews() >= bus->numTracks())
        return;
    // The bus already counts the new track, which is taken to be its last one: as the third track
    // it gets index 2.
    view->addTrackView(std::make_shared<KRVTrackView>(track, view, bus->numTracks() - 1));
}
