// The engine session on a virtual device with a manual clock: the graph it
// builds, rendering through its three mixers, output buses, device changes,
// latency, graph updates and the output suspension, chain splices and
// listeners.
#include "engine/CAESession.h"

#include "engine/CAEAudioInputManager.h"
#include "engine/CAEClock.h"
#include "engine/CAEMixer.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAEffectStripBase.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/HostTime.h"
#include "support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::Status;
using korvo::au::Scope;
using sessiontest::Connections;
using sessiontest::NamedConnection;
namespace au = korvo::au;
namespace device = korvo::device;
namespace testunits = korvo::testunits;

// Answer the hooks in this file give to play a graph that cannot take an update yet. A synchronous
// UpdateGraph waits and asks again on this status, while other failures go straight back to the
// caller.
constexpr Status kBusy = korvo::status::cannotDoInCurrentContext;

// A probe effect that records the host identity and host callbacks given to it;
// its host callbacks can be made read-only.
class ProbeUnit final : public testunits::PassThroughUnit {
public:
    // The three descriptions differ in their subtype alone. One class serves them and tells its
    // variants apart by comparing descriptions, in the constructor for the read-only one and in
    // setProperty for the short slices.
    static constexpr au::ComponentDescription kWritable{au::componentType::effect, korvo::fourcc("prbw"),
                                                        testunits::manufacturer};
    static constexpr au::ComponentDescription kReadOnly{au::componentType::effect, korvo::fourcc("prbr"),
                                                        testunits::manufacturer};
    // Refuses a maximum of more than 1024 frames per slice.
    static constexpr au::ComponentDescription kShortSlices{au::componentType::effect, korvo::fourcc("prbs"),
                                                           testunits::manufacturer};

    // The variant is fixed here from the description, so the registry's factory needs to pass
    // nothing else.
    explicit ProbeUnit(const au::ComponentDescription& d)
        : PassThroughUnit(d, {{-1, -1}}, true, false, false), mReadOnly(d == kReadOnly)
    {
    }

    // The base class answers first and the writable flag is overwritten afterwards; in the other
    // order the base would undo the change. The caller may pass no flag, hence the check on the
    // pointer. The status is the base's own, so a read-only property is still reported as present.
    Status getPropertyInfo(au::PropertyID id, Scope scope, au::Element element, std::uint32_t* size,
                           bool* writable) override
    {
        const Status s = PassThroughUnit::getPropertyInfo(id, scope, element, size, writable);
        if (id == au::property::hostCallbacks && mReadOnly && writable)
            *writable = false;
        return s;
    }
    // Records first and forwards last. What the probe notes is therefore what the session tried to
    // set, whether or not the base class accepts it.
    Status setProperty(au::PropertyID id, Scope scope, au::Element element, const void* data,
                       std::uint32_t size) override
    {
        // Data and size are checked before the block is read as a host identifier. A block without
        // a name leaves hostName empty instead of reading through a null pointer.
        if (id == au::property::hostIdentifier && data && size >= sizeof(au::HostIdentifier)) {
            const auto* h = static_cast<const au::HostIdentifier*>(data);
            hostName = h->name ? h->name->utf8() : std::string();
            hostMajor = h->majorRev;
            hostStage = h->stage;
        }
        // Counts attempts, so a count of 0 proves that the session did not even try to write.
        if (id == au::property::hostCallbacks)
            ++hostCallbackWrites;
        // Returning here keeps the value from the base class, so the unit still reports its
        // earlier maximum. 1024 passes and 2048 is refused, which lets a test make one node fail
        // while the others accept.
        if (id == au::property::maximumFramesPerSlice && description() == kShortSlices && data &&
            *static_cast<const std::uint32_t*>(data) > 1024)
            return korvo::status::invalidPropertyValue;
        return PassThroughUnit::setProperty(id, scope, element, data, size);
    }
    // Reads the block back through the unit's own property and returns a copy. The copy does not
    // follow later changes, so call this again after the session has written new callbacks.
    au::HostCallbackInfo HostCallbacks()
    {
        au::HostCallbackInfo info;
        std::uint32_t size = sizeof info;
        getProperty(au::property::hostCallbacks, Scope::global, 0, &info, &size);
        return info;
    }

    // These fields hold the last identity written to the unit; a later write replaces them.
    std::string hostName;
    std::uint8_t hostMajor = 0;
    std::uint8_t hostStage = 0;
    int hostCallbackWrites = 0;

private:
    bool mReadOnly;
};

// Runs once for CAESessionTest and once more for CAESessionSuspendTest, which inherits
// SetUpTestSuite, so the registration goes through ensureRegistered under a fixed name.
void RegisterProbes()
{
    au::Registry::shared().ensureRegistered("session-test-probes", [](au::Registry& r) {
        for (const auto& d : {ProbeUnit::kWritable, ProbeUnit::kReadOnly, ProbeUnit::kShortSlices})
            r.add(d, "Korvo Test: Probe", [](const au::Component& c) { return std::make_unique<ProbeUnit>(c.description()); });
    });
}

class CAESessionTest : public sessiontest::SessionOnVirtualDevice {
protected:
    static void SetUpTestSuite()
    {
        sessiontest::PrepareProcess();
        RegisterProbes();
    }

    // Wraps the node at a position in the graph together with its unit. It looks the node up in
    // the session's graph at each call, so the helpers below it need a live mSession.
    CAAudioUnit NodeUnit(std::uint32_t index) const
    {
        const au::NodeID node = mSession->GetGraph()->nodeAt(index);
        return CAAudioUnit(node, mSession->GetGraph()->unit(node));
    }
    // Positions 0 to 3 are the nodes the session builds itself, in the order
    // BuildsTheGraphOfItsBuses checks. Nodes a test adds come after them, so these helpers stay
    // right after AddNode. A change in the build order would break them all.
    CAAudioUnit OutputUnit() const { return NodeUnit(0); }
    CAAudioUnit OutputMixer() const { return NodeUnit(1); }
    CAAudioUnit ReturnMixer() const { return NodeUnit(2); }
    CAAudioUnit TrackMixer() const { return NodeUnit(3); }

    // Uses EXPECT and not ASSERT, because a fatal assertion cannot return from a function with a
    // result. A failed read is reported and gives 0, which matches no channel count expected here.
    std::uint32_t Channels(const CAAudioUnit& unit, Scope scope, std::uint32_t element) const
    {
        std::uint32_t n = 0;
        EXPECT_EQ(unit.GetNumberChannels(scope, element, &n), 0);
        return n;
    }
    // Starts from -1, which no test expects as a gain, so a failed read cannot pass for a good
    // value.
    float Parameter(const CAAudioUnit& unit, au::ParameterID id, Scope scope, std::uint32_t element) const
    {
        float value = -1;
        EXPECT_EQ(unit.GetParameter(id, scope, element, value), 0);
        return value;
    }
    // The matrix mixer packs an input channel into the high 16 bits of the element and an output
    // channel into the low 16; 0xFFFF in the low half means the input channel's own volume.
    // Channel 2 is element 0x0002FFFF. Input channels count on across the buses: with buses of 2
    // and 6 channels, channel 2 is the first of bus 1.
    float InputChannelVolume(std::uint32_t channel) const
    {
        return Parameter(OutputMixer(), 0, Scope::global, (channel << 16) | 0xFFFF);
    }

