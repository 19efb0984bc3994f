/*
 * Builds the simulator window in code and translates between its widgets and surface commands. A
 * click or slider move reaches an action method, which turns the widget's tag into a command and
 * strip and sends both with the value through commandSink. In the other direction writeValue and
 * getCmdInfo use objectForCommand to find the widget for a command and strip. The two directions
 * must agree on the tag offsets, so a change to the tags in the builder has to be made in the
 * action methods and in objectForCommand as well.
 */
#include "Sources/ApplicationClasses/ControlSurfaceSimController.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "platform/app/Localization.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace korvo::shell {

namespace {

QString qLocalized(const char* text) { return QString::fromStdString(app::localizedString(text)); }

// Gives null when the controller, its application or the surface manager does not exist, and the
// simulator then runs unregistered.
ControlSurfaceManager* applicationSurfaceManager()
{
    AppController* controller = AppController::shared();
    QuilletApp* application = controller ? controller->application() : nullptr;
    return application ? application->surfaceManager() : nullptr;
}

// Searches all descendants of root but accepts only push buttons and sliders, so a label or box
// with the same tag is passed over. Tags repeat between the group boxes, so the caller picks the
// box to search.
QWidget* withTag(QWidget* root, int tag)
{
    if (!root)
        return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>())
        if ((dynamic_cast<QPushButton*>(w) || dynamic_cast<QSlider*>(w)) && ui::tag(w) == tag)
            return w;
    return nullptr;
}

// A button counts as 1 or 0 and a slider as its raw position, the same scales that getCmdInfo
// reports to the manager.
double valueOf(QObject* control)
{
    if (auto* button = dynamic_cast<QPushButton*>(control))
        return button->isChecked() ? 1.0 : 0.0;
    if (auto* slider = dynamic_cast<QSlider*>(control))
        return double(slider->value());
    return 0.0;
}

