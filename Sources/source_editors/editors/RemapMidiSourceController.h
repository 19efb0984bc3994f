#pragma once
// The dialog shown while a document is opened whose MIDI sources the system
// cannot find: one row per MIDI source the document stores (its name, or
// "Unknown" without one) with a pop-up of the sources present now ("None",
// then each source by name; a source present under the stored name is
// preselected). Open hands the choices back; Cancel makes the reader give up
// opening the document.
//
//   RemapMidiSourceController dialog;
//   dialog.remapSourceList({"Keys", std::nullopt});
//   if (ui::runModal(*dialog.window()) == ui::modalResponse::stop)
//       for (const auto& profile : *dialog.remappedSourceList()) ...   // endpoint 0: none
//
// The table is the controller's own data source: rows, the stored name
// (column "old") and the chosen pop-up index (column "new", the only one that
// can be edited).
//
// Threads. Main thread.

#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "platform/ui/WindowController.h"

#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace korvo::ui {
class PopUpButton;
}

class RemapMidiSourceController : public korvo::ui::WindowController {
public:
    RemapMidiSourceController();
    ~RemapMidiSourceController() override;

    // The document's stored sources (a name each, when it has one), all of
    // them; the present sources are read now.
    void remapSourceList(std::vector<std::optional<std::string>> storedNames);
    // The same with the sources to offer given.
    void remapSourceList(std::vector<std::optional<std::string>> storedNames,
                         std::vector<std::shared_ptr<MidiEndpointProfile>> present);
    // One profile per stored source in order (endpoint 0 for "None"); nothing after Cancel.
    std::optional<std::vector<std::shared_ptr<MidiEndpointProfile>>> remappedSourceList() const;

    // Stop the modal loop with -1000 (open) or -1001 (cancel, forgetting the choices).
    void cmdOpenAndRemap(const korvo::ui::Sender& sender);
    void cmdCancel(const korvo::ui::Sender& sender);
    void chooseSource(const korvo::ui::Sender& sender);
    const korvo::ui::ActionTable* actionTable() const override;

    // --- the table's data source
    int numberOfRowsInTableView() const;
    // "new": the row's pop-up index; "old": the stored name or "Unknown".
    QVariant objectValue(const std::string& column, int row) const;
    void setObjectValue(const QVariant& value, const std::string& column, int row);
    bool shouldEditTableColumn(const std::string& column, int) const { return column == "new"; }

    // The pop-up menu's titles: "None", then (with sources) a separator and each source.
    std::vector<std::string> menuTitles() const;
    korvo::ui::PopUpButton* popupOfRow(int row) const;

    static constexpr const char* windowNibName() { return "RemapMidiDialog"; }

    // Outlets.
    QWidget* remapTableView = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    QPushButton* openButton = nullptr;

private:
    void rebuildRows();

    std::vector<std::optional<std::string>> oldSourceList;
    std::vector<std::shared_ptr<MidiEndpointProfile>> newSourceList;
    std::optional<std::vector<int>> currentMappings;
    std::vector<korvo::ui::PopUpButton*> rowPopups;
};
