// Recording a document's outputs and its meter timer, on the virtual device
// (manual clock): automatic names that never replace a file, the count-in, the
// written file's header and samples against what the device played, and the
// meter timer's interval.

#include "support/InputBusTestSupport.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "engine/CAEAUSource.h"
#include "platform/audiofile/AudioFile.h"
#include "tests/support/AudioFileContents.h"
#include "tests/support/units/TestUnits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace file = korvo::file;

class FakeButton : public RecordButton {
public:
    void setState(int s) override { state = s; }
    void setEnabled(bool) override {}
    void setLabel(const std::string& label) override { labels.push_back(label); }
    void restoreDefaultRecordButtonTitle() override { labels.push_back("Rec"); }
    int state = -1;
    std::vector<std::string> labels;
};

// A save panel that stays open until the test ends it.
class PendingPanel : public DocumentServices {
public:
    PendingPanel() { previous_ = DocumentServices::install(this); }
    ~PendingPanel() override { DocumentServices::install(previous_); }
    void beginRecordingSavePanel(TrackDocument&, const std::string& type, const std::string&,
                                 std::function<void(int, const fs::path&)> done) override
    {
        ++opened;
        requiredType = type;
        finish = std::move(done);
    }
    int opened = 0;
    std::string requiredType;
    std::function<void(int, const fs::path&)> finish;

private:
    DocumentServices* previous_ = nullptr;
};

// A save panel that ends before its call returns, as a modal panel does: the
// user chose `path` (code 1) or cancelled (code 0). The state of `watched`,
// when given, is noted while the panel asks.
class ModalPanel : public DocumentServices {
public:
    explicit ModalPanel(fs::path path, int code = 1, const FakeButton* watched = nullptr)
        : path_(std::move(path)), code_(code), watched_(watched)
    {
        previous_ = DocumentServices::install(this);
    }
    ~ModalPanel() override { DocumentServices::install(previous_); }
    void beginRecordingSavePanel(TrackDocument&, const std::string&, const std::string&,
                                 std::function<void(int, const fs::path&)> done) override
    {
        if (watched_)
            stateWhileAsking = watched_->state;
        done(code_, path_);
    }
    int stateWhileAsking = -1;

private:
    fs::path path_;
    int code_;
    const FakeButton* watched_;
    DocumentServices* previous_ = nullptr;
};

// Files of this process may not grow past `bytes` while it lives, as on a full
// disk: writes beyond fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

class RecordingTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        mFolder = fs::temp_directory_path() / ("korvo-recording-test-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mFolder);
        auto& d = korvo::app::UserDefaults::standard();
        d.setBool("Auto Recording Key", true);
        d.setString("Recording Location Key", mFolder.string());
        d.setString("Recording File Name Key", "Take");
        d.setInteger("Recording Format Key", 0);
        d.setInteger("Recording Delay Key", 0);
    }
    void TearDown() override
    {
        mDocument.reset();
        fs::remove_all(mFolder);
        SourceSession::TearDown();
    }
    // A document on the profile's outputs with a DC generator playing 0.5 (and
    // 0.75 on its second channel) into output 0.
    void MakeDocument(const std::vector<std::vector<std::int64_t>>& outputs = {{0, 1}})
    {
        AppDeviceManager manager;
        manager.setOutputProfile(Profile(outputs));
        mDocument = TrackDocument::init(manager);
        ASSERT_TRUE(mDocument);
        korvo::Status status = -1;
        const std::int64_t channels = std::int64_t(outputs.front().size());
        auto bus = AUInputBus::initWithDeviceProfile(*GeneratorProfile(korvo::testunits::dc, {channels}),
                                                     mDocument->firstMasterBus(), true, &status);
        ASSERT_TRUE(bus);
        CAAudioUnit unit = bus->auSource()->GetUnit();
        unit.SetParameter(korvo::testunits::param::level, korvo::au::Scope::global, 0, 0.5f);
        unit.SetParameter(korvo::testunits::param::channelStep, korvo::au::Scope::global, 0, 0.25f);
        mDocument->addInputBus(bus);
        ASSERT_TRUE(mDocument->isSessionRunning());
    }
    // Device channel -> everything played over n cycles.
    std::vector<std::vector<float>> Play(int cycles)
    {
        std::vector<std::vector<float>> played(2);
        for (int i = 0; i < cycles; ++i) {
            mDevice->device().clearCapturedOutput();
            EXPECT_EQ(mDevice->device().cycle(), 0);
            for (std::uint32_t c = 0; c < 2; ++c) {
                const auto samples = mDevice->device().capturedOutput(c);
                played[c].insert(played[c].end(), samples.begin(), samples.end());
            }
        }
        return played;
    }
    void Touch(const std::string& name) { std::ofstream(mFolder / name) << "x"; }

    modeltest::ScopedDefaults mDefaults{"Auto Recording Key",         "Recording Location Key",
                                        "Recording File Name Key",    "Recording Format Key",
                                        "Recording Delay Key",        "Recording ID Style Key",
                                        "Recording ID is Prefix Key", "KRVMeterRefreshRate",
                                        "Use Doc For Recording Key"};
    fs::path mFolder;
    std::shared_ptr<TrackDocument> mDocument;
};

