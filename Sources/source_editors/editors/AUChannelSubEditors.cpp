/*
 * Builds the controls that set up the channels of an audio unit and keeps them in step with two
 * stores: the profile, which holds the elements and their channel counts, and the owner's
 * configuration data, which holds what each element is connected to. A builder registered by name
 * creates the views, and actions sent by name reach the editors through their action tables.
 * Configuring an editor picks an element; mSelectedIndex then steers the pop-ups, the source
 * matrix and the tab pages. Edits go to the stores first and the controls are refilled from them,
 * in the order element, channel count, source.
 */
#include "Sources/source_editors/editors/AUChannelSubEditors.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "engine/CAESession.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/Matrix.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ui = korvo::ui;
using setupeditors::localized;
using setupeditors::localizedFormat;

namespace {

// Also the width of the layout strip, so it decides the cell size: 16 channels give floor((470 -
// 5) / 16) = 29 points, while 2 channels would give 232 and are held at 60.
constexpr double kEditorWidth = 470;
constexpr double kEditorHeight = 236;

// The key is passed through localized(), so the text given by callers is a lookup key as well as
// the English wording. The parent owns the label.
QLabel* label(const std::string& key, QWidget* parent)
{
    auto* l = new QLabel(QString::fromStdString(localized(key)), parent);
    return l;
}

// The view of one channel sub-editor, with its controls; the variable
// editors get the add and remove buttons.
void buildChannelEditor(BasicAUChannelSubEditor& editor, VariableAUChannelSubEditor* variable)
{
    // The view starts without a parent, so no widget owns it until it is placed; the controller's
    // destructor deletes it. The controls below are created as its children and go with it, so the
    // editor's pointers to them are valid only as long as this view.
    auto* view = new ui::View({{0, 0}, {kEditorWidth, kEditorHeight}}, nullptr);
    view->setFixedSize(int(kEditorWidth), int(kEditorHeight));
    editor.itsView = view;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    editor.sectionIcon = new QToolButton(view);
    editor.sectionIcon->setAutoRaise(true);
    editor.sectionIcon->setIconSize(QSize(16, 16));
    editor.sectionLabel = new QToolButton(view);
    editor.sectionLabel->setAutoRaise(true);
    QFont bold = editor.sectionLabel->font();
    bold.setBold(true);
    editor.sectionLabel->setFont(bold);
    editor.unitLabel = new QLabel(view);
    editor.unitLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(editor.sectionIcon);
    header->addWidget(editor.sectionLabel);
    header->addStretch(1);
    header->addWidget(editor.unitLabel);
    column->addLayout(header);

    editor.channelView = new AUChannelLayoutView({{0, 0}, {kEditorWidth, 60}}, view);
    editor.channelView->setFixedSize(int(kEditorWidth), 60);
    column->addWidget(editor.channelView);

    auto* choices = new QHBoxLayout();
    choices->addWidget(label("Element:", view));
    editor.selectedElementPopup = new ui::PopUpButton(view);
    editor.selectedElementPopup->setMinimumWidth(170);
    // Controls hold a target and an action name, not a method. A name given here must have an
    // entry in the target's actionTable(), which is also how a subclass can supply its own handler
    // for the same pop-up.
    editor.selectedElementPopup->setTarget(&editor);
    editor.selectedElementPopup->setAction("trackSelectionChanged:");
    choices->addWidget(editor.selectedElementPopup);
    choices->addSpacing(10);
    choices->addWidget(label("Channels:", view));
    editor.channelPopup = new ui::PopUpButton(view);
    editor.channelPopup->setMinimumWidth(60);
    editor.channelPopup->setTarget(&editor);
    editor.channelPopup->setAction("channelCountChanged:");
    choices->addWidget(editor.channelPopup);
    choices->addStretch(1);
    // The fixed editors pass null here and get no add or remove buttons, as the elements of a
    // fixed side cannot be added or removed.
    if (variable) {
        variable->addTrackButton = new QPushButton("+", view);
        variable->removeTrackButton = new QPushButton(QString::fromUtf8("\u2212"), view);
        for (QPushButton* b : {variable->addTrackButton, variable->removeTrackButton})
            b->setFixedWidth(30);
        ui::connectAction(variable->addTrackButton, &QPushButton::clicked, variable, "trackAdded:");
        ui::connectAction(variable->removeTrackButton, &QPushButton::clicked, variable, "trackRemoved:");
        variable->trackCountLabel = new QLabel(view);
        variable->secondaryDestinationLabel = new QLabel(view);
        variable->trackCountLabel->hide();
        variable->secondaryDestinationLabel->hide();
        choices->addWidget(variable->addTrackButton);
        choices->addWidget(variable->removeTrackButton);
    }
    column->addLayout(choices);

    auto* lower = new QHBoxLayout();
    // The tags are the connection types of AUConfigurationData. priv_updateSourceMatrix selects a
    // cell by the element's type and a tab page by the same number as text, so tags, page
    // identifiers and types have to stay equal.
    editor.sourceMatrix = new ui::Matrix(Qt::Vertical, view);
    editor.sourceMatrix->setTarget(&editor);
    editor.sourceMatrix->addCell(localized("None"), 0, "noneDestSelected:");
    editor.sourceMatrix->addCell(localized("Audio Input"), 1, "audioInputDestSelected:");
    editor.sourceMatrix->addCell(localized("Audio Unit"), 2, "audioUnitDestSelected:");
    // This cell is kept in a member because the two configure methods change its tag, action and
    // title: 3 for a track in the main set-up, 4 for a track source in the side-chain one.
    editor.trackRadioButton = editor.sourceMatrix->addCell(localized("Track"), 3, "trackDestSelected:");
    lower->addWidget(editor.sourceMatrix, 0, Qt::AlignTop);

    editor.sourceTabView = new ui::TabView(view);
    // The pages are switched by the source matrix and by the code, so the user gets no tabs that
    // could show a page that does not fit the element's type.
    editor.sourceTabView->setTabsHidden(true);
    // The identifier is the connection type as text, which lets selectItem(std::to_string(type))
    // find the page.
    auto page = [&](const char* identifier) {
        auto* p = new ui::View();
        editor.sourceTabView->addItem(identifier, identifier, p);
        return p;
    };
    {
        auto* none = page("0");
        auto* l = new QVBoxLayout(none);
        l->addWidget(label("The element is not connected.", none), 0, Qt::AlignTop);
    }
    {
        auto* input = page("1");
        editor.audioChannelView = new AudioChannelSelectionView({{0, 0}, {330, 56}}, input);
        editor.audioChannelView->setFixedSize(330, 56);
        auto* l = new QVBoxLayout(input);
        l->addWidget(editor.audioChannelView, 0, Qt::AlignTop);
    }
    {
        auto* unit = page("2");
        auto* l = new QVBoxLayout(unit);
        l->addWidget(label("Another unit feeds this element in the console.", unit), 0, Qt::AlignTop);
    }
    {
        auto* track = page("3");
        auto* l = new QVBoxLayout(track);
        auto* row = new QHBoxLayout();
        editor.destinationLabel = label("Track Name:", track);
        editor.destinationName = new QLineEdit(track);
        row->addWidget(editor.destinationLabel);
        row->addWidget(editor.destinationName, 1);
        l->addLayout(row);
        editor.trackOutputDestLabel = new QLabel(track);
        editor.trackOutputDestLabel->hide();
        l->addStretch(1);
    }
    {
        // Page 4 belongs to the side-chain set-up. It has its own name field, so storeTypedName
        // has to choose between this one and the field on page 3 by the element's type.
        auto* source = page("4");
        auto* l = new QVBoxLayout(source);
        auto* row = new QHBoxLayout();
        row->addWidget(label("Track Name:", source));
        editor.trackSourceName = new QLineEdit(source);
        row->addWidget(editor.trackSourceName, 1);
        l->addLayout(row);
        editor.trackSourceUnitName = new QLabel(source);
        l->addWidget(editor.trackSourceUnitName);
        l->addStretch(1);
    }
    lower->addWidget(editor.sourceTabView, 1);
    column->addLayout(lower, 1);

    for (QLineEdit* field : {editor.destinationName, editor.trackSourceName}) {
        QPointer<QLineEdit> guarded(field);
        // Qt emits editingFinished on Return and when the field loses focus. The field is the
        // connection's context object, so the connection ends with it; the editor is captured by
        // reference and must outlive any signal from the field.
        QObject::connect(field, &QLineEdit::editingFinished, field, [&editor, guarded] {
            if (guarded)
                editor.controlTextDidEndEditing(guarded.data());
        });
    }
}

void registerInterfaceFile()
{
    // The static initialiser runs once per process, so creating further controllers does not
    // register the name again. The builder itself receives the controller being loaded as the
    // file's owner and fills that controller's pointers.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(AUEditorViewController::interfaceFileName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<AUEditorViewController>();
            owner.fixedInputEditor = file.make<BasicAUChannelSubEditor>();
            owner.fixedOutputEditor = file.make<BasicAUChannelSubEditor>();
            owner.variableInputEditor = file.make<VariableAUChannelSubEditor>();
            owner.variableOutputEditor = file.make<VariableAUChannelSubEditor>();
            buildChannelEditor(*owner.fixedInputEditor, nullptr);
            buildChannelEditor(*owner.fixedOutputEditor, nullptr);
            // The same object is passed twice: as the basic editor whose common controls are
            // built, and as the variable editor that also gets the buttons.
            buildChannelEditor(*owner.variableInputEditor, owner.variableInputEditor);
            buildChannelEditor(*owner.variableOutputEditor, owner.variableOutputEditor);

            DLSSubEditor* dls = owner.dlsEditor = file.make<DLSSubEditor>();
            dls->itsView = new ui::View({{0, 0}, {kEditorWidth, 64}}, nullptr);
            dls->itsView->setFixedSize(int(kEditorWidth), 64);
            auto* dlsColumn = new QVBoxLayout(dls->itsView);
            dlsColumn->setContentsMargins(0, 0, 0, 0);
            auto* dlsTitle = label("Reverb:", dls->itsView);
            dlsColumn->addWidget(dlsTitle);
            dls->synthConfigMatrix = new ui::Matrix(Qt::Vertical, dls->itsView);
            dls->synthConfigMatrix->setTarget(dls);
            // The tag stands for the state of the profile: 1 for a single output element, 0 for
            // the form with two. configureAUEditorForProfile selects the cell by this rule.
            dls->synthConfigMatrix->addCell(localized("Mix: one output with the reverb inside"), 1, "setMixMode:");
            dls->synthConfigMatrix->addCell(localized("Send: a second output carries the reverb"), 0,
                                            "setSendMode:");
            dlsColumn->addWidget(dls->synthConfigMatrix);

            // A plain view without an editor behind it, so the destructor of the controller lists
            // it separately.
            owner.emptyChainEditorView = new ui::View({{0, 0}, {kEditorWidth, 40}}, nullptr);
            owner.emptyChainEditorView->setFixedSize(int(kEditorWidth), 40);
            auto* emptyColumn = new QVBoxLayout(owner.emptyChainEditorView);
            emptyColumn->addWidget(label("This audio unit has no side chains.", owner.emptyChainEditorView), 0,
                                   Qt::AlignCenter);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// --- placing the views -------------------------------------------------------------------------

void removeEditorViews(ui::View& area)
{
    // The list is copied on purpose: setParent(nullptr) takes the view out of area.children() and
    // would disturb a loop over the live list.
    const QObjectList children = area.children();
    // The cast passes over layouts and ordinary widgets, so an area may hold other children that
    // stay where they are.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* view = dynamic_cast<ui::View*>(*it)) {
            // Taking the view out does not destroy it. It is left without a parent and can be
            // placed again; without this step, deleting the area would delete the view too.
            view->hide();
            view->setParent(nullptr);
        }
}

void placeEditorView(ui::View& area, ui::View& view, korvo::core::Point origin)
{
    // The order matters: the frame is relative to the parent, so the parent is set first, and Qt
    // hides a widget when its parent changes, so show() has to come last. The view keeps its own
    // size; only the origin is given.
    view.setParent(&area);
    view.setFrame({origin, view.frame().size});
    view.show();
}

void resizeEditorArea(ui::Window& window, ui::View& area, QWidget* below, double height)
{
    // The geometry is read before the window changes, and the later steps work from this copy, so
    // a layout pass caused by the window's new frame cannot shift the result.
    const QRect now = area.geometry();
    const double delta = height - now.height();
    if (delta == 0)
        return;
    korvo::core::Rect frame = window.frame();
    // Window frames have y pointing up, so lowering the origin by the growth keeps the top edge
    // still. An area going from 100 to 160 points gives delta 60: a window at y 300 with height
    // 400 becomes y 240 with height 460, and its top stays at 700.
    frame.origin.y -= delta;
    frame.size.height += delta;
    window.setFrame(frame, true);
    area.setGeometry(now.x(), now.y(), now.width(), int(height));
    // Widget coordinates have y pointing down, so the widget below starts at the area's top plus
    // its new height, with no gap between them.
    if (below)
        below->move(below->x(), now.y() + int(height));
}

// --- the controller of the views -----------------------------------------------------------------

AUEditorViewController::AUEditorViewController()
{
    // Registration has to come before load(), which finds the builder by its name. Loading with
    // *this as owner is what sets the editor and view pointers of the controller.
    registerInterfaceFile();
    loaded_ = ui::InterfaceRegistry::shared().load(interfaceFileName(), *this);
}

AUEditorViewController::~AUEditorViewController()
{
    // The views may sit in a sheet's area: deleting them takes them out of it.
    std::vector<QPointer<ui::View>> views;
    // The views are collected as guarded pointers before the first is deleted. If deleting one
    // view destroys another in the list, its pointer becomes null and the later delete does
    // nothing. The views are reached through the editors, so the editors must still exist here.
    for (BasicAUChannelSubEditor* e : {fixedInputEditor, fixedOutputEditor,
                                       static_cast<BasicAUChannelSubEditor*>(variableInputEditor),
                                       static_cast<BasicAUChannelSubEditor*>(variableOutputEditor)})
        if (e)
            views.emplace_back(e->itsView);
    if (dlsEditor)
        views.emplace_back(dlsEditor->itsView);
    views.emplace_back(emptyChainEditorView);
    for (const QPointer<ui::View>& view : views)
        delete view.data();
}

// A dynamic side can gain and lose elements and needs the editor with the buttons. The returned
// editor is one shared object per side and kind, so configuring it for a second profile replaces
// the first.
BasicAUChannelSubEditor* AUEditorViewController::getOutputEditorForProfile(
    const AUChannelConfigurationProfile& profile) const
{
    return profile.isDynamic() ? variableOutputEditor : fixedOutputEditor;
}

BasicAUChannelSubEditor* AUEditorViewController::getInputEditorForProfile(
    const AUChannelConfigurationProfile& profile) const
{
    return profile.isDynamic() ? variableInputEditor : fixedInputEditor;
}

// --- the basic editor ---------------------------------------------------------------------------

BasicAUChannelSubEditor::BasicAUChannelSubEditor() = default;

BasicAUChannelSubEditor::~BasicAUChannelSubEditor() = default;

const ui::ActionTable* BasicAUChannelSubEditor::actionTable() const
{
    // Built on the first call and shared by all editors of this class; it holds method pointers,
    // not objects. The null parent means that no other table is searched for names missing here.
    static const ui::ActionTable table(
        nullptr, {
                     ui::action("trackSelectionChanged:", &BasicAUChannelSubEditor::trackSelectionChanged),
                     ui::action("channelCountChanged:", &BasicAUChannelSubEditor::channelCountChanged),
                     ui::action("noneDestSelected:", &BasicAUChannelSubEditor::noneDestSelected),
                     ui::action("audioInputDestSelected:", &BasicAUChannelSubEditor::audioInputDestSelected),
                     ui::action("audioUnitDestSelected:", &BasicAUChannelSubEditor::audioUnitDestSelected),
                     ui::action("trackDestSelected:", &BasicAUChannelSubEditor::trackDestSelected),
                     ui::action("trackSourceDestSelected:", &BasicAUChannelSubEditor::trackSourceDestSelected),
                 });
    return &table;
}

void BasicAUChannelSubEditor::awakeFromInterfaceFile()
{
    // Listens to this editor's own selection view alone, so a change in the other side's view does
    // not write into this side's data. The callback captures this, so the observation must not
    // outlive the editor.
    if (audioChannelView)
        configObservation_ = korvo::app::NotificationCenter::defaultCenter().observe(
            kAudioTrackConfigChangedNotification, audioChannelView,
            [this](const korvo::app::Notification&) { updateAudioConfig(); });
}

void BasicAUChannelSubEditor::configureAUEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                                          AUEditorDataSource* owner)
{
    // The base call comes first because isInputSide() reads the profile it stores; called earlier,
    // the titles below would follow the previous profile.
    AUSubEditor::configureAUEditorForProfile(std::move(profile), owner);
    // A starting value. When the profile has elements, priv_populateSelectedTrackPopup replaces it
    // with the first editable one.
    mSelectedIndex = 0;
    // Turns on the rule in priv_shouldAllowSelectedItemRemoval that another output must remain
    // connected to a track.
    mRequireOutput = true;
    mViewingChain = false;
    const bool input = isInputSide();
    sectionLabel->setText(QString::fromStdString(
        "     " + localizedFormat("Audio Unit %@ Settings", {localized(input ? "Input" : "Output")})));
    sectionIcon->setIcon(QIcon(QPixmap::fromImage(ui::Image::named("whiteOutput").qimage())));
    sourceMatrix->setAllowsEmptySelection(true);
    // Sets the fourth cell again from scratch, since an earlier side-chain set-up of the same
    // editor may have left it with tag 4 and another action.
    sourceMatrix->setCellTag(trackRadioButton, 3);
    sourceMatrix->setCellAction(trackRadioButton, "trackDestSelected:");
    sourceMatrix->setCellTitle(trackRadioButton, localized(input ? "Input" : "Track"));
    priv_configureEditorForProfile();
}

