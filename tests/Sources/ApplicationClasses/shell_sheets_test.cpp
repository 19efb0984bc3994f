// The sheets the program shows for documents: New Send Bus... over the
// document's window, adding the bus on OK and nothing on Cancel; the add
// commands answered.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "engine/CAEReturnMixer.h"
#include "platform/ui/Modal.h"
#include "platform/units/BuiltInUnits.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace korvo::shelltest {
namespace {

QPushButton* buttonTitled(ui::Window& sheet, const QString& title)
{
    for (QPushButton* button : sheet.findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

TEST(ShellSheets, NewSendBusShowsTheSheetOverTheDocumentWindow)
{
    korvo::units::registerBuiltIns();
    TestController controller;
    controller.catalogueFactory = [](QuilletApp*) { return nullptr; };
    controller.createDefaultDocument();
    auto document = TrackDocument::init(controller.currentDeviceManager());
    ASSERT_TRUE(document);
    FakeDocumentWindow window("Untitled");
    window.showWindow();
    ShellDocumentServices services([&](const TrackDocument& d) -> ui::Window* {
        return &d == document.get() ? window.window() : nullptr;
    });
    DocumentServices* previous = DocumentServices::install(&services);

    struct Case {
        const char* name;
        const char* button;
        std::int64_t busesAfter;
    };
    const Case cases[] = {{"cancelled", "Cancel", 0}, {"accepted", "OK", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document->addSendTrack();
        ui::Window* sheet = ui::attachedSheet(*window.window());
        ASSERT_NE(sheet, nullptr);
        auto* name = sheet->findChild<QLineEdit*>();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "Bus 1");
        name->setText("Reverb");
        QPushButton* button = buttonTitled(*sheet, c.button);
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();
        EXPECT_EQ(ui::attachedSheet(*window.window()), nullptr);
        EXPECT_EQ(document->sendBusCount(), c.busesAfter);
        // The cancelled bus took its return strip with it.
        EXPECT_EQ(document->firstMasterBus()->getReturnMixer()->GetNumberStrips(), std::uint32_t(c.busesAfter));
    }
    ASSERT_EQ(document->sendBusCount(), 1);
    EXPECT_EQ(document->sendBusAtIndex(0)->name(), "Reverb");

    // A document without a window gets no sheet and no bus.
    auto windowless = TrackDocument::init(controller.currentDeviceManager());
    windowless->addSendTrack();
    EXPECT_EQ(windowless->sendBusCount(), 0);

    DocumentServices::install(previous);
    document->stopSession();
    windowless->stopSession();
}

// Every add command of the Track menu reaches the controller, which hands it
// to the current document.
TEST(ShellSheets, EveryAddCommandIsAnswered)
{
    TestController controller;
    for (const char* action : {"addAudioTrack:", "addMIDITrack:", "addAUSource:", "addSendBus:"})
        EXPECT_TRUE(controller.respondsTo(action)) << action;
}

} // namespace
} // namespace korvo::shelltest
