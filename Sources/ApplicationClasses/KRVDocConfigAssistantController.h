#pragma once
// The new-document configuration assistant. What other windows share with it
// is here: the pop-up of the saved document configurations, filled the same
// way wherever one is offered (the document preferences, the assistant).
//
//   KRVDocConfigAssistantController::configureConfigPopup(popup, list);
//   // without a list (null): one item "None Defined" and the pop-up
//   // disabled; else "None", a separator and one item per configuration
//   // (its "name" as title, the configuration dictionary as represented
//   // object), the pop-up enabled and the default configuration selected
//   // (the last one of that name), else "None". Entries that are no
//   // dictionary or have no name get no item.
//   KRVDocConfigAssistantController::configureConfigPopup(popup);
//   // the same with the stored configurations
//   // (AppDeviceManager::getDefaultDocumentConfigurations).
//
// Threads. Main thread.

#include "platform/core/Value.h"

namespace korvo::ui {
class PopUpButton;
}

namespace korvo::shell {

class KRVDocConfigAssistantController {
public:
    static void configureConfigPopup(ui::PopUpButton& popup, const core::Array* configList);
    static void configureConfigPopup(ui::PopUpButton& popup);
    // The configuration dictionary of the pop-up's selected item (null for "None").
    static const core::Dictionary* selectedConfiguration(const ui::PopUpButton& popup);
};

} // namespace korvo::shell
