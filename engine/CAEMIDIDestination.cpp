#include "engine/CAEMIDIDestination.h"

#include "engine/CAEMIDIController.h"
#include "engine/CAESession.h"
#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using korvo::Status;
namespace status = korvo::status;
namespace midi = korvo::midi;
namespace au = korvo::au;

namespace {

using midi::ControlType;
using midi::ThruParams;
using midi::TransformType;

constexpr auto kBusyPause = std::chrono::milliseconds(1);

bool IsArithmetic(TransformType t) { return std::uint16_t(t) >= std::uint16_t(TransformType::add); }

bool NoteInRange(const ThruParams& s, std::uint8_t note)
{
    if (s.lowNote <= s.highNote)
        return s.lowNote <= note && note <= s.highNote;
    return note <= s.highNote || note >= s.lowNote;
}

bool VelocityInRange(const ThruParams& s, std::uint8_t velocity)
{
    if (s.lowVelocity < s.highVelocity)
        return s.lowVelocity <= velocity && velocity <= s.highVelocity;
    return s.lowVelocity == 0 || velocity == s.lowVelocity;
}

std::uint8_t Transform7(const ThruParams& s, const midi::ValueTransform& t, std::uint8_t value)
{
    if (!IsArithmetic(t.transform))
        return value;
    return std::uint8_t(ApplyMIDITransform(s, t.transform, t.param, value, false));
}

// What the virtual destination passes when no thru settings are set: everything.
const ThruParams& PassEverything()
{
    static const midi::ThruParamsBuffer settings;
    return settings.params();
}

bool IsFourteenBit(ControlType t)
{
    return t == ControlType::fourteenBit || t == ControlType::fourteenBitRPN || t == ControlType::fourteenBitNRPN;
}

// The destinations that have an endpoint (main thread).
std::vector<CAEMIDIDestination*>& Destinations()
{
    static std::vector<CAEMIDIDestination*> destinations;
    return destinations;
}

std::int32_t SendersGone(midi::EndpointRef endpoint)
{
    std::int32_t gone = 0;
    return midi::getProperty(endpoint, midi::IntegerProperty::sendersGone, gone) == status::ok ? gone : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Transforms

std::int32_t ApplyMIDITransform(const ThruParams& settings, TransformType type, std::int16_t param,
                                 std::int32_t value, bool fourteenBit)
{
    std::int32_t result = value;
    switch (type) {
    case TransformType::add:
        result = value + param;
        break;
    case TransformType::scale:
        result = (std::int32_t(param) * value + 2048) / 4096;
        break;
    case TransformType::minValue:
        result = std::max<std::int32_t>(value, param);
        break;
    case TransformType::maxValue:
        result = std::min<std::int32_t>(value, param);
        break;
    case TransformType::mapValue: {
        if (param < 0 || param >= std::int32_t(settings.valueMapCount))
            break;
        const std::uint8_t* map = settings.valueMaps()[std::size_t(param)].value;
        if (!fourteenBit) {
            result = map[std::clamp(value, 0, 127)];
        } else {
            const std::int32_t v = std::clamp(value, 0, 16383);
            const std::int32_t i = v / 128, frac = v % 128;
            if (v < 16256 && frac != 0)
                result = map[i] * 128 + frac * (map[i + 1] - map[i]);
            else
                result = map[i] * 128;
        }
        break;
    }
    default:
        break;
    }
    return std::clamp(result, 0, fourteenBit ? 16383 : 127);
}

// ---------------------------------------------------------------------------
// Life

CAEMIDIDestination::CAEMIDIDestination(std::string_view name, const CAAudioUnit& instrument, CAESession* session,
                                       bool createEndpoint)
    : mInstrument(instrument), mSession(session), mQueue(std::make_unique<Queue>())
{
    if (name.empty())
        throw Status(status::badArgument);
    mHeldEvents.reserve(kHeldEventCapacity);
    if (!createEndpoint)
        return;
    PassEverything(); // made here, not on the MIDI thread
    const MIDIClientRef client = GetSharedMIDIClient();
    if (client == 0)
        throw Status(midi::status::invalidClient);
    const Status err = midi::createDestination(
        client, name, [this](const midi::PacketList& list, void*) { ThruPacketList(&list, nullptr); }, mEndpoint);
    if (err != status::ok)
        throw err;
    mSendersGone = SendersGone(mEndpoint);
    Destinations().push_back(this);
}

CAEMIDIDestination::~CAEMIDIDestination()
{
    std::erase(Destinations(), this);
    SetEnabled(false);
    if (HasSettings())
        SetThruParams(nullptr);
    if (mEndpoint)
        midi::disposeEndpoint(mEndpoint); // returns once its read procedure can no longer run
    // A controller's thru may still be finishing a pass: wait for the busy flag
    // before the settings go.
    while (!TryTakeBusy())
        std::this_thread::sleep_for(kBusyPause);
    ReclaimRetired(true);
    mCurrentBlock.reset();
    ReleaseBusy();
}

// ---------------------------------------------------------------------------
// Settings (main thread)

bool CAEMIDIDestination::ChangeSettings(const ThruParams* settings, bool enabled)
{
    bool took = false;
    for (int i = 0; i < kSettingsChangeTries && !(took = TryTakeBusy()); ++i)
        std::this_thread::sleep_for(kBusyPause);
    const bool wasEnabled = mEnabled.load(std::memory_order_relaxed);
    mSettings.store(settings, std::memory_order_seq_cst);
    mEnabled.store(enabled, std::memory_order_seq_cst);
    if (took) {
        // The queue's producer is whoever holds the busy flag. Without an
        // instrument nothing was sent, so there is nothing to end.
        if (mInstrument.IsValid()) {
            // After whatever any source has queued, so that no note it ends
            // starts after its note off; nothing queued later passes it.
            std::uint64_t after = mEndedAllAt;
            for (const auto& floor : mQueueFloors)
                after = std::max(after, floor.second);
            AUEmitter emitter(this, mTimeFilter, after);
            mSentState.EmitResetMessages(&emitter);
            emitter.Flush();
            if (emitter.Queued() > 0)
                mEndedAllAt = after;
        }
        mSourceStates.clear(); // everything was ended
        if (enabled && !wasEnabled)
            mTimeFilter.Reset();
        ReleaseBusy();
    }
    if (!mNotifyInstalled)
        DrainToInstrument();
    return took;
}

void CAEMIDIDestination::SetThruParams(const ThruParams* params)
{
    std::unique_ptr<midi::ThruParamsBuffer> block;
    if (params) {
        auto copy = midi::ThruParamsBuffer::fromBytes(
            std::span<const std::byte>(reinterpret_cast<const std::byte*>(params), params->size()));
        if (copy.valid())
            block = std::make_unique<midi::ThruParamsBuffer>(std::move(copy));
    }
    if (!block && !mCurrentBlock)
        return;
    const bool took = ChangeSettings(block ? &block->params() : nullptr, IsEnabled());
    if (mCurrentBlock)
        mRetired.push_back(std::move(mCurrentBlock));
    mCurrentBlock = std::move(block);
    // With the busy flag taken after the swap, no thru pass can still hold the
    // old settings; otherwise they wait for a later chance.
    ReclaimRetired(took);
}

void CAEMIDIDestination::ReclaimRetired(bool busyHeld)
{
    if (mRetired.empty())
        return;
    if (busyHeld) {
        mRetired.clear();
        return;
    }
    if (TryTakeBusy()) {
        mRetired.clear();
        ReleaseBusy();
    }
}

void CAEMIDIDestination::SetEnabled(bool enabled)
{
    if (enabled == IsEnabled())
        return;
    au::Unit* unit = mInstrument.GetAudioUnit();
    if (enabled) {
        ChangeSettings(mSettings.load(std::memory_order_acquire), true);
        double rate = 0;
        if (mInstrument.GetSampleRate(au::Scope::output, 0, &rate) == status::ok)
            mUnitSampleRate.store(rate, std::memory_order_relaxed);
        if (unit && unit->addRenderNotify(&CAEMIDIDestination::RenderNotify, this) == status::ok)
            mNotifyInstalled = true;
    } else {
        if (unit && mNotifyInstalled) {
            unit->removeRenderNotify(&CAEMIDIDestination::RenderNotify, this);
            mNotifyInstalled = false;
        }
        // The reset messages still go to the instrument (at its next cycle).
        ChangeSettings(mSettings.load(std::memory_order_acquire), false);
    }
    ReclaimRetired(false);
}

void CAEMIDIDestination::EndWhatSoundsFrom(CAEMIDIController* source)
{
    bool took = false;
    for (int i = 0; i < kSettingsChangeTries && !(took = TryTakeBusy()); ++i)
        std::this_thread::sleep_for(kBusyPause);
    if (!took)
        return;
    auto found = mSourceStates.find(source);
    if (found != mSourceStates.end()) {
        if (mInstrument.IsValid()) {
            // Queued like the thru's own messages, and counted in what was sent
            // to the instrument, as the source's note offs would have been;
            // timed with the destination's own estimate (the source's is the
            // MIDI thread's), after what the source queued.
            class Ending final : public MIDIPacketEmitter {
            public:
                Ending(CAEMIDIDestination* destination, CAEMIDIController* source)
                    : mDestination(destination),
                      mQueue(destination, destination->mTimeFilter, destination->QueueFloor(source))
                {
                }
                void EmitPacketList(const midi::PacketList* list) override
                {
                    for (const midi::Packet& packet : *list)
                        mDestination->mSentState.ProcessMessages(packet.length, packet.data());
                    mQueue.EmitPacketList(list);
                }

            private:
                CAEMIDIDestination* mDestination;
                AUEmitter mQueue;
            } emitter(this, source);
            found->second->EmitResetMessages(&emitter);
            emitter.Flush();
        }
        mSourceStates.erase(found);
    }
    ReleaseBusy();
    if (!mNotifyInstalled)
        DrainToInstrument();
}

void CAEMIDIDestination::FollowSenders()
{
    const std::int32_t gone = SendersGone(mEndpoint);
    if (gone == mSendersGone)
        return;
    mSendersGone = gone;
    EndWhatSoundsFrom(nullptr);
}

void CAEMIDIDestination::FollowAllSenders()
{
    for (CAEMIDIDestination* destination : Destinations())
        destination->FollowSenders();
}

void CAEMIDIDestination::DrainToInstrument()
{
    for (const CAEMIDIEvent& e : mHeldEvents)
        Send(e, 0);
    mHeldEvents.clear();
    CAEMIDIEvent e;
    while (mQueue->Pop(e))
        Send(e, 0);
}

// ---------------------------------------------------------------------------
// Thru (MIDI thread)

void CAEMIDIDestination::ReadProc(const midi::PacketList& list, void* refCon)
{
    static_cast<CAEMIDIDestination*>(refCon)->ThruPacketList(&list, nullptr);
}

void CAEMIDIDestination::Emit(MIDIPacketEmitter& emitter, std::uint64_t timeStamp, std::uint32_t length,
                              const std::uint8_t* bytes)
{
    emitter.AddMessage(timeStamp, length, bytes);
    mSentState.ProcessMessages(length, bytes);
    if (mPassState)
        mPassState->ProcessMessages(length, bytes);
}

void CAEMIDIDestination::ThruPacketList(const midi::PacketList* list, CAEMIDIController* source)
{
    if (!list)
        return;
    // A settings change (main thread) holds the flag for the moment it takes
    // to publish and end what sounds: the list waits for it, since dropping it
    // would lose the notes it carries.
    while (!TryTakeBusy())
        std::this_thread::yield();
    const ThruParams* settings = mSettings.load(std::memory_order_seq_cst);
    if (!source) {
        if (mOwnInputIgnored.load(std::memory_order_acquire)) {
            ReleaseBusy();
            return;
        }
        if (!settings)
            settings = &PassEverything();
    }
    if (!settings || !mEnabled.load(std::memory_order_seq_cst)) {
        ReleaseBusy();
        return;
    }
    auto& state = mSourceStates[source];
    if (!state)
        state = std::make_unique<MIDIStreamState>(0);
    mPassState = state.get();
    AUEmitter emitter(this, source);
    for (const midi::Packet& packet : *list) {
        const std::uint8_t* end = packet.end();
        for (const std::uint8_t* m = packet.data(); m < end;) {
            const std::uint8_t s = m[0];
            if (s < 0x80 || s == 0xF0 || s == 0xF7) {
                // SysEx (or its continuation): the rest of the packet is one message.
                if (!settings->filterOutSysEx)
                    Emit(emitter, packet.timeStamp, std::uint32_t(end - m), m);
                break;
            }
            const std::uint8_t* next = MIDIPacketNextMessage(&packet, m);
            ThruMessage(*settings, m, std::uint32_t(next - m), packet.timeStamp, emitter);
            m = next;
        }
    }
    emitter.Flush();
    mPassState = nullptr;
    ReleaseBusy();
}

void CAEMIDIDestination::ThruMessage(const ThruParams& s, const std::uint8_t* m, std::uint32_t length,
                                     std::uint64_t time, MIDIPacketEmitter& emitter)
{
    const std::uint8_t status = m[0];
    if (status >= 0xF0) {
        bool pass = false;
        switch (status) {
        case 0xF1:
            pass = !s.filterOutTimeCode && length >= 2;
            break;
        case 0xF2:
            pass = !s.filterOutBeatClock && length >= 3;
            break;
        case 0xF3:
            pass = !s.filterOutBeatClock && length >= 2;
            break;
        case 0xF6:
            pass = !s.filterOutTuneRequest;
            break;
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
            pass = !s.filterOutBeatClock;
            break;
        default:
            break;
        }
        if (pass)
            Emit(emitter, time, length, m);
        return;
    }

    const std::uint8_t kind = status & 0xF0;
    const std::uint32_t needed = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    if (length < needed)
        return; // cut short
    const std::uint8_t mapped = s.channelMap[status & 0x0F];
    if (mapped > 15)
        return;
    std::uint8_t out[3] = {std::uint8_t(kind | mapped), std::uint8_t(m[1] & 0x7F),
                           std::uint8_t(needed == 3 ? m[2] & 0x7F : 0)};

    switch (kind) {
    case 0x80:
    case 0x90: {
        if (s.noteNumber.transform == TransformType::filterOut || s.velocity.transform == TransformType::filterOut)
            return;
        if (!NoteInRange(s, out[1]))
            return;
        out[1] = Transform7(s, s.noteNumber, out[1]);
        if (kind == 0x80 || out[2] == 0) {
            // A note off (or a note on of velocity 0) passes only for a note
            // that was sent.
            if (mSentState.GetChannelState(mapped).GetNoteCount(out[1]) == 0)
                return;
            out[0] = std::uint8_t(0x80 | mapped);
        } else {
            if (!VelocityInRange(s, out[2]))
                return;
            out[2] = Transform7(s, s.velocity, out[2]);
        }
        Emit(emitter, time, 3, out);
        return;
    }
    case 0xA0:
        if (s.keyPressure.transform == TransformType::filterOut || !NoteInRange(s, out[1]))
            return;
        out[2] = Transform7(s, s.keyPressure, out[2]);
        Emit(emitter, time, 3, out);
        return;
    case 0xB0:
        if (s.filterOutAllControls)
            return;
        ThruControlChange(s, m, time, emitter);
        return;
    case 0xC0:
        if (s.programChange.transform == TransformType::filterOut)
            return;
        out[1] = Transform7(s, s.programChange, out[1]);
        Emit(emitter, time, 2, out);
        return;
    case 0xD0:
        if (s.channelPressure.transform == TransformType::filterOut)
            return;
        out[1] = Transform7(s, s.channelPressure, out[1]);
        Emit(emitter, time, 2, out);
        return;
    case 0xE0: {
        if (s.pitchBend.transform == TransformType::filterOut)
            return;
        std::int32_t v = out[1] + out[2] * 128;
        if (IsArithmetic(s.pitchBend.transform))
            v = ApplyMIDITransform(s, s.pitchBend.transform, s.pitchBend.param, v, true);
        out[1] = std::uint8_t(v & 0x7F);
        out[2] = std::uint8_t(v >> 7);
        Emit(emitter, time, 3, out);
        return;
    }
    default:
        return;
    }
}

void CAEMIDIDestination::ThruControlChange(const ThruParams& s, const std::uint8_t* m, std::uint64_t time,
                                           MIDIPacketEmitter& emitter)
{
    const std::uint8_t channel = m[0] & 0x0F;
    const std::uint8_t mapped = s.channelMap[channel];
    const std::uint8_t st = std::uint8_t(0xB0 | mapped);
    const std::uint8_t controller = m[1] & 0x7F;
    const std::uint8_t data = m[2] & 0x7F;

    MIDIControlState& control = mSentState.GetChannelState(channel).GetControlState();
    std::uint16_t id = 0, value = 0;
    if (control.ProcessControlChange(controller, data, &id, &value))
        return; // a parameter select goes out again with its data entry

    const bool isParameter = id >= MIDIControlState::kRPNBase;
    const bool isRPN = isParameter && id < MIDIControlState::kNRPNBase;
    bool applied = false;
    ControlType outType = ControlType::sevenBit;
    std::uint16_t outNumber = controller;
    std::int32_t outValue = value;
    for (const midi::ControlTransform& t : s.controlTransforms()) {
        bool match = false;
        switch (t.controlType) {
        case ControlType::sevenBit:
            match = controller == t.controlNumber;
            break;
        case ControlType::fourteenBit:
            match = controller < 64 && controller % 32 == t.controlNumber;
            break;
        case ControlType::sevenBitRPN:
        case ControlType::fourteenBitRPN:
            match = isRPN && (id & 0x3FFF) == t.controlNumber;
            break;
        case ControlType::sevenBitNRPN:
        case ControlType::fourteenBitNRPN:
            match = isParameter && !isRPN && (id & 0x3FFF) == t.controlNumber;
            break;
        }
        if (!match)
            continue;
        if (t.transform == TransformType::filterOut)
            return;
        if (t.transform == TransformType::none)
            continue;
        if (!applied) {
            outType = t.controlType;
            outNumber = std::uint16_t(t.controlType == ControlType::sevenBit ? controller : t.controlNumber);
        }
        applied = true;
        if (t.transform == TransformType::mapControl) {
            outType = t.remappedControlType;
            outNumber = std::uint16_t(t.param) & 0x3FFF;
        } else {
            outValue = ApplyMIDITransform(s, t.transform, t.param, outValue, true);
        }
    }

    if (!applied) {
        if (isParameter) {
            // A data entry of a selected RPN / NRPN: the selects that it follows
            // go out again first, so that the instrument applies it to the right
            // parameter (the selects themselves are not passed on).
            const std::uint8_t msb = isRPN ? 101 : 99, lsb = isRPN ? 100 : 98;
            const std::uint8_t sel[6] = {st, msb, std::uint8_t((id >> 7) & 0x7F),
                                         st, lsb, std::uint8_t(id & 0x7F)};
            Emit(emitter, time, 6, sel);
        }
        const std::uint8_t out[3] = {st, controller, data};
        Emit(emitter, time, 3, out);
        return;
    }

    const std::uint8_t vMSB = std::uint8_t((outValue >> 7) & 0x7F), vLSB = std::uint8_t(outValue & 0x7F);
    std::uint8_t out[12];
    std::uint32_t n = 0;
    auto put = [&](std::uint8_t a, std::uint8_t b) {
        out[n++] = st;
        out[n++] = a & 0x7F;
        out[n++] = b & 0x7F;
    };
    switch (outType) {
    case ControlType::sevenBit:
    case ControlType::fourteenBit:
        put(std::uint8_t(outNumber), vMSB);
        if (outType == ControlType::fourteenBit)
            put(std::uint8_t(outNumber + 32), vLSB);
        break;
    default: {
        const bool rpn = outType == ControlType::sevenBitRPN || outType == ControlType::fourteenBitRPN;
        put(rpn ? 101 : 99, std::uint8_t(outNumber >> 7));
        put(rpn ? 100 : 98, std::uint8_t(outNumber & 0x7F));
        put(6, vMSB);
        if (IsFourteenBit(outType))
            put(38, vLSB);
        break;
    }
    }
    Emit(emitter, time, n, out);
}

// ---------------------------------------------------------------------------
// Queue (MIDI thread, or the main thread while it holds the busy flag)

std::uint64_t& CAEMIDIDestination::QueueFloor(CAEMIDIController* source)
{
    // Kept as long as the destination: sources live as long as the process.
    std::uint64_t& floor = mQueueFloors[source];
    floor = std::max(floor, mEndedAllAt);
    return floor;
}

void CAEMIDIDestination::QueueEvent(CAEMIDIController* source, std::uint8_t status, std::uint8_t data1,
                                    std::uint8_t data2)
{
    const MIDIPacketTimeFilter& filter = source ? source->GetTimeFilter() : mTimeFilter;
    std::uint64_t& floor = QueueFloor(source);
    floor = std::max(floor, filter.GetFilteredTime());
    QueueEventAt(floor, status, data1, data2);
}

void CAEMIDIDestination::QueueEventAt(std::uint64_t time, std::uint8_t status, std::uint8_t data1,
                                      std::uint8_t data2)
{
    CAEMIDIEvent* slot = mQueue->WriteSlot();
    if (!slot)
        return; // full: dropped until the render thread drains it
    slot->mTimeStamp = time;
    slot->mStatus = status;
    slot->mData1 = data1;
    slot->mData2 = data2;
    mQueue->CommitWrite();
}

void CAEMIDIDestination::SendSysEx(const std::uint8_t* bytes, std::uint32_t length)
{
    if (au::Unit* unit = mInstrument.GetAudioUnit(); unit && length > 0)
        unit->sysEx(std::span<const std::uint8_t>(bytes, length));
}

AUEmitter::AUEmitter(CAEMIDIDestination* destination, CAEMIDIController* source)
    : AUEmitter(destination, source ? source->GetTimeFilter() : destination->mTimeFilter,
                destination->QueueFloor(source))
{
}

AUEmitter::AUEmitter(CAEMIDIDestination* destination, MIDIPacketTimeFilter& filter, std::uint64_t& floor)
    : mDestination(destination), mFilter(filter), mFloor(floor)
{
}

AUEmitter::~AUEmitter() = default;

void AUEmitter::EmitPacketList(const midi::PacketList* list)
{
    // The list's packets arrived together: each counts in the estimate of the
    // source's delay, and then every message is timed with the estimate they
    // leave, so that the messages keep the order of their stamps (an estimate
    // that moved between two of them could put the later one first). The
    // estimate still moves from one list to the next and may fall: no message
    // is queued earlier than the one before it.
    const std::uint64_t now = korvo::core::hostTime();
    const auto isSysEx = [](std::uint8_t s) { return s < 0x80 || s == 0xF0 || s == 0xF7; };
    for (const midi::Packet& packet : *list)
        if (packet.length > 0 && !isSysEx(packet.data()[0]))
            mFilter.Update(packet.timeStamp, now);
    const std::uint64_t estimate = mFilter.GetEstimate();
    for (const midi::Packet& packet : *list) {
        const std::uint64_t time = (packet.timeStamp == 0 ? now : packet.timeStamp) + estimate;
        const std::uint8_t* end = packet.end();
        for (const std::uint8_t* m = packet.data(); m < end;) {
            const std::uint8_t s = m[0];
            if (isSysEx(s)) {
                mDestination->SendSysEx(m, std::uint32_t(end - m));
                break;
            }
            const std::uint8_t* next = MIDIPacketNextMessage(&packet, m);
            const std::size_t n = std::size_t(next - m);
            mFloor = std::max(mFloor, time);
            mDestination->QueueEventAt(mFloor, s, n > 1 ? m[1] : 0, n > 2 ? m[2] : 0);
            ++mQueued;
            m = next;
        }
    }
}

// ---------------------------------------------------------------------------
// Delivery (render thread)

// Placing an event inside the cycle.
//
// `now` is the render time stamp's host time: the moment the cycle's first frame
// is due at the output, one buffer period after the cycle began. A cycle
// delivers what is stamped up to its beginning (now - period); what is stamped
// later waits for a later cycle. What arrived during the period before the
// cycle began, the window (now - 2 period, now - period], keeps its place in
// that window:
//
//     offset = (time - (now - 2 period)) x rate        (rounded to a frame)
//
// so every event sounds a constant two periods after its time stamp (live
// input and events sent ahead of time alike), and a later time stamp never gets
// an earlier frame. An event from before the window (late) gets frame 0; the
// offset never passes the cycle's last frame.
std::uint32_t CAEMIDIDestination::FrameOffset(std::uint64_t time, std::uint64_t now, std::uint64_t period,
                                              double rate, std::uint32_t frames)
{
    if (frames == 0 || rate <= 0)
        return 0;
    const std::uint64_t windowStart = now > 2 * period ? now - 2 * period : 0;
    if (time <= windowStart)
        return 0;
    const double seconds = double(korvo::core::hostTimeToNanos(time - windowStart)) * 1e-9;
    const double offset = std::floor(seconds * rate + 0.5);
    if (offset >= double(frames - 1))
        return frames - 1;
    return std::uint32_t(offset);
}

void CAEMIDIDestination::Send(const CAEMIDIEvent& e, std::uint32_t offset)
{
    mInstrument.SendMIDIEvent(e.mStatus, e.mData1, e.mData2, offset);
}

void CAEMIDIDestination::PlayEvent(const CAEMIDIEvent& e, std::uint64_t now, std::uint64_t period, double rate,
                                   std::uint32_t frames)
{
    Send(e, FrameOffset(e.mTimeStamp, now, period, rate, frames));
}

void CAEMIDIDestination::DeliverEvents(std::uint64_t now, std::uint64_t period, double rate, std::uint32_t frames)
{
    // Due: stamped up to the cycle's beginning (see FrameOffset). Held events
    // that are due now first, in the order they were held.
    const std::uint64_t due = now > period ? now - period : 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < mHeldEvents.size(); ++i) {
        if (mHeldEvents[i].mTimeStamp > due)
            mHeldEvents[kept++] = mHeldEvents[i];
        else
            PlayEvent(mHeldEvents[i], now, period, rate, frames);
    }
    mHeldEvents.resize(kept);
    CAEMIDIEvent e;
    while (mQueue->Pop(e)) {
        if (e.mTimeStamp <= due) {
            PlayEvent(e, now, period, rate, frames);
            continue;
        }
        if (mHeldEvents.size() == kHeldEventCapacity) {
            // No room to wait: what waits is played at once rather than lost,
            // in the order it came and after everything due (it is stamped
            // later), so that none of it passes what its source sent before.
            for (const CAEMIDIEvent& held : mHeldEvents)
                PlayEvent(held, now, period, rate, frames);
            mHeldEvents.clear();
        }
        mHeldEvents.push_back(e); // within the reserve: no allocation
    }
}

void CAEMIDIDestination::DeliverEvents(std::uint32_t frames)
{
    if (!mSession)
        return;
    DeliverEvents(mSession->GetRenderTimeStamp().hostTime, mSession->GetBufferPeriodHostTime(),
                  mSession->GetFormat().mSampleRate, frames);
}

Status CAEMIDIDestination::RenderNotify(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                                        au::Element bus, std::uint32_t frames, korvo::BufferList* data)
{
    if (!(*flags & au::renderFlags::preRender))
        return status::ok;
    auto* self = static_cast<CAEMIDIDestination*>(refCon);
    if (self->mSession) {
        self->DeliverEvents(frames);
    } else if (timeStamp) {
        // Without a session: the instrument's own time stamp and a period of this render.
        const double rate = self->mUnitSampleRate.load(std::memory_order_relaxed);
        const std::uint64_t period =
            rate > 0 ? korvo::core::nanosToHostTime(std::uint64_t(double(frames) * 1e9 / rate)) : 0;
        self->DeliverEvents(timeStamp->hostTime, period, rate, frames);
    }
    return status::ok;
}

void CAEMIDIDestinationReadProc(const midi::PacketList& list, void* refCon)
{
    CAEMIDIDestination::ReadProc(list, refCon);
}

Status CAEMIDIDestinationRenderNotify(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                                      au::Element bus, std::uint32_t frames, korvo::BufferList* data)
{
    return CAEMIDIDestination::RenderNotify(refCon, flags, timeStamp, bus, frames, data);
}
