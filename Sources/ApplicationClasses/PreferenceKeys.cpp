/*
 * Builds the dictionary of default settings and hands it to the user defaults; createDefaults
 * makes a new one through registeredDefaults at each call and keeps nothing itself.
 */
#include "Sources/ApplicationClasses/PreferenceKeys.h"

#include "platform/ui/Events.h"

namespace korvo::shell::prefs {

core::Ref<core::Dictionary> registeredDefaults()
{
    // Each call makes a new string, so no two keys share an object.
    auto yes = [] { return core::String::create("YES"); };
    auto no = [] { return core::String::create("NO"); };
    auto d = core::MutableDictionary::create();
    d->set(kCreateInspectorForNewAudioUnit, yes());
    d->set(kKnobMouseTrackingStyle, core::Number::fromSInt32(2));
    d->set(kControlFineResolutionKeyModifier, core::Number::fromSInt64(ui::modifier::option));
    d->set(kMIDIHotMapKeyModifier, core::Number::fromSInt64(ui::modifier::command));
    d->set(kRecordingFormat, core::Number::fromSInt32(3));
    d->set(kMeterRefreshRate, core::Number::fromSInt32(20));
    // Stored as the plain number 7, so renumbering LaunchDocumentStyle would change the meaning of
    // values already saved.
    d->set(kLaunchDocumentStyle, core::Number::fromSInt32(kLaunchConfigurationAssistant));
    d->set(kUseCompositedCarbonWindows, yes());
    d->set(kShowCarbonGenericViewInInspectorWindow, no());
    d->set(kUsePreferredDevice, no());
    d->set(kUseThreadedLoadingOfAudioUnits, yes());
    d->set(kShowMidiMappingWindow, yes());
    d->set(kUseFloatingWindows, no());
    return d;
}

void createDefaults(app::UserDefaults& defaults)
{
    defaults.registerDefaults(*registeredDefaults());
}

} // namespace korvo::shell::prefs