TEST(RecordingNames, LettersForNumbers)
{
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "A"}, {25, "Z"}, {26, "BA"}, {27, "BB"}, {675, "ZZ"}, {676, "BAA"}};
    for (const auto& [n, letters] : cases)
        EXPECT_EQ(alphaStringFromNumber(n), letters) << n;
}

TEST(MeterTimer, IntervalFromTheRefreshRate)
{
    const std::vector<std::pair<std::int64_t, double>> cases = {{25, 0.04}, {20, 0.05}, {0, 0.04}, {-1, 0.04}};
    for (const auto& [rate, interval] : cases)
        EXPECT_DOUBLE_EQ(MeterTimerInterval(rate), interval) << rate;
}

// A refresh rate edited by hand into the preferences, far above any the
// preferences offer, gave the meter timer no interval: it fired at every turn
// of the main loop and kept a processor busy. It refreshes at the highest
// offered rate.
TEST(MeterTimer, AHandEditedRateAboveTheOfferedOnesRefreshesAtTheHighest)
{
    const std::int64_t highest = *std::max_element(std::begin(kMeterRefreshRates), std::end(kMeterRefreshRates));
    EXPECT_EQ(highest, 60);
    for (const std::int64_t rate : {std::int64_t(61), std::int64_t(1000), std::int64_t(100000),
                                    std::numeric_limits<std::int64_t>::max()})
        EXPECT_DOUBLE_EQ(MeterTimerInterval(rate), 1.0 / 60.0) << rate;
    for (const int offered : kMeterRefreshRates)
        EXPECT_DOUBLE_EQ(MeterTimerInterval(offered), 1.0 / offered) << offered;
}

TEST_F(RecordingTest, TheMeterTimerRunsWithTheSessionAtTheChosenRate)
{
    auto& d = korvo::app::UserDefaults::standard();
    d.setInteger("KRVMeterRefreshRate", 25);
    MakeDocument();
    ASSERT_TRUE(mDocument->recorder().meterTimerInterval());
    EXPECT_DOUBLE_EQ(*mDocument->recorder().meterTimerInterval(), 0.04);
    mDocument->stopSession();
    EXPECT_FALSE(mDocument->recorder().meterTimerInterval());
    // A new rate while stopped makes no timer; the next start uses it.
    d.setInteger("KRVMeterRefreshRate", 20);
    korvo::app::NotificationCenter::defaultCenter().post(kMeterRefreshRateChangedNotification);
    EXPECT_FALSE(mDocument->recorder().meterTimerInterval());
    mDocument->startSession();
    EXPECT_DOUBLE_EQ(mDocument->recorder().meterTimerInterval().value_or(0), 0.05);
}

TEST_F(RecordingTest, AutomaticNamesTakeTheNextFreeName)
{
    struct Case {
        std::int64_t style;
        bool prefix;
        std::vector<std::string> present;
        std::string expected;
        bool documentName = false; // "Use Doc For Recording Key": the base name is the document's
    };
    const std::vector<Case> cases = {
        {0, false, {"Take-001.aif", "Take-002.aif"}, "Take-003.aif"},
        {1, true, {}, "A- Take.aif"},
        {1, false, {"Take-A.aif"}, "Take-B.aif"},
        {0, false, {"Set List-001.aif"}, "Set List-002.aif", true},
        {1, true, {}, "A- Set List.aif", true},
    };
    MakeDocument();
    mDocument->setFileName(mFolder.parent_path() / "Set List.trak");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        for (const auto& entry : fs::directory_iterator(mFolder))
            fs::remove(entry.path());
        for (const auto& name : c.present)
            Touch(name);
        korvo::app::UserDefaults::standard().setInteger("Recording ID Style Key", c.style);
        korvo::app::UserDefaults::standard().setBool("Recording ID is Prefix Key", c.prefix);
        korvo::app::UserDefaults::standard().setBool("Use Doc For Recording Key", c.documentName);
        FakeButton button;
        mDocument->recorder().startRecordingTrack(0, &button);
        EXPECT_EQ(button.state, 1);
        EXPECT_EQ(mDocument->recorder().filePath(0).filename(), c.expected);
        mDocument->recorder().stopRecordingTrack(0, &button);
        EXPECT_EQ(button.state, 0);
        // The files that were there are untouched.
        for (const auto& name : c.present)
            EXPECT_EQ(fs::file_size(mFolder / name), 1u);
    }
}

