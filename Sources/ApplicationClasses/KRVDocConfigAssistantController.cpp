#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"

#include "Sources/Document/AppDeviceManager.h"
#include "platform/app/Localization.h"
#include "platform/ui/PopUpButton.h"

namespace korvo::shell {

namespace {
std::string localized(const char* text) { return app::localizedString(text); }
} // namespace

void KRVDocConfigAssistantController::configureConfigPopup(ui::PopUpButton& popup, const core::Array* configList)
{
    popup.removeAllItems();
    popup.setAutoenablesItems(false);
    if (!configList) {
        popup.addItem(localized("None Defined"))->setEnabled(false);
        popup.setEnabled(false);
        return;
    }
    popup.addItem(localized("None"));
    popup.addSeparator();
    const auto chosen = AppDeviceManager::nameOfDefaultConfiguration();
    int selected = 0;
    for (std::size_t i = 0; i < configList->count(); ++i) {
        const auto* entry = configList->get<core::Dictionary>(i);
        const auto* name = entry ? entry->get<core::String>("name") : nullptr;
        if (!name)
            continue;
        ui::MenuItem* item = popup.addItem(name->utf8());
        item->setRepresentedObject(core::Ref<core::Dictionary>::retain(const_cast<core::Dictionary*>(entry)));
        if (chosen && *chosen == name->utf8())
            selected = popup.numberOfItems() - 1;
    }
    popup.selectItemAtIndex(selected);
    popup.setEnabled(true);
}

void KRVDocConfigAssistantController::configureConfigPopup(ui::PopUpButton& popup)
{
    const auto configurations = AppDeviceManager::getDefaultDocumentConfigurations();
    configureConfigPopup(popup, configurations.get());
}

const core::Dictionary* KRVDocConfigAssistantController::selectedConfiguration(const ui::PopUpButton& popup)
{
    const ui::MenuItem* item = popup.selectedItem();
    const auto* entry = item ? std::any_cast<core::Ref<core::Dictionary>>(&item->representedObject()) : nullptr;
    return entry ? entry->get() : nullptr;
}

} // namespace korvo::shell
