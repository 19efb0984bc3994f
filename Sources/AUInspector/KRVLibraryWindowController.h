#pragma once
// The strip library window: a floating window with the strip browser
// (AUStripManager), buttons that show the selected strip's folder in the file
// viewer and its information (StripInspectorController), and the sheet that
// names a strip dropped onto the empty part of the list and chooses its domain
// (cell tagged 0: the user's, 1: the local one). The application controller
// makes it on first use and shows or closes it with its toggle command.
//
//   KRVLibraryWindowController library;
//   library.showWindow();
//   library.stripManager()->rescanFiles();
//
// The save sheet runs modally on the library window until one of its buttons
// ends it; the answer is kept in one flag shared by every library window.
//
// Threads. Main thread.

#include "Sources/AUInspector/AUStripManager.h"
#include "platform/ui/WindowController.h"

#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;
class StripInspectorController;

namespace korvo::ui {
class View;
class Window;
} // namespace korvo::ui

class KRVLibraryWindowController : public korvo::ui::WindowController, public StripSaveSheetOwner {
public:
    KRVLibraryWindowController();
    ~KRVLibraryWindowController() override;

    static constexpr const char* windowNibName() { return "LibraryWindow"; }
    static constexpr int kUserDomainTag = 0;
    static constexpr int kLocalDomainTag = 1;

    AUStripManager* stripManager() const { return mStripManager; }
    StripInspectorController* stripInspector();

    // Actions.
    void showStripInFinder(const korvo::ui::Sender& sender);
    void showStripInfo(const korvo::ui::Sender& sender);
    void rescanAUStrips(const korvo::ui::Sender& sender);
    void saveStrip(const korvo::ui::Sender& sender);
    void cancelSave(const korvo::ui::Sender& sender);
    void toggleStripType(const korvo::ui::Sender&) {}
    const korvo::ui::ActionTable* actionTable() const override;

    // StripSaveSheetOwner.
    std::optional<Answer> saveStripSheetWithName(const std::string& name, bool inLocal) override;
    void libraryManagerSelectionChanged() override;

    std::string saveSheetStripName() const;
    bool saveSheetIsLocal() const;

    // Outlets (set by the interface file).
    korvo::ui::View* stripScrollView = nullptr;
    QPushButton* showStripsButton = nullptr;
    QPushButton* stripInfoButton = nullptr;
    korvo::ui::Window* saveStripWindow = nullptr; // owned by the loaded interface
    QLineEdit* saveStripNameField = nullptr;
    QRadioButton* saveStripUserCell = nullptr;  // tag 0
    QRadioButton* saveStripLocalCell = nullptr; // tag 1
    QPushButton* saveStripButton = nullptr;
    QPushButton* cancelSaveButton = nullptr;

    void windowDidLoad() override;

private:
    AUStripManager* mStripManager = nullptr; // a child of the window
    std::unique_ptr<StripInspectorController> mStripInspector;
};