TEST_F(RecordingTest, ACountInStartsTheRecordersOnItsLastTickAndTheFileHoldsWhatTheDevicePlayed)
{
    korvo::app::UserDefaults::standard().setInteger("Recording Format Key", 1);
    korvo::app::UserDefaults::standard().setInteger("Recording Delay Key", 3);
    MakeDocument();
    FakeButton button;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &button);
    EXPECT_EQ(button.labels, (std::vector<std::string>{"3"}));
    Play(2); // counting in: nothing is written
    recorder.updateRecordState();
    recorder.updateRecordState();
    Play(1);
    EXPECT_EQ(button.labels, (std::vector<std::string>{"3", "2", "1"}));
    recorder.updateRecordState(); // the third tick starts the recorders
    EXPECT_EQ(button.labels.back(), "Rec");
    const auto played = Play(4);
    const fs::path path = recorder.filePath(0);
    recorder.stopRecordingTrack(0, &button);
    EXPECT_EQ(recorder.currentDelay(), -1);

    korvo::StreamDescription format;
    const auto written = korvo::test::readAudioFile(path, &format);
    const auto expected = RecordingFormat(1, 44100, 2);
    EXPECT_EQ(path.extension(), ".aif");
    EXPECT_EQ(format.formatID, expected.formatID);
    EXPECT_EQ(format.bitsPerChannel, 24u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bytesPerFrame, 6u);
    EXPECT_DOUBLE_EQ(format.sampleRate, 44100.0);
    ASSERT_EQ(written.size(), 2u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(written[c].size(), played[c].size()) << c;
        for (std::size_t i = 0; i < played[c].size(); ++i)
            ASSERT_NEAR(written[c][i], played[c][i], 1e-6) << c << " " << i;
    }
}

TEST_F(RecordingTest, StoppingOneOutputDuringAnotherOutputsCountInStillStartsIt)
{
    korvo::app::UserDefaults::standard().setInteger("Recording Delay Key", 2);
    MakeDocument({{0}, {1}});
    FakeButton a, b;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &a);
    recorder.startRecordingTrack(1, &b);
    EXPECT_NE(recorder.filePath(0), recorder.filePath(1)); // a file per output
    recorder.stopRecordingTrack(1, &b);
    recorder.updateRecordState();
    recorder.updateRecordState();
    EXPECT_EQ(a.state, 1);
    Play(2);
    const fs::path path = recorder.filePath(0);
    recorder.stopRecordingTrack(0, &a);
    korvo::StreamDescription format;
    const auto written = korvo::test::readAudioFile(path, &format);
    EXPECT_EQ(format.channelsPerFrame, 1u);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), 2u * 256u);
}

// Without automatic names a second output asks for its own file while the
// first records, and records from the panel's end into the file chosen there.
TEST_F(RecordingTest, ASecondOutputAsksForItsFileAndJoinsTheRecordingAtThePanelsEnd)
{
    korvo::app::UserDefaults::standard().setBool("Auto Recording Key", false);
    korvo::app::UserDefaults::standard().setInteger("Recording Format Key", 3);
    PendingPanel panel;
    MakeDocument({{0}, {1}});
    FakeButton a, b;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &a);
    panel.finish(1, mFolder / "First.caf");
    Play(1);
    recorder.startRecordingTrack(1, &b);
    EXPECT_EQ(panel.opened, 2);
    EXPECT_EQ(b.state, 0); // off while its panel asks
    Play(1);
    panel.finish(1, mFolder / "Second.caf");
    EXPECT_EQ(b.state, 1);
    EXPECT_EQ(recorder.filePath(1), mFolder / "Second.caf");
    Play(2);
    recorder.stopRecording();
    EXPECT_EQ(korvo::test::readAudioFile(mFolder / "First.caf").at(0).size(), 4u * 256u);
    EXPECT_EQ(korvo::test::readAudioFile(mFolder / "Second.caf").at(0).size(), 2u * 256u);
}