void registerInterfaceFile()
{
    // The static initializer runs once per process, so further simulators do not add the window
    // builder a second time.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(ControlSurfaceSimController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<ControlSurfaceSimController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
            window->setTitle(app::localizedString("Control Surface Simulator"));
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(12, 10, 12, 10);
            column->setSpacing(8);

            owner.display = new QLineEdit(content);
            owner.display->setReadOnly(true);
            QFont mono = owner.display->font();
            mono.setStyleHint(QFont::Monospace);
            mono.setFamily("Monospace");
            owner.display->setFont(mono);
            column->addWidget(owner.display);

            // The action is tied to clicked, which Qt emits for the user's click but not for
            // setChecked, so showing feedback on a button sends no command.
            auto button = [&owner](QWidget* parent, const QString& title, int tag, const char* action) {
                auto* b = new QPushButton(title, parent);
                b->setCheckable(true);
                b->setFixedWidth(44);
                ui::setTag(b, tag);
                ui::connectAction(b, &QPushButton::clicked, &owner, action);
                return b;
            };
            constexpr int n = ControlSurfaceSimController::kStrips;

            owner.selectionGroup = new QGroupBox(qLocalized("Select"), content);
            auto* selectRow = new QHBoxLayout(owner.selectionGroup);
            // Strips count from 0 (the console's first strip); the labels from 1.
            for (int s = 0; s < n; ++s)
                selectRow->addWidget(button(owner.selectionGroup, QString::number(s + 1), s, "selectTrack:"));
            column->addWidget(owner.selectionGroup);

            owner.recMuteSoloGroup = new QGroupBox(qLocalized("Record, Mute, Solo"), content);
            auto* grid = new QGridLayout(owner.recMuteSoloGroup);
            // Three rows share one box, so the offsets keep their tags apart: with 8 strips,
            // record uses 0 to 7, mute 10 to 17 and solo 20 to 27. More than 10 strips would make
            // the rows overlap.
            for (int s = 0; s < n; ++s) {
                grid->addWidget(button(owner.recMuteSoloGroup, qLocalized("R"), s, "recordTrack:"), 0, s);
                grid->addWidget(button(owner.recMuteSoloGroup, qLocalized("M"), s + 10, "muteTrack:"), 1, s);
                grid->addWidget(button(owner.recMuteSoloGroup, qLocalized("S"), s + 20, "soloTrack:"), 2, s);
            }
            column->addWidget(owner.recMuteSoloGroup);

            owner.panGroup = new QGroupBox(qLocalized("Pan / Volume"), content);
            auto* sliders = new QHBoxLayout(owner.panGroup);
            for (int s = 0; s < n; ++s) {
                auto* slider = new QSlider(Qt::Vertical, owner.panGroup);
                // getCmdInfo reads this range back from the slider, so changing it here also
                // changes the range the manager maps to.
                slider->setRange(0, 100);
                slider->setFixedHeight(110);
                ui::setTag(slider, s);
                ui::connectAction(slider, &QSlider::valueChanged, &owner, "changeTrackPanVolume:");
                sliders->addWidget(slider);
            }
            column->addWidget(owner.panGroup);

            auto* modes = new QHBoxLayout();
            owner.panStateButton = new QPushButton(qLocalized("Pan"), content);
            owner.volumeStateButton = new QPushButton(qLocalized("Volume"), content);
            for (QPushButton* b : {owner.panStateButton, owner.volumeStateButton})
                b->setCheckable(true);
            ui::connectAction(owner.panStateButton, &QPushButton::clicked, &owner, "setPanMode:");
            ui::connectAction(owner.volumeStateButton, &QPushButton::clicked, &owner, "setVolumeMode:");
            modes->addStretch(1);
            modes->addWidget(owner.panStateButton);
            modes->addWidget(owner.volumeStateButton);
            column->addLayout(modes);
            window->adjustSize();
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

ControlSurfaceSimController::ControlSurfaceSimController(ControlSurfaceManager* manager)
    : ui::WindowController(windowNibName()), manager_(manager ? manager : applicationSurfaceManager())
{
    // The builder has to be registered before loadWindow() asks for the window by name. The loaded
    // window fills the widget pointers, which the lines after it use, and the manager learns of
    // the simulator last, when its widgets can already be looked up.
    registerInterfaceFile();
    commandSink = [](std::int64_t command, std::int64_t specifier, double value) {
        AppController* controller = AppController::shared();
        if (QuilletApp* application = controller ? controller->application() : nullptr)
            application->handleRemoteCommand(std::int32_t(command), std::int32_t(specifier), value);
    };
    loadWindow();
    // Matches isPanning, which starts false. setChecked does not emit clicked, so no mode action
    // runs.
    volumeStateButton->setChecked(true);
    // Held by the manager without ownership: the simulator unregisters as it goes.
    if (manager_)
        manager_->registerControlSurface(std::shared_ptr<ControlSurface>(std::shared_ptr<void>(), this));
}

ControlSurfaceSimController::~ControlSurfaceSimController()
{
    // The manager's pointer does not keep this object alive, so it must be dropped here. If
    // another surface has taken over in the meantime, unregisterControlSurface leaves that one in
    // place.
    if (manager_)
        manager_->unregisterControlSurface(this);
}

const ui::ActionTable* ControlSurfaceSimController::actionTable() const
{
    using C = ControlSurfaceSimController;
    // The names must match the action strings given to connectAction in the builder. The base
    // class's table is passed in as the parent.
    static const ui::ActionTable table(ui::WindowController::actionTable(), {
        ui::action("selectTrack:", &C::selectTrack),
        ui::action("muteTrack:", &C::muteTrack),
        ui::action("soloTrack:", &C::soloTrack),
        ui::action("recordTrack:", &C::recordTrack),
        ui::action("changeTrackPanVolume:", &C::changeTrackPanVolume),
        ui::action("setPanMode:", &C::setPanMode),
        ui::action("setVolumeMode:", &C::setVolumeMode),
        ui::action("performAction:", &C::performAction),
    });
    return &table;
}

void ControlSurfaceSimController::selectTrack(const ui::Sender& sender)
{
    synthesizeCommand(kSelect, ui::senderTag(sender), valueOf(sender.object));
}

void ControlSurfaceSimController::muteTrack(const ui::Sender& sender)
{
    // Takes off the row's tag offset: the mute button with tag 13 stands for strip 3.
    synthesizeCommand(kMute, ui::senderTag(sender) - 10, valueOf(sender.object));
}

void ControlSurfaceSimController::soloTrack(const ui::Sender& sender)
{
    synthesizeCommand(kSolo, ui::senderTag(sender) - 20, valueOf(sender.object));
}

void ControlSurfaceSimController::recordTrack(const ui::Sender& sender)
{
    synthesizeCommand(kRecord, ui::senderTag(sender), valueOf(sender.object));
}

void ControlSurfaceSimController::changeTrackPanVolume(const ui::Sender& sender)
{
    // One slider bank serves both commands, and the mode at the moment of the move decides which
    // is sent. The value is the raw position from 0 to 100.
    synthesizeCommand(isPanning ? kPan : kVolume, ui::senderTag(sender), valueOf(sender.object));
}

void ControlSurfaceSimController::setPanMode(const ui::Sender&)
{
    isPanning = true;
    // Both states are set explicitly because a click toggles a checkable button: clicking the mode
    // that is already on would otherwise switch its button off.
    panStateButton->setChecked(true);
    volumeStateButton->setChecked(false);
}

void ControlSurfaceSimController::setVolumeMode(const ui::Sender&)
{
    isPanning = false;
    volumeStateButton->setChecked(true);
    panStateButton->setChecked(false);
}

void ControlSurfaceSimController::performAction(const ui::Sender& sender)
{
    // Here the tag is the command number itself and the specifier is 0, the counterpart of the
    // default case in objectForCommand.
    synthesizeCommand(ui::senderTag(sender), 0, valueOf(sender.object));
}

void ControlSurfaceSimController::synthesizeCommand(std::int64_t command, std::int64_t specifier, double value)
{
    // The sink is public and may be replaced or emptied; with an empty one the command is dropped.
    if (commandSink)
        commandSink(command, specifier, value);
}

void ControlSurfaceSimController::writeToDisplay(const std::string& text)
{
    display->setText(QString::fromStdString(text));
}

// Reverses the tag arithmetic of the action methods: kMute with specifier 3 looks for tag 13 in
// the record, mute and solo box. A strip with no widget gives null.
QWidget* ControlSurfaceSimController::objectForCommand(std::int64_t command, std::int64_t specifier) const
{
    switch (command) {
    case kSelect: return withTag(selectionGroup, int(specifier));
    case kMute: return withTag(recMuteSoloGroup, int(specifier + 10));
    case kSolo: return withTag(recMuteSoloGroup, int(specifier + 20));
    case kRecord: return withTag(recMuteSoloGroup, int(specifier));
    case kPan:
    case kVolume: return withTag(panGroup, int(specifier));
    // The range test comes before the cast, since a command too large for int would be narrowed to
    // some other tag.
    default: return command >= INT32_MIN && command <= INT32_MAX ? withTag(display->window(), int(command)) : nullptr;
    }
}

void ControlSurfaceSimController::writeValue(std::int64_t command, std::int64_t specifier, double value)
{
    // May be null; both casts below then give null and the call does nothing.
    QWidget* control = objectForCommand(command, specifier);
    if (auto* button = dynamic_cast<QPushButton*>(control)) {
        // Values from 0.5 up light the button. No signal blocker is needed, because the action
        // hangs on clicked.
        button->setChecked(value >= 0.5);
    } else if (auto* slider = dynamic_cast<QSlider*>(control)) {
        // Feedback shows; it sends no command back.
        const QSignalBlocker quiet(slider);
        // Rounds to the nearest step, so 49.6 shows as 50; QSlider itself limits the position to
        // its range.
        slider->setValue(int(std::lround(value)));
    }
}

void ControlSurfaceSimController::getCmdInfo(std::int64_t command, std::int64_t specifier, bool& writeable,
                                             double& minValue, double& maxValue)
{
    QWidget* control = objectForCommand(command, specifier);
    if (!control) {
        // The range stays as the caller set it, which for cacheObject means 0..1.
        writeable = false;
        return;
    }
    writeable = true;
    if (auto* slider = dynamic_cast<QSlider*>(control)) {
        minValue = slider->minimum();
        maxValue = slider->maximum();
    } else {
        minValue = 0;
        maxValue = 1;
    }
}

} // namespace korvo::shell
