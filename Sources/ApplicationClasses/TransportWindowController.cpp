/*
 * Builds a document's floating transport window and keeps its controls and the session's clock in
 * step. User actions arrive through the action table or as ended edits and go to the clock; the
 * clock answers with message codes that TransportClockCallback brings to the main thread, where
 * handleCallback turns them into button states, positions and a running display timer. The clock
 * is borrowed from the session and may be absent, so clock_ is null while the source is disabled
 * and the handlers test it first. The play button's tag holds the play state, and sessionStopped_
 * remembers that the clock should start with the engine. Tooltips depend on both the enabled
 * states and the play state, so setToolTips has to run after those are set.
 */
#include "Sources/ApplicationClasses/TransportWindowController.h"

#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Console/BackgroundView.h"
#include "Sources/MixerView/Controls/KRVSmallControls.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "engine/CAEClock.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "platform/app/Localization.h"
#include "platform/app/MainThread.h"
#include "platform/app/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace korvo::shell {

namespace {

namespace clk = korvo::clock;

std::string localized(const char* text) { return app::localizedString(text); }
QString qLocalized(const char* text) { return QString::fromStdString(app::localizedString(text)); }

// These English texts are also the lookup keys: they pass through localized or qLocalized when
// shown, so rewording one here also changes the key its translation is found by.
constexpr const char* kPlayTip = "Play the clock source.";
constexpr const char* kPauseTip = "Pause the clock source.";
constexpr const char* kStartTip = "Start the clock source.";
constexpr const char* kArmedTip = "The clock source is armed. Start it by starting the engine.";
constexpr const char* kRestartTip = "Restart the clock source.";
constexpr const char* kTempoFieldTip = "Edit the number of beats per minute.";
constexpr const char* kSliderTip = "Change the tempo.";
constexpr const char* kTapTip = "Set the tempo by tapping the button in time.";
constexpr const char* kSourceTip = "Choose the clock source.";

// The windows the clock callbacks may name: a key of their own (never an
// address that a later window could take) to the window and its guard.
struct Registered {
    TransportWindowController* window;
    // Shared with the window, so a copy taken from the registry outlives it and can still tell
    // whether the window may be touched.
    std::shared_ptr<app::LifetimeGuard::State> guard;
};
// A function-local static is built on first use, so the lock exists whenever the first window or
// callback asks for it. It is not recursive: code holding it must not create or destroy a
// transport window, since both lock it again.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}
std::map<std::uint64_t, Registered>& registry()
{
    static std::map<std::uint64_t, Registered> windows;
    return windows;
}
// The caller must hold registryMutex, as the counter has no lock of its own. The first key is 1,
// so 0 (a null userData) never names a window.
std::uint64_t nextKey()
{
    static std::uint64_t key = 0;
    return ++key;
}

// A tempo as the user's locale writes it ("98,5" in German), or with a point.
std::optional<double> parseNumber(const std::string& text) { return ui::typedNumber(QString::fromStdString(text)); }

// The whole text, less surrounding blanks, must be an integer: " 4 " gives 4, while an empty field
// or "4.5" gives nothing. A sign is accepted, so "-3" gives -3 and callers check the range
// themselves.
std::optional<long> parseInteger(const std::string& text)
{
    const QString trimmed = QString::fromStdString(text).trimmed();
    bool ok = false;
    const long value = trimmed.toLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::string tempoText(double tempo)
{
    QLocale locale;
    // Without this a tempo of 1200 would get a thousands separator in many locales.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    QString s = locale.toString(tempo, 'f', 2);
    // 120.00 shows as 120, 98.50 as 98.5 (98,5 in German).
    const QString point = locale.decimalPoint();
    // Stripping stops at the decimal point, so zeros of the whole part survive: 120.00 becomes
    // "120." and then "120". Two decimals are all that is kept, so 98.504 shows as 98.5.
    if (s.contains(point)) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(point))
            s.chop(point.size());
    }
    return s.toStdString();
}