void BasicAUChannelSubEditor::configureSideChainEditorForProfile(
    std::shared_ptr<AUChannelConfigurationProfile> profile, AUEditorDataSource* owner)
{
    AUSubEditor::configureSideChainEditorForProfile(std::move(profile), owner);
    // No element is selected to begin with. If the side has no elements the index stays -1, and
    // the methods that store data check for that and do nothing.
    mSelectedIndex = -1;
    mRequireOutput = false;
    mViewingChain = true;
    const bool input = isInputSide();
    sectionLabel->setText(QString::fromStdString(
        "     " + localizedFormat("Audio Unit %@ Sidechain Settings", {localized(input ? "Input" : "Output")})));
    sectionIcon->setIcon(QIcon(QPixmap::fromImage(ui::Image::named("whiteChain").qimage())));
    sourceMatrix->setAllowsEmptySelection(true);
    if (trackRadioButton) {
        // Tag 4 is the track source type and page 4 its tab, so from here on this cell stands for
        // a different connection type than in the main set-up.
        sourceMatrix->setCellTag(trackRadioButton, 4);
        sourceMatrix->setCellAction(trackRadioButton, "trackSourceDestSelected:");
        sourceMatrix->setCellTitle(trackRadioButton, localized("As Track"));
    }
    priv_configureEditorForProfile();
}

