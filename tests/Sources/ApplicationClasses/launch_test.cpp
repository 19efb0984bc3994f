// The launch: which document the program opens at start (the launch style,
// the "-f" argument, the open panel, the configuration assistant) and which
// devices a new default document gets.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvo::shelltest {
namespace {

using korvo::test::ScriptedPresenter;

// Runs the launch against a table of settings and arguments, then checks how a default document
// picks its devices. A case holds the inputs first and the expected results after them; the loop
// writes the inputs to the shared user defaults, a scripted presenter and a fresh test controller,
// drives the launch calls in order and compares the counters. The later tests use the same
// process-wide defaults and device system, so they put back or remove what they change there.
struct LaunchCase {
    const char* name = "";
    // No value means the key is removed, which is a different input from a stored 0, although both
    // lead to the assistant.
    std::optional<int> style{};
    std::vector<std::string> arguments{};
    // Paths the controller can open. A path outside this set is still recorded as an attempt but
    // counts as refused, which lets the launch go on to the style.
    std::set<std::string> openable{};
    std::optional<std::string> launchLocation{};
    // No value stands for a cancelled panel: the panel is counted, yet nothing is opened.
    std::optional<std::vector<std::string>> panelAnswer{};
    int assistantAnswer = ui::modalResponse::stop;
    // What happened.
    bool asked = true; // the untitled-file question was asked
    // Compared just when the question was asked; for style 5 without arguments it is not looked
    // at.
    bool answer = true;
    int assistantRuns = 0;
    int untitled = 0;
    // Attempts in order, refused ones included: "/d/bad.trak" is expected here although the
    // assistant runs after it.
    std::vector<std::string> opened{};
    int openPanels = 0;
    // No case sets this, so the launch is expected to raise no alert in the whole table.
    int alerts = 0;
};

class Launch : public ::testing::Test {
protected:
    DefaultsGuard guard_{{prefs::kLaunchDocumentStyle, prefs::kOpenDocumentOnLaunchLocation,
                          prefs::kUsePreferredDevice, prefs::kPreferredDeviceID, prefs::kDefaultDevicePreference,
                          prefs::kDefaultDeviceConfigPreference}};