// An output started during another output's count-in began recording at
// once, ahead of the count-in it joined; it starts with the others at its end.
TEST_F(RecordingTest, AnOutputStartedDuringACountInStartsWithTheOthersAtItsEnd)
{
    korvo::app::UserDefaults::standard().setInteger("Recording Delay Key", 2);
    MakeDocument({{0}, {1}});
    FakeButton a, b;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &a);
    Play(1);
    recorder.startRecordingTrack(1, &b);
    EXPECT_EQ(b.state, 1);
    Play(1); // still counting in: nothing is written
    recorder.updateRecordState();
    recorder.updateRecordState(); // the count-in's end starts both
    const auto played = Play(2);
    const fs::path paths[] = {recorder.filePath(0), recorder.filePath(1)};
    recorder.stopRecording();
    for (std::uint32_t output = 0; output < 2; ++output) {
        SCOPED_TRACE(output);
        const auto written = korvo::test::readAudioFile(paths[output]);
        ASSERT_EQ(written.size(), 1u);
        ASSERT_EQ(written[0].size(), played[output].size());
        for (std::size_t i = 0; i < written[0].size(); ++i)
            ASSERT_NEAR(written[0][i], played[output][i], 1e-4) << i;
    }
}

// A stop in the count-in, before anything was recorded, left an empty take
// under an automatic name, and put an empty take in place of the file chosen
// to be replaced in the save panel.
TEST_F(RecordingTest, AStopInTheCountInKeepsNoTakeAndLeavesAFileToBeReplacedAsItWas)
{
    korvo::app::UserDefaults::standard().setInteger("Recording Delay Key", 2);
    korvo::app::UserDefaults::standard().setInteger("Recording Format Key", 3);
    MakeDocument();
    FakeButton a;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &a);
    const fs::path automatic = recorder.filePath(0);
    ASSERT_TRUE(fs::exists(automatic));
    Play(2);
    recorder.updateRecordState(); // one tick of two
    recorder.stopRecordingTrack(0, &a);
    EXPECT_FALSE(fs::exists(automatic));
    EXPECT_TRUE(fs::is_empty(mFolder));

    // A take chosen in the panel over an earlier one.
    recorder.startRecordingTrack(0, &a);
    recorder.updateRecordState();
    recorder.updateRecordState();
    Play(2);
    recorder.stopRecordingTrack(0, &a);
    const fs::path earlier = mFolder / "Song.caf";
    fs::rename(automatic, earlier);
    const auto before = korvo::test::readAudioFile(earlier);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[0].size(), 2u * 256u);
    korvo::app::UserDefaults::standard().setBool("Auto Recording Key", false);
    {
        ModalPanel panel(earlier);
        recorder.startRecordingTrack(0, &a);
        ASSERT_EQ(recorder.filePath(0), earlier);
        recorder.stopRecording();
    }
    EXPECT_EQ(korvo::test::readAudioFile(earlier), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 1);
}

TEST_F(RecordingTest, ASecondStartWhileTheSavePanelAsksIsRefused)
{
    korvo::app::UserDefaults::standard().setBool("Auto Recording Key", false);
    korvo::app::UserDefaults::standard().setInteger("Recording Format Key", 3);
    PendingPanel panel;
    MakeDocument({{0}, {1}});
    FakeButton a, b;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &a);
    EXPECT_TRUE(recorder.isAsking());
    EXPECT_EQ(panel.requiredType, "caf");
    recorder.startRecordingTrack(1, &b);
    EXPECT_EQ(panel.opened, 1);
    EXPECT_EQ(b.state, 0);
    // Cancelled: the button is off and nothing was written.
    panel.finish(0, {});
    EXPECT_EQ(a.state, 0);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(fs::is_empty(mFolder));
    // Chosen: the file is made where the panel said.
    recorder.startRecordingTrack(0, &a);
    panel.finish(1, mFolder / "Chosen.caf");
    EXPECT_EQ(a.state, 1);
    EXPECT_EQ(recorder.filePath(0), mFolder / "Chosen.caf");
    recorder.stopRecording();
}

