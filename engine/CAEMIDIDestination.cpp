#include "engine/CAEMIDIDestination.h"

using korvo::Status;
namespace status = korvo::status;
namespace midi = korvo::midi;

CAEMIDIDestination::CAEMIDIDestination(std::string_view name, const CAAudioUnit& instrument, CAESession* session,
                                       bool)
    : mInstrument(instrument), mSession(session), mQueue(std::make_unique<Queue>())
{
    if (name.empty())
        throw Status(status::badArgument);
    mHeldEvents.reserve(kHeldEventCapacity);
}

CAEMIDIDestination::~CAEMIDIDestination() = default;

void CAEMIDIDestination::SetEnabled(bool) {}
void CAEMIDIDestination::SetThruParams(const midi::ThruParams*) {}
void CAEMIDIDestination::ChangeSettings(const midi::ThruParams*, bool) {}
void CAEMIDIDestination::ThruPacketList(const midi::PacketList*, CAEMIDIController*) {}
void CAEMIDIDestination::QueueEvent(CAEMIDIController*, std::uint8_t, std::uint8_t, std::uint8_t) {}
void CAEMIDIDestination::SendSysEx(const std::uint8_t*, std::uint32_t) {}
void CAEMIDIDestination::DeliverEvents(std::uint32_t) {}
void CAEMIDIDestination::DeliverEvents(std::uint64_t, std::uint64_t, double, std::uint32_t) {}
std::uint32_t CAEMIDIDestination::FrameOffset(std::uint64_t, std::uint64_t, std::uint64_t, double, std::uint32_t)
{
    return 0;
}
void CAEMIDIDestination::ReadProc(const midi::PacketList&, void*) {}
Status CAEMIDIDestination::RenderNotify(void*, korvo::au::RenderFlags*, const korvo::TimeStamp*, korvo::au::Element,
                                        std::uint32_t, korvo::BufferList*)
{
    return status::ok;
}

AUEmitter::AUEmitter(CAEMIDIDestination* destination, CAEMIDIController* source)
    : mDestination(destination), mSource(source)
{
}
AUEmitter::~AUEmitter() = default;
void AUEmitter::EmitPacketList(const midi::PacketList*) {}

std::int32_t ApplyMIDITransform(const midi::ThruParams&, midi::TransformType, std::int16_t, std::int32_t value, bool)
{
    return value;
}

void CAEMIDIDestinationReadProc(const midi::PacketList& list, void* refCon) { CAEMIDIDestination::ReadProc(list, refCon); }
Status CAEMIDIDestinationRenderNotify(void* refCon, korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                                      korvo::au::Element bus, std::uint32_t frames, korvo::BufferList* data)
{
    return CAEMIDIDestination::RenderNotify(refCon, flags, timeStamp, bus, frames, data);
}
