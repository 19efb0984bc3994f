// The strip and session actions a controller performs for its mappings, on the
// MIDI thread, and the thru of its messages to instrument inputs.
//
// The strip setters called here are safe off the main thread: they store the
// request in atomics and leave any reshaping of the strip to the main run loop.

#include "engine/CAEMIDIController.h"

#include "engine/CAEClock.h"
#include "engine/CAEMIDIDestination.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEffectStrip.h"
#include "engine/FaderLaw.h"

namespace {

// The half is added so that the cut to int rounds: 0.5 becomes int(1.0) and is on, 0.49 becomes
// int(0.99) and is off.
bool IsOn(double x) { return int(x + 0.5) != 0; }

// Called after an action has been carried out, on the same thread. Session actions pass a null
// strip. Without a session or a callback nothing is reported.
void Report(CAESession* session, CAEffectStripBase* strip, std::uint32_t code, std::uint32_t index)
{
    if (!session)
        return;
    if (CAEMIDIActionCallback callback = session->GetMIDIActionCallback())
        callback(session->GetMIDIActionRefCon(), session, strip, code, index);
}

} // namespace

CAEffectStripBase* CAEMIDIController::GetStripBase(CAEffectStrip* strip) { return strip; }

CAESession* CAEMIDIController::GetStripSession(CAEffectStrip* strip) { return strip ? strip->GetSession() : nullptr; }

// Each handled code breaks out of the switch to reach Report; a code that matches nothing returns
// first, so the callback never hears of it.
void CAEMIDIController::PerformStripAction(CAEffectStrip* strip, std::uint32_t action, double x)
{
    if (!strip)
        return;
    std::uint32_t code = action;
    std::uint32_t index = 0;
    switch (action) {
    case CAEMIDIAction::kStripVolume:
        strip->SetVolume(float(ControllerValueToGain(x)));
        break;
    case CAEMIDIAction::kStripPan:
        // Stretches 0..1 to -1..1: 0.25 gives -0.5 and 0.5 the centre. Distance and elevation are
        // read back and passed on, so that only the position moves.
        strip->SetPanPosition(float(2.0 * x - 1.0), strip->GetPanDistance(), strip->GetPanElevation());
        break;
    case CAEMIDIAction::kStripMute:
        strip->SetMute(IsOn(x));
        break;
    case CAEMIDIAction::kStripSolo:
        strip->SetSolo(IsOn(x));
        break;
    // The toggles ignore x: each call flips the state, whatever the value.
    case CAEMIDIAction::kStripToggleMute:
        strip->SetMute(!strip->IsMuted());
        break;
    case CAEMIDIAction::kStripToggleSolo:
        strip->SetSolo(!strip->IsSoloed());
        break;
    default:
        // An output code is a base plus the output's index, so kStripOutputAssign + 3 means output
        // 3. The toggle range is tested before the plain one, which would otherwise take its
        // codes. The callback gets base and index separately.
        if (action >= CAEMIDIAction::kStripToggleOutputAssign) {
            index = action - CAEMIDIAction::kStripToggleOutputAssign;
            code = CAEMIDIAction::kStripToggleOutputAssign;
            strip->SetOutputAssignment(index, !strip->IsOutputAssigned(index));
        } else if (action >= CAEMIDIAction::kStripOutputAssign) {
            index = action - CAEMIDIAction::kStripOutputAssign;
            code = CAEMIDIAction::kStripOutputAssign;
            strip->SetOutputAssignment(index, IsOn(x));
        } else {
            return; // 0 and 7-999: nothing
        }
        break;
    }
    Report(strip->GetSession(), strip, code, index);
}

void CAEMIDIController::PerformSessionAction(CAESession* session, std::uint32_t action, std::int32_t output,
                                             double x)
{
    if (!session)
        return;
    const auto bus = std::uint32_t(output);
    CAESessionOutput* out = session->GetSessionOutput();
    CAEClock* clock = session->GetClock();
    switch (action) {
    case CAEMIDIAction::kOutputVolume:
        if (!out)
            return;
        out->SetVolume(bus, float(ControllerValueToGain(x)));
        break;
    case CAEMIDIAction::kOutputMute:
        if (!out)
            return;
        out->SetMute(bus, IsOn(x));
        break;
    case CAEMIDIAction::kOutputToggleMute:
        if (!out)
            return;
        out->SetMute(bus, !out->IsMuted(bus));
        break;
    // Changes nothing here, but the break still leads to Report, so the callback learns of the
    // action.
    case CAEMIDIAction::kOutputRecord:
        break;
    case CAEMIDIAction::kTempo: {
        if (!clock)
            return;
        // Linear between the clock's limits: with limits of 40 and 240, x = 0.5 gives 140.
        const float lo = float(clock->GetMinimumTempo());
        const float hi = float(clock->GetMaximumTempo());
        clock->SetTempo(double(lo + (hi - lo) * float(x)));
        break;
    }
    case CAEMIDIAction::kStartStop:
        if (!clock)
            return;
        // Only a change of state acts. A value that agrees with the clock, such as "on" while it
        // runs, returns without a report.
        if (IsOn(x) && !clock->IsRunning())
            clock->Start();
        else if (!IsOn(x) && clock->IsRunning())
            clock->Stop();
        else
            return;
        break;
    case CAEMIDIAction::kToggleTransport:
        if (!clock)
            return;
        if (clock->IsRunning())
            clock->Stop();
        else
            clock->Start();
        break;
    case CAEMIDIAction::kReturnToZero:
        if (!clock)
            return;
        clock->ReturnToZero();
        break;
    case CAEMIDIAction::kTapTempo:
        if (!clock)
            return;
        clock->TapTempo();
        break;
    default:
        return;
    }
    // The output number goes along as the index for transport and tempo actions too.
    Report(session, nullptr, action, std::uint32_t(output));
}

void CAEMIDIController::ThruToDestination(CAEMIDIDestination* destination, const MIDIPacketList& list)
{
    destination->ThruPacketList(&list, this);
}
