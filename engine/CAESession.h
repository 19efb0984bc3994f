#pragma once
// The audio engine of one document: a processing graph whose head is the output
// unit of one audio device, three matrix mixers (track, return and output
// mixer), the managers of the units that feed tracks, device input, the output
// buses, the transport clock and the render-time statistics.
//
//   const std::uint32_t buses[] = {2, 6};
//   CAESession* session = nullptr;
//   if (CAESession::Create(2, buses, deviceID, &session) == 0) {
//       session->InitializeGraph();
//       session->Start();
//       ...
//       CAESession::Dispose(session);     // stops, removes its listeners, frees everything
//   }
//
// The graph, once built:
//
//   output unit  in 0  <- output mixer out 0 (all session channels)
//   output mixer in i  <- return mixer out i (output bus i, through the bus's strip)
//   return mixer in 0  <- track mixer out 0 (the main mix); in k <- track mixer out k (send bus k)
//   track mixer  in k  <- track k's last insert or its source
//
// Strips, mixers and managers never touch the graph themselves: they go
// through the editing services here (connections, updates, nodes, chain
// splices, output suspension). Everything is main-thread, also while the graph
// renders on the device's I/O thread; device events, and the latencies its
// units report (also those a unit reports while it renders), reach the
// session on the main run loop. The render notifications run on the I/O thread.

#include "engine/CAECPULoad.h"
#include "engine/utility/CAAudioUnit.h"
#include "engine/utility/CAComponentDescription.h"
#include "engine/utility/CAStreamBasicDescription.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

class CAEMixer;
class CAETrackMixer;
class CAEReturnMixer;
class CAEAUManager;
class CAESynthManager;
class CAEAudioInputManager;
class CAESessionOutput;
class CAEClock;
class CAEMIDIController;
class CAEffectStripBase;
class UnitConnectionInfo;

namespace korvo::au {
class EventListener;
struct UnitEvent;
} // namespace korvo::au

using AudioDeviceID = korvo::device::DeviceID;
using AUEventListenerRef = korvo::au::EventListener*;

// Called after the MIDI controller performed a session action (MIDI thread):
// (user data, session, strip or null, action code, index).
using CAEMIDIActionCallback = void (*)(void* refCon, class CAESession* session, CAEffectStripBase* strip,
                                       std::uint32_t code, std::uint32_t index);

class CAESession {
public:
    // Host identity given to every unit added to the graph.
    static constexpr const char* kHostName = "com.norva.audio.korvo";
    static constexpr std::uint8_t kHostMajorVersion = 2;

    // Synchronous graph updates: how often and how far apart they are tried
    // while the graph cannot be updated now (-10863).
    static constexpr int kMaxUpdateAttempts = 64;
    static constexpr std::chrono::milliseconds kUpdateRetryInterval{20};
    // Stop: how long it waits for the device to report that it stopped.
    static constexpr int kMaxStopPolls = 200;
    static constexpr std::chrono::milliseconds kStopPollInterval{10};

    // -- Creation (main thread) -----------------------------------------------
    // A session with one output bus per count (device 0: the output unit's
    // default device). -50 for a bus of 0 channels; a failed graph step gives its
    // status and no session.
    static korvo::Status Create(std::uint32_t numBuses, const std::uint32_t* channelsPerBus, AudioDeviceID device,
                                CAESession** out);
    static korvo::Status Create(std::uint32_t numBuses, const std::uint32_t* channelsPerBus, CAESession** out);
    static korvo::Status Create(std::uint32_t channels, AudioDeviceID device, CAESession** out);
    static korvo::Status Create(std::uint32_t channels, CAESession** out);
    // A session that adopts a restored session output (a saved session's output
    // is built before its graph). The maximum channel count is the widest bus,
    // a constrained bus of more than two channels counting as two. From a
    // successful construction on the session owns the output (a failed graph
    // build destroys both); -1, the output staying the caller's, when the output
    // belongs to a session already.
    static korvo::Status CreateWithSessionOutput(CAESessionOutput* restoredOutput, AudioDeviceID device,
                                                 CAESession** out);
    // Destroys the session; nothing for null.
    static void Dispose(CAESession* session);

