// Runs the engine alone on the JACK server, for measuring what it costs there
// against another host doing the same work: a session whose device is the
// server, with one stereo device-input track per pair of the server's capture
// ports (as many as asked), each with the four light inserts of the console
// bench (Overdrive, Limiter, Dynamics, Delay), on the main bus, metering on
// as a session switches it on. It says "running" on standard output once the
// session started, then runs until a signal ends the process.
//
//   korvo_engine_jack_host [tracks]      (default 32; JACK_DEFAULT_SERVER names the server)

#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/lv2/Plugins.h"
#include "platform/lv2/World.h"
#include "platform/units/BuiltInUnits.h"

#include <QCoreApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace korvo;

namespace {

constexpr std::array<const char*, 4> inserts = {
    "http://drobilla.net/plugins/mda/Overdrive",
    "http://drobilla.net/plugins/mda/Limiter",
    "http://drobilla.net/plugins/mda/Dynamics",
    "http://drobilla.net/plugins/mda/Delay",
};

int fail(const char* what, int status = 0)
{
    std::fprintf(stderr, "korvo_engine_jack_host: %s (%d)\n", what, status);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::uint32_t tracks = argc > 1 ? std::uint32_t(std::atoi(argv[1])) : 32;

    device::SystemOptions options;
    options.alsa = false;
    device::DeviceSystem::configureShared(options);
    units::registerBuiltIns();
    lv2::registerInstalledPlugins();

    auto jack = device::DeviceSystem::shared().jackDevice();
    for (int i = 0; i < 100 && !(jack && jack->isAlive()); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        jack = device::DeviceSystem::shared().jackDevice();
    }
    if (!jack || !jack->isAlive())
        return fail("no JACK server answers");
    if (jack->channelCount(device::Direction::input) < tracks * 2)
        return fail("the server has too few capture ports for the tracks (jackd -d dummy -C <ports>)",
                    int(jack->channelCount(device::Direction::input)));

    std::vector<CAComponent> components;
    for (const char* uri : inserts) {
        const lv2::PluginDescription* p = lv2::World::installed()->find(uri);
        if (!p)
            return fail("an mda LV2 plug-in is not installed");
        components.emplace_back(CAComponentDescription(p->description), nullptr);
    }

    const std::uint32_t buses[] = {2};
    CAESession* session = nullptr;
    if (Status s = CAESession::Create(1, buses, jack->id(), &session); s != status::ok)
        return fail("the session cannot be made", s);
    for (std::uint32_t t = 0; t < tracks; ++t) {
        CAETrack* track = nullptr;
        if (Status s = session->GetTrackMixer()->AddDeviceInputTrack(t * 2, 2, &track); s != status::ok || !track)
            return fail("a track cannot be added", s);
        for (std::uint32_t k = 0; k < components.size(); ++k)
            if (Status s = track->InsertEffect(k, components[k], 2); s != status::ok)
                return fail("an insert cannot be added", s);
    }
    if (Status s = session->InitializeGraph(); s != status::ok)
        return fail("the graph cannot be initialised", s);
    if (Status s = session->Start(); s != status::ok)
        return fail("the session cannot start", s);
    std::printf("running\n");
    std::fflush(stdout);
    return app.exec();
}