// The static's initializer runs once per process, however many windows are opened; the builder it
// registers runs for each load and fills the control pointers of the controller being loaded.
void registerInterfaceFile()
{
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(TransportWindowController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<TransportWindowController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility, ui::Window::Level::floating));
            window->setContentSize({360, 150});
            auto* background = new BackgroundView({{0, 0}, {360, 150}});
            background->setPattern(ui::Image::named("SectionPatternLight"));
            window->setContentView(background);
            owner.backgroundView = background;

            auto* column = new QVBoxLayout(background);
            column->setContentsMargins(12, 10, 12, 10);
            column->setSpacing(8);

            auto label = [background](const char* text) {
                auto* l = new QLabel(qLocalized(text), background);
                korvo::mixer::styleFieldLabel(*l);
                return l;
            };
            auto field = [background](int width) {
                auto* f = new QLineEdit(background);
                f->setFixedWidth(width);
                f->setAlignment(Qt::AlignRight);
                return f;
            };
            // Each button made here sends its action to the controller and can be mapped to MIDI.
            // The caller sets the action name, which must match an entry in actionTable.
            auto button = [background, &owner](const char* title, int width) {
                auto* b = new MixerTextButton(background);
                b->setText(qLocalized(title));
                b->setFixedSize(width, 22);
                b->setTarget(&owner);
                b->setAllowMIDIHotMap(true);
                b->cell().setButtonType(MixerTextButtonCell::momentaryType);
                return b;
            };

            auto* top = new QHBoxLayout();
            top->addWidget(label("Clock Source:"));
            owner.clockSourcePopup = new ui::PopUpButton(background);
            owner.clockSourcePopup->setTarget(&owner);
            owner.clockSourcePopup->setAction("clockSourceChanged:");
            // rebuildSourcePopup enables each MIDI source by whether it is online; automatic
            // enabling would override that.
            owner.clockSourcePopup->setAutoenablesItems(false);
            top->addWidget(owner.clockSourcePopup, 1);
            column->addLayout(top);

            auto* transport = new QHBoxLayout();
            owner.transportTextField = new QLineEdit(background);
            QFont big = owner.transportTextField->font();
            big.setPointSizeF(big.pointSizeF() * 1.6);
            big.setBold(true);
            big.setStyleHint(QFont::Monospace);
            owner.transportTextField->setFont(big);
            owner.transportTextField->setAlignment(Qt::AlignCenter);
            owner.transportTextField->setMinimumWidth(130);
            transport->addWidget(owner.transportTextField, 1);
            owner.restartButton = button("Restart", 64);
            owner.restartButton->setAction("restartTransport:");
            transport->addWidget(owner.restartButton);
            owner.playPauseButton = button("Play", 72);
            owner.playPauseButton->setAction("togglePlayPause:");
            transport->addWidget(owner.playPauseButton);
            column->addLayout(transport);

            auto* grid = new QGridLayout();
            grid->setHorizontalSpacing(8);
            grid->setVerticalSpacing(6);
            grid->addWidget(label("Tempo:"), 0, 0, Qt::AlignRight);
            owner.bpmSlider = new MidiMappedSlider(background);
            owner.bpmSlider->setOrientation(Qt::Horizontal);
            owner.bpmSlider->setTarget(&owner);
            owner.bpmSlider->setAction("bpmSliderChanged:");
            grid->addWidget(owner.bpmSlider, 0, 1, 1, 3);
            owner.bpmTextField = field(56);
            grid->addWidget(owner.bpmTextField, 0, 4);
            owner.tapTempoButton = button("Tap", 44);
            grid->addWidget(owner.tapTempoButton, 0, 5);

            grid->addWidget(label("Range:"), 1, 0, Qt::AlignRight);
            owner.minTempoLimit = field(44);
            grid->addWidget(owner.minTempoLimit, 1, 1);
            grid->addWidget(label("to"), 1, 2, Qt::AlignCenter);
            owner.maxTempoLimit = field(44);
            grid->addWidget(owner.maxTempoLimit, 1, 3, Qt::AlignLeft);
            auto* metre = new QHBoxLayout();
            metre->addWidget(label("Metre:"));
            owner.meterFieldNumerator = field(30);
            metre->addWidget(owner.meterFieldNumerator);
            metre->addWidget(label("/"));
            owner.meterFieldDenominator = field(30);
            metre->addWidget(owner.meterFieldDenominator);
            grid->addLayout(metre, 1, 4, 1, 2, Qt::AlignRight);
            grid->setColumnStretch(3, 1);
            column->addLayout(grid);

            // The tap button acts on the press, not on the click.
            QObject::connect(owner.tapTempoButton, &QPushButton::pressed, owner.tapTempoButton,
                             [&owner] { owner.tapTempoPressed(ui::Sender{owner.tapTempoButton, nullptr}); });
            for (QLineEdit* f : {owner.transportTextField, owner.bpmTextField, owner.meterFieldNumerator,
                                 owner.meterFieldDenominator, owner.minTempoLimit, owner.maxTempoLimit})
                // Only a value typed since the field last showed the clock's
                // is taken (the tempo shows to two decimals, and taken again
                // it rounded the tempo).
                ui::onEditingEnded(f, [&owner, f] { owner.controlTextDidEndEditing(f); });

            korvo::mixer::applySheetLook(*window);
            // Handed over last, when every control pointer of the owner has been set.
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// userData is a registry key, not a window pointer, so a message that arrives after the window has
// gone finds no entry and is dropped. It may be called on any thread.
void TransportClockCallback(void* userData, std::uint32_t code, const void* parameter)
{
    const auto key = reinterpret_cast<std::uintptr_t>(userData);
    Registered found{};
    {
        // The lock covers only the lookup and the entry is copied out. Holding it while the
        // handler runs would deadlock if that handler ended up destroying the window, whose
        // destructor takes the same lock.
        std::lock_guard lock(registryMutex());
        const auto it = registry().find(key);
        if (it == registry().end())
            return;
        found = it->second;
    }
    // Already on the main thread, the message is handled before the clock's call returns, so a
    // Stop or Start made by this window can change its state in the middle of the calling method.
    if (app::isMainThread()) {
        app::LifetimeGuard::runIfValid(found.guard, [&] { found.window->handleCallback(code, parameter); });
        return;
    }
    // Only the code travels: the parameter belongs to the caller.
    TransportWindowController* window = found.window;
    // The window can go between queuing and running, so the guard is asked again when the queued
    // call runs.
    app::performOnMainThread([guard = found.guard, window, code] {
        app::LifetimeGuard::runIfValid(guard, [&] { window->handleCallback(code, nullptr); });
    });
}

