/*
 * Holds a non-owning pointer to the installed services and falls back to a built-in object while
 * it is null.
 */
#include "Sources/Model/Document/ApplicationServices.h"

#include "Sources/Model/DataObjects/KRVColorManager.h"

#include <utility>

namespace {

class DefaultServices final : public ApplicationServices {
public:
    KRVColorManager& sharedColorManager() override { return KRVColorManager::shared(); }
};

ApplicationServices* gInstalled = nullptr;

} // namespace

ApplicationServices& ApplicationServices::current()
{
    static DefaultServices defaults;
    return gInstalled ? *gInstalled : defaults;
}

ApplicationServices* ApplicationServices::install(ApplicationServices* services)
{
    // Passing the returned pointer back later restores the earlier state.
    return std::exchange(gInstalled, services);
}
