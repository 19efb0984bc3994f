#pragma once
// The new-document configuration assistant. What other windows share with it
// is here: the pop-up of the saved document configurations, filled the same
// way wherever one is offered (the document preferences, the assistant).
//
//   KRVDocConfigAssistantController::configureConfigPopup(popup);
//   // without saved configurations: one disabled item "None Defined"; else
//   // "None", a separator and one item per configuration (its "name" as
//   // title, the configuration dictionary as represented object), the
//   // default configuration selected, else "None".
//
// Threads. Main thread.

#include "platform/core/Value.h"

namespace korvo::ui {
class PopUpButton;
}

namespace korvo::shell {

class KRVDocConfigAssistantController {
public:
    static void configureConfigPopup(ui::PopUpButton& popup);
    // The configuration dictionary of the pop-up's selected item (null for "None").
    static const core::Dictionary* selectedConfiguration(const ui::PopUpButton& popup);
};

} // namespace korvo::shell
