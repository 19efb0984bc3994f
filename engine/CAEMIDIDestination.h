#pragma once
// The delivery of MIDI into one instrument unit.
//
// A CAEMIDIDestination is a virtual MIDI destination named after its instrument
// (so other programs can play it too) that also receives the packet lists of
// the controllers it is attached to. Every packet list goes through the MIDI-thru
// settings (channel map, note and velocity ranges, value and controller
// transforms, filters); what passes is time-stamped and put into a lock-free
// queue of 512 slots, which the render thread empties just before each render
// of the instrument, playing every due event at a frame offset inside the cycle.
// SysEx bypasses the queue (the unit queues it itself).
//
// A message's time is its stamp plus the estimate of its source's delay. The
// messages of one packet list are timed with one estimate (the one their
// packets leave), so that they keep the order of their stamps; and since the
// estimate moves from one list to the next and may fall, no message is queued
// earlier than what its source queued before. What ends the notes of a source
// (a settings change, the source going away) is queued after what it ends. So
// the instrument plays what each source sends in the order it was sent; what
// different sources send interleaves by time.
//
// A sender patched straight to the destination's own port that stops sending
// (disconnected, closed, killed, its server gone) cannot send the note offs of
// the notes it holds: FollowAllSenders, called after every change of the MIDI
// set-up, ends what came through each such destination's own port. What each
// source sent is kept apart, so that a source that goes ends only what it holds.
//
// Threads:
//   - main thread: construction, destruction, SetEnabled, SetThruParams,
//     EndWhatSounds, EndWhatSoundsFrom, FollowSenders, FollowAllSenders;
//   - MIDI thread: ThruPacketList (controllers' read procedure and the
//     destination's own), QueueEvent;
//   - render thread: DeliverEvents (the instrument's pre-render notification).
//
// Settings are published by an atomic pointer swap. A replaced settings block is
// retired and freed on the main thread only once no thru pass can still read it
// (the thru reads settings only while it holds the busy flag), so the owner may
// drop its own copy at once.

#include "engine/MIDIPacketEmitter.h"
#include "engine/MIDIPacketUtilities.h"
#include "engine/MIDIStreamState.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"
#include "platform/midi/MidiTypes.h"
#include "platform/midi/Packet.h"
#include "platform/midi/ThruParams.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

class CAESession;
class CAEMIDIController;

// A single-producer, single-consumer queue of 512 slots; it holds at most 511
// items (empty when the indices are equal, full when write + 1 == read). Each
// side touches its slot, then advances its own index; no lock, no allocation.
template <class T>
class CAELockFreeQueue {
public:
    static constexpr std::uint32_t kSize = 512;
    static constexpr std::uint32_t kMask = kSize - 1;

    // Producer side: the slot to fill, or null when the queue is full.
    T* WriteSlot()
    {
        const std::uint32_t w = mWrite.load(std::memory_order_relaxed);
        if (((w + 1) & kMask) == mRead.load(std::memory_order_acquire))
            return nullptr;
        return &mItems[w];
    }
    // Producer side: publishes the slot returned by WriteSlot.
    void CommitWrite()
    {
        std::uint32_t w = mWrite.load(std::memory_order_relaxed);
        mWrite.compare_exchange_strong(w, (w + 1) & kMask, std::memory_order_release, std::memory_order_relaxed);
    }
    bool Push(const T& item)
    {
        T* slot = WriteSlot();
        if (!slot)
            return false;
        *slot = item;
        CommitWrite();
        return true;
    }
    // Consumer side: takes the oldest item; false when empty.
    bool Pop(T& item)
    {
        std::uint32_t r = mRead.load(std::memory_order_relaxed);
        if (r == mWrite.load(std::memory_order_acquire))
            return false;
        item = mItems[r];
        mRead.compare_exchange_strong(r, (r + 1) & kMask, std::memory_order_release, std::memory_order_relaxed);
        return true;
    }
    // Items waiting (a snapshot).
    std::uint32_t Count() const
    {
        return (mWrite.load(std::memory_order_acquire) - mRead.load(std::memory_order_acquire)) & kMask;
    }

private:
    std::atomic<std::uint32_t> mRead{0};
    std::atomic<std::uint32_t> mWrite{0};
    std::array<T, kSize> mItems{};
};

class CAEMIDIDestination {
public:
    struct CAEMIDIEvent {
        std::uint64_t mTimeStamp = 0; // host time at which the message is due
        std::uint8_t mStatus = 0;
        std::uint8_t mData1 = 0;
        std::uint8_t mData2 = 0;
    };
    using Queue = CAELockFreeQueue<CAEMIDIEvent>;

    static constexpr std::uint32_t kHeldEventCapacity = 512;
    static constexpr int kSettingsChangeTries = 21;

