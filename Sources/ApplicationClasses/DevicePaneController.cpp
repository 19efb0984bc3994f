/*
 * Shows one audio device at a time and writes the user's changes to buffer size and I/O cycle
 * usage straight to it. Opening the tab fills the device pop-up; chooseDevice then makes its
 * selection the current device, attaches property listeners and refreshes the fields. Changes in
 * the device list or in the listened properties come back through the main thread into the same
 * refresh. initialized_ is true only while a device is being shown, and the refresh and usage
 * handlers do nothing without it. Code that moves the usage slider itself blocks its signals, so
 * that showing a value does not write it to the device.
 */
#include "Sources/ApplicationClasses/DevicePaneController.h"

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/core/Log.h"
#include "platform/ui/Control.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <optional>

namespace korvo::shell {

namespace {

using device::DeviceID;

constexpr double kHeightWithExpert = 448;
constexpr double kHeightWithoutExpert = 196;

QString q(const std::string& s) { return QString::fromStdString(s); }
QString qLocalized(const char* text) { return q(app::localizedString(text)); }

// The result is cut to 127 characters. The arguments go to snprintf unchecked, so their types must
// match the format.
std::string printed(const char* fmt, auto... args)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

device::DeviceSystem& devices() { return device::DeviceSystem::shared(); }

} // namespace

// Keep the sizes ascending: priv_updateWindow inserts a device's unlisted size before the first
// larger one.
const std::vector<std::uint32_t>& DevicePaneController::offeredBufferSizes()
{
    static const std::vector<std::uint32_t> sizes = {64, 128, 256, 512, 1024, 2048};
    return sizes;
}

DevicePaneController::DevicePaneController() : PreferencePane("devices") {}

DevicePaneController::~DevicePaneController()
{
    // The listeners go first, so that none can queue another refresh; then the guard that queued
    // refreshes were posted with is invalidated.
    endTab();
    guard_.invalidate();
}

const ui::ActionTable* DevicePaneController::actionTable() const
{
    static const ui::ActionTable table(nullptr, {
        ui::action("chooseDevice:", &DevicePaneController::chooseDevice),
        ui::action("chooseFrames:", &DevicePaneController::chooseFrames),
        ui::action("cpuSliderChanged:", &DevicePaneController::cpuSliderChanged),
        ui::action("editDeviceInExternalEditor:", &DevicePaneController::editDeviceInExternalEditor),
        ui::action("toggleExpertSettings:", &DevicePaneController::toggleExpertSettings),
    });
    return &table;
}

void DevicePaneController::buildPage(ui::View& page)
{
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 8, 24, 6);
    column->setSpacing(2);
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(4);

    devicePopup = new ui::PopUpButton(&page);
    devicePopup->setTarget(this);
    devicePopup->setAction("chooseDevice:");
    devicePopup->setMinimumWidth(260);
    utilityButton = new QPushButton(qLocalized("Audio Setup..."), &page);
    ui::connectAction(utilityButton, &QPushButton::clicked, this, "editDeviceInExternalEditor:");
    auto* deviceRow = new QHBoxLayout();
    deviceRow->addWidget(devicePopup, 1);
    deviceRow->addWidget(utilityButton);
    form->addRow(qLocalized("Audio Device:"), deviceRow);

    sampleRateTextField = new QLabel(&page);
    form->addRow(qLocalized("Sample Rate:"), sampleRateTextField);

    framesPopup = new ui::PopUpButton(&page);
    framesPopup->setTarget(this);
    framesPopup->setAction("chooseFrames:");
    // The title is the only place the size is kept; selectedFrames() parses it back, so it must
    // stay a plain number.
    for (std::uint32_t size : offeredBufferSizes())
        framesPopup->addItem(std::to_string(size));
    auto* framesRow = new QHBoxLayout();
    framesRow->addWidget(framesPopup);
    framesRow->addWidget(new QLabel(qLocalized("frames"), &page));
    framesRow->addStretch(1);
    form->addRow(qLocalized("Buffer Size:"), framesRow);