// The interface must be registered before loadWindow asks for it by name, and the callback key
// must exist before awakeFromInterfaceFile installs the callback with it. A document without a
// master bus leaves session_ null, and the window then never gets a clock.
TransportWindowController::TransportWindowController(TrackDocument& document, AppController* owner)
    : SecondaryWindowController(Kind::transport, document, windowNibName()), delegate_(owner)
{
    registerInterfaceFile();
    MasterBus* master = document.firstMasterBus();
    session_ = master ? master->getSession() : nullptr;
    {
        std::lock_guard lock(registryMutex());
        callbackKey_ = nextKey();
        registry()[callbackKey_] = Registered{this, guard_.state()};
    }
    loadWindow();
}

// The sources of calls go first: the observations and the timer capture this. Then the clock lets
// go of the callback, the key leaves the registry, and invalidating the guard drops messages
// already queued for the main thread. After windowWillClose the clock pointers are null and
// removeCallback does nothing here.
TransportWindowController::~TransportWindowController()
{
    cancelObservation_ = {};
    endObservation_ = {};
    popUpObservation_ = {};
    stopDisplayTimer();
    removeCallback();
    {
        std::lock_guard lock(registryMutex());
        registry().erase(callbackKey_);
    }
    guard_.invalidate();
}

// The names must match the strings given to setAction in the interface and the selectors passed to
// handleRemoteUIEventWithSelector, as perform finds the method by name. The parent class's actions
// stay reachable through the first argument.
const ui::ActionTable* TransportWindowController::actionTable() const
{
    static const ui::ActionTable table(ui::WindowController::actionTable(), {
        ui::action("clockSourceChanged:", &TransportWindowController::clockSourceChanged),
        ui::action("togglePlayPause:", &TransportWindowController::togglePlayPause),
        ui::action("restartTransport:", &TransportWindowController::restartTransport),
        ui::action("bpmSliderChanged:", &TransportWindowController::bpmSliderChanged),
        ui::action("tapTempoPressed:", &TransportWindowController::tapTempoPressed),
        ui::action("beginHotMap:", &TransportWindowController::beginHotMap),
    });
    return &table;
}

void TransportWindowController::awakeFromInterfaceFile()
{
    ui::Window* w = window();
    w->setLevel(ui::Window::Level::floating);
    handleDocumentNameChanged(owningDocument()->displayName());
    clockSourcePopup->setToolTip(qLocalized(kSourceTip));

    // A session that already has a clock is adopted as it stands: its metre, range and tempo fill
    // the fields, and if it is running clockStarted also starts the display timer, since no start
    // message will come for a start that has already happened.
    if (CAEClock* existing = session_ ? session_->GetClock() : nullptr) {
        clock_ = existing;
        installCallback();
        applyControlState();
        meterFieldNumerator->setText(QString::number(clock_->GetMetreNumerator()));
        meterFieldDenominator->setText(QString::number(clock_->GetMetreDenominator()));
        showRange();
        showTempo(clock_->GetTempo());
        if (clock_->IsRunning())
            clockStarted();
        else
            showStartPosition();
    } else {
        // With no clock the fields show placeholders: position 1.1.000, tempo 120 within 40 to
        // 220, metre 4/4. None of them is sent to a clock; one created later brings its own
        // values.
        applyControlState();
        transportTextField->setText(QString::fromStdString(positionText(1, 1, 0)));
        bpmSlider->setRange(40, 220);
        bpmSlider->setValue(120);
        bpmTextField->setText("120");
        minTempoLimit->setText("40");
        maxTempoLimit->setText("220");
        meterFieldNumerator->setText("4");
        meterFieldDenominator->setText("4");
    }
    // Sets the button's tag in both branches, which setToolTips below reads to choose the play
    // button's tip.
    showPlayState(clock_ && clock_->IsRunning() ? playing : stopped);
    rebuildSourcePopup();
    setToolTips();

    auto& center = app::NotificationCenter::defaultCenter();
    // A cancel is observed from any sender, so handleCancelHotMap checks itself whether the learn
    // belongs to this document; an end is observed from this document only.
    cancelObservation_ = center.observe(learn::kCancelMIDIHotMapNotification, nullptr,
                                        [this](const app::Notification&) { handleCancelHotMap(); });
    endObservation_ = center.observe(learn::kEndMIDIHotMapNotification, owningDocument(),
                                     [this](const app::Notification&) { handleEndHotMap(); });
    // The sources are listed afresh just before the menu opens, so devices plugged in since then
    // appear.
    popUpObservation_ = center.observe(std::string(ui::PopUpButton::willPopUpNotification), clockSourcePopup,
                                       [this](const app::Notification&) { rebuildSourcePopup(); });
}

