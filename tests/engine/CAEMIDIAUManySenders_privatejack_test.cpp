// An instrument in any-source mode while hundreds of senders come and go, on a
// server of the test's own (the shared one is not loaded with hundreds of
// ports): each sender is received through a port of the process's MIDI client
// made for it, and no such port outlives its sender.

#include "engine/CAEMIDIAU.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/midi/Midi.h"
#include "tests/engine/support/MIDIAUJackTestSupport.h"
#include "tests/engine/support/MIDIAUTestSupport.h"
#include "tests/engine/support/PrivateServerTest.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using midiautest::OwnPort;
using midiautest::ReceivingPorts;
using midiautest::TimesHeard;

// A program that makes and drops MIDI output ports by the dozen (many senders
// coming and going), writing nothing on them.
class PortChurner {
public:
    explicit PortChurner(const char* name)
    {
        mClient = jack_client_open(name, JackNoStartServer, nullptr);
        if (!mClient)
            return;
        jack_set_process_callback(mClient, &PortChurner::Process, this);
    }
    ~PortChurner()
    {
        if (mClient) {
            if (mActive)
                jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    bool ok() const { return mClient != nullptr; }
    // Registers ports named <prefix>0 ... <prefix>(n-1), the client active;
    // their full names.
    std::vector<std::string> Register(const std::string& prefix, std::size_t n)
    {
        std::vector<std::string> names;
        if (!mActive && jack_activate(mClient) != 0)
            return names;
        mActive = true;
        for (std::size_t i = 0; i < n && i < mPorts.size(); ++i) {
            jack_port_t* port = jack_port_register(mClient, (prefix + std::to_string(i)).c_str(),
                                                   JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            if (!port)
                break;
            mPorts[i].store(port);
            names.push_back(jack_port_name(port));
        }
        return names;
    }
    // Unregisters every port, the client deactivated first (which disconnects
    // them, as the server does for a port unregistered) and left so until the
    // next Register, as a program with nothing to send. An active client's
    // notification thread walks the client's list of ports whenever the server
    // recomputes latencies (after any connection made or broken on the
    // server), unlocked, while jack_port_unregister takes the port out of that
    // list on the calling thread: the sender crashed so about once in 20 runs
    // on a loaded machine. A deactivated client gets no such notification, and
    // its process thread no longer runs.
    void UnregisterAll()
    {
        std::vector<jack_port_t*> gone;
        for (auto& p : mPorts)
            if (jack_port_t* port = p.exchange(nullptr))
                gone.push_back(port);
        if (mActive)
            jack_deactivate(mClient);
        mActive = false;
        for (jack_port_t* port : gone)
            jack_port_unregister(mClient, port);
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* churner = static_cast<PortChurner*>(self);
        for (auto& p : churner->mPorts)
            if (jack_port_t* port = p.load())
                jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
        return 0;
    }
    jack_client_t* mClient = nullptr;
    bool mActive = false;
    std::array<std::atomic<jack_port_t*>, 64> mPorts{};
};

// Many senders on a server of the test's own (the shared one is not loaded
// with hundreds of ports).
class AnySourceManySendersJack : public sessiontest::PrivateServerTest {};

// An instrument in any-source mode while 600 senders come and go, 50 at a
// time: each is received while it is there, through a port made for it; a
// sender that goes takes its port along, so that none is left at the end and
// a new keyboard is heard, on its own and on the instrument's own port.
TEST_F(AnySourceManySendersJack, SendersThatComeAndGoLeaveNoPortsAndANoteStillSounds)
{
    ASSERT_TRUE(started_) << "could not start a private jackd";
    korvo::test::JackMidiPeer keyboard("korvo-late-keys");
    ASSERT_TRUE(keyboard.ok());
    midiautest::BareInstrument instrument;
    CAEMIDIAU input(nullptr, instrument.Unit());
    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    ASSERT_EQ(input.SetAnyMIDISource(true), 0);
    ASSERT_EQ(input.SetActive(true), 0);

    PortChurner senders("korvo-senders");
    ASSERT_TRUE(senders.ok());
    for (int batch = 0; batch < 12; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        const std::string prefix = "s" + std::to_string(batch) + "-";
        ASSERT_EQ(senders.Register(prefix, 50).size(), 50u);
        // Each sender is received: a port of the process's MIDI client for it.
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return ReceivingPorts(keyboard, "korvo-senders/" + prefix).size() == 50; },
                                           std::chrono::seconds(30)))
            << ReceivingPorts(keyboard, "korvo-senders/" + prefix).size() << " of 50 senders received";
        senders.UnregisterAll();
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return ReceivingPorts(keyboard, "korvo-senders/").empty(); },
                                           std::chrono::seconds(30)))
            << ReceivingPorts(keyboard, "korvo-senders/").size() << " ports left for senders that are gone";
    }

    // A keyboard plugged in now is heard, and so is one patched to the
    // instrument's own port.
    const std::string keys = keyboard.registerOutput("keys");
    ASSERT_FALSE(keys.empty());
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    ASSERT_TRUE(sessiontest::PumpUntil([&] {
        const MIDIEndpointRef source = korvo::test::JackMidiPeer::sourceNamed(keys);
        return source && list.HasSource(source) &&
               list.GetControllerForEndpoint(source)->HasDestination(&input.GetDestination());
    }));
    EXPECT_EQ(TimesHeard(keyboard, instrument, 60), 1) << "a new sender in any-source mode";
    EXPECT_EQ(ReceivingPorts(keyboard, "korvo-late-keys/keys").size(), 1u);
    const std::string own = OwnPort(keyboard, input);
    ASSERT_FALSE(own.empty()) << "the instrument has no port of its own";
    ASSERT_EQ(input.SetAnyMIDISource(false), 0);
    ASSERT_EQ(jack_connect(keyboard.client(), keys.c_str(), own.c_str()), 0);
    EXPECT_EQ(TimesHeard(keyboard, instrument, 61), 1) << "the instrument's own port";
}