    cpuSlider = new QSlider(Qt::Horizontal, &page);
    // Below 5 % of a cycle the engine could not keep up at all.
    cpuSlider->setRange(5, 100);
    // Connected after setRange, which moves the slider from 0 to 5 and would otherwise already
    // fire the action.
    ui::connectAction(cpuSlider, &QSlider::valueChanged, this, "cpuSliderChanged:");
    cpuTextField = new QLineEdit(&page);
    // controlTextDidEndEditing recognizes the field by this tag.
    ui::setTag(cpuTextField, 1);
    cpuTextField->setFixedWidth(48);
    cpuTextField->setAlignment(Qt::AlignRight);
    // With the field as context object, the connection ends when the field is destroyed.
    QObject::connect(cpuTextField, &QLineEdit::editingFinished, cpuTextField,
                     [this] { controlTextDidEndEditing(cpuTextField); });
    auto* usageRow = new QHBoxLayout();
    usageRow->addWidget(cpuSlider, 1);
    usageRow->addWidget(cpuTextField);
    usageRow->addWidget(new QLabel("%", &page));
    form->addRow(qLocalized("I/O Cycle Usage:"), usageRow);
    column->addLayout(form);

    disclosureButton = new QToolButton(&page);
    disclosureButton->setCheckable(true);
    disclosureButton->setArrowType(Qt::RightArrow);
    disclosureButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosureButton->setText(qLocalized("Latencies"));
    disclosureButton->setAutoRaise(true);
    ui::connectAction(disclosureButton, &QToolButton::toggled, this, "toggleExpertSettings:");
    column->addWidget(disclosureButton);

    auto* box = new QGroupBox(qLocalized("Latencies in frames"), &page);
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(14);
    const char* heads[] = {"", "Device", "Safety Offset", "Buffer", "Total"};
    // Row 0 holds the headings and column 0 the row names, so the value cells below start at row
    // 1, column 1.
    for (int c = 0; c < 5; ++c)
        grid->addWidget(new QLabel(qLocalized(heads[c]), box), 0, c);
    auto cell = [box, grid](int r, int c) {
        auto* l = new QLabel(box);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(l, r, c);
        return l;
    };
    grid->addWidget(new QLabel(qLocalized("Input"), box), 1, 0);
    inputHardwareField = cell(1, 1);
    inputSafetyField = cell(1, 2);
    inputFramesField = cell(1, 3);
    inputLatencyField = cell(1, 4);
    grid->addWidget(new QLabel(qLocalized("Output"), box), 2, 0);
    outputHardwareField = cell(2, 1);
    outputSafetyField = cell(2, 2);
    outputFramesField = cell(2, 3);
    outputLatencyField = cell(2, 4);
    expertSettingsBox = box;
    box->setVisible(false);
    column->addWidget(box);
    column->addStretch(1);
}

double DevicePaneController::paneHeight() const
{
    // Before buildPage() there is no button yet, and the collapsed height applies.
    return disclosureButton && disclosureButton->isChecked() ? kHeightWithExpert : kHeightWithoutExpert;
}

// --- device pop-ups

std::uint32_t DevicePaneController::populatePopupWithCurrentDeviceList(ui::PopUpButton& popup, bool inputRequired)
{
    // The return value is the length of this whole list, not the number of items added. A system
    // with only input devices gives a count above 0 and a pop-up without devices, which is why
    // callers also check numberOfDeviceItems.
    const std::vector<DeviceID> list = devices().devices();
    popup.removeAllItems();
    for (DeviceID id : list) {
        // An output is required in every case, an input only on request.
        if (GetDeviceOutputChannelCount(id) == 0 || (inputRequired && GetDeviceInputChannelCount(id) == 0))
            continue;
        ui::MenuItem* item = popup.addItem(GetDeviceName(id).value_or(std::string()));
        // Stored as exactly std::uint32_t, because deviceOfItem casts the value back to that type
        // and would find nothing under another one.
        item->setRepresentedObject(std::uint32_t(id));
    }
    if (numberOfDeviceItems(popup) > 0) {
        popup.setEnabled(true);
        return std::uint32_t(list.size());
    }
    // Nothing to choose: an empty enabled pop-up would hand out no device.
    popup.addItem(app::localizedString("No devices found"));
    popup.setEnabled(false);
    return std::uint32_t(list.size());
}

DeviceID DevicePaneController::deviceOfItem(const ui::MenuItem* item)
{
    // The pointer form of any_cast gives null instead of throwing when the item holds nothing or
    // another type, so the "No devices found" item yields noDevice.
    const auto* id = item ? std::any_cast<std::uint32_t>(&item->representedObject()) : nullptr;
    return id ? DeviceID(*id) : device::noDevice;
}

