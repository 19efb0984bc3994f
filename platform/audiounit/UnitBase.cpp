#include "platform/audiounit/UnitBase.h"

namespace korvo::au {

struct UnitBase::Impl {};

UnitBase::UnitBase(const ComponentDescription& description, std::uint32_t, std::uint32_t)
    : Unit(description), impl_(std::make_unique<Impl>())
{
}
UnitBase::~UnitBase() = default;
Status UnitBase::getPropertyInfo(PropertyID, Scope, Element, std::uint32_t*, bool*) { return status::invalidProperty; }
Status UnitBase::getProperty(PropertyID, Scope, Element, void*, std::uint32_t*) { return status::invalidProperty; }
Status UnitBase::setProperty(PropertyID, Scope, Element, const void*, std::uint32_t) { return status::invalidProperty; }
Status UnitBase::getParameter(ParameterID, Scope, Element, Float32&) { return status::invalidParameter; }
Status UnitBase::setParameter(ParameterID, Scope, Element, Float32, std::uint32_t) { return status::invalidParameter; }
Status UnitBase::initialize() { return status::generalFailure; }
Status UnitBase::uninitialize() { return status::ok; }
Status UnitBase::reset(Scope, Element) { return status::ok; }
bool UnitBase::isInitialized() const { return false; }
Status UnitBase::midiEvent(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return status::invalidProperty; }
Status UnitBase::sysEx(std::span<const std::uint8_t>) { return status::invalidProperty; }
std::uint32_t UnitBase::elementCount(Scope) const { return 0; }
StreamDescription UnitBase::format(Scope, Element) const { return {}; }
std::uint32_t UnitBase::maxFramesPerSlice() const { return defaultMaxFrames; }
void UnitBase::setDefaultFormat(const StreamDescription&) {}
void UnitBase::setSupportedNumChannels(std::vector<ChannelInfo>) {}
void UnitBase::setScopeDynamic(Scope, std::uint32_t) {}
void UnitBase::setSupportedLayoutTags(Scope, std::vector<ChannelLayoutTag>) {}
void UnitBase::setBypassable(bool) {}
void UnitBase::setAcceptsMIDI(bool) {}
void UnitBase::enableParameterMIDIMappings() {}
void UnitBase::setMIDIOutputNames(std::vector<std::string>) {}
void UnitBase::setHasCustomView(bool) {}
void UnitBase::addParameter(ParameterID, Scope, ParameterDef, std::uint32_t) {}
void UnitBase::setElementName(Scope, Element, std::string) {}
void UnitBase::setLatency(Float64) {}
void UnitBase::setTailTime(Float64) {}
Float32 UnitBase::parameterValue(ParameterID, Scope, Element) const noexcept { return 0; }
Status UnitBase::createKernel(const Configuration&, std::unique_ptr<Kernel>& kernel)
{
    kernel.reset();
    return status::ok;
}
Status UnitBase::validateFormat(Scope, Element, const StreamDescription&) const { return status::ok; }
Status UnitBase::stringFromValue(ParameterID, const Float32*, std::string&) const { return status::invalidProperty; }
Status UnitBase::valueFromString(ParameterID, std::string_view, Float32&) const { return status::invalidProperty; }
void UnitBase::setAllowsZeroChannels(Scope, bool) {}
Status UnitBase::renderOutput(RenderFlags&, const TimeStamp&, Element, std::uint32_t, BufferList&)
{
    return status::uninitialized;
}

} // namespace korvo::au
