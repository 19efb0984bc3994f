// Korvo entry point. The program is an interface program: it needs a desktop
// (X11 or Wayland) and says so in one line when there is none. The console's
// windows do not exist yet; until they do, it reports what the platform layer
// finds on this machine: the audio devices (virtual, JACK, ALSA) and every
// unit a console could host.
#include "platform/audiodevice/Device.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/Status.h"
#include "platform/lv2/Plugins.h"
#include "platform/units/BuiltInUnits.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvo;

namespace {

constexpr const char* kNoDisplay = "korvo: no display available (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM)";

bool set(const char* var)
{
    const char* v = std::getenv(var);
    return v && *v;
}

// While the application starts, Qt's messages wait here: when its platform
// cannot start (a display that does not answer) Qt ends the process, and the
// user sees the one line below instead of Qt's several.
std::vector<std::string>& startupMessages()
{
    static std::vector<std::string> lines;
    return lines;
}

void startupHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", kNoDisplay);
        std::_Exit(1);
    }
    if (type != QtDebugMsg && type != QtInfoMsg)
        startupMessages().push_back(text.toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s\n", kNoDisplay);
        return 1;
    }
    QtMessageHandler previous = qInstallMessageHandler(startupHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const std::string& line : startupMessages())
        std::fprintf(stderr, "%s\n", line.c_str());
    QApplication::setApplicationName("Korvo");
    QApplication::setOrganizationDomain("norva.com");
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