// The order carries the data: the element pop-up sets mSelectedIndex, the channel pop-up uses that
// index to offer counts, and the source matrix uses both the index and the chosen count. The
// variable editor overrides this to bring its buttons up to date afterwards.
void BasicAUChannelSubEditor::priv_configureEditorForProfile()
{
    unitLabel->setText(QString::fromStdString(itsOwner ? itsOwner->auName() : std::string()));
    sourceMatrix->setAllowsEmptySelection(true);
    channelView->setDataSource(this);
    priv_populateSelectedTrackPopup();
    priv_populateChannelSelectionPopup();
    priv_updateSourceMatrix();
}

void BasicAUChannelSubEditor::redrawStrip()
{
    channelView->setNeedsDisplay();
}

// Adds one item per element in profile order, so an item's index is the element's index; other
// methods rely on that. It also resets mSelectedIndex, so a caller that wants another selection
// must set it after this call.
void BasicAUChannelSubEditor::priv_populateSelectedTrackPopup()
{
    selectedElementPopup->removeAllItems();
    // Automatic enabling is turned off so that the states set for the locked elements below are
    // kept.
    selectedElementPopup->setAutoenablesItems(false);
    const std::int64_t elements = itsProfile ? itsProfile->numElements() : 0;
    // An empty side shows a disabled placeholder and leaves mSelectedIndex as it was.
    if (elements == 0) {
        selectedElementPopup->setEnabled(false);
        selectedElementPopup->addItem(localized("None"));
        return;
    }
    std::int64_t firstEditable = -1;
    const bool input = isInputSide();
    for (std::int64_t j = 0; j < elements; ++j) {
        ui::MenuItem* item = selectedElementPopup->addItem(nameOfElement(j));
        const bool editable = itsOwner && itsOwner->elementIsEditableAtIndex(j, input);
        item->setEnabled(editable);
        if (editable && firstEditable < 0)
            firstEditable = j;
    }
    // With one element there is nothing to choose. For three elements of which the first is
    // locked, the pop-up is enabled, item 1 is selected and mSelectedIndex becomes 1.
    selectedElementPopup->setEnabled(elements >= 2 && firstEditable >= 0);
    selectedElementPopup->selectItemAtIndex(int(firstEditable >= 0 ? firstEditable : 0));
    mSelectedIndex = firstEditable;
    // With nothing editable, a fixed side ends at -1, which makes the source matrix show type 0,
    // disabled. A dynamic side keeps element 0, so its actual connection can still be shown,
    // though locked.
    if (firstEditable < 0 && itsProfile->isDynamic())
        mSelectedIndex = 0;
}