// removeCallback needs both the clock and the session, so it runs before they are cleared. From
// then on every handler that tests clock_ does nothing, and ensureClock cannot make a new clock
// because session_ is null.
void TransportWindowController::windowWillClose()
{
    cancelObservation_ = {};
    endObservation_ = {};
    popUpObservation_ = {};
    stopDisplayTimer();
    removeCallback();
    clock_ = nullptr;
    session_ = nullptr;
}

// --- helpers

std::string TransportWindowController::positionText(std::uint32_t bar, std::uint16_t beat, std::uint16_t subbeat)
{
    // Subbeats are padded to three digits: bar 3, beat 2, subbeat 40 reads "3.2.040". The longest
    // text has 10 digits for the bar, 5 each for beat and subbeat and 2 points, 22 characters in
    // all, well within the buffer.
    char text[48];
    std::snprintf(text, sizeof text, "%ld.%d.%03d", long(bar), int(beat), int(subbeat));
    return text;
}

std::string TransportWindowController::disabledToolTip(const std::string& toolTip)
{
    return app::localizedFormat("%@ (Disabled because there is no clock source.)", {toolTip});
}

// The tag on the play button is the only place the state is kept, so it should change through
// showPlayState alone, which keeps text, look and tag together.
TransportWindowController::PlayState TransportWindowController::playState() const
{
    return PlayState(ui::tag(playPauseButton));
}

void TransportWindowController::showPlayState(PlayState state)
{
    ui::setTag(playPauseButton, state);
    MixerTextButtonCell& cell = playPauseButton->cell();
    switch (state) {
    case stopped:
        playPauseButton->setText(qLocalized("Play"));
        cell.setButtonType(MixerTextButtonCell::momentaryType);
        cell.setState(0);
        cell.setImage(ui::Image::named("PlayButtonIcon"));
        playPauseButton->setToolTip(qLocalized(kPlayTip));
        break;
    case playing:
        playPauseButton->setText(qLocalized("Pause"));
        cell.setButtonType(MixerTextButtonCell::momentaryType);
        cell.setState(0);
        cell.setImage(ui::Image::named("PauseButtonIcon"));
        playPauseButton->setToolTip(qLocalized(kPauseTip));
        break;
    case armed:
        playPauseButton->setText(qLocalized("Armed"));
        // A toggle that is on stays visibly pressed while the clock waits; the other two states go
        // back to a momentary button that is off.
        cell.setButtonType(MixerTextButtonCell::toggleType);
        cell.setState(1);
        playPauseButton->setToolTip(qLocalized(kArmedTip));
        break;
    }
    playPauseButton->update();
}

void TransportWindowController::applyControlState()
{
    // False both without a clock and under MIDI sync, where the tempo comes from the source; the
    // tempo, tap, range and restart controls are then disabled. Metre and play need only a clock
    // of either kind.
    const bool internal = clock_ && clock_->IsInternalSync();
    for (QWidget* w : std::initializer_list<QWidget*>{bpmSlider, tapTempoButton, bpmTextField, restartButton})
        w->setEnabled(internal);
    for (QLineEdit* f : {minTempoLimit, maxTempoLimit}) {
        f->setEnabled(internal);
        f->setReadOnly(!internal);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{meterFieldNumerator, meterFieldDenominator, playPauseButton})
        w->setEnabled(clock_ != nullptr);
    transportTextField->setEnabled(true);
    transportTextField->setReadOnly(false);
}

// Reads isEnabled and playState, so call it after applyControlState and showPlayState. A disabled
// control's tip gets the reason added.
void TransportWindowController::setToolTips()
{
    auto tip = [](QWidget* w, const char* text) {
        const std::string t = localized(text);
        w->setToolTip(QString::fromStdString(w->isEnabled() ? t : disabledToolTip(t)));
    };
    tip(restartButton, kRestartTip);
    tip(bpmTextField, kTempoFieldTip);
    tip(bpmSlider, kSliderTip);
    tip(tapTempoButton, kTapTip);
    // The armed tip set by showPlayState is left alone, since neither the pause nor the start text
    // fits a waiting clock.
    if (playState() != armed)
        tip(playPauseButton, playState() == playing ? kPauseTip : kStartTip);
}

