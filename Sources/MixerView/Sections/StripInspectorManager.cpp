/*
 * Keeps one replaceable factory in a function-local static, constructed on first use, and calls it
 * for each manager asked for.
 */
#include "Sources/MixerView/Sections/StripInspectorManager.h"

namespace {

StripInspectorManagerFactory& installed()
{
    static StripInspectorManagerFactory factory;
    return factory;
}

} // namespace

void setStripInspectorManagerFactory(StripInspectorManagerFactory factory)
{
    installed() = std::move(factory);
}

std::shared_ptr<StripInspectorManager> makeStripInspectorManager()
{
    return installed() ? installed()() : nullptr;
}
