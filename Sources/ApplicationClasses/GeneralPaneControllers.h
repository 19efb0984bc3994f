#pragma once
// Three panes of the preferences window:
//
//   - "general" (ControlsPaneController): how knobs follow the mouse (with a
//     sample knob to try), the modifiers of fine resolution and of MIDI
//     learn, the meter refresh rate, and disclosed developer settings;
//   - "document" (DocumentPaneController): what opens at launch, the
//     inspector for new units, the MIDI mappings window at a learn, the
//     preferred device of new documents and the default configuration;
//   - "record" (RecordingPaneController): automatic naming of recordings,
//     their folder, base name, identifier style and place, file format and
//     start delay, with an example file name.
//
// Every control writes its setting the moment it changes. A base name that
// would leave the recordings folder (one with "/" or the name "." or "..")
// is refused with a message and the stored one is kept.
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/PreferencesController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KRVLimitedPannerKnob;
class KRVPseudoViewContainerView;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

namespace korvo::ui {
class PopUpButton;
}

namespace korvo::shell {

inline constexpr const char* kPrefsSearchNetworkChangedNotification = "KRVPrefsSearchNetworkChangedNotification";
inline constexpr const char* kPrefsShowCarbonGenericViewChangedNotification =
    "KRVPrefsShowCarbonGenericViewChangedNotification";

class ControlsPaneController : public PreferencePane {
public:
    ControlsPaneController();
    ~ControlsPaneController() override;
    const ui::ActionTable* actionTable() const override;
    void buildPage(ui::View& page) override;
    double paneHeight() const override;
    void awakeFromInterfaceFile() override;

    KRVPseudoViewContainerView* knobView = nullptr;
    std::shared_ptr<KRVLimitedPannerKnob> mPanner;
    QButtonGroup* trackingButtonMatrix = nullptr; // ids 0 orbital, 1 horizontal, 2 vertical
    ui::PopUpButton* controlResModifierPopup = nullptr;
    ui::PopUpButton* midiHotMapModifierPopup = nullptr;
    ui::PopUpButton* meterRefreshRatePopup = nullptr;
    QWidget* developerSettingsBox = nullptr;
    QToolButton* devSettingsDisclosureButton = nullptr;
    QCheckBox* useThreadingCheckbox = nullptr;
    QCheckBox* searchNetworkCheckbox = nullptr;
    QCheckBox* uiUseCompositedCarbonWindows = nullptr;
    QCheckBox* uiUseFloatingWindowsCheckbox = nullptr;
    QCheckBox* showCarbonViewCheckbox = nullptr;
    QCheckBox* uiUseScrollPaneForCompositedViews = nullptr;

    void setOribitalTrackingStyle(const ui::Sender& = {});
    void setHorizontalTrackingStyle(const ui::Sender& = {});
    void setVerticalTrackingStyle(const ui::Sender& = {});
    void setControlResolutionModifier(const ui::Sender& = {});
    void setMIDIHotMapModifier(const ui::Sender& = {});
    void setMeterRefreshPopup(const ui::Sender& = {});
    void setSearchNetwork(const ui::Sender& = {});
    void setUseThreading(const ui::Sender& = {});
    void iaUseCompositedCarbonWindows(const ui::Sender& = {});
    void iaUseFloatingWindows(const ui::Sender& = {});
    void setIncludeCarbonView(const ui::Sender& = {});
    void iaPlaceCompositedViewsInScrollPane(const ui::Sender& = {}) {}
    void toggleDeveloperSettings(const ui::Sender& = {});

private:
    void setTrackingStyle(int style);
};

class DocumentPaneController : public PreferencePane {
public:
    DocumentPaneController();
    const ui::ActionTable* actionTable() const override;
    void buildPage(ui::View& page) override;
    double paneHeight() const override { return 430; }
    void prepareTab() override;

    QButtonGroup* documentStyleMatrix = nullptr; // ids: the launch styles 5 to 9
    QLineEdit* openDocumentTextField = nullptr; // shows the path; not for typing
    QPushButton* choseOpenedDocumentButton = nullptr;
    QCheckBox* createInspectorCheckbox = nullptr;
    QCheckBox* openMappingWindowCheckbox = nullptr;
    QCheckBox* openDocumentsOnDeviceCheckbox = nullptr;
    ui::PopUpButton* devicePopup = nullptr;
    ui::PopUpButton* defaultConfigPopup = nullptr;

    void setNoDocLaunchStyle(const ui::Sender& = {});
    void setOpenFileLaunchStyle(const ui::Sender& = {});
    void setDocConfigLaunchStyle(const ui::Sender& = {});
    void setCreateDefaultLaunchStyle(const ui::Sender& = {});
    void setOpenSpecificDocumentLaunchStyle(const ui::Sender& = {});
    void setCreateInspector(const ui::Sender& = {});
    void setOpenMappingWindow(const ui::Sender& = {});
    void setOpenDocumentsOnDevice(const ui::Sender& = {});
    void setPreferredDevice(const ui::Sender& = {});
    void selectDefaultConfiguration(const ui::Sender& = {});
    void chooseOpenedDocument(const ui::Sender& = {});

    // Selects the preferred device ("PreferredDeviceID"), else the system's
    // default output device; leaves the selection when neither is listed.
    static void selectPreferredDeviceInPopupButton(ui::PopUpButton& popup);

private:
    void setLaunchStyle(int style);
};

class RecordingPaneController : public PreferencePane {
public:
    RecordingPaneController();
    const ui::ActionTable* actionTable() const override;
    void buildPage(ui::View& page) override;
    double paneHeight() const override { return 336; }
    void prepareTab() override;

    QCheckBox* autoSaveButton = nullptr;
    QLineEdit* locationTextField = nullptr; // tag 0
    QPushButton* setLocationButton = nullptr;
    QLineEdit* filenameTextField = nullptr; // tag 2
    QCheckBox* useDocNameButton = nullptr;
    QRadioButton* prefixCell = nullptr; // column 0
    QRadioButton* suffixCell = nullptr; // column 1
    ui::PopUpButton* stylePopupButton = nullptr;
    ui::PopUpButton* formatPopup = nullptr;
    ui::PopUpButton* delayPopupMenu = nullptr;
    QLabel* sampleText = nullptr;
    std::optional<std::string> prevFileName;

    void toggleAutoSave(const ui::Sender& = {});
    void setLocation(const ui::Sender& = {});
    void toggleUseDocName(const ui::Sender& = {});
    void togglePrefixSuffix(const ui::Sender& = {});
    void selectStyle(const ui::Sender& = {});
    void selectFormat(const ui::Sender& = {});
    void selectDelay(const ui::Sender& = {});
    void controlTextDidEndEditing(QLineEdit* field);
    void setSampleText();

    // The file types the audio file layer writes; tests answer otherwise.
    std::function<std::optional<std::vector<std::uint32_t>>()> writableFileTypes;

    // The example name: base name, identifier style (0 counter, 1 letters,
    // 2 time, other none), prefix or suffix, format tag (below 0 and from 2
    // on CAF, 0 and 1 AIFF).
    static std::string exampleFileName(const std::string& base, int style, bool prefix, int formatTag);
    // Whether a typed base name stays a name inside the recordings folder.
    static bool isUsableBaseName(const std::string& name);
    // The format items: (title, tag), AIFF first.
    static const std::vector<std::pair<const char*, int>>& formatItems();

private:
    void enableControls(bool on);
};

} // namespace korvo::shell
