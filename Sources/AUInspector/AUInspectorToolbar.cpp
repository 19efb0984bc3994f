// The inspector's toolbar: the track and unit pop-ups, the bypass button and
// the toolbar's colour.
#include "Sources/AUInspector/AUInspector.h"

#include "Sources/AUInspector/InspectorStrings.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/utility/CAAudioUnit.h"
#include "engine/utility/CAComponent.h"
#include "platform/audiounit/Unit.h"
#include "platform/ui/Window.h"

namespace ui = korvo::ui;
namespace au = korvo::au;

namespace {

// The unit's name: its unit name, else its full component name, else empty.
std::string unitName(const CAAudioUnit& unit)
{
    // An empty unit name counts as missing and falls through to the component name, while an empty
    // component name is returned as it is.
    CAComponent component(unit.GetAudioUnit());
    component.LoadNames();
    if (const auto* name = component.GetAUName(); name && !name->utf8().empty())
        return name->utf8();
    if (const auto* name = component.GetCompName())
        return name->utf8();
    return {};
}

} // namespace

// True only for an input track whose unit is a music device or a generator. populateAUPopup relies
// on that: after a true result it casts the track to InputTrack and uses its unit without testing
// again. A null track gives false.
bool AUInspector::isSourceShownFirst(const Track* track)
{
    const auto* input = dynamic_cast<const InputTrack*>(track);
    const CAAudioUnit* source = input ? input->getAURef() : nullptr;
    if (!source || !source->GetAudioUnit())
        return false;
    const auto type = source->GetAudioUnit()->description().type;
    return type == au::componentType::musicDevice || type == au::componentType::generator;
}

// Rows run through the input, send and master buses in that order, one for each track. Without an
// owning document only the tracks of mOwningBus are listed.
void AUInspector::populateBusTrackPopup()
{
    if (!mTBITrackView)
        return;
    mTBITrackView->removeAllItems();
    std::vector<Bus*> buses;
    if (const TrackDocument* document = owningDocument()) {
        const DocumentData& data = document->data();
        for (const auto& bus : data.inputBuses())
            buses.push_back(bus.get());
        for (const auto& bus : data.sendBuses())
            buses.push_back(bus.get());
        for (const auto& bus : data.masterBuses())
            buses.push_back(bus.get());
    } else if (mOwningBus) {
        buses.push_back(mOwningBus);
    }
    for (Bus* bus : buses)
        for (const auto& track : bus->tracks()) {
            std::string title = track->name().value_or(std::string());
            // The bus name is put in front only where it helps. With two tracks in bus "Drums",
            // track "Kick" reads "Drums: Kick" and a track named "Drums" stays "Drums"; in a bus
            // with a single track, "Kick" stays "Kick".
            if (!bus->name().empty() && bus->numTracks() > 1 && bus->name() != title)
                title = bus->name() + ": " + title;
            ui::MenuItem* item = mTBITrackView->addItem(title);
            // iaTrackPopUpChanged gets this back with an any_cast to Track*, so the stored type
            // must stay exactly that. The item does not own the track.
            item->setRepresentedObject(track.get());
            if (track.get() == mCurrentTrack)
                mTBITrackView->selectItem(item);
        }
    // Fitted after the selection is made, because the width follows the title shown.
    privFitPopup(*mTBITrackView, kTrackPopupWidths.first, kTrackPopupWidths.second, false);
    privPopulateWindowTitle();
}

// The list holds the source unit first, if there is one to show, then a separator when effects
// follow, then the insert effects in slot order. privSelectedAudioUnit turns a row back into a
// unit by position alone, so the two must change together.
void AUInspector::populateAUPopup()
{
    if (!mTBIEffectView)
        return;
    mTBIEffectView->removeAllItems();
    const std::int64_t n = mCurrentTrack ? mCurrentTrack->insertEffectsCount() : 0;
    synchronizeToolbarColor();
    mAUListHasEffectsOnly = true;
    if (isSourceShownFirst(mCurrentTrack)) {
        mAUListHasEffectsOnly = false;
        const CAAudioUnit* source = static_cast<const InputTrack*>(mCurrentTrack)->getAURef();
        ui::MenuItem* item = mTBIEffectView->addItem(unitName(*source));
        if (source->GetAudioUnit() == mCurrentAU)
            mTBIEffectView->selectItem(item);
    }
    if (n > 0) {
        if (!mAUListHasEffectsOnly)
            mTBIEffectView->addSeparator();
        for (std::int64_t i = 0; i < n; ++i) {
            // Slots named alike are told apart by trailing spaces.
            std::string title = mCurrentTrack->insertEffectNameAtIndex(i).value_or(std::string());
            // Two slots called "EQ" become "EQ" and "EQ ". The source's row is searched too, so an
            // effect named like the source also gets a space.
            while (mTBIEffectView->itemWithTitle(title))
                title += " ";
            ui::MenuItem* item = mTBIEffectView->addItem(title);
            const CAAudioUnit* unit = mCurrentTrack->insertEffectAtIndex(i);
            if (unit && unit->GetAudioUnit() && unit->GetAudioUnit() == mCurrentAU)
                mTBIEffectView->selectItem(item);
        }
    }
    // The separator is not a unit. A source with two effects makes four rows and three units; a
    // source alone has no separator, so nothing is taken off.
    const int units = mTBIEffectView->numberOfItems() - (mAUListHasEffectsOnly || n == 0 ? 0 : 1);
    mTBIEffectView->setEnabled(units > 0);
    privPopulateWindowTitle();
}

