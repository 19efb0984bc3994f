// Documents and files as users meet them, through the program's own document
// controller and its console windows (offscreen): every refused document is
// refused at once with its own reason in one alert and the program keeps its
// window; a launch that opens nothing still ends with a window; a save that
// fails says why and keeps the document edited; closing or quitting with
// unsaved changes asks; after Save As the window is titled by the new file;
// what a document saves (buses without tracks, collapsed bus views, the
// window's frame) reads back and saves again to the same text.

#include "support/DocumentTestSupport.h"
#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/ApplicationClasses/KRVDeviceRemapController.h"
#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "engine/CAEAUManager.h"
#include "platform/app/RunLoop.h"
#include "platform/core/File.h"
#include "platform/core/PropertyList.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QTimer>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace core = korvo::core;
namespace ui = korvo::ui;
using namespace korvo::shell;
using korvo::test::ScriptedPresenter;

const fs::path kFixtures = fs::path(KORVO_SOURCE_DIR) / "tests/Sources/Model/fixtures";

std::string replacedEverywhere(std::string text, const std::string& from, const std::string& to)
{
    EXPECT_NE(text.find(from), std::string::npos) << from;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A mutable copy of the whole tree.
core::Ref<core::Value> deepCopy(const core::Value* v)
{
    if (const auto* d = core::valueCast<core::Dictionary>(v)) {
        auto m = core::MutableDictionary::create();
        for (const auto& [key, item] : d->entries())
            m->set(key, deepCopy(item.get()));
        return m;
    }
    if (const auto* a = core::valueCast<core::Array>(v)) {
        auto m = core::MutableArray::create();
        for (const auto& item : a->values())
            m->append(deepCopy(item.get()));
        return m;
    }
    return core::Ref<core::Value>::retain(const_cast<core::Value*>(v));
}

core::MutableDictionary& dict(core::Value* v) { return *core::valueCast<core::MutableDictionary>(v); }
core::MutableArray& list(core::Value* v) { return *core::valueCast<core::MutableArray>(v); }

// The kept document with one edit, written to `path`.
void writeEditedFixture(const char* fixture, const fs::path& path,
                        const std::function<void(core::MutableDictionary& document)>& edit)
{
    auto document = deepCopy(core::readPropertyListFile(kFixtures / fixture).get());
    ASSERT_TRUE(document);
    edit(dict(document.get()));
    ASSERT_TRUE(core::writePropertyListFile(path, *document));
}

// Waits until a file changed now gets a later change time than the file at
// `path` has: the system's file clock moves in steps of a few milliseconds.
void waitForTheChangeClockToPass(const fs::path& path)
{
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    const fs::path probe = path.parent_path() / ".change-clock";
    for (int i = 0; i < 1000; ++i) {
        documenttest::writeText(probe, "tick");
        struct stat now {};
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
        if (now.st_ctim.tv_sec > file.st_ctim.tv_sec ||
            (now.st_ctim.tv_sec == file.st_ctim.tv_sec && now.st_ctim.tv_nsec > file.st_ctim.tv_nsec))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fs::remove(probe);
}

// Text a person can read: no control character but the line break.
bool printable(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n') || byte == 0x7F;
    });
}

// The program's document controller with its console windows: it opens,
// saves and closes documents as the program does.
class ProgramController : public AppController {
public:
    ProgramController()
    {
        setArguments({"korvo"});
        catalogueFactory = [](QuilletApp*) { return nullptr; };
        documentWindowFactory = [](const std::shared_ptr<TrackDocument>& document, const std::string&) {
            return std::make_unique<KRVMixerDocumentWindowController>(document);
        };
    }
    ui::Window* windowOf(const TrackDocument* document) const
    {
        ui::WindowController* controller = windowControllerOfDocument(document);
        return controller && controller->isWindowLoaded() ? controller->window() : nullptr;
    }
    KRVMixerDocumentWindowController* consoleOf(const TrackDocument* document) const
    {
        return dynamic_cast<KRVMixerDocumentWindowController*>(windowControllerOfDocument(document));
    }
};

class DocumentFiles : public documenttest::DocumentSession {
protected:
    DocumentFiles() { mDeviceUID = "korvo-fixture-device"; }
    void TearDown() override
    {
        mShell.reset();
        mController.reset();
        korvo::app::processPendingEvents();
        DocumentSession::TearDown();
    }
    // The program's controller, and the window services the program installs.
    ProgramController& Controller()
    {
        if (!mController) {
            mController = std::make_unique<ProgramController>();
            // New documents on the test's device: one stereo input bus.
            AppDeviceManager& devices = mController->currentDeviceManager();
            devices.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
            auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
            inputs->removeTracksForInput(true);
            EXPECT_TRUE(inputs->addTrackWithNumChannels(2, true));
            devices.setInputProfile(inputs);
            mShell = std::make_unique<ShellDocumentServices>(
                [this](const TrackDocument& d) { return mController->windowOf(&d); });
            mShellInstalled = std::make_unique<Installed>(mShell.get());
        }
        return *mController;
    }
    std::string Fixture() const { return documenttest::readText(kFixtures / "instrument-general-midi.trak"); }