    // -- Identity and accessors ----------------------------------------------
    // The output unit's current device; 0 when it can't be read.
    AudioDeviceID GetOutputDevice() const;
    // The current device has input channels.
    bool DeviceHasInput() const;
    // There is an input manager holding at least one device audio source.
    bool UsesDeviceInput() const;

    const CAStreamBasicDescription& GetFormat() const { return mFormat; }
    std::uint32_t GetFrameSize() const { return mFrameSize; }
    std::uint32_t GetMaxChannels() const { return mMaxChannels; }
    CAETrackMixer* GetTrackMixer() const { return mTrackMixer; }
    CAEReturnMixer* GetReturnMixer() const { return mReturnMixer; }
    CAEMixer* GetOutputMixer() const { return mOutputMixer; }
    CAEAudioInputManager* GetAudioInputManager() const { return mAudioInputManager; }
    CAESynthManager* GetSynthManager() const { return mSynthManager; }
    CAEAUManager* GetAUSourceManager() const { return mAUSourceManager; }
    CAEAUManager* GetSideChainManager() const { return mSideChainManager; }
    CAESessionOutput* GetSessionOutput() const { return mSessionOutput; }
    CAEClock* GetClock() const { return mClock; }
    korvo::au::Graph* GetGraph() const { return mGraph.get(); }
    const CAAudioUnit& GetOutputUnit() const { return mOutputUnit; }
    CAECPULoad& GetCPULoad() { return mCPULoad; }
    bool IsInitialized() const { return mIsInitialized; }
    bool IsRunning() const { return mIsRunning.load(std::memory_order_acquire); }
    // Running, and its device present: the audio actually flows (a JACK
    // server can go away under a running session and come back).
    bool IsOutputRunning() const;
    // Running, with its device away.
    bool IsDeviceAway() const { return IsRunning() && !IsOutputRunning(); }
    // The device output channel of each session channel.
    const std::vector<std::int32_t>& GetOutputChannelMap() const { return mOutputChannelMap; }

    // The MIDI-action callback (installed by the document; MIDI thread reads it).
    void SetMIDIActionCallback(CAEMIDIActionCallback callback, void* refCon);
    CAEMIDIActionCallback GetMIDIActionCallback() const { return mMIDIActionCallback.load(std::memory_order_acquire); }
    void* GetMIDIActionRefCon() const { return mMIDIActionRefCon; }

    // Render-time values (written on the I/O thread by the render notification,
    // latencies by the main thread).
    const korvo::TimeStamp& GetRenderTimeStamp() const { return mRenderTimeStamp; }
    std::uint64_t GetRenderStartHostTime() const { return mRenderStartHostTime; }
    // Whether the device renders the session now: it runs and a cycle began
    // within the last four buffer periods (at least half a second). False once the
    // device has stopped or gone away. Any thread.
    bool IsRendering() const;
    std::uint64_t GetBufferPeriodHostTime() const { return mBufferPeriodHostTime.load(std::memory_order_relaxed); }
    std::uint64_t GetSafetyOffsetHostTime() const { return mSafetyOffsetHostTime.load(std::memory_order_relaxed); }
    std::uint64_t GetOutputLatencyHostTime() const { return mOutputLatencyHostTime.load(std::memory_order_relaxed); }

    // -- Debug ------------------------------------------------------------------
    void Print(FILE* file) const;
    // A unit's dump and, when asked, the connections that end at it.
    void PrintNode(const CAAudioUnit& unit, FILE* file, bool withConnections) const;

