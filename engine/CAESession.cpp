/*
 * Builds and runs a session's audio graph: track mixer into return mixer into output mixer into
 * the output unit. Creation makes the session object, then BuildGraph adds the nodes and managers;
 * the graph must be initialised before mixer gains take effect and before Start. Structural edits
 * change connections first and reach the render side through UpdateGraph, often inside a batch
 * with the output suspended. Device events come in through one listener and lead to a stop, a
 * reconfiguration and a restart where needed. Latency is summed over the strips and passed to the
 * device after edits.
 */
#include "engine/CAESession.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEClock.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAEMixer.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEStripMixer.h"
#include "engine/CAESynthManager.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAEffectStripBase.h"
#include "engine/utility/CABufferList.h"
#include "engine/utility/CAXException.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/HostTime.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"
#include "platform/units/DeviceOutputUnit.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
namespace core = korvo::core;
using au::Scope;

namespace {

// Device properties read through the output unit.
constexpr au::PropertyID kDeviceBufferFrameSize = korvo::fourcc("fsiz");
constexpr au::PropertyID kDeviceSafetyOffset = korvo::fourcc("saft");

const CAComponentDescription kOutputUnitDescription{componentType::output, korvo::fourcc("ahal"),
                                                    au::builtInManufacturer};
const CAComponentDescription kMatrixMixerDescription{componentType::mixer, korvo::fourcc("mxmx"),
                                                     au::builtInManufacturer};

// Raises the open-file limit to 8192 when it is lower; failures are ignored.
void RaiseOpenFileLimit()
{
    rlimit limit{};
    // A limit of 8192 or more is left alone, and so is an unlimited one, which compares as a very
    // large number.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > 8191)
        return;
    rlimit raised = limit;
    raised.rlim_cur = 8192; // refused when the hard limit is lower
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return;
    getrlimit(RLIMIT_NOFILE, &limit);
}

// Shared by both creation paths: the first session of the process makes the one attempt, whether
// or not it succeeds.
std::atomic<bool> gOpenFileLimitRaised{false};

CAStreamBasicDescription SessionFormat(double rate, std::uint32_t channels)
{
    // The format is 32-bit and non-interleaved, so the 4 bytes per packet and per frame count a
    // single channel whatever `channels` is.
    return CAStreamBasicDescription(rate, korvo::format::linearPCM, 4, 1, 4, channels, 32,
                                    korvo::formatFlags::canonicalNonInterleaved);
}

// A failed step of a multi-step operation: its text and status.
void Require(Status result, const char* step)
{
    // BuildGraph assigns the status to `last` inside the argument, so its handlers can still
    // report it when another kind of exception ends the build.
    if (result != status::ok)
        throw CAXException(step, result);
}

} // namespace

// ---------------------------------------------------------------------------
// Creation

Status CAESession::Create(std::uint32_t numBuses, const std::uint32_t* channelsPerBus, AudioDeviceID device,
                          CAESession** out)
{
    if (!gOpenFileLimitRaised.exchange(true))
        RaiseOpenFileLimit();
    if (!out || (numBuses > 0 && !channelsPerBus))
        return status::badArgument;

    // Buses of 2, 6 and 1 channels give a total of 9, the width of the session format, and a
    // maximum of 6, the widest bus. An empty table passes with both at 0, while a bus of 0
    // channels is refused.
    std::uint32_t total = 0, maximum = 0;
    for (std::uint32_t bus = 0; bus < numBuses; ++bus) {
        if (channelsPerBus[bus] == 0)
            return status::badArgument;
        total += channelsPerBus[bus];
        maximum = std::max(maximum, channelsPerBus[bus]);
    }

    CAESession* session = nullptr;
    // The constructor reports failure by throwing a status. It is turned into a return value here,
    // so no exception reaches the caller from this step.
    try {
        session = new CAESession(numBuses, channelsPerBus, maximum);
    } catch (Status error) {
        return error;
    } catch (...) {
        return status::generalFailure;
    }
    // This fixes the channel count only. The sample rate is filled in by BuildGraph once the
    // device has been asked for it.
    session->SetFormatChannels(total);
    const Status result = session->BuildGraph(device);
    if (result != status::ok) {
        // Never handed out: torn down at once.
        delete session;
        return result;
    }
    *out = session;
    return status::ok;
}

Status CAESession::Create(std::uint32_t numBuses, const std::uint32_t* channelsPerBus, CAESession** out)
{
    // Device 0 means no choice: BuildGraph then leaves the output unit on the device it already
    // has.
    return Create(numBuses, channelsPerBus, 0, out);
}

Status CAESession::Create(std::uint32_t channels, AudioDeviceID device, CAESession** out)
{
    return Create(1, &channels, device, out);
}

Status CAESession::Create(std::uint32_t channels, CAESession** out) { return Create(1, &channels, 0, out); }

Status CAESession::CreateWithSessionOutput(CAESessionOutput* restoredOutput, AudioDeviceID device, CAESession** out)
{
    if (!gOpenFileLimitRaised.exchange(true))
        RaiseOpenFileLimit();
    if (!out || !restoredOutput)
        return status::badArgument;
    // From here on the session takes over the restored output: it is deleted if it can't be
    // adopted, or together with the session if the graph can't be built. An output that already
    // belongs to a session is refused and left alone.
    CAESession* session = nullptr;
    try {
        session = new CAESession(restoredOutput);
    } catch (Status error) {
        return error;
    } catch (...) {
        return status::generalFailure;
    }
    const Status result = session->BuildGraph(device);
    if (result != status::ok) {
        delete session;
        return result;
    }
    *out = session;
    return status::ok;
}

void CAESession::Dispose(CAESession* session) { delete session; }

CAESession::CAESession(std::uint32_t numBuses, const std::uint32_t* channelsPerBus, std::uint32_t maxChannels)
    : mMaxChannels(maxChannels)
{
    Adopt(new CAESessionOutput(numBuses, channelsPerBus));
}

CAESession::CAESession(CAESessionOutput* output)
{
    // The destructor doesn't run when a constructor throws, so nothing may be owned yet at this
    // point; Adopt deletes the output itself before it throws.
    if (!output || output->GetSession())
        throw status::generalFailure;
    Adopt(output);
    SetFormatChannels(output->GetTotalNumberChannels());
    for (std::uint32_t bus = 0; bus < output->GetNumberBuses(); ++bus) {
        std::uint32_t n = output->GetNumberChannels(bus);
        // A constrained bus pans between its outer speakers, and counts as stereo here however
        // wide it is. A constrained bus of 6 channels therefore doesn't lift the maximum above 2,
        // while a free one raises it to 6.
        if (n > 2 && output->IsConstrained(bus))
            n = 2;
        mMaxChannels = std::max(mMaxChannels, n);
    }
}

void CAESession::Adopt(CAESessionOutput* output)
{
    if (!output->SetSession(this)) {
        delete output;
        throw status::generalFailure;
    }
    mSessionOutput = output;
}

void CAESession::SetFormatChannels(std::uint32_t channels) { mFormat = SessionFormat(mFormat.mSampleRate, channels); }

CAESession::~CAESession()
{
    // Set before anything else, because UpdateGraph recomputes the processing latency on its way
    // and would otherwise overwrite the 0 the device is given next. Print also stops walking the
    // members once this is set.
    mIsBeingDestroyed = true;
    if (std::shared_ptr<korvo::device::JackDevice> jack = mLatencyDevice.lock())
        jack->setProcessingLatency(0);
    mMIDIActionCallback.store(nullptr, std::memory_order_release);
    // No device event may reach a session that is going away.
    SetDeviceListenersEnabled(false);
    mEventListener.reset();

    // The stop comes while the mixers, the clock and the session output still exist, since Stop
    // calls into all of them.
    Stop();

    // Controllers can hold events of this session, so they are told to drop them while the object
    // is still whole.
    if (CAEMIDIControllerList::Exists()) {
        CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
        for (std::uint32_t i = 0; i < list.GetNumberControllers(); ++i)
            list.GetController(i)->RemoveSessionEvents(this);
    }

    // The clock goes before the strips and sources: taking it out of the units means walking the
    // inserts and sources, which must still be there.
    DestroyClock();

    if (mGraph && mGraph->uninitialize() == status::ok)
        mIsInitialized = false;

    // The flag tells whether BuildGraph got as far as installing the callback. It is removed while
    // the output unit still exists, as it carries a pointer to this session.
    if (mCPULoadNotifyInstalled && mOutputUnit.IsValid())
        mOutputUnit.GetAudioUnit()->removeRenderNotify(&CAESession::CPULoadRenderNotifyProc, this);
    RemoveDocumentListener();

    // Sources go first, then the mixers from the output side back to the tracks, then the bus
    // table they refer to. The graph follows last, so the units are still there while their strips
    // and managers are taken down.
    delete mSynthManager;
    delete mAUSourceManager;
    delete mAudioInputManager;
    delete mSideChainManager;
    delete mOutputMixer;
    delete mReturnMixer;
    delete mTrackMixer;
    delete mSessionOutput;

    mGraph.reset();
    mOutputChannelMap.clear();
    mUsedControllers.clear();
    mOutputUnit.Close();
}