    // A DC generator (channel k = 0.1 (k + 1)) on the track mixer's input with
    // crosspoints that put its channels on the main mix unchanged. Before
    // InitializeGraph.
    void FeedTrackMixerWithDC()
    {
        // The generator gets as many channels as the session has over all its buses. A failed
        // ASSERT in here ends this helper and not the test that called it.
        const std::uint32_t n = mSession->GetFormat().mChannelsPerFrame;
        ASSERT_EQ(mSession->AddNode(testunits::dc, mDC), 0);
        ASSERT_EQ(mDC.SetFormat(Scope::output, 0, korvo::canonicalFormat(mSession->GetFormat().mSampleRate, n)), 0);
        ASSERT_EQ(mDC.SetParameter(testunits::param::level, Scope::global, 0, 0.1f), 0);
        ASSERT_EQ(mDC.SetParameter(testunits::param::channelStep, Scope::global, 0, 0.1f), 0);
        CAAudioUnit track = TrackMixer();
        // Both ends of the connection are given the session's rate and channel count before they
        // are joined.
        ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
        ASSERT_EQ(mSession->ConnectNodeInput(mDC, 0, track, 0), 0);
        // Opens the diagonal crosspoints, such as 0x00020002 for input 2 to output 2. This is the
        // track mixer's part alone: the return and output mixers get their diagonal from the
        // session when the graph is initialised.
        for (std::uint32_t k = 0; k < n; ++k)
            ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, 1.0f), 0);
    }

    // Every sample of the last cycle of each device channel equals the value.
    void ExpectDeviceChannels(const std::vector<float>& values)
    {
        // Compares the first and the last sample, which is enough for a constant signal and also
        // catches a cycle that was filled in part. Channels beyond the given values are not looked
        // at, so a short list leaves the rest of the device unchecked.
        for (std::uint32_t c = 0; c < values.size(); ++c) {
            const std::vector<float> samples = LastCycle(c);
            // Has to be fatal: front() and back() on an empty vector are undefined.
            ASSERT_FALSE(samples.empty()) << "channel " << c;
            EXPECT_NEAR(samples.front(), values[c], 1e-6) << "channel " << c;
            EXPECT_NEAR(samples.back(), values[c], 1e-6) << "channel " << c;
        }
    }
    // Mirrors the level and channel step set in FeedTrackMixerWithDC: for n = 8 it gives 0.1, 0.2
    // and so on up to 0.8. Since each channel has its own value, a swapped or shifted channel
    // shows up. Change both places together.
    std::vector<float> DCValues(std::uint32_t n) const
    {
        std::vector<float> v;
        for (std::uint32_t k = 0; k < n; ++k)
            v.push_back(0.1f * float(k + 1));
        return v;
    }

    // Belongs to the session that was current when FeedTrackMixerWithDC ran; a test that makes a
    // new session must call the helper again.
    CAAudioUnit mDC;
};

// ---------------------------------------------------------------------------
// Creation and the graph