    // -- Running, devices and latency -----------------------------------------
    // Initialises the graph; on success applies the mixer gains.
    korvo::Status InitializeGraph();
    void UninitializeGraph();
    korvo::Status Start();
    // 0, or -1 when the device did not report that it stopped within
    // kMaxStopPolls x kStopPollInterval (the session counts as stopped then).
    korvo::Status Stop();
    // The fixed gains of the mixers (nothing while the graph is not initialised).
    korvo::Status ApplyMixerGains();
    // Output bus gains on the output mixer (volume, or 0 while muted).
    korvo::Status ApplyOutputBusGain(std::uint32_t bus);
    korvo::Status ApplyOutputBusGains();
    // map[i]: device output channel of session channel i (format channel count entries).
    korvo::Status SetOutputChannelMap(const std::int32_t* map);
    korvo::Status SetOutputDevice(AudioDeviceID device);
    void SetDeviceListenersEnabled(bool enabled);
    // The document's listener hears of the output unit's processor overloads,
    // its running state and the format of its device side (output scope,
    // element 0: the device's output channels), with the object given.
    korvo::Status SetDocumentListener(AUEventListenerRef listener, void* object);
    korvo::Status RemoveDocumentListener();
    korvo::Status AddRecordingRenderNotify();
    korvo::Status RemoveRecordingRenderNotify();
    // Output metering of the device-input mixer; -1 without one.
    korvo::Status SetInputMeteringEnabled(bool enabled);

    // Device handlers (the session's own listener calls them). A rate or size
    // change heard while the running session's device is away (a JACK client
    // opened again under a stalled server) is left until the device is back:
    // the output stays started, so that it plays again on the device's return,
    // where a restart now would find no device to start on and leave the
    // session stopped for good.
    void SampleRateChanged();
    korvo::Status ChangeSampleRate(double rate);
    void FrameSizeChanged();
    void UpdateLatency();
    // The output started, stopped, or its device went away or came back: the
    // meters start again from silence rather than from the last level they saw.
    // A device that is back has its rate and buffer size taken up, in case
    // they changed while it was away.
    void OutputRunningChanged();
    // The device's channels (or rate) changed: the output unit's device side
    // and its channel map take them, at any rate, so that every device channel
    // the session's map names plays.
    void DeviceFormatChanged();
    // Every level meter of the session's mixers reads silence from now on.
    void ResetMeters();

