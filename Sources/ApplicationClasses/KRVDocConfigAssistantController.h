#pragma once
// The new-document configuration assistant: a window of three pages in which
// the user sets up a new document before it is made (page 1 its outputs,
// page 2 its audio inputs, page 3 the device and the device channels they lie
// on), with a drawer of the saved document configurations, which can be
// applied (double click, or Apply), saved under a name, renamed and removed.
// Done (page 3) stores the device profiles in the application's device
// manager and tells the owner, which then opens an untitled document on them.
//
// The application controller runs it as its ConfigurationAssistant, in a
// polled modal session: poll() answers -1002 while it runs, -1000 once Done
// finished it, -1001 when the window was closed otherwise (or cancel()).
//
//   KRVDocConfigAssistantController assistant;   // page 1: one output "Stereo 1", no input
//   assistant.begin(appController);
//   while (assistant.poll() == ui::modalResponse::cont) ...
//   assistant.end();
//
// Saved configurations: no two take the same name. Saving under a name in use
// asks whether to replace that configuration (the new one goes to the end of
// the list); renaming to a name in use is refused with a message. Removing
// acts on the selected row. The row of the configuration last applied is
// drawn bold; a configuration whose device is gone is refused with a message
// and leaves what the user edited in place, no row bold.
//
// What other windows share with it is here too: the pop-up of the saved
// document configurations, filled the same way wherever one is offered (the
// document preferences, the assistant).
//
//   KRVDocConfigAssistantController::configureConfigPopup(popup, list);
//   // without a list (null): one item "None Defined" and the pop-up
//   // disabled; else "None", a separator and one item per configuration
//   // (its "name" as title, the configuration dictionary as represented
//   // object), the pop-up enabled and the default configuration selected
//   // (the last one of that name), else "None". Entries that are no
//   // dictionary or have no name get no item.
//   KRVDocConfigAssistantController::configureConfigPopup(popup);
//   // the same with the stored configurations
//   // (AppDeviceManager::getDefaultDocumentConfigurations).
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/Model/DataObjects/TrackConfigurationProfile.h"
#include "platform/core/Value.h"
#include "platform/ui/Modal.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvo::ui {
class Drawer;
class PopUpButton;
class TabView;
class View;
} // namespace korvo::ui

namespace korvo::shell {

class KRVDocConfigAssistantView;
class KRVDocConfigDeviceView;
class KRVDocConfigInputView;
class KRVDocConfigOutputView;

class KRVDocConfigAssistantController : public ui::WindowController,
                                        public ConfigurationAssistant,
                                        private ui::TableDataSource,
                                        private ui::OutlineDelegate {
public:
    static constexpr const char* kConfigColumn = "name";

    KRVDocConfigAssistantController();
    ~KRVDocConfigAssistantController() override;

    static constexpr const char* windowNibName() { return "DocConfigAssistant"; }

    // --- the session the application controller runs
    void begin(AppController& owner) override;
    int poll() override;
    void end() override;
    // Closes the window as its close box does (the session ends with -1001).
    void cancel();

    // --- pages
    void setFirstPage();
    void setPage(std::int64_t page);
    void nextPage(const ui::Sender& sender);
    void previousPage(const ui::Sender& sender);
    // Grows or shrinks the window so that the pane gets this size, keeping
    // its lower left corner while the window stays on the screen that way.
    void resizeWindowForViewSize(core::Size size);
    std::int64_t page() const { return currentPage; }
    KRVDocConfigAssistantView* currentPageView() const { return currentView; }

    TrackConfigurationProfile& inputProfile() { return *inputProfile_; }
    TrackConfigurationProfile& outputProfile() { return *outputProfile_; }
    std::shared_ptr<AudioDeviceProfile> inputDeviceProfile() const;
    std::shared_ptr<AudioDeviceProfile> outputDeviceProfile() const;
    void setOwner(AppController* owner) { itsOwner = owner; }

    // --- saved configurations
    void showConfigurations(const ui::Sender& sender);
    void addConfig(const ui::Sender& sender);
    void doSaveOK(const ui::Sender& sender);
    void doSaveCancel(const ui::Sender& sender);
    void savePanelSheetDidEnd(int returnCode);
    void removeConfig(const ui::Sender& sender);
    void applyConfig(const ui::Sender& sender);
    void renameConfig(const ui::Sender& sender);
    std::int64_t currentProfileIndex() const { return currentProfileIndex_; }

    // --- finishing
    void doOK(const ui::Sender& sender);
    void handleOK();
    // The answer of an alert sheet the device page began; `context` is the
    // tab view of the overlap alert, null for the microphone alert.
    void alertDidEnd(int returnCode, ui::TabView* context);
    void windowWillClose() override;
    int modalResponseCode() const { return modalResponseCode_; }

    const ui::ActionTable* actionTable() const override;

    static void configureConfigPopup(ui::PopUpButton& popup, const core::Array* configList);
    static void configureConfigPopup(ui::PopUpButton& popup);
    // The configuration dictionary of the pop-up's selected item (null for "None").
    static const core::Dictionary* selectedConfiguration(const ui::PopUpButton& popup);

    // Outlets.
    QPushButton* nextButton = nullptr;
    QPushButton* backButton = nullptr;
    ui::View* viewPane = nullptr;
    KRVDocConfigOutputView* outputView = nullptr;
    KRVDocConfigInputView* inputView = nullptr;
    KRVDocConfigDeviceView* deviceView = nullptr;
    QLabel* configurationLabel = nullptr;
    QPushButton* showConfigsButton = nullptr;
    ui::TableView* configTable = nullptr;
    ui::Drawer* configurationDrawer = nullptr;
    QPushButton* addConfigButton = nullptr;
    QPushButton* removeConfigButton = nullptr;
    QPushButton* renameConfigButton = nullptr;
    QPushButton* createDocWithConfigButton = nullptr;
    ui::Window* savePanel = nullptr;
    QLineEdit* saveConfigNameField = nullptr;
    QPushButton* saveOKButton = nullptr;
    QPushButton* saveCancelButton = nullptr;
    ui::View* buttonBand = nullptr;

private:
    friend class KRVDocConfigAssistantView;

    void windowDidLoad() override;
    void layoutContent();
    void placeCurrentView();
    void updateConfigButtons();
    // The row of the saved configuration of that name (-1 when none).
    static std::int64_t rowOfConfigurationNamed(const std::string& name, std::int64_t except = -1);

    // Table.
    int numberOfRows() override;
    QVariant objectValue(const std::string& column, int row) override;
    void setObjectValue(const QVariant& value, const std::string& column, int row) override;
    std::optional<QFont> font(const std::string& column, ui::Item item) override;
    void selectionDidChange() override { updateConfigButtons(); }

    std::int64_t currentPage = 0;
    std::int64_t currentProfileIndex_ = -1;
    KRVDocConfigAssistantView* currentView = nullptr; // not owned
    std::unique_ptr<TrackConfigurationProfile> inputProfile_;
    std::unique_ptr<TrackConfigurationProfile> outputProfile_;
    AppController* itsOwner = nullptr; // not owned
    int modalResponseCode_ = ui::modalResponse::abort;
    std::unique_ptr<ui::ModalSession> session_;
    std::unique_ptr<ui::Drawer> drawer_;
    std::unique_ptr<ui::Window> savePanelOwned_;
};

} // namespace korvo::shell
