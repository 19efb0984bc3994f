// The transport window against its clock's messages from the MIDI thread:
// windows that come and go while a MIDI clock source starts and stops the
// clock never see a message after they are gone, and nothing races.

#include "support/AuxWindowsTestSupport.h"

#include "Sources/ApplicationClasses/TransportWindowController.h"
#include "engine/CAEClock.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvo::shell {
namespace {

class TransportWindowRace : public documenttest::DocumentSession {};

TEST_F(TransportWindowRace, WindowsGoWhileTheMIDIClockStartsAndStops)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    Render(*document); // the engine runs
    auxtest::VirtualSource source("transport race");
    std::atomic<bool> done{false};
    std::thread player([&] {
        bool start = true;
        while (!done.load(std::memory_order_acquire)) {
            midi::PacketListBuffer<64> list;
            list.add(1000, std::vector<std::uint8_t>{std::uint8_t(start ? 0xFA : 0xFC)});
            midi::received(source.endpoint(), list.list());
            start = !start;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 40; ++round) {
        auto w = std::make_unique<TransportWindowController>(*document, nullptr);
        w->rebuildSourcePopup();
        const int index = w->clockSourcePopup->indexOfItemWithTitle(source.name());
        ASSERT_GE(index, 0);
        w->clockSourcePopup->selectItemAtIndex(index);
        w->clockSourceChanged();
        ASSERT_TRUE(w->clock());
        w->togglePlayPause();
        app::runFor(std::chrono::milliseconds(3));
        if (round % 2)
            w->window()->performClose();
        w.reset();
        app::runFor(std::chrono::milliseconds(1));
    }
    done.store(true, std::memory_order_release);
    player.join();
    midi::drain();
    app::processPendingEvents();
}

} // namespace
} // namespace korvo::shell