TEST_F(CAESessionTest, BuildsTheGraphOfItsBuses)
{
    // Two buses of different widths, so that a bus width, the widest bus (6) and the total (2 + 6
    // = 8) cannot be mistaken for one another in the checks below.
    ASSERT_EQ(CreateSession({2, 6}), 0);
    const CAStreamBasicDescription& format = mSession->GetFormat();
    EXPECT_EQ(format.mSampleRate, 44100);
    EXPECT_EQ(format.mFormatID, korvo::fourcc("lpcm"));
    EXPECT_EQ(format.mFormatFlags, 41u);
    EXPECT_EQ(format.mBytesPerPacket, 4u);
    EXPECT_EQ(format.mFramesPerPacket, 1u);
    // Four bytes per frame with eight channels means that a frame counts one 32-bit sample: the
    // channels lie in separate buffers and are not interleaved.
    EXPECT_EQ(format.mBytesPerFrame, 4u);
    EXPECT_EQ(format.mChannelsPerFrame, 8u);
    EXPECT_EQ(format.mBitsPerChannel, 32u);
    EXPECT_EQ(mSession->GetFrameSize(), 512u);
    // The widest single bus, not the sum of the buses.
    EXPECT_EQ(mSession->GetMaxChannels(), 6u);
    EXPECT_EQ(mSession->GetOutputDevice(), mDevice->id());

    // Nodes in their order, and exactly these connections.
    const au::Graph& graph = *mSession->GetGraph();
    // Fatal, because the loops below ask for the nodes 0 to 3 by position.
    ASSERT_EQ(graph.nodeCount(), 4u);
    const au::ComponentDescription expectedNodes[] = {
        {au::componentType::output, korvo::fourcc("ahal"), au::builtInManufacturer},
        {au::componentType::mixer, korvo::fourcc("mxmx"), au::builtInManufacturer},
        {au::componentType::mixer, korvo::fourcc("mxmx"), au::builtInManufacturer},
        {au::componentType::mixer, korvo::fourcc("mxmx"), au::builtInManufacturer}};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(graph.unit(graph.nodeAt(i))->description(), expectedNodes[i]) << i;
    // ElementsAre also compares the order, so this fixes the order in which the connections are
    // listed and not just which ones exist.
    EXPECT_THAT(Connections(*mSession), ::testing::ElementsAre(NamedConnection{"output mixer", 0, "output unit", 0},
                                                               NamedConnection{"return mixer", 0, "output mixer", 0},
                                                               NamedConnection{"return mixer", 1, "output mixer", 1},
                                                               NamedConnection{"track mixer", 0, "return mixer", 0}));

    // Formats along the way: the main mix carries every session channel, each
    // bus its own channels.
    EXPECT_EQ(Channels(TrackMixer(), Scope::output, 0), 8u);
    // The eight channels travel together as far as the return mixer's input, leave it split into 2
    // and 6, enter the output mixer on two inputs of the same widths and come out joined to eight
    // for the device.
    EXPECT_EQ(Channels(ReturnMixer(), Scope::input, 0), 8u);
    EXPECT_EQ(Channels(ReturnMixer(), Scope::output, 0), 2u);
    EXPECT_EQ(Channels(ReturnMixer(), Scope::output, 1), 6u);
    EXPECT_EQ(Channels(OutputMixer(), Scope::input, 0), 2u);
    EXPECT_EQ(Channels(OutputMixer(), Scope::input, 1), 6u);
    EXPECT_EQ(Channels(OutputMixer(), Scope::output, 0), 8u);
    EXPECT_EQ(Channels(OutputUnit(), Scope::input, 0), 8u);
    std::uint32_t count = 0;
    // The status is not checked, but count starts at 0, so a failed call fails the next line.
    ReturnMixer().GetElementCount(Scope::output, &count);
    EXPECT_EQ(count, 2u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::uint32_t frames = 0;
        NodeUnit(i).GetAudioUnit()->get(au::property::maximumFramesPerSlice, Scope::global, 0, frames);
        EXPECT_EQ(frames, 512u) << i;
    }

    // Identity channel map, on the session and on the output unit.
    EXPECT_EQ(mSession->GetOutputChannelMap(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Filled with -9, which is no map entry, so that an entry the unit did not write is noticed.
    // The size passed below is in bytes: 8 entries of 4 bytes are 32.
    std::vector<std::int32_t> unitMap(8, -9);
    std::uint32_t size = std::uint32_t(unitMap.size() * 4);
    ASSERT_EQ(OutputUnit().GetProperty(au::property::channelMap, Scope::input, 0, unitMap.data(), &size), 0);
    EXPECT_EQ(unitMap, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // The output buses' strips: return mixer out i -> output mixer in i.
    CAESessionOutput* output = mSession->GetSessionOutput();
    ASSERT_EQ(output->GetSession(), mSession);
    for (std::uint32_t bus = 0; bus < 2; ++bus) {
        CAEffectStripBase* strip = output->GetBusStrip(bus);
        ASSERT_NE(strip, nullptr);
        // The session output hands out the output mixer's own input strip and not a copy, so an
        // insert made through one is seen through the other.
        EXPECT_EQ(strip, mSession->GetOutputMixer()->GetInputStrip(bus));
        CAAudioUnit head, tail;
        // 9 is no element of this graph, so a call that leaves the element unset cannot pass.
        std::uint32_t headElement = 9, tailElement = 9;
        ASSERT_EQ(strip->GetHead(&head, &headElement), 0);
        ASSERT_EQ(strip->GetTail(&tail, &tailElement), 0);
        EXPECT_TRUE(head == ReturnMixer().GetAudioUnit());
        EXPECT_TRUE(tail == OutputMixer().GetAudioUnit());
        EXPECT_EQ(headElement, bus);
        EXPECT_EQ(tailElement, bus);
    }

    // The device has input: a manager, but no device input in use.
    EXPECT_TRUE(mSession->DeviceHasInput());
    EXPECT_NE(mSession->GetAudioInputManager(), nullptr);
    EXPECT_FALSE(mSession->UsesDeviceInput());
    EXPECT_FALSE(mSession->IsInitialized());
    EXPECT_FALSE(mSession->IsRunning());
}

TEST_F(CAESessionTest, CreationFailuresHandOutNothing)
{
    // Makes the device without a session, because each case below calls Create itself and expects
    // it to fail.
    mDevice = device::DeviceSystem::shared().createVirtualDevice(mConfig);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> buses;
        AudioDeviceID device;
        Status expected;
    };
    const Case cases[] = {
        {"a bus of 0 channels", {2, 0}, mDevice->id(), -50},
        {"a device that does not exist", {2}, 0x7FFFFFF0, korvo::status::invalidPropertyValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that is compared but not dereferenced. It shows that a failed Create leaves the
        // caller's pointer as it was and does not even set it to null.
        CAESession* session = reinterpret_cast<CAESession*>(0x1);
        EXPECT_EQ(CAESession::Create(std::uint32_t(c.buses.size()), c.buses.data(), c.device, &session), c.expected);
        EXPECT_EQ(session, reinterpret_cast<CAESession*>(0x1));
    }
    // Disposing of null has to be accepted, so callers may clean up without a check.
    CAESession::Dispose(nullptr);
}

TEST_F(CAESessionTest, AdoptsARestoredSessionOutput)
{
    const std::uint32_t counts[] = {2, 6};
    // Built with bus widths but no session, as after loading a document. The test does not delete
    // it once CreateWithSessionOutput has succeeded.
    auto* restored = new CAESessionOutput(2, counts);
    restored->SetBusLayout(1, CAAudioChannelLayout(korvo::layoutTag::hexagonal), true, 0); // pans as stereo
    // Set while there is no session and no mixer to receive it. The output keeps the value, and
    // the read after InitializeGraph proves that it reaches the mixer then.
    restored->SetVolume(0, 0.5f);
    mDevice = device::DeviceSystem::shared().createVirtualDevice(mConfig);
    ASSERT_EQ(CAESession::CreateWithSessionOutput(restored, mDevice->id(), &mSession), 0);
    EXPECT_EQ(mSession->GetSessionOutput(), restored);
    EXPECT_EQ(restored->GetSession(), mSession);
    EXPECT_EQ(mSession->GetFormat().mChannelsPerFrame, 8u);
    EXPECT_EQ(mSession->GetMaxChannels(), 2u); // the constrained 6-channel bus counts as two
    EXPECT_EQ(Connections(*mSession).size(), 4u);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    // Channel 1 is the second channel of bus 0, the bus whose volume was set to one half.
    EXPECT_EQ(InputChannelVolume(1), 0.5f);

    // An output that belongs to a session already stays with it.
    CAESession* second = nullptr;
    // Sharing one output between two sessions is refused, and the refusal must not disturb the
    // first session's hold on it.
    EXPECT_EQ(CAESession::CreateWithSessionOutput(restored, mDevice->id(), &second), -1);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(restored->GetSession(), mSession);
}

// The open-file limit is raised once per process, to 8192 when it is lower.
// Each case runs in a process of its own.
TEST(CAESessionProcess, RaisesTheOpenFileLimitOnce)
{
    rlimit hard{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &hard), 0);
    // The 10000 case sets a soft limit of 10000, and a soft limit cannot go above the hard one.
    // With a lower hard limit the case could not be set up, so the test is skipped.
    if (hard.rlim_max != RLIM_INFINITY && hard.rlim_max < 10000)
        GTEST_SKIP() << "the hard open-file limit " << hard.rlim_max << " leaves no room to raise";
    // In this style the test program is started again for each child. The once-per-process state
    // is therefore fresh, even if earlier tests in the parent have created sessions.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        rlim_t before;
        rlim_t afterFirst;
    };
    // 1024 lies below 8192 and is raised to it; 10000 is already higher and must not be lowered.
    for (const Case c : {Case{1024, 8192}, Case{10000, 10000}}) {
        SCOPED_TRACE(c.before);
        // The child reports through its exit code: 0 for success, 1 for a wrong limit, 2 when a
        // session could not be created. The limit of 2000 set before the second session is below
        // 8192, so a second raise would show as 8192 in place of 2000. _Exit leaves at once
        // without running destructors.
        EXPECT_EXIT(
            {
                sessiontest::PrepareProcess();
                rlimit limit{};
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = c.before;
                setrlimit(RLIMIT_NOFILE, &limit);
                auto vdev = device::DeviceSystem::shared().createVirtualDevice({});
                const std::uint32_t bus = 2;
                CAESession* first = nullptr;
                CAESession* second = nullptr;
                if (CAESession::Create(1, &bus, vdev->id(), &first) != 0)
                    std::_Exit(2);
                getrlimit(RLIMIT_NOFILE, &limit);
                const bool raised = limit.rlim_cur == c.afterFirst;
                // Lowered again: a second session leaves it alone.
                limit.rlim_cur = 2000;
                setrlimit(RLIMIT_NOFILE, &limit);
                if (CAESession::Create(1, &bus, vdev->id(), &second) != 0)
                    std::_Exit(2);
                getrlimit(RLIMIT_NOFILE, &limit);
                std::_Exit(raised && limit.rlim_cur == 2000 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(CAESessionTest, WithoutADeviceTheDefaultOutputDeviceIsUsed)
{
    // Calls Create directly, since the point is to pass no device. The expected device is read
    // from the device system and not assumed.
    ASSERT_EQ(CAESession::Create(2, &mSession), 0);
    EXPECT_EQ(mSession->GetOutputDevice(), device::DeviceSystem::shared().defaultOutputDevice());
    EXPECT_EQ(mSession->GetFormat().mChannelsPerFrame, 2u);
}

TEST_F(CAESessionTest, DeviceWithoutInputHasNoInputManager)
{
    // Has to come before CreateSession, because the virtual device is made from mConfig there.
    mConfig.inputStreams = {};
    ASSERT_EQ(CreateSession({2}), 0);
    EXPECT_FALSE(mSession->DeviceHasInput());
    EXPECT_EQ(mSession->GetAudioInputManager(), nullptr);
    EXPECT_FALSE(mSession->UsesDeviceInput());
    // A session without an input manager must still start and run for output.
    StartSession();
}

TEST_F(CAESessionTest, InitialisingAppliesTheFixedGains)
{
    // Buses of 2 and 1 channels make three session channels, the bound of the loops below.
    ASSERT_EQ(CreateSession({2, 1}), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    EXPECT_TRUE(mSession->IsInitialized());
    // Reads the full 3 by 3 matrix: 1 where input and output are the same channel and 0 elsewhere.
    // The zeros matter as much as the ones, since an open crosspoint would mix one channel into
    // another. The track mixer is left out, as its crosspoints belong to whoever feeds it.
    for (const CAAudioUnit& mixer : {ReturnMixer(), OutputMixer()})
        for (std::uint32_t k = 0; k < 3; ++k)
            for (std::uint32_t j = 0; j < 3; ++j)
                EXPECT_EQ(Parameter(mixer, 0, Scope::global, (k << 16) | j), k == j ? 1.0f : 0.0f);
    for (const CAAudioUnit& mixer : {TrackMixer(), ReturnMixer(), OutputMixer()}) {
        // With both halves of the element at 0xFFFF this is the mixer's master volume. In the loop
        // below, 0xFFFF in the high half and a channel in the low half name the volume of an
        // output channel.
        EXPECT_EQ(Parameter(mixer, 0, Scope::global, 0xFFFFFFFF), 1.0f);
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(Parameter(mixer, 0, Scope::global, 0xFFFF0000 | i), 1.0f);
    }
    // Input volumes are checked on the return mixer; on the output mixer these same elements carry
    // the volume and mute of the buses.
    for (std::uint32_t j = 0; j < 3; ++j)
        EXPECT_EQ(Parameter(ReturnMixer(), 0, Scope::global, (j << 16) | 0xFFFF), 1.0f);
    mSession->UninitializeGraph();
    EXPECT_FALSE(mSession->IsInitialized());
}

TEST_F(CAESessionTest, PrintDumpsTheSession)
{
    ASSERT_EQ(CreateSession({2}), 0);
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    mSession->Print(f);
    // The text and its size are final once the stream is closed. The buffer then belongs to the
    // caller, so it is copied into the string before it is freed.
    std::fclose(f);
    const std::string printed(text, size);
    std::free(text);
    // Looks for fragments and not the whole dump, so other lines may change freely. The figures
    // follow from one bus of two channels.
    for (const char* expected :
         {"CAESession:", "# # # OutputFormat: (Frame Size = 512)\n", "\tUsing Device Channels: [0, 1]\n",
          "\tMax Channels=2 ", "\t1 Out Buses (2 Total Channels):\n", "# # # The Session Graph:\n",
          "# # # The Session's Main Nodes:\n", "# # # Output Mixer:", "\t1 Connections to this unit:\n",
          "# # # Return Mixer:", "\t0 Send Buses\n", "# # # Track Mixer:", "\t0 Tracks\n", "# # AudioInputManager:",
          "# # Synth Manager:", "# # AU Source Manager:", "# # Side Chain Source Manager:"})
        EXPECT_NE(printed.find(expected), std::string::npos) << expected;
}

// ---------------------------------------------------------------------------
// Rendering and output buses

TEST_F(CAESessionTest, RendersThroughTheThreeMixers)
{
    ASSERT_EQ(CreateSession({2, 6}), 0);
    FeedTrackMixerWithDC();
    StartSession();
    Cycle();
    // Unchanged values on eight channels show that the split into buses and the joining after it
    // keep the order: session channel 2 is channel 0 of bus 1 and comes out on device channel 2
    // again.
    ExpectDeviceChannels(DCValues(8));
    EXPECT_EQ(LastCycle(0).size(), 512u);

    // Starting again changes nothing; stopping twice answers 0.
    EXPECT_EQ(mSession->Start(), 0);
    EXPECT_EQ(mSession->Stop(), 0);
    EXPECT_FALSE(mSession->IsRunning());
    EXPECT_EQ(mSession->Stop(), 0);
}

TEST_F(CAESessionTest, BusVolumeAndMuteReachTheOutputMixer)
{
    ASSERT_EQ(CreateSession({2, 6}), 0);
    CAESessionOutput* output = mSession->GetSessionOutput();
    // Stored before the graph is initialised, applied when it is.
    ASSERT_EQ(output->SetVolume(0, 0.5f), 0);
    FeedTrackMixerWithDC();
    StartSession();
    EXPECT_EQ(InputChannelVolume(0), 0.5f);
    EXPECT_EQ(InputChannelVolume(1), 0.5f);
    EXPECT_EQ(InputChannelVolume(2), 1.0f);

    // Muting bus 1 sets the volumes of its six input channels, 2 to 7, to 0 and leaves bus 0
    // alone.
    ASSERT_EQ(output->SetMute(1, true), 0);
    for (std::uint32_t ch = 2; ch < 8; ++ch)
        EXPECT_EQ(InputChannelVolume(ch), 0.0f) << ch;
    Cycle();
    // Bus 0 plays at half volume: 0.1 becomes 0.05 and 0.2 becomes 0.1.
    ExpectDeviceChannels({0.05f, 0.1f, 0, 0, 0, 0, 0, 0});

    // Unmuting brings back the volume the bus keeps.
    ASSERT_EQ(output->SetVolume(1, 0.25f), 0);
    // A volume set while the bus is muted is kept but not sent to the mixer, otherwise moving a
    // fader would make a muted bus sound.
    EXPECT_EQ(InputChannelVolume(2), 0.0f);
    ASSERT_EQ(output->SetMute(1, false), 0);
    Cycle();
    std::vector<float> expected = DCValues(8);
    expected[0] *= 0.5f;
    expected[1] *= 0.5f;
    // Channel 7, for example, goes from 0.8 to 0.8 * 0.25 = 0.2.
    for (std::uint32_t ch = 2; ch < 8; ++ch)
        expected[ch] *= 0.25f;
    ExpectDeviceChannels(expected);

    // Bus layouts: a 6-channel layout on the 6-channel bus; another width is refused.
    CAAudioChannelLayout hexagonal(korvo::layoutTag::hexagonal);
    EXPECT_EQ(output->SetBusLayout(1, hexagonal, false, korvo::layoutTag::hexagonal), 0);
    EXPECT_EQ(output->GetAULayoutTag(1), korvo::layoutTag::hexagonal);
    EXPECT_EQ(output->SetBusLayout(0, hexagonal, false, 0), -50);
    // Bus 0 took no surround layout, since the call above was refused, so the search has to go on
    // to bus 1.
    EXPECT_EQ(output->GetFirstSurroundLayoutTag(), korvo::layoutTag::hexagonal);
    // The gains were applied again: still the same sound.
    Cycle();
    ExpectDeviceChannels(expected);

    // Levels of one channel on the output mixer (input metering is on).
    float average = 0, peak = 0;
    // The channel number runs over all buses: 7 is the last channel of bus 1.
    EXPECT_EQ(output->GetChannelLevels(7, &average, &peak), 0);
    EXPECT_GT(peak, -120.0f);
}

// Meters show what the device plays now: once it stops delivering cycles (it
// stopped or went away) and once the session stops, they fall to silence.
TEST_F(CAESessionTest, MetersFallToSilenceWhenTheDeviceStopsRendering)
{
    ASSERT_EQ(CreateSession({2}), 0);
    FeedTrackMixerWithDC();
    StartSession();
    CAESessionOutput* output = mSession->GetSessionOutput();
    float average = 0, peak = 0;
    // Resets both values before each reading, so that a call which writes nothing cannot pass with
    // the figures of the reading before it.
    auto levels = [&] {
        average = peak = 0;
        return output->GetChannelLevels(1, &average, &peak);
    };
    Cycle();
    ASSERT_EQ(levels(), 0);
    // Channel 1 carries 0.2, about -14 dB, well above this bound.
    EXPECT_GT(peak, -60.0f);
    EXPECT_TRUE(mSession->IsRendering());

    // No cycle comes any more: the device renders nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The wait before this is in real time while the device delivers no cycle. Rendering is thus
    // judged by the time since the last cycle, not by whether the session was started.
    EXPECT_FALSE(mSession->IsRendering());
    ASSERT_EQ(levels(), 0);
    EXPECT_EQ(average, CAEMixer::kSilenceDB);
    EXPECT_EQ(peak, CAEMixer::kSilenceDB);

    // A single cycle is enough to count as rendering again; the session needs no restart.
    Cycle(); // back
    ASSERT_EQ(levels(), 0);
    EXPECT_GT(peak, -60.0f);
    ASSERT_EQ(mSession->Stop(), 0);
    // No wait is needed here: stopping silences the meters at once, although a cycle came just
    // before.
    ASSERT_EQ(levels(), 0);
    EXPECT_EQ(peak, CAEMixer::kSilenceDB);
}

TEST_F(CAESessionTest, OutputStripsOfAnAdoptedOutputAreSavedAndRestored)
{
    ASSERT_EQ(CreateSession({2, 1}), 0);
    CAESessionOutput* output = mSession->GetSessionOutput();
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    ASSERT_EQ(output->Save(saved), 0);
    // One saved strip for each output bus.
    EXPECT_EQ(saved->get<korvo::core::Array>("strips")->count(), 2u);
    EXPECT_EQ(output->RestoreStrips(saved.get()), 0);
    auto shortStrips = saved->mutableCopy();
    // The array is copied too, so that removing an entry changes the shortened dictionary and
    // leaves the saved one whole.
    auto strips = saved->get<korvo::core::Array>("strips")->mutableCopy();
    strips->remove(1);
    shortStrips->set("strips", strips);
    // One strip for two buses is refused as a whole and not restored in part.
    EXPECT_EQ(output->RestoreStrips(shortStrips.get()), -1);
}

TEST_F(CAESessionTest, ChannelMapPlacesSessionChannelsOnTheDevice)
{
    ASSERT_EQ(CreateSession({8}), 0);
    FeedTrackMixerWithDC();
    StartSession();
    // Session channels 3 and 6 both ask for device channel 3: the later wins.
    // Session channel 7 names a channel the device does not have.
    const std::int32_t map[] = {0, 1, 2, 3, 4, 5, 3, 9};
    ASSERT_EQ(mSession->SetOutputChannelMap(map), 0);
    // The session keeps the map as it was asked for, with the doubled 3 and the unreachable 9, and
    // resolves it only for the output unit.
    EXPECT_EQ(mSession->GetOutputChannelMap(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 3, 9}));
    std::vector<std::int32_t> unitMap(8, -9);
    std::uint32_t size = std::uint32_t(unitMap.size() * 4);
    ASSERT_EQ(OutputUnit().GetProperty(au::property::channelMap, Scope::input, 0, unitMap.data(), &size), 0);
    // The unit's map runs the other way: its index is a device channel and its value the session
    // channel to play there, with -1 for silence. Entry 3 is 6, because session channel 6 replaced
    // channel 3. Nothing asks for device channels 6 and 7, so they stay silent.
    EXPECT_EQ(unitMap, (std::vector<std::int32_t>{0, 1, 2, 6, 4, 5, -1, -1}));
    Cycle();
    // Device channel 3 plays 0.7, the level of session channel 6; the 0.4 of session channel 3 is
    // not heard.
    ExpectDeviceChannels({0.1f, 0.2f, 0.3f, 0.7f, 0.5f, 0.6f, 0, 0});
}

// ---------------------------------------------------------------------------
// Device changes and latency

TEST_F(CAESessionTest, FollowsASampleRateChangeWhileRunning)
{
    ASSERT_EQ(CreateSession({2, 6}), 0);
    FeedTrackMixerWithDC();
    StartSession();
    Cycle();

    ASSERT_EQ(mDevice->setNominalSampleRate(48000), 0);
    // The change reaches the session through notifications handled on this thread, so the test has
    // to pump until it has arrived. Reading the format straight after the call above could still
    // show 44100.
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return mSession->GetFormat().mSampleRate == 48000; }));
    EXPECT_TRUE(mSession->IsRunning());
    EXPECT_TRUE(mSession->IsInitialized());

    // Every element the session feeds or reads runs at the new rate.
    for (std::uint32_t i = 0; i < mSession->GetGraph()->nodeCount(); ++i) {
        // The loop covers the generator as well, whose output the test itself had set to 44100:
        // the session carries the rate to nodes it did not build.
        CAAudioUnit unit = NodeUnit(i);
        for (Scope scope : {Scope::input, Scope::output}) {
            std::uint32_t count = 0;
            ASSERT_EQ(unit.GetElementCount(scope, &count), 0);
            for (std::uint32_t e = 0; e < count; ++e) {
                double rate = 0;
                ASSERT_EQ(unit.GetSampleRate(scope, e, &rate), 0);
                EXPECT_EQ(rate, 48000) << "node " << i << " scope " << int(scope) << " element " << e;
            }
        }
    }
    // The connections are back as they were, and it still sounds.
    EXPECT_EQ(Connections(*mSession).size(), 5u);
    Cycle();
    ExpectDeviceChannels(DCValues(8));
    // The buffer stays at 512 frames, so at 48000 Hz the period becomes shorter, about 10.67 ms.
    EXPECT_EQ(mSession->GetBufferPeriodHostTime(), korvo::core::nanosToHostTime(std::llround(512 / 48000.0 * 1e9)));
}

TEST_F(CAESessionTest, FollowsABufferSizeChangeWithARestart)
{
    ASSERT_EQ(CreateSession({2}), 0);
    FeedTrackMixerWithDC();
    StartSession();
    Cycle();
    EXPECT_EQ(LastCycle(0).size(), 512u);

    ASSERT_EQ(mDevice->setBufferFrameSize(256), 0);
    // Waits for the session's own frame size, since the device has already changed when the call
    // above returns.
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return mSession->GetFrameSize() == 256; }));
    EXPECT_TRUE(mSession->IsRunning());
    for (std::uint32_t i = 0; i < mSession->GetGraph()->nodeCount(); ++i) {
        std::uint32_t frames = 0;
        NodeUnit(i).GetAudioUnit()->get(au::property::maximumFramesPerSlice, Scope::global, 0, frames);
        // Nodes added by the test are included, here the generator: a node left at another maximum
        // would not match the cycles the device asks for.
        EXPECT_EQ(frames, 256u) << i;
    }
    Cycle();
    EXPECT_EQ(LastCycle(0).size(), 256u);
    ExpectDeviceChannels({0.1f, 0.2f});
}