Status CAESession::BuildGraph(AudioDeviceID device)
{
    Status last = status::ok;
    try {
        // The four nodes are created before any wrapper, so later steps that walk all nodes, such
        // as DoSetFrameSize, reach the whole chain. When a step fails, Create deletes the
        // half-built session, which is why the destructor and Stop test members for null.
        mGraph = std::make_unique<au::Graph>();

        AUNode outputNode = 0, outputMixerNode = 0, returnMixerNode = 0, trackMixerNode = 0;
        Require(last = mGraph->addNode(kOutputUnitDescription, &outputNode), "AUGraphNewNode");
        Require(last = mGraph->addNode(kMatrixMixerDescription, &outputMixerNode), "AUGraphNewNode");
        Require(last = mGraph->addNode(kMatrixMixerDescription, &returnMixerNode), "AUGraphNewNode");
        Require(last = mGraph->addNode(kMatrixMixerDescription, &trackMixerNode), "AUGraphNewNode");

        au::Unit* unit = nullptr;
        Require(last = mGraph->nodeInfo(outputNode, &unit), "AUGraphGetNodeInfo");
        mOutputUnit = CAAudioUnit(outputNode, unit);
        Require(last = mOutputUnit.Initialize(), "Initialize Output");
        if (device != 0)
            Require(last = mOutputUnit.SetProperty(au::property::currentDevice, Scope::global, 0, &device,
                                                   sizeof device),
                    "Set Output Device");
        // The device decides the rate. It is read before the mixers are built because the formats
        // set on their outputs below are made from it.
        double rate = 0;
        Require(last = mOutputUnit.GetSampleRate(Scope::output, 0, &rate), "Get Device SR");
        mFormat.mSampleRate = rate;
        Require(last = ReadDeviceFrameSize(mFrameSize), "GetDeviceFrameSize");
        Require(last = unit->addRenderNotify(&CAESession::CPULoadRenderNotifyProc, this), "AddRenderNotify");
        // The destructor removes the callback only when this is set.
        mCPULoadNotifyInstalled = true;

        // The listener has to exist before SetDeviceListenersEnabled, which does nothing without
        // one.
        Require(last = au::EventListener::create(&CAESession::SessionEventListenerProc, this, 0.01, 1.0,
                                                 mEventListener),
                "AUEventListenerCreate");
        SetDeviceListenersEnabled(true);

        const std::uint32_t numBuses = mSessionOutput->GetNumberBuses();

        Require(last = mGraph->nodeInfo(trackMixerNode, &unit), "AUGraphGetNodeInfo");
        mTrackMixer = new CAETrackMixer(this, CAAudioUnit(trackMixerNode, unit));
        CAAudioUnit trackMixerUnit = mTrackMixer->GetMixerUnit();
        Require(last = mTrackMixer->SetInputMetering(true), "SetInputMeteringEnabled");
        // The track mixer starts with a single output, the main mix across all session channels.
        // Send buses add further outputs later.
        Require(last = trackMixerUnit.SetElementCount(Scope::output, 1), "SetElementCount");
        Require(last = trackMixerUnit.SetFormat(Scope::output, 0, mFormat), "SetFormat");

        Require(last = mGraph->nodeInfo(returnMixerNode, &unit), "AUGraphGetNodeInfo");
        mReturnMixer = new CAEReturnMixer(this, CAAudioUnit(returnMixerNode, unit), trackMixerUnit, 1);
        CAAudioUnit returnMixerUnit = mReturnMixer->GetMixerUnit();
        // The return mixer has one output per output bus, each as wide as its bus: buses of 2, 6
        // and 1 channels make three outputs. The output mixer below takes them as its inputs and
        // joins them into one output of 9 channels.
        Require(last = returnMixerUnit.SetElementCount(Scope::output, numBuses), "SetElementCount");
        for (std::uint32_t bus = 0; bus < numBuses; ++bus)
            Require(last = returnMixerUnit.SetFormat(Scope::output, bus,
                                                     SessionFormat(rate, mSessionOutput->GetNumberChannels(bus))),
                    "SetFormat");

        Require(last = mGraph->nodeInfo(outputMixerNode, &unit), "AUGraphGetNodeInfo");
        mOutputMixer = new CAEMixer(this, CAAudioUnit(outputMixerNode, unit), &returnMixerUnit, numBuses);
        CAAudioUnit outputMixerUnit = mOutputMixer->GetMixerUnit();
        Require(last = outputMixerUnit.SetElementCount(Scope::output, 1), "SetElementCount");
        Require(last = outputMixerUnit.SetFormat(Scope::output, 0, mFormat), "SetFormat");
        Require(last = mOutputMixer->SetInputMetering(true), "SetInputMeteringEnabled");

        // All four nodes get the device's frame size as their largest slice before the output unit
        // can pull on them.
        Require(last = DoSetFrameSize(mFrameSize), "DoSetFrameSize");
        Require(last = mOutputUnit.SetFormat(Scope::input, 0, mFormat), "SetFormat");
        Require(last = ConnectNodeInput(outputMixerUnit, 0, mOutputUnit, 0), "Connect");

        std::vector<std::int32_t> identity(mFormat.mChannelsPerFrame);
        for (std::uint32_t i = 0; i < identity.size(); ++i)
            identity[i] = std::int32_t(i);
        // The identity map is stored first because SetOutputChannelMap stores a map only on
        // success. If the device can't take it now, the session still has a map to apply to
        // another device.
        mOutputChannelMap = identity;
        SetOutputChannelMap(identity.data());

        mSynthManager = new CAESynthManager(this);
        mAUSourceManager = new CAEAUManager(this);
        mSideChainManager = new CAEAUManager(this);
        CreateInputManager();
        return status::ok;
    } catch (const CAXException& e) {
        core::systemLog("CAESession: \"%s\" failed (%d)", e.GetOperation(), int(e.GetError()));
        return e.GetError();
    } catch (Status error) {
        return error;
    } catch (...) {
        // An exception of another type may come from a step without a status, such as an
        // allocation. `last` is then still ok, and a general failure is returned instead of
        // reporting success.
        return last != status::ok ? last : status::generalFailure;
    }
}

void CAESession::CreateInputManager()
{
    try {
        // A missing input manager is a normal state, so its users test for null; SetOutputDevice
        // tries again when the device changes.
        mAudioInputManager = new CAEAudioInputManager(this);
    } catch (...) {
        mAudioInputManager = nullptr; // the device has no input channels
    }
}

Status CAESession::ReadDeviceFrameSize(std::uint32_t& frames) const
{
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    const Status result = mOutputUnit.GetProperty(kDeviceBufferFrameSize, Scope::global, 0, &value, &size);
    // On failure `frames` keeps its old value, so passing mFrameSize directly can't spoil it.
    if (result == status::ok)
        frames = value;
    return result;
}

// ---------------------------------------------------------------------------
// Identity and accessors

AudioDeviceID CAESession::GetOutputDevice() const
{
    AudioDeviceID device = 0;
    std::uint32_t size = sizeof device;
    if (mOutputUnit.GetProperty(au::property::currentDevice, Scope::global, 0, &device, &size) != status::ok)
        return 0;
    return device;
}

bool CAESession::DeviceHasInput() const
{
    std::uint32_t channels = 0;
    // Element 1 of the output unit is its device input side, element 0 the output side.
    return mOutputUnit.GetNumberChannels(Scope::input, 1, &channels) == status::ok && channels > 0;
}

bool CAESession::UsesDeviceInput() const
{
    return mAudioInputManager && mAudioInputManager->GetNumberSources() > 0;
}

void CAESession::SetMIDIActionCallback(CAEMIDIActionCallback callback, void* refCon)
{
    // The callback is null while its refCon changes. The last store publishes the refCon along
    // with the callback, so a thread that acquires the new callback also sees the refCon that
    // belongs to it.
    mMIDIActionCallback.store(nullptr, std::memory_order_release);
    mMIDIActionRefCon = refCon;
    mMIDIActionCallback.store(callback, std::memory_order_release);
}

AUNode CAESession::NodeOf(const CAAudioUnit& unit) const
{
    // Node 0 stands for no node: it is returned without a graph or for an invalid unit.
    return mGraph && unit.IsValid() ? mGraph->nodeOf(unit.GetAudioUnit()) : 0;
}

// ---------------------------------------------------------------------------
// Debug