// Maps the selected row to its unit by the layout populateAUPopup made. With a source shown, row 0
// is the source, row 1 the separator and row 3 insert effect 1; with effects only, row 1 is insert
// effect 1. The result is null without a selection.
const CAAudioUnit* AUInspector::privSelectedAudioUnit() const
{
    if (!mTBIEffectView || !mCurrentTrack)
        return nullptr;
    const int k = mTBIEffectView->indexOfSelectedItem();
    if (k < 0)
        return nullptr;
    if (!mAUListHasEffectsOnly) {
        if (k == 0) {
            const auto* input = dynamic_cast<const InputTrack*>(mCurrentTrack);
            return input ? input->getAURef() : nullptr;
        }
        if (k == 1)
            return nullptr;
        return mCurrentTrack->insertEffectAtIndex(k - 2);
    }
    return mCurrentTrack->insertEffectAtIndex(k);
}

// The button is usable only if the unit has a bypass property and lets it be written. Otherwise it
// is shown off and disabled.
void AUInspector::populateBypassEffectButton()
{
    if (!mTBIBypassView)
        return;
    bool enabled = false;
    if (mCurrentAU) {
        bool writable = false;
        enabled = mCurrentAU->getPropertyInfo(au::property::bypassEffect, au::Scope::global, 0, nullptr, &writable)
                      == korvo::status::ok
                  && writable;
        if (enabled) {
            std::uint32_t value = 0;
            // If the value cannot be read, the button is disabled but keeps the state it showed.
            if (mCurrentAU->get(au::property::bypassEffect, au::Scope::global, 0, value) != korvo::status::ok) {
                mTBIBypassView->setEnabled(false);
                return;
            }
            mTBIBypassView->cell().setState(value == 1 ? 1 : 0);
        }
    }
    if (!enabled)
        mTBIBypassView->cell().setState(0);
    mTBIBypassView->setEnabled(enabled);
    mTBIBypassView->update();
}

// Writes the button's state to the unit, then reads the unit back, so a refused change makes the
// button return to what the unit really has.
void AUInspector::iaBypassEffectChanged(const ui::Sender&)
{
    if (!mCurrentAU)
        return;
    const std::uint32_t value = mTBIBypassView->cell().state() == 1 ? 1 : 0;
    const korvo::Status set = mCurrentAU->set(au::property::bypassEffect, au::Scope::global, 0, value);
    populateBypassEffectButton();
    // Announced only when the unit took the change.
    if (set == korvo::status::ok)
        korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kBypassEffectChanged, mCurrentTrack);
}

void AUInspector::synchronizeToolbarColor()
{
    if (!mToolbar || !mCurrentTrack)
        return;
    const korvo::core::Color color = mCurrentTrack->color();
    // An unchanged colour is not set again, which spares the window a repaint; populateAUPopup
    // comes through here on each rebuild.
    if (mToolbar->color() && *mToolbar->color() == color)
        return;
    mToolbar->setColor(color);
    if (mInspectorWindow)
        mInspectorWindow->update();
}

// Tells the pop-ups apart by address, so one button serves one case. The preset pop-up only has
// its show or hide state brought up to date here.
void AUInspector::popUpButtonNeedsUpdate(NSPopUpButtonWithDelegate& button)
{
    if (&button == mTBIEffectView)
        populateAUPopup();
    else if (&button == mTBITrackView)
        populateBusTrackPopup();
    else if (&button == mTBIPresetView)
        privSynchronizeHideShowPreset();
}

// The pointer form of any_cast gives null for a row holding something else, and the choice is then
// ignored. Track and bus are set before populateAUPopup, which lists the effects of mCurrentTrack,
// and the new list must stand before a unit is read from it.
void AUInspector::iaTrackPopUpChanged(const ui::Sender&)
{
    ui::MenuItem* item = mTBITrackView ? mTBITrackView->selectedItem() : nullptr;
    Track* const* chosen = item ? std::any_cast<Track*>(&item->representedObject()) : nullptr;
    if (!chosen || !*chosen)
        return;
    mCurrentTrack = *chosen;
    mOwningBus = mCurrentTrack->ownerBus();
    populateAUPopup();
    iaEffectPopUpChanged({});
}

// The sender is not used, so the track pop-up and the effect update handler can call this with an
// empty one.
void AUInspector::iaEffectPopUpChanged(const ui::Sender&)
{
    // Without a unit in the list: the empty inspector.
    setCurrentTrack(mCurrentTrack, privSelectedAudioUnit(), std::nullopt);
}
