/*
 * Builds the list of MIDI sources in a pop-up and reads the choice back. Each source's profile
 * travels inside its menu item as a std::any, so the readers need no source list of their own.
 * markNoneAndSetToolTip relies on the fill having put "None" at index 0.
 */
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"

#include "Sources/AUInspector/InspectorStrings.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "platform/ui/Image.h"
#include "platform/ui/PopUpButton.h"

#include <any>

void MIDIEndpointPopup::updateMidiEndpointPopup(korvo::ui::PopUpButton& popup, MIDIEndpointRef endpoint,
                                                bool selectAny)
{
    fillMidiEndpointPopup(popup, AppDeviceManager::availableMIDIEndpoints(), endpoint, selectAny);
}

void MIDIEndpointPopup::fillMidiEndpointPopup(korvo::ui::PopUpButton& popup, const Sources& sources,
                                              MIDIEndpointRef endpoint, bool selectAny)
{
    popup.removeAllItems();
    popup.addItem(inspectorString("None"))->setTag(kNoneItemTag);
    popup.addSeparator();
    auto* any = popup.addItem(inspectorString("Any MIDI Controller"));
    any->setTag(kAnyItemTag);
    any->setRepresentedObject(MidiEndpointProfile::initWithAny());
    // Selected before the early return, so that without sources "None" is the choice.
    popup.selectItemAtIndex(0);
    popup.setAutoenablesItems(false);
    popup.setEnabled(true);
    if (sources.empty())
        return;

    popup.addSeparator();
    int selected = selectAny ? popup.indexOfItemWithTag(kAnyItemTag) : 0;
    for (const auto& source : sources) {
        if (!source)
            continue;
        auto* item = popup.addItem(source->endpointName().value_or(std::string()));
        item->setEnabled(source->isOnline());
        item->setRepresentedObject(source);
        // Runs after the select-any default is set, so a matching source overrides it. The index
        // comes from the item count because null sources are skipped and add no item.
        if (source->endpoint() == endpoint)
            selected = popup.numberOfItems() - 1;
    }
    popup.selectItemAtIndex(selected);
}

std::shared_ptr<MidiEndpointProfile> MIDIEndpointPopup::profileOfItemAtIndex(const korvo::ui::PopUpButton& popup,
                                                                             int index)
{
    const auto* item = index >= 0 && index < popup.numberOfItems() ? popup.itemAtIndex(index) : nullptr;
    if (!item)
        return nullptr;
    // The pointer form of any_cast gives null instead of throwing for an empty or differently
    // typed object. The stored type must be exactly this shared_ptr.
    const auto* profile = std::any_cast<std::shared_ptr<MidiEndpointProfile>>(&item->representedObject());
    return profile ? *profile : nullptr;
}

std::shared_ptr<MidiEndpointProfile> MIDIEndpointPopup::profileOfSelectedItem(const korvo::ui::PopUpButton& popup)
{
    return profileOfItemAtIndex(popup, popup.indexOfSelectedItem());
}

void MIDIEndpointPopup::markNoneAndSetToolTip(korvo::ui::PopUpButton& popup)
{
    // A refill removes the item together with its image, so this has to run again after each fill.
    if (popup.numberOfItems() > 0)
        popup.itemAtIndex(0)->setImage(korvo::ui::Image::named("Alert"));
    const bool none = popup.indexOfSelectedItem() == 0;
    popup.setToolTip(QString::fromStdString(
        inspectorString(none ? "MIDI source set to \"None\". Change the source to receive MIDI input."
                             : "Choose the source to be used for MIDI input.")));
}
