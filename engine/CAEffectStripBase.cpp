#include "engine/CAEffectStripBase.h"

#include "engine/CAESession.h"

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;

CAEffectStripBase::CAEffectStripBase(CAESession* session, const CAAudioUnit& head, std::uint32_t headElement)
    : mSession(session), mHead(head), mHeadElement(headElement)
{
}

CAEffectStripBase::CAEffectStripBase(CAESession* session) : mSession(session) {}

CAEffectStripBase::~CAEffectStripBase() = default;

void CAEffectStripBase::PrintExtra(FILE* file) const { std::fprintf(file, "\n"); }

Status CAEffectStripBase::ApplySoundState()
{
    return mHead.SetParameter(au::parameter::matrixEnable, au::Scope::output, mHeadElement,
                              IsSounding() ? 1.0f : 0.0f);
}

void CAEffectStripBase::SetTail(const CAAudioUnit& unit, std::uint32_t element)
{
    mTail = unit;
    mTailElement = element;
}

Status CAEffectStripBase::GetTail(CAAudioUnit* unit, std::uint32_t* element) const
{
    if (!mTail.IsValid())
        return status::generalFailure;
    if (unit)
        *unit = mTail;
    if (element)
        *element = mTailElement;
    return status::ok;
}

Status CAEffectStripBase::GetHead(CAAudioUnit* unit, std::uint32_t* element) const
{
    if (!mHead.IsValid())
        return status::generalFailure;
    if (unit)
        *unit = mHead;
    if (element)
        *element = mHeadElement;
    return status::ok;
}

void CAEffectStripBase::DisconnectInput()
{
    if (!mInserts.empty())
        mSession->DisconnectNodeInput(mInserts.front(), 0);
    else if (mTailElement != kNoElement)
        mSession->DisconnectNodeInput(mTail, mTailElement);
}

CAAudioUnit* CAEffectStripBase::GetInsert(std::uint32_t index)
{
    return index < mInserts.size() ? &mInserts[index] : nullptr;
}

Status CAEffectStripBase::RemoveAllInserts(bool reconfigure) { return status::ok; }

namespace {
constexpr Status kUnimplemented = -4;
}

Status CAEffectStripBase::SetHead(const CAAudioUnit&, std::uint32_t) { return kUnimplemented; }
Status CAEffectStripBase::SetHeadElement(std::uint32_t) { return kUnimplemented; }
Status CAEffectStripBase::SetTailElement(std::uint32_t) { return kUnimplemented; }
Status CAEffectStripBase::GetSourceNumberChannels(std::uint32_t* channels) const
{
    return mHead.GetNumberChannels(au::Scope::output, mHeadElement, channels);
}
Status CAEffectStripBase::InsertEffect(std::uint32_t, const CAComponent&, std::uint32_t, std::uint32_t)
{
    return kUnimplemented;
}
Status CAEffectStripBase::InsertEffect(std::uint32_t, const CAComponent&, std::uint32_t) { return kUnimplemented; }
Status CAEffectStripBase::InsertEffect(std::uint32_t, const CAComponent&, const korvo::ChannelLayout*,
                                       const korvo::ChannelLayout*, std::uint32_t, std::uint32_t)
{
    return kUnimplemented;
}
Status CAEffectStripBase::InsertEffect(std::uint32_t, const CAComponent&, std::uint32_t, const korvo::ChannelLayout*,
                                       std::uint32_t)
{
    return kUnimplemented;
}
Status CAEffectStripBase::InsertEffect(std::uint32_t, const CAComponent&, const korvo::ChannelLayout*, std::uint32_t,
                                       std::uint32_t)
{
    return kUnimplemented;
}
Status CAEffectStripBase::ReplaceInsert(std::uint32_t, const CAComponent&) { return kUnimplemented; }
Status CAEffectStripBase::RemoveInsert(std::uint32_t) { return kUnimplemented; }
Status CAEffectStripBase::CanRemoveInsert(std::uint32_t) const { return kUnimplemented; }
Status CAEffectStripBase::MoveInsert(std::uint32_t, std::uint32_t) { return kUnimplemented; }
const CAAudioUnit* CAEffectStripBase::GetInsert(std::uint32_t index) const
{
    return index < mInserts.size() ? &mInserts[index] : nullptr;
}
std::int32_t CAEffectStripBase::FindInsert(const CAAudioUnit& unit) const
{
    for (std::size_t i = 0; i < mInserts.size(); ++i)
        if (mInserts[i] == unit)
            return std::int32_t(i);
    return -1;
}
Status CAEffectStripBase::ResetInserts() { return kUnimplemented; }
bool CAEffectStripBase::HasSameInserts(const CAEffectStripBase&) const { return false; }
Status CAEffectStripBase::CanSetNumberChannels(std::uint32_t) const { return kUnimplemented; }
Status CAEffectStripBase::SetNumberChannels(std::uint32_t, bool) { return kUnimplemented; }
bool CAEffectStripBase::UpdateLayouts() { return false; }
void CAEffectStripBase::UpdateStripLatency() {}
void CAEffectStripBase::SetName(korvo::core::String* name) { mName = korvo::core::Ref<korvo::core::String>::retain(name); }
void CAEffectStripBase::SetUserData(korvo::core::MutableDictionary* userData)
{
    mUserData = korvo::core::Ref<korvo::core::MutableDictionary>::retain(userData);
}
void CAEffectStripBase::ReportSoundingToMIDI(bool) {}

void CAEffectStripBase::Print(FILE* file) const
{
    std::fprintf(file, "EffectStrip:%p ", static_cast<const void*>(this));
    PrintExtra(file);
    if (mLatency)
        std::fprintf(file, "    Latency: %d Samples\n", int(mLatency));
    std::fprintf(file, "# Effects: %d\n", int(mInserts.size()));
    for (const CAAudioUnit& insert : mInserts)
        mSession->PrintNode(insert, file, true);
}

Status CAEffectStripBase::Save(korvo::core::Ref<korvo::core::MutableDictionary>& out, bool auStripForm) const
{
    out = korvo::core::MutableDictionary::create();
    return status::ok;
}

Status CAEffectStripBase::Restore(const korvo::core::Value* dictionary, bool auStripForm)
{
    return korvo::core::valueCast<korvo::core::Dictionary>(dictionary) ? status::ok : status::generalFailure;
}
