#pragma once
// The add-generator sheet: the user picks a generator from the installed
// units (those whose outputs the document's output bus can play), sees and may
// edit how the unit's output elements become tracks (the details, shown or
// hidden by the disclosure button, remembered for the next sheet), and picks
// the colour of the new tracks. The chosen unit is opened at once and its
// outputs are cut to the output bus's widest output. OK hands the document
// editedProfile(), data() and sourceTrackColor(); a unit that fails to open is
// reported and the sheet stays on the unit it had.
//
//   AddAUSourceController sheet;
//   sheet.setMasterBus(document.firstMasterBus());
//   ui::beginSheet(*sheet.window(), documentWindow, [&](int code) { ... sheet.data() ... });
//
// The add-instrument sheet (AddMIDITrackController.h) derives from it and
// shares the disclosure state and the catalogue filter.
//
// Window geometry: the collapsed content size is captured once per
// controller; with the details shown the content is collapsed + the
// sub-editor's height + 20 points tall; showing and hiding keep the top and
// left edges.
//
// Threads. Main thread.

#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "Sources/source_editors/editors/AUChannelLayoutView.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Color.h"
#include "platform/ui/WindowController.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class AUEditorViewController;
class ChannelSubEditor;
class InputBusDocument;
class MixerHierarchicalPopupButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvo::ui {
class ColorWell;
}

// What the catalogue filter answers: one manufacturer's entries as a flat,
// name-sorted list, or the entries grouped by manufacturer.
struct FilteredSourceList {
    std::vector<std::shared_ptr<AUSource>> flat;
    std::map<std::string, std::vector<std::shared_ptr<AUSource>>> groups;
    bool isFlat() const { return groups.empty(); }
    bool empty() const { return flat.empty() && groups.empty(); }
    // The entry the sheet starts on: the flat list's first, else the first of
    // the first group.
    std::shared_ptr<AUSource> firstEntry() const;
};

class AddAUSourceController : public korvo::ui::WindowController, public AUEditorDataSource {
public:
    AddAUSourceController();
    ~AddAUSourceController() override;

    void setMasterBus(MasterBus* master) { mMasterBus = master; }

    // --- results
    std::shared_ptr<AUSourceProfile> editedProfile() const { return newProfile; }
    std::shared_ptr<AUConfigurationData> data() const override { return mData; }
    korvo::core::Color sourceTrackColor() const;
    // Forgets the profile and the sub-editors.
    virtual void cleanup();

    // --- actions
    void selectSource(const korvo::ui::Sender& sender);
    void toggleShowDetails(const korvo::ui::Sender& sender);
    virtual void performOK(const korvo::ui::Sender& sender);
    void performCancel(const korvo::ui::Sender& sender);
    virtual void windowDidBecomeKey();
    const korvo::ui::ActionTable* actionTable() const override;

    void windowDidLoad() override;
    // Fills the unit pop-up from the catalogue and configures the first entry.
    virtual void loadSessions();
    // Configures the sheet for a catalogue entry; 0, or why not (-1: no entry).
    virtual korvo::Status configureEditorForSource(const std::shared_ptr<AUSource>& entry);

    // --- AUEditorDataSource
    const CAAudioUnit* au() const override { return theUnit.IsValid() ? &theUnit : nullptr; }
    std::string auName() const override;
    MasterBus* masterBus() const override { return mMasterBus; }
    Track* track() const override { return nullptr; }
    std::int64_t typeOfElementAtIndex(std::int64_t index, bool isInput) override;
    bool elementIsEditableAtIndex(std::int64_t, bool) override { return true; }
    bool elementIsChainAtIndex(std::int64_t, bool) override { return false; }
    bool numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput) override;
    std::optional<std::vector<std::int64_t>> allowedChannelsOfElementAtIndex(std::int64_t index,
                                                                             bool isInput) override;
    void setNumChannels(std::int64_t channels, std::int64_t index, bool isInput) override;

    // The catalogue's entries whose outputs a bus of `maxChannels` channels
    // plays: the 1-channel groups (maxChannels > 0) merged with the 2-channel
    // ones (maxChannels > 1, each entry once); flat when one manufacturer is
    // left. The catalogue's own lists are not changed.
    template <class Entry>
    static FilteredSourceList filterDeviceList(const ChannelCountList<Entry>& list, std::int64_t maxChannels);
    // Cuts the unit's output elements to the output bus's widest output.
    void limitOutputsOfAU(CAAudioUnit& unit) const;

    bool detailsShown() const;
    static bool rememberedDetailsShown();
    static void setRememberedDetailsShown(bool shown);
    korvo::core::Size collapsedContentSize() const;
    double expandedContentHeight() const;

    ChannelSubEditor* outputSubEditor() const { return outputEditor; }
    AUEditorViewController* editorViews() const { return subController.get(); }

    static constexpr const char* windowNibName() { return "AddAUSourceTrack"; }

    // Outlets.
    MixerHierarchicalPopupButton* sourcePopup = nullptr;
    korvo::ui::ColorWell* trackColor = nullptr;
    QLineEdit* trackName = nullptr;
    korvo::ui::View* configurationView = nullptr;
    QLabel* showDetailsText = nullptr;
    QToolButton* toggleButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

protected:
    explicit AddAUSourceController(std::string nibName);
    // Captures the collapsed geometry once for this controller.
    void captureGeometry();
    void setDisclosure(bool shown);
    // Shows or hides the details: the content height becomes the expanded or
    // the collapsed one, the top and left edges and the first width kept.
    void showDetails(bool shown);
    // The expanded content height: the collapsed one plus `extra`.
    void setExpandedExtra(double extra);
    // Fills the pop-up from a filtered list; answers the entry to start on.
    std::shared_ptr<AUSource> fillSourcePopup(const FilteredSourceList& list);
    // The pop-up shows only this text (no unit listed, or the list not ready).
    void showOnlyTextInSourcePopup(const std::string& text);
    // The sheet's document (its output bus's); null without one.
    InputBusDocument* inputDocument() const;

    std::unique_ptr<AUEditorViewController> subController;
    ChannelSubEditor* outputEditor = nullptr;
    CAAudioUnit theUnit;
    MasterBus* mMasterBus = nullptr; // weak
    std::shared_ptr<AUConfigurationData> mData;
    std::shared_ptr<AUSourceProfile> newProfile;
    bool isInited = false;
    double mExpandedExtra = 0;
};
