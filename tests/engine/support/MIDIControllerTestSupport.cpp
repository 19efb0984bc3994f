/*
 * Sends MIDI from virtual sources inside the process and reads the effect on a session's
 * track-mixer gain. VirtualSource publishes an endpoint under the shared client, and its sends
 * return after the MIDI queue is drained. Strip edits are queued for the main loop, so a test
 * sends first and then waits with WaitForGain, not reading Gain at once.
 */
#include "MIDIControllerTestSupport.h"

#include "engine/CAETrackMixer.h"
#include "platform/midi/Midi.h"

#include <atomic>
#include <cmath>

namespace midictltest {

namespace midi = korvo::midi;

MIDIClientRef TestClient()
{
    // The static initialiser runs once, so every source shares one client, which is kept until the
    // process ends.
    static MIDIClientRef client = [] {
        MIDIClientRef c = 0;
        midi::createClient("midictl test", {}, c);
        return c;
    }();
    return client;
}

VirtualSource::VirtualSource(const std::string& stem)
{
    static std::atomic<int> counter{0};
    const std::string name = stem + " " + std::to_string(++counter);
    EXPECT_EQ(midi::createSource(TestClient(), name, mSource), 0);
}

VirtualSource::~VirtualSource()
{
    // mSource is still 0 if no endpoint was created, and then there is nothing to dispose of.
    if (mSource)
        midi::disposeEndpoint(mSource);
}

CAEMIDIController* VirtualSource::Controller() const
{
    return CAEMIDIControllerList::Get().GetControllerForEndpoint(mSource);
}

void VirtualSource::Send(std::initializer_list<std::uint8_t> bytes)
{
    SendPackets({std::vector<std::uint8_t>(bytes)});
}

void VirtualSource::SendPackets(const std::vector<std::vector<std::uint8_t>>& packets)
{
    midi::PacketListBuffer<1024> list;
    // Distinct time stamps keep the packets apart.
    midi::TimeStamp stamp = 1000;
    for (const auto& p : packets)
        EXPECT_TRUE(list.add(stamp++, p));
    EXPECT_EQ(midi::received(mSource, list.list()), 0);
    midi::drain();
}

void ControllerSession::SetUp()
{
    SessionOnVirtualDevice::SetUp();
    ASSERT_EQ(CreateSession({2}), 0);
    StartSession();
    ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(0, 1, &mTrack), 0);
    ASSERT_TRUE(mTrack);
    ASSERT_EQ(mTrack->SetVolume(1.0f), 0);
}

void ControllerSession::TearDown()
{
    // Edits still queued run here, while the session and its strips exist.
    sessiontest::Pump(std::chrono::milliseconds(10)); // queued strip edits
    SessionOnVirtualDevice::TearDown();
}

float ControllerSession::Gain(std::uint32_t out) const
{
    float value = -1;
    const std::uint32_t in = mTrack->GetStartChannel();
    // The element holds the input channel in the high 16 bits and the output in the low 16: input
    // 2 to output 1 is 0x20001.
    mSession->GetTrackMixer()->GetMixerUnit().GetParameter(korvo::au::parameter::matrixVolume,
                                                           korvo::au::Scope::global, (in << 16) | out, value);
    return value;
}

bool ControllerSession::WaitForGain(float value, std::uint32_t out) const
{
    return sessiontest::PumpUntil([&] { return std::fabs(Gain(out) - value) < 1e-5f; },
                                  std::chrono::milliseconds(2000));
}

} // namespace midictltest
