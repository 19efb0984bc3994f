#pragma once
// The parameter MIDI-map view: the MIDI mappings a unit keeps for its own
// parameters (properties 41-44), as a sortable table of one row per parameter
// and element of the unit's global, input, output and part scopes, and below
// it an editor of the selected row's mapping (event kind, channel, note or
// controller number, signal, an optional value sub-range) with buttons to add,
// remove and learn a mapping. Learning asks the unit to take the next MIDI
// message as the selected parameter's mapping.
//
// The view follows the unit: a change of the unit's mapping list rebuilds the
// rows, a finished learn shows the learned record, a parameter that moves
// refreshes its row's value text. While a learn is pending the view also
// reads the unit's learned record every 0.1 s: an instrument hears its MIDI
// at the start of a render, where a unit announces nothing. Rows are those of MIDIMapObject.h. A row on
// element e reads its value on element e, and a learned record or a moving
// parameter reaches the row of its own element.
//
// Hosts make the view through the factory and place it, tagged 110, in their
// container; a unit without the mapping properties gives an inert view
// (implementsMIDIMap() false):
//
//   auto view = MIDIParamCocoaUI().uiViewForAudioUnit(unit, container->size());
//   view->setTag(MIDIParamCocoaUI::kMapViewTag);
//   view->setParent(container);                 // the container owns it now
//   view.release();
//
// The unit must outlive the view. Warnings of the editor: "Specify parameter
// range", "Specify note ID", "Specify controller ID", "Specify patch number".
//
// Threads. Main thread; the listeners deliver on the main run loop.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIMapObject.h"
#include "engine/utility/CAAUParameter.h"
#include "platform/app/Timer.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvo::au {
class EventListener;
class ParameterListener;
struct UnitEvent;
struct ParameterAddress;
} // namespace korvo::au

namespace korvo::ui {
class PopUpButton;
class TabView;
} // namespace korvo::ui

class MIDIParamCocoaUIView;

// The view factory: loads the interface file "MIDIParamUI" with itself as owner.
class MIDIParamCocoaUI : public korvo::ui::Responder {
public:
    // The tag hosts give the view in their containers.
    static constexpr int kMapViewTag = 110;
    static constexpr const char* kInterfaceFileName = "MIDIParamUI";

    MIDIParamCocoaUI();
    static constexpr unsigned interfaceVersion() { return 0; }
    static std::string description() { return "MIDI Param Cocoa UI"; }

    // A view for the unit (the preferred size is not used: the view keeps the
    // size of its interface file); null, with a log line, when the file cannot
    // be loaded.
    std::unique_ptr<MIDIParamCocoaUIView> uiViewForAudioUnit(AudioUnit unit, korvo::core::Size preferredSize);

    // The outlet the interface file fills.
    MIDIParamCocoaUIView* uiFreshlyLoadedView = nullptr;

    static void registerInterfaceFile();
};

