/*
 * Runs the sheet that adds a generator unit: it lists the units that fit the master bus, opens the
 * chosen one and edits its output elements in a sub-editor. Loading the window fills the popup and
 * configures the first unit; later choices come through selectSource and meet in the same
 * configureEditorForSource. That step replaces the unit, its data, its profile and its sub-editor
 * together, and the sub-editor then asks this controller for element types and channel counts.
 * Whether the details are shown and the collapsed size are shared by the sheets of the process,
 * and the size must be captured before the window first grows.
 */
#include "Sources/source_editors/editors/AddAUSourceController.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/Model/SourceEditors/AddSourceConfigurationData.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "Sources/source_editors/editors/AddSheetLayout.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "Sources/source_editors/editors/SideChainEditor.h"
#include "platform/core/Log.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace ui = korvo::ui;
using korvo::Status;
using korvo::core::systemLog;
using setupeditors::localized;

namespace {

// What every add sheet shares across the process.
struct SharedSheetState {
    // Outlives the sheet, so the next one opens with its details shown or hidden as the last one
    // left them.
    bool detailsShown = false;
    // Measured by captureGeometry; the expanded height is worked out from it.
    korvo::core::Size collapsedContentSize;
    korvo::core::Rect initialFrame;
};

SharedSheetState& shared()
{
    // Built at the first call and kept until the process ends.
    static SharedSheetState state;
    return state;
}

void registerInterfaceFile()
{
    // The initialiser of a local static runs once, so further controllers don't register the
    // interface again.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(AddAUSourceController::windowNibName(), [](ui::InterfaceLoader& file) {
            addsheet::build(file, file.owner<AddAUSourceController>(), nullptr);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// The entry the popup starts on: the front of the flat list, otherwise the front of the first
// maker that has entries. Null means there is nothing to offer.
std::shared_ptr<AUSource> FilteredSourceList::firstEntry() const
{
    if (!flat.empty())
        return flat.front();
    for (const auto& [maker, entries] : groups)
        if (!entries.empty())
            return entries.front();
    return nullptr;
}

AddAUSourceController::AddAUSourceController() : AddAUSourceController(windowNibName())
{
    registerInterfaceFile();
}

// Registers no interface, so whoever passes another name has to register that one before the
// window loads.
AddAUSourceController::AddAUSourceController(std::string nibName) : WindowController(std::move(nibName)) {}

AddAUSourceController::~AddAUSourceController()
{
    // The sub-editors' views go before the window that shows them.
    subController.reset();
}

// The names here must match the strings given to setAction, such as "selectSource:" in
// windowDidLoad.
const ui::ActionTable* AddAUSourceController::actionTable() const
{
    static const ui::ActionTable table(
        nullptr, {
                     ui::action("selectSource:", &AddAUSourceController::selectSource),
                     ui::action("toggleShowDetails:", &AddAUSourceController::toggleShowDetails),
                     ui::action("performOK:", &AddAUSourceController::performOK),
                     ui::action("performCancel:", &AddAUSourceController::performCancel),
                 });
    return &table;
}

bool AddAUSourceController::rememberedDetailsShown()
{
    return shared().detailsShown;
}

void AddAUSourceController::setRememberedDetailsShown(bool shown)
{
    shared().detailsShown = shown;
}

korvo::core::Size AddAUSourceController::collapsedContentSize() const
{
    return shared().collapsedContentSize;
}

double AddAUSourceController::expandedContentHeight() const
{
    return shared().collapsedContentSize.height + mExpandedExtra;
}

// Reads the button, not the remembered state; false as long as there is no button.
bool AddAUSourceController::detailsShown() const
{
    return toggleButton && toggleButton->isChecked();
}

korvo::core::Color AddAUSourceController::sourceTrackColor() const
{
    return trackColor ? trackColor->modelColor() : korvo::core::Color();
}

void AddAUSourceController::cleanup()
{
    newProfile.reset();
    subController.reset();
    // outputEditor points into what subController owned, so it must not outlive it.
    outputEditor = nullptr;
}

// Null without a master bus, or when its document is of another kind; the generator count is then
// taken as 0.
InputBusDocument* AddAUSourceController::inputDocument() const
{
    return mMasterBus ? dynamic_cast<InputBusDocument*>(mMasterBus->document()) : nullptr;
}

// --- loading -----------------------------------------------------------------------------------------

void AddAUSourceController::windowDidLoad()
{
    sourcePopup->setTarget(this);
    sourcePopup->setAction("selectSource:");
    // Stays disabled until loadSessions has found a unit to choose.
    sourcePopup->setEnabled(false);
    if (ui::Window* w = window())
        w->onDidBecomeKey = [this] { windowDidBecomeKey(); };
    loadSessions();
}

// A flat list becomes a single level of items, a grouped one a level of makers with their units
// below. Returns the entry the caller should select, null for an empty list.
std::shared_ptr<AUSource> AddAUSourceController::fillSourcePopup(const FilteredSourceList& list)
{
    if (list.isFlat()) {
        HierarchicalItems::List leaves;
        for (const auto& entry : list.flat)
            leaves.emplace_back(std::static_pointer_cast<KRVComponentWrapper>(entry));
        sourcePopup->addHierarchicalItemsWithTitles(HierarchicalItems::list(std::move(leaves)), true);
    } else {
        HierarchicalItems::Dictionary makers;
        for (const auto& [maker, entries] : list.groups) {
            HierarchicalItems::List leaves;
            for (const auto& entry : entries)
                leaves.emplace_back(std::static_pointer_cast<KRVComponentWrapper>(entry));
            makers.emplace_back(maker, HierarchicalItems::list(std::move(leaves)));
        }
        sourcePopup->addHierarchicalItemsWithTitles(HierarchicalItems::dictionary(std::move(makers)), true);
    }
    return list.firstEntry();
}

void AddAUSourceController::showOnlyTextInSourcePopup(const std::string& text)
{
    sourcePopup->removeAllItems();
    sourcePopup->addHierarchicalItemsWithTitles(HierarchicalItems::text(text), false);
    sourcePopup->selectItemAtIndex(0);
}

void AddAUSourceController::loadSessions()
{
    sourcePopup->removeAllItems();
    const auto catalogue = InsertEffectManager::applicationCatalogue();
    // Without a master bus the maximum is 0, which filters out every unit, and the popup shows
    // only the text.
    const std::int64_t maximum = mMasterBus ? mMasterBus->getMaxOutputChannelCount() : 0;
    FilteredSourceList list;
    if (catalogue)
        list = filterDeviceList(catalogue->auSourceHeirarchicalList(), maximum);
    const auto first = fillSourcePopup(list);
    if (first) {
        sourcePopup->selectItemWithObject(first.get());
        // The status isn't needed here: if the unit doesn't open, theUnit stays invalid and
        // windowDidBecomeKey tries again through selectSource, which reports the error.
        configureEditorForSource(first);
    } else {
        showOnlyTextInSourcePopup(localized("No AU Generators Found"));
    }
    sourcePopup->setEnabled(first != nullptr);
    okButton->setEnabled(first != nullptr);
}

// Merges the mono and stereo units by maker. A maximum of 1 takes the mono list alone, 2 or more
// takes both, and 0 takes neither. A maker with mono [B] and stereo [A, B] ends up with [B, A], as
// B is already there.
template <class Entry>
FilteredSourceList AddAUSourceController::filterDeviceList(const ChannelCountList<Entry>& list,
                                                           std::int64_t maxChannels)
{
    FilteredSourceList result;
    if (maxChannels > 0)
        if (auto mono = list.find(1); mono != list.end())
            for (const auto& [maker, entries] : mono->second)
                result.groups[maker].assign(entries.begin(), entries.end());
    if (maxChannels > 1)
        if (auto stereo = list.find(2); stereo != list.end())
            for (const auto& [maker, entries] : stereo->second) {
                auto& group = result.groups[maker];
                for (const auto& entry : entries) {
                    const bool present = std::any_of(group.begin(), group.end(), [&](const auto& other) {
                        return other->isEqual(*entry);
                    });
                    if (!present)
                        group.push_back(entry);
                }
            }
    // Makers without entries go first, since they would otherwise count in the test for a single
    // maker below. erase returns the next iterator, so the loop never steps from an erased one.
    for (auto it = result.groups.begin(); it != result.groups.end();)
        it = it->second.empty() ? result.groups.erase(it) : std::next(it);
    // With one maker the extra level is pointless, so its units become a flat list. Merging left
    // the mono units in front, hence the sort.
    if (result.groups.size() == 1) {
        result.flat = std::move(result.groups.begin()->second);
        result.groups.clear();
        std::sort(result.flat.begin(), result.flat.end(),
                  [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
    }
    return result;
}

// The template's body is in this source file, so other files can link only against the entry types
// instantiated here.
template FilteredSourceList AddAUSourceController::filterDeviceList(const ChannelCountList<AUSource>&, std::int64_t);
template FilteredSourceList AddAUSourceController::filterDeviceList(const ChannelCountList<MusicDevice>&,
                                                                    std::int64_t);

// --- choosing a unit ------------------------------------------------------------------------------------

void AddAUSourceController::captureGeometry()
{
    if (isInited)
        return;
    ui::Window& w = *window();
    shared().collapsedContentSize = w.contentSize();
    shared().initialFrame = w.frame();
    w.setContentMinSize(shared().collapsedContentSize);
    w.setContentMaxSize(shared().collapsedContentSize);
    isInited = true;
}

// Changes only the button and its text. The window is resized by showDetails, and the remembered
// state is left to the callers.
void AddAUSourceController::setDisclosure(bool shown)
{
    toggleButton->setChecked(shown);
    toggleButton->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    showDetailsText->setText(
        QString::fromStdString(localized(shown ? "Hide Audio Unit Details" : "Show Audio Unit Details")));
}

void AddAUSourceController::selectSource(const ui::Sender&)
{
    // Null when the selected item carries no unit, as with a text shown alone.
    const auto entry = std::dynamic_pointer_cast<AUSource>(sourcePopup->objectForSelectedItem());
    captureGeometry();
    const Status status = configureEditorForSource(entry);
    // A unit that fails to open gives way to the one before it; a text shown
    // alone (no unit, or the list still loading) stays where it is.
    if (status != 0 && entry) {
        // A failed open returns before the old unit and its editor are replaced, so going back one
        // item makes the popup agree with what the sheet still shows.
        sourcePopup->selectPreviousItem();
        entry->handleComponentError(status, localized("open the audio unit"));
    }
}

// Lets the window grow by the given height but not in width. With a collapsed height of 120 and an
// extra of 220 the content may become 340 high.
void AddAUSourceController::setExpandedExtra(double extra)
{
    mExpandedExtra = extra;
    window()->setContentMaxSize({shared().collapsedContentSize.width, expandedContentHeight()});
}

// Returns 0 once the sheet is set up for the entry, -1 for no entry, or the status of the failed
// open. The steps after the open depend on their order.
Status AddAUSourceController::configureEditorForSource(const std::shared_ptr<AUSource>& entry)
{
    captureGeometry();
    setDisclosure(shared().detailsShown);
    okButton->setEnabled(entry != nullptr);
    toggleButton->setEnabled(entry != nullptr);
    if (!entry) {
        // Shows the details as closed without touching the remembered state, so the next real unit
        // can open them again.
        setDisclosure(false);
        return -1;
    }
    if (!subController)
        subController = std::make_unique<AUEditorViewController>();

    // The count of existing generators serves as the new bus's zero-based colour index and, plus
    // one, as its number: with 3 generators, index 3 and number 4.
    const std::int64_t generators = inputDocument() ? inputDocument()->auBusCount() : 0;
    const auto scheme = ApplicationServices::current().sharedColorManager().currentColorScheme();
    if (scheme)
        trackColor->setModelColor(scheme->colorForAUBusAtIndex(std::int32_t(generators), 8));
    SetAddAUSourceGeneratorNumber(std::int32_t(generators + 1));

    // The new unit opens first: when it cannot, the sheet stays on the unit it has.
    CAAudioUnit opened;
    if (const Status s = CAAudioUnit::Open(entry->component(), opened); s != 0) {
        systemLog("Error opening component %ld", long(s));
        return s;
    }
    theUnit = opened;

    removeEditorViews(*configurationView);
    // Must come before the profile and the data are made, so that both describe the reduced
    // channel counts.
    limitOutputsOfAU(theUnit);
    const auto output = AUChannelConfigurationProfile::initWithAudioUnit(theUnit, false);
    mData = AddAUSourceCreateDataForAudioUnit(theUnit, *output);

    // The previous unit's sub-editor is cleaned up while outputEditor still points to it; the next
    // lines overwrite the pointer.
    if (outputEditor)
        outputEditor->cleanup();
    BasicAUChannelSubEditor* editor = subController->getOutputEditorForProfile(*output);
    outputEditor = editor;
    // The height depends on the unit's editor, so it is set again for each unit, before
    // showDetails uses it. An editor 200 high gives an extra of 220.
    setExpandedExtra(editor->editorView()->frame().size.height + 20);
    addsheet::fitConfigurationArea(*this);
    placeEditorView(*configurationView, *editor->editorView(), {25, 10});
    // A new profile for each unit, so channel counts chosen for the previous one are dropped. It
    // has to be in place before the sub-editor is configured, because
    // allowedChannelsOfElementAtIndex gives no answer without it.
    newProfile = AUSourceProfile::initWithAUSource(entry);
    newProfile->setOutputConfiguration(output);
    editor->configureAUEditorForProfile(output, this);
    shared().detailsShown = detailsShown();
    // Fits an open sheet to the new editor's height; a closed one keeps its collapsed size.
    if (detailsShown())
        showDetails(true);
    return 0;
}

// Cuts each output element to what the master bus can take. With a maximum of 2, counts of 2, 6
// and 1 become 2, 2 and 1: a fixed scope has only the second element set, a dynamic one receives
// all three counts in one call.
void AddAUSourceController::limitOutputsOfAU(CAAudioUnit& unit) const
{
    const std::int64_t maximum = mMasterBus ? mMasterBus->getMaxOutputChannelCount() : 0;
    const std::uint32_t elements = GetAudioUnitOutputElementCount(unit);
    const bool dynamic = unit.IsScopeDynamic(korvo::au::Scope::output);
    std::vector<std::uint32_t> counts;
    // Stays false when every element already fits, and a dynamic scope is then not reconfigured.
    bool cut = false;
    for (std::uint32_t e = 0; e < elements; ++e) {
        std::uint32_t channels = 0;
        if (const Status s = unit.GetNumberChannels(korvo::au::Scope::output, e, &channels); s != 0) {
            systemLog("Error getting number of channels for element %ld: %ld", long(e), long(s));
            break;
        }
        // Compared as signed 64-bit values, so that the unsigned count and the signed maximum
        // don't mix.
        if (std::int64_t(channels) > maximum) {
            channels = std::uint32_t(maximum);
            cut = true;
            // A fixed scope takes each element's new count at once.
            if (!dynamic) {
                if (const Status s = SetAudioUnitElementChannelCount(unit, e, channels, false); s != 0) {
                    systemLog("Error setting number of channels for element %ld to %ld: %ld", long(e),
                              long(maximum), long(s));
                    // Leaving the loop stops the remaining elements from being cut; those already
                    // set keep their new count.
                    break;
                }
            }
        }
        counts.push_back(channels);
    }
    // A dynamic scope is configured whole; counts that could not all be read
    // are not configured: the scope would take counts for elements it was not
    // asked about.
    if (dynamic && cut && counts.size() == elements)
        if (const Status s = unit.ConfigureDynamicScope(korvo::au::Scope::output, elements, counts.data(),
                                                        mMasterBus ? mMasterBus->sampleRate() : 0);
            s != 0)
            systemLog("Error Configuring Dynamic Output: %ld", long(s));
}

// --- details -----------------------------------------------------------------------------------------------

void AddAUSourceController::showDetails(bool shown)
{
    ui::Window& w = *window();
    const double height = shown ? expandedContentHeight() : shared().collapsedContentSize.height;
    korvo::core::Rect frame = w.frame();
    // The top edge stays in place and the window grows downwards, so the origin moves by the
    // difference in height. From y 300 and height 120 the top is 420; at height 340 the origin
    // becomes 80.
    const double top = frame.origin.y + frame.size.height;
    frame.size.height = height;
    // The width comes from the frame captured at the start, so only the height differs between the
    // two states.
    frame.size.width = shared().initialFrame.size.width;
    frame.origin.y = top - height;
    configurationView->setVisible(shown);
    w.setFrame(frame, true);
    addsheet::placeBand(*this, height);
}

void AddAUSourceController::toggleShowDetails(const ui::Sender&)
{
    // The button's checked state is taken as the state wanted, then remembered for later sheets
    // before the window follows it.
    const bool shown = toggleButton->isChecked();
    shared().detailsShown = shown;
    setDisclosure(shown);
    showDetails(shown);
}

// --- ending -----------------------------------------------------------------------------------------------

void AddAUSourceController::performOK(const ui::Sender&)
{
    // The sub-editor hears of the closing before the sheet ends; Cancel doesn't tell it. There is
    // none if no unit could be opened.
    if (outputEditor)
        outputEditor->editorClosing();
    ui::endSheet(*window(), ui::sheetResponse::ok);
}

void AddAUSourceController::performCancel(const ui::Sender&)
{
    ui::endSheet(*window(), ui::sheetResponse::cancel);
}

void AddAUSourceController::windowDidBecomeKey()
{
    // Configures a unit only while none is open. Once one is, coming back to the window must not
    // rebuild the profile and lose the channel counts chosen in it.
    if (!theUnit.IsValid())
        selectSource({});
}

// --- the sub-editor's owner ----------------------------------------------------------------------------------

std::string AddAUSourceController::auName() const
{
    return theUnit.IsValid() ? setupeditors::unitName(theUnit) : std::string();
}

// Answers from the data made for the current unit, and 0 before there is any.
std::int64_t AddAUSourceController::typeOfElementAtIndex(std::int64_t index, bool isInput)
{
    return mData ? mData->typeOfDataObjectForElement(index, isInput) : 0;
}

std::optional<std::vector<std::int64_t>> AddAUSourceController::allowedChannelsOfElementAtIndex(std::int64_t index,
                                                                                               bool isInput)
{
    if (!newProfile)
        return std::nullopt;
    // The same master bus maximum that limitOutputsOfAU applies also bounds the choices offered
    // here.
    return SideChainEditor::allowedChannelsOfElementAtIndex(
        index, newProfile->getInputConfiguration().get(), newProfile->getOutputConfiguration().get(), au(),
        mMasterBus ? mMasterBus->getMaxOutputChannelCount() : 0, isInput, false);
}

bool AddAUSourceController::numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput)
{
    const auto allowed = allowedChannelsOfElementAtIndex(index, isInput);
    // No answer and an empty list both mean that the count can't be changed.
    return allowed && !allowed->empty();
}

void AddAUSourceController::setNumChannels(std::int64_t channels, std::int64_t index, bool isInput)
{
    if (!newProfile)
        return;
    const auto profile = isInput ? newProfile->getInputConfiguration() : newProfile->getOutputConfiguration();
    // Changes the sheet's profile, not the open unit. A side without a configuration is ignored.
    if (profile)
        profile->setNumChannels(channels, index);
}