// A JACK server stalled by a slow client during a buffer-size change can have
// its client closed and opened again while the change is on its way to the main
// thread: the session then takes the change while the device is away. It plays
// again, at the new setting, once the device is back.
TEST_F(CAESessionTest, AChangeTakenWhileTheDeviceIsAwayPlaysOnItsReturn)
{
    // Carries the change as a function, so that both kinds go through the same steps. Frames and
    // rate give the complete state expected afterwards: the value that changes and the one that
    // must not.
    struct Case {
        const char* name;
        std::function<Status(korvo::device::VirtualDevice&)> change;
        std::uint32_t frames;
        double rate;
    };
    const Case cases[] = {
        {"buffer size", [](korvo::device::VirtualDevice& d) { return d.setBufferFrameSize(256); }, 256, 44100},
        {"sample rate", [](korvo::device::VirtualDevice& d) { return d.setNominalSampleRate(48000); }, 512, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CreateSession({2}), 0);
        FeedTrackMixerWithDC();
        StartSession();
        Cycle();

        ASSERT_EQ(c.change(*mDevice), 0);
        // The order is the point of the test. The change is already made but not yet delivered, so
        // the session handles it when the device has gone.
        mDevice->setPresent(false); // before the main thread hears of the change
        korvo::device::DeviceSystem::shared().flushNotifications();
        sessiontest::Pump(std::chrono::milliseconds(200));
        // The wish to run and the output really running are separate states; here the output must
        // be down while the device is away.
        EXPECT_FALSE(mSession->IsOutputRunning());

        mDevice->setPresent(true);
        EXPECT_TRUE(sessiontest::PumpUntil([&] {
            return mSession->IsOutputRunning() && mSession->GetFrameSize() == c.frames &&
                   mSession->GetFormat().mSampleRate == c.rate;
        })) << "running " << mSession->IsRunning() << ", " << mSession->GetFrameSize() << " frames at "
            << mSession->GetFormat().mSampleRate << " Hz";
        // Drops what was captured earlier, so the checks below can be met by the new cycle alone.
        mDevice->clearCapturedOutput();
        EXPECT_EQ(mDevice->cycle(), 0) << "the session's io proc did not start again";
        EXPECT_EQ(LastCycle(0).size(), c.frames);
        ExpectDeviceChannels({0.1f, 0.2f});
        // Takes the fixture down and sets it up by hand, so the next case starts with a new device
        // and session. After the last case this leaves a fresh fixture for the framework's own
        // TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(CAESessionTest, LatencyIsBufferPeriodPlusSafetyOffset)
{
    mConfig.sampleRate = 48000;
    ASSERT_EQ(CreateSession({2}), 0);
    StartSession();
    // Rounded to whole nanoseconds and then turned into host time. The comparisons below are
    // exact, so this must round in the same way as the session does.
    const std::uint64_t period = korvo::core::nanosToHostTime(std::llround(512 / 48000.0 * 1e9));
    EXPECT_EQ(mSession->GetBufferPeriodHostTime(), period); // about 10.67 ms
    EXPECT_EQ(mSession->GetSafetyOffsetHostTime(), 0u);
    EXPECT_EQ(mSession->GetOutputLatencyHostTime(), period);
    EXPECT_NEAR(mSession->GetCPULoad().GetNanosPeriod(), 512 / 48000.0 * 1e9, 1e-3);

    // The device's safety offset changes: the session hears it.
    ASSERT_EQ(mDevice->setSafetyOffset(device::Direction::output, 64), 0);
    // 64 frames at 48000 Hz are about 1.33 ms.
    const std::uint64_t safety = korvo::core::nanosToHostTime(std::llround(64 / 48000.0 * 1e9));
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return mSession->GetSafetyOffsetHostTime() == safety; }));
    EXPECT_EQ(mSession->GetOutputLatencyHostTime(), period + safety);
}