void CAESession::Print(FILE* file) const
{
    std::fprintf(file, "* * * * * * * * * * * * * * * *\nCAESession:%p\n", static_cast<const void*>(this));
    if (!mIsBeingDestroyed) {
        std::fprintf(file, "# # # OutputFormat: (Frame Size = %d)\n", int(mFrameSize));
        mFormat.PrintFormat(file, "", "AudioStreamBasicDescription:");
        std::fprintf(file, "\n\tUsing Device Channels: [");
        // Written as i + 1 < size so that an empty map doesn't wrap around; the last entry is
        // printed without a comma, or -1 when there is none.
        for (std::size_t i = 0; i + 1 < mOutputChannelMap.size(); ++i)
            std::fprintf(file, "%d, ", int(mOutputChannelMap[i]));
        std::fprintf(file, "%d]\n", mOutputChannelMap.empty() ? -1 : int(mOutputChannelMap.back()));
        std::fprintf(file, "\tMax Channels=%d ", int(mMaxChannels));
        mSessionOutput->Print(file);
        if (mGraph) {
            std::fprintf(file, "# # # The Session Graph:\n");
            mGraph->print(file);
            std::fprintf(file, "# # # The Session's Main Nodes:\n");
            std::fprintf(file, "Output: ");
            PrintNode(mOutputUnit, file, true);
            std::fprintf(file, "# # # Output Mixer:%p\n", static_cast<const void*>(mOutputMixer));
            if (mOutputMixer)
                mOutputMixer->PrintMixer(file);
            std::fprintf(file, "# # # Return Mixer:%p\n", static_cast<const void*>(mReturnMixer));
            if (mReturnMixer)
                mReturnMixer->PrintMixer(file);
            std::fprintf(file, "# # # Track Mixer:%p\n", static_cast<const void*>(mTrackMixer));
            if (mTrackMixer)
                mTrackMixer->PrintMixer(file);
            std::fprintf(file, "# # #  Input Managers\n");
            std::fprintf(file, "# # AudioInputManager:%p\n", static_cast<const void*>(mAudioInputManager));
            if (mAudioInputManager)
                mAudioInputManager->Print(file);
            const std::pair<const char*, const CAEAUManager*> managers[] = {
                {"# # Synth Manager:%p\n", mSynthManager},
                {"# # AU Source Manager:%p\n", mAUSourceManager},
                {"# # Side Chain Source Manager:%p\n", mSideChainManager}};
            for (const auto& [title, manager] : managers) {
                std::fprintf(file, title, static_cast<const void*>(manager));
                // A manager without sources shows only its address.
                if (manager && manager->GetNumberSources() > 0)
                    manager->Print(file);
            }
        }
    }
    std::fprintf(file, "* * * * * * * * * * * * * * * *\n");
    std::fflush(file);
}

void CAESession::PrintNode(const CAAudioUnit& unit, FILE* file, bool withConnections) const
{
    unit.Print(file);
    if (!withConnections || !mGraph)
        return;
    const AUNode node = NodeOf(unit);
    if (unit.Desc().IsEffect())
        std::fprintf(file, "\tIs Bypassed:%c\n", unit.GetBypass() ? 'T' : 'F');
    std::vector<au::NodeConnection> list;
    if (node == 0 || mGraph->nodeConnections(node, list) != status::ok)
        return;
    // The graph lists connections on both sides of the node. Only those arriving at it are kept,
    // so a connection is printed once, at its destination.
    std::erase_if(list, [node](const au::NodeConnection& c) { return c.destNode != node; });
    std::fprintf(file, "\t%d Connections to this unit:\n", int(list.size()));
    for (const au::NodeConnection& c : list) {
        std::fprintf(file, "\t    from [AUNode:%d, elID=%d] to [elID=%d] :\n\t\t", int(c.sourceNode),
                     int(c.sourceOutput), int(c.destInput));
        au::Unit* source = mGraph->unit(c.sourceNode);
        CAAudioUnit sourceUnit(c.sourceNode, source);
        CAStreamBasicDescription sourceFormat, destFormat;
        const Status sourceResult = sourceUnit.GetFormat(Scope::output, c.sourceOutput, sourceFormat);
        if (sourceResult != status::ok) {
            std::fprintf(file, "\n* * * * * * INVALID FORMAT * * * * * *:\n\t\tOutput Scope, El=%d, err=%d\n",
                         int(c.sourceOutput), int(sourceResult));
            continue;
        }
        sourceFormat.PrintFormat(file, "", "");
        std::fprintf(file, "\n");
        const Status destResult = unit.GetFormat(Scope::input, c.destInput, destFormat);
        if (destResult != status::ok) {
            std::fprintf(file, "\n* * * * * * INVALID FORMAT * * * * * *:\n\t\tInput Scope, El=%d, err=%d\n",
                         int(c.destInput), int(destResult));
            continue;
        }
        // Formats are compared only while the graph is initialised; before that the two ends may
        // not have been brought into agreement yet.
        if (mIsInitialized && !sourceFormat.IsEqual(destFormat, false)) {
            std::fprintf(file, "\n* * * * * * MISMATCHED CONNECTION FORMAT * * * * * *:\n");
            sourceFormat.PrintFormat(file, "\t\t", "src:");
            std::fprintf(file, "\n");
            destFormat.PrintFormat(file, "\t\t", "dest:");
            std::fprintf(file, "\n");
        }
        CAAudioChannelLayout layout;
        if (unit.HasChannelLayout(Scope::input, c.destInput) &&
            unit.GetChannelLayout(Scope::input, c.destInput, layout) == status::ok) {
            std::fprintf(file, "\t\tInput has a Channel Layout: ");
            layout.Print(file);
        }
        if (sourceUnit.HasChannelLayout(Scope::output, c.sourceOutput) &&
            sourceUnit.GetChannelLayout(Scope::output, c.sourceOutput, layout) == status::ok) {
            std::fprintf(file, "\t\tSource has a Channel Layout: ");
            layout.Print(file);
        }
    }
}

// ---------------------------------------------------------------------------
// Running

Status CAESession::InitializeGraph()
{
    const Status result = mGraph->initialize();
    if (result == status::ok) {
        // The flag must be set before the gains are applied, because ApplyMixerGains does nothing
        // while it is false. A failure there is logged but doesn't undo the initialisation.
        mIsInitialized = true;
        if (Status gains = ApplyMixerGains(); gains != status::ok)
            core::systemLog("CAESession: applying the mixer gains failed (%d)", int(gains));
        // A unit may know its latency only once initialised (a plug-in
        // reports it from a first run).
        UpdateStripLatencies();
    }
    return result;
}

void CAESession::UninitializeGraph()
{
    // If the graph refuses, it still counts as initialised and the flag stays as it was.
    if (mGraph->uninitialize() == status::ok)
        mIsInitialized = false;
}

bool CAESession::GraphIsRunning()
{
    if (!mGraph)
        return false;
    // An installed hook replaces the whole test, so Start and Stop can be driven without asking a
    // real device.
    if (mHooks.isRunning)
        return mHooks.isRunning(*mGraph);
    // The output unit is asked as well, since it can still be running after the graph says it has
    // stopped.
    return mGraph->isRunning() || (mOutputUnit.IsValid() && mOutputUnit.GetAudioUnit()->isRunning());
}