    static void Prepare(TestController& controller)
    {
        // The factory returns null, so these launches go on without a catalogue.
        controller.catalogueFactory = [](QuilletApp*) { return nullptr; };
    }
};

TEST_F(Launch, TheLaunchDocumentFollowsTheStyleAndTheArgument)
{
    // getenv may return null, and building a std::string from null is undefined, hence the test
    // before the conversion. The value is needed to spell out what "~/x.trak" must expand to.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Designated initializers must follow the order of the fields in LaunchCase. To trace one:
    // style 7 with "-f /d/bad.trak" tries the path, is refused, and falls back to the style,
    // giving one attempt, one assistant run and one untitled document. With "/d/a.trak" accepted
    // under style 5, the argument alone decides and the assistant stays at 0.
    const std::vector<LaunchCase> cases = {
        {.name = "never set: the assistant", .style = std::nullopt, .assistantRuns = 1, .untitled = 1},
        {.name = "0: the assistant", .style = 0, .assistantRuns = 1, .untitled = 1},
        {.name = "4: the assistant", .style = 4, .assistantRuns = 1, .untitled = 1},
        {.name = "10: the assistant", .style = 10, .assistantRuns = 1, .untitled = 1},
        {.name = "7: the assistant", .style = 7, .assistantRuns = 1, .untitled = 1},
        {.name = "7, assistant aborted", .style = 7, .assistantAnswer = ui::modalResponse::abort,
         .assistantRuns = 1},
        {.name = "6, panel cancelled", .style = 6, .openPanels = 1},
        {.name = "6, two files chosen", .style = 6, .openable = {"/d/a.trak", "/d/b.trak"},
         .panelAnswer = std::vector<std::string>{"/d/a.trak", "/d/b.trak"},
         .opened = {"/d/a.trak", "/d/b.trak"}, .openPanels = 1},
        {.name = "9, empty path: the panel", .style = 9, .launchLocation = "", .openPanels = 1},
        {.name = "9, no path: the panel", .style = 9, .openPanels = 1},
        {.name = "9, a path", .style = 9, .openable = {"/d/c.trak"}, .launchLocation = "/d/c.trak",
         .opened = {"/d/c.trak"}},
        {.name = "8: devices prepared, no document here", .style = 8, .answer = false},
        {.name = "5: nothing", .style = 5, .asked = false},
        {.name = "-F with a tilde opens the expanded path", .style = 7,
         .arguments = {"korvo", "-F", "~/x.trak", "ignored"}, .openable = {home + "/x.trak"},
         .opened = {home + "/x.trak"}},
        // A refused document tells why itself (DocumentFiles): the launch adds no second alert.
        {.name = "-f with a bad file: the style", .style = 7, .arguments = {"korvo", "-f", "/d/bad.trak"},
         .assistantRuns = 1, .untitled = 1, .opened = {"/d/bad.trak"}},
        {.name = "5 with -f: that document only", .style = 5, .arguments = {"korvo", "-f", "/d/a.trak"},
         .openable = {"/d/a.trak"}, .opened = {"/d/a.trak"}},
        {.name = "-f without a path is ignored", .style = 7, .arguments = {"korvo", "-f"}, .assistantRuns = 1,
         .untitled = 1},
        {.name = "another option is ignored", .style = 7, .arguments = {"korvo", "-g", "/d/a.trak"},
         .openable = {"/d/a.trak"}, .assistantRuns = 1, .untitled = 1},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto& defaults = app::UserDefaults::standard();
        // Both keys are cleared for each case because the defaults outlive the loop body. "9, no
        // path" comes right after "9, empty path" and would otherwise find the stored empty
        // string.
        defaults.remove(prefs::kLaunchDocumentStyle);
        defaults.remove(prefs::kOpenDocumentOnLaunchLocation);
        if (c.style)
            defaults.setInteger(prefs::kLaunchDocumentStyle, *c.style);
        if (c.launchLocation)
            defaults.setString(prefs::kOpenDocumentOnLaunchLocation, *c.launchLocation);
        // A new presenter and controller per case start the panel, alert and document counts from
        // zero.
        ScriptedPresenter presenter;
        presenter.answerOpenPanel(c.panelAnswer);
        TestController controller;
        Prepare(controller);
        if (!c.arguments.empty())
            controller.setArguments(c.arguments);
        controller.openable = c.openable;
        controller.assistantAnswer = c.assistantAnswer;

        // The order matters: launch, the question, the opening, and the end of launching last,
        // since that last call clears the first-launch state checked on the next line.
        controller.appDidLaunch();
        EXPECT_TRUE(controller.isFirstLaunch());
        ASSERT_EQ(controller.applicationShouldOpenUntitledFile(), c.asked);
        if (c.asked) {
            EXPECT_EQ(controller.applicationOpenUntitledFile(), c.answer);
        }

        EXPECT_EQ(controller.assistantRuns, c.assistantRuns);
        // The assistant must be released after its run, aborted or not; the check also holds for
        // cases that never start it.
        EXPECT_EQ(controller.sharedDocConfigAssistant(), nullptr);
        EXPECT_EQ(controller.untitled, c.untitled);
        EXPECT_EQ(controller.opened, c.opened);
        EXPECT_EQ(int(presenter.openPanels().size()), c.openPanels);
        for (const auto& panel : presenter.openPanels()) {
            EXPECT_EQ(panel.fileTypes, std::vector<std::string>{"trak"});
            EXPECT_TRUE(panel.allowsMultipleSelection);
            EXPECT_FALSE(panel.canChooseDirectories);
        }
        EXPECT_EQ(int(presenter.alerts().size()), c.alerts);

        // The argument counts once per run, however often the launch asks.
        EXPECT_FALSE(controller.processArguments());
        // The list is unchanged by the second call, so an accepted document is not opened twice
        // and a refused one is not tried again.
        EXPECT_EQ(controller.opened, c.opened);
        controller.applicationDidFinishLaunching();
        EXPECT_FALSE(controller.isFirstLaunch());
        // Once launching has finished the answer is false even for the cases that were asked
        // before.
        EXPECT_FALSE(controller.applicationShouldOpenUntitledFile());
    }
}

// A settings file that can't be read is set aside in silence, and the saved
// configurations and preferences are gone without a word: the launch says so,
// once.
TEST_F(Launch, AnUnreadableSettingsFileIsToldOnce)
{
    auto& defaults = app::UserDefaults::standard();
    // Pending changes are written first, so that the copy taken below holds the current settings.
    ASSERT_TRUE(defaults.synchronize());
    const std::filesystem::path file = defaults.file();
    // Kept apart from the contents: a missing file and an empty one both read as an empty string,
    // but the first has to be removed at the end and the second written back.
    const bool existed = std::filesystem::exists(file);
    std::string kept;
    {
        std::ifstream in(file);
        kept.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::create_directories(file.parent_path());
    // The text stops inside an open key element, so it can't be parsed. The temporary stream
    // closes at the end of the statement, which puts the bytes in the file before the next read.
    std::ofstream(file) << "<plist version=\"1.0\"><dict><key>mended by hand";
    ASSERT_TRUE(defaults.synchronize()); // read again: unreadable
    const std::string message = "Korvo could not read its settings and starts with the default settings.";
    // Both rounds use the same defaults with a new controller, so the second shows that the
    // failure was used up by the first report and not remembered per controller.
    for (const int launch : {1, 2}) {
        SCOPED_TRACE(launch);
        ScriptedPresenter presenter;
        TestController controller;
        Prepare(controller);
        controller.appDidLaunch();
        const auto& alerts = presenter.alerts();
        if (launch == 1) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].messageText, message);
            EXPECT_NE(alerts[0].informativeText.find(file.string()), std::string::npos) << alerts[0].informativeText;
            EXPECT_NE(alerts[0].informativeText.find(".unreadable"), std::string::npos) << alerts[0].informativeText;
        } else {
            // Looks for this one message, so an unrelated alert would not fail the second round.
            EXPECT_TRUE(std::none_of(alerts.begin(), alerts.end(),
                                     [&](const ui::Alert& a) { return a.messageText == message; }));
        }
    }
    // The settings as they were, for the tests after this one: what the
    // launch changed is written (the unreadable file set aside), then the
    // file is put back and read.
    ASSERT_TRUE(defaults.synchronize());
    if (existed)
        std::ofstream(file, std::ios::trunc) << kept;
    else
        std::filesystem::remove(file);
    ASSERT_TRUE(defaults.synchronize());
    // The result is dropped on purpose: a read failure still on record would show up as an alert
    // in a later launch test.
    defaults.takeReadFailure();
    // Matching by prefix also catches set-aside files that carry something after ".unreadable" in
    // their names.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".unreadable"))
            std::filesystem::remove(entry.path());
}

