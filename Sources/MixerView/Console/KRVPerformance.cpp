/*
 * Keeps three membership lists, for output columns, send buses and input buses, and answers
 * questions by position or by identity. Output tracks are turned into column numbers through a
 * callback that fetches the output bus on every call, so no track or output bus is held here. Send
 * and input buses share the static list helpers, which compare addresses and store a weak pointer
 * beside each. The general bus calls sort a bus by its dynamic type, change the matching list and
 * then post a notification.
 */
#include "Sources/MixerView/Console/KRVPerformance.h"

#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Value.h"

#include <algorithm>
#include <cstdint>

std::shared_ptr<KRVPerformance> KRVPerformance::initWithDocument(TrackDocument* document, std::string name)
{
    // The lambda keeps the raw document pointer and asks for the first output bus at each use, so
    // a replaced output bus is picked up, and the document must outlive the performance.
    return std::make_shared<KRVPerformance>(
        [document]() -> Bus* { return document ? document->firstMasterBus() : nullptr; }, std::move(name));
}

KRVPerformance::KRVPerformance(std::function<Bus*()> outputBus, std::string name)
    : mName(std::move(name)), mOutputBus(std::move(outputBus))
{
}

// --- output columns

void KRVPerformance::addOutputTrack(const Track* track)
{
    const Bus* outputs = mOutputBus ? mOutputBus() : nullptr;
    // A missing output bus or null track becomes -1, which the next test refuses together with
    // columns already listed, so the list holds no negatives and no duplicates.
    const std::int64_t column = outputs && track ? outputs->columnOfTrack(track) : -1;
    if (column < 0 || std::find(mActiveOutputs.begin(), mActiveOutputs.end(), column) != mActiveOutputs.end())
        return;
    mActiveOutputs.push_back(column);
}

void KRVPerformance::removeOutputTrack(const Track* track)
{
    const Bus* outputs = mOutputBus ? mOutputBus() : nullptr;
    if (!outputs || !track)
        return;
    // Erases by value; the list holds no negative column, so a negative answer for an unknown
    // track removes nothing.
    std::erase(mActiveOutputs, outputs->columnOfTrack(track));
}

std::shared_ptr<Track> KRVPerformance::outputAtIndex(std::int64_t index) const
{
    const Bus* outputs = mOutputBus ? mOutputBus() : nullptr;
    if (!outputs || index < 0 || index >= numOutputTracks())
        return nullptr;
    // The index is a position in the list, not a column: with stored columns 3 and 1, index 0
    // gives the track now in column 3.
    return outputs->trackAtIndex(mActiveOutputs[std::size_t(index)]);
}

bool KRVPerformance::isOutputTrackInPerformance(const Track* track) const
{
    const Bus* outputs = mOutputBus ? mOutputBus() : nullptr;
    if (!outputs || !track)
        return false;
    const std::int64_t column = outputs->columnOfTrack(track);
    return column >= 0 && std::find(mActiveOutputs.begin(), mActiveOutputs.end(), column) != mActiveOutputs.end();
}

// --- bus lists

bool KRVPerformance::holds(const std::vector<Member>& list, const Bus* bus)
{
    // Only addresses are compared and nothing is dereferenced, so a member whose bus has gone can
    // still be tested.
    return bus && std::any_of(list.begin(), list.end(), [&](const Member& m) { return m.identity == bus; });
}

void KRVPerformance::add(std::vector<Member>& list, Bus* bus)
{
    if (bus && !holds(list, bus))
        list.push_back({bus, bus->weak_from_this()});
}

void KRVPerformance::remove(std::vector<Member>& list, const Bus* bus)
{
    std::erase_if(list, [&](const Member& m) { return m.identity == bus; });
}

void KRVPerformance::addSendBus(SendBus* bus) { add(mActiveSends, bus); }
void KRVPerformance::removeSendBus(SendBus* bus) { remove(mActiveSends, bus); }
bool KRVPerformance::isSendBusInPerformance(const SendBus* bus) const { return holds(mActiveSends, bus); }

std::shared_ptr<SendBus> KRVPerformance::sendBusAtIndex(std::int64_t index) const
{
    if (index < 0 || index >= numSendBuses())
        return nullptr;
    // The downcast holds because only addSendBus fills this list. A bus that has gone still counts
    // in numSendBuses, so a valid index can answer null.
    return std::static_pointer_cast<SendBus>(mActiveSends[std::size_t(index)].bus.lock());
}

void KRVPerformance::addInputBus(InputBus* bus)
{
    // The input list is made on first use; until then the count is 0 and the other input methods
    // treat it as empty.
    if (!mActiveInputs)
        mActiveInputs = std::make_unique<std::vector<Member>>();
    add(*mActiveInputs, bus);
}

void KRVPerformance::removeInputBus(InputBus* bus)
{
    if (mActiveInputs)
        remove(*mActiveInputs, bus);
}

bool KRVPerformance::isInputBusInPerformance(const InputBus* bus) const
{
    return mActiveInputs && holds(*mActiveInputs, bus);
}

std::shared_ptr<InputBus> KRVPerformance::inputBusAtIndex(std::int64_t index) const
{
    if (index < 0 || index >= numInputBuses())
        return nullptr;
    return std::static_pointer_cast<InputBus>((*mActiveInputs)[std::size_t(index)].bus.lock());
}

// --- any bus

void KRVPerformance::post(const char* name, const Bus* bus) const
{
    auto info = korvo::core::MutableDictionary::create();
    info->set("Bus", korvo::core::Number::fromSInt64(std::int64_t(reinterpret_cast<std::uintptr_t>(bus))));
    korvo::app::NotificationCenter::defaultCenter().post(name, this, info);
}

void KRVPerformance::addBus(Bus* bus)
{
    if (!bus)
        return;
    if (auto* input = dynamic_cast<InputBus*>(bus))
        addInputBus(input);
    else if (auto* send = dynamic_cast<SendBus*>(bus))
        addSendBus(send);
    // Posted after the list has changed, so an observer that asks the performance sees the new
    // membership.
    post(kBusAddedToPerformanceNotification, bus);
}

void KRVPerformance::removeBus(Bus* bus)
{
    if (!bus)
        return;
    if (auto* input = dynamic_cast<InputBus*>(bus))
        removeInputBus(input);
    else if (auto* send = dynamic_cast<SendBus*>(bus))
        removeSendBus(send);
    post(kBusRemovedFromPerformanceNotification, bus);
}

bool KRVPerformance::isBusInPerformance(const Bus* bus) const
{
    // A null bus fails both casts and gives false, as does a bus of another kind, even after
    // addBus has announced it.
    if (const auto* input = dynamic_cast<const InputBus*>(bus))
        return isInputBusInPerformance(input);
    if (const auto* send = dynamic_cast<const SendBus*>(bus))
        return isSendBusInPerformance(send);
    return false;
}
