#pragma once
// The window the two add sheets share ("AddAUSourceTrack", "AddMidiTrack"):
// the unit pop-up, the colour well and (instruments) the MIDI source row at
// the top, the disclosure button with OK and Cancel in a band that keeps to
// the bottom edge, and between them the configuration area, shown only with
// the details.
//
// Threads. Main thread.

#include "platform/ui/InterfaceBuilder.h"

class AddAUSourceController;
class QProgressBar;

namespace korvo::ui {
class PopUpButton;
}

namespace addsheet {

// The instrument sheet's extra row.
struct InstrumentRow {
    korvo::ui::PopUpButton* endpointPopup = nullptr;
    QProgressBar* progressIndicator = nullptr;
};

// Builds the window and sets the owner's outlets; with `instrument` the MIDI
// source row too.
void build(korvo::ui::InterfaceLoader& file, AddAUSourceController& owner, InstrumentRow* instrument);
// Sizes the configuration area for the owner's expanded height (call before
// placing sub-editor views in it).
void fitConfigurationArea(AddAUSourceController& owner);
// Puts the band of buttons at the bottom of a content of that height.
void placeBand(AddAUSourceController& owner, double contentHeight);

} // namespace addsheet
