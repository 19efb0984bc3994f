/*
 * Sets up the process once: environment variables first, then the Qt application object, then the
 * device options and unit registration, so that the later steps run with the variables already in
 * place.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/audiodevice/DeviceSystem.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvo::fuzz {

void prepareProcess()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char pattern[] = "/tmp/korvo-fuzz-XXXXXX";
    if (const char* root = mkdtemp(pattern)) {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            setenv(var, root, 1);
    }
    setenv("JACK_NO_START_SERVER", "1", 1);
    // QCoreApplication keeps referring to argc and argv, so they are static and live as long as
    // the application does.
    static int argc = 1;
    static char name[] = "korvo-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    korvo::device::SystemOptions options;
    options.jack = false;
    options.alsa = false;
    korvo::device::DeviceSystem::configureShared(options);
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
}

} // namespace korvo::fuzz
