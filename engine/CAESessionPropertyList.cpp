// The session's property-list form and the per-unit state dictionary.

#include "engine/CAESession.h"

#include <algorithm>

using korvo::Status;
namespace core = korvo::core;

Status CAESession::Save(core::Ref<core::MutableDictionary>& out)
{
    out = nullptr;
    return -4;
}

Status CAESession::CreateFromDictionary(const core::Value*, CAESession** out, const core::String*)
{
    (void)out;
    return -4;
}

Status CAESession::Restore(const core::Value*)
{
    return -4;
}

Status CAESession::SaveAUState(const CAAudioUnit&, core::Ref<core::MutableDictionary>& out, bool)
{
    out = core::MutableDictionary::create();
    return -4;
}

Status CAESession::RestoreAUState(const CAAudioUnit&, const core::Value*)
{
    return -4;
}

void CAESession::AddUsedController(CAEMIDIController* controller)
{
    if (controller && std::find(mUsedControllers.begin(), mUsedControllers.end(), controller) == mUsedControllers.end())
        mUsedControllers.push_back(controller);
}
