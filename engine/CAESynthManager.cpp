#include "engine/CAESynthManager.h"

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
    if (const core::Value* inputs = dict->get("inputs"))
        return synth->RestoreInputs(inputs);
    return status::ok;
}