    // Creates the virtual destination (the shared MIDI client's) named `name`.
    // Throws -50 for an empty name and the MIDI layer's error when the
    // destination cannot be made. With `createEndpoint` false no endpoint is
    // made (the destination is fed only by the controllers it is attached to).
    CAEMIDIDestination(std::string_view name, const CAAudioUnit& instrument, CAESession* session,
                       bool createEndpoint = true);
    CAEMIDIDestination(const CAEMIDIDestination&) = delete;
    CAEMIDIDestination& operator=(const CAEMIDIDestination&) = delete;
    // Disables delivery, silences the instrument when settings are set, disposes
    // of the endpoint and frees every settings block.
    ~CAEMIDIDestination();

    // Delivery on or off: installs or removes the render notification (the
    // settings change of the flag ends what sounds). Main thread.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return mEnabled.load(std::memory_order_acquire); }
    // New settings (copied; null for none). The record must hold its counts'
    // bytes (see ThruParams::fits). Main thread.
    void SetThruParams(const korvo::midi::ThruParams* params);
    bool HasSettings() const { return mSettings.load(std::memory_order_acquire) != nullptr; }
    // Publishes the settings and the enabled flag; with the busy flag taken, ends
    // what the instrument plays through the queue. Returns whether it got the
    // busy flag (within kSettingsChangeTries tries); without it nothing is ended,
    // but the new settings apply all the same. Main thread.
    bool ChangeSettings(const korvo::midi::ThruParams* settings, bool enabled);
    // Ends what the instrument plays through the queue, as a settings change
    // does, keeping settings and state. Main thread.
    void EndWhatSounds() { ChangeSettings(mSettings.load(std::memory_order_acquire), IsEnabled()); }
    // Ends what one source holds sounding through the queue (its notes, its
    // sustain pedal...; null: what came to the virtual destination itself),
    // since the note offs of a source that went away will never come; what
    // other sources play sounds on. Main thread.
    void EndWhatSoundsFrom(CAEMIDIController* source);
    // Ends what came to the virtual destination itself when a sender of it
    // has stopped sending to it since the last call (see the MIDI layer's
    // sendersGone).
    void FollowSenders();
    // FollowSenders for every destination of the process.
    static void FollowAllSenders();

    // What is sent to the virtual destination itself plays the instrument while
    // delivery is on: through the settings when there are some, unchanged when
    // there are none. With `heardThroughSources` (any-source mode) it is ignored:
    // whoever sends to it is a source that the instrument already hears through
    // its controller, and every note would sound twice. Main thread.
    void SetOwnInputHeardThroughSources(bool heardThroughSources)
    {
        mOwnInputIgnored.store(heardThroughSources, std::memory_order_release);
    }

