// Recording output buses to files: what the buses played reaches the files
// exactly, the session output's start and stop rules, overruns of a file
// that can't keep up, and what a take killed before it was closed keeps.
#include "engine/CAEFileRecorder.h"

#include "engine/CAEMixer.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiofile/AudioFile.h"
#include "tests/support/AudioFileContents.h"
#include "support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using korvo::au::Scope;
namespace fs = std::filesystem;
namespace file = korvo::file;
namespace testunits = korvo::testunits;
using Channels = std::vector<std::vector<float>>;

fs::path TempFolder()
{
    const char* root = std::getenv("KORVO_TEST_TMPDIR");
    fs::path dir = fs::path(root ? root : fs::temp_directory_path().string()) / "recorder";
    fs::create_directories(dir);
    return dir;
}

// Interleaved little-endian 32-bit float: every rendered value survives exactly.
korvo::StreamDescription FloatFormat(double rate, std::uint32_t channels)
{
    return CAStreamBasicDescription(rate, korvo::format::linearPCM, 4 * channels, 1, 4 * channels, channels, 32,
                                    korvo::formatFlags::isFloat | korvo::formatFlags::isPacked);
}

std::unique_ptr<file::AudioFile> CreateFile(const std::string& name, std::uint32_t channels, double rate = 44100)
{
    auto f = std::make_unique<file::AudioFile>();
    EXPECT_EQ(f->create(TempFolder(), name, file::FileType::caf, FloatFormat(rate, channels), nullptr,
                        file::CreateMode::replaceExisting),
              0);
    return f;
}


// Position and values of the first difference, for a readable failure.
::testing::AssertionResult SameSamples(const std::vector<float>& expected, const std::vector<float>& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "frames " << actual.size() << ", expected " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return ::testing::AssertionFailure()
                   << "frame " << i << ": " << actual[i] << ", expected " << expected[i];
    return ::testing::AssertionSuccess();
}

class CAEFileRecorderTest : public sessiontest::SessionOnVirtualDevice {
protected:
    // A 440 Hz sine on every session channel of the track mixer's input, channel
    // k scaled by (k + 1) / 8 on its way to the main mix. Before InitializeGraph.
    void FeedTrackMixerWithSine()
    {
        const std::uint32_t n = mSession->GetFormat().mChannelsPerFrame;
        ASSERT_EQ(mSession->AddNode(testunits::sine, mSine), 0);
        ASSERT_EQ(mSine.SetFormat(Scope::output, 0, korvo::canonicalFormat(mSession->GetFormat().mSampleRate, n)), 0);
        CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
        ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
        ASSERT_EQ(mSession->ConnectNodeInput(mSine, 0, track, 0), 0);
        mGains.clear();
        for (std::uint32_t k = 0; k < n; ++k)
            mGains.push_back(float(k + 1) / 8.0f);
    }
    void ApplyCrosspoints()
    {
        CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
        for (std::uint32_t k = 0; k < mGains.size(); ++k)
            ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, mGains[k]), 0);
    }

    CAESessionOutput* Output() const { return mSession->GetSessionOutput(); }

    CAAudioUnit mSine;
    std::vector<float> mGains;
};

// ---------------------------------------------------------------------------