// Counts only items that carry a device, so the placeholder leaves the count at 0.
int DevicePaneController::numberOfDeviceItems(const ui::PopUpButton& popup)
{
    int n = 0;
    for (int i = 0; i < popup.numberOfItems(); ++i)
        if (deviceOfItem(popup.itemAtIndex(i)) != device::noDevice)
            ++n;
    return n;
}

// --- showing

void DevicePaneController::prepareTab()
{
    adjustWindowSizeForPane();
    // The handle is tested so that preparing the tab again does not add a second listener.
    if (!hardwareListener_)
        hardwareListener_ = devices().addListener(device::SystemProperty::devices, [this](device::SystemProperty) {
            // The refresh is handed to the main thread, the only one where widgets may be touched.
            app::performOnMainThread(guard_, [this] { priv_updateDeviceList(); });
        });
    // Makes priv_updateDeviceList run chooseDevice again, so every field is read afresh from the
    // device when the tab opens.
    initialized_ = false;
    priv_updateDeviceList();
    adjustWindowSizeForPane();
}

// May run more than once, as when the tab ends before the destructor calls it: the handle is
// zeroed and removeListeners returns early when no device is listened to.
void DevicePaneController::endTab()
{
    if (hardwareListener_) {
        devices().removeListener(hardwareListener_);
        hardwareListener_ = 0;
    }
    removeListeners();
}

void DevicePaneController::addListenersForDeviceWithID(DeviceID id)
{
    // One device is listened to at a time. If the new one no longer exists, listenedDevice_ stays
    // noDevice, and the next chooseDevice tries again.
    removeListeners();
    auto d = devices().device(id);
    if (!d)
        return;
    listenedDevice_ = id;
    // Both properties lead to the same full refresh, so a sample rate or buffer size changed
    // elsewhere also updates the latencies.
    auto refresh = [this](DeviceID, device::Property) {
        app::performOnMainThread(guard_, [this] { priv_updateWindow(); });
    };
    const struct {
        device::Property property;
        const char* log;
    } rows[] = {
        {device::Property::nominalSampleRate,
         "AudioDeviceAddPropertyListener for kAudioDevicePropertyNominalSampleRate returned an error: %ld"},
        {device::Property::bufferFrameSize,
         "AudioDeviceAddPropertyListener for kAudioDevicePropertyBufferFrameSize returned an error: %ld"},
    };
    for (const auto& row : rows) {
        // A listener ID of 0 means failure. It is logged, and the other property is still
        // registered.
        const device::ListenerID listener = d->addPropertyListener(row.property, refresh);
        if (listener)
            deviceListeners_.push_back(listener);
        else
            core::systemLog(row.log, long(-1));
    }
}

void DevicePaneController::removeListeners()
{
    if (listenedDevice_ == device::noDevice)
        return;
    // A device that has gone away has nothing to remove from, but the IDs are forgotten all the
    // same, so they are not used on the next device.
    if (auto d = devices().device(listenedDevice_))
        for (device::ListenerID listener : deviceListeners_)
            d->removePropertyListener(listener);
    deviceListeners_.clear();
    listenedDevice_ = device::noDevice;
}

bool DevicePaneController::priv_updateDeviceList()
{
    // Rebuilding empties the pop-up, so the selection has to be restored below from
    // currentDeviceID_.
    if (populatePopupWithCurrentDeviceList(*devicePopup, false) == 0 || numberOfDeviceItems(*devicePopup) == 0) {
        // Nothing to show: the fields keep what they hold.
        removeListeners();
        // Turns off the window refresh and both usage handlers until a device is chosen again.
        initialized_ = false;
        return false;
    }
    if (!initialized_)
        chooseDevice();
    showSettingsForDeviceWithID(currentDeviceID_);
    return true;
}