void BasicAUChannelSubEditor::priv_updateSelectedTrackPopupSelection()
{
    selectedElementPopup->selectItemAtIndex(int(mSelectedIndex));
}

// Each item's tag carries its count. 0 means that nothing can be chosen, and callers treat it as
// no valid count.
std::int64_t BasicAUChannelSubEditor::chosenChannelCount() const
{
    const ui::MenuItem* item = channelPopup->selectedItem();
    return item ? item->tag() : 0;
}

// Refills the counts for the selected element. The pop-up is disabled at the start and enabled
// only when there is a real choice, so the early returns leave it locked.
void BasicAUChannelSubEditor::priv_populateChannelSelectionPopup()
{
    if (!itsProfile)
        return;
    const bool input = isInputSide();
    const auto addCount = [this](std::int64_t count) {
        channelPopup->addItem(std::to_string(count))->setTag(int(count));
    };
    channelPopup->removeAllItems();
    channelPopup->setAutoenablesItems(false);
    channelPopup->setEnabled(false);
    if (itsProfile->numElements() == 0) {
        // An empty dynamic side offers what its first element may take, so
        // that one can be added; an empty fixed side offers nothing.
        if (!itsProfile->isDynamic() || !itsOwner)
            return;
        const auto allowed = itsOwner->allowedChannelsOfElementAtIndex(0, input);
        if (!allowed || allowed->empty())
            return;
        for (const std::int64_t count : *allowed)
            addCount(count);
        channelPopup->setEnabled(allowed->size() > 1);
        // Two channels are preferred when offered, else the first count is taken: {1, 2, 6}
        // selects 2 with the pop-up enabled, {1} selects 1 with it disabled.
        const bool stereo = std::find(allowed->begin(), allowed->end(), 2) != allowed->end();
        channelPopup->selectItemWithTag(stereo ? 2 : int(allowed->front()));
        return;
    }
    const std::int64_t current = itsProfile->numChannelsForElementAtIndex(mSelectedIndex);
    // When the count may not change, the current one is still added as a single item, so that
    // chosenChannelCount() returns the real count to the methods that compare or use it.
    if (!itsOwner || !itsOwner->numChannelsEditableOfElementAtIndex(mSelectedIndex, input)) {
        addCount(current);
        channelPopup->selectItemAtIndex(0);
        return;
    }
    const auto allowed = itsOwner->allowedChannelsOfElementAtIndex(mSelectedIndex, input);
    // No allowed counts leaves the pop-up empty and disabled. chosenChannelCount() then gives 0,
    // which also turns off the variable editor's add button.
    if (!allowed)
        return;
    for (const std::int64_t count : *allowed)
        addCount(count);
    channelPopup->setEnabled(allowed->size() > 1);
    channelPopup->selectItemWithTitle(std::to_string(current));
}