TEST_F(CAESessionTest, MovesToAnotherDevice)
{
    ASSERT_EQ(CreateSession({2}), 0);
    FeedTrackMixerWithDC();
    // Differs from the first device in rate, buffer size and input, so the checks after the move
    // cannot be met by values left over from the first one.
    device::VirtualDeviceConfig other = mConfig;
    other.sampleRate = 48000;
    other.bufferFrameSize = 256;
    other.inputStreams = {};
    auto second = device::DeviceSystem::shared().createVirtualDevice(other);
    ASSERT_TRUE(second);

    StartSession();
    // Refused with -1 while the session runs; the caller has to stop it first.
    EXPECT_EQ(mSession->SetOutputDevice(second->id()), -1); // not while running
    ASSERT_EQ(mSession->Stop(), 0);
    EXPECT_EQ(mSession->SetOutputDevice(mDevice->id()), 0); // already there
    ASSERT_EQ(mSession->SetOutputDevice(second->id()), 0);
    EXPECT_EQ(mSession->GetOutputDevice(), second->id());
    EXPECT_EQ(mSession->GetFormat().mSampleRate, 48000);
    EXPECT_EQ(mSession->GetFrameSize(), 256u);
    EXPECT_FALSE(mSession->DeviceHasInput());

    ASSERT_EQ(mSession->Start(), 0);
    second->clearCapturedOutput();
    // The second device is driven directly, because the session no longer plays on mDevice.
    ASSERT_EQ(second->cycle(), 0);
    const std::vector<float> played = second->capturedOutput(1);
    ASSERT_EQ(played.size(), 256u);
    // Channel 1 of the generator at its full level: the connections and gains came through the
    // move.
    EXPECT_NEAR(played[0], 0.2f, 1e-6);
    ASSERT_EQ(mSession->Stop(), 0);

    // The device listeners moved with it: a rate change of the new device is heard.
    ASSERT_EQ(second->setNominalSampleRate(44100), 0);
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return mSession->GetFormat().mSampleRate == 44100; }));
    // The session goes before the device it uses is removed, and the pointer is cleared so that
    // nothing later uses or disposes of the session again.
    CAESession::Dispose(mSession);
    mSession = nullptr;
    device::DeviceSystem::shared().removeVirtualDevice(second->id());
}

// ---------------------------------------------------------------------------
// Graph updates and the output suspension

struct UpdateCounter {
    // Filled by the hooks that CountUpdates installs; sleeps gets one entry for each wait the
    // session asked for.
    int syncCalls = 0, asyncCalls = 0;
    std::vector<std::chrono::milliseconds> sleeps;
};

