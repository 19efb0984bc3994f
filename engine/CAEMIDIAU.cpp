#include "engine/CAEMIDIAU.h"

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;
namespace midi = korvo::midi;

CAEMIDIAU::CAEMIDIAU(CAESession* session, const CAAudioUnit& instrument)
    : mUnit(instrument), mDestination("instrument", instrument, session)
{
}
CAEMIDIAU::~CAEMIDIAU() = default;

const midi::ThruParams* CAEMIDIAU::GetThruParams() const { return nullptr; }
Status CAEMIDIAU::SetActive(bool) { return -4; }
Status CAEMIDIAU::SetMIDISource(CAEMIDIController*) { return -4; }
Status CAEMIDIAU::SetAnyMIDISource(bool) { return -4; }
Status CAEMIDIAU::SetThruParams(const midi::ThruParams*, core::String*) { return -4; }
Status CAEMIDIAU::SetThruParams(std::span<const std::byte>, core::String*) { return -4; }
Status CAEMIDIAU::Save(CAESession*, core::Ref<core::MutableDictionary>&) const { return -4; }
Status CAEMIDIAU::Restore(const core::Dictionary*) { return -4; }
void CAEMIDIAU::Print(FILE*) const {}
Status CAEMIDIAU::ConnectToController(bool, CAEMIDIController*) { return -4; }
Status CAEMIDIAU::ReconnectToController(CAEMIDIController*) { return -4; }

core::Ref<core::Data> CopyMIDIThruParamsToStoredForm(std::span<const std::uint8_t>) { return nullptr; }
core::Ref<core::Data> CopyMIDIThruParamsFromStoredForm(std::span<const std::uint8_t>) { return nullptr; }