TEST(DefaultDevice, ThePreferredOutputDeviceWhenListedElseTheFirst)
{
    using Ids = std::vector<device::DeviceID>;
    struct Case {
        const char* name;
        Ids outputs;
        std::optional<device::DeviceID> preferred;
        std::optional<device::DeviceID> chosen;
    };
    const Case cases[] = {
        {"no device", {}, std::nullopt, std::nullopt},
        {"no preference", {4, 2, 7}, std::nullopt, 4},
        {"preferred listed last", {4, 2, 7}, 7, 7},
        {"preferred has no outputs (not listed)", {4, 2}, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback is the first in list order, not the lowest ID: {4, 2} with 7 preferred
        // gives 4. An empty list gives no value.
        EXPECT_EQ(chooseDefaultOutputDevice(c.outputs, c.preferred), c.chosen);
    }
}

// Derives from Launch for its guard over the device preferences, which these tests overwrite.
class DefaultDocument : public Launch {
protected:
    static std::string outputUID(TestController& controller)
    {
        const auto& profile = controller.currentDeviceManager().outputProfile();
        if (!profile)
            return "none";
        // The lookup can fail although a profile exists, so "gone" tells a vanished device from a
        // missing profile, "none".
        auto device = device::DeviceSystem::shared().device(profile->audioUnitID());
        return device ? device->uid() : "gone";
    }
};

TEST_F(DefaultDocument, WithoutOtherDevicesTheVirtualDeviceWithItsInputs)
{
    TestController controller;
    // The call returns false here and still leaves the device manager with profiles, which the
    // checks below read.
    EXPECT_FALSE(controller.createDefaultDocument());
    EXPECT_EQ(outputUID(controller), "korvo.virtual.default");
    // Its inputs: one input track as wide as the first output track, on the same profile.
    const auto& output = controller.currentDeviceManager().outputProfile();
    ASSERT_EQ(controller.currentDeviceManager().inputProfile(), output);
    ASSERT_EQ(output->numTracks(true), 1);
    // The flag selects the side: true for inputs, false for outputs.
    EXPECT_EQ(output->numChannelsOfTrackAtIndex(0, true), output->numChannelsOfTrackAtIndex(0, false));
}

TEST_F(DefaultDocument, FollowsThePreferredDeviceAndTheNamedConfiguration)
{
    auto& system = device::DeviceSystem::shared();
    device::VirtualDeviceConfig inputOnly;
    inputOnly.uid = "test.input-only";
    // Without output streams this device can't serve as output, even when it is the preferred one.
    inputOnly.outputStreams = {};
    device::VirtualDeviceConfig second;
    second.uid = "test.second";
    second.inputStreams = {};
    second.outputStreams = {4};
    // The input-only device is created first, so the second case has to get past it to reach
    // "test.second".
    auto a = system.createVirtualDevice(inputOnly);
    auto b = system.createVirtualDevice(second);
    ASSERT_TRUE(a && b);
    auto& defaults = app::UserDefaults::standard();

    struct Case {
        const char* name;
        bool usePreferred;
        std::optional<std::string> preferredUID;
        std::string chosen;
    };
    const Case cases[] = {
        {"preference off", false, "test.second", "korvo.virtual.default"},
        {"preferred device after an input-only one", true, "test.second", "test.second"},
        {"preferred device without outputs", true, "test.input-only", "korvo.virtual.default"},
        {"preferred device missing", true, "test.nowhere", "korvo.virtual.default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setBool(prefs::kUsePreferredDevice, c.usePreferred);
        defaults.setString(prefs::kPreferredDeviceID, *c.preferredUID);
        TestController controller;
        controller.createDefaultDocument();
        EXPECT_EQ(outputUID(controller), c.chosen);
    }
    // With the preference off, "test.second" can come only from the named configuration in the
    // next block.
    defaults.setBool(prefs::kUsePreferredDevice, false);

    // A named default configuration whose device exists gives its profiles.
    {
        auto profile = AudioDeviceProfile::initWithAudioUnitID(b->id());
        AppDeviceManager::addDefaultConfiguration(nullptr, *profile, "Four out");
        AppDeviceManager::setDefaultConfigurationWithName("Four out");
        TestController controller;
        controller.createDefaultDocument();
        EXPECT_EQ(outputUID(controller), "test.second");
        // The device was made without input streams, and the input side stays empty instead of
        // being filled from the virtual device.
        EXPECT_EQ(controller.currentDeviceManager().inputProfile(), nullptr);
    }
    // Its device gone: the device list instead, without a message.
    {
        // The device must really go, hence the ASSERT on the 0 result; "Four out" is still the
        // default name while its device no longer exists.
        ASSERT_EQ(system.removeVirtualDevice(b->id()), 0);
        ScriptedPresenter presenter;
        TestController controller;
        controller.createDefaultDocument();
        EXPECT_EQ(outputUID(controller), "korvo.virtual.default");
        EXPECT_TRUE(presenter.alerts().empty());
    }
    // A default name that no saved configuration has: the device list.
    {
        // Written straight to the preference, so the name points at no saved configuration.
        defaults.setString(prefs::kDefaultDeviceConfigPreference, "Not saved");
        TestController controller;
        controller.createDefaultDocument();
        EXPECT_EQ(outputUID(controller), "korvo.virtual.default");
    }
    // The other device was removed above; this one goes too, so that later tests don't find it in
    // the shared device system.
    system.removeVirtualDevice(a->id());
}

} // namespace
} // namespace korvo::shelltest