TEST_F(CAESessionTest, SynchronousUpdateTriesAgainWhileTheGraphIsBusy)
{
    ASSERT_EQ(CreateSession({2}), 0);
    struct Case {
        const char* what;
        bool synchronous;
        int busyCalls;    // calls answering -10863 before the graph answers `then`
        Status then;
        Status expected;
        int expectedCalls;
    };
    // The 1000 stands for a graph that stays busy, as it is far above the limit of 64 tries. Being
    // busy is no error for an asynchronous update: it answers 0 after one call. Another failure is
    // passed on at once in both modes.
    const Case cases[] = {
        {"not busy", true, 0, 0, 0, 1},
        {"busy three times", true, 3, 0, 0, 4},
        {"busy for ever", true, 1000, 0, kBusy, 64},
        {"another failure", true, 0, -10875, -10875, 1},
        {"asynchronous and busy", false, 1000, 0, 0, 1},
        {"asynchronous failure", false, 0, -10875, -10875, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        std::vector<std::chrono::milliseconds> sleeps;
        CAESession::GraphHooks hooks;
        hooks.update = [&](au::Graph&, bool synchronous) {
            EXPECT_EQ(synchronous, c.synchronous);
            // Counts first and compares then, so with busyCalls = 3 the calls 1 to 3 answer busy
            // and the fourth gives the final status.
            return ++calls <= c.busyCalls ? kBusy : c.then;
        };
        hooks.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
        mSession->SetGraphHooks(hooks);
        EXPECT_EQ(mSession->UpdateGraph(c.synchronous), c.expected);
        EXPECT_EQ(calls, c.expectedCalls);
        // A wait of 20 ms follows every busy answer, the last one included.
        const std::size_t busyAnswers = std::size_t(std::min(calls, c.busyCalls));
        EXPECT_EQ(sleeps.size(), c.synchronous ? busyAnswers : 0u);
        for (auto d : sleeps)
            EXPECT_EQ(d, std::chrono::milliseconds(20));
    }
    // The hooks hold references to variables of the last case, which are gone by now, so the
    // session must be given its own behaviour back before it updates again.
    mSession->SetGraphHooks({});
}

class CAESessionSuspendTest : public CAESessionTest {
protected:
    // Asks the graph whether input 0 of the output unit is fed by output 0 of the output mixer.
    // The source is read only if a connection was found. This tells what is connected, not what is
    // heard; Sounds answers that.
    bool OutputConnected() const
    {
        au::NodeConnection c;
        const au::Graph& graph = *mSession->GetGraph();
        return graph.inputConnection(graph.nodeAt(0), 0, &c) && c.sourceNode == graph.nodeAt(1) &&
               c.sourceOutput == 0;
    }
    // Counts the updates, failing the next `failAsync` asynchronous ones and
    // the next `failSync` synchronous ones (busy).
    void CountUpdates()
    {
        CAESession::GraphHooks hooks;
        hooks.update = [this](au::Graph& graph, bool synchronous) -> Status {
            if (synchronous) {
                // Counted before the decision to fail, so each retry after a busy answer counts as
                // a call of its own. A failed call returns without touching the real graph.
                ++mCounter.syncCalls;
                if (mFailSync > 0) {
                    --mFailSync;
                    return kBusy;
                }
            } else {
                ++mCounter.asyncCalls;
                if (mFailAsync > 0) {
                    --mFailAsync;
                    return -10875;
                }
            }
            return graph.update(synchronous);
        };
        // Records the wait without sleeping, so the test that exhausts every retry does not spend
        // 64 * 20 ms.
        hooks.sleep = [this](std::chrono::milliseconds d) { mCounter.sleeps.push_back(d); };
        mSession->SetGraphHooks(hooks);
    }
    void SetUpSoundingSession()
    {
        ASSERT_EQ(CreateSession({2}), 0);
        FeedTrackMixerWithDC();
        StartSession();
        // Installed after the start, so that updates made while building and starting the session
        // are not counted.
        CountUpdates();
    }
    // Runs one new cycle each time it is asked, then compares the last sample of channel 1 with
    // its level of 0.2. It returns a result, so tests can expect silence as well as sound.
    bool Sounds()
    {
        Cycle();
        return std::fabs(LastCycle(1).back() - 0.2f) < 1e-6;
    }

    UpdateCounter mCounter;
    // Both are countdowns: set them to the number of updates that should fail, and later updates
    // go through to the graph.
    int mFailAsync = 0;
    int mFailSync = 0;
};

TEST_F(CAESessionSuspendTest, NestedSuspensionsDetachAndReattachOnce)
{
    SetUpSoundingSession();
    ASSERT_TRUE(Sounds());
    ASSERT_EQ(mSession->SuspendOutput(), 0);
    EXPECT_FALSE(OutputConnected());
    // The second suspension raises the count to 2 without another update, since the output is
    // already detached.
    ASSERT_EQ(mSession->SuspendOutput(), 0);
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 2);
    EXPECT_FALSE(Sounds());
    ASSERT_EQ(mSession->ResumeOutput(), 0);
    // One suspension is still open, so the first resume must not bring the output back.
    EXPECT_FALSE(OutputConnected());
    EXPECT_FALSE(Sounds());
    ASSERT_EQ(mSession->ResumeOutput(), 0);
    EXPECT_TRUE(OutputConnected());
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
    EXPECT_TRUE(Sounds());
    // One synchronous update to detach, one asynchronous to reattach.
    EXPECT_EQ(mCounter.syncCalls, 1);
    EXPECT_EQ(mCounter.asyncCalls, 1);
}

TEST_F(CAESessionSuspendTest, FailedResumeStillEndsConnected)
{
    SetUpSoundingSession();
    ASSERT_EQ(mSession->SuspendOutput(), 0);
    // Fails the update that reattaches the output. The connection must be in the graph all the
    // same, and the count must be 0, or the next suspension would take itself for a nested one and
    // detach nothing.
    mFailAsync = 1;
    EXPECT_EQ(mSession->ResumeOutput(), -10875); // reported, not hidden
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
    EXPECT_TRUE(OutputConnected());

    // The next bracket works in full: the console is heard again.
    ASSERT_EQ(mSession->SuspendOutput(), 0);
    EXPECT_FALSE(Sounds());
    ASSERT_EQ(mSession->ResumeOutput(), 0);
    EXPECT_TRUE(Sounds());
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
}

TEST_F(CAESessionSuspendTest, FailedSuspendAndItsResumeKeepTheCountAtZero)
{
    SetUpSoundingSession();
    // Exactly as many failures as one synchronous update makes tries. The countdown is then used
    // up, and the suspension near the end of this test can succeed.
    mFailSync = CAESession::kMaxUpdateAttempts; // the graph stays busy
    EXPECT_EQ(mSession->SuspendOutput(), kBusy);
    // A suspension that failed does not count. The caller's matching resume therefore finds
    // nothing to undo, and it has to answer 0 and leave the connection alone.
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
    EXPECT_EQ(mCounter.sleeps.size(), std::size_t(CAESession::kMaxUpdateAttempts));
    // The caller resumes on its way out, as always.
    EXPECT_EQ(mSession->ResumeOutput(), 0);
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
    EXPECT_TRUE(OutputConnected());
    EXPECT_TRUE(Sounds());
    // An unpaired resume never drives the count below 0.
    EXPECT_EQ(mSession->ResumeOutput(), 0);
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
    ASSERT_EQ(mSession->SuspendOutput(), 0);
    // This is what a count below 0 would spoil: from -1 the suspension would end at 0 and the
    // output would go on sounding.
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 1);
    EXPECT_FALSE(Sounds());
    ASSERT_EQ(mSession->ResumeOutput(), 0);
    EXPECT_TRUE(Sounds());
}

TEST_F(CAESessionTest, StopGivesUpOnADeviceThatNeverStops)
{
    ASSERT_EQ(CreateSession({2}), 0);
    StartSession();
    int polls = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    CAESession::GraphHooks hooks;
    // Claims that the graph still runs, whatever Stop has done.
    hooks.isRunning = [&](au::Graph&) {
        ++polls;
        return true;
    };
    hooks.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    mSession->SetGraphHooks(hooks);
    EXPECT_EQ(mSession->Stop(), -1);
    // Although Stop reports the failure, the session counts as stopped, so it does not stay caught
    // in the running state.
    EXPECT_FALSE(mSession->IsRunning());
    // The first question decides that there is something to stop; then one per try.
    EXPECT_EQ(polls, 1 + CAESession::kMaxStopPolls);
    // One wait fewer than tries: after the last try there is nothing left to wait for.
    EXPECT_EQ(sleeps.size(), std::size_t(CAESession::kMaxStopPolls - 1));
    for (auto d : sleeps)
        EXPECT_EQ(d, CAESession::kStopPollInterval);
    // Ends the pretence and releases the references to polls and sleeps before they go out of
    // scope.
    mSession->SetGraphHooks({});
    EXPECT_EQ(mSession->Stop(), 0);
}