void TransportWindowController::showCurrentPosition()
{
    if (!clock_)
        return;
    std::uint32_t bar = 1;
    std::uint16_t beat = 1, subbeat = 0;
    clock_->GetCurrentBarBeat(&bar, &beat, &subbeat);
    transportTextField->setText(QString::fromStdString(positionText(bar, beat, subbeat)));
}

// For a stopped clock this is where it will start from; for a running one the current position is
// shown instead, so a start time set during playback does not make the display jump.
void TransportWindowController::showStartPosition()
{
    if (!clock_)
        return;
    std::uint32_t bar = 1;
    std::uint16_t beat = 1, subbeat = 0;
    if (clock_->IsRunning())
        clock_->GetCurrentBarBeat(&bar, &beat, &subbeat);
    else
        clock_->GetStartBarBeat(&bar, &beat, &subbeat);
    transportTextField->setText(QString::fromStdString(positionText(bar, beat, subbeat)));
}

void TransportWindowController::showTempo(double tempo)
{
    bpmTextField->setText(QString::fromStdString(tempoText(tempo)));
    // The slider holds whole numbers only. With its signals on, showing 98.5 would move it to 99,
    // and that move could be taken for the user's and sent to the clock as its new tempo.
    const QSignalBlocker quiet(bpmSlider);
    bpmSlider->setValue(int(std::lround(tempo)));
}

void TransportWindowController::showRange()
{
    if (!clock_)
        return;
    minTempoLimit->setText(QString::number(clock_->GetMinimumTempo()));
    maxTempoLimit->setText(QString::number(clock_->GetMaximumTempo()));
    // Blocked before setRange as well, because a narrower range can itself move the slider's
    // value.
    const QSignalBlocker quiet(bpmSlider);
    bpmSlider->setRange(int(clock_->GetMinimumTempo()), int(clock_->GetMaximumTempo()));
    bpmSlider->setValue(int(std::lround(clock_->GetTempo())));
}

void TransportWindowController::installCallback()
{
    if (clock_)
        clock_->SetClientCallback(&TransportClockCallback, reinterpret_cast<void*>(std::uintptr_t(callbackKey_)));
}

void TransportWindowController::removeCallback()
{
    // Only the session's present clock is touched. The pointers are compared without following
    // clock_, so a clock the session has since replaced or destroyed is left alone.
    if (clock_ && session_ && session_->GetClock() == clock_)
        clock_->SetClientCallback(nullptr, nullptr);
}

// Takes the session's clock if there is one and creates one otherwise. clock_ can still be null
// afterwards, with no session or when CreateClock returns an error, so callers test it again.
void TransportWindowController::ensureClock()
{
    if (clock_ || !session_)
        return;
    if (!session_->GetClock() && session_->CreateClock() != 0)
        return;
    clock_ = session_->GetClock();
    installCallback();
}

// Lets go of the clock without stopping or destroying it; the pointer is cleared after
// removeCallback, which still needs it.
void TransportWindowController::forgetClock()
{
    removeCallback();
    clock_ = nullptr;
}

// Destroying the timer, rather than pausing it, is what lets clockStarted see that it has to make
// a new one.
void TransportWindowController::stopDisplayTimer() { transportTimer_.reset(); }

void TransportWindowController::markDocumentChanged()
{
    if (TrackDocument* document = owningDocument())
        document->updateChangeCountDone();
}

// The field is put back before the alert runs, so it already shows the clock's value while the
// message is up. The typed text appears only in the alert, filled into the message's placeholder.
void TransportWindowController::refuse(QLineEdit* field, const std::string& text, const std::string& restored,
                                       const char* what)
{
    field->setText(QString::fromStdString(restored));
    ui::Alert alert;
    alert.style = ui::Alert::Style::informational;
    alert.messageText = app::localizedFormat(what, {text});
    alert.informativeText = localized("The field shows the clock's value again.");
    alert.buttons = {localized("OK")};
    ui::Presenter::current().runAlert(alert);
}

// --- source