void DevicePaneController::showSettingsForDeviceWithID(DeviceID id)
{
    const int index = devicePopup->indexOfItemWithRepresentedObject(std::uint32_t(id));
    // Nothing to do when this device is already selected and shown, as right after the
    // chooseDevice() call in priv_updateDeviceList. All four conditions are needed: after a
    // rebuild, for example, the pop-up may stand on another item.
    if (index >= 0 && index == devicePopup->indexOfSelectedItem() && id == currentDeviceID_ && initialized_)
        return;
    if (index >= 0)
        devicePopup->selectItemAtIndex(index);
    // A device that went away: the pop-up's selection is shown instead.
    chooseDevice();
}

// Runs both as the pop-up's action and as a direct call, and takes the device from the pop-up's
// selection either way. With the placeholder selected it changes nothing.
void DevicePaneController::chooseDevice(const ui::Sender&)
{
    const DeviceID chosen = deviceOfItem(devicePopup->selectedItem());
    if (chosen == device::noDevice)
        return;
    // Both fields must be set before priv_updateWindow(), which returns without the first and
    // reads the device from the second.
    initialized_ = true;
    currentDeviceID_ = chosen;
    if (listenedDevice_ != chosen)
        addListenersForDeviceWithID(chosen);
    // The button works only when the preferences name a setup utility.
    utilityButton->setEnabled(
        app::UserDefaults::standard().stringForKey(prefkey::kAudioSetupUtilityPath).value_or(std::string()) != "");
    priv_updateWindow();
}

// Reads the number from the selected title, "512" giving 512. The answer 0 means no selection or a
// title that is not a number.
std::uint32_t DevicePaneController::selectedFrames() const
{
    const ui::MenuItem* item = framesPopup->selectedItem();
    if (!item)
        return 0;
    bool ok = false;
    const std::uint32_t frames = QString::fromStdString(item->title()).toUInt(&ok);
    return ok ? frames : 0;
}

void DevicePaneController::priv_updateWindow()
{
    if (!initialized_)
        return;
    sampleRateTextField->setText(q(printed("%.0f Hz", GetDeviceNominalSampleRate(currentDeviceID_))));
    // A size of 0 leaves the pop-up's selection as it is.
    if (const std::uint32_t frames = GetDeviceBufferFrameSize(currentDeviceID_); frames != 0) {
        const std::string title = printed("%u", frames);
        int index = framesPopup->indexOfItemWithTitle(title);
        // A size not on offer gets its own item in ascending place: 480 goes in before 512, at
        // index 3, after 64, 128 and 256. It stays in the pop-up afterwards, so the next refresh
        // finds it by title.
        if (index < 0) {
            for (int i = 0; i < framesPopup->numberOfItems(); ++i)
                if (QString::fromStdString(framesPopup->itemAtIndex(i)->title()).toUInt() > frames) {
                    framesPopup->insertItem(title, i);
                    index = i;
                    break;
                }
        }
        framesPopup->selectItemAtIndex(index);
    }
    const double usage = 100.0 * GetDeviceIOCycleUsage(currentDeviceID_);
    {
        // Without the blocker, setValue would run cpuSliderChanged, which would write the rounded
        // value back to the device and post a notification.
        const QSignalBlocker quiet(cpuSlider);
        cpuSlider->setValue(int(std::lround(usage)));
    }
    cpuTextField->setText(QString::number(std::lround(usage)));
    priv_updateLatencyValues();
}

void DevicePaneController::priv_updateLatencyValues()
{
    // The size comes from the pop-up, not from the device, so the pop-up must be up to date before
    // this runs.
    const std::uint32_t frames = selectedFrames();
    const DeviceID d = currentDeviceID_;
    const std::uint32_t inLatency = GetDeviceLatency(d, true), inSafety = GetDeviceSafetyOffset(d, true);
    inputHardwareField->setText(QString::number(inLatency));
    inputSafetyField->setText(QString::number(inSafety));
    // The input side counts the full buffer: latency 30, safety offset 20 and 512 frames make 562.
    // A device without input channels shows text in place of the sums.
    if (GetDeviceInputChannelCount(d) > 0) {
        inputFramesField->setText(QString::number(frames));
        inputLatencyField->setText(q(printed("%u frames", inLatency + inSafety + frames)));
    } else {
        inputFramesField->setText("---");
        inputLatencyField->setText(qLocalized("Device does not have input"));
    }
    const std::uint32_t outLatency = GetDeviceLatency(d, false), outSafety = GetDeviceSafetyOffset(d, false);
    outputHardwareField->setText(QString::number(outLatency));
    outputSafetyField->setText(QString::number(outSafety));
    const float usage = GetDeviceIOCycleUsage(d);
    // The output side counts only the used part of the cycle, cut to whole frames: 512 frames at
    // 0.75 give 384, shown as "384 (512 * 0.75)", and with latency 30 and safety offset 20 a total
    // of 434.
    const std::uint32_t part = std::uint32_t(double(frames) * double(usage));
    outputFramesField->setText(q(printed("%u (%u * %.2f)", part, frames, double(usage))));
    outputLatencyField->setText(q(printed("%ld frames", long(outLatency) + long(outSafety) + long(part))));
}