TEST_F(CAEFileRecorderTest, TwoBusesRecordExactlyWhatTheyPlayed)
{
    ASSERT_EQ(CreateSession({2, 6}), 0);
    ASSERT_EQ(Output()->SetBusLayout(1, CAAudioChannelLayout(korvo::layoutTag::hexagonal), true, 0), 0);
    FeedTrackMixerWithSine();
    StartSession();
    ApplyCrosspoints();

    auto stereo = CreateFile("stereo.caf", 2);
    auto hexagonal = CreateFile("hexagonal.caf", 6);
    ASSERT_EQ(Output()->CreateRecorder(0, stereo.get()), 0);
    ASSERT_EQ(Output()->CreateRecorder(1, hexagonal.get()), 0);
    EXPECT_FALSE(Output()->IsAnyBusRecording());
    // The 6-channel bus's layout is the file's client layout; the stereo bus sets none.
    EXPECT_EQ(Output()->GetRecorder(0)->GetFile()->GetClientChannelLayout().GetNumberChannels(), 0u);
    EXPECT_EQ(Output()->GetRecorder(1)->GetFile()->GetClientChannelLayout(),
              CAAudioChannelLayout(korvo::layoutTag::hexagonal));
    EXPECT_EQ(Output()->GetRecorder(1)->GetFirstChannel(), 2u);
    ASSERT_EQ(Output()->StartAllRecordings(), 0);
    EXPECT_TRUE(Output()->IsAnyBusRecording());

    // Ten seconds of device cycles. A real device leaves the writer ten seconds;
    // a manual clock runs far faster, so the queue is given time every 32768
    // frames (one writer buffer).
    const std::uint32_t cycles = 44100 * 10 / 512 + 1;
    Channels played(8);
    for (std::uint32_t i = 0; i < cycles; ++i) {
        Cycle();
        for (std::uint32_t c = 0; c < 8; ++c) {
            const std::vector<float> samples = LastCycle(c);
            ASSERT_EQ(samples.size(), 512u);
            played[c].insert(played[c].end(), samples.begin(), samples.end());
        }
        if ((i + 1) % 64 == 0) {
            Output()->GetRecorder(0)->WaitForPostedBuffers();
            Output()->GetRecorder(1)->WaitForPostedBuffers();
        }
    }
    for (std::uint32_t bus = 0; bus < 2; ++bus) {
        EXPECT_EQ(Output()->GetRecorder(bus)->GetErrorCount(), 0u);
        EXPECT_EQ(Output()->GetRecorder(bus)->GetDroppedFrames(), 0u);
    }
    ASSERT_EQ(Output()->StopAllRecordings(), 0);
    EXPECT_FALSE(Output()->IsAnyBusRecording());
    EXPECT_EQ(Output()->GetRecorder(0), nullptr);
    const fs::path stereoPath = stereo->path();
    const fs::path hexagonalPath = hexagonal->path();
    ASSERT_EQ(stereo->close(), 0);
    ASSERT_EQ(hexagonal->close(), 0);

    // The signal changes from frame to frame and differs between channels.
    ASSERT_NE(played[2][100], played[2][101]);
    ASSERT_NE(played[2][100], played[3][100]);
    const Channels first = korvo::test::readAudioFile(stereoPath);
    const Channels second = korvo::test::readAudioFile(hexagonalPath);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 6u);
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_TRUE(SameSamples(played[c], first[c])) << "bus 0, channel " << c;
    for (std::uint32_t c = 0; c < 6; ++c)
        EXPECT_TRUE(SameSamples(played[2 + c], second[c])) << "bus 1, channel " << c;
    fs::remove(stereoPath);
    fs::remove(hexagonalPath);
}

TEST_F(CAEFileRecorderTest, StartAndStopRules)
{
    ASSERT_EQ(CreateSession({2, 2}), 0);
    FeedTrackMixerWithSine();
    StartSession();
    ApplyCrosspoints();
    auto first = CreateFile("rules-0.caf", 2);
    auto second = CreateFile("rules-1.caf", 2);
    auto third = CreateFile("rules-2.caf", 2);

    // Codes of buses without recorders and of bad indices.
    EXPECT_EQ(Output()->StopRecording(0, true), 0);
    EXPECT_EQ(Output()->StopRecording(2, true), -1);
    EXPECT_EQ(Output()->StartRecording(0, true), -1);
    EXPECT_EQ(Output()->StartRecording(2, true), -1);
    EXPECT_EQ(Output()->CreateRecorder(2, first.get()), -50);
    EXPECT_EQ(Output()->GetRecorder(2), nullptr);

    // A second recorder for a bus is refused; the first stays.
    ASSERT_EQ(Output()->CreateRecorder(0, first.get()), 0);
    CAEFileRecorder* recorder = Output()->GetRecorder(0);
    EXPECT_EQ(Output()->CreateRecorder(0, third.get()), -1);
    EXPECT_EQ(Output()->GetRecorder(0), recorder);

    // Starting twice leaves one running recorder.
    ASSERT_EQ(Output()->StartRecording(0, true), 0);
    Cycle();
    EXPECT_EQ(Output()->StartRecording(0, true), 0);
    EXPECT_EQ(Output()->GetRecorder(0), recorder);
    Cycle();

    // Bus 1 joins; stopping bus 0 keeps the feed for bus 1, stopping bus 1 removes it.
    ASSERT_EQ(Output()->CreateRecorder(1, second.get()), 0);
    ASSERT_EQ(Output()->StartRecording(1, true), 0);
    Cycle();
    ASSERT_EQ(Output()->StopRecording(0, true), 0);
    EXPECT_EQ(Output()->GetRecorder(0), nullptr);
    EXPECT_TRUE(Output()->IsAnyBusRecording());
    Cycle();
    Cycle();
    ASSERT_EQ(Output()->StopRecording(1, true), 0);
    EXPECT_FALSE(Output()->IsAnyBusRecording());
    EXPECT_EQ(mSession->RemoveRecordingRenderNotify(), -50); // nothing left to remove
    Cycle();

    std::int64_t frames0 = -1, frames1 = -1;
    EXPECT_EQ(first->lengthInFrames(frames0), 0);
    EXPECT_EQ(second->lengthInFrames(frames1), 0);
    EXPECT_EQ(frames0, 3 * 512); // started twice, fed once per cycle
    EXPECT_EQ(frames1, 3 * 512); // kept being fed after bus 0 stopped

    // A bus records again after a stop.
    ASSERT_EQ(Output()->CreateRecorder(0, third.get()), 0);
    ASSERT_EQ(Output()->StartRecording(0, true), 0);
    Cycle();
    ASSERT_EQ(Output()->StopRecording(0, true), 0);
    std::int64_t frames2 = -1;
    EXPECT_EQ(third->lengthInFrames(frames2), 0);
    EXPECT_EQ(frames2, 512);
    for (auto* f : {first.get(), second.get(), third.get()}) {
        const fs::path path = f->path();
        f->close();
        fs::remove(path);
    }
}

