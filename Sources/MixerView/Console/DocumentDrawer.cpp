/*
 * Keeps one process-wide factory that a later call can replace, and makes each drawer through it;
 * an empty factory gives null.
 */
#include "Sources/MixerView/Console/DocumentDrawer.h"

namespace {
DocumentDrawerFactory& factory()
{
    static DocumentDrawerFactory f;
    return f;
}
} // namespace

void setDocumentDrawerFactory(DocumentDrawerFactory f) { factory() = std::move(f); }

std::unique_ptr<DocumentDrawer> makeDocumentDrawer(KRVMixerDocumentWindowController& controller)
{
    return factory() ? factory()(controller) : nullptr;
}