// The Rec button showed on while the save panel asked for the recording's file
// (and so while nothing recorded); it shows on once recording starts.
TEST_F(RecordingTest, TheRecordButtonShowsOffWhileTheSavePanelAsks)
{
    korvo::app::UserDefaults::standard().setBool("Auto Recording Key", false);
    korvo::app::UserDefaults::standard().setInteger("Recording Format Key", 3);
    MakeDocument();
    FakeButton a;
    auto& recorder = mDocument->recorder();
    // Cancelled or chosen, in a panel that asks before the start returns (as
    // the program's does) and in one that asks on.
    for (int code : {0, 1}) {
        SCOPED_TRACE(code);
        {
            ModalPanel panel(mFolder / "Modal.caf", code, &a);
            a.state = 1; // as a click leaves it
            recorder.startRecordingTrack(0, &a);
            EXPECT_EQ(panel.stateWhileAsking, 0);
            EXPECT_EQ(a.state, code);
            EXPECT_EQ(recorder.isRecording(), code == 1);
            recorder.stopRecording();
        }
        PendingPanel panel;
        a.state = 1;
        recorder.startRecordingTrack(0, &a);
        ASSERT_TRUE(recorder.isAsking());
        EXPECT_EQ(a.state, 0);
        panel.finish(code, mFolder / "Asked.caf");
        EXPECT_EQ(a.state, code);
        EXPECT_EQ(recorder.isRecording(), code == 1);
        recorder.stopRecording();
    }
}

// The panel's end started the recorder; the start that opened the panel went
// on to start a second one, failed, and closed the file under the first, whose
// writer then wrote to a freed file.
TEST_F(RecordingTest, ASavePanelThatEndsAtOnceStartsOneRecorderThatWritesItsFile)
{
    korvo::app::UserDefaults::standard().setBool("Auto Recording Key", false);
    korvo::app::UserDefaults::standard().setInteger("Recording Format Key", 3);
    ModalPanel panel(mFolder / "Modal.caf");
    MakeDocument();
    FakeButton a;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &a);
    EXPECT_EQ(a.state, 1);
    EXPECT_FALSE(recorder.isAsking());
    ASSERT_EQ(recorder.filePath(0), mFolder / "Modal.caf");
    Play(2);
    recorder.stopRecordingTrack(0, &a);
    korvo::StreamDescription format;
    const auto written = korvo::test::readAudioFile(mFolder / "Modal.caf", &format);
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(written[0].size(), 2u * 256u);
    EXPECT_NEAR(written[0][100], 0.5f, 1e-4f);
    EXPECT_NEAR(written[1][100], 0.75f, 1e-4f);
}

// A full disk went unnoticed: the button stayed on and "Recording..." showed
// while nothing more reached the file, and the stop closed it as a success.
TEST_F(RecordingTest, AFileThatCannotBeWrittenEndsItsRecordingAndTheUserIsTold)
{
    MakeDocument();
    std::vector<AlertRequest> alerts;
    const AlertRunner previous = SetAlertRunner([&](const AlertRequest& alert) {
        alerts.push_back(alert);
        return kAlertDefaultReturn;
    });
    FakeButton button;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &button);
    ASSERT_TRUE(recorder.isRecording());
    const fs::path path = recorder.filePath(0);
    {
        FileSizeLimit full(16384);
        // The work thread writes behind the device; the check sees its failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (recorder.isRecording() && std::chrono::steady_clock::now() < deadline) {
            Play(8);
            recorder.checkWrites();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    SetAlertRunner(previous);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(button.state, 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Error writing file: Take-001.aif");
    EXPECT_EQ(alerts[0].informativeText, "Error code: input/output error");
    // What was written is kept in a readable file.
    korvo::StreamDescription format;
    const auto written = korvo::test::readAudioFile(path, &format);
    ASSERT_EQ(written.size(), 2u);
    ASSERT_GT(written[0].size(), 256u);
    EXPECT_LE(fs::file_size(path), 16384u);
    EXPECT_NEAR(written[0][100], 0.5f, 1e-4f);
    EXPECT_NEAR(written[1].back(), 0.75f, 1e-4f);
    // Nothing is left to stop, and nothing is reported twice.
    recorder.stopRecording();
    EXPECT_EQ(alerts.size(), 1u);
}

// The engine ended its recorders and the document went on as if recording: a
// new buffer size restarts the session, whose stop ends every recorder, and
// "Recording..." stayed with the button on while nothing more reached the
// file; a device that went away (a JACK server stopping) left the button on
// under a stopped engine, and what it played after its return was joined to
// the take without the gap.
TEST_F(RecordingTest, ARecordingEndsWhenTheEngineStopsPlayingItAndKeepsWhatWasWritten)
{
    enum class Cause { newBufferSize, deviceGone };
    const std::uint32_t frames = mDevice->device().bufferFrameSize();
    for (const Cause cause : {Cause::newBufferSize, Cause::deviceGone}) {
        SCOPED_TRACE(cause == Cause::newBufferSize ? "new buffer size" : "device gone");
        MakeDocument();
        FakeButton button;
        auto& recorder = mDocument->recorder();
        recorder.startRecordingTrack(0, &button);
        ASSERT_TRUE(recorder.isRecording());
        Play(2);
        const fs::path path = recorder.filePath(0);
        if (cause == Cause::newBufferSize)
            ASSERT_EQ(mDevice->device().setBufferFrameSize(frames * 2), 0);
        else
            mDevice->device().setPresent(false);
        EXPECT_TRUE(korvo::app::runUntil([&] { return !recorder.isRecording(); }, std::chrono::seconds(5)));
        EXPECT_EQ(button.state, 0);
        if (cause == Cause::newBufferSize) {
            ASSERT_TRUE(mDocument->isSessionRunning()); // it plays on, unrecorded
            Play(2);
        }
        korvo::StreamDescription format;
        const auto written = korvo::test::readAudioFile(path, &format);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].size(), 2u * frames);
        EXPECT_NEAR(written[0][100], 0.5f, 1e-4f);

        mDocument.reset();
        mDevice->device().setPresent(true);
        ASSERT_EQ(mDevice->device().setBufferFrameSize(frames), 0);
    }
}