// ---------------------------------------------------------------------------
// Chain splices, nodes and host callbacks

TEST_F(CAESessionTest, SplicesUnitsIntoAndOutOfAStrip)
{
    ASSERT_EQ(CreateSession({2, 6}), 0);
    FeedTrackMixerWithDC();
    CAEffectStripBase* strip = mSession->GetSessionOutput()->GetBusStrip(0);
    CAAudioUnit first, second;
    ASSERT_EQ(mSession->AddNode(testunits::gain, first), 0);
    ASSERT_EQ(mSession->AddNode(testunits::gain, second), 0);
    // One half in each unit, so the level tells how many are in the chain: one half with one of
    // them, a quarter with both.
    first.SetParameter(testunits::param::gain, Scope::global, 0, 0.5f);
    second.SetParameter(testunits::param::gain, Scope::global, 0, 0.5f);
    // The added units have no fixed names as the session's main nodes do, so their names are
    // looked up for comparing connections.
    const std::string a = sessiontest::NodeName(*mSession, first.GetAUNode());
    const std::string b = sessiontest::NodeName(*mSession, second.GetAUNode());
    // Picks the connections that leave output 0 of the return mixer or one of the two units. Bus 1
    // and the generator stay out, so the expectations describe one chain.
    auto busZeroChain = [&] {
        std::vector<NamedConnection> chain;
        for (const NamedConnection& c : Connections(*mSession))
            if ((c.source == "return mixer" && c.sourceOutput == 0) || c.source == a || c.source == b)
                chain.push_back(c);
        return chain;
    };

    // Position 2 lies past the end of a chain that has no inserts yet, and is refused.
    EXPECT_EQ(mSession->InsertUnitIntoChain(strip, 2, first, nullptr, nullptr), -1);
    ASSERT_EQ(mSession->InsertUnitIntoChain(strip, 0, first, nullptr, nullptr), 0);
    EXPECT_THAT(busZeroChain(), ::testing::UnorderedElementsAre(NamedConnection{"return mixer", 0, a, 0},
                                                                NamedConnection{a, 0, "output mixer", 0}));
    EXPECT_TRUE(mSession->IsNodeConnected(first));
    EXPECT_FALSE(mSession->IsNodeConnected(second));
    EXPECT_TRUE(mSession->IsElementConnected(first, Scope::output, 0));
    // The check is per element: output 0 leads to the output mixer, while output 1 has no
    // connection.
    EXPECT_FALSE(mSession->IsElementConnected(first, Scope::output, 1));

    // After the first: head -> first -> second -> tail.
    ASSERT_EQ(mSession->InsertUnitIntoChain(strip, 1, second, &first, nullptr), 0);
    EXPECT_THAT(busZeroChain(), ::testing::UnorderedElementsAre(NamedConnection{"return mixer", 0, a, 0},
                                                                NamedConnection{a, 0, b, 0},
                                                                NamedConnection{b, 0, "output mixer", 0}));
    StartSession();
    Cycle();
    // 0.1 and 0.2 pass both units and come out at a quarter. Channel 2 belongs to bus 1 and keeps
    // its 0.3, which shows that the splice did not touch the other bus.
    ExpectDeviceChannels({0.025f, 0.05f, 0.3f});

    // Remove the first (no previous, next second), then the only one left.
    ASSERT_EQ(mSession->RemoveUnitFromChain(strip, first, nullptr, &second), 0);
    EXPECT_THAT(busZeroChain(), ::testing::UnorderedElementsAre(NamedConnection{"return mixer", 0, b, 0},
                                                                NamedConnection{b, 0, "output mixer", 0}));
    Cycle();
    ExpectDeviceChannels({0.05f, 0.1f, 0.3f});
    ASSERT_EQ(mSession->RemoveUnitFromChain(strip, second, nullptr, nullptr), 0);
    EXPECT_THAT(busZeroChain(),
                ::testing::ElementsAre(NamedConnection{"return mixer", 0, "output mixer", 0}));
    Cycle();
    ExpectDeviceChannels({0.1f, 0.2f, 0.3f});

    // Nodes go while the graph runs; their connections go with them.
    ASSERT_EQ(mSession->RemoveNode(first), 0);
    ASSERT_EQ(mSession->RemoveNode(second), 0);
    EXPECT_EQ(mSession->GetGraph()->nodeCount(), 5u); // the four and the DC source
    Cycle();
    ExpectDeviceChannels({0.1f, 0.2f, 0.3f});

    // A strip that is not attached to a mixer has no tail.
    CAEffectStripBase loose(mSession, ReturnMixer(), 0);
    EXPECT_EQ(mSession->InsertUnitIntoChain(&loose, 0, mDC, nullptr, nullptr), -1);
    EXPECT_EQ(mSession->RemoveUnitFromChain(&loose, mDC, nullptr, nullptr), -1);
}

TEST_F(CAESessionTest, DisconnectsAllConnectionsOfOneSide)
{
    ASSERT_EQ(CreateSession({2}), 0);
    const std::size_t before = Connections(*mSession).size();
    struct Case {
        // 1 stands for the inputs, 2 for the outputs and -1 for both sides, as the checks in the
        // loop show.
        std::int32_t side;
        std::size_t removed;
    };
    // The return mixer has one input (the main mix) and one output (bus 0).
    for (const Case& c : {Case{1, 1}, Case{2, 1}, Case{-1, 2}}) {
        SCOPED_TRACE(c.side);
        ASSERT_EQ(mSession->DisconnectAllNodeConnections(ReturnMixer(), c.side), 0);
        EXPECT_EQ(Connections(*mSession).size(), before - c.removed);
        // The side that was not named must keep its connection. With -1 both comparisons are
        // false, so both sides must be free.
        EXPECT_EQ(mSession->IsElementConnected(ReturnMixer(), Scope::input, 0), c.side == 2);
        EXPECT_EQ(mSession->IsElementConnected(ReturnMixer(), Scope::output, 0), c.side == 1);
        // Put them back.
        mSession->ConnectNodeInput(TrackMixer(), 0, ReturnMixer(), 0);
        // Each case counts from the same starting number, so the graph has to be whole again
        // before the next one.
        mSession->ConnectNodeInput(ReturnMixer(), 0, OutputMixer(), 0);
    }
    EXPECT_EQ(mSession->DisconnectAllNodeConnections(ReturnMixer(), 1), 0);
    EXPECT_EQ(mSession->DisconnectAllNodeConnections(ReturnMixer(), 1), 0); // nothing left on that side
}

TEST_F(CAESessionTest, RemovesASideChainInput)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit sideChain;
    ASSERT_EQ(mSession->AddNode(testunits::sideChain, sideChain), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(ReturnMixer(), 0, sideChain, 0), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(TrackMixer(), 0, sideChain, 1), 0);
    // Takes away the connection to input 1, the side chain, and must leave the main signal on
    // input 0 in place.
    ASSERT_EQ(mSession->RemoveSideChainInput(TrackMixer(), 0, sideChain, 1), 0);
    EXPECT_FALSE(mSession->IsElementConnected(sideChain, Scope::input, 1));
    EXPECT_TRUE(mSession->IsElementConnected(sideChain, Scope::input, 0));
    EXPECT_FALSE(mSession->IsDeviceInputMixer(TrackMixer()));
    // No device-input mixer before the first device-input source.
    EXPECT_EQ(mSession->SetInputMeteringEnabled(true), -1);
}

