/*
 * Builds the assistant's three pages and turns the user's choices into edits of the two track
 * configuration profiles held by the controller. On the input and output pages an action changes
 * the owner's profile first, and updateTrackSelectionMenu() then brings the pop-ups and buttons
 * back in line with the strip of tracks; the strip's selection notification leads to the same
 * method. The device page works the other way round: it reads both profiles when a device is
 * chosen, lays their configurations on a copy of that device's profile and hands the copy to the
 * two channel views, which give the result back at the end. The owner must be set before
 * prepareView() runs, since the pages reach the profiles through it without a check. Pages whose
 * height varies ask the owner to fit the window to requiredViewSize().
 */
#include "Sources/ApplicationClasses/KRVDocConfigPages.h"

#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"
#include "Sources/ApplicationClasses/KRVDocConfigTrackView.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/DataObjects/TrackConfigurationProfile.h"
#include "Sources/source_editors/editors/DeviceEditor.h"
#include "Sources/source_editors/editors/KRVMultichannelConfiguration.h"
#include "Sources/source_editors/editors/MultitrackAudioChannelSelectionView.h"
#include "platform/app/Localization.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Control.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace korvo::shell {

namespace {

std::string localized(const char* text) { return app::localizedString(text); }

// The label belongs to its parent widget, which deletes it, so callers may ignore the returned
// pointer. The same holds for the widgets the next two helpers make.
QLabel* addLabel(QWidget* parent, const char* text, int x, int y, int width)
{
    auto* label = new QLabel(QString::fromStdString(localized(text)), parent);
    label->setGeometry(x, y, width, 22);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The action is passed as a name and resolved by the target, so each name used here also needs an
// entry in the page's actionTable().
QPushButton* addButton(QWidget* parent, const char* title, int x, int y, int width, ui::Responder* target,
                       const char* action)
{
    auto* button = new QPushButton(QString::fromStdString(localized(title)), parent);
    button->setGeometry(x, y, width, 28);
    ui::connectAction(button, &QPushButton::clicked, target, action);
    return button;
}

ui::PopUpButton* addPopup(QWidget* parent, int x, int y, int width, ui::Responder* target, const char* action)
{
    auto* popup = new ui::PopUpButton(parent);
    popup->setGeometry(x, y, width, 26);
    popup->setTarget(target);
    popup->setAction(action);
    return popup;
}

// The pop-up of one entry per configuration, titled "1", "2", ...
void rebuildIndexPopup(ui::PopUpButton& popup, std::int64_t n)
{
    // Emptying the pop-up drops its selection, so a caller has to select an item again afterwards,
    // as both updateTrackSelectionMenu() methods do. Item index and configuration index are the
    // same number: the title "3" stands at index 2.
    popup.removeAllItems();
    for (std::int64_t i = 0; i < n; ++i)
        popup.addItem(std::to_string(i + 1));
}

// The strip is 64 high, so it reaches from 14 to 78, and the row of controls at 92 leaves a gap of
// 14 below it. Changing one of the two values moves only its own part.
constexpr int kStripTop = 14;
constexpr int kRowTop = 92;

} // namespace

// A page without an owner changes nothing. The size comes from the page's own requiredViewSize(),
// so its state has to be up to date before this is called.
void KRVDocConfigAssistantView::resizeThroughOwner()
{
    if (owner)
        owner->resizeWindowForViewSize(requiredViewSize());
}

// --- inputs -------------------------------------------------------------------------------------------

KRVDocConfigInputView::KRVDocConfigInputView(const core::Rect& frame, QWidget* parent)
    : KRVDocConfigAssistantView(frame, parent)
{
    const int width = int(frame.size.width);
    auto* title = new QLabel(QString::fromStdString(localized("The audio inputs of the new document:")), this);
    title->setGeometry(20, 0, width - 40, 14);
    title->hide();
    configurationView = new KRVDocConfigTrackView({{20, kStripTop}, {double(width - 40), 64}}, this);
    addLabel(this, "Input:", 10, kRowTop + 2, 50);
    selectInputPopup = addPopup(this, 64, kRowTop, 70, this, "selectInput:");
    addLabel(this, "Channels:", 140, kRowTop + 2, 70);
    channelsPopup = addPopup(this, 214, kRowTop, 110, this, "chooseConfiguration:");
    // Two ways of reading this pop-up must agree: addInput() takes the index plus one as the
    // channel count, chooseConfiguration() takes the tag. Stereo is index 1 and tag 2, so both
    // give 2. A new item put in between would break the first reading.
    channelsPopup->addItem(localized("Mono"))->setTag(1);
    channelsPopup->addItem(localized("Stereo"))->setTag(2);
    // Both buttons are placed from the right edge: Add ends at width - 114, Remove starts 8
    // further on at width - 106 and ends at width - 20, in line with the strip.
    addInputButton = addButton(this, "Add", width - 200, kRowTop - 1, 86, this, "addInput:");
    removeInputButton = addButton(this, "Remove", width - 106, kRowTop - 1, 86, this, "removeInput:");
}

KRVDocConfigInputView::~KRVDocConfigInputView() = default;

// Has to run each time the page is about to be shown, because what the inputs may be depends on
// the outputs, which can have changed on the page before.
void KRVDocConfigInputView::prepareView()
{
    TrackConfigurationProfile& inputs = owner->inputProfile();
    const TrackConfigurationProfile& outputs = owner->outputProfile();
    // Stereo inputs are offered only if at least one output has more than one channel. With the
    // outputs Mono and Stereo they are allowed; with Mono alone, or no output at all, they are
    // not.
    bool stereoAllowed = false;
    for (const auto& config : outputs.configurations())
        stereoAllowed = stereoAllowed || config->numChannels() > 1;
    // Automatic enabling is switched off so that the states set by hand on the next lines stay in
    // force.
    channelsPopup->setAutoenablesItems(false);
    channelsPopup->itemAtIndex(0)->setEnabled(true);
    channelsPopup->itemAtIndex(1)->setEnabled(stereoAllowed);
    // Inputs that were made stereo earlier are cut down to one channel here. This changes the
    // owner's profile itself, and nothing on this page widens them again if a stereo output comes
    // back later.
    if (!stereoAllowed) {
        for (std::int64_t i = 0; i < inputs.numConfigs(); ++i)
            inputs.setNumChannelsOfConfigurationAtIndex(i, 1);
        channelsPopup->selectItemAtIndex(0);
    }
    configurationView->setInitialTrackConfigurations(&inputs);
    // The strip is named as the sender because the output page observes the same notification name
    // for its own strip; without it a selection on one page would update the other.
    selectionObservation_ = app::NotificationCenter::defaultCenter().observe(
        kDocConfigTrackSelectionChangedNotification, configurationView,
        [this](const app::Notification&) { updateTrackSelectionMenu(); });
    updateTrackSelectionMenu();
    configurationView->setNeedsDisplay();
}

// Safe to call after any change of the profile or the strip's selection: it reads both afresh and
// derives the controls from them. The pop-up is rebuilt only when the count differs, as its titles
// are nothing but running numbers.
void KRVDocConfigInputView::updateTrackSelectionMenu()
{
    const std::int64_t n = owner->inputProfile().numConfigs();
    if (selectInputPopup->numberOfItems() != n) {
        // No input: an empty, disabled pop-up (no phantom "1").
        rebuildIndexPopup(*selectInputPopup, n);
        selectInputPopup->setEnabled(n > 1);
    }
    removeInputButton->setEnabled(n > 0);
    // After a removal the strip's index can lie past the end. With three inputs and the last one
    // removed, s is 2 and n is 2, so s becomes 1. With the only input removed, s goes from 0 to
    // -1, which means no selection and is handled below.
    std::int64_t s = configurationView->selectedConfiguration();
    if (s >= n) {
        s = n - 1;
        configurationView->selectConfigurationAtIndex(s);
    }
    // Without a selection the pop-up falls back to the first input, or to no item if there is
    // none. The Channels pop-up is left as it is, so its choice still applies to the next Add.
    if (s < 0) {
        selectInputPopup->selectItemAtIndex(n > 0 ? 0 : -1);
        return;
    }
    // Converts a channel count to an item index: a stereo input has 2 channels and selects index
    // 1. This relies on inputs having one or two channels.
    channelsPopup->selectItemAtIndex(int(owner->inputProfile().configAtIndex(s)->numChannels() - 1));
    selectInputPopup->selectItemAtIndex(int(s));
}

// Appends an input with the channel count now showing, then selects it. The new one is last, hence
// numConfigs() - 1 read after the addition. The menu update comes at the end so that the index
// pop-up gets the new number before it is selected.
void KRVDocConfigInputView::addInput(const ui::Sender&)
{
    TrackConfigurationProfile& inputs = owner->inputProfile();
    inputs.addNewTrackConfigurationWithNumChannels(channelsPopup->indexOfSelectedItem() + 1);
    configurationView->selectConfigurationAtIndex(inputs.numConfigs() - 1);
    configurationView->setNeedsDisplay();
    updateTrackSelectionMenu();
}

// Changes the selected input in place. With nothing selected in the strip the choice alters no
// input and only sets what addInput() will make next.
void KRVDocConfigInputView::chooseConfiguration(const ui::Sender&)
{
    const std::int64_t s = configurationView->selectedConfiguration();
    const ui::MenuItem* item = channelsPopup->selectedItem();
    if (s < 0 || !item)
        return;
    owner->inputProfile().setNumChannelsOfConfigurationAtIndex(s, item->tag());
    configurationView->setNeedsDisplay();
}

// Goes by the index pop-up and not by the strip, so with nothing selected in the strip it removes
// the first input, which the pop-up then shows. updateTrackSelectionMenu() follows directly, to
// bring the strip's index back into range before the redraw.
void KRVDocConfigInputView::removeInput(const ui::Sender&)
{
    const int index = selectInputPopup->indexOfSelectedItem();
    if (index < 0)
        return;
    owner->inputProfile().removeTrackConfigurationAtIndex(index);
    updateTrackSelectionMenu();
    configurationView->setNeedsDisplay();
}

void KRVDocConfigInputView::selectInput(const ui::Sender&)
{
    configurationView->selectConfigurationAtIndex(selectInputPopup->indexOfSelectedItem());
    updateTrackSelectionMenu();
}

const ui::ActionTable* KRVDocConfigInputView::actionTable() const
{
    using P = KRVDocConfigInputView;
    // Built at the first call and then shared by all instances, which works because it holds
    // member function pointers and no object. It is chained to the base view's table. A name must
    // be spelled exactly as in the constructor, colon included.
    static const ui::ActionTable table(View::actionTable(), {
                                                                 ui::action("addInput:", &P::addInput),
                                                                 ui::action("chooseConfiguration:", &P::chooseConfiguration),
                                                                 ui::action("removeInput:", &P::removeInput),
                                                                 ui::action("selectInput:", &P::selectInput),
                                                             });
    return &table;
}

// --- outputs ------------------------------------------------------------------------------------------

KRVDocConfigOutputView::KRVDocConfigOutputView(const core::Rect& frame, QWidget* parent)
    : KRVDocConfigAssistantView(frame, parent)
{
    const int width = int(frame.size.width);
    configurationView = new KRVDocConfigTrackView({{20, kStripTop}, {double(width - 40), 64}}, this);
    addLabel(this, "Output:", 10, kRowTop + 2, 50);
    selectedOutputPopup = addPopup(this, 64, kRowTop, 70, this, "selectOutput:");
    addLabel(this, "Channels:", 140, kRowTop + 2, 70);
    outputChannelsPopup = addPopup(this, 214, kRowTop, 130, this, "chooseChannels:");
    // Tags 1 and 2 are channel counts, while 3 is only a marker for a multichannel layout,
    // whatever its number of channels. chooseChannels() tests the tag 3 but addOutput() and
    // updateTrackSelectionMenu() use index 2, so order and tags have to change together.
    outputChannelsPopup->addItem(localized("Mono"))->setTag(1);
    outputChannelsPopup->addItem(localized("Stereo"))->setTag(2);
    outputChannelsPopup->addItem(localized("Multichannel"))->setTag(3);
    outputChannelsPopup->selectItemAtIndex(1);
    addOutputButton = addButton(this, "Add", width - 200, kRowTop - 1, 86, this, "addOutput:");
    removeOutputButton = addButton(this, "Remove", width - 106, kRowTop - 1, 86, this, "removeOutput:");

    // The multichannel area, below what the collapsed page shows.
    const int top = int(kCollapsedHeight) + 4;
    addLabel(this, "Configuration:", 10, top + 2, 100);
    configurationPopup = addPopup(this, 114, top, 190, this, "chooseMultichannelConfiguration:");
    configurationPopup->addItem(localized("Constrained Panning"))->setTag(0);
    configurationPopup->addItem(localized("Mono"))->setTag(1);
    configurationPopup->addItem(localized("Stereo"))->setTag(2);
    // The offset keeps these tags apart from the plain ones above: without it, type 2 would carry
    // the same tag 2 as Stereo and a search by tag would find the wrong item.
    // currentConfiguration() subtracts the offset to get the type back.
    for (std::int32_t type = 2; type <= 9; ++type)
        configurationPopup->addItem(TrackConfiguration::labelForSpeakerConfigurationType(type))
            ->setTag(KRVMultichannelConfigurationController::kSurroundTagOffset + type);
    configurationPopup->selectItemAtIndex(0);

    multichannelSettingsTab = new ui::TabView(this);
    multichannelSettingsTab->setGeometry(20, top + 36, 320, 100);
    // The user never sees the tabs; code switches between them according to the chosen layout. The
    // identifiers "1" (constrained panning) and "2" (speakers) are what the methods compare, so
    // they must stay untranslated, unlike the labels.
    multichannelSettingsTab->setTabsHidden(true);
    ui::View* constrained = multichannelSettingsTab->addItem("1", localized("Constrained Panning"));
    ui::View* surround = multichannelSettingsTab->addItem("2", localized("Speakers"));
    // Labels wide enough for "Spanning angle:" whole.
    addLabel(constrained, "Speakers:", 0, 8, 110);
    numSpeakersField = new QLineEdit(QStringLiteral("5"), constrained);
    numSpeakersField->setGeometry(114, 6, 60, 24);
    addLabel(constrained, "Spanning angle:", 0, 42, 110);
    spanningAngleField = new QLineEdit(QStringLiteral("120"), constrained);
    spanningAngleField->setGeometry(114, 40, 60, 24);
    auto* degrees = new QLabel(QString::fromStdString(localized("degrees")), constrained);
    degrees->setGeometry(180, 42, 80, 22);
    // Qt emits editingFinished on Return and also when the field loses the focus, so the check
    // behind these actions can run twice for one entry and must cope with that.
    ui::connectAction(numSpeakersField, &QLineEdit::editingFinished, this, "setSpeakerCount:");
    ui::connectAction(spanningAngleField, &QLineEdit::editingFinished, this, "setSpeakerAngle:");
    centerChannelButton = new QCheckBox(QString::fromStdString(localized("Center channel")), surround);
    centerChannelButton->setGeometry(94, 6, 200, 24);
    centerChannelButton->setChecked(true);
    lfeButton = new QCheckBox(QString::fromStdString(localized("LFE channel")), surround);
    lfeButton->setGeometry(94, 40, 200, 24);
    lfeButton->setChecked(true);
    // QCheckBox emits clicked for the user's clicks but not for setChecked(), so the initial
    // states set above run no action.
    ui::connectAction(centerChannelButton, &QCheckBox::clicked, this, "toggleCenter:");
    ui::connectAction(lfeButton, &QCheckBox::clicked, this, "toggleLFE:");

    multichannelView = new KRVMultichannelConfigurationView({{double(width - 140), double(top + 14)}, {102, 102}}, this);
}

KRVDocConfigOutputView::~KRVDocConfigOutputView() = default;

// The expanded height is read from the page's own frame, so that frame has to keep its full height
// while the page is collapsed. If it were shrunk to kCollapsedHeight, expanding would have no
// larger size to return to.
core::Size KRVDocConfigOutputView::requiredViewSize() const
{
    return {frame().size.width, isExpanded ? frame().size.height : kCollapsedHeight};
}

void KRVDocConfigOutputView::prepareView()
{
    configurationView->setInitialTrackConfigurations(&owner->outputProfile());
    configurationPopup->setAutoenablesItems(false);
    // Mono and Stereo stay in the list but cannot be picked here, since the Channels pop-up sets
    // them. currentConfiguration() counts on this: their tags carry no offset, and subtracting it
    // would give a meaningless type.
    for (int tag : {1, 2})
        if (ui::MenuItem* item = configurationPopup->itemAtIndex(configurationPopup->indexOfItemWithTag(tag)))
            item->setEnabled(false);
    selectionObservation_ = app::NotificationCenter::defaultCenter().observe(
        kDocConfigTrackSelectionChangedNotification, configurationView,
        [this](const app::Notification&) { updateTrackSelectionMenu(); });
    updateTrackSelectionMenu();
    configurationView->setNeedsDisplay();
}

// Callers save isExpanded before they change anything and pass it in. Comparing the two here
// leaves the window alone when, for example, the selection moves from one stereo output to
// another.
void KRVDocConfigOutputView::resizeWhenExpansionChanged(bool wasExpanded)
{
    if (wasExpanded != isExpanded)
        resizeThroughOwner();
}

// Brings the controls in line with the selected output, including whether the multichannel area is
// open. With no selection isExpanded is left as it was, so the window keeps its size.
void KRVDocConfigOutputView::updateTrackSelectionMenu()
{
    const bool wasExpanded = isExpanded;
    TrackConfigurationProfile& outputs = owner->outputProfile();
    const std::int64_t n = outputs.numConfigs();
    if (selectedOutputPopup->numberOfItems() != n)
        rebuildIndexPopup(*selectedOutputPopup, n);
    // The last output stays.
    selectedOutputPopup->setEnabled(n > 1);
    removeOutputButton->setEnabled(n > 1);
    // Same correction as on the input page: with outputs 1 to 3 and the third removed, s = 2 meets
    // n = 2 and becomes 1.
    std::int64_t s = configurationView->selectedConfiguration();
    if (s >= n) {
        s = n - 1;
        configurationView->selectConfigurationAtIndex(s);
    }
    if (s >= 0) {
        const auto c = outputs.configAtIndex(s);
        // One or two channels map to items 0 and 1 and close the multichannel area. Anything
        // above, such as a layout with five speakers, selects item 2 and opens it.
        if (c->numChannels() <= 2) {
            outputChannelsPopup->selectItemAtIndex(int(c->numChannels() - 1));
            isExpanded = false;
        } else {
            outputChannelsPopup->selectItemAtIndex(2);
            isExpanded = true;
            if (c->configType() == speakerConfiguration::constrained) {
                if (multichannelSettingsTab->selectedIdentifier() == "2") {
                    configurationPopup->selectItemAtIndex(0);
                    multichannelSettingsTab->selectItem("1");
                    multichannelView->setConstrainedConfiguration(c);
                }
            } else {
                if (multichannelSettingsTab->selectedIdentifier() == "1")
                    multichannelSettingsTab->selectItem("2");
                // Selected by tag rather than by index, since the constrained, Mono and Stereo
                // items come before the surround types and shift their positions.
                configurationPopup->selectItemWithTag(KRVMultichannelConfigurationController::kSurroundTagOffset +
                                                      c->configType());
                multichannelView->setMultichannelConfiguration(c);
            }
        }
    }
    selectedOutputPopup->selectItemAtIndex(s >= 0 ? int(s) : 0);
    resizeWhenExpansionChanged(wasExpanded);
}

// For Multichannel the new output gets the layout now set in the lower area, as a fresh object
// from currentConfiguration(). Otherwise index plus one is the channel count, so Stereo at index 1
// gives 2.
void KRVDocConfigOutputView::addOutput(const ui::Sender&)
{
    TrackConfigurationProfile& outputs = owner->outputProfile();
    if (outputChannelsPopup->indexOfSelectedItem() == 2)
        outputs.addTrackConfiguration(currentConfiguration());
    else
        outputs.addNewTrackConfigurationWithNumChannels(outputChannelsPopup->indexOfSelectedItem() + 1);
    configurationView->selectConfigurationAtIndex(outputs.numConfigs() - 1);
    configurationView->setNeedsDisplay();
    updateTrackSelectionMenu();
}

// Checks the count itself and does not rely on the button being disabled, so at least one output
// remains however the action is sent.
void KRVDocConfigOutputView::removeOutput(const ui::Sender&)
{
    const int index = selectedOutputPopup->indexOfSelectedItem();
    if (index < 0 || owner->outputProfile().numConfigs() <= 1)
        return;
    owner->outputProfile().removeTrackConfigurationAtIndex(index);
    updateTrackSelectionMenu();
    configurationView->setNeedsDisplay();
}

void KRVDocConfigOutputView::selectOutput(const ui::Sender&)
{
    configurationView->selectConfigurationAtIndex(selectedOutputPopup->indexOfSelectedItem());
    updateTrackSelectionMenu();
}

// Multichannel hands over to chooseMultichannelConfiguration(), which replaces the selected
// output. Mono and Stereo change only the selected output and close the lower area. The resize is
// left to the end, when isExpanded is settled.
void KRVDocConfigOutputView::chooseChannels(const ui::Sender&)
{
    const bool wasExpanded = isExpanded;
    const ui::MenuItem* item = outputChannelsPopup->selectedItem();
    const int t = item ? item->tag() : 2;
    if (t == 3) {
        isExpanded = true;
        chooseMultichannelConfiguration({outputChannelsPopup, nullptr});
    } else {
        isExpanded = false;
        const std::int64_t s = configurationView->selectedConfiguration();
        TrackConfigurationProfile& outputs = owner->outputProfile();
        if (s >= 0) {
            const std::int32_t type = outputs.configAtIndex(s)->configType();
            // Between mono and stereo the existing configuration is kept and only its channel
            // count changes. A multichannel one is an object of another kind and has to be
            // replaced: a constrained output with five speakers set to Stereo becomes a new
            // configuration with two channels.
            if (type == speakerConfiguration::mono || type == speakerConfiguration::stereo)
                outputs.setNumChannelsOfConfigurationAtIndex(s, t);
            else
                outputs.replaceConfigurationAtIndex(s, TrackConfiguration::initWithNumChannels(t));
            configurationView->setNeedsDisplay();
        }
    }
    resizeWhenExpansionChanged(wasExpanded);
}

// Makes a new object at each call from the present state of the controls and touches no profile.
// The caller decides where it goes.
std::shared_ptr<TrackConfiguration> KRVDocConfigOutputView::currentConfiguration() const
{
    const ui::MenuItem* item = configurationPopup->selectedItem();
    const int tag = item ? item->tag() : 0;
    // A surround item's tag is the offset plus its type, so subtracting the offset yields the
    // type. Whether there is a centre speaker follows from the type; LFE is taken from its box,
    // and a disabled box counts as off.
    if (configurationPopup->indexOfSelectedItem() > 0 && tag != KRVMultichannelConfigurationController::kConstrainedTag) {
        const std::int32_t type = tag - KRVMultichannelConfigurationController::kSurroundTagOffset;
        return MultichannelTrackConfiguration::initWithConfigType(
            type, TrackConfiguration::configTypeHasCenterChannel(type), lfeButton->isEnabled() && lfeButton->isChecked());
    }
    // Text that is no number yields 0 for either value. setConstrainedPanning() checks the fields
    // before it applies them.
    return ConstrainedPanningTrackConfiguration::initWithNumChannels(numSpeakersField->text().toLongLong(),
                                                                     ui::typedNumber(spanningAngleField->text()).value_or(0.0));
}

// Checks the speaker count and the angle together and applies them only if
// constrainedPanningProblem() finds nothing. The accepted texts are remembered as typed, so a
// later wrong entry can be put back to exactly what stood there.
void KRVDocConfigOutputView::setConstrainedPanning(const ui::Sender& sender)
{
    const long long speakers = numSpeakersField->text().toLongLong();
    const double angle = ui::typedNumber(spanningAngleField->text()).value_or(0.0);
    const auto problem = constrainedPanningProblem(speakers, angle);
    if (!problem) {
        acceptedSpeakers_ = numSpeakersField->text();
        acceptedAngle_ = spanningAngleField->text();
        chooseMultichannelConfiguration(sender);
        return;
    }
    // The wrong field shows its accepted value again before the alert takes
    // the focus from it (which ends its editing once more).
    if (constrainedPanningProblem(speakers, ui::typedNumber(acceptedAngle_).value_or(0.0)))
        numSpeakersField->setText(acceptedSpeakers_);
    // Each typed value is tried with the other field's accepted one, which tells the two apart. If
    // only the speaker count is wrong, this test finds no problem and the typed angle stays.
    if (constrainedPanningProblem(acceptedSpeakers_.toLongLong(), angle))
        spanningAngleField->setText(acceptedAngle_);
    // The message is that of the problem found at the start, so it still describes what the user
    // typed although the fields may already show the earlier values.
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = problem->message;
    alert.informativeText = problem->informative;
    alert.buttons = {localized("OK")};
    ui::Presenter::current().runAlert(alert);
}

// All multichannel outputs share one layout, as there is one set of controls for them. With the
// outputs stereo, surround and surround, and the second selected, the first is untouched, the
// second becomes m itself and the third a copy of m.
void KRVDocConfigOutputView::applyToOutputs(const std::shared_ptr<TrackConfiguration>& m)
{
    TrackConfigurationProfile& outputs = owner->outputProfile();
    const std::int64_t s = configurationView->selectedConfiguration();
    for (std::int64_t i = 0; i < outputs.numConfigs(); ++i) {
        const std::int32_t type = outputs.configAtIndex(i)->configType();
        // The selected output is replaced whatever its type, which is how a stereo output becomes
        // multichannel when chooseChannels() comes through here. With no selection s is -1 and
        // matches no index, so only outputs that are already multichannel change.
        if (i == s)
            outputs.replaceConfigurationAtIndex(i, m);
        else if (type >= speakerConfiguration::quad && type <= speakerConfiguration::constrained)
            // Each output keeps its own configuration object, so that its
            // channels stay its own when the list is laid out again or a
            // channel is moved on the device page.
            outputs.replaceConfigurationAtIndex(i, m->copyTrackConfiguration());
    }
    outputs.normalizeConfigurations();
}

void KRVDocConfigOutputView::chooseMultichannelConfiguration(const ui::Sender&)
{
    // Has to come before currentConfiguration(), which treats a disabled box as unchecked.
    // Otherwise, going from a type without LFE to one that has it, the new layout would lose its
    // LFE channel although the box is ticked.
    lfeButton->setEnabled(true);
    const auto m = currentConfiguration();
    const ui::MenuItem* item = configurationPopup->selectedItem();
    // Tag 0 is the constrained item; any other tag needs the speakers tab. The tab is switched
    // only if the other one is showing.
    if (item && item->tag() != 0) {
        if (multichannelSettingsTab->selectedIdentifier() == "1")
            multichannelSettingsTab->selectItem("2");
        multichannelView->setMultichannelConfiguration(m);
        // The final state of the box depends on the type just chosen, so it can be set only after
        // the layout has been built.
        lfeButton->setEnabled(TrackConfiguration::configTypeHasLFE(m->configType()));
    } else {
        if (multichannelSettingsTab->selectedIdentifier() == "2")
            multichannelSettingsTab->selectItem("1");
        multichannelView->setConstrainedConfiguration(m);
    }
    applyToOutputs(m);
    configurationView->setNeedsDisplay();
}

void KRVDocConfigOutputView::toggleCenter(const ui::Sender&)
{
    const auto m = currentConfiguration();
    applyToOutputs(m);
    configurationView->setNeedsDisplay();
    multichannelView->setMultichannelConfiguration(m);
}

const ui::ActionTable* KRVDocConfigOutputView::actionTable() const
{
    using P = KRVDocConfigOutputView;
    static const ui::ActionTable table(
        View::actionTable(), {
                                 ui::action("addOutput:", &P::addOutput),
                                 ui::action("removeOutput:", &P::removeOutput),
                                 ui::action("selectOutput:", &P::selectOutput),
                                 ui::action("chooseChannels:", &P::chooseChannels),
                                 ui::action("chooseMultichannelConfiguration:", &P::chooseMultichannelConfiguration),
                                 ui::action("setSpeakerCount:", &P::setSpeakerCount),
                                 ui::action("setSpeakerAngle:", &P::setSpeakerAngle),
                                 ui::action("toggleCenter:", &P::toggleCenter),
                                 ui::action("toggleLFE:", &P::toggleLFE),
                             });
    return &table;
}

// --- the device -----------------------------------------------------------------------------------------

KRVDocConfigDeviceView::KRVDocConfigDeviceView(const core::Rect& frame, QWidget* parent)
    : KRVDocConfigAssistantView(frame, parent)
{
    addLabel(this, "Device:", 10, 14, 90);
    devicePopup = addPopup(this, 104, 12, 300, this, "chooseDevice:");
    addLabel(this, "Input source:", 10, 46, 90);
    sourcePopup = addPopup(this, 104, 44, 300, this, "chooseSource:");
    channelTabView = new ui::TabView(this);
    // "Output" and "Input" are identifiers compared in requiredViewSize(), so they stay
    // untranslated; only the labels are localized.
    ui::View* outputs = channelTabView->addItem("Output", localized("Outputs"));
    ui::View* inputs = channelTabView->addItem("Input", localized("Inputs"));
    const double width = frame.size.width - 60;
    outputChannelView = new MultitrackAudioChannelSelectionView({{0, 0}, {width, 46}}, outputs);
    inputChannelView = new MultitrackAudioChannelSelectionView({{0, 0}, {width, 46}}, inputs);
    // Set after both channel views exist, because a tab change leads to resize(), which reads the
    // frame of the view on the selected tab.
    channelTabView->onDidSelect = [this](const std::string&) { tabDidSelect(); };
    linkOutputChannelsButton = new QCheckBox(QString::fromStdString(localized("Move output channels in pairs")), this);
    ui::connectAction(linkOutputChannelsButton, &QCheckBox::clicked, this, "toggleLinkedOutputChannels:");
    layoutForHeight(frame.size.height);
}

KRVDocConfigDeviceView::~KRVDocConfigDeviceView() = default;

// The tab view starts at 78 and leaves 36 at the bottom for the check box. At a height of 300 it
// is 186 high and ends at 264, and the box runs from 268 to 292. Below a height of 154 the tab
// view stays at its minimum of 40.
void KRVDocConfigDeviceView::layoutForHeight(double height)
{
    const int width = int(frame().size.width);
    const int h = int(height);
    channelTabView->setGeometry(20, 78, width - 40, std::max(40, h - 78 - 36));
    linkOutputChannelsButton->setGeometry(24, h - 32, width - 48, 24);
    // A channel view's height follows its configurations, its bottom edge
    // staying where it was: its top goes back under the top of its tab.
    outputChannelView->move(10, 8);
    inputChannelView->move(10, 8);
}

// Follows the channel view on the visible tab, so switching tabs can change the window's height. A
// view 46 high gives c = 71 and a page of 229, in which layoutForHeight() makes the tab view 115
// high.
core::Size KRVDocConfigDeviceView::requiredViewSize() const
{
    const MultitrackAudioChannelSelectionView* view =
        channelTabView->selectedIdentifier() == "Output" ? outputChannelView : inputChannelView;
    const double c = view->frame().size.height + 25;
    return {frame().size.width, c >= 34 ? c + 158 : kMinimumHeight};
}

// The page takes its new size first, since layoutForHeight() reads the width from the frame, and
// the window follows last. The layout moves the channel views without changing their height, so
// the owner is given the same size as computed here.
void KRVDocConfigDeviceView::resize()
{
    const core::Size size = requiredViewSize();
    setFrameSize(size);
    layoutForHeight(size.height);
    resizeThroughOwner();
}

// Must run only once per page, which its callers ensure by testing listed_: the device lists are
// appended to and never emptied, so a second run would enter each device twice. Devices that
// appear later are not picked up.
void KRVDocConfigDeviceView::buildDeviceList()
{
    listed_ = true;
    const auto devices = AppDeviceManager::availableAudioDevices();
    devicePopup->setEnabled(false);
    devicePopup->removeAllItems();
    for (const auto& profile : devices) {
        if (profile->numInChannels() > 0)
            inputDevices_.push_back(profile);
        // The list and the pop-up grow together, so an index into outputDevices_ is also the
        // item's index; the lookups here and in setOutputDeviceProfile() depend on it. A device
        // with inputs only gets no item.
        if (profile->numOutChannels() > 0) {
            outputDevices_.push_back(profile);
            ui::MenuItem* item = devicePopup->addItem(profile->deviceName().value_or(localized("Unknown Device")));
            item->setRepresentedObject(profile);
        }
    }
    devicePopup->setEnabled(devices.size() > 1);
    // Returns the item index or -1. The id 0 stands for no device and matches nothing, so a
    // preferred device that cannot be resolved falls through to the next choice.
    auto indexOfDevice = [this](AudioDeviceID id) {
        for (std::size_t i = 0; i < outputDevices_.size(); ++i)
            if (id != 0 && outputDevices_[i]->audioUnitID() == id)
                return int(i);
        return -1;
    };
    // The preferred device comes first, then the system's default output, then the first in the
    // list. With no output device at all the index is -1 and nothing is selected.
    int chosen = -1;
    if (const auto uid = app::UserDefaults::standard().stringForKey(prefs::kPreferredDeviceID))
        chosen = indexOfDevice(GetDeviceForUID(*uid));
    if (chosen < 0)
        chosen = indexOfDevice(GetDefaultOutputDevice());
    devicePopup->selectItemAtIndex(chosen >= 0 ? chosen : (outputDevices_.empty() ? -1 : 0));
}

void KRVDocConfigDeviceView::prepareView()
{
    if (!listed_)
        buildDeviceList();
    // Run at each showing and not just the first, because the profiles may have been edited on the
    // earlier pages and have to be laid on the device again.
    chooseDevice({devicePopup, nullptr});
    // chooseDevice() returns before its own resize() when there is no device, so the page is
    // fitted here for that case.
    resize();
}

// Null if nothing is selected. The any_cast succeeds only for exactly this shared_ptr type, so
// storing another pointer type in buildDeviceList() would make every device read as null here.
std::shared_ptr<AudioDeviceProfile> KRVDocConfigDeviceView::selectedDeviceProfile() const
{
    const ui::MenuItem* item = devicePopup->selectedItem();
    const auto* profile = item ? std::any_cast<std::shared_ptr<AudioDeviceProfile>>(&item->representedObject()) : nullptr;
    return profile ? *profile : nullptr;
}

// Remembers the source selected right after filling, so that applyChosenSource() can tell a choice
// of the user from the state found. It has to be called again whenever the device changes, or the
// two would belong to different devices.
void KRVDocConfigDeviceView::fillSources(AudioDeviceID device)
{
    sourceDevice_ = device;
    FillDataSourcePopupButton(*sourcePopup, device);
    const ui::MenuItem* item = sourcePopup->selectedItem();
    sourceWhenFilled_ = item ? std::uint32_t(item->tag()) : 0;
}

void KRVDocConfigDeviceView::updateSourceMenu()
{
    const auto profile = selectedDeviceProfile();
    fillSources(profile ? profile->audioUnitID() : 0);
}

void KRVDocConfigDeviceView::chooseDevice(const ui::Sender&)
{
    updateSourceMenu();
    const auto device = selectedDeviceProfile();
    if (!device)
        return;
    // The tracks are laid on a copy, so the listed profile stays as it was found and the device
    // can be chosen again. Tracks the copy brought along are removed for outputs (false) and
    // inputs (true) before the configurations of the pages are added.
    auto copy = AudioDeviceProfile::copyProfile(*device);
    copy->removeTracksForInput(false);
    copy->removeTracksForInput(true);
    // No device of this platform reports a preferred surround layout, so the
    // configurations keep their own channel order.
    bool constrained = false;
    for (const auto& config : owner->outputProfile().configurations()) {
        copy->addTrack(config, false);
        constrained = constrained || config->configType() == speakerConfiguration::constrained;
    }
    outputChannelView->editProfile(copy, false);
    outputChannelView->setShowUnusedChannelBox(true);
    outputChannelView->setAllowChannelOverlap(false);
    // With a constrained output the box is checked but disabled, so moving in pairs stays on and
    // the user cannot switch it off. Choosing a device also resets an earlier choice to on.
    linkOutputChannelsButton->setEnabled(!constrained);
    linkOutputChannelsButton->setChecked(true);
    outputChannelView->setLinkedOutputChannels(true);
    for (const auto& config : owner->inputProfile().configurations())
        copy->addTrack(config, true);
    // Both views are given the same copy, this one for its input side. The inputs are added first
    // so that the view finds them when it starts editing.
    inputChannelView->editProfile(copy, true);
    inputChannelView->setShowUnusedChannelBox(true);
    resize();
}

void KRVDocConfigDeviceView::chooseSource(const ui::Sender&)
{
    // The device keeps its source until the assistant finishes (applyChosenSource).
    resize();
}

// Writes to the device only when the user picked a source other than the one found at filling.
// Without an item, with the pop-up disabled or with no device it does nothing.
void KRVDocConfigDeviceView::applyChosenSource()
{
    const ui::MenuItem* item = sourcePopup->selectedItem();
    if (!item || !sourcePopup->isEnabled() || sourceDevice_ == 0)
        return;
    const auto chosen = std::uint32_t(item->tag());
    if (chosen != sourceWhenFilled_)
        SetDeviceInputDataSource(chosen, sourceDevice_);
}

void KRVDocConfigDeviceView::toggleLinkedOutputChannels(const ui::Sender&)
{
    outputChannelView->setLinkedOutputChannels(linkOutputChannelsButton->isChecked());
}

void KRVDocConfigDeviceView::tabDidSelect() { resize(); }

// True means finishing can go on at once. False means a sheet was begun, or would have been if the
// page had a window: the method does not wait, and the answer reaches the controller later through
// alertDidEnd(). Overlapping outputs are checked first and offer no way to continue, while the
// microphone warning has a second button for that.
bool KRVDocConfigDeviceView::canFinishEditingProfile()
{
    ui::Window* w = window();
    KRVDocConfigAssistantController* assistant = owner;
    if (outputChannelView->hasOverlappingChannels()) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::critical;
        alert.messageText = localized("You have overlapping channel assignments for your outputs.");
        alert.informativeText = localized("Verify that each output channel has a unique channel assignment.");
        alert.buttons = {localized("Change Settings")};
        // Copied to a local and captured by value, as the sheet's handler runs after this method
        // has returned.
        ui::TabView* tabs = channelTabView;
        if (w)
            ui::Presenter::current().beginAlertSheet(alert, *w, [assistant, tabs](int code) {
                if (assistant)
                    assistant->alertDidEnd(code, tabs);
            });
        return false;
    }
    const ui::MenuItem* source = sourcePopup->selectedItem();
    // A disabled source pop-up is ignored, in the same way as in applyChosenSource().
    if (source && sourcePopup->isEnabled() && std::uint32_t(source->tag()) == kBuiltInMicrophoneDataSource) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.messageText = localized(
            "You have selected a built-in microphone source for the input. This may result in an audio feedback loop.");
        alert.informativeText =
            localized("Adjust the volume of your input or change your input source to prevent this problem.");
        alert.buttons = {localized("Change Settings"), localized("Create Document With Current Settings")};
        if (w)
            ui::Presenter::current().beginAlertSheet(alert, *w, [assistant](int code) {
                if (assistant)
                    assistant->alertDidEnd(code, nullptr);
            });
        return false;
    }
    return true;
}