void TransportWindowController::rebuildSourcePopup()
{
    auto& list = CAEMIDIControllerList::Get();
    list.AddNewSources();
    clockSourcePopup->removeAllItems();
    clockSourcePopup->addItem(localized("Disabled"))->setTag(disabledSource);
    clockSourcePopup->addSeparator();
    clockSourcePopup->addItem(localized("Internal"))->setTag(internalSource);
    // Zero stands for no sync source, both without a clock and with internal sync, and the test
    // further down then matches no row.
    const midi::EndpointRef syncSource = clock_ && !clock_->IsInternalSync() ? clock_->GetSyncSource() : 0;
    int selected = -1;
    bool separated = false;
    for (std::uint32_t i = 0; i < list.GetNumberControllers(); ++i) {
        CAEMIDIController* controller = list.GetController(i);
        if (!controller || !controller->GetSource())
            continue;
        // Added only when the first MIDI source turns up, so a system without any does not end the
        // menu in a separator.
        if (!separated) {
            clockSourcePopup->addSeparator();
            separated = true;
        }
        const auto name = controller->CopyName();
        ui::MenuItem* item = clockSourcePopup->addItem(name ? name->utf8() : std::string());
        // All MIDI rows share one tag; the profile stored in the row tells clockSourceChanged
        // which source was meant.
        item->setTag(midiSource);
        item->setRepresentedObject(MidiEndpointProfile::initWithEndpoint(controller->GetSource()));
        // An offline source stays in the list but cannot be chosen.
        item->setEnabled(controller->IsOnline());
        if (syncSource && controller->GetSource() == syncSource)
            selected = clockSourcePopup->numberOfItems() - 1;
    }
    // No MIDI row matched, so the tag decides: "Internal" when there is a clock, "Disabled" when
    // there is none.
    if (selected < 0)
        selected = clockSourcePopup->indexOfItemWithTag(clock_ ? internalSource : disabledSource);
    clockSourcePopup->selectItemAtIndex(selected);
}

// Each case leaves the clock stopped after a real change of source, so the button, the timer and
// the document's changed mark are brought up to date there. The steps after the switch then suit
// the controls to the new source.
void TransportWindowController::clockSourceChanged(const ui::Sender&)
{
    ui::MenuItem* item = clockSourcePopup->selectedItem();
    if (!item)
        return;
    switch (item->tag()) {
    case disabledSource:
        if (CAEClock* gone = clock_) {
            // The callback is removed and clock_ cleared before Stop, so the stop message does not
            // come back to this window; button, timer and position are therefore reset by hand. It
            // also leaves no pointer to the clock that DestroyClock is about to end.
            forgetClock();
            gone->Stop();
            showPlayState(stopped);
            stopDisplayTimer();
            transportTextField->setText(QString::fromStdString(positionText(1, 1, 0)));
        }
        if (session_)
            session_->DestroyClock();
        markDocumentChanged();
        break;
    case internalSource: {
        ensureClock();
        if (!clock_)
            break;
        // Read while the clock still follows its MIDI source, then set again after the switch, so
        // the music goes on at the tempo it last had instead of an older internal one.
        const double tempo = clock_->GetCurrentTempo();
        if (!clock_->IsInternalSync()) {
            clock_->Stop();
            clock_->UseInternalSync();
            showPlayState(stopped);
            stopDisplayTimer();
            clock_->SetTempo(tempo);
            showTempo(tempo);
            markDocumentChanged();
        }
        showRange();
        break;
    }
    case midiSource: {
        ensureClock();
        // The pointer form of any_cast gives null when the row holds something else, so the case
        // ends without changing the sync.
        const auto* profile = std::any_cast<std::shared_ptr<MidiEndpointProfile>>(&item->representedObject());
        if (!clock_ || !profile || !*profile)
            break;
        const midi::EndpointRef source = (*profile)->endpoint();
        // Choosing the current source again must not stop a clock that is following it.
        if (!clock_->IsInternalSync() && clock_->GetSyncSource() == source)
            return;
        clock_->Stop();
        clock_->SyncToMIDIClock(source);
        showPlayState(stopped);
        stopDisplayTimer();
        markDocumentChanged();
        break;
    }
    default:
        return;
    }
    // Also reached when no clock could be had, which leaves the controls disabled. The enabled
    // states come before the tips that depend on them.
    applyControlState();
    window()->contentView()->update();
    setToolTips();
}

// --- transport

void TransportWindowController::togglePlayPause(const ui::Sender&)
{
    if (!clock_)
        return;
    // Both playing and armed go to stopped. Clearing sessionStopped_ calls off a waiting start, so
    // the engine starting later does not set the clock going. The state is shown after Stop, so it
    // overrides an armed look that a stop message handled during that call may have set.
    if (playState() != stopped) {
        clock_->Stop();
        sessionStopped_ = false;
        showPlayState(stopped);
        setToolTips();
        return;
    }
    const bool engineRunning = session_ && session_->IsRunning();
    // The clock cannot be expected to run yet: it waits for its MIDI source or for the engine.
    // With internal sync and a running engine the button changes only when the started message
    // reaches clockStarted.
    if (!clock_->IsInternalSync() || !engineRunning)
        showPlayState(armed);
    // Makes handleCallback start the clock when the session reports that it has started.
    if (!engineRunning)
        sessionStopped_ = true;
    clock_->Start();
    setToolTips();
}

void TransportWindowController::restartTransport(const ui::Sender&)
{
    if (clock_) {
        clock_->ReturnToZero();
        // While the clock runs the display timer shows the new position; a stopped clock has no
        // timer, so it is shown here.
        if (!clock_->IsRunning())
            showStartPosition();
    }
}