void CAESession::Sleep(std::chrono::milliseconds duration)
{
    if (mHooks.sleep)
        mHooks.sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

Status CAESession::Start()
{
    if (GraphIsRunning())
        return status::ok;

    Status result = status::ok;
    if (mAudioInputManager) {
        // Device input is disabled for the pre-roll, which happens outside a device cycle. It is
        // enabled again below before the result is looked at, so a failed pre-roll doesn't leave
        // it off.
        mAudioInputManager->DisableInput();
        UpdateGraph(true);
    }
    // Pre-roll: one render of the output unit, so that every unit has settled
    // before the device pulls its first cycle.
    try {
        CAStreamBasicDescription format;
        result = mOutputUnit.GetFormat(Scope::output, 0, format);
        if (result == status::ok) {
            AUOutputBufferList buffers(format, 512);
            buffers.Prepare(mFrameSize);
            // The pre-roll renders one frame-size slice at sample time 0 into throwaway buffers,
            // with only the sample time marked valid.
            korvo::TimeStamp timeStamp;
            timeStamp.sampleTime = 0;
            timeStamp.flags = korvo::timeStampFlags::sampleTimeValid;
            au::RenderFlags flags = 0;
            result = mOutputUnit.Render(&flags, &timeStamp, 0, mFrameSize, buffers.GetBufferList());
        }
    } catch (Status error) {
        result = error;
    } catch (...) {
        result = status::generalFailure;
    }
    if (mAudioInputManager) {
        mAudioInputManager->EnableInput();
        UpdateGraph(true);
    }
    if (result != status::ok)
        return result;

    // The pre-roll has put sound and state into the units. Resetting each of them makes the first
    // real cycle start from silence.
    for (AUNode node : mGraph->nodes()) {
        au::Unit* unit = mGraph->unit(node);
        if (Status reset = unit->reset(Scope::global, 0); reset != status::ok)
            return reset;
    }
    // Done before the device starts, because it also resets the load meter to the current buffer
    // period.
    UpdateLatency();

    // Set before the start because the first render cycle can arrive before start() returns, and
    // code on that side may ask whether the session runs. A failed start takes it back.
    mIsRunning.store(true, std::memory_order_release);
    if (Status started = mGraph->start(); started != status::ok) {
        mIsRunning.store(false, std::memory_order_release);
        return started;
    }
    mTrackMixer->Reset();
    mReturnMixer->Reset();
    mOutputMixer->Reset();
    if (mClock)
        mClock->SessionStarted();
    return status::ok;
}

Status CAESession::Stop()
{
    if (!GraphIsRunning())
        return status::ok;
    // The flag drops before the graph is stopped, so IsRunning already answers false while the
    // device plays out its last cycles.
    mIsRunning.store(false, std::memory_order_release);
    if (mTrackMixer)
        mTrackMixer->ApplySoundStates();
    if (mReturnMixer)
        mReturnMixer->ApplySoundStates();
    if (mOutputMixer)
        mOutputMixer->ApplySoundStates();
    if (mClock)
        mClock->SessionStopped();

    // Stop, and ask again until the device reports that it stopped; a device
    // that never does is given up on after a bounded wait.
    Status result = status::ok;
    // Each pass asks the graph to stop, then the output unit if it is still running by itself. A
    // device that stops at once costs no sleep; otherwise the wait is at most kMaxStopPolls - 1
    // intervals.
    for (int polls = 0;; ++polls) {
        Status stopped = mGraph->stop();
        if (stopped == status::ok && mOutputUnit.IsValid() && mOutputUnit.GetAudioUnit()->isRunning())
            stopped = mOutputUnit.GetAudioUnit()->stop();
        if (stopped != status::ok || !GraphIsRunning())
            break;
        if (polls + 1 >= kMaxStopPolls) {
            core::systemLog("CAESession: the output device did not stop");
            result = status::generalFailure;
            break;
        }
        Sleep(kStopPollInterval);
    }
    // Recordings are closed after the stop loop, once the render callback normally no longer feeds
    // them; this also happens when the device was given up on.
    mSessionOutput->StopAllRecordings();
    return result;
}

Status CAESession::ApplyMixerGains()
{
    // Gains aren't sent before the graph is initialised. InitializeGraph calls this again
    // afterwards, so a change made earlier isn't lost.
    if (!mIsInitialized)
        return status::ok;
    if (mAudioInputManager)
        if (Status s = mAudioInputManager->ApplyGains(); s != status::ok)
            return s;
    // Strips set their own gains first, then the output buses; the loops below add the fixed gains
    // around them. The first failure ends the whole pass.
    if (Status s = mReturnMixer->ConfigureStrips(); s != status::ok)
        return s;
    if (Status s = mTrackMixer->ConfigureStrips(); s != status::ok)
        return s;
    if (Status s = ApplyOutputBusGains(); s != status::ok)
        return s;

    const std::uint32_t n = mFormat.mChannelsPerFrame;
    CAAudioUnit track = mTrackMixer->GetMixerUnit();
    CAAudioUnit ret = mReturnMixer->GetMixerUnit();
    CAAudioUnit out = mOutputMixer->GetMixerUnit();
    constexpr au::ParameterID volume = au::parameter::matrixVolume;
    // The matrix mixer packs the input channel into the upper 16 bits of the element and the
    // output channel into the lower 16; 0xFFFF in either half means no particular channel.
    // 0xFFFF0002 is thus the volume of output channel 2, here set to 1 on all three mixers.
    for (std::uint32_t i = 0; i < n; ++i)
        for (CAAudioUnit* mixer : {&track, &ret, &out})
            if (Status s = mixer->SetParameter(volume, Scope::global, 0xFFFF0000u | i, 1.0f); s != status::ok)
                return s;
    // In the return and output mixers the first n inputs go straight through: channel k to channel
    // k at 1, other crosspoints at 0. For the return mixer these are the channels of the main mix,
    // which stands at input 0. The track mixer is left out, as a straight patch would overwrite
    // the strips' pan gains.
    for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t j = 0; j < n; ++j)
            for (CAAudioUnit* mixer : {&ret, &out})
                if (Status s = mixer->SetParameter(volume, Scope::global, (k << 16) | j, k == j ? 1.0f : 0.0f);
                    s != status::ok)
                    return s;
    // The input volumes of the main mix in the return mixer. Those of the output mixer are the bus
    // volumes and have just been set by ApplyOutputBusGains, so writing 1 there would undo volume
    // and mute.
    for (std::uint32_t j = 0; j < n; ++j)
        if (Status s = ret.SetParameter(volume, Scope::global, (j << 16) | 0xFFFFu, 1.0f); s != status::ok)
            return s;
    // An element with all bits set is the master volume of the mixer.
    for (CAAudioUnit* mixer : {&track, &ret, &out})
        if (Status s = mixer->SetParameter(volume, Scope::global, 0xFFFFFFFFu, 1.0f); s != status::ok)
            return s;
    return status::ok;
}

Status CAESession::ApplyOutputBusGain(std::uint32_t bus)
{
    if (!mIsInitialized)
        return status::ok;
    // Mute is sent as gain 0 while the stored volume stays, so unmuting brings the old level back.
    const float gain = mSessionOutput->IsMuted(bus) ? 0.0f : mSessionOutput->GetVolume(bus);
    const std::uint32_t start = mSessionOutput->GetStartChannel(bus);
    const std::uint32_t count = mSessionOutput->GetNumberChannels(bus);
    CAAudioUnit out = mOutputMixer->GetMixerUnit();
    // The output mixer's input channels follow the session's channel order. With buses of 2, 6 and
    // 1 channels, bus 1 covers channels 2 to 7, which are elements 0x0002FFFF to 0x0007FFFF.
    for (std::uint32_t channel = start; channel < start + count; ++channel)
        if (Status s = out.SetParameter(au::parameter::matrixVolume, Scope::global, (channel << 16) | 0xFFFFu, gain);
            s != status::ok)
            return s;
    return status::ok;
}

Status CAESession::ApplyOutputBusGains()
{
    for (std::uint32_t bus = 0; bus < mSessionOutput->GetNumberBuses(); ++bus)
        if (Status s = ApplyOutputBusGain(bus); s != status::ok)
            return s;
    return status::ok;
}

Status CAESession::SetOutputChannelMap(const std::int32_t* map)
{
    std::uint32_t deviceChannels = 0;
    if (Status s = mOutputUnit.GetNumberChannels(Scope::output, 0, &deviceChannels); s != status::ok)
        return s;
    const std::uint32_t sessionChannels = mFormat.mChannelsPerFrame;
    // The caller's map runs from session channel to device channel, the unit's from device channel
    // to session channel, with -1 for silence. A stereo session with map {2, 3} on a four-channel
    // device becomes {-1, -1, 0, 1}. Entries that are negative or beyond the device are skipped,
    // and when two name the same device channel the later one wins.
    std::vector<std::int32_t> entries(deviceChannels, -1);
    for (std::uint32_t i = 0; i < sessionChannels; ++i)
        if (map[i] >= 0 && std::uint32_t(map[i]) < deviceChannels)
            entries[std::size_t(map[i])] = std::int32_t(i);
    const Status result =
        mOutputUnit.SetProperty(au::property::channelMap, Scope::input, 0, entries.data(),
                                std::uint32_t(entries.size() * sizeof(std::int32_t)));
    // The map is kept in the caller's direction, including entries this device can't serve, so it
    // can be applied again to a wider one. `map` must not point into mOutputChannelMap, because
    // assigning a vector from its own elements is undefined; callers that reapply the stored map
    // pass a copy.
    if (result == status::ok)
        mOutputChannelMap.assign(map, map + sessionChannels);
    return result;
}

Status CAESession::SetOutputDevice(AudioDeviceID device)
{
    // Asking for the current device succeeds even while running; a real change needs a stopped
    // session.
    if (GetOutputDevice() == device)
        return status::ok;
    if (IsRunning())
        return status::generalFailure;
    // The switch itself raises rate and frame size events. The listeners are off meanwhile, and
    // the two handlers are called directly below, so each change is handled once and in a fixed
    // order.
    SetDeviceListenersEnabled(false);
    if (Status s = mOutputUnit.SetProperty(au::property::currentDevice, Scope::global, 0, &device, sizeof device);
        s != status::ok) {
        SetDeviceListenersEnabled(true);
        return s;
    }
    SampleRateChanged();
    FrameSizeChanged();
    if (mAudioInputManager) {
        // Existing input sources are applied again only if the new device has inputs. Without a
        // manager one is tried now, since the earlier device may simply have had no input.
        if (DeviceHasInput())
            mAudioInputManager->ReapplySources();
    } else {
        CreateInputManager();
    }
    // Reapplied because the unit's map has one entry per device channel, and the new device may
    // have another number of them.
    const std::vector<std::int32_t> map = mOutputChannelMap;
    if (!map.empty())
        SetOutputChannelMap(map.data());
    SetDeviceListenersEnabled(true);
    return status::ok;
}

void CAESession::SampleRateChanged()
{
    double rate = 0;
    if (mOutputUnit.GetSampleRate(Scope::output, 0, &rate) != status::ok) {
        Stop();
        return;
    }
    // A device that is away keeps its change for later: OutputRunningChanged calls this handler
    // again when it is back.
    if (rate == mFormat.mSampleRate || IsDeviceAway())
        return;
    // Remembered before Stop clears it. The session has to stop because the rate can be changed
    // only with the graph uninitialised.
    const bool wasRunning = IsRunning();
    if (wasRunning)
        Stop();
    if (ChangeSampleRate(rate) != status::ok) {
        Stop();
        return;
    }
    if (wasRunning && Start() != status::ok)
        Stop();
}

