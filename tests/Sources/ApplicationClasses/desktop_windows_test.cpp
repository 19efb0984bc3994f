// The program's windows on a desktop with a window manager (openbox on a
// private display): windows opened without a place of their own (inspectors,
// Preferences) open clear of the document window's title and menu bars, each
// on a corner of its own; a minimised inspector comes back when its insert is
// edited from the console again.
#include "Sources/AUInspector/AUInspector.h"
#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Sections/KRVInsertsSectionView.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "platform/app/RunLoop.h"
#include "platform/ui/Window.h"
#include "support/BusTestSupport.h"
#include "support/DocumentTestSupport.h"
#include "support/ShellTestSupport.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/ui/Xvfb.h"
#include "tests/support/units/TestUnits.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

namespace ui = korvo::ui;
using namespace korvo::shell;
using namespace std::chrono_literals;

// The program's controller and console windows, each with the main menu's
// bar, as the program makes them.
class Program {
public:
    // The order matters: the factories and the launch preference are in place before the main
    // interface is loaded and launching finishes, as both may act on them.
    Program()
    {
        controller.setArguments({"korvo"});
        controller.catalogueFactory = [](QuilletApp*) { return nullptr; };
        // Runs when the controller needs a window for a document. The menu bar is attached here
        // because the test later measures it through the window's layout.
        controller.documentWindowFactory = [this](const std::shared_ptr<TrackDocument>& document,
                                                  const std::string& name) {
            auto window = std::make_unique<KRVMixerDocumentWindowController>(document);
            if (ui::Window* w = window->window()) {
                w->setTitle(name);
                application.attachMainMenu(*w);
            }
            return window;
        };
        // Strips open their units in inspectors.
        setStripInspectorManagerFactory([] { return std::make_shared<KRVInspectorManager>(); });
        // Launching opens no document, so the only document window is that of the document the
        // test adds. The fixture's mDefaults covers this key.
        korvo::app::UserDefaults::standard().setInteger(prefs::kLaunchDocumentStyle, prefs::kLaunchNoDocument);
        file = QuilletApp::loadMainInterface(application);
        application.finishLaunching();
    }
    // Documents are closed while the controller and the application still exist, and pending
    // events are handled before the members go.
    ~Program()
    {
        for (TrackDocument* d : controller.documents())
            controller.closeDocument(d);
        korvo::app::processPendingEvents();
        // The factory is set through a free function and would otherwise stay in force after this
        // object is gone.
        setStripInspectorManagerFactory(nullptr);
    }

    // The application refers to the controller, so the controller is declared first and destroyed
    // last. The loaded interface goes before both.
    AppController controller;
    QuilletApp application{controller};
    std::unique_ptr<ui::LoadedInterface> file;
};

class DesktopWindows : public documenttest::DocumentSession {
protected:
    void SetUp() override
    {
        DocumentSession::SetUp();
        // The test units must be registered before a test looks up the gain entry for its inserts.
        korvo::testunits::registerTestUnits();
    }

    korvo::shelltest::DefaultsGuard mDefaults{{prefs::kLaunchDocumentStyle}};
    korvo::test::ScriptedPresenter mPresenter;
};

// Framed by the manager and shown as it says.
bool shownByTheManager(const ui::Window& w)
{
    // Qt's own visibility only says that showing was asked for. Frame margins that are not all
    // zero show that the manager has decorated the window, and the state \"Normal\" that it has
    // mapped it.
    const QWindow* handle = w.windowHandle();
    return w.isVisible() && handle && !handle->frameMargins().isNull()
           && korvo::test::windowManagerState(w.winId()) == "Normal";
}

std::string where(const ui::Window& w)
{
    std::ostringstream text;
    // The frame's rectangle, decorations included, is the one the placement checks compare, so the
    // messages show the same numbers.
    const QRect f = w.frameGeometry();
    text << "\"" << w.title() << "\" at " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height() << "; ";
    return text.str();
}

} // namespace

TEST(DesktopWindowsUnderAWindowManager, NewWindowsOpenClearOfTheDocumentAndAMinimisedInspectorComesBack)
{
    // The name must match the fixture and test below exactly. The DISABLED_ prefix keeps that test
    // out of an ordinary run, where there may be no window manager.
    korvo::test::runOnADecoratedDisplay("DesktopWindows.DISABLED_NewWindowsAndAMinimisedInspector");
}