// Shows an existing profile with the tracks it already has, where chooseDevice() would start from
// a cleared copy. On false, for a null profile or a device not in the list, the channel views and
// the source pop-up are unchanged, so the caller can stop there.
bool KRVDocConfigDeviceView::setOutputDeviceProfile(const std::shared_ptr<AudioDeviceProfile>& profile)
{
    if (!listed_)
        buildDeviceList();
    if (!profile)
        return false;
    const auto name = profile->deviceName();
    int found = -1;
    // Id and name must both match: if the id now belongs to a device of another name, the profile
    // counts as not found. Taking the first match also fixes the pop-up index used below.
    for (std::size_t i = 0; i < outputDevices_.size(); ++i)
        if (outputDevices_[i]->audioUnitID() == profile->audioUnitID() && outputDevices_[i]->deviceName() == name) {
            found = int(i);
            break;
        }
    if (found < 0)
        return false;
    devicePopup->selectItemAtIndex(found);
    outputChannelView->editProfile(profile, false);
    outputChannelView->setShowUnusedChannelBox(true);
    outputChannelView->setAllowChannelOverlap(false);
    linkOutputChannelsButton->setEnabled(true);
    linkOutputChannelsButton->setChecked(true);
    outputChannelView->setLinkedOutputChannels(true);
    resize();
    fillSources(profile->audioUnitID());
    return true;
}