// Saves the text of the field that belongs to the selected element's stored type; other types have
// no name field. It must run before mSelectedIndex changes, or the text would be stored under the
// newly selected element.
void BasicAUChannelSubEditor::storeTypedName()
{
    if (mSelectedIndex < 0 || !itsOwner || !itsOwner->data())
        return;
    const bool input = isInputSide();
    const auto data = itsOwner->data();
    const std::int64_t type = data->typeOfDataObjectForElement(mSelectedIndex, input);
    if (type == AUConfigurationData::kTrack)
        data->setDataObjectName(destinationName->text().toStdString(), mSelectedIndex, input);
    else if (type == AUConfigurationData::kTrackSource)
        data->setDataObjectName(trackSourceName->text().toStdString(), mSelectedIndex, input);
}

// The shared path for a click in the strip and a choice in the pop-up. The pending name is stored
// under the old index first, then the index moves and the controls are refilled for the new
// element.
void BasicAUChannelSubEditor::selectElement(std::int64_t index, bool fromClick)
{
    storeTypedName();
    mSelectedIndex = index;
    redrawStrip();
    // A choice made in the pop-up already shows there; after a click in the strip the pop-up has
    // to follow.
    if (fromClick)
        priv_updateSelectedTrackPopupSelection();
    priv_populateChannelSelectionPopup();
    priv_updateSourceMatrix();
}

void BasicAUChannelSubEditor::selectElementAtIndex(std::int64_t index, AUChannelLayoutView&)
{
    // Clicking the selected element again changes nothing, so the controls are not refilled.
    if (index == mSelectedIndex)
        return;
    selectElement(index, true);
}

void BasicAUChannelSubEditor::trackSelectionChanged(const ui::Sender&)
{
    selectElement(selectedElementPopup->indexOfSelectedItem(), false);
}

void BasicAUChannelSubEditor::channelCountChanged(const ui::Sender&)
{
    // On an empty dynamic side the pop-up merely holds the count for the first element to be
    // added. There is nothing to resize yet; trackAdded reads the choice later.
    if (!itsProfile || itsProfile->numElements() == 0)
        return;
    const std::int64_t count = chosenChannelCount();
    const std::int64_t element = selectedElementPopup->indexOfSelectedItem();
    // Choosing the present count again ends here, so observers are not told of a change that did
    // not happen.
    if (count <= 0 || element < 0 || count == itsProfile->numChannelsForElementAtIndex(element))
        return;
    itsProfile->setNumChannels(count, element);
    redrawStrip();
    priv_updateSelectedTrackPopupSelection();
    priv_populateChannelSelectionPopup();
    // For an element fed by device channels this also renews the stored range. Going from 1 to 2
    // channels with start 3, the stored count 1 differs from the chosen 2, so updateAudioInput
    // stores start 3 with count 2.
    priv_updateSourceMatrix();
    // The sender is posted as a ChannelSubEditor pointer. The class has several bases and their
    // addresses can differ, so observers must compare against a pointer of that same type.
    korvo::app::NotificationCenter::defaultCenter().post(kBasicChannelEditorChannelCountChangedNotification,
                                                         static_cast<ChannelSubEditor*>(this));
}

MasterBus* BasicAUChannelSubEditor::editedMasterBus() const
{
    return itsOwner ? itsOwner->masterBus() : nullptr;
}

// A missing owner, bus or session counts as no input, which withholds the audio input choice and
// the adding of input elements.
bool BasicAUChannelSubEditor::deviceHasInput() const
{
    MasterBus* master = editedMasterBus();
    CAESession* session = master ? master->getSession() : nullptr;
    return session && session->DeviceHasInput();
}

