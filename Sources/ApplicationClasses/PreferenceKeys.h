#pragma once
// The shell's settings: the defaults registered at launch. The keys are the
// program's one table of them (Sources/Model/Document/UserDefaultsKeys.h), read here
// as prefs::k...
//
// The registered defaults hold booleans as the strings "YES" and "NO" and
// integers as numbers; the user defaults read both forms (UserDefaults.h).
//
// Threads. Main thread (registration happens once, while launching).

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Value.h"

namespace korvo::shell::prefs {

using namespace korvo::prefkey;

// Launch document styles as the document pane stores them.
enum LaunchDocumentStyle : int {
    kLaunchNoDocument = 5,
    kLaunchOpenPanel = 6,
    kLaunchConfigurationAssistant = 7,
    kLaunchDefaultConfiguration = 8,
    kLaunchChosenDocument = 9,
};

// The dictionary registered at launch (thirteen keys).
core::Ref<core::Dictionary> registeredDefaults();
// Registers it with the user defaults.
void createDefaults(app::UserDefaults& defaults);

} // namespace korvo::shell::prefs