    // -- Graph editing ---------------------------------------------------------
    korvo::Status ConnectNodeInput(const CAAudioUnit& source, std::uint32_t sourceElement, const CAAudioUnit& dest,
                                   std::uint32_t destElement);
    // No update; the result is ignored.
    void DisconnectNodeInput(const CAAudioUnit& unit, std::uint32_t element);
    korvo::Status DisconnectNodeInputAndUpdate(const CAAudioUnit& unit, std::uint32_t element);
    // Synchronous: waits until the change is in effect, trying again every
    // kUpdateRetryInterval while the graph is busy (-10863), at most
    // kMaxUpdateAttempts calls. Asynchronous: never waits; -10863 counts as success.
    korvo::Status UpdateGraph(bool synchronous);
    // side: -1 both, 1 inputs, 2 outputs; then a synchronous update.
    korvo::Status DisconnectAllNodeConnections(const CAAudioUnit& unit, std::int32_t side);
    // A nesting bracket that detaches the output mixer from the output unit. A
    // resume at the outermost level always leaves the output connected (also
    // after a failure, which it reports) and the count at 0; unpaired resumes do
    // not drive the count below 0.
    korvo::Status SuspendOutput();
    korvo::Status ResumeOutput();
    std::int32_t GetOutputSuspendCount() const { return mOutputSuspendCount; }
    // Chain splices of a strip (previous / next: the neighbouring inserts, or null).
    korvo::Status RemoveUnitFromChain(CAEffectStripBase* strip, const CAAudioUnit& unit, const CAAudioUnit* previous,
                                      const CAAudioUnit* next);
    korvo::Status InsertUnitIntoChain(CAEffectStripBase* strip, std::uint32_t index, const CAAudioUnit& unit,
                                      const CAAudioUnit* previous, const CAAudioUnit* next);
    // Adds a node for the component: host identity and maximum frames set.
    korvo::Status AddNode(const CAComponentDescription& description, CAAudioUnit& out);
    korvo::Status RemoveNode(const CAAudioUnit& unit);
    bool IsNodeConnected(const CAAudioUnit& unit) const;
    // scope 2: a connection leaves that output element; else one ends at that input.
    bool IsElementConnected(const CAAudioUnit& unit, korvo::au::Scope scope, std::uint32_t element) const;
    // Maximum frames per slice of every node; rolled back on a failure.
    korvo::Status DoSetFrameSize(std::uint32_t frames);
    // Gives the unit the clock's host callbacks (on and a clock) or clears them.
    void SetHostCallbacks(const CAAudioUnit& unit, bool on);
    void SetAllHostCallbacks(bool on);
    korvo::Status CreateClock();
    void DestroyClock();
    bool IsDeviceInputMixer(const CAAudioUnit& unit) const;
    bool IsManagerSource(const CAEAUManager* manager, const CAAudioUnit& unit) const;
    // Ends a side chain into the destination's input element: a device-input
    // source (the source is the device-input mixer) is removed, any other
    // connection is disconnected with a synchronous update.
    korvo::Status RemoveSideChainInput(const CAAudioUnit& source, std::uint32_t sourceElement,
                                       const CAAudioUnit& dest, std::uint32_t destElement);
    // A strip's latency changed: a note on the standard output, and the new
    // processing latency to the device (UpdateProcessingLatency).
    void LatencyChanged();
    // Every strip's UpdateStripLatency, so that each sums what its units
    // report now (a strip whose figure changes calls LatencyChanged). Done
    // when the graph is initialised, when the rate changes, and when a unit
    // added with AddNode reports another latency: the session listens to
    // each such unit's latency, whenever and on whichever thread the unit
    // reports it, and recomputes here on the main run loop.
    void UpdateStripLatencies();
    // Frames by which the session's own processing delays its signal: the
    // longest path from a track (its source and inserts) through the main mix
    // or a send bus it feeds to an output bus, by the strips' latencies. What
    // the device buffer adds is the device's own latency, not counted here.
    std::uint32_t GetProcessingLatency() const;
    // Tells a JACK output device the processing latency, so that its ports'
    // latency ranges on the server include it; a JACK device the session no
    // longer plays on is told 0. Called after every graph update. Main thread.
    void UpdateProcessingLatency();

    // -- Batches of edits -----------------------------------------------------------------
    // Many edits as one (batches nest): the graph's edits become one render plan
    // at the outermost end (au::Graph::beginEdits), and what each edit would
    // redo for a whole mixer is done once there (CAETrackMixer::SendToBusDeleted).
    // Building, pasting or tearing down many tracks and buses goes in one.
    // While a batch is open and the output is suspended (SuspendOutput), no
    // render reaches anything the edits change: a synchronous update then waits
    // for the batch's end like any other, the suspension's own update having
    // been waited for.
    void BeginEdits();
    void EndEdits();
    bool IsInEditBatch() const { return mEditDepth > 0; }
    // Inside a batch: ApplyMixerGains once at its end (at once outside one).
    void DeferMixerGains();
    class EditBatch {
    public:
        // With `quietOutput`, an initialised session's output is suspended for
        // the whole batch (the edits of a track suspend it anyway): the batch
        // then costs the suspension's plan and one at its end.
        explicit EditBatch(CAESession& session, bool quietOutput = false);
        ~EditBatch();
        EditBatch(const EditBatch&) = delete;
        EditBatch& operator=(const EditBatch&) = delete;

    private:
        CAESession& mSession;
        bool mSuspended = false;
    };

