// The strip and session actions a controller performs for its mappings, on the
// MIDI thread, and the thru of its messages to instrument inputs.

#include "engine/CAEMIDIController.h"

#include "engine/CAEffectStripBase.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"

CAEffectStripBase* CAEMIDIController::GetStripBase(CAEffectStrip*) { return nullptr; }

CAESession* CAEMIDIController::GetStripSession(CAEffectStrip* strip)
{
    CAEffectStripBase* base = GetStripBase(strip);
    return base ? base->GetSession() : nullptr;
}

void CAEMIDIController::PerformStripAction(CAEffectStrip*, std::uint32_t, double) {}

void CAEMIDIController::PerformSessionAction(CAESession* session, std::uint32_t action, std::int32_t output,
                                             double value)
{
    if (!session)
        return;
    CAESessionOutput* out = session->GetSessionOutput();
    std::uint32_t code = 0;
    switch (action) {
    case CAEMIDIAction::kOutputVolume:
        if (!out)
            return;
        out->SetVolume(std::uint32_t(output), float(value * value * 2.0));
        code = action;
        break;
    case CAEMIDIAction::kOutputMute:
        if (!out)
            return;
        out->SetMute(std::uint32_t(output), int(value + 0.5) != 0);
        code = action;
        break;
    case CAEMIDIAction::kOutputToggleMute:
        if (!out)
            return;
        out->SetMute(std::uint32_t(output), !out->IsMuted(std::uint32_t(output)));
        code = action;
        break;
    case CAEMIDIAction::kOutputRecord:
        code = action;
        break;
    default:
        return;
    }
    if (CAEMIDIActionCallback callback = session->GetMIDIActionCallback())
        callback(session->GetMIDIActionRefCon(), session, nullptr, code, std::uint32_t(output));
}

void CAEMIDIController::ThruToDestination(CAEMIDIDestination*, const MIDIPacketList&) {}