// One program registering MIDI ports one at a time, each unregistered as soon
// as the port that receives it has appeared (every third at once, while the
// console may be making its receiving port), 600 times (an instrument in
// any-source mode receives every new sender): within a second of the last no
// receiving port is left, and a keyboard plugged in then is heard.
TEST_F(AnySourceManySendersJack, SendersGoneAsSoonAsReceivedLeaveNoPortBehind)
{
    ASSERT_TRUE(started_) << "could not start a private jackd";
    korvo::test::JackMidiPeer keyboard("korvo-last-keys");
    ASSERT_TRUE(keyboard.ok());
    midiautest::BareInstrument instrument;
    CAEMIDIAU input(nullptr, instrument.Unit());
    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    ASSERT_EQ(input.SetAnyMIDISource(true), 0);
    ASSERT_EQ(input.SetActive(true), 0);

    PortChurner senders("korvo-brief");
    ASSERT_TRUE(senders.ok());
    for (int i = 0; i < 600; ++i) {
        const std::string prefix = "b" + std::to_string(i) + "-";
        ASSERT_EQ(senders.Register(prefix, 1).size(), 1u);
        if (i % 3 == 0)
            sessiontest::Pump(std::chrono::milliseconds(i % 7));
        else
            ASSERT_TRUE(sessiontest::PumpUntil(
                [&] { return !ReceivingPorts(keyboard, "korvo-brief/" + prefix).empty(); }, std::chrono::seconds(10)))
                << "sender " << i << " is not received";
        senders.UnregisterAll();
    }
    const auto last = std::chrono::steady_clock::now();
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return ReceivingPorts(keyboard, "korvo-brief/").empty(); },
                                       std::chrono::seconds(5)))
        << ReceivingPorts(keyboard, "korvo-brief/").size() << " ports left for senders that are gone";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
    EXPECT_LE(took.count(), 1000) << "ports outlived their senders by " << took.count() << " ms";

    const std::string keys = keyboard.registerOutput("keys");
    ASSERT_FALSE(keys.empty());
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    ASSERT_TRUE(sessiontest::PumpUntil([&] {
        const MIDIEndpointRef source = korvo::test::JackMidiPeer::sourceNamed(keys);
        return source && list.HasSource(source) &&
               list.GetControllerForEndpoint(source)->HasDestination(&input.GetDestination());
    }));
    EXPECT_EQ(TimesHeard(keyboard, instrument, 60), 1) << "a new sender in any-source mode";
}

} // namespace
