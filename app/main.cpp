// Korvo entry point. The console's window does not exist yet; until it does,
// this program reports what the platform layer finds on this machine: the audio
// devices (virtual, JACK, ALSA) and every unit a console could host.
#include "platform/audiodevice/Device.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/Status.h"
#include "platform/lv2/Plugins.h"
#include "platform/units/BuiltInUnits.h"

#include <QCoreApplication>

#include <cstdio>

using namespace korvo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Korvo");
    std::printf("Korvo %s\n\n", KORVO_VERSION);

    auto& devices = device::DeviceSystem::shared();
    const device::DeviceID defaultOut = devices.defaultOutputDevice();
    std::printf("Audio devices:\n");
    for (device::DeviceID id : devices.devices()) {
        auto d = devices.device(id);
        if (!d)
            continue;
        std::printf("  %s %s (%u in, %u out, %.0f Hz) uid \"%s\"\n", id == defaultOut ? "*" : " ",
                    d->name().c_str(), d->channelCount(device::Direction::input),
                    d->channelCount(device::Direction::output), d->nominalSampleRate(), d->uid().c_str());
    }

    units::registerBuiltIns();
    lv2::registerInstalledPlugins();
    const auto all = au::Registry::shared().findAll({});
    std::printf("\nUnits (%zu):\n", all.size());
    for (const au::Component* c : all) {
        const auto& d = c->description();
        std::printf("  '%s' '%s' '%s'  %s\n", fourccString(d.type).c_str(), fourccString(d.subType).c_str(),
                    fourccString(d.manufacturer).c_str(), c->name().c_str());
    }
    return 0;
}