// --- actions

void DevicePaneController::chooseFrames(const ui::Sender&)
{
    const std::uint32_t frames = selectedFrames();
    // The test for 0 keeps an unreadable selection from being sent to the device. A nonzero result
    // means the device refused the size.
    if (frames && SetDeviceBufferFrameSize(frames, currentDeviceID_) != 0)
        core::systemLog("Error setting number of frames to %ld", long(frames));
    priv_updateLatencyValues();
}

void DevicePaneController::cpuSliderChanged(const ui::Sender&)
{
    if (!initialized_)
        return;
    const int value = cpuSlider->value();
    if (SetDeviceIOCycleUsage(currentDeviceID_, value / 100.0) != 0) {
        // On refusal the slider returns to the percentage in the text field; unblocked, that move
        // would start this handler again.
        const QSignalBlocker quiet(cpuSlider);
        cpuSlider->setValue(cpuTextField->text().toInt());
        return;
    }
    cpuTextField->setText(QString::number(value));
    // Posted only after the device has accepted the value. Observers find the device under
    // "deviceID" in the info, since the sender is null.
    auto info = core::MutableDictionary::create();
    info->set("deviceID", core::Number::fromUInt32(currentDeviceID_));
    app::NotificationCenter::defaultCenter().post(kIOUsageChangedNotification, nullptr, info);
    priv_updateLatencyValues();
}

void DevicePaneController::controlTextDidEndEditing(QLineEdit* field)
{
    if (field && ui::tag(field) == 1)
        updateSliderFromTextField(field);
}

void DevicePaneController::updateSliderFromTextField(QLineEdit* field)
{
    if (!initialized_)
        return;
    const std::optional<double> percent = ui::typedNumber(field->text());
    const double x = percent.value_or(0.0);
    // The limits are those of the slider, so an accepted number can always be shown on it.
    if (!percent || x < 5 || x > 100) {
        // Copied before the field is reset, because the alert quotes what the user typed.
        const std::string typed = field->text().toStdString();
        field->setText(QString::number(cpuSlider->value()));
        ui::Alert alert;
        alert.style = ui::Alert::Style::informational;
        alert.messageText = app::localizedFormat("\"%@\" is not an I/O cycle usage.", {typed});
        alert.informativeText = app::localizedString("Type a percentage from 5 to 100.");
        alert.buttons = {app::localizedString("OK")};
        ui::Presenter::current().runAlert(alert);
        return;
    }
    if (SetDeviceIOCycleUsage(currentDeviceID_, x / 100.0) != 0) {
        // The device refused the value, so the field goes back to the slider's number.
        field->setText(QString::number(cpuSlider->value()));
        return;
    }
    {
        // The device receives the typed value unrounded: 72.5 sets 0.725 while the slider shows
        // 73. Without the blocker, the slider's move would send 0.73 over it and replace the typed
        // text.
        const QSignalBlocker quiet(cpuSlider);
        cpuSlider->setValue(int(std::lround(x)));
    }
    priv_updateLatencyValues();
}

void DevicePaneController::editDeviceInExternalEditor(const ui::Sender&)
{
    (void)LaunchPortwell(GetDeviceUID(currentDeviceID_));
}

void DevicePaneController::toggleExpertSettings(const ui::Sender&)
{
    const bool on = disclosureButton->isChecked();
    disclosureButton->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    expertSettingsBox->setVisible(on);
    // Comes after the toggle because paneHeight() reads the button's state; the window then fits
    // the box just shown or hidden.
    adjustWindowSizeForPane();
}

void DevicePaneController::adjustWindowSizeForPane() { resizeWindow(paneHeight()); }

} // namespace korvo::shell