// Does not look for a device and always returns true; matching the device is left to
// setOutputDeviceProfile(). It does not resize the page either.
bool KRVDocConfigDeviceView::setInputDeviceProfile(const std::shared_ptr<AudioDeviceProfile>& profile)
{
    inputChannelView->editProfile(profile, true);
    inputChannelView->setShowUnusedChannelBox(true);
    return true;
}

std::shared_ptr<AudioDeviceProfile> KRVDocConfigDeviceView::currentOutputDeviceProfile() const
{
    return outputChannelView->currentProfile();
}

// Null if there is no input track or the profile has no input stream, so a document without inputs
// gives null even though a device is chosen. Callers have to allow for that.
std::shared_ptr<AudioDeviceProfile> KRVDocConfigDeviceView::currentInputDeviceProfile() const
{
    const auto profile = inputChannelView->currentProfile();
    if (!profile || profile->numTracks(true) < 1 || profile->getNumStreams(true) < 1)
        return nullptr;
    return profile;
}

const ui::ActionTable* KRVDocConfigDeviceView::actionTable() const
{
    using P = KRVDocConfigDeviceView;
    // Changing tabs is not among these actions: it arrives through the onDidSelect handler set in
    // the constructor.
    static const ui::ActionTable table(View::actionTable(),
                                       {
                                           ui::action("chooseDevice:", &P::chooseDevice),
                                           ui::action("chooseSource:", &P::chooseSource),
                                           ui::action("toggleLinkedOutputChannels:", &P::toggleLinkedOutputChannels),
                                       });
    return &table;
}

} // namespace korvo::shell
