#pragma once
// The MIDI source pop-up that every editor choosing the MIDI input of an
// instrument or a music effect shows. Filling it gives, in order:
//
//   index  title                  tag  represented object                      enabled
//   0      "None"                 100  none (an empty std::any)                yes
//   1      separator
//   2      "Any MIDI Controller"  110  a new "Any" MidiEndpointProfile         yes
//   3      separator              (only when there are MIDI sources)
//   4...   one item per source         the source's MidiEndpointProfile        while the source is online
//
// and selects the item of the given endpoint (the last source with it wins),
// else "Any MIDI Controller" with select-any, else "None". Without sources
// "None" stays selected whatever the select-any flag says. The pop-up's items
// are not auto-enabled; the pop-up itself is enabled. Titles come from the
// inspector's strings table.
//
//   MIDIEndpointPopup::updateMidiEndpointPopup(*popup, bus.endpoint(), bus.endpointIsAny());
//   ... later, the choice:
//   MIDIEndpointPopup::profileOfSelectedItem(*popup);     // null for "None"
//   popup->selectedItem()->tag();                         // 100, 110, or 0 for a source
//
// Threads. Main thread.

#include "Sources/Model/DataObjects/SourceProfiles.h"

#include <memory>
#include <vector>

namespace korvo::ui {
class PopUpButton;
}

class MIDIEndpointPopup {
public:
    static constexpr int kNoneItemTag = 100;
    static constexpr int kAnyItemTag = 110;
    // Index of the first source's item.
    static constexpr int kFirstSourceIndex = 4;

    using Sources = std::vector<std::shared_ptr<MidiEndpointProfile>>;

    // Refills the pop-up from the present MIDI sources
    // (AppDeviceManager::availableMIDIEndpoints) and selects (see above).
    static void updateMidiEndpointPopup(korvo::ui::PopUpButton& popup, MIDIEndpointRef endpoint, bool selectAny);
    // The same from a given list of sources, in its order.
    static void fillMidiEndpointPopup(korvo::ui::PopUpButton& popup, const Sources& sources,
                                      MIDIEndpointRef endpoint, bool selectAny);

    // The profile an item stands for: null for "None" and for items without one.
    static std::shared_ptr<MidiEndpointProfile> profileOfItemAtIndex(const korvo::ui::PopUpButton& popup, int index);
    static std::shared_ptr<MidiEndpointProfile> profileOfSelectedItem(const korvo::ui::PopUpButton& popup);

    // The editors' finish after a fill or a choice: "None" shows the warning
    // image, and the tool tip says what the choice means.
    static void markNoneAndSetToolTip(korvo::ui::PopUpButton& popup);
};
