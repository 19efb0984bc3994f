/*
 * Builds instrument sources and, on a restore, hands a saved instrument's MIDI state and then its
 * audio inputs back to the source; either key may be absent.
 */
#include "engine/CAESynthManager.h"

#include "engine/CAEMIDIAU.h"
#include "engine/CAESynthSource.h"

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;

CAESynthManager::~CAESynthManager() = default;

CAEAUSource* CAESynthManager::NewSource(const CAAudioUnit& unit) { return new CAESynthSource(mSession, unit); }

Status CAESynthManager::RestoreSourceExtra(CAEAUSource* source, const core::Dictionary* dict)
{
    CAESynthSource* synth = AsSynthSource(source);
    if (!synth || !dict)
        return status::generalFailure;
    if (const core::Value* midi = dict->get("midi")) {
        const core::Dictionary* midiDict = core::valueCast<core::Dictionary>(midi);
        if (!midiDict)
            return status::generalFailure;
        // An instrument without a MIDI input skips its saved MIDI state, so its audio inputs are
        // still restored.
        if (CAEMIDIAU* input = synth->GetMIDIInput())
            if (Status s = input->Restore(midiDict); s != status::ok)
                return s;
    }
    if (const core::Value* inputs = dict->get("inputs"))
        return synth->RestoreInputs(inputs);
    return status::ok;
}