    // -- Side chains of inserts --------------------------------------------------------
    // Moves each listed track to its entry's output element of the unit; -1,
    // changing nothing, unless every entry is a track fed by a side-chain source
    // on this very unit. The first failure is returned.
    korvo::Status ConnectSideChainTracks(const UnitConnectionInfo& info, const CAAudioUnit& unit);
    // Connects each entry's device audio source (its output of the device-input
    // mixer) to the entry's input element of the unit. -1, changing nothing,
    // unless every entry is a device entry; -50 for an entry whose source the
    // input manager does not hold. The first failure is returned.
    korvo::Status ConnectSideChainDeviceInputs(const UnitConnectionInfo& info, const CAAudioUnit& unit);
    // When (sourceUnit, scope output, sourceElement) is an output of the
    // device-input mixer that carries an audio source, appends a device entry
    // for `element` with that source's channels to the info. Returns 0.
    korvo::Status AddDeviceInputConnection(std::uint32_t element, const CAAudioUnit& sourceUnit,
                                           korvo::au::Scope scope, std::uint32_t sourceElement,
                                           UnitConnectionInfo& info) const;
    // An insert leaves its strip: device sources feeding its input elements 1 and
    // up go back to the input manager (other feeds there are disconnected), a
    // side-chain source on it goes with its tracks, and what its output elements
    // 1 and up feed is disconnected. The first failure is returned.
    korvo::Status RemoveSideChainConnections(const CAAudioUnit& unit);

    // -- Property list: the session dictionary and the per-unit state --------------
    // The session dictionary (a new dictionary for the caller): 0, -1 for a value
    // that can't be stored, or a nested save's failure.
    korvo::Status Save(korvo::core::Ref<korvo::core::MutableDictionary>& out);
    // A new session from a saved dictionary, on the device of the UID (given, or
    // else the saved one; the default device when it matches none). `out` is set
    // only on success; a failure leaves nothing built.
    static korvo::Status CreateFromDictionary(const korvo::core::Value* dictionary, CAESession** out,
                                              const korvo::core::String* deviceUID = nullptr);
    // Restores mixers, sources, output strips, clock and mappings into a session
    // whose graph is built (CreateFromDictionary calls it).
    korvo::Status Restore(const korvo::core::Value* dictionary);
    // The per-unit dictionary of a unit in this session's graph ("connections",
    // "aupreset", "bypass", "midi", "midi param mappings"); -1 when the unit is
    // not a node of the graph.
    korvo::Status SaveAUState(const CAAudioUnit& unit, korvo::core::Ref<korvo::core::MutableDictionary>& out,
                              bool withMIDIMappings);
    // Restores a unit's element formats, state, bypass and mappings from its
    // per-unit dictionary; -1 for a malformed one. The formats go before the
    // state, except on a unit that does not take the saved element count (its
    // count follows its state): there the state goes first. The dictionary
    // holds the formats of the elements that were connected; on an insert
    // (`asInsert`) every other element from 1 up is given element 0's channel
    // count on its side at the session's rate, as its strip gave it, where the
    // unit takes that; elsewhere such an element keeps the unit's own format.
    korvo::Status RestoreAUState(const CAAudioUnit& unit, const korvo::core::Value* dictionary,
                                 bool asInsert = false);
    // Records a MIDI controller met while saving (once; in the order met).
    void AddUsedController(CAEMIDIController* controller);
    const std::vector<CAEMIDIController*>& GetUsedControllers() const { return mUsedControllers; }

    // -- For tests ----------------------------------------------------------------
    // Replaces the graph update, the stop's "still running" question and the
    // waits between tries. Any member left empty keeps its normal behaviour.
    struct GraphHooks {
        std::function<korvo::Status(korvo::au::Graph& graph, bool synchronous)> update;
        std::function<bool(korvo::au::Graph& graph)> isRunning;
        std::function<void(std::chrono::milliseconds)> sleep;
    };
    void SetGraphHooks(GraphHooks hooks) { mHooks = std::move(hooks); }

