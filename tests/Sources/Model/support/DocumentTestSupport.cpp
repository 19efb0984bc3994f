/*
 * Runs whole documents against a virtual device while a script answers their dialogs and sheets.
 * ScriptedServices installs itself as the document services, records each request and passes the
 * scripted answer to the completion callback, at once or when the test ends the sheet.
 * DocumentSession builds on SourceSession: SetUp adds a temporary folder and an output profile,
 * NewDocument and Open hand out documents that the fixture also holds, and Render and Snapshot
 * turn a document into values a test can compare.
 */
#include "support/DocumentTestSupport.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESession.h"
#include "platform/core/PropertyList.h"
#include "tests/support/units/TestUnits.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace documenttest {

namespace core = korvo::core;

namespace {

std::string textOf(const core::Dictionary* dictionary, const char* key)
{
    // A null dictionary and a missing key both give an empty string.
    const core::Value* value = dictionary ? dictionary->get(key) : nullptr;
    return value ? value->description() : std::string();
}

} // namespace

ScriptedServices::ScriptedServices()
{
    previous_ = DocumentServices::install(this);
}

ScriptedServices::~ScriptedServices()
{
    DocumentServices::install(previous_);
}

int ScriptedServices::runDeviceRemapDialog(const std::string& previousName, bool, korvo::device::DeviceID* selected)
{
    // The device is written whatever the answer is, so a test that aborts the dialog still sees
    // remapDevice stored.
    remapAsked.push_back(previousName);
    *selected = remapDevice;
    return remapAnswer;
}

void ScriptedServices::end(std::function<void()> fn)
{
    // Only one held sheet is kept: showing a second before the first is ended replaces the first
    // callback. The test ends a sheet by calling pendingSheetEnd itself.
    if (holdSheets)
        pendingSheetEnd = std::move(fn);
    else
        fn();
}

void ScriptedServices::beginAddSourceSheet(TrackDocument&, SourceSheetKind kind, MasterBus*,
                                           std::function<void(int, const SourceSheetResult&)> done)
{
    sheetsShown.push_back(kind == SourceSheetKind::instrument ? "instrument" : "generator");
    // The lambda reads sheetAnswer and sourceResult through this when the sheet ends, so a test
    // may still change them while the sheet is held.
    end([this, done] { done(sheetAnswer, sourceResult); });
}

void ScriptedServices::beginAudioInputSheet(TrackDocument&, MasterBus*, std::shared_ptr<AudioDeviceProfile> profile,
                                            std::function<void(int, const AudioInputSheetResult&)> done)
{
    sheetsShown.push_back("audio");
    // The result is copied when the sheet is shown, because the edited profile depends on the
    // profile passed in. A held sheet therefore ignores later changes to audioResult, though
    // sheetAnswer is still read at the end.
    AudioInputSheetResult result = audioResult;
    result.editedProfile = editAudioProfile ? editAudioProfile(profile) : profile;
    end([this, done, result] { done(sheetAnswer, result); });
}

void ScriptedServices::beginSendBusSheet(TrackDocument&, SendBus& bus, bool,
                                         std::function<void(int, const SendBusSheetResult&)> done)
{
    sheetsShown.push_back("send " + bus.name());
    end([this, done] { done(sheetAnswer, sendResult); });
}

void ScriptedServices::beginSideChainEditor(TrackDocument&, const CAAudioUnit&, Track&, std::function<void(int)> done)
{
    sheetsShown.push_back("side chain");
    end([this, done] { done(sheetAnswer); });
}

void ScriptedServices::saveSecondaryWindows(core::MutableDictionary& userData, TrackDocument&)
{
    // Removed first, so that text from an earlier save does not survive when there is nothing to
    // write now.
    userData.remove("Secondary Windows");
    if (!secondaryWindowsSaved.empty())
        userData.set("Secondary Windows", core::String::create(secondaryWindowsSaved));
}

void ScriptedServices::restoreSecondaryWindows(const core::Dictionary* userData, TrackDocument&)
{
    const core::String* text = userData ? userData->get<core::String>("Secondary Windows") : nullptr;
    // An entry is added even when the text is absent, so the vector's size is the number of
    // restore calls.
    secondaryWindowsRestored.push_back(text ? std::string(text->utf8()) : std::string());
}