    struct Installed {
        explicit Installed(DocumentServices* services) : previous(DocumentServices::install(services)) {}
        ~Installed() { DocumentServices::install(previous); }
        DocumentServices* previous;
    };

    ScriptedPresenter mPresenter;
    korvo::shelltest::DefaultsGuard mGuard{{prefs::kLaunchDocumentStyle, prefs::kOpenDocumentOnLaunchLocation}};
    std::unique_ptr<ProgramController> mController;
    std::unique_ptr<ShellDocumentServices> mShell;
    std::unique_ptr<Installed> mShellInstalled;
};

// Paths that are not a document this program opens, each with the reason its
// alert gives.
struct Refusal {
    const char* what;
    fs::path path;
    const char* message;
    const char* reason;
};

std::vector<Refusal> MakeRefusals(const fs::path& folder, const std::string& fixture)
{
    documenttest::writeText(folder / "newer.trak", replacedEverywhere(fixture, "<real>1</real>", "<real>1.01</real>"));
    documenttest::writeText(folder / "nine channels.trak",
                            replacedEverywhere(fixture, "<key>DocumentMaxChannelsKey</key>\n\t<integer>2</integer>",
                                               "<key>DocumentMaxChannelsKey</key>\n\t<integer>9</integer>"));
    // The instrument's component ('dls ') is one no registry holds.
    documenttest::writeText(folder / "missing unit.trak",
                            replacedEverywhere(fixture, "<integer>1684828960</integer>", "<integer>1684828961</integer>"));
    documenttest::writeText(folder / "missing device.trak",
                            replacedEverywhere(fixture, "<string>korvo-fixture-device</string>",
                                               "<string>a-device-long-gone</string>"));
    const fs::path fifo = folder / "pipe.trak";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder / "folder.trak");
    const fs::path huge = folder / "huge.trak";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(core::kMaxPropertyListBytes) + 1), 0);
    ::close(fd);
    return {
        {"a newer version", folder / "newer.trak",
         "The document you are opening appears to have been created in a newer version of Korvo.",
         "Please open it in Korvo version 1.01 or later"},
        {"9 channels", folder / "nine channels.trak",
         "The document you are opening contains a multichannel track with 9 chanels.",
         "This version of Korvo supports a maximum of 8 channels"},
        {"a missing unit", folder / "missing unit.trak",
         "The document could not be loaded because it contains the following audio units that cannot be found:",
         "Norva: DLSMusicDevice \n"},
        {"a missing device", folder / "missing device.trak",
         "The document could not be opened because its audio device is not available.",
         "\"Device korvo-fixture-device\""},
        {"a FIFO", fifo, "The document could not be opened.", "not a regular file"},
        {"/dev/zero", "/dev/zero", "The document could not be opened.", "not a regular file"},
        {"a directory", folder / "folder.trak", "The document could not be opened.", "Is a directory"},
        {"a file over the bound", huge, "The document could not be opened.", "larger than 64 MiB"},
    };
}

TEST_F(DocumentFiles, EachRefusedDocumentSaysWhyAtOnceAndTheWindowStays)
{
    ProgramController& controller = Controller();
    TrackDocument* open = controller.openUntitledDocument();
    ASSERT_TRUE(open);
    ui::Window* window = controller.windowOf(open);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(mPresenter.alerts().empty());

    for (const Refusal& r : MakeRefusals(mFolder, Fixture())) {
        SCOPED_TRACE(r.what);
        const std::size_t before = mPresenter.alerts().size();
        // A document whose device is missing first asks for another: the user
        // cancels, and the refusal says why.
        QTimer cancel;
        cancel.setInterval(10);
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            KRVDeviceRemapController* dialog = mShell->deviceRemapDialog();
            if (dialog && dialog->window()->isVisible())
                dialog->cancelPressed();
        });
        cancel.start();
        EXPECT_EQ(controller.openDocumentWithContentsOfFile(r.path), nullptr);
        cancel.stop();
        ASSERT_EQ(mPresenter.alerts().size(), before + 1);
        const ui::Alert& alert = mPresenter.alerts().back();
        EXPECT_EQ(alert.messageText, r.message);
        EXPECT_NE(alert.informativeText.find(r.reason), std::string::npos) << alert.informativeText;
        // Still the one document, its window in front.
        EXPECT_EQ(controller.documents(), std::vector<TrackDocument*>{open});
        EXPECT_TRUE(window->isVisible());
    }
    // The same fixture, untouched, opens: the refusals were for their reasons.
    documenttest::writeText(Path("fine.trak"), Fixture());
    EXPECT_NE(controller.openDocumentWithContentsOfFile(Path("fine.trak")), nullptr);
    EXPECT_EQ(controller.documents().size(), 2u);
}