// Shows the selected element's connection: the matrix cell, the matching page and that page's
// contents. It reads the owner and the data afresh, so it is called after whatever changes the
// selection, the count or the type.
void BasicAUChannelSubEditor::priv_updateSourceMatrix()
{
    const bool input = isInputSide();
    std::int64_t type = 0;
    bool editable = false;
    // Without a selection or an owner the type stays 0 and the matrix is disabled.
    if (mSelectedIndex >= 0 && itsOwner) {
        type = itsOwner->typeOfElementAtIndex(mSelectedIndex, input);
        editable = itsOwner->elementIsEditableAtIndex(mSelectedIndex, input);
    }
    sourceMatrix->setMatrixEnabled(editable);
    // Clearing first matters when the type has no cell in the present set-up, such as a track
    // source while the fourth cell has tag 3: no cell is then selected rather than the one of the
    // element shown before.
    sourceMatrix->deselectAllCells();
    sourceMatrix->selectCellWithTag(int(type));
    sourceTabView->selectItem(std::to_string(type));
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    if (data && type == AUConfigurationData::kAudioInput) {
        // A stored range as long as the chosen count is only displayed. If the lengths differ,
        // updateAudioInput stores the range again with the element's present count before showing
        // it.
        if (data->numChannelsOfDataObjectForElement(mSelectedIndex, input) == chosenChannelCount())
            showInputChannels(data->startChannelOfDataObjectForElement(mSelectedIndex, input),
                              data->numChannelsOfDataObjectForElement(mSelectedIndex, input));
        else
            updateAudioInput();
    } else if (data && type == AUConfigurationData::kTrackSource) {
        trackSourceName->setText(
            QString::fromStdString(data->nameOfDataObjectForElement(mSelectedIndex, input).value_or("")));
    } else if (data && type == AUConfigurationData::kTrack) {
        destinationLabel->setText(QString::fromStdString(localized("Track Name:")));
        // The fallback name, such as \"Track 2\", is only put in the field here. It reaches the
        // data when editing ends or when storeTypedName runs.
        destinationName->setText(QString::fromStdString(data->nameOfDataObjectForElement(mSelectedIndex, input)
                                                            .value_or(priv_trackNameForElement(mSelectedIndex))));
    }
    // Single cells are adjusted after setMatrixEnabled has set the whole matrix. \"None\" is
    // locked where disconnecting the element would break the rule in
    // priv_shouldAllowSelectedItemRemoval.
    if (editable)
        sourceMatrix->setCellEnabled(AUConfigurationData::kNone, priv_shouldAllowSelectedItemRemoval());
    if (editable && input && !deviceHasInput())
        sourceMatrix->setCellEnabled(AUConfigurationData::kAudioInput, false);
    // Only an output element can feed a side-chain track: a side-chain input
    // takes device channels or nothing, so "As Track" is not offered there.
    if (mViewingChain && input)
        sourceMatrix->setCellEnabled(AUConfigurationData::kTrackSource, false);
}

void BasicAUChannelSubEditor::showInputChannels(std::int64_t start, std::int64_t count)
{
    MasterBus* master = editedMasterBus();
    const auto masterProfile = master ? master->profile() : nullptr;
    if (!masterProfile)
        return;
    // Works on a copy so that the master bus's own profile is not altered. The copy's input tracks
    // are replaced by a single one for this element, which is why updateAudioConfig reads track 0.
    auto copy = AudioDeviceProfile::copyProfile(*masterProfile);
    copy->removeTracksForInput(true);
    // The second argument is the end of the range, one past the last channel: start 2 with count 2
    // gives 2 to 4, that is channels 2 and 3 counted from 0.
    copy->addTrackWithRangeFrom(start, start + count, true);
    audioChannelView->editProfile(copy, true);
    audioChannelView->setShowUnusedChannelBox(true);
    redrawStrip();
}

// Keeps the stored start channel but takes the length from the profile, which decides how wide the
// element is. The data is written before the view is filled, so both show the same range.
void BasicAUChannelSubEditor::updateAudioInput()
{
    sourceTabView->selectItem("1");
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    if (!data || mSelectedIndex < 0)
        return;
    const bool input = isInputSide();
    const std::int64_t start = data->startChannelOfDataObjectForElement(mSelectedIndex, input);
    const std::int64_t count = itsProfile->numChannelsForElementAtIndex(mSelectedIndex);
    data->setDataObjectStartChannel(start, count, mSelectedIndex, input);
    showInputChannels(start, count);
}

// The way back from the selection view: it takes the start channel the user picked there and
// stores it. The length again comes from the profile, so the view can move the range but not
// resize the element.
void BasicAUChannelSubEditor::updateAudioConfig()
{
    const auto shown = audioChannelView->currentProfile();
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    if (!shown || shown->numTracks(true) < 1 || !data || mSelectedIndex < 0 || !itsProfile)
        return;
    data->setDataObjectStartChannel(shown->trackConfigAtIndex(0, true)->getStartChannel(),
                                    itsProfile->numChannelsForElementAtIndex(mSelectedIndex), mSelectedIndex,
                                    isInputSide());
}

void BasicAUChannelSubEditor::noneDestSelected(const ui::Sender&)
{
    // The page changes even if there is no data or selection to write to; the storing below is
    // skipped in that case.
    sourceTabView->selectItem("0");
    if (const auto data = itsOwner ? itsOwner->data() : nullptr; data && mSelectedIndex >= 0)
        data->setTypeOfDataObject(AUConfigurationData::kNone, mSelectedIndex, isInputSide());
    redrawStrip();
}

void BasicAUChannelSubEditor::audioInputDestSelected(const ui::Sender&)
{
    updateAudioInput();
    // The main set-up reads the matrix back from the owner after the change. In the side-chain
    // set-up the cell the user picked is left as it is. The refresh may call updateAudioInput
    // again, but that method never calls back, so there is no loop.
    if (!mViewingChain)
        priv_updateSourceMatrix();
}

