#pragma once
// The send-bus sheet: the name, colour and channel count (mono or stereo) of a
// send bus, for adding a new bus or editing one. The sheet only collects the
// values and refuses a name that another send bus of the document already
// has; its caller reads busName, busColor and numChannels in its did-end
// handler when the sheet ended with 1 (OK) and applies them.
//
// The colour well shows the bus's colour as the bus shows it over the window
// background (the colour manager's blended form): confirmed untouched, it
// hands that very colour back, which the colour manager takes as "no colour
// chosen", so the bus keeps following the colour scheme.
//
//   editor.displayDataForBus(*bus);
//   editor.setIsEditing(true);                     // "Edit Bus..."
//   ui::beginSheet(*editor.window(), documentWindow, [&](int code) {
//       editor.window()->orderOut();
//       if (code == ui::sheetResponse::ok) apply(editor.busName(), editor.busColor(), editor.numChannels());
//   });
//
// One controller is kept per caller and reused for every sheet it shows.
//
// Threads. Main thread.

#include "platform/ui/WindowController.h"

#include "platform/core/Color.h"

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class InputBusDocument;
class SendBus;

namespace korvo::ui {
class ColorWell;
class PopUpButton;
} // namespace korvo::ui

class SendEditorController : public korvo::ui::WindowController {
public:
    SendEditorController();
    ~SendEditorController() override;

    // Fills the sheet from the bus (loading the window when needed).
    void displayDataForBus(SendBus& bus);
    // The same for the bus of a bus view.
    template <class BusView>
    void displayDataForView(BusView& view)
    {
        displayDataForBus(*view.sendBus());
    }
    // Heading "Edit Bus..." (YES) or "Add Bus..." (NO).
    void setIsEditing(bool editing);

    // OK: a changed name that another send bus of the document has is refused
    // with an alert on the sheet (the old name goes back into the field and
    // the sheet stays open); otherwise the sheet ends with 1.
    void okPressed(const korvo::ui::Sender& sender);
    // Ends the sheet with 0.
    void cancelPressed(const korvo::ui::Sender& sender);
    void chooseChannels(const korvo::ui::Sender&) {}

    std::string busName() const;
    // The colour well's colour (exactly the colour it was filled with while
    // the user has not changed it).
    korvo::core::Color busColor() const;
    // 1 for the first item, 2 for the second; the bus's own count when no item
    // is chosen (a bus of more than two channels has none to show).
    std::int64_t numChannels() const;

    const korvo::ui::ActionTable* actionTable() const override;
    static constexpr const char* windowNibName() { return "SendBusEditor"; }

    // Outlets (set by the interface file).
    QLabel* title = nullptr;
    QLineEdit* sendBusNameText = nullptr;
    korvo::ui::PopUpButton* channelsPopup = nullptr;
    korvo::ui::ColorWell* colorWell = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    InputBusDocument* doc = nullptr; // not owned
    std::string originalName;
    std::int64_t originalChannels = 0;
};