// A document beyond a bound, or not a document at all, is refused with one
// alert that names what was refused in words a person can read: the value
// and its limit (and where it was), not an error number; no NUL byte or
// absurd version of the file is echoed.
TEST_F(DocumentFiles, EachRefusalNamesTheValueAndItsLimitInPrintableText)
{
    ProgramController& controller = Controller();
    struct Case {
        const char* what;
        std::function<void(core::MutableDictionary& session)> edit; // of the device-input document's session
        const char* reason;
    };
    const auto firstTrack = [](core::MutableDictionary& session) -> core::MutableDictionary& {
        return dict(list(dict(session.get("track mixer")).get("strips")).at(0));
    };
    const Case cases[] = {
        {"1025 tracks",
         [&](core::MutableDictionary& session) {
             auto strips = core::MutableArray::create();
             for (int i = 0; i < 1025; ++i)
                 strips->append(deepCopy(&firstTrack(session)));
             dict(session.get("track mixer")).set("strips", strips);
         },
         "\"track mixer\": \"strips\" holds 1025 strips (at most 1024)"},
        {"an output bus of 257 channels",
         [](core::MutableDictionary& session) {
             list(dict(session.get("output stage")).get("channels")).set(0, core::Number::fromSInt32(257));
         },
         "\"output stage\": output bus 1 has 257 channels (1 to 256)"},
        {"an output bus of no channels",
         [](core::MutableDictionary& session) {
             list(dict(session.get("output stage")).get("channels")).set(0, core::Number::fromSInt32(0));
         },
         "\"output stage\": output bus 1 has 0 channels (1 to 256)"},
        {"a NaN volume",
         [&](core::MutableDictionary& session) {
             firstTrack(session).set("volume", core::Number::fromFloat64(std::nan("")));
         },
         "\"track mixer\", strip 1: \"volume\" is nan, not a number within 0 to 2"},
        {"device-input channels beyond any device's",
         [&](core::MutableDictionary& session) {
             dict(firstTrack(session).get("audio source")).set("start channel", core::Number::fromSInt32(300));
         },
         "\"track mixer\", strip 1: its device input (start channel 300, 2 channels) is beyond the 256 channels a "
         "device may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = Path("refused.trak");
        writeEditedFixture("device-input.trak", path,
                           [&](core::MutableDictionary& document) { c.edit(dict(document.get("Session Data"))); });
        const std::size_t before = mPresenter.alerts().size();
        EXPECT_EQ(controller.openDocumentWithContentsOfFile(path), nullptr);
        ASSERT_EQ(mPresenter.alerts().size(), before + 1);
        const ui::Alert& alert = mPresenter.alerts().back();
        EXPECT_EQ(alert.messageText, "The document could not be opened because it is damaged.");
        EXPECT_EQ(alert.informativeText, std::string("The saved session can't be read: ") + c.reason + ".");
    }

    // What the file held is shown only as a person can read it.
    documenttest::writeText(Path("absurd version.trak"),
                            replacedEverywhere(Fixture(), "<real>1</real>", "<real>1e308</real>"));
    documenttest::writeText(Path("nul bytes.trak"), std::string(64, '\0'));
    const std::pair<const char*, const char*> unreadable[] = {
        {"absurd version.trak", "Its version number is not one of any version of Korvo."},
        {"nul bytes.trak", "U+0000"},
    };
    for (const auto& [name, reason] : unreadable) {
        SCOPED_TRACE(name);
        const std::size_t before = mPresenter.alerts().size();
        EXPECT_EQ(controller.openDocumentWithContentsOfFile(Path(name)), nullptr);
        ASSERT_EQ(mPresenter.alerts().size(), before + 1);
        const ui::Alert& alert = mPresenter.alerts().back();
        EXPECT_EQ(alert.messageText, "The document could not be opened because it is damaged.");
        EXPECT_NE(alert.informativeText.find(reason), std::string::npos) << alert.informativeText;
        EXPECT_TRUE(printable(alert.informativeText)) << alert.informativeText;
    }
    EXPECT_TRUE(controller.documents().empty());
}

// The launch ends with a window whatever it opened: a refused "-f" document
// (told why), a cancelled open panel, a refused chosen document.
TEST_F(DocumentFiles, ALaunchThatOpensNothingStillEndsWithAWindow)
{
    const auto refusals = MakeRefusals(mFolder, Fixture());
    struct Case {
        const char* what;
        int style;
        std::vector<std::string> arguments;
        std::optional<std::string> location;
        std::size_t alerts;
    };
    const Case cases[] = {
        {"-f a FIFO, no launch document", prefs::kLaunchNoDocument, {"korvo", "-f", refusals[4].path.string()},
         std::nullopt, 1},
        {"-f a newer document, then the open panel, cancelled", prefs::kLaunchOpenPanel,
         {"korvo", "-f", refusals[0].path.string()}, std::nullopt, 1},
        {"no launch document", prefs::kLaunchNoDocument, {"korvo"}, std::nullopt, 0},
        {"the chosen document is /dev/zero", prefs::kLaunchChosenDocument, {"korvo"}, "/dev/zero", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& defaults = korvo::app::UserDefaults::standard();
        defaults.setInteger(prefs::kLaunchDocumentStyle, c.style);
        if (c.location)
            defaults.setString(prefs::kOpenDocumentOnLaunchLocation, *c.location);
        else
            defaults.remove(prefs::kOpenDocumentOnLaunchLocation);
        ScriptedPresenter presenter;
        presenter.answerOpenPanel(std::nullopt);
        ProgramController controller;
        controller.setArguments(c.arguments);
        QuilletApp application(controller);
        auto file = QuilletApp::loadMainInterface(application);
        ASSERT_TRUE(file);
        application.finishLaunching();
        EXPECT_EQ(presenter.alerts().size(), c.alerts);
        ASSERT_EQ(controller.documents().size(), 1u);
        ui::WindowController* window = controller.windowControllerOfDocument(controller.documents().front());
        ASSERT_TRUE(window && window->isWindowLoaded());
        EXPECT_TRUE(window->window()->isVisible());
        EXPECT_EQ(window->window()->title(), "Untitled");
        for (TrackDocument* d : controller.documents())
            controller.closeDocument(d);
        korvo::app::processPendingEvents();
    }
}

// A save that fails says why (naming the text a file can't hold) and keeps
// the document edited and its file as it was.
TEST_F(DocumentFiles, AFailedSaveSaysWhyAndKeepsTheDocumentEdited)
{
    ProgramController& controller = Controller();
    TrackDocument* document = controller.openUntitledDocument();
    ASSERT_TRUE(document);
    ASSERT_GT(document->inputBusCount(), 0);
    mPresenter.answerSavePanel(Path("Live Set.trak").string());
    ASSERT_TRUE(controller.saveDocument(document));
    const std::string saved = documenttest::readText(Path("Live Set.trak"));
    EXPECT_FALSE(document->isDocumentEdited());

    // A name with U+0001, as a text-form document may bring: no XML file can hold it.
    document->inputBusAtIndex(0)->setName("Voc\x01" "als");
    document->updateChangeCountDone();
    ASSERT_TRUE(document->isDocumentEdited());
    const std::size_t before = mPresenter.alerts().size();
    EXPECT_FALSE(controller.saveDocument(document));
    ASSERT_EQ(mPresenter.alerts().size(), before + 1);
    EXPECT_EQ(mPresenter.alerts().back().messageText, "The document could not be saved.");
    EXPECT_NE(mPresenter.alerts().back().informativeText.find("\"Voc<U+0001>als\" holds U+0001"), std::string::npos)
        << mPresenter.alerts().back().informativeText;
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(controller.windowOf(document)->isDocumentEdited());
    EXPECT_EQ(documenttest::readText(Path("Live Set.trak")), saved);

    // Through the menu command as well.
    document->inputBusAtIndex(0)->setName("Vocals");
    EXPECT_TRUE(controller.tryToPerform("saveDocument:", {}));
    EXPECT_FALSE(document->isDocumentEdited());
}

// Closing a document window with unsaved changes asks: Cancel keeps it, Don't
// Save closes it; Save As titles the window by the new file.
TEST_F(DocumentFiles, ClosingAnEditedDocumentAsksAndSaveAsRetitles)
{
    ProgramController& controller = Controller();
    TrackDocument* document = controller.openUntitledDocument();
    ASSERT_TRUE(document);
    ui::Window* window = controller.windowOf(document);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Untitled");
    EXPECT_FALSE(window->isDocumentEdited());

    // Unedited: it closes without a question.
    TrackDocument* second = controller.openUntitledDocument();
    ASSERT_TRUE(second);
    EXPECT_EQ(controller.windowOf(second)->title(), "Untitled 2");
    controller.windowOf(second)->performClose();
    korvo::app::processPendingEvents();
    EXPECT_TRUE(mPresenter.alerts().empty());
    EXPECT_EQ(controller.documents(), std::vector<TrackDocument*>{document});

    document->inputBusAtIndex(0)->setName("Drums");
    document->updateChangeCountDone();
    EXPECT_TRUE(window->isDocumentEdited());
    korvo::test::saveScreenshot(*window, "DocumentFiles.EditedUntitled");

    // Cancel: the window stays, the document too.
    mPresenter.answerAlert(ui::alertResponse::thirdButton);
    window->performClose();
    korvo::app::processPendingEvents();
    ASSERT_EQ(mPresenter.alerts().size(), 1u);
    EXPECT_EQ(mPresenter.alerts()[0].messageText,
              "Do you want to save the changes you made in the document \u201CUntitled\u201D?");
    EXPECT_EQ(mPresenter.alerts()[0].buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller.documents(), std::vector<TrackDocument*>{document});

    // Quitting asks the same; Cancel keeps the program running.
    mPresenter.answerAlert(ui::alertResponse::thirdButton);
    EXPECT_FALSE(controller.terminate());
    EXPECT_EQ(mPresenter.alerts().size(), 2u);
    EXPECT_EQ(controller.documents(), std::vector<TrackDocument*>{document});

    // Save As: the file's name becomes the title, the edited mark goes.
    mPresenter.answerSavePanel(Path("Drum Room").string());
    EXPECT_TRUE(controller.tryToPerform("saveDocumentAs:", {}));
    EXPECT_EQ(document->fileName(), Path("Drum Room.trak"));
    EXPECT_TRUE(fs::is_regular_file(Path("Drum Room.trak")));
    EXPECT_EQ(window->title(), "Drum Room");
    EXPECT_FALSE(window->isDocumentEdited());
    korvo::test::saveScreenshot(*window, "DocumentFiles.SavedAs");

    // Edited again; Don't Save closes it, and the file keeps what was saved.
    const std::string saved = documenttest::readText(Path("Drum Room.trak"));
    document->inputBusAtIndex(0)->setName("Toms");
    document->updateChangeCountDone();
    mPresenter.answerAlert(ui::alertResponse::secondButton);
    window->performClose();
    korvo::app::processPendingEvents();
    EXPECT_EQ(mPresenter.alerts().size(), 3u);
    EXPECT_EQ(mPresenter.alerts().back().messageText,
              "Do you want to save the changes you made in the document \u201CDrum Room\u201D?");
    EXPECT_TRUE(controller.documents().empty());
    EXPECT_EQ(documenttest::readText(Path("Drum Room.trak")), saved);
}

// A name with a dot in it comes back from the save panel without the
// document's extension, so the panel asked about that name and not the one
// written: the file of the extended name was replaced without a question.
TEST_F(DocumentFiles, SaveAsUnderANameWithADotAsksBeforeReplacingTheExtendedFile)
{
    ProgramController& controller = Controller();
    TrackDocument* document = controller.openUntitledDocument();
    ASSERT_TRUE(document);
    documenttest::writeText(Path("Set 1.2.trak"), "kept");

    mPresenter.answerSavePanel(Path("Set 1.2").string());
    mPresenter.answerAlert(ui::alertResponse::secondButton); // Cancel
    EXPECT_FALSE(controller.saveDocument(document, AppController::SaveOperation::saveAs));
    ASSERT_EQ(mPresenter.alerts().size(), 1u);
    EXPECT_EQ(mPresenter.alerts()[0].messageText, "\u201CSet 1.2.trak\u201D already exists. Do you want to replace it?");
    EXPECT_EQ(mPresenter.alerts()[0].buttons, (std::vector<std::string>{"Replace", "Cancel"}));
    EXPECT_EQ(documenttest::readText(Path("Set 1.2.trak")), "kept");
    EXPECT_TRUE(document->fileName().empty());

    // A free name is not asked about; Replace writes over the taken one.
    mPresenter.answerSavePanel(Path("Set 1.3").string());
    EXPECT_TRUE(controller.saveDocument(document, AppController::SaveOperation::saveAs));
    EXPECT_EQ(mPresenter.alerts().size(), 1u);
    EXPECT_EQ(document->fileName(), Path("Set 1.3.trak"));
    mPresenter.answerSavePanel(Path("Set 1.2").string());
    mPresenter.answerAlert(ui::alertResponse::firstButton); // Replace
    EXPECT_TRUE(controller.saveDocument(document, AppController::SaveOperation::saveAs));
    EXPECT_EQ(mPresenter.alerts().size(), 2u);
    EXPECT_EQ(document->fileName(), Path("Set 1.2.trak"));
    EXPECT_EQ(documenttest::readText(Path("Set 1.2.trak")), documenttest::readText(Path("Set 1.3.trak")));

    // The extension in capitals is the document's: "Upper.TRAK" saves as itself.
    mPresenter.answerSavePanel(Path("Upper.TRAK").string());
    EXPECT_TRUE(controller.saveDocument(document, AppController::SaveOperation::saveAs));
    EXPECT_EQ(document->fileName(), Path("Upper.TRAK"));
    EXPECT_TRUE(fs::is_regular_file(Path("Upper.TRAK")));
    EXPECT_FALSE(fs::exists(Path("Upper.TRAK.trak")));
    EXPECT_EQ(mPresenter.alerts().size(), 2u);
    EXPECT_EQ(mPresenter.unscripted(), 0);
}

// The recording's save panel gave back "Take.aif" for a CAF recording and the
// program wrote CAF data under the AIFF name (and "Take 1.2" got no extension
// at all): the take is named by its format, and a file at the extended name
// is asked about as Save As asks.
TEST_F(DocumentFiles, ARecordingSavedUnderAnotherExtensionGetsItsOwn)
{
    ProgramController& controller = Controller();
    TrackDocument* document = controller.openUntitledDocument();
    ASSERT_TRUE(document);
    documenttest::writeText(Path("Kept.aif.caf"), "kept");
    struct Case {
        std::string typed;
        std::optional<int> alert;
        int code;
        std::string path;
    };
    const Case cases[] = {
        {"Take.caf", std::nullopt, 1, "Take.caf"},
        {"Take.CAF", std::nullopt, 1, "Take.CAF"},
        {"Take.aif", std::nullopt, 1, "Take.aif.caf"},
        {"Take 1.2", std::nullopt, 1, "Take 1.2.caf"},
        {"Kept.aif", ui::alertResponse::secondButton, 0, ""}, // Cancel
        {"Kept.aif", ui::alertResponse::firstButton, 1, "Kept.aif.caf"}, // Replace
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::size_t alerts = mPresenter.alerts().size();
        mPresenter.answerSavePanel(Path(c.typed).string());
        if (c.alert)
            mPresenter.answerAlert(*c.alert);
        std::optional<std::pair<int, fs::path>> ended;
        mShell->beginRecordingSavePanel(*document, "caf", "Korvo Recording",
                                        [&](int code, const fs::path& path) { ended.emplace(code, path); });
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->first, c.code);
        EXPECT_EQ(ended->second, c.path.empty() ? fs::path() : Path(c.path));
        EXPECT_EQ(mPresenter.alerts().size(), alerts + (c.alert ? 1 : 0));
    }
    EXPECT_EQ(documenttest::readText(Path("Kept.aif.caf")), "kept");
    EXPECT_EQ(mPresenter.unscripted(), 0);
}

// Save As onto the file of another open document wrote over it: that
// document's window went on showing what the file no longer held, both windows
// bore the file's name, and opening the file brought back the other document.
// The save is refused and says why; the file and both documents stay as they were.
TEST_F(DocumentFiles, SaveAsOverAnotherOpenDocumentIsRefused)
{
    ProgramController& controller = Controller();
    documenttest::writeText(Path("Open Set.trak"), Fixture());
    fs::create_symlink(Path("Open Set.trak"), Path("Link.trak"));
    TrackDocument* open = controller.openDocumentWithContentsOfFile(Path("Open Set.trak"));
    ASSERT_TRUE(open);
    TrackDocument* other = controller.openUntitledDocument();
    ASSERT_TRUE(other);
    other->updateChangeCountDone();

    // The same path, and another path to the same file.
    for (const char* chosen : {"Open Set.trak", "Link.trak"}) {
        SCOPED_TRACE(chosen);
        const std::size_t before = mPresenter.alerts().size();
        mPresenter.answerSavePanel(Path(chosen).string());
        mPresenter.answerAlert(ui::alertResponse::firstButton); // OK
        EXPECT_FALSE(controller.saveDocument(other, AppController::SaveOperation::saveAs));
        ASSERT_EQ(mPresenter.alerts().size(), before + 1);
        EXPECT_EQ(mPresenter.alerts().back().messageText,
                  std::string("The document could not be saved as \u201C") + chosen + "\u201D.");
        EXPECT_EQ(mPresenter.alerts().back().informativeText,
                  "The document \u201COpen Set\u201D is open from that file. Close it first, or choose another name.");
        EXPECT_EQ(documenttest::readText(Path("Open Set.trak")), Fixture());
        EXPECT_TRUE(other->fileName().empty());
        EXPECT_TRUE(other->isDocumentEdited());
        EXPECT_EQ(controller.windowOf(other)->title(), "Untitled");
    }
    EXPECT_EQ(controller.openDocumentWithContentsOfFile(Path("Open Set.trak")), open);

    // The document itself saves as its own file, and another name is free.
    mPresenter.answerSavePanel(Path("Open Set.trak").string());
    EXPECT_TRUE(controller.saveDocument(open, AppController::SaveOperation::saveAs));
    mPresenter.answerSavePanel(Path("Second Set.trak").string());
    EXPECT_TRUE(controller.saveDocument(other, AppController::SaveOperation::saveAs));
    EXPECT_EQ(controller.windowOf(other)->title(), "Second Set");
    EXPECT_EQ(mPresenter.unscripted(), 0);
}

// Save wrote over a file that another program (an editor, a sync client)
// changed since the document was opened or saved, and what it wrote there
// was lost without a word: the program asks first.
TEST_F(DocumentFiles, SavingOverAFileChangedByAnotherProgramAsksFirst)
{
    ProgramController& controller = Controller();
    TrackDocument* document = controller.openUntitledDocument();
    ASSERT_TRUE(document);
    mPresenter.answerSavePanel(Path("Shared.trak").string());
    ASSERT_TRUE(controller.saveDocument(document));
    document->inputBusAtIndex(0)->setName("Ours");
    document->updateChangeCountDone();
    ASSERT_TRUE(controller.saveDocument(document)) << "its own save is no change by another";
    EXPECT_TRUE(mPresenter.alerts().empty());

    // Edited in place, edited in place with its size and time kept (as a
    // sync client does), and replaced as editors do: each asks.
    enum class Change { edited, editedKeepingSizeAndTime, replaced };
    for (const Change change : {Change::edited, Change::editedKeepingSizeAndTime, Change::replaced}) {
        SCOPED_TRACE(int(change));
        const std::string saved = documenttest::readText(Path("Shared.trak"));
        const std::string theirs =
            replacedEverywhere(saved, "Ours", change == Change::editedKeepingSizeAndTime ? "Them" : "Theirs");
        switch (change) {
        case Change::replaced:
            documenttest::writeText(Path("other.trak"), theirs);
            fs::rename(Path("other.trak"), Path("Shared.trak"));
            break;
        case Change::edited:
            documenttest::writeText(Path("Shared.trak"), theirs);
            // A change within the clock's step still shows in the time.
            fs::last_write_time(Path("Shared.trak"), fs::last_write_time(Path("Shared.trak")) + std::chrono::seconds(1));
            break;
        case Change::editedKeepingSizeAndTime: {
            ASSERT_EQ(theirs.size(), saved.size());
            const auto time = fs::last_write_time(Path("Shared.trak"));
            // The file's change time is kept to the clock's step: the edit
            // comes after a step, as another program's would.
            waitForTheChangeClockToPass(Path("Shared.trak"));
            documenttest::writeText(Path("Shared.trak"), theirs);
            fs::last_write_time(Path("Shared.trak"), time);
            break;
        }
        }
        document->updateChangeCountDone();
        const std::size_t before = mPresenter.alerts().size();
        mPresenter.answerAlert(ui::alertResponse::secondButton); // Cancel
        EXPECT_FALSE(controller.saveDocument(document));
        ASSERT_EQ(mPresenter.alerts().size(), before + 1);
        EXPECT_EQ(mPresenter.alerts().back().messageText,
                  "The file for the document \u201CShared\u201D has been changed by another application since you "
                  "opened or saved it.");
        EXPECT_EQ(mPresenter.alerts().back().buttons, (std::vector<std::string>{"Save Anyway", "Cancel"}));
        EXPECT_EQ(documenttest::readText(Path("Shared.trak")), theirs);
        EXPECT_TRUE(document->isDocumentEdited());
        mPresenter.answerAlert(ui::alertResponse::firstButton); // Save Anyway
        EXPECT_TRUE(controller.saveDocument(document));
        EXPECT_NE(documenttest::readText(Path("Shared.trak")).find("Ours"), std::string::npos);
        EXPECT_FALSE(document->isDocumentEdited());
    }
    EXPECT_EQ(mPresenter.unscripted(), 0);
}

// A General MIDI document whose instrument bus has no "Bus Name" of its own
// saved the instrument's name the first time and an empty one after
// reopening: saved, reopened and saved, it gives the same text.
TEST_F(DocumentFiles, AnInstrumentBusWithoutANameSavesTheSameTextAgain)
{
    ProgramController& controller = Controller();
    writeEditedFixture("instrument-general-midi.trak", Path("unnamed.trak"), [](core::MutableDictionary& document) {
        dict(list(document.get("Input Bus Info")).at(0)).remove("Bus Name");
    });
    TrackDocument* document = controller.openDocumentWithContentsOfFile(Path("unnamed.trak"));
    ASSERT_TRUE(document);
    mPresenter.answerSavePanel(Path("named").string());
    ASSERT_TRUE(controller.saveDocument(document, AppController::SaveOperation::saveAs));
    const std::string first = documenttest::readText(Path("named.trak"));
    controller.closeDocument(document);
    korvo::app::processPendingEvents();

    TrackDocument* reopened = controller.openDocumentWithContentsOfFile(Path("named.trak"));
    ASSERT_TRUE(reopened);
    reopened->updateChangeCountDone();
    ASSERT_TRUE(controller.saveDocument(reopened));
    EXPECT_EQ(documenttest::readText(Path("named.trak")), first);
}

// Revert to Saved reads the file again in place of the edited document.
TEST_F(DocumentFiles, RevertToSavedReadsTheFileAgain)
{
    ProgramController& controller = Controller();
    TrackDocument* document = controller.openUntitledDocument();
    ASSERT_TRUE(document);
    document->inputBusAtIndex(0)->setName("Kept");
    mPresenter.answerSavePanel(Path("Revert.trak").string());
    ASSERT_TRUE(controller.saveDocument(document));
    document->inputBusAtIndex(0)->setName("Changed");
    document->updateChangeCountDone();

    mPresenter.answerAlert(ui::alertResponse::secondButton); // Cancel
    EXPECT_EQ(controller.revertDocumentToSaved(document), nullptr);
    EXPECT_EQ(controller.documents(), std::vector<TrackDocument*>{document});
    mPresenter.answerAlert(ui::alertResponse::firstButton); // Revert
    TrackDocument* reverted = controller.revertDocumentToSaved(document);
    ASSERT_TRUE(reverted);
    EXPECT_EQ(controller.documents(), std::vector<TrackDocument*>{reverted});
    EXPECT_EQ(reverted->inputBusAtIndex(0)->name(), "Kept");
    EXPECT_FALSE(reverted->isDocumentEdited());
    EXPECT_EQ(controller.windowOf(reverted)->title(), "Revert");
}

// What a document saves through its window reads back and saves again to the
// same text: input buses without tracks (in the middle and last), collapsed
// bus views, the window's frame.
TEST_F(DocumentFiles, SaveThenReopenGivesTheSameText)
{
    ProgramController& controller = Controller();
    TrackDocument* document = controller.openUntitledDocument();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->inputBusCount(), 1);
    auto middle = AddGenerator(*document, 0.25f);
    middle->setName("Emptied");
    AddGenerator(*document, 0.5f)->setName("Kept");
    auto last = AddGenerator(*document, 0.125f);
    last->setName("Emptied Last");
    korvo::app::processPendingEvents();
    KRVMixerDocumentWindowController* console = controller.consoleOf(document);
    ASSERT_TRUE(console && console->mixerView);
    // A configuration that feeds no track takes the columns away as the bus
    // view's editor does: the buses keep their sources.
    CAEAUManager* generators = document->firstMasterBus()->getAUManager();
    ASSERT_EQ(generators->GetNumberSources(), 3u);
    for (InputBus* bus : {static_cast<InputBus*>(middle.get()), static_cast<InputBus*>(last.get())}) {
        KRVBusView* view = console->mixerView->viewForBus(bus);
        ASSERT_TRUE(view);
        view->removeTrackViewAtIndex(std::uint64_t(0));
    }
    ASSERT_EQ(middle->numTracks(), 0);
    ASSERT_EQ(last->numTracks(), 0);
    ASSERT_EQ(generators->GetNumberSources(), 3u);

    ui::Window* window = controller.windowOf(document);
    window->setFrame({{40, 60}, {600, 400}});
    korvo::app::processPendingEvents();
    for (Bus* bus : {static_cast<Bus*>(document->inputBusAtIndex(2)), static_cast<Bus*>(document->firstMasterBus())})
        if (KRVBusView* view = console->mixerView->viewForBus(bus))
            view->setCollapsed(true);
    // Saved while another window is in front: the document's own window is saved.
    ui::Window other;
    other.show();
    other.makeKeyAndOrderFront();
    korvo::app::processPendingEvents();

    mPresenter.answerSavePanel(Path("first.trak").string());
    ASSERT_TRUE(controller.saveDocument(document));
    const std::string first = documenttest::readText(Path("first.trak"));
    const auto saved = core::valueCast<core::Dictionary>(core::readPropertyListFile(Path("first.trak")));
    ASSERT_TRUE(saved);
    const auto* inputs = saved->get<core::Array>("Input Bus Info");
    ASSERT_EQ(inputs->count(), 4u);
    const auto* emptied = inputs->get<core::Dictionary>(1);
    EXPECT_EQ(emptied->get<core::String>("Bus Type")->utf8(), "AU");
    EXPECT_EQ(emptied->get<core::Number>("Source Index")->sint64(), 0);
    EXPECT_TRUE(inputs->get<core::Dictionary>(2)->get<core::Boolean>("isCollapsed")->value());
    EXPECT_TRUE(saved->get<core::Dictionary>("Output Bus Info")->get<core::Boolean>("isCollapsed")->value());
    const auto* frame = saved->get<core::Dictionary>("User Data")->get<core::String>("Window Frame");
    ASSERT_TRUE(frame);
    // y is the distance from the top of the screen down to the window's top.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(frame->utf8(), "{{40, " + std::to_string(screen.height() - 460) + "}, {600, 400}}");

    controller.closeDocument(document);
    korvo::app::processPendingEvents();
    TrackDocument* reopened = controller.openDocumentWithContentsOfFile(Path("first.trak"));
    ASSERT_TRUE(reopened);
    korvo::app::processPendingEvents();
    ASSERT_EQ(reopened->inputBusCount(), 4);
    EXPECT_EQ(reopened->inputBusAtIndex(1)->name(), "Emptied");
    EXPECT_EQ(reopened->inputBusAtIndex(1)->numTracks(), 0);
    EXPECT_EQ(reopened->inputBusAtIndex(3)->name(), "Emptied Last");
    EXPECT_EQ(reopened->inputBusAtIndex(2)->numTracks(), 1);
    korvo::test::saveScreenshot(*controller.windowOf(reopened), "DocumentFiles.Reopened");
    ASSERT_TRUE(controller.saveDocument(reopened));
    EXPECT_EQ(documenttest::readText(Path("first.trak")), first);

    // The bus without tracks takes its source with it when it goes.
    CAEAUManager* sources = reopened->firstMasterBus()->getAUManager();
    ASSERT_EQ(sources->GetNumberSources(), 3u);
    for (const int index : {3, 1}) {
        // As the Track menu's Delete does: the view goes first, then the bus.
        controller.consoleOf(reopened)->removeViewForBus(reopened->inputBusAtIndex(index));
        reopened->deleteSelectedTrack(reopened->inputBusAtIndex(index));
        EXPECT_EQ(sources->GetNumberSources(), index == 3 ? 2u : 1u);
    }
}

} // namespace
