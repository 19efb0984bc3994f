#include "engine/CAEMIDIController.h"

void CAEMIDIController::RemoveSessionEvents(CAESession*) {}