TEST_F(CAEFileRecorderTest, RefusesFilesThatDoNotFitTheBus)
{
    ASSERT_EQ(CreateSession({2, 6}), 0);
    StartSession();
    struct Case {
        const char* what;
        std::uint32_t bus;
        std::uint32_t channels;
        double rate;
    };
    const Case cases[] = {
        {"fewer channels than the bus", 1, 2, 44100},
        {"more channels than the bus", 0, 6, 44100},
        {"another sample rate", 0, 2, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = CreateFile("refused.caf", c.channels, c.rate);
        EXPECT_EQ(Output()->CreateRecorder(c.bus, f.get()), -1);
        EXPECT_EQ(Output()->GetRecorder(c.bus), nullptr);
        const fs::path path = f->path();
        f->close();
        fs::remove(path);
    }

    // A file open for reading can't be recorded into; no file at all neither.
    auto written = CreateFile("readonly.caf", 2);
    const fs::path path = written->path();
    ASSERT_EQ(written->close(), 0);
    file::AudioFile reading;
    ASSERT_EQ(reading.open(path), 0);
    EXPECT_EQ(Output()->CreateRecorder(0, &reading), -1);
    EXPECT_EQ(Output()->CreateRecorder(0, nullptr), -1);
    EXPECT_EQ(Output()->GetRecorder(0), nullptr);
    reading.close();
    fs::remove(path);
}

// ---------------------------------------------------------------------------
// A file that can't keep up: the writer is held until the test lets it go.

class HeldRecorder final : public CAEFileRecorder {
public:
    using CAEFileRecorder::CAEFileRecorder;
    ~HeldRecorder() override { ReleaseBuffers(); }

    void Hold(bool hold)
    {
        {
            std::lock_guard lock(mMutex);
            mHeld = hold;
        }
        mChanged.notify_all();
    }

protected:
    void ProcessBuffer(Buffer* buffer) override
    {
        {
            std::unique_lock lock(mMutex);
            mChanged.wait(lock, [this] { return !mHeld; });
        }
        CAEFileRecorder::ProcessBuffer(buffer);
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mHeld = false;
};

TEST(CAEFileRecorderOverrun, ASlowFileLosesWholeCyclesCountsThemAndKeepsTheRestInOrder)
{
    // Session channels 0..2; the recorder takes channels 1 and 2. Every sample
    // carries its frame number (channel 2 negated), so the file shows what was
    // lost and in which order the rest arrived.
    constexpr std::uint32_t kCycle = 512;
    auto f = CreateFile("overrun.caf", 2);
    const fs::path path = f->path();
    const CAStreamBasicDescription format(korvo::canonicalFormat(44100, 2));
    HeldRecorder recorder(1, format, CAAudioChannelLayout(korvo::layoutTag::stereo), f.get());
    recorder.Start();

    std::vector<std::vector<float>> mixer(3, std::vector<float>(kCycle));
    std::vector<korvo::AudioBuffer> buffers(3);
    std::uint32_t frame = 0;
    auto feed = [&](std::uint32_t cycles) {
        for (std::uint32_t i = 0; i < cycles; ++i, frame += kCycle) {
            for (std::uint32_t n = 0; n < kCycle; ++n) {
                mixer[0][n] = 0.0f;
                mixer[1][n] = float(frame + n);
                mixer[2][n] = -float(frame + n);
            }
            for (std::uint32_t c = 0; c < 3; ++c)
                buffers[c] = {1, kCycle * 4, mixer[c].data()};
            recorder.Feed(kCycle, korvo::BufferList{3, buffers.data()});
        }
    };

    // The queue holds 4 x 32768 frames = 256 cycles. With the writer held, the
    // 44 cycles after that find the first buffer still busy.
    recorder.Hold(true);
    feed(300);
    EXPECT_EQ(recorder.GetErrorCount(), 44u);
    EXPECT_EQ(recorder.GetDroppedFrames(), 44u * kCycle);
    recorder.Hold(false);
    recorder.WaitForPostedBuffers();
    feed(100); // the cycles after the file caught up arrive again
    EXPECT_EQ(recorder.GetDroppedFrames(), 44u * kCycle);
    recorder.Stop();
    ASSERT_EQ(f->close(), 0);

    const Channels written = korvo::test::readAudioFile(path);
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(written[0].size(), std::size_t(256 + 100) * kCycle); // fed minus dropped
    for (std::size_t i = 0; i < written[0].size(); ++i) {
        // Frames 0 .. 256 cycles, then the gap, then the frames fed afterwards.
        const std::size_t expected = i < 256 * kCycle ? i : i + 44 * kCycle;
        ASSERT_EQ(written[0][i], float(expected)) << i;
        ASSERT_EQ(written[1][i], -float(expected)) << i;
    }
    fs::remove(path);
}

TEST(CAEFileRecorderOverrun, AMixerOutputTooNarrowForTheBusIsDroppedAndCounted)
{
    auto f = CreateFile("narrow.caf", 2);
    const fs::path path = f->path();
    CAEFileRecorder recorder(1, CAStreamBasicDescription(korvo::canonicalFormat(44100, 2)), CAAudioChannelLayout(),
                             f.get());
    recorder.Start();
    std::vector<float> samples(64, 0.5f);
    korvo::AudioBuffer buffers[2] = {{1, 256, samples.data()}, {1, 256, samples.data()}};
    recorder.Feed(64, korvo::BufferList{2, buffers}); // channel 2 is missing
    EXPECT_EQ(recorder.GetDroppedFrames(), 64u);
    recorder.Stop();
    std::int64_t frames = -1;
    EXPECT_EQ(f->lengthInFrames(frames), 0);
    EXPECT_EQ(frames, 0);
    f->close();
    fs::remove(path);
}

// ---------------------------------------------------------------------------
// A take cut short: the program is killed while it records, so the file is
// never closed.

// Frame i carries ((i % 1999) - 999) / 32768 on the first channel and its
// negative on the second: exact in 16-bit, 24-bit and float files, and no frame
// equals its neighbour.
float KilledTakeSample(std::uint32_t channel, std::uint32_t frame)
{
    const float v = float(int(frame % 1999) - 999) / 32768.0f;
    return channel == 0 ? v : -v;
}

struct KilledTakeCase {
    const char* name;
    file::FileType type;
    korvo::StreamDescription format;
};

korvo::StreamDescription BigEndianPCM(std::uint32_t bits, bool isFloat)
{
    korvo::StreamDescription d;
    d.sampleRate = 44100;
    d.formatID = korvo::format::linearPCM;
    d.formatFlags = korvo::formatFlags::isBigEndian | korvo::formatFlags::isPacked |
                    (isFloat ? korvo::formatFlags::isFloat : korvo::formatFlags::isSignedInteger);
    d.bitsPerChannel = bits;
    d.framesPerPacket = 1;
    d.channelsPerFrame = 2;
    d.bytesPerFrame = d.bytesPerPacket = 2 * bits / 8;
    return d;
}

// Records `frames` frames through a recorder into a new file in `folder`, lets
// the work thread write every full buffer, and kills the process: the file is
// never closed. Runs in a process of its own.
void RecordAndGetKilled(const fs::path& folder, const KilledTakeCase& c, std::uint32_t frames)
{
    constexpr std::uint32_t kCycle = 512;
    fs::remove(folder / c.name);
    file::AudioFile f;
    if (f.create(folder, c.name, c.type, c.format) != 0)
        std::_Exit(1);
    CAEFileRecorder recorder(0, CAStreamBasicDescription(korvo::canonicalFormat(44100, 2)),
                             CAAudioChannelLayout(korvo::layoutTag::stereo), &f);
    recorder.Start();
    std::vector<std::vector<float>> mixer(2, std::vector<float>(kCycle));
    for (std::uint32_t frame = 0; frame < frames; frame += kCycle) {
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t n = 0; n < kCycle; ++n)
                mixer[ch][n] = KilledTakeSample(ch, frame + n);
        korvo::AudioBuffer buffers[2] = {{1, kCycle * 4, mixer[0].data()}, {1, kCycle * 4, mixer[1].data()}};
        recorder.Feed(kCycle, korvo::BufferList{2, buffers});
    }
    recorder.WaitForPostedBuffers();
    if (recorder.GetDroppedFrames() != 0)
        std::_Exit(2);
    // This process's private folder would outlive it: what a kill leaves of the
    // take is in `folder`, which belongs to the test's own process.
    if (const char* own = std::getenv("KORVO_TEST_TMPDIR"))
        fs::remove_all(own);
    std::raise(SIGKILL);
}

// A killed recording could not be opened: the header said the data was empty
// until the file was closed.
TEST(CAEFileRecorderKilled, ATakeCutShortByAKillOpensWithEveryFrameTheWorkThreadWrote)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The recording formats the preferences offer that store samples as they
    // come. Lossless takes are not among them: their encoder keeps the audio in
    // a file of its own until the take is closed.
    const std::vector<KilledTakeCase> cases = {
        {"killed-aiff16.aif", file::FileType::aiff, BigEndianPCM(16, false)},
        {"killed-aiff24.aif", file::FileType::aiff, BigEndianPCM(24, false)},
        {"killed-caf16.caf", file::FileType::caf, BigEndianPCM(16, false)},
        {"killed-caf24.caf", file::FileType::caf, BigEndianPCM(24, false)},
        {"killed-caffloat.caf", file::FileType::caf, BigEndianPCM(32, true)},
    };
    // Three full buffers of the writer reach the file; the frames of the fourth,
    // still filling, die with the process.
    constexpr std::uint32_t kWritten = 3 * CAEFileRecorder::kFramesPerBuffer;
    constexpr std::uint32_t kFed = kWritten + 40 * 512;

    // The recording runs in a new process of this test program, which makes
    // a private folder of its own: it is told where this one's takes go.
    const char* given = std::getenv("KORVO_KILLED_TAKES");
    const fs::path folder = given ? fs::path(given) : TempFolder() / "killed";
    fs::create_directories(folder);
    setenv("KORVO_KILLED_TAKES", folder.c_str(), 1);
    for (const KilledTakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(RecordAndGetKilled(folder, c, kFed), ::testing::KilledBySignal(SIGKILL), "");
    }
    unsetenv("KORVO_KILLED_TAKES");

    // Every format is checked, whichever fails.
    auto check = [&](const fs::path& path, const KilledTakeCase& c) {
        file::AudioFile f;
        ASSERT_EQ(f.open(path), 0);
        EXPECT_EQ(f.fileDataFormat().bitsPerChannel, c.format.bitsPerChannel);
        f.close();
        const Channels written = korvo::test::readAudioFile(path);
        ASSERT_EQ(written.size(), 2u);
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(written[ch].size(), kWritten) << "channel " << ch;
            for (std::uint32_t i = 0; i < kWritten; ++i)
                ASSERT_EQ(written[ch][i], KilledTakeSample(ch, i)) << "channel " << ch << ", frame " << i;
        }
    };
    for (const KilledTakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        ASSERT_TRUE(fs::exists(path));
        check(path, c);
        fs::remove(path);
    }
}

} // namespace