Status CAESession::ChangeSampleRate(double rate)
{
    // Remembered so that a session that wasn't initialised isn't initialised by a mere rate
    // change.
    const bool wasInitialized = mGraph->isInitialized();
    if (wasInitialized)
        UninitializeGraph();

    // Every unit takes the rate with no connection in place; the connections
    // come back afterwards in their order.
    auto applyRate = [this](double r) -> Status {
        // Taken before the connections are cleared, as it is the only record of them. They are
        // restored even when a unit refuses the rate, so a failure doesn't leave the graph
        // unwired.
        const std::vector<au::NodeConnection> connections = mGraph->connections();
        Status result = mGraph->clearConnections();
        if (result == status::ok) {
            for (AUNode node : mGraph->nodes()) {
                CAAudioUnit unit(node, mGraph->unit(node));
                // The output unit takes the rate only on the two sides facing the graph: input
                // element 0, which it plays, and output element 1, which delivers the device's
                // input. The opposite sides follow the device.
                if (unit == mOutputUnit.GetAudioUnit()) {
                    result = unit.SetSampleRate(Scope::input, 0, r);
                    if (result == status::ok)
                        result = unit.SetSampleRate(Scope::output, 1, r);
                } else {
                    result = unit.SetSampleRateAllElements(r);
                }
                if (result != status::ok)
                    break;
            }
        }
        const Status restored = mGraph->restoreConnections(connections);
        return result != status::ok ? result : restored;
    };

    // The session's own rate changes only after all units have accepted the new one. Going from
    // 44100 to 48000, a refusal halfway leaves mFormat at 44100, and that value is used to put the
    // units back.
    const Status result = applyRate(rate);
    if (result == status::ok) {
        mFormat.mSampleRate = rate;
        // The same seconds are another number of frames at the new rate.
        UpdateStripLatencies();
        return wasInitialized ? InitializeGraph() : status::ok;
    }
    // Put every unit back at the session's rate. The failure is what the call
    // reports, also when the graph could be initialised again.
    if (mFormat.mSampleRate != rate)
        applyRate(mFormat.mSampleRate);
    if (wasInitialized)
        InitializeGraph();
    return result;
}

void CAESession::FrameSizeChanged()
{
    std::uint32_t frames = 0;
    // A size the session already has is ignored, so a repeated event doesn't interrupt the sound.
    if (ReadDeviceFrameSize(frames) != status::ok || frames == mFrameSize || IsDeviceAway())
        return;
    // Both states are read before the stop, because the steps below clear them and the end of the
    // method needs them to restore what was there.
    const bool wasRunning = IsRunning();
    const bool wasInitialized = mIsInitialized;
    if (wasInitialized) {
        Stop();
        if (mGraph->uninitialize() != status::ok)
            return;
        mIsInitialized = false;
    }
    if (DoSetFrameSize(frames) != status::ok)
        return;
    // The order of the tests matters: the session starts again only if it was initialised, could
    // be initialised once more and had been running.
    if (wasInitialized && InitializeGraph() == status::ok && wasRunning)
        Start();
}

void CAESession::UpdateLatency()
{
    std::uint32_t safetyOffset = 0;
    std::uint32_t size = sizeof safetyOffset;
    if (mOutputUnit.GetProperty(kDeviceSafetyOffset, Scope::output, 0, &safetyOffset, &size) != status::ok)
        safetyOffset = 0;
    const double rate = mFormat.mSampleRate;
    // 512 frames at 48000 Hz are about 10.67 ms, and a safety offset of 48 frames adds 1 ms. The
    // times are computed in nanoseconds and then stored as host time; a rate of 0 gives zeros
    // instead of a division by zero.
    const double periodNanos = rate > 0 ? double(mFrameSize) / rate * 1e9 : 0.0;
    const double safetyNanos = rate > 0 ? double(safetyOffset) / rate * 1e9 : 0.0;
    mCPULoad.Reset(periodNanos);
    const std::uint64_t period = core::nanosToHostTime(std::uint64_t(std::llround(periodNanos)));
    const std::uint64_t safety = core::nanosToHostTime(std::uint64_t(std::llround(safetyNanos)));
    mBufferPeriodHostTime.store(period, std::memory_order_relaxed);
    mSafetyOffsetHostTime.store(safety, std::memory_order_relaxed);
    mOutputLatencyHostTime.store(period + safety, std::memory_order_relaxed);
}

Status CAESession::AddRecordingRenderNotify()
{
    // Taken at the output mixer, so recorders get the finished session mix before the device's
    // channel map rearranges it.
    return mOutputMixer->GetMixerUnit().GetAudioUnit()->addRenderNotify(&CAESession::RecordingRenderNotifyProc, this);
}

Status CAESession::RemoveRecordingRenderNotify()
{
    return mOutputMixer->GetMixerUnit().GetAudioUnit()->removeRenderNotify(&CAESession::RecordingRenderNotifyProc,
                                                                           this);
}

Status CAESession::SetInputMeteringEnabled(bool enabled)
{
    if (!mAudioInputManager || !mAudioInputManager->GetMixer())
        return status::generalFailure;
    // The input manager's mixer is metered at its outputs, which are what enters the session.
    return mAudioInputManager->GetMixer()->SetOutputMetering(enabled);
}

Status CAESession::CPULoadRenderNotifyProc(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                                           au::Element bus, std::uint32_t frames, korvo::BufferList* data)
{
    if (bus != 0)
        return status::ok;
    auto* session = static_cast<CAESession*>(refCon);
    // Called on either side of each render of the output unit. The pre-render call notes the
    // start, the post-render call adds the elapsed time to the load meter. The cycle time is
    // atomic because IsRendering reads it from other threads.
    if (*flags & au::renderFlags::preRender) {
        session->mRenderStartHostTime = core::hostTime();
        session->mLastCycleHostTime.store(session->mRenderStartHostTime, std::memory_order_relaxed);
        session->mRenderTimeStamp = *timeStamp;
    } else if (*flags & au::renderFlags::postRender) {
        const std::uint64_t now = core::hostTime();
        const std::uint64_t start = session->mRenderStartHostTime;
        // The times are unsigned, so a clock that hasn't advanced must count as 0 and not wrap to
        // a huge load.
        session->mCPULoad.AddSample(now > start ? now - start : 0);
    }
    return status::ok;
}

bool CAESession::IsRendering() const
{
    if (!IsRunning())
        return false;
    const std::uint64_t last = mLastCycleHostTime.load(std::memory_order_relaxed);
    const std::uint64_t now = core::hostTime();
    // At 512 frames and 48000 Hz four periods are about 43 ms, so the half second applies; only
    // buffers longer than 125 ms widen the window. One late cycle therefore doesn't read as
    // silence.
    const std::uint64_t window =
        std::max(4 * GetBufferPeriodHostTime(), core::nanosToHostTime(500'000'000ull));
    // 0 means that no cycle has come yet. The second test protects the unsigned subtraction from a
    // time later than `now`.
    return last != 0 && now >= last && now - last <= window;
}

Status CAESession::RecordingRenderNotifyProc(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp*,
                                             au::Element bus, std::uint32_t frames, korvo::BufferList* data)
{
    // Recorders are fed after a successful render of bus 0 only: before it the buffers hold no
    // result, and after an error their content is not usable.
    if (bus != 0 || !(*flags & au::renderFlags::postRender) || (*flags & au::renderFlags::postRenderError))
        return status::ok;
    if (data && data->count > 0 && data->buffers[0].data)
        static_cast<CAESession*>(refCon)->mSessionOutput->FeedRecorders(frames, *data);
    return status::ok;
}

// ---------------------------------------------------------------------------
// Graph editing

Status CAESession::ConnectNodeInput(const CAAudioUnit& source, std::uint32_t sourceElement, const CAAudioUnit& dest,
                                    std::uint32_t destElement)
{
    // This only edits the graph's wiring; callers follow it with UpdateGraph, so that several
    // edits can be taken over together.
    return mGraph->connectNodeInput(NodeOf(source), sourceElement, NodeOf(dest), destElement);
}

void CAESession::DisconnectNodeInput(const CAAudioUnit& unit, std::uint32_t element)
{
    mGraph->disconnectNodeInput(NodeOf(unit), element);
}

Status CAESession::DisconnectNodeInputAndUpdate(const CAAudioUnit& unit, std::uint32_t element)
{
    DisconnectNodeInput(unit, element);
    return UpdateGraph(true);
}

Status CAESession::CallGraphUpdate(bool synchronous)
{
    return mHooks.update ? mHooks.update(*mGraph, synchronous) : mGraph->update(synchronous);
}

Status CAESession::UpdateGraph(bool synchronous)
{
    // The methods that edit the graph end in this one, so the latency reported to the device is
    // brought up to date here instead of at each edit.
    UpdateProcessingLatency();
    // Inside a batch with the output suspended no render reaches the edits.
    if (mEditDepth > 0 && mOutputSuspendCount > 0)
        synchronous = false;
    if (!synchronous) {
        const Status result = CallGraphUpdate(false);
        // The change lands at the next render cycle.
        return result == status::cannotDoInCurrentContext ? status::ok : result;
    }
    Status result = status::ok;
    // A synchronous update can be refused while a render is in progress, so it is tried again
    // after a short sleep, up to kMaxUpdateAttempts times. Any other status, good or bad, is
    // returned at once; if the attempts run out, the caller gets the refusal.
    for (int attempt = 0; attempt < kMaxUpdateAttempts; ++attempt) {
        result = CallGraphUpdate(true);
        if (result != status::cannotDoInCurrentContext)
            return result;
        Sleep(kUpdateRetryInterval);
    }
    return result;
}

void CAESession::BeginEdits()
{
    if (mGraph)
        mGraph->beginEdits();
    // Batches nest; each level is passed on to the graph, but the deferred work waits for the
    // outermost end.
    ++mEditDepth;
}