void BasicAUChannelSubEditor::audioUnitDestSelected(const ui::Sender&)
{
    // Shows the page and stores nothing: as its text says, such a connection is made in the
    // console, not here.
    sourceTabView->selectItem("2");
}

void BasicAUChannelSubEditor::trackDestSelected(const ui::Sender&)
{
    sourceTabView->selectItem("3");
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    if (!data || mSelectedIndex < 0)
        return;
    const bool input = isInputSide();
    // The type is stored before the name is read, because the default name counts the elements
    // that have data, this one included.
    data->setTypeOfDataObject(AUConfigurationData::kTrack, mSelectedIndex, input);
    destinationName->setText(QString::fromStdString(
        data->nameOfDataObjectForElement(mSelectedIndex, input).value_or(priv_trackNameForElement(mSelectedIndex))));
    destinationLabel->setText(QString::fromStdString(localized("Track Name:")));
    redrawStrip();
}

void BasicAUChannelSubEditor::trackSourceDestSelected(const ui::Sender&)
{
    sourceTabView->selectItem("4");
    redrawStrip();
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    if (!data || mSelectedIndex < 0)
        return;
    // An element that already is a track source does not have its type set again.
    if (data->typeOfDataObjectForElement(mSelectedIndex, isInputSide()) != AUConfigurationData::kTrackSource)
        data->setTypeOfDataObject(AUConfigurationData::kTrackSource, mSelectedIndex, isInputSide());
    showTrackSourceName(*data);
    redrawStrip();
}

void BasicAUChannelSubEditor::showTrackSourceName(AUConfigurationData& data)
{
    // The stored name, else the element's own, which is then stored.
    const bool input = isInputSide();
    std::string name;
    if (auto stored = data.nameOfDataObjectForElement(mSelectedIndex, input)) {
        name = *stored;
    } else {
        // Unlike the default name of a track, this one is stored at once, so the data has a name
        // even if the user never touches the field.
        name = nameOfElement(mSelectedIndex);
        data.setDataObjectName(name, mSelectedIndex, input);
    }
    trackSourceName->setText(QString::fromStdString(name));
    // itsOwner needs no check here, since the callers obtained the data reference from it.
    trackSourceUnitName->setText(QString::fromStdString(itsOwner->auName()));
}

// Called for both name fields when editing ends. The text goes to the element selected at that
// moment, which is why selectElement stores the name itself before it moves the index.
void BasicAUChannelSubEditor::controlTextDidEndEditing(QLineEdit* field)
{
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    if (!data || mSelectedIndex < 0 || (field != trackSourceName && field != destinationName))
        return;
    data->setDataObjectName(field->text().toStdString(), mSelectedIndex, isInputSide());
}

void BasicAUChannelSubEditor::editorClosing()
{
    // An owner may close the editor while the cursor is still in a name field, before the field
    // has reported the end of editing.
    storeTypedName();
}

// Decides both whether \"None\" may be chosen and whether the remove button is enabled. An
// editable input may go, and so may an editable side-chain output; for main outputs a different
// one must still be connected to a track.
bool BasicAUChannelSubEditor::priv_shouldAllowSelectedItemRemoval()
{
    if (mSelectedIndex < 0 || !itsOwner || !itsProfile)
        return false;
    const bool input = isInputSide();
    if (!itsOwner->elementIsEditableAtIndex(mSelectedIndex, input))
        return false;
    if (input)
        return itsProfile->numElements() >= 1;
    if (!mRequireOutput)
        return true;
    if (itsProfile->numElements() == 1)
        return false;
    // With two outputs and the first selected, types track and track allow removal, while track
    // and none refuse it, as no output track would be left.
    for (std::int64_t k = 0; k < itsProfile->numElements(); ++k)
        if (k != mSelectedIndex && itsOwner->typeOfElementAtIndex(k, false) == AUConfigurationData::kTrack)
            return true;
    return false;
}

// Numbers the name by counting the elements up to and including k that have data, so gaps are
// skipped: with data for 0, 2 and 3, element 2 becomes \"Track 2\" and not \"Track 3\". Without a
// data object the number is 0.
std::string BasicAUChannelSubEditor::priv_trackNameForElement(std::int64_t k)
{
    const bool input = isInputSide();
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    std::int64_t m = 0;
    for (std::int64_t j = 0; j <= k; ++j)
        if (data && data->hasElementIndex(j, input))
            ++m;
    return localizedFormat(input ? "Input %ld" : "Track %ld", {std::to_string(m)});
}

// --- the variable editor -------------------------------------------------------------------------

const ui::ActionTable* VariableAUChannelSubEditor::actionTable() const
{
    // Names not listed here are looked up in the basic table given as parent. channelCountChanged:
    // is listed again so that the pop-up reaches this class's method, which also updates the
    // buttons.
    static const ui::ActionTable table(BasicAUChannelSubEditor::actionTable(),
                                       {
                                           ui::action("trackAdded:", &VariableAUChannelSubEditor::trackAdded),
                                           ui::action("trackRemoved:", &VariableAUChannelSubEditor::trackRemoved),
                                           ui::action("channelCountChanged:",
                                                      &VariableAUChannelSubEditor::channelCountChanged),
                                       });
    return &table;
}

void VariableAUChannelSubEditor::priv_configureEditorForProfile()
{
    // The buttons depend on the selected element and the chosen count, so the base has to fill the
    // pop-ups first.
    BasicAUChannelSubEditor::priv_configureEditorForProfile();
    priv_configureTrackButtons();
}

void VariableAUChannelSubEditor::channelCountChanged(const ui::Sender& sender)
{
    BasicAUChannelSubEditor::channelCountChanged(sender);
    // Runs even when the base returned early: on an empty side the newly chosen count alone
    // decides whether an element of that size fits.
    priv_configureTrackButtons();
}