// A session stopped by the program itself (the output sheet's OK, a move to
// another device, "Uninitialize Session") ends the recording: the Rec button
// stayed lit, or kept its count-in number, over an output no longer recorded.
TEST_F(RecordingTest, AStoppedSessionSwitchesOffTheRecordButtonsAndRestoresTheirTitle)
{
    for (const std::int64_t delay : {0, 2}) {
        SCOPED_TRACE(delay ? "counting in" : "recording");
        korvo::app::UserDefaults::standard().setInteger("Recording Delay Key", delay);
        MakeDocument({{0}, {1}});
        FakeButton a, b;
        auto& recorder = mDocument->recorder();
        recorder.startRecordingTrack(0, &a);
        recorder.startRecordingTrack(1, &b);
        ASSERT_TRUE(recorder.isRecording());
        EXPECT_EQ(a.state, 1);
        mDocument->stopSession();
        EXPECT_FALSE(recorder.isRecording());
        for (const FakeButton* button : {&a, &b}) {
            EXPECT_EQ(button->state, 0);
            EXPECT_EQ(button->labels.empty() ? "" : button->labels.back(), "Rec");
        }
        mDocument->startSession();
        ASSERT_TRUE(mDocument->isSessionRunning());
        EXPECT_FALSE(recorder.isRecording());
        mDocument.reset();
    }
    // A document that goes while it records finishes its takes without a word
    // to the buttons: their views may be gone before it.
    korvo::app::UserDefaults::standard().setInteger("Recording Delay Key", 0);
    MakeDocument();
    FakeButton button;
    mDocument->recorder().startRecordingTrack(0, &button);
    ASSERT_TRUE(mDocument->recorder().isRecording());
    const std::vector<std::string> labels = button.labels;
    Play(1);
    const fs::path path = mDocument->recorder().filePath(0);
    mDocument.reset();
    EXPECT_EQ(button.state, 1);
    EXPECT_EQ(button.labels, labels);
    EXPECT_EQ(korvo::test::readAudioFile(path).front().size(), mDevice->device().bufferFrameSize());
}

// The device went away while the save panel asked for the file: the panel's
// end made the file and started a recording that the disabled button could
// not stop, and that recorded nothing until the device came back.
TEST_F(RecordingTest, ASavePanelThatEndsWhileTheDeviceIsAwayStartsNothing)
{
    korvo::app::UserDefaults::standard().setBool("Auto Recording Key", false);
    PendingPanel panel;
    MakeDocument();
    FakeButton button;
    auto& recorder = mDocument->recorder();
    recorder.startRecordingTrack(0, &button);
    ASSERT_TRUE(recorder.isAsking());
    mDevice->device().setPresent(false);
    ASSERT_TRUE(korvo::app::runUntil([&] { return !mDocument->firstMasterBus()->isOutputRunning(); },
                                     std::chrono::seconds(5)));
    panel.finish(1, mFolder / "Away.aif");
    EXPECT_EQ(button.state, 0);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(fs::exists(mFolder / "Away.aif"));
    mDevice->device().setPresent(true);
}

} // namespace