void CAESession::EndEdits()
{
    // An end without a begin is ignored, which keeps the unsigned or signed depth from dropping
    // below zero.
    if (mEditDepth == 0)
        return;
    if (--mEditDepth == 0) {
        // The flag is cleared before the gains are applied. However many edits asked for it, the
        // pass runs once per batch, and the deferred sends follow it, both before the graph ends
        // its own batch.
        if (std::exchange(mMixerGainsDeferred, false))
            if (Status s = ApplyMixerGains(); s != status::ok)
                korvo::core::systemLog("CAESession: applying the mixer gains after a batch of edits failed (%d)",
                                       int(s));
        if (mTrackMixer)
            mTrackMixer->ApplyDeferredSends();
    }
    if (mGraph)
        mGraph->endEdits();
}

void CAESession::DeferMixerGains()
{
    // Adding 20 strips in one batch sets the gains once at the end instead of 20 times; outside a
    // batch they are applied right away.
    if (mEditDepth > 0)
        mMixerGainsDeferred = true;
    else if (Status s = ApplyMixerGains(); s != status::ok)
        korvo::core::systemLog("CAESession: applying the mixer gains failed (%d)", int(s));
}

CAESession::EditBatch::EditBatch(CAESession& session, bool quietOutput) : mSession(session)
{
    mSession.BeginEdits();
    // Before initialisation nothing renders, so there is no output to quiet.
    if (quietOutput && mSession.IsInitialized()) {
        // A failed suspension is resumed all the same: the output ends connected.
        mSession.SuspendOutput();
        mSuspended = true;
    }
}

CAESession::EditBatch::~EditBatch()
{
    // The reverse of the constructor: the output is reconnected while the batch is still open, so
    // that edit belongs to the batch as well.
    if (mSuspended)
        mSession.ResumeOutput();
    mSession.EndEdits();
}

Status CAESession::DisconnectAllNodeConnections(const CAAudioUnit& unit, std::int32_t side)
{
    const AUNode node = NodeOf(unit);
    // The list is a copy, so disconnecting inside the loop doesn't disturb it.
    std::vector<au::NodeConnection> connections;
    if (Status s = mGraph->nodeConnections(node, connections); s != status::ok)
        return s;
    if (connections.empty())
        return status::ok;
    for (const au::NodeConnection& c : connections) {
        // Side 1 selects the connections into the unit, 2 those leaving it and -1 both. An
        // outgoing one is cut at the input it leads to, because a connection is identified by its
        // destination.
        const bool outgoing = c.sourceNode == node && (side == 2 || side == -1);
        const bool incoming = c.destNode == node && (side == 1 || side == -1);
        if (!outgoing && !incoming)
            continue;
        if (Status s = mGraph->disconnectNodeInput(c.destNode, c.destInput); s != status::ok)
            return s;
    }
    return UpdateGraph(true);
}

Status CAESession::SuspendOutput()
{
    // Only the outermost suspend touches the graph; inner ones are counted, and each needs its own
    // resume.
    if (mOutputSuspendCount > 0) {
        ++mOutputSuspendCount;
        return status::ok;
    }
    const AUNode outputNode = NodeOf(mOutputUnit);
    Status result = status::ok;
    if (mGraph->inputConnection(outputNode, 0))
        result = mGraph->disconnectNodeInput(outputNode, 0);
    if (result == status::ok)
        result = UpdateGraph(true);
    // The count rises only after the synchronous update. UpdateGraph takes a positive count inside
    // a batch as proof that nothing is rendering and stops waiting, which must not happen before
    // the output is really detached.
    if (result == status::ok)
        mOutputSuspendCount = 1;
    return result;
}

Status CAESession::ResumeOutput()
{
    if (mOutputSuspendCount > 1) {
        --mOutputSuspendCount;
        return status::ok;
    }
    // The outermost resume (or one left over by a failed suspend): the output
    // ends connected whatever happens, and a failure is reported.
    mOutputSuspendCount = 0;
    // With the count already at 0, a resume after a failed suspend comes straight here too.
    return ConnectOutput();
}

Status CAESession::ConnectOutput()
{
    const AUNode outputNode = NodeOf(mOutputUnit);
    const AUNode mixerNode = NodeOf(mOutputMixer->GetMixerUnit());
    au::NodeConnection existing;
    Status result = status::ok;
    if (mGraph->inputConnection(outputNode, 0, &existing)) {
        // If another source feeds the output, it is replaced; if the output mixer is already
        // connected, only pending edits are handed over.
        if (existing.sourceNode != mixerNode || existing.sourceOutput != 0)
            result = mGraph->disconnectNodeInput(outputNode, 0);
        else
            return UpdateGraph(false);
    }
    if (result == status::ok)
        result = mGraph->connectNodeInput(mixerNode, 0, outputNode, 0);
    // The update runs even when connecting failed, so earlier edits aren't held back, but the
    // first error is the one returned.
    const Status updated = UpdateGraph(false);
    return result != status::ok ? result : updated;
}

Status CAESession::RemoveUnitFromChain(CAEffectStripBase* strip, const CAAudioUnit& unit,
                                       const CAAudioUnit* previous, const CAAudioUnit* next)
{
    CAAudioUnit head, tail;
    std::uint32_t headElement = 0, tailElement = 0;
    if (!strip || strip->GetHead(&head, &headElement) != status::ok ||
        strip->GetTail(&tail, &tailElement) != status::ok)
        return status::generalFailure;
    Status result = status::ok;
    // A strip's signal runs from its head through the inserts to its tail, with inserts joined at
    // element 0. The neighbours tell which end is which: no previous unit means the head feeds
    // this one, no next unit means it feeds the tail. Taking X out of A, X, B leaves A connected
    // to B; taking out the only insert joins head and tail.
    if (previous) {
        DisconnectNodeInput(unit, 0);
        if (next) {
            DisconnectNodeInput(*next, 0);
            result = ConnectNodeInput(*previous, 0, *next, 0);
        } else {
            DisconnectNodeInput(tail, tailElement);
            result = ConnectNodeInput(*previous, 0, tail, tailElement);
        }
    } else if (next) {
        DisconnectNodeInput(*next, 0);
        DisconnectNodeInput(unit, 0);
        result = ConnectNodeInput(head, headElement, *next, 0);
    } else {
        DisconnectNodeInput(unit, 0);
        DisconnectNodeInput(tail, tailElement);
        result = ConnectNodeInput(head, headElement, tail, tailElement);
    }
    if (result != status::ok)
        return result;
    // The update is asynchronous, so the caller doesn't wait for a render cycle.
    return UpdateGraph(false);
}

Status CAESession::InsertUnitIntoChain(CAEffectStripBase* strip, std::uint32_t index, const CAAudioUnit& unit,
                                       const CAAudioUnit* previous, const CAAudioUnit* next)
{
    CAAudioUnit head, tail;
    std::uint32_t headElement = 0, tailElement = 0;
    if (!strip || strip->GetHead(&head, &headElement) != status::ok ||
        strip->GetTail(&tail, &tailElement) != status::ok)
        return status::generalFailure;
    Status result = status::ok;
    // The link that crosses the new unit's place is cut first, because an input holds one
    // connection. Then both sides are joined: putting X between A and B cuts the input of B and
    // connects A to X and X to B.
    if (previous) {
        if (next)
            DisconnectNodeInput(*next, 0);
        else
            DisconnectNodeInput(tail, tailElement);
        result = ConnectNodeInput(*previous, 0, unit, 0);
        if (result == status::ok)
            result = next ? ConnectNodeInput(unit, 0, *next, 0) : ConnectNodeInput(unit, 0, tail, tailElement);
    } else if (next) {
        DisconnectNodeInput(*next, 0);
        result = ConnectNodeInput(unit, 0, *next, 0);
        if (result == status::ok)
            result = ConnectNodeInput(head, headElement, unit, 0);
    } else {
        // Without neighbours the chain is empty, and index 0 is the only place in it.
        if (index != 0)
            return status::generalFailure;
        DisconnectNodeInput(tail, tailElement);
        result = ConnectNodeInput(head, headElement, unit, 0);
        if (result == status::ok)
            result = ConnectNodeInput(unit, 0, tail, tailElement);
    }
    if (result != status::ok)
        return result;
    return UpdateGraph(false);
}

Status CAESession::AddNode(const CAComponentDescription& description, CAAudioUnit& out)
{
    AUNode node = 0;
    if (Status s = mGraph->addNode(description, &node); s != status::ok)
        return s;
    au::Unit* unit = nullptr;
    if (Status s = mGraph->nodeInfo(node, &unit); s != status::ok)
        return s;
    out = CAAudioUnit(node, unit);

    const auto name = core::String::create(kHostName);
    au::HostIdentifier identity;
    // The identifier carries a plain pointer, so `name` has to live until the property has been
    // set. The result of that call isn't checked; a unit that doesn't take the property is still
    // added.
    identity.name = name.get();
    identity.majorRev = kHostMajorVersion;
    identity.minorAndBugRev = 0;
    identity.stage = 0x80; // final
    identity.nonRelRev = 0;
    out.SetProperty(au::property::hostIdentifier, Scope::global, 0, &identity, sizeof identity);
    // Paired with RemoveNode, which turns the listener off again.
    SetLatencyListenerEnabled(unit, true);

    // The new unit must accept slices as large as the device asks for, so this result, unlike the
    // host name's, is returned to the caller.
    return out.SetProperty(au::property::maximumFramesPerSlice, Scope::global, 0, &mFrameSize, sizeof mFrameSize);
}