void VariableAUChannelSubEditor::priv_configureTrackButtons()
{
    const std::int64_t chosen = chosenChannelCount();
    // A negative maximum means no limit. With a maximum of 8 and 6 channels in use, a chosen count
    // of 2 just fits (8 <= 8), while 4 would make 10 and disables the button.
    bool add = itsProfile && itsProfile->isDynamic() && chosen > 0 &&
               (itsProfile->maxChannels() < 0 ||
                itsProfile->totalChannelCount() + chosen <= itsProfile->maxChannels());
    // A new input element is connected to device channels by trackAdded, so it cannot be offered
    // without an input device.
    if (add && isInputSide() && !deviceHasInput())
        add = false;
    addTrackButton->setEnabled(add);
    removeTrackButton->setEnabled(priv_shouldAllowSelectedItemRemoval());
}

void VariableAUChannelSubEditor::trackAdded(const ui::Sender&)
{
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    const std::int64_t count = chosenChannelCount();
    if (!itsProfile || !data || count <= 0)
        return;
    const bool input = isInputSide();
    // The new element's connection follows from the side and the set-up: device channels for an
    // input, a track source for a side-chain output, a track for a main output.
    const std::int64_t type = input ? AUConfigurationData::kAudioInput
                              : mViewingChain ? AUConfigurationData::kTrackSource
                                              : AUConfigurationData::kTrack;
    // Saves the name of the element still selected, before the new element takes over the
    // selection and the field.
    storeTypedName();
    sourceTabView->selectItem(std::to_string(type));
    const std::int64_t before = itsProfile->numElements();
    itsProfile->addElementWithNumChannels(count);
    // The profile may decline to add the element. Comparing the counts detects this, and stopping
    // here avoids writing data for an element that does not exist.
    if (itsProfile->numElements() == before)
        return;
    priv_populateSelectedTrackPopup();
    // Must follow the refill of the pop-up, which has just reset the selection to the first
    // editable element. The new element is taken to be the last one.
    mSelectedIndex = itsProfile->numElements() - 1;
    priv_updateSelectedTrackPopupSelection();
    // Stored before the name is made up, so that the element can be counted in its own default
    // name.
    data->setTypeOfDataObject(type, mSelectedIndex, input);
    if (type == AUConfigurationData::kTrackSource) {
        showTrackSourceName(*data);
    } else if (type == AUConfigurationData::kAudioInput) {
        // A new input starts at the first device channel and takes as many channels as were
        // chosen; the user can then move the range in the selection view.
        data->setDataObjectStartChannel(0, count, mSelectedIndex, input);
        showInputChannels(0, count);
    } else {
        destinationLabel->setText(QString::fromStdString(localized("Track Name:")));
        destinationName->setText(QString::fromStdString(priv_trackNameForElement(mSelectedIndex)));
    }
    redrawStrip();
    priv_populateChannelSelectionPopup();
    priv_updateSourceMatrix();
    // Comes last because the added channels reduce what still fits and the refilled channel pop-up
    // may offer another count.
    priv_configureTrackButtons();
}

void VariableAUChannelSubEditor::trackRemoved(const ui::Sender&)
{
    const auto data = itsOwner ? itsOwner->data() : nullptr;
    // Kept in a local because refilling the element pop-up overwrites mSelectedIndex. The typed
    // name is not stored, as its element is about to go.
    const std::int64_t removed = mSelectedIndex;
    if (!itsProfile || !data || removed < 0 || removed >= itsProfile->numElements())
        return;
    const bool input = isInputSide();
    itsProfile->removeElementAtIndex(removed);
    // Profile and data use the same indices, so both have to drop the element. After removing 1 of
    // 0, 1, 2, the former element 2 is number 1 in the profile, and its data must move from 2 to 1
    // as well.
    data->removeDataForElementShiftingIndices(removed, input);
    priv_populateSelectedTrackPopup();
    // The element that moved into the gap becomes the selection. If the last one was removed there
    // is none, and the choice made by the refill above stands.
    if (removed < itsProfile->numElements())
        mSelectedIndex = removed;
    priv_updateSelectedTrackPopupSelection();
    priv_populateChannelSelectionPopup();
    priv_updateSourceMatrix();
    redrawStrip();
    priv_configureTrackButtons();
}

// --- the General MIDI instrument's editor -----------------------------------------------------------

const ui::ActionTable* DLSSubEditor::actionTable() const
{
    static const ui::ActionTable table(nullptr, {
                                                    ui::action("setMixMode:", &DLSSubEditor::setMixMode),
                                                    ui::action("setSendMode:", &DLSSubEditor::setSendMode),
                                                });
    return &table;
}

// Keeps only the profile and needs no owner, because this editor's two modes differ just in the
// number of output elements. Without a profile the cell with tag 0 is selected.
void DLSSubEditor::configureAUEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                               AUEditorDataSource*)
{
    mProfile = std::move(profile);
    synthConfigMatrix->selectCellWithTag(mProfile && mProfile->numElements() == 1 ? 1 : 0);
}

void DLSSubEditor::setMixMode(const ui::Sender&)
{
    // Acts only on the two-element form, so choosing the mode that is already set leaves the
    // profile alone.
    if (mProfile && mProfile->numElements() == 2)
        mProfile->removeLastElement();
}

void DLSSubEditor::setSendMode(const ui::Sender&)
{
    // The second output copies the width of the first: one element of 2 channels becomes two of 2,
    // 4 channels in all. With two elements present already, nothing is added.
    if (mProfile && mProfile->numElements() == 1)
        mProfile->addElementWithNumChannels(mProfile->numChannelsForElementAtIndex(0));
}
