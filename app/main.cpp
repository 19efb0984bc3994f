// Korvo entry point. The program is an interface program: it needs a desktop
// (X11 or Wayland) and says so in one line when there is none. It makes the
// application object and its controller, loads the main interface file
// (which shows the splash and prepares the launch), completes the launch and
// runs the event loop until the user quits.
//
// KORVO_QUIT_AFTER_LAUNCH=<file.png> (for tests of the whole program): once
// launched, or once the launch shows the configuration assistant, the front
// window is saved as a picture there and the Quit command runs as if chosen
// from the menu.
#include "Sources/AUInspector/AUInspector.h"
#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/ApplicationClasses/SecondaryWindows.h"
#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "Sources/source_editors/editors/SetupEditors.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"

#include <QAction>
#include <QApplication>
#include <QPixmap>
#include <QTimer>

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

ui::MenuItem* itemWithAction(const ui::Menu& menu, const std::string& action)
{
    for (const auto& item : menu.items()) {
        if (item->action() == action)
            return item.get();
        if (item->submenu())
            if (ui::MenuItem* found = itemWithAction(*item->submenu(), action))
                return found;
    }
    return nullptr;
}

void quitAfterLaunch(shell::QuilletApp& application, const bool& launched, const std::string& picture)
{
    // The launch still runs and asks nothing of the user: wait for it.
    if (!launched && !ui::modalWindow()) {
        QTimer::singleShot(200, QCoreApplication::instance(), [&application, &launched, picture] {
            quitAfterLaunch(application, launched, picture);
        });
        return;
    }
    ui::Window* front = ui::modalWindow() ? ui::modalWindow() : ui::Window::keyWindow();
    if (!front)
        for (ui::Window* w : ui::Window::orderedWindows())
            if (w->isVisible()) {
                front = w;
                break;
            }
    if (front && front->grab().save(QString::fromStdString(picture)))
        std::printf("korvo: saved the window \"%s\" as %s\n", front->title().c_str(), picture.c_str());
    else
        std::fprintf(stderr, "korvo: could not save %s\n", picture.c_str());
    std::fflush(stdout);
    if (ui::MenuItem* quit = application.mainMenu ? itemWithAction(*application.mainMenu, "terminate:") : nullptr)
        quit->qaction()->trigger();
    else
        QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s\n", kNoDisplay);
        return 1;
    }
    QtMessageHandler previous = qInstallMessageHandler(startupHandler);
    QApplication qapp(argc, argv);
    qInstallMessageHandler(previous);
    for (const std::string& line : startupMessages())
        std::fprintf(stderr, "%s\n", line.c_str());
    QApplication::setApplicationName("Korvo");
    QApplication::setApplicationVersion(KORVO_VERSION);
    QApplication::setOrganizationDomain("norva.com");
    QApplication::setQuitOnLastWindowClosed(false);
    // Without its skin the console still works but shows no controls' pictures.
    if (const std::string missing = skin::missingSkin(); !missing.empty())
        std::fprintf(stderr, "korvo: %s; the console draws without its pictures (build the korvo target)\n",
                     missing.c_str());

    shell::AppController controller;
    shell::QuilletApp application(controller);
    ui::setApplicationResponders(&application, &controller);
    application.installKeyRouting();
    // Every document opens in its console.
    controller.documentWindowFactory = [&application](const std::shared_ptr<TrackDocument>& document,
                                                      const std::string& name) {
        auto window = std::make_unique<KRVMixerDocumentWindowController>(document);
        if (ui::Window* w = window->window()) {
            w->setTitle(name);
            application.attachMainMenu(*w);
        }
        return window;
    };

    // The bus views' edit sheets, the side-chain sheet of insert slots and
    // the output sheet's channel view come from the set-up editors.
    installSetupEditors();

    // Each document's CPU load, transport and MIDI mappings windows.
    controller.secondaryWindowFactory = [&controller](shell::SecondaryWindowController::Kind kind,
                                                      TrackDocument& document) {
        return shell::makeSecondaryWindow(kind, document, controller);
    };

    // Strips open their units in inspectors.
    setStripInspectorManagerFactory([] { return std::make_shared<KRVInspectorManager>(); });

    // The sheets documents ask for are shown over their windows.
    shell::ShellDocumentServices services([&controller](const TrackDocument& document) -> ui::Window* {
        ui::WindowController* window = controller.windowControllerOfDocument(&document);
        return window ? window->window() : nullptr;
    });
    services.setApplicationController(&controller);
    DocumentServices::install(&services);
    struct Uninstall {
        ~Uninstall() { DocumentServices::install(nullptr); }
    } uninstall;

    // Without a document window there is no menu left to quit from: the
    // program ends with its last one unless another window still shows.
    controller.onLastDocumentWindowClosed = [&controller] {
        for (ui::Window* w : ui::Window::orderedWindows())
            if (w->isVisible())
                return;
        controller.terminate();
    };

    // Armed before the launch, which may run the configuration assistant.
    bool launched = false;
    if (const char* picture = std::getenv("KORVO_QUIT_AFTER_LAUNCH"); picture && *picture) {
        const std::string path = picture;
        QTimer::singleShot(200, &qapp, [&application, &launched, path] { quitAfterLaunch(application, launched, path); });
    }

    // Loading the main interface shows the splash and prepares the launch.
    auto mainInterface = shell::QuilletApp::loadMainInterface(application);
    if (!mainInterface)
        return 1;
    application.finishLaunching();
    launched = true;
    const int code = QApplication::exec();
    // What outlives the documents (the sheets' shared controllers, inspectors
    // kept open) goes while the application and the windows' registry live:
    // left to the program's static destruction, their windows went after both.
    SourceBusEditor::releaseEveryShared();
    releaseOutputBusEditors();
    AUInspector::releaseKept();
    ui::setApplicationResponders(nullptr, nullptr);
    return code;
}