Status CAESession::RemoveNode(const CAAudioUnit& unit)
{
    // While the session runs, pending edits are taken over first and the unit is then detached
    // with a synchronous update, so that the render side has let go of it before its node is
    // removed.
    if (IsRunning()) {
        if (Status s = UpdateGraph(true); s != status::ok)
            return s;
        DisconnectAllNodeConnections(unit, -1);
    }
    // No report of the unit may reach the session once it is gone.
    SetLatencyListenerEnabled(unit.GetAudioUnit(), false);
    if (Status s = mGraph->removeNode(NodeOf(unit)); s != status::ok) {
        // The unit is still in the graph, so its latency reports are wanted again.
        SetLatencyListenerEnabled(unit.GetAudioUnit(), true);
        return s;
    }
    return UpdateGraph(false);
}

bool CAESession::IsNodeConnected(const CAAudioUnit& unit) const
{
    std::uint32_t count = 0;
    return mGraph->countNodeConnections(NodeOf(unit), &count) == status::ok && count > 0;
}

bool CAESession::IsElementConnected(const CAAudioUnit& unit, Scope scope, std::uint32_t element) const
{
    const AUNode node = NodeOf(unit);
    std::vector<au::NodeConnection> connections;
    if (mGraph->nodeConnections(node, connections) != status::ok)
        return false;
    for (const au::NodeConnection& c : connections) {
        // Any scope other than output is treated as the input side.
        if (scope == Scope::output ? (c.sourceNode == node && c.sourceOutput == element)
                                   : (c.destNode == node && c.destInput == element))
            return true;
    }
    return false;
}

Status CAESession::DoSetFrameSize(std::uint32_t frames)
{
    const std::vector<AUNode> nodes = mGraph->nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        au::Unit* unit = mGraph->unit(nodes[i]);
        const Status result = unit->set(au::property::maximumFramesPerSlice, Scope::global, 0, frames);
        if (result != status::ok) {
            // All units or none: if the third of four refuses, the first two go back to
            // mFrameSize, which still holds the old value because it is changed only after the
            // loop.
            for (std::size_t j = 0; j < i; ++j)
                mGraph->unit(nodes[j])->set(au::property::maximumFramesPerSlice, Scope::global, 0, mFrameSize);
            return result;
        }
    }
    mFrameSize = frames;
    return status::ok;
}

void CAESession::SetHostCallbacks(const CAAudioUnit& unit, bool on)
{
    // The unit states how large its callback block is. A unit without the property, or with a
    // read-only one, is skipped.
    std::uint32_t size = 0;
    bool writable = false;
    if (unit.GetPropertyInfo(au::property::hostCallbacks, Scope::global, 0, &size, &writable) != status::ok ||
        !writable || size < 4)
        return;
    // The block starts as zeros, so switching off, or having no clock, clears the callbacks and
    // the clock pointer in the unit.
    std::vector<unsigned char> block(size, 0);
    if (on && mClock) {
        au::HostCallbackInfo info;
        info.userData = mClock;
        info.beatAndTempo = &CAEClockBeatAndTempoProc;
        info.musicalTimeLocation = &CAEClockMusicalTimeLocationProc;
        info.transportState = &CAEClockTransportStateProc;
        // As far as the block reaches.
        std::memcpy(block.data(), &info, std::min<std::size_t>(size, sizeof info));
    }
    unit.GetAudioUnit()->setProperty(au::property::hostCallbacks, Scope::global, 0, block.data(), size);
}

void CAESession::SetAllHostCallbacks(bool on)
{
    // Every unit of the session: the inserts of tracks, returns and output
    // buses, and the sources' units.
    if (mSessionOutput) {
        for (std::uint32_t b = 0; b < mSessionOutput->GetNumberBuses(); ++b) {
            CAEffectStripBase* strip = mSessionOutput->GetBusStrip(b);
            // A bus without a strip ends the loop through its condition.
            for (std::uint32_t i = 0; strip && i < strip->GetNumberInserts(); ++i)
                SetHostCallbacks(*strip->GetInsert(i), on);
        }
    }
    for (CAEStripMixer* mixer : {static_cast<CAEStripMixer*>(mTrackMixer), static_cast<CAEStripMixer*>(mReturnMixer)}) {
        if (!mixer)
            continue;
        for (std::uint32_t s = 0; s < mixer->GetNumberStrips(); ++s) {
            CAEffectStripBase* strip = mixer->GetStrip(s);
            for (std::uint32_t i = 0; i < strip->GetNumberInserts(); ++i)
                SetHostCallbacks(*strip->GetInsert(i), on);
        }
    }
    for (CAEAUManager* manager : {static_cast<CAEAUManager*>(mSynthManager), mAUSourceManager}) {
        if (!manager)
            continue;
        // The inserts are reached through their strips; a source's own unit has to be asked from
        // its manager.
        for (std::uint32_t i = 0; i < manager->GetNumberSources(); ++i)
            SetHostCallbacks(manager->GetSource(i)->GetUnit(), on);
    }
}

Status CAESession::CreateClock()
{
    if (mClock)
        return status::ok;
    try {
        mClock = new CAEClock(this);
    } catch (Status error) {
        mClock = nullptr;
        return error;
    } catch (...) {
        mClock = nullptr;
        return status::generalFailure;
    }
    // The units get the callbacks only after mClock is set, since SetHostCallbacks passes that
    // pointer on to them.
    SetAllHostCallbacks(true);
    return status::ok;
}

void CAESession::DestroyClock()
{
    if (!mClock)
        return;
    // The reverse of CreateClock: the units must lose their pointer to the clock before it is
    // deleted, or a later render could call into freed memory.
    SetAllHostCallbacks(false);
    delete mClock;
    mClock = nullptr;
}

bool CAESession::IsDeviceInputMixer(const CAAudioUnit& unit) const
{
    if (!mAudioInputManager)
        return false;
    const CAAudioUnit* mixer = mAudioInputManager->GetMixerUnit();
    // Wrappers are compared by the unit they hold, so a copy of the wrapper matches too.
    return mixer && mixer->IsValid() && *mixer == unit.GetAudioUnit();
}

bool CAESession::IsManagerSource(const CAEAUManager* manager, const CAAudioUnit& unit) const
{
    if (!manager)
        return false;
    // A linear search by unit; a missing manager simply owns nothing.
    for (std::uint32_t i = 0; i < manager->GetNumberSources(); ++i)
        if (manager->GetSource(i)->GetUnit() == unit.GetAudioUnit())
            return true;
    return false;
}

Status CAESession::RemoveSideChainInput(const CAAudioUnit& source, std::uint32_t sourceElement,
                                        const CAAudioUnit& dest, std::uint32_t destElement)
{
    // A side chain fed from the device comes from an element of the input mixer that exists for
    // this source, so the source itself is removed. Any other source stays, and just the
    // connection is cut.
    if (IsDeviceInputMixer(source))
        return mAudioInputManager->RemoveAudioSourceAt(sourceElement);
    return DisconnectNodeInputAndUpdate(dest, destElement);
}

void CAESession::LatencyChanged() { UpdateProcessingLatency(); }

void CAESession::UpdateStripLatencies()
{
    // Both kinds of strip are gathered: the input strips at the heads of the mixers, such as the
    // main mix and the output buses, and the tracks and returns. Entries may be null and are
    // skipped below.
    std::vector<CAEffectStripBase*> strips;
    for (CAEMixer* mixer : {static_cast<CAEMixer*>(mTrackMixer), static_cast<CAEMixer*>(mReturnMixer), mOutputMixer})
        if (mixer)
            for (std::uint32_t i = 0; i < mixer->GetNumberInputStrips(); ++i)
                strips.push_back(mixer->GetInputStrip(i));
    for (CAEStripMixer* mixer : {static_cast<CAEStripMixer*>(mTrackMixer), static_cast<CAEStripMixer*>(mReturnMixer)})
        if (mixer)
            for (std::uint32_t i = 0; i < mixer->GetNumberStrips(); ++i)
                strips.push_back(mixer->GetStrip(i));
    for (CAEffectStripBase* strip : strips)
        if (strip)
            strip->UpdateStripLatency();
}

void CAESession::SetLatencyListenerEnabled(au::Unit* unit, bool enabled)
{
    if (!mEventListener || !unit)
        return;
    // Adding and removing build the same event, since the listener finds a registration by its
    // content.
    const auto event = au::UnitEvent::propertyChange(unit, au::property::latency, Scope::global, 0);
    if (enabled)
        mEventListener->addEventType(this, event);
    else
        mEventListener->removeEventType(this, event);
}

