/*
 * Picks the concrete controller class for a kind of secondary window and gives the caller
 * ownership of a new instance on each call; only the transport window also receives the
 * application controller.
 */
#include "Sources/ApplicationClasses/SecondaryWindows.h"

#include "Sources/ApplicationClasses/KRVMidiMappingController.h"
#include "Sources/ApplicationClasses/LoadWindowController.h"
#include "Sources/ApplicationClasses/TransportWindowController.h"

namespace korvo::shell {

std::unique_ptr<SecondaryWindowController> makeSecondaryWindow(SecondaryWindowController::Kind kind,
                                                               TrackDocument& document, AppController& owner)
{
    switch (kind) {
    case SecondaryWindowController::Kind::load: return std::make_unique<LoadWindowController>(document);
    case SecondaryWindowController::Kind::transport:
        return std::make_unique<TransportWindowController>(document, &owner);
    case SecondaryWindowController::Kind::midiMappings: return std::make_unique<KRVMidiMappingController>(document);
    }
    // Reached only if kind holds none of the three values above.
    return nullptr;
}

} // namespace korvo::shell