    // Render notifications (I/O thread).
    static korvo::Status CPULoadRenderNotifyProc(void* refCon, korvo::au::RenderFlags* flags,
                                                 const korvo::TimeStamp* timeStamp, korvo::au::Element bus,
                                                 std::uint32_t frames, korvo::BufferList* data);
    // The session's own event procedure (main run loop).
    static void SessionEventListenerProc(void* refCon, void* object, const korvo::au::UnitEvent& event,
                                         std::uint64_t hostTime, float value);
    static korvo::Status RecordingRenderNotifyProc(void* refCon, korvo::au::RenderFlags* flags,
                                                   const korvo::TimeStamp* timeStamp, korvo::au::Element bus,
                                                   std::uint32_t frames, korvo::BufferList* data);

private:
    CAESession(std::uint32_t numBuses, const std::uint32_t* channelsPerBus, std::uint32_t maxChannels);
    // Adopts a restored session output.
    explicit CAESession(CAESessionOutput* output);
    ~CAESession();
    CAESession(const CAESession&) = delete;
    CAESession& operator=(const CAESession&) = delete;

    korvo::Status BuildGraph(AudioDeviceID device);
    void Adopt(CAESessionOutput* output);
    void SetFormatChannels(std::uint32_t channels);
    korvo::Status CallGraphUpdate(bool synchronous);
    bool GraphIsRunning();
    void Sleep(std::chrono::milliseconds duration);
    korvo::Status ConnectOutput();
    void CreateInputManager();
    korvo::Status ReadDeviceFrameSize(std::uint32_t& frames) const;
    // Registers (or removes) the unit's latency with the session's listener.
    void SetLatencyListenerEnabled(korvo::au::Unit* unit, bool enabled);
    AUNode NodeOf(const CAAudioUnit& unit) const;

    // Fields in the order of the engine's description.
    CAStreamBasicDescription mFormat;
    CAETrackMixer* mTrackMixer = nullptr;
    CAEReturnMixer* mReturnMixer = nullptr;
    CAEMixer* mOutputMixer = nullptr;
    CAEAudioInputManager* mAudioInputManager = nullptr;
    CAESynthManager* mSynthManager = nullptr;
    CAEAUManager* mAUSourceManager = nullptr;
    CAEAUManager* mSideChainManager = nullptr;
    std::atomic<CAEMIDIActionCallback> mMIDIActionCallback{nullptr};
    void* mMIDIActionRefCon = nullptr;
    std::vector<std::int32_t> mOutputChannelMap;
    std::unique_ptr<korvo::au::Graph> mGraph;
    CAAudioUnit mOutputUnit;
    std::uint32_t mFrameSize = 0;
    std::int32_t mOutputSuspendCount = 0;
    std::uint32_t mEditDepth = 0;
    bool mMixerGainsDeferred = false;
    std::uint32_t mMaxChannels = 0;
    CAESessionOutput* mSessionOutput = nullptr;
    AUEventListenerRef mDocumentListener = nullptr;
    void* mDocumentListenerObject = nullptr;
    std::unique_ptr<korvo::au::EventListener> mEventListener;
    bool mIsInitialized = false;
    std::atomic<bool> mIsRunning{false};
    CAECPULoad mCPULoad;
    std::uint64_t mRenderStartHostTime = 0;
    std::atomic<std::uint64_t> mLastCycleHostTime{0}; // start of the latest cycle, for IsRendering
    korvo::TimeStamp mRenderTimeStamp;
    std::atomic<std::uint64_t> mBufferPeriodHostTime{0};
    std::atomic<std::uint64_t> mSafetyOffsetHostTime{0};
    std::atomic<std::uint64_t> mOutputLatencyHostTime{0};
    CAEClock* mClock = nullptr;
    bool mIsBeingDestroyed = false;
    std::vector<CAEMIDIController*> mUsedControllers;
    // The JACK device last told the processing latency.
    std::weak_ptr<korvo::device::JackDevice> mLatencyDevice;

    bool mCPULoadNotifyInstalled = false;
    GraphHooks mHooks;
};