std::uint32_t CAESession::GetProcessingLatency() const
{
    // The result is the longest path in frames. With 100 on the main mix, a track of 64 sending to
    // a bus strip of 300, and 32 on the slowest output bus, the track path is 64 + 300 = 364,
    // longer than the main mix alone, and the total is 396.
    const auto latency = [](const CAEffectStripBase* strip) { return strip ? strip->GetLatency() : 0u; };
    std::uint32_t mainMix = 0;
    if (mReturnMixer)
        for (std::uint32_t i = 0; i < mReturnMixer->GetNumberInputStrips(); ++i)
            mainMix = std::max(mainMix, latency(mReturnMixer->GetInputStrip(i)));
    std::uint32_t throughBuses = mainMix;
    if (mTrackMixer) {
        for (std::uint32_t t = 0; t < mTrackMixer->GetNumberStrips(); ++t) {
            const CAETrack* track = mTrackMixer->GetTrack(t);
            if (!track)
                continue;
            // A track always feeds the main mix, so that is the least it has to wait for; a send
            // counts only when its bus strip is slower.
            std::uint32_t bus = mainMix;
            for (std::uint32_t k = 0; k < track->GetNumberSends(); ++k)
                bus = std::max(bus, latency(track->GetSend(k)->GetBusStrip()));
            throughBuses = std::max(throughBuses, track->GetLatency() + bus);
        }
    }
    std::uint32_t outputs = 0;
    if (mSessionOutput)
        for (std::uint32_t bus = 0; bus < mSessionOutput->GetNumberBuses(); ++bus)
            outputs = std::max(outputs, latency(mSessionOutput->GetBusStrip(bus)));
    return throughBuses + outputs;
}

void CAESession::UpdateProcessingLatency()
{
    if (mIsBeingDestroyed)
        return; // the destructor has told the device 0
    std::shared_ptr<korvo::device::JackDevice> jack;
    if (auto* unit = dynamic_cast<korvo::units::DeviceOutputUnit*>(mOutputUnit.GetAudioUnit()))
        jack = std::dynamic_pointer_cast<korvo::device::JackDevice>(unit->device());
    // When the output has moved to another device, the one left behind is told 0, so it doesn't go
    // on reporting this session's latency. The session holds it weakly and doesn't keep it alive.
    if (std::shared_ptr<korvo::device::JackDevice> previous = mLatencyDevice.lock(); previous && previous != jack)
        previous->setProcessingLatency(0);
    mLatencyDevice = jack;
    // Devices of other kinds have no such report, and the pointer is null for them.
    if (jack)
        jack->setProcessingLatency(GetProcessingLatency());
}

// ---------------------------------------------------------------------------
// Listeners

namespace {

// The stream format comes after the rate: a change of both is taken as a rate
// change first, which brings the formats up to date on its way.
constexpr au::PropertyID kDeviceEvents[] = {korvo::fourcc("nsrt"), korvo::fourcc("fsiz"), korvo::fourcc("saft"),
                                            korvo::fourcc("ncyc"), au::property::isRunning,
                                            au::property::streamFormat};
// Kept out of the list above: the session doesn't act on overloads, and only the document's
// listener registers for them.
constexpr au::PropertyID kDeviceOverload = korvo::fourcc("over");

} // namespace

void CAESession::SessionEventListenerProc(void* refCon, void*, const au::UnitEvent& event, std::uint64_t, float)
{
    // The property code alone picks the handler. The same listener serves the output unit's device
    // events and the latency reports of units added through AddNode.
    if (event.kind != au::EventKind::propertyChange)
        return;
    auto* session = static_cast<CAESession*>(refCon);
    switch (event.property) {
    case korvo::fourcc("fsiz"):
        session->FrameSizeChanged();
        break;
    case korvo::fourcc("ncyc"):
    case korvo::fourcc("saft"):
        session->UpdateLatency();
        break;
    case korvo::fourcc("nsrt"):
        session->SampleRateChanged();
        break;
    case au::property::isRunning:
        session->OutputRunningChanged();
        break;
    case au::property::streamFormat:
        session->DeviceFormatChanged();
        break;
    case au::property::latency:
        // A unit of the graph reported another latency (at its initialisation
        // or from a render, handed over by the listener).
        session->UpdateStripLatencies();
        break;
    default:
        break;
    }
}

bool CAESession::IsOutputRunning() const
{
    if (!IsRunning())
        return false;
    const auto* unit = dynamic_cast<const korvo::units::DeviceOutputUnit*>(mOutputUnit.GetAudioUnit());
    // A unit that isn't a device output unit can't lose its device, so for it the session's own
    // flag is enough.
    return !unit || unit->isRunning();
}

void CAESession::OutputRunningChanged()
{
    // Without a device nothing renders: the meters are cleared when it goes,
    // so they read silence while no cycle writes them and a returning device
    // starts them from silence. Only on the way down: the news of a start may
    // come after the first cycles have metered what they played. A device that
    // is back brings the rate and size changes left while it was away (each
    // handler does nothing when its setting is what the session has).
    if (IsDeviceAway()) {
        ResetMeters();
    } else if (IsOutputRunning()) {
        SampleRateChanged();
        FrameSizeChanged();
    }
}

void CAESession::DeviceFormatChanged()
{
    // Reading the device side of the output unit brings its formats up to the
    // device, which the unit cannot do on the device's notification thread:
    // output element 0 then renders as many channels as the device plays. The
    // unit's channel map has an entry per device channel: it is laid out again
    // from the session's map, which stays as it was set (SetOutputChannelMap
    // reads the device side first).
    const std::vector<std::int32_t> map = mOutputChannelMap;
    // SetOutputChannelMap reads one entry per session channel without knowing the map's length, so
    // a shorter map must not be passed to it.
    if (!map.empty() && map.size() >= mFormat.mChannelsPerFrame) {
        SetOutputChannelMap(map.data());
        return;
    }
    CAStreamBasicDescription format;
    // The format itself isn't used; with no map to lay out, this call is made for the reading
    // alone.
    mOutputUnit.GetFormat(Scope::output, 0, format);
}

void CAESession::ResetMeters()
{
    // Any of these can be null: the input manager when the device has no input, the mixers while
    // the graph is still being built.
    const std::initializer_list<CAEMixer*> mixers = {mTrackMixer, mReturnMixer, mOutputMixer,
                                                     mAudioInputManager ? mAudioInputManager->GetMixer() : nullptr};
    for (CAEMixer* mixer : mixers)
        if (mixer) {
            CAAudioUnit unit = mixer->GetMixerUnit();
            unit.Reset();
        }
}

void CAESession::SetDeviceListenersEnabled(bool enabled)
{
    if (!mEventListener || !mOutputUnit.IsValid())
        return;
    for (au::PropertyID property : kDeviceEvents) {
        // Scope and element are the same for adding and removing, so a later removal matches what
        // was registered.
        const auto event = au::UnitEvent::propertyChange(mOutputUnit.GetAudioUnit(), property, Scope::output, 0);
        const Status result =
            enabled ? mEventListener->addEventType(this, event) : mEventListener->removeEventType(this, event);
        if (result != status::ok)
            return;
    }
}

Status CAESession::SetDocumentListener(AUEventListenerRef listener, void* object)
{
    // The old listener goes first, and if it can't be removed it stays in place and the new one
    // isn't added. Passing null removes the old one and still returns a bad argument.
    if (Status s = RemoveDocumentListener(); s != status::ok)
        return s;
    if (!listener)
        return status::badArgument;
    au::Unit* unit = mOutputUnit.GetAudioUnit();
    const auto overload = au::UnitEvent::propertyChange(unit, kDeviceOverload, Scope::output, 0);
    const auto running = au::UnitEvent::propertyChange(unit, au::property::isRunning, Scope::output, 0);
    const auto format = au::UnitEvent::propertyChange(unit, au::property::streamFormat, Scope::output, 0);
    if (Status s = listener->addEventType(object, overload); s != status::ok)
        return s;
    if (Status s = listener->addEventType(object, running); s != status::ok) {
        // Nothing is left registered that could not be removed later.
        listener->removeEventType(object, overload);
        return s;
    }
    if (Status s = listener->addEventType(object, format); s != status::ok) {
        listener->removeEventType(object, running);
        listener->removeEventType(object, overload);
        return s;
    }
    // Remembered only after all three events are registered, so a stored listener always means a
    // complete registration.
    mDocumentListener = listener;
    mDocumentListenerObject = object;
    return status::ok;
}

Status CAESession::RemoveDocumentListener()
{
    if (!mDocumentListener)
        return status::ok;
    au::Unit* unit = mOutputUnit.GetAudioUnit();
    const auto overload = au::UnitEvent::propertyChange(unit, kDeviceOverload, Scope::output, 0);
    const auto running = au::UnitEvent::propertyChange(unit, au::property::isRunning, Scope::output, 0);
    const auto format = au::UnitEvent::propertyChange(unit, au::property::streamFormat, Scope::output, 0);
    // The three events must be the ones SetDocumentListener added. The listener is forgotten only
    // when all of them are gone; after a failure it stays stored, and the session still knows whom
    // to ask.
    Status result = mDocumentListener->removeEventType(mDocumentListenerObject, overload);
    if (result == status::ok)
        result = mDocumentListener->removeEventType(mDocumentListenerObject, running);
    if (result == status::ok)
        result = mDocumentListener->removeEventType(mDocumentListenerObject, format);
    if (result == status::ok) {
        mDocumentListener = nullptr;
        mDocumentListenerObject = nullptr;
    }
    return result;
}