void ScriptedServices::handleNameChanged(const std::string& name, TrackDocument&)
{
    namesChanged.push_back(name);
}

void ScriptedServices::restoreInspectorInstances(const core::Dictionary* userData, DocumentData&)
{
    inspectorRestored.push_back(textOf(userData, "kAUInspectorListKey"));
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    // The failure is not fatal: the test goes on and gets the text back unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

void DocumentSession::SetUp()
{
    // The base class comes first, because the output profile below needs its device.
    SourceSession::SetUp();
    // The process id and test name keep test processes running side by side out of each other's
    // folders.
    mFolder = std::filesystem::temp_directory_path() /
              ("korvo-document-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(mFolder);
    mDeviceManager.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
}

void DocumentSession::TearDown()
{
    // Documents go first, while their folder and the device they play on still exist.
    mDocuments.clear();
    std::filesystem::remove_all(mFolder);
    SourceSession::TearDown();
}

std::shared_ptr<TrackDocument> DocumentSession::NewDocument()
{
    auto document = TrackDocument::init(mDeviceManager);
    EXPECT_TRUE(document);
    // The fixture's own reference keeps the document alive until TearDown, even if the test drops
    // its pointer.
    if (document)
        mDocuments.push_back(document);
    return document;
}

std::shared_ptr<TrackDocument> DocumentSession::Open(const std::filesystem::path& path)
{
    auto document = TrackDocument::initWithContentsOfFile(path);
    // A refused file is no test failure here; the null goes back to the caller, so tests can check
    // for a refusal.
    if (document)
        mDocuments.push_back(document);
    return document;
}

std::shared_ptr<AUInputBus> DocumentSession::AddGenerator(TrackDocument& document, float level, float step)
{
    // Starting at -1 makes the check below fail if the initializer never writes a status.
    korvo::Status status = -1;
    auto bus = AUInputBus::initWithDeviceProfile(*GeneratorProfile(korvo::testunits::dc, {2}),
                                                 document.firstMasterBus(), true, &status);
    EXPECT_EQ(status, 0);
    if (!bus)
        return nullptr;
    // The generator is set up before the bus joins the document, so the document never holds it
    // with default values.
    CAAudioUnit unit = bus->auSource()->GetUnit();
    EXPECT_EQ(unit.SetParameter(korvo::testunits::param::level, korvo::au::Scope::global, 0, level), 0);
    EXPECT_EQ(unit.SetParameter(korvo::testunits::param::channelStep, korvo::au::Scope::global, 0, step), 0);
    document.addInputBus(bus);
    return bus;
}

std::vector<float> DocumentSession::Render(TrackDocument& document)
{
    // A running session is left alone, so Render can be called repeatedly on one document.
    if (!document.isSessionRunning())
        document.startSession();
    std::vector<float> played;
    for (int i = 0; i < 3; ++i) {
        // Cleared before each cycle, so no sample is collected twice. Each cycle appends all of
        // channel 0, then all of channel 1; with n samples per channel, three cycles give 6n
        // values.
        mDevice->device().clearCapturedOutput();
        EXPECT_EQ(mDevice->device().cycle(), 0);
        for (std::uint32_t c = 0; c < 2; ++c) {
            const auto samples = mDevice->device().capturedOutput(c);
            played.insert(played.end(), samples.begin(), samples.end());
        }
    }
    return played;
}

sourcetest::EngineSnapshot DocumentSession::Snapshot(TrackDocument& document)
{
    sourcetest::EngineSnapshot snapshot;
    CAESession* session = document.firstMasterBus()->getSession();
    snapshot.nodes = session->GetGraph()->nodeCount();
    auto saved = document.data().dictionaryRepresentation();
    // User data holds state such as that of secondary windows, which would make snapshots differ
    // although the buses are the same.
    saved->remove("User Data");
    snapshot.session = core::writeXmlPropertyList(*saved);
    return snapshot;
}

} // namespace documenttest
