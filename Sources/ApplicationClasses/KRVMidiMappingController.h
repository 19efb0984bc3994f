#pragma once
// A document's MIDI mappings window: every MIDI mapping of its strips,
// outputs and transport clock, one row each (which source and message drive
// which action). Selecting a row highlights the mapped control in the
// console; the user removes a mapping, switches a mute, solo, output or
// start/stop mapping between toggling and following the message's value, and
// cancels a MIDI learn in progress ("Cancel Mapping").
//
// Rows are read for each MIDI source in the engine's list: the strips of the
// input buses, then of the send buses (events 1, 2, 3, 4, 5, 6, 1000, 10000,
// then 1001... and 10001... for the further outputs), the outputs (1, 3, 5,
// 7 per output) and the transport (8 to 12).
//
// Removing or switching a mapping marks the document changed (the mappings
// are saved with it). A row whose source is no longer known is left as it is
// with a log line; a switch the engine refuses keeps the old mapping.
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/AppController.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/OutlineView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CAEMIDIController;
class CAESession;
class CAEffectStrip;
class QLabel;
class QPushButton;
class Track;

namespace korvo::shell {

class KRVMidiMappingController : public SecondaryWindowController,
                                 public ui::TableDataSource,
                                 public ui::OutlineDelegate {
public:
    struct Row {
        std::string mapping;    // the title
        std::string source;     // the source's display name
        std::string controller; // "Control", "Pitch", ...
        std::string data;       // "Volume", "-", "64"
        std::optional<bool> type; // switchable rows: true follows the value, false toggles
        std::int32_t controllerID = 0;
        std::uint32_t eventID = 0;
        std::uint8_t status = 0;
        std::uint16_t control = 0;
        Track* track = nullptr; // strip and output rows
        bool transport = false;  // transport rows (the document's)
    };

    explicit KRVMidiMappingController(TrackDocument& owner);
    ~KRVMidiMappingController() override;

    static constexpr const char* windowNibName() { return "KRVMidiMappingEditor"; }
    const ui::ActionTable* actionTable() const override;

    ui::TableView* mappingTable = nullptr;
    QLabel* titleText = nullptr;
    QLabel* descriptionLabel = nullptr;
    QPushButton* removeMappingButton = nullptr;

    void awakeFromInterfaceFile() override;
    void priv_getMappings();
    const std::vector<Row>& mappings() const { return mMidiMappings; }

    void removeMapping(const ui::Sender& sender = {});
    void handleBeginHotMap() override;
    void handleEndHotMap();
    void handleTrackRemoval(const Track* track);
    void handleDocumentNameChanged(const std::string& name) override;
    bool isLearning() const { return learning_; }

    // Whether an event can switch between value and toggle (3, 4, 5, 6, 9, 10, 1000 and above).
    static bool canToggleEvent(std::uint32_t eventID);
    // The other form of a switchable event (3 and 5, 4 and 6, 9 and 10, 1000 + n and 10000 + n).
    static std::uint32_t otherForm(std::uint32_t eventID);
    // "Control", "Pitch", ... of a status byte; the data text of a message.
    static std::string controllerText(std::uint8_t status);
    static std::string dataText(std::uint8_t status, std::uint16_t data1);

    // --- table
    int numberOfRows() override { return int(mMidiMappings.size()); }
    QVariant objectValue(const std::string& column, int row) override;
    void setObjectValue(const QVariant& value, const std::string& column, int row) override;
    bool shouldEdit(const std::string& column, ui::Item item) override;
    ui::CellType cellType(const std::string& column, ui::Item item) override;
    void selectionDidChange() override;
    int selectedRow() const { return selectedRow_; }

private:
    // Where a row's mapping lives: its source's controller, and a strip or a
    // session output (-1 for the transport).
    struct Target {
        CAEMIDIController* controller = nullptr;
        CAESession* session = nullptr;
        std::int32_t output = -1;
        CAEffectStrip* strip = nullptr;
        bool onSession = false;
    };
    Target targetOf(const Row& row) const;
    // Removes the row's mapping from the engine; the status (or -1 when its source is unknown).
    std::int32_t unmap(const Row& row) const;
    // `replace`: as the engine's MapStripEvent and MapSessionEvent.
    std::int32_t map(const Row& row, std::uint32_t eventID, bool replace = true) const;
    void highlight(int row, bool on);
    void markDocumentChanged();

    std::vector<Row> mMidiMappings;
    int selectedRow_ = -1;
    bool learning_ = false;
    std::vector<app::NotificationCenter::Observation> observations_;
};

} // namespace korvo::shell