void TransportWindowController::bpmSliderChanged(const ui::Sender&)
{
    if (!clock_)
        return;
    // The slider moves in whole beats per minute. Only the text is updated, since the slider is
    // already where the user put it.
    const double tempo = bpmSlider->value();
    bpmTextField->setText(QString::fromStdString(tempoText(tempo)));
    clock_->SetTempo(tempo);
}

void TransportWindowController::tapTempoPressed(const ui::Sender&)
{
    if (!clock_)
        return;
    clock_->TapTempo();
    showTempo(clock_->GetTempo());
}

void TransportWindowController::controlTextDidEndEditing(QLineEdit* field)
{
    if (!clock_ || !field || field == transportTextField)
        return; // the position typed is not applied
    // Copied now because refuse overwrites the field, and the alert still has to quote what was
    // typed.
    const std::string text = field->text().toStdString();
    if (field == bpmTextField) {
        const auto tempo = parseNumber(text);
        if (!tempo) {
            refuse(field, text, tempoText(clock_->GetTempo()), "\"%@\" is not a tempo.");
            return;
        }
        // Within the slider's range, as a MIDI controller moves it.
        const double kept = std::clamp(*tempo, double(bpmSlider->minimum()), double(bpmSlider->maximum()));
        // With the slider at 40 to 220, a typed 300 is set, and shown, as 220.
        clock_->SetTempo(kept);
        showTempo(kept);
        return;
    }
    if (field == meterFieldNumerator || field == meterFieldDenominator) {
        // Both fields are read whichever one was edited, because the clock takes the metre as a
        // pair: typing 3 over the first 4 of 4/4 sets 3/4. Each must be at least 1 and fit in 16
        // bits, so the casts lose nothing.
        const auto numerator = parseInteger(meterFieldNumerator->text().toStdString());
        const auto denominator = parseInteger(meterFieldDenominator->text().toStdString());
        if (numerator && denominator && *numerator > 0 && *denominator > 0 && *numerator <= 0xFFFF &&
            *denominator <= 0xFFFF) {
            clock_->SetMetre(std::uint16_t(*numerator), std::uint16_t(*denominator));
            return;
        }
        if (!numerator || *numerator <= 0)
            meterFieldNumerator->setText(QString::number(clock_->GetMetreNumerator()));
        if (!denominator || *denominator <= 0)
            meterFieldDenominator->setText(QString::number(clock_->GetMetreDenominator()));
        const auto typed = field == meterFieldNumerator ? numerator : denominator;
        // Text that is no integer gets an alert; a zero or negative number was simply replaced by
        // the clock's value above. The field has already been restored here, so its own text is
        // what refuse puts back.
        if (!typed) {
            const std::string restored = field->text().toStdString();
            refuse(field, text, restored, "\"%@\" is not a metre.");
        }
        return;
    }
    if (field == minTempoLimit || field == maxTempoLimit) {
        const bool minimum = field == minTempoLimit;
        const auto value = parseInteger(text);
        // Limits are whole numbers from 0 to the clock's largest tempo, so the casts to unsigned
        // below keep the value.
        if (!value || *value < 0 || *value > CAEClock::kLargestTempo) {
            refuse(field, text,
                   std::to_string(minimum ? clock_->GetMinimumTempo() : clock_->GetMaximumTempo()),
                   "\"%@\" is not a tempo.");
            return;
        }
        if (minimum)
            clock_->SetMinimumTempo(std::uint32_t(*value));
        else
            clock_->SetMaximumTempo(std::uint32_t(*value));
        // Both limits and the slider are read back from the clock, so they show what it kept
        // rather than what was typed.
        showRange();
    }
}

// --- clock messages

void TransportWindowController::handleCallback(std::uint32_t code, const void*)
{
    if (code == CAEClock::kSessionStoppedMessage) {
        // Set before Stop, so that the stopped message finds it and clockStopped shows the clock
        // as armed, waiting for the session, rather than stopped.
        sessionStopped_ = true;
        if (clock_)
            clock_->Stop();
    } else if (code == CAEClock::kSessionStartedMessage) {
        // The flag is cleared in clockStarted, when the clock reports that it really runs.
        if (clock_ && sessionStopped_)
            clock_->Start();
    } else if (code == clk::message::startTimeSet) {
        showStartPosition();
    } else if (code == clk::message::stopped) {
        clockStopped();
    } else if (code == clk::message::started) {
        clockStarted();
    }
}

void TransportWindowController::clockStarted()
{
    showPlayState(playing);
    sessionStopped_ = false;
    setToolTips();
    // Twenty updates a second. A timer that is already running is kept, so a second started
    // message does no harm.
    if (!transportTimer_)
        transportTimer_ = app::Timer::repeating(std::chrono::milliseconds(50), [this] { updateTransportUI(); });
}