TEST_F(CAESessionTest, NewNodesGetHostIdentityAndFrameSize)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit probe;
    ASSERT_EQ(mSession->AddNode(ProbeUnit::kWritable, probe), 0);
    // The cast holds because the registry makes a ProbeUnit for this description.
    auto* unit = static_cast<ProbeUnit*>(probe.GetAudioUnit());
    EXPECT_EQ(unit->hostName, "com.norva.audio.korvo");
    EXPECT_EQ(unit->hostMajor, 2);
    EXPECT_EQ(unit->hostStage, 0x80);
    std::uint32_t frames = 0;
    unit->get(au::property::maximumFramesPerSlice, Scope::global, 0, frames);
    EXPECT_EQ(frames, 512u);

    CAAudioUnit missing;
    // Nothing is registered under this description, so AddNode has to report that and not add an
    // empty node.
    EXPECT_EQ(mSession->AddNode(CAComponentDescription(korvo::fourcc("aufx"), korvo::fourcc("none"),
                                                       korvo::fourcc("none")),
                                missing),
              korvo::status::componentNotFound);

    // The frame size of every node at once.
    ASSERT_EQ(mSession->DoSetFrameSize(128), 0);
    EXPECT_EQ(mSession->GetFrameSize(), 128u);
    unit->get(au::property::maximumFramesPerSlice, Scope::global, 0, frames);
    EXPECT_EQ(frames, 128u);
    EXPECT_NE(mSession->DoSetFrameSize(0), 0); // refused by the first unit: nothing changes
    EXPECT_EQ(mSession->GetFrameSize(), 128u);

    // Refused by the last node: the nodes before it get their old size back.
    CAAudioUnit shortSlices;
    // Added while the frame size is 128, which this unit accepts, and added last, so the other
    // nodes have already taken the new size when it refuses. Giving up there without a way back
    // would leave the graph with two different sizes.
    ASSERT_EQ(mSession->AddNode(ProbeUnit::kShortSlices, shortSlices), 0);
    EXPECT_EQ(mSession->DoSetFrameSize(2048), korvo::status::invalidPropertyValue);
    EXPECT_EQ(mSession->GetFrameSize(), 128u);
    for (std::uint32_t i = 0; i < mSession->GetGraph()->nodeCount(); ++i) {
        NodeUnit(i).GetAudioUnit()->get(au::property::maximumFramesPerSlice, Scope::global, 0, frames);
        EXPECT_EQ(frames, 128u) << i;
    }
}

TEST_F(CAESessionTest, HostCallbacksFollowTheClock)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit writable, readOnly;
    ASSERT_EQ(mSession->AddNode(ProbeUnit::kWritable, writable), 0);
    ASSERT_EQ(mSession->AddNode(ProbeUnit::kReadOnly, readOnly), 0);
    auto* probe = static_cast<ProbeUnit*>(writable.GetAudioUnit());
    auto* fixed = static_cast<ProbeUnit*>(readOnly.GetAudioUnit());

    // Without a clock the block stays empty.
    mSession->SetHostCallbacks(writable, true);
    // The block is written even without a clock, as an empty one, so a unit cannot keep callbacks
    // from an earlier time.
    EXPECT_EQ(probe->hostCallbackWrites, 1);
    EXPECT_EQ(probe->HostCallbacks().beatAndTempo, nullptr);

    ASSERT_EQ(mSession->CreateClock(), 0);
    ASSERT_NE(mSession->GetClock(), nullptr);
    // A second call answers 0 and is no error.
    EXPECT_EQ(mSession->CreateClock(), 0); // one clock
    // This node was added on its own and is handed the callbacks by an explicit call. The inserts
    // in the next test get them from CreateClock.
    mSession->SetHostCallbacks(writable, true);
    au::HostCallbackInfo info = probe->HostCallbacks();
    EXPECT_EQ(info.userData, mSession->GetClock());
    EXPECT_EQ(info.beatAndTempo, &CAEClockBeatAndTempoProc);
    EXPECT_EQ(info.musicalTimeLocation, &CAEClockMusicalTimeLocationProc);
    EXPECT_EQ(info.transportState, &CAEClockTransportStateProc);

    // A read-only property is left alone.
    mSession->SetHostCallbacks(readOnly, true);
    // The probe shows its read-only state through getPropertyInfo alone, so a count of 0 means the
    // session asked there before writing.
    EXPECT_EQ(fixed->hostCallbackWrites, 0);

    // Takes the callbacks away again. The unit then holds no pointer to the clock when it is
    // destroyed below.
    mSession->SetHostCallbacks(writable, false);
    info = probe->HostCallbacks();
    EXPECT_EQ(info.userData, nullptr);
    EXPECT_EQ(info.transportState, nullptr);
    mSession->DestroyClock();
    EXPECT_EQ(mSession->GetClock(), nullptr);
}

// The clock reaches the inserts of output buses too: one there before the clock
// is made gets it, and none keeps it once it is gone.
TEST_F(CAESessionTest, OutputBusInsertsGetTheClockAndLoseIt)
{
    ASSERT_EQ(CreateSession({2, 2}), 0);
    // Puts a probe into the first slot of a bus with two channels in and out, and returns null if
    // that fails, which the ASSERT after each call catches before the probe is used.
    auto insert = [&](std::uint32_t bus) -> ProbeUnit* {
        CAEffectStripBase* strip = mSession->GetSessionOutput()->GetBusStrip(bus);
        const auto& d = ProbeUnit::kWritable;
        if (!strip || strip->InsertEffect(0, CAComponent(d.type, d.subType, d.manufacturer), 2, 2) != 0)
            return nullptr;
        return static_cast<ProbeUnit*>(strip->GetInsert(0)->GetAudioUnit());
    };
    ProbeUnit* before = insert(0);
    ASSERT_TRUE(before);
    ASSERT_EQ(mSession->CreateClock(), 0);
    EXPECT_EQ(before->HostCallbacks().userData, mSession->GetClock());
    EXPECT_EQ(before->HostCallbacks().beatAndTempo, &CAEClockBeatAndTempoProc);
    // Inserted when the clock already exists, so the callbacks have to come with the insertion;
    // the first probe got them from CreateClock.
    ProbeUnit* during = insert(1);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->HostCallbacks().userData, mSession->GetClock());

    mSession->DestroyClock();
    for (ProbeUnit* probe : {before, during}) {
        // userData was the clock itself. A unit that kept it would hand a destroyed object to its
        // callbacks at the next render.
        EXPECT_EQ(probe->HostCallbacks().userData, nullptr);
        EXPECT_EQ(probe->HostCallbacks().transportState, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Listeners

struct HeardEvent {
    void* object;
    au::PropertyID property;
};

// The first argument is the vector given when the listener was created. Time and value are
// ignored, as the test asks only what was heard and for which object.
void RecordEvent(void* refCon, void* object, const au::UnitEvent& event, std::uint64_t, float)
{
    static_cast<std::vector<HeardEvent>*>(refCon)->push_back({object, event.property});
}

TEST_F(CAESessionTest, DocumentListenerHearsOverloadsRunningStateAndDeviceFormat)
{
    ASSERT_EQ(CreateSession({2}), 0);
    std::vector<HeardEvent> heard;
    std::unique_ptr<au::EventListener> listener;
    // Declared after the vector and so destroyed before it: the callback cannot write to a vector
    // that is gone.
    ASSERT_EQ(au::EventListener::create(&RecordEvent, &heard, 0.0, 1.0, listener), 0);
    // Its address alone matters, as the object the session has to name in the events it sends.
    int document = 0;
    ASSERT_EQ(mSession->SetDocumentListener(listener.get(), &document), 0);

    StartSession();
    mDevice->signalOverload();
    // Asks whether an event came at all, so neither order nor repeats matter.
    auto heardProperty = [&](au::PropertyID p) {
        return std::any_of(heard.begin(), heard.end(), [&](const HeardEvent& e) { return e.property == p; });
    };
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return heardProperty(korvo::fourcc("over")); }));
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return heardProperty(au::property::isRunning); }));
    // The device's output channels change (a JACK server back with other ports).
    ASSERT_EQ(mDevice->setStreams(device::Direction::output, {4}), 0);
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return heardProperty(au::property::streamFormat); }));
    for (const HeardEvent& e : heard)
        EXPECT_EQ(e.object, &document);

    // The session outlives this test's listener, which ends with the function, so it has to let go
    // of it first.
    ASSERT_EQ(mSession->RemoveDocumentListener(), 0);
    heard.clear();
    mDevice->signalOverload();
    sessiontest::Pump();
    // Pumping before the check gives a wrongly sent event the time to arrive; without it the list
    // would be empty in either case.
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(mSession->RemoveDocumentListener(), 0); // none registered
}

TEST_F(CAESessionTest, DisposedSessionHearsNoDeviceEvents)
{
    ASSERT_EQ(CreateSession({2}), 0);
    StartSession();
    // Events are on their way when the session goes.
    ASSERT_EQ(mDevice->setNominalSampleRate(48000), 0);
    // None of the changes is pumped before Dispose, so their notifications are still waiting when
    // the session goes.
    ASSERT_EQ(mDevice->setBufferFrameSize(256), 0);
    mDevice->setSafetyOffset(device::Direction::output, 32);
    CAESession::Dispose(mSession);
    mSession = nullptr;
    // Delivers what was waiting. A listener left registered would now be called for a session that
    // no longer exists.
    sessiontest::Pump(std::chrono::milliseconds(200));
    // A new session on the same device still works.
    ASSERT_EQ(CreateSession({2}), 0);
    // The new session takes the device's present settings, so the changes did take effect although
    // the first session did not live to handle them.
    EXPECT_EQ(mSession->GetFormat().mSampleRate, 48000);
    EXPECT_EQ(mSession->GetFrameSize(), 256u);
}

} // namespace
