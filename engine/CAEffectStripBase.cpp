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