void TransportWindowController::clockStopped()
{
    // A clock stopped by its session or following MIDI will start again without the button, so it
    // shows as armed; otherwise the user has to press Play.
    const bool midiSync = clock_ && !clock_->IsInternalSync();
    showPlayState(sessionStopped_ || midiSync ? armed : stopped);
    setToolTips();
    stopDisplayTimer();
    // Where the clock stopped, and resumes (not where it last started).
    showCurrentPosition();
}

void TransportWindowController::updateTransportUI()
{
    if (!clock_ || !clock_->IsRunning())
        return;
    showCurrentPosition();
    if (!clock_->IsInternalSync() && clock_->GetSyncSource() != 0) {
        const double tempo = clock_->GetCurrentTempo();
        // The tempo measured from a MIDI source wavers, so the texts are compared: 120.001 and
        // 120.004 both read "120" and leave the field and slider untouched.
        if (bpmTextField->text().toStdString() != tempoText(tempo))
            showTempo(tempo);
    }
}

// --- MIDI control of the clock

void TransportWindowController::updateClockTempo()
{
    if (clock_)
        showTempo(clock_->GetTempo());
}

// The look follows what the clock is doing now, not the button's last state, so calling it twice
// is harmless. setDown releases the button's pressed look.
void TransportWindowController::updateClockStopStart()
{
    playPauseButton->setDown(false);
    if (clock_ && clock_->IsRunning())
        clockStarted();
    else
        clockStopped();
}

void TransportWindowController::updateClockReset() { restartButton->setDown(false); }

void TransportWindowController::updateTapTempo()
{
    tapTempoButton->setDown(false);
    if (clock_)
        showTempo(clock_->GetTempo());
}

// --- learn

void TransportWindowController::beginHotMap(const ui::Sender& sender)
{
    KRVStripLearn* learn = KRVStripLearn::shared();
    if (!learn)
        return;
    QObject* control = sender.object;
    // The pending event serves for a control not matched below; the window's own controls each
    // name a fixed action, and the tempo field shares the slider's.
    int eventID = learn->pendingEventID();
    if (control == bpmSlider || control == bpmTextField)
        eventID = CAEMIDIAction::kTempo;
    else if (control == playPauseButton)
        eventID = CAEMIDIAction::kToggleTransport;
    else if (control == restartButton)
        eventID = CAEMIDIAction::kReturnToZero;
    else if (control == tapTempoButton)
        eventID = CAEMIDIAction::kTapTempo;
    TrackDocument* document = owningDocument();
    // The document is handed over with the learn, so that handleCancelHotMap can later tell this
    // window's learn from another document's.
    learn->begin(control, eventID, document, document, sessionEventStore(session_, -1));
    // A learn begun from the tempo field is shown on the slider, which endLook mirrors; the two
    // must name the same controls.
    if (control == bpmSlider || control == bpmTextField)
        bpmSlider->setFocused(true);
    else if (auto* button = dynamic_cast<MixerTextButton*>(control);
             button == playPauseButton || button == restartButton || button == tapTempoButton)
        button->setFocused(true);
}

namespace {
// Ends the learn look of the control that began the learn.
void endLook(TransportWindowController& w, const void* control)
{
    // Only addresses are compared, so the control is never followed. beginHotMap passed a QObject
    // pointer, and the widgets are converted to the same type first, since a class with several
    // bases can have another address.
    const auto is = [control](const QObject* o) { return o && control == static_cast<const void*>(o); };
    if (is(w.bpmSlider) || is(w.bpmTextField))
        w.bpmSlider->setFocused(false);
    else
        for (MixerTextButton* button : {w.playPauseButton, w.restartButton, w.tapTempoButton})
            if (is(button))
                button->setFocused(false);
}
} // namespace

void TransportWindowController::handleEndHotMap()
{
    if (KRVStripLearn* learn = KRVStripLearn::shared())
        endLook(*this, learn->pendingControl());
    // The learned mapping is saved with the document's session.
    markDocumentChanged();
}

void TransportWindowController::handleCancelHotMap()
{
    KRVStripLearn* learn = KRVStripLearn::shared();
    TrackDocument* document = owningDocument();
    // Cancels come from any sender, so a learn that belongs to another document, or none at all,
    // is left alone.
    if (!learn || !document || learn->pendingContext() != document)
        return;
    // Fetched before the cancel, which may clear it; the look is ended only if the cancel was
    // accepted.
    const void* control = learn->pendingControl();
    if (learn->cancelIfOwner(document, {}))
        endLook(*this, control);
}

// --- surface

void TransportWindowController::handleRemoteUIEventWithSelector(const std::string& selector, double value)
{
    // The sender carries a value but no object, so an action that asks which control sent it finds
    // null.
    ui::Sender sender;
    sender.value = core::Number::fromFloat64(value);
    perform(selector, sender);
}

void TransportWindowController::handleDocumentNameChanged(const std::string& name)
{
    if (ui::Window* w = window())
        w->setTitle(app::localizedFormat("%@: Transport Window", {name}));
}

} // namespace korvo::shell