class MIDIParamCocoaUIView : public korvo::ui::View,
                             public korvo::ui::TableDataSource,
                             public korvo::ui::OutlineDelegate {
public:
    using Mapping = korvo::au::ParameterMIDIMapping;

    explicit MIDIParamCocoaUIView(QWidget* parent = nullptr);
    ~MIDIParamCocoaUIView() override;

    // Sets the view up for the unit: without property 41 it stays empty and inert.
    void initialSetting(AudioUnit unit);

    bool implementsMIDIMap() const { return mImplementsMIDIMap; }
    std::int64_t tag() const { return mTag; }
    void setTag(std::int64_t tag) { mTag = tag; }
    AudioUnit getAU() const { return mAU; }
    korvo::ui::TableView* parameterMapTableView() const { return mTableView; }
    const std::vector<std::shared_ptr<MIDIMapObject>>& parameterMaps() const { return mParameterMaps; }
    QPushButton* addMappingButton() const { return mAddMappingButton; }
    QPushButton* removeMappingButton() const { return mRemoveMappingButton; }
    QPushButton* hotMappingButton() const { return mHotMappingButton; }
    MIDIMapObject* selectedMap() const { return mSelectedMap; }
    bool isLearning() const { return hotMapPreviousState != 0; }
    bool sortDescending() const { return mSortDescending; }

    // Rebuilds every row from the unit; false when the unit's list cannot be read.
    bool agreeWithAU();
    bool hasMapping(std::int64_t row) const;
    // The row at a presented index (counted from the end while sorted descending).
    MIDIMapObject* getParameterMapAtRow(std::int64_t row) const;
    // The first row in build order with that parameter, scope and element.
    MIDIMapObject* getMIDIMapObjectForParamID(std::uint32_t paramID, std::uint32_t scope, std::uint32_t element) const;

    // A click on a column header (by the column's key): sorts by it.
    void tableViewDidClickColumn(const std::string& key);

    // Actions of the editor's controls.
    void addMapping(const korvo::ui::Sender& sender);
    void removeMapping(const korvo::ui::Sender& sender);
    void hotMapping(const korvo::ui::Sender& sender);
    void selectEventType(const korvo::ui::Sender& sender);
    void eventNoteSignalSelect(const korvo::ui::Sender& sender);
    void definedNoteSelect(const korvo::ui::Sender& sender);
    void noteSelect(const korvo::ui::Sender& sender);
    void eventControllerSignalSelect(const korvo::ui::Sender& sender);
    void definedControllerSelect(const korvo::ui::Sender& sender);
    void controllerSelect(const korvo::ui::Sender& sender);
    void channelSelect(const korvo::ui::Sender& sender);
    void patchSelect(const korvo::ui::Sender& sender);
    void toggleRangeMapping(const korvo::ui::Sender& sender);
    void minRange(const korvo::ui::Sender& sender);
    void maxRange(const korvo::ui::Sender& sender);

    const korvo::ui::ActionTable* actionTable() const override;

    // Table data source and delegate.
    int numberOfRows() override;
    QVariant objectValue(const std::string& column, int row) override;
    void selectionDidChange() override;

    // The editor's warning text (empty when none shows).
    std::string warningText() const;

    // Outlets (set by the interface file).
    QGroupBox* paramInfoBox = nullptr;
    QPushButton* mAddMappingButton = nullptr;
    QPushButton* mRemoveMappingButton = nullptr;
    QPushButton* mHotMappingButton = nullptr;
    korvo::ui::PopUpButton* eventTypeMenu = nullptr;
    korvo::ui::TabView* eventTypeTab = nullptr;
    korvo::ui::PopUpButton* eventNoteSignalType = nullptr;
    korvo::ui::PopUpButton* eventNoteDefinedMenu = nullptr;
    QLineEdit* eventNoteID = nullptr;
    korvo::ui::PopUpButton* eventControllerSignalType = nullptr;
    korvo::ui::PopUpButton* eventControllerDefinedMenu = nullptr;
    QLineEdit* eventControllerID = nullptr;
    QLineEdit* eventPatchID = nullptr;
    QLabel* paramUnitsField = nullptr;
    QCheckBox* mapRangeEnableButton = nullptr;
    QLineEdit* maxRangeField = nullptr;
    QLineEdit* minRangeField = nullptr;
    korvo::ui::PopUpButton* channelNumberMenu = nullptr;
    korvo::ui::TableView* mTableView = nullptr;
    QLabel* invalidControllerIDImage = nullptr;
    QLabel* invalidNoteIDImage = nullptr;
    QLabel* invalidPatchIDImage = nullptr;
    QLabel* invalidRangeImage = nullptr;
    QLabel* warningImage = nullptr;
    QLabel* warningMessage = nullptr;

    // Event types of the editor's pop-up: titles at indexes 0-4, each item's tag
    // its tab plus one.
    static constexpr int kEventTypeCount = 5;
    static const char* const kEventTypeTitles[kEventTypeCount];
    static const int kEventTypeTags[kEventTypeCount];
    static constexpr int kNoneTab = 3;
    // Named controllers of the controller pop-up ("Other" carries tag 0).
    struct NamedController {
        const char* title;
        int number;
    };
    static const NamedController kNamedControllers[5];

private:
    static void eventListenerProc(void* refCon, void* object, const korvo::au::UnitEvent& event,
                                  std::uint64_t hostTime, float value);
    static void parameterListenerProc(void* refCon, void* object, const korvo::au::ParameterAddress& parameter,
                                      float value);

    const AUParamInfo* paramInfoForScope(std::uint32_t scope) const;
    std::vector<const AUParamInfo*> paramInfoLists() const;
    std::uint32_t elementCount(std::uint32_t scope) const;
    void addParamToTable(const AUParamInfo* info, const std::vector<Mapping>& records);
    bool readMappings(std::vector<Mapping>& records, bool report) const;
    void addListeners();
    void removeListeners();
    void parameterChanged(const korvo::au::ParameterAddress& parameter);
    void synchronizeUIWithParameterValues();

    // Editor.
    void matchBoxInfoWithMap();
    void setNoBoxInfo();
    void clearRange();
    void setMapRange(const MIDIMapObject& row);
    void setControllerMenuItem(const MIDIMapObject& row);
    void setNoteMenuItem(const MIDIMapObject& row);
    void setEventType(const MIDIMapObject& row);
    void setBoxTitle(const MIDIMapObject& row);
    void showRowMapping(const MIDIMapObject& row);
    void selectEventTab(int tab);

    void setAddingButtons();
    void setRemovingButtons();
    void setModifyMapButton(bool flag);
    void setReadyHotMap();
    void setDoneHotMap();
    void modificationDetect();
    bool eventTypeChosen() const;

    void hideWarnings();
    void showWarning(QLabel* mark, const char* text);
    void hideWarning(QLabel* mark);
    bool channelAndSubRangeValid();
    bool addSelectionsValid();
    MIDIMapChoice currentChoice() const;

    bool doHotMap();
    void cancelHotMap();
    bool selectedIsCurrentMapping() const;
    void reloadTable();

    std::vector<std::shared_ptr<MIDIMapObject>> mParameterMaps;
    std::string lastColumn;
    MIDIMapObject::Comparison columnSortSelector = nullptr;
    bool mSortDescending = false;
    bool modifying = false;
    std::unique_ptr<AUParamInfo> mGlobalParamInfo;
    std::unique_ptr<AUParamInfo> mInputParamInfo;
    std::unique_ptr<AUParamInfo> mOutputParamInfo;
    std::unique_ptr<AUParamInfo> mPartParamInfo;
    AudioUnit mAU = nullptr; // not owned
    std::unique_ptr<korvo::au::EventListener> mEventListener;
    std::unique_ptr<korvo::au::ParameterListener> mParameterListener;
    std::vector<korvo::au::ParameterAddress> mListenedParameters;
    bool mImplementsMIDIMap = false;
    std::int64_t mTag = 0;
    std::int64_t hotMapPreviousState = 0;
    std::unique_ptr<korvo::app::Timer> mHotMapWatch; // while a learn is pending
    std::int64_t selectedRow = 0;
    MIDIMapObject* mSelectedMap = nullptr; // one of mParameterMaps
    std::uint32_t selectedID = 0;
    std::uint32_t selectedScope = 0;
    std::uint32_t selectedElement = 0;
};