    // The thru: applies the settings to every message of the list and queues what
    // passes (MIDI thread). `source` is the controller that received the list, or
    // null for what came to the virtual destination.
    void ThruPacketList(const korvo::midi::PacketList* list, CAEMIDIController* source);
    // Queues one message with the source's filtered time, never earlier than
    // what the source queued before (MIDI thread); a full queue drops it.
    void QueueEvent(CAEMIDIController* source, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // Gives a SysEx message straight to the instrument (MIDI thread).
    void SendSysEx(const std::uint8_t* bytes, std::uint32_t length);

    // Plays the due events into the instrument (render thread), with the
    // session's render time stamp, buffer period and sample rate.
    void DeliverEvents(std::uint32_t frames);
    // The same with the cycle's values given: `now` is the render time stamp's
    // host time (the moment the cycle's first frame is due at the output),
    // `period` the buffer period in host time, `rate` the sample rate, `frames`
    // the frames of this render. See the .cpp for the placement of events.
    void DeliverEvents(std::uint64_t now, std::uint64_t period, double rate, std::uint32_t frames);
    // The frame offset of an event due at `time` in a cycle of `frames` frames.
    static std::uint32_t FrameOffset(std::uint64_t time, std::uint64_t now, std::uint64_t period, double rate,
                                     std::uint32_t frames);

    korvo::midi::EndpointRef GetEndpoint() const { return mEndpoint; }
    const CAAudioUnit& GetInstrument() const { return mInstrument; }
    CAESession* GetSession() const { return mSession; }
    MIDIPacketTimeFilter& GetTimeFilter() { return mTimeFilter; }
    const MIDIStreamState& GetSentState() const { return mSentState; }
    Queue& GetQueue() { return *mQueue; }
    std::uint32_t GetHeldEventCount() const { return std::uint32_t(mHeldEvents.size()); }
    // Settings blocks replaced but not yet freed (main thread).
    std::size_t GetRetiredSettingsCount() const { return mRetired.size(); }

    // The virtual destination's read procedure and the instrument's render
    // notification (pre-render: DeliverEvents).
    static void ReadProc(const korvo::midi::PacketList& list, void* refCon);
    static korvo::Status RenderNotify(void* refCon, korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                                      korvo::au::Element bus, std::uint32_t frames, korvo::BufferList* data);

private:
    friend class AUEmitter;

    bool TryTakeBusy() { return !mBusy.test_and_set(std::memory_order_acquire); }
    void ReleaseBusy() { mBusy.clear(std::memory_order_release); }
    // Frees retired settings blocks when no thru pass can hold them (main thread;
    // `busyHeld`: the caller holds the busy flag).
    void ReclaimRetired(bool busyHeld);
    void PlayEvent(const CAEMIDIEvent& event, std::uint64_t now, std::uint64_t period, double rate,
                   std::uint32_t frames);
    void ThruMessage(const korvo::midi::ThruParams& settings, const std::uint8_t* message, std::uint32_t length,
                     std::uint64_t timeStamp, MIDIPacketEmitter& emitter);
    void ThruControlChange(const korvo::midi::ThruParams& settings, const std::uint8_t* message,
                           std::uint64_t timeStamp, MIDIPacketEmitter& emitter);
    void Emit(MIDIPacketEmitter& emitter, std::uint64_t timeStamp, std::uint32_t length, const std::uint8_t* bytes);
    // Plays what is held and queued at once (offset 0): only while no render
    // notification can run (main thread).
    void DrainToInstrument();
    void Send(const CAEMIDIEvent& event, std::uint32_t offset);
    // The time before which nothing of `source` (null: the virtual destination
    // itself) may be queued: the latest it queued, and no earlier than the last
    // ending of everything; made at the first call (with the busy flag).
    std::uint64_t& QueueFloor(CAEMIDIController* source);
    // Queues one message at `time` (with the busy flag); a full queue drops it.
    void QueueEventAt(std::uint64_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    korvo::midi::EndpointRef mEndpoint = 0;
    CAAudioUnit mInstrument;
    std::atomic_flag mBusy = ATOMIC_FLAG_INIT;
    std::atomic<bool> mEnabled{false};
    std::atomic<const korvo::midi::ThruParams*> mSettings{nullptr};
    std::atomic<bool> mOwnInputIgnored{false};
    MIDIStreamState mSentState{0};
    // What each source (null: the virtual destination itself) has sent, so
    // that what one source holds can be ended alone; the sources' states are
    // made by the thru and read and dropped by the main thread, both holding
    // the busy flag.
    std::unordered_map<CAEMIDIController*, std::unique_ptr<MIDIStreamState>> mSourceStates;
    MIDIStreamState* mPassState = nullptr; // the source state of the thru pass under way
    // The latest time queued for each source (see QueueFloor), kept when the
    // sources' states are dropped; and the time of the last ending of what
    // every source played (a settings change), which nothing passes either.
    // Both with the busy flag.
    std::unordered_map<CAEMIDIController*, std::uint64_t> mQueueFloors;
    std::uint64_t mEndedAllAt = 0;
    CAESession* mSession;
    std::unique_ptr<Queue> mQueue;
    std::vector<CAEMIDIEvent> mHeldEvents;
    MIDIPacketTimeFilter mTimeFilter;

    // Main thread: the block mSettings points into, and replaced blocks.
    std::unique_ptr<korvo::midi::ThruParamsBuffer> mCurrentBlock;
    std::vector<std::unique_ptr<korvo::midi::ThruParamsBuffer>> mRetired;
    bool mNotifyInstalled = false;
    std::int32_t mSendersGone = 0; // the endpoint's count at the last look
    std::atomic<double> mUnitSampleRate{0}; // for a destination without a session
};

// Collects the messages of one thru pass (or a reset) and queues them into a
// destination, each message of a packet list timed with the estimate of delay
// the list's packets leave, and never earlier than what was queued before;
// SysEx goes straight to the instrument.
// Made and used with the destination's busy flag taken.
class AUEmitter final : public MIDIPacketEmitter {
public:
    // Timed with the source's filter (null: the destination's own), after what
    // the source queued before.
    AUEmitter(CAEMIDIDestination* destination, CAEMIDIController* source);
    // Timed with `filter`, never earlier than `floor`, which follows what is queued.
    AUEmitter(CAEMIDIDestination* destination, MIDIPacketTimeFilter& filter, std::uint64_t& floor);
    ~AUEmitter() override;
    void EmitPacketList(const korvo::midi::PacketList* list) override;
    // Messages queued (or dropped by a full queue) so far.
    std::uint32_t Queued() const { return mQueued; }

private:
    CAEMIDIDestination* mDestination;
    MIDIPacketTimeFilter& mFilter;
    std::uint64_t& mFloor;
    std::uint32_t mQueued = 0;
};

// The result of one transform type applied to a value, clamped to 0..127 or
// 0..16383 (types: add 8, scale 9, minimum 10, maximum 11, map value 12; any
// other leaves the value).
std::int32_t ApplyMIDITransform(const korvo::midi::ThruParams& settings, korvo::midi::TransformType type,
                                std::int16_t param, std::int32_t value, bool fourteenBit);

// The destination's read procedure and render notification under their usual names.
void CAEMIDIDestinationReadProc(const korvo::midi::PacketList& list, void* refCon);
korvo::Status CAEMIDIDestinationRenderNotify(void* refCon, korvo::au::RenderFlags* flags,
                                             const korvo::TimeStamp* timeStamp, korvo::au::Element bus,
                                             std::uint32_t frames, korvo::BufferList* data);