TEST_F(DesktopWindows, DISABLED_NewWindowsAndAMinimisedInspector)
{
    // Window ids, manager states and stacking order are X11 notions, so another Qt platform could
    // not answer the checks.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Program program;
    // A document whose generator has two inserts, in its console where the manager puts it.
    std::shared_ptr<TrackDocument> document = NewDocument();
    ASSERT_TRUE(document);
    std::shared_ptr<AUInputBus> generator = AddGenerator(*document, 0.5f);
    ASSERT_TRUE(generator);
    Track& track = *generator->trackAtIndex(0);
    // Two inserts of the same unit give two inspectors, which is what the test for a shared corner
    // needs.
    for (std::int64_t slot : {0, 1})
        ASSERT_EQ(track.addInsertEffect(*bustest::Entry(korvo::testunits::gain), slot, 2, 2), 0);
    program.controller.addDocument(document, std::nullopt);
    auto* console =
        dynamic_cast<KRVMixerDocumentWindowController*>(program.controller.windowControllerOfDocument(document.get()));
    ASSERT_TRUE(console && console->mixerView);
    ui::Window& documentWindow = *console->window();
    // The manager maps and frames windows asynchronously. Before that the frame geometry does not
    // yet include the title bar.
    ASSERT_TRUE(korvo::app::runUntil([&] { return shownByTheManager(documentWindow); }, 10s)) << where(documentWindow);
    const auto* bar = documentWindow.layout()->menuBar();
    ASSERT_TRUE(bar);

    // Two inspectors from the console's insert slots, then Preferences.
    auto* inserts = dynamic_cast<KRVInsertsSectionView*>(
        console->mixerView->viewForBus(generator.get())->trackViewAtIndex(0)->manager()->sectionWithType(
            SectionInfo::inserts));
    ASSERT_TRUE(inserts);
    // Finds an inspector by the audio unit it edits, not by its title, since both inserts are of
    // the same kind. A null unit or a hidden inspector gives null.
    auto windowOf = [&](const CAAudioUnit* unit) -> ui::Window* {
        for (ui::Window* w : ui::Window::orderedWindows())
            if (auto* inspector = dynamic_cast<AUInspector*>(w->windowController());
                inspector && w->isVisible() && unit && inspector->currentAU() == unit->GetAudioUnit())
                return w;
        return nullptr;
    };
    // Borrowed pointers in the order of opening: the inspectors of slots 0 and 1, then
    // Preferences. The minimising step below depends on slot 0 being first.
    std::vector<ui::Window*> opened;
    for (std::int64_t slot : {0, 1}) {
        inserts->editEffect(*inserts->insertSlots()[std::size_t(slot)]);
        korvo::app::processPendingEvents();
        ui::Window* inspector = windowOf(track.insertEffectAtIndex(slot));
        ASSERT_TRUE(inspector) << "slot " << slot;
        opened.push_back(inspector);
    }
    // Sent by action name through the controller; the window is then found among the ordered
    // windows by the type of its controller.
    ASSERT_TRUE(program.controller.tryToPerform("editPreferences:", {}));
    ui::Window* preferences = nullptr;
    for (ui::Window* w : ui::Window::orderedWindows())
        if (dynamic_cast<PreferencesController*>(w->windowController()) && w->isVisible())
            preferences = w;
    ASSERT_TRUE(preferences);
    opened.push_back(preferences);

    // The document window's title and menu bars, and what covers them or shares a corner.
    auto faults = [&] {
        // Measured afresh at each call, so the same function can be polled while the manager is
        // still moving windows. An empty text means that all is well.
        const QRect outer = documentWindow.frameGeometry();
        // The mapped point is the first row below the menu bar, and QRect's two-corner form
        // includes its last row, hence the - 1. With the frame's top at 100 and the point at 150,
        // the bars cover rows 100 to 149.
        const int barsEnd = bar->mapToGlobal(QPoint(0, bar->height())).y();
        const QRect bars(outer.topLeft(), QPoint(outer.right(), barsEnd - 1));
        std::string found;
        // The document window counts for the corner check but not for the bars, which it would
        // always overlap. Three opened windows make four in all, so six pairs are compared once
        // each.
        std::vector<const ui::Window*> all{&documentWindow};
        all.insert(all.end(), opened.begin(), opened.end());
        for (const ui::Window* w : opened)
            if (w->frameGeometry().intersects(bars))
                found += where(*w) + "over the document's bars; ";
        for (std::size_t i = 0; i < all.size(); ++i)
            for (std::size_t j = i + 1; j < all.size(); ++j)
                if (all[i]->frameGeometry().topLeft() == all[j]->frameGeometry().topLeft())
                    found += where(*all[i]) + "and " + where(*all[j]) + "share a corner; ";
        return found;
    };
    // The windows must all be framed before the places are judged, since a place read earlier
    // could still change. The && skips the geometry until then.
    const bool settled = korvo::app::runUntil(
        [&] {
            return std::all_of(opened.begin(), opened.end(), [](const ui::Window* w) { return shownByTheManager(*w); })
                   && faults().empty();
        },
        10s);
    std::string placed = where(documentWindow);
    for (const ui::Window* w : opened)
        placed += where(*w);
    EXPECT_TRUE(settled) << faults() << " (" << placed << ")";
    // Checked once more after the remaining events, so that a window moved late by one of them is
    // noticed too.
    korvo::app::processPendingEvents();
    EXPECT_EQ(faults(), "") << placed;

    // A minimised inspector comes back, in front, when its insert is edited
    // from its slot again (as choosing the insert's own name in the slot's
    // pop-up does).
    ui::Window& first = *opened[0];
    first.showMinimized();
    // Waits until the manager itself reports the window as iconified. Going on sooner could find
    // it still \"Normal\" and pass without anything having been restored.
    ASSERT_TRUE(korvo::app::runUntil([&] { return korvo::test::windowManagerState(first.winId()) == "Iconic"; }, 10s))
        << "not minimised: " << korvo::test::windowManagerState(first.winId());
    // The checks below look at the same window object, so a second inspector opened for the insert
    // would not satisfy them.
    inserts->editEffect(*inserts->insertSlots()[0]);
    const auto inFront = [&] {
        const std::vector<unsigned long> stacking = korvo::test::windowManagerStacking();
        const auto at = [&](const ui::Window& w) { return std::find(stacking.begin(), stacking.end(), w.winId()); };
        // A later place in the list means nearer the front. The test against end() is needed
        // because a missing inspector would compare as later than every listed window; a missing
        // document window makes the comparison false.
        return at(first) != stacking.end() && at(first) > at(documentWindow);
    };
    EXPECT_TRUE(korvo::app::runUntil([&] { return shownByTheManager(first) && inFront(); }, 10s))
        << "state " << korvo::test::windowManagerState(first.winId()) << ", " << where(first);
    korvo::test::saveScreenshot(documentWindow, "DesktopWindows.Document");

    // Closed while the document and the program still exist; both are destroyed only when the test
    // returns.
    for (ui::Window* w : opened)
        w->performClose();
    korvo::app::processPendingEvents();
}
