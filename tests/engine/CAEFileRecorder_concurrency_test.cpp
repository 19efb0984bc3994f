// Recordings started and stopped on the main thread while the virtual device's
// own I/O thread renders and feeds them: no recorder is touched after it was
// freed, and every file holds an unbroken run of the played signal.
#include "engine/CAEFileRecorder.h"

#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiofile/AudioFile.h"
#include "support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using korvo::au::Scope;
namespace fs = std::filesystem;
namespace file = korvo::file;
namespace device = korvo::device;
namespace testunits = korvo::testunits;

fs::path TempFolder()
{
    const char* root = std::getenv("KORVO_TEST_TMPDIR");
    fs::path dir = fs::path(root ? root : fs::temp_directory_path().string()) / "recorder-concurrency";
    fs::create_directories(dir);
    return dir;
}

class CAEFileRecorderConcurrency : public sessiontest::SessionOnVirtualDevice {
protected:
    void SetUp() override
    {
        SessionOnVirtualDevice::SetUp();
        mConfig.clock = device::VirtualClock::paced;
        mConfig.bufferFrameSize = 64; // many cycles per second
    }

    // A file for a bus, created for this take.
    std::unique_ptr<file::AudioFile> NewFile(std::uint32_t channels)
    {
        auto f = std::make_unique<file::AudioFile>();
        const korvo::StreamDescription format = CAStreamBasicDescription(
            44100, korvo::format::linearPCM, 4 * channels, 1, 4 * channels, channels, 32,
            korvo::formatFlags::isFloat | korvo::formatFlags::isPacked);
        EXPECT_EQ(f->create(TempFolder(), "take-" + std::to_string(mTakes++) + ".caf", file::FileType::caf, format,
                            nullptr, file::CreateMode::replaceExisting),
                  0);
        return f;
    }

    // Closes a finished take and checks that each channel is one unbroken run
    // of a sine: x[n+1] + x[n-1] = 2 cos(w) x[n]. A lost or repeated stretch of
    // frames breaks that.
    void CheckAndRemove(std::unique_ptr<file::AudioFile> f)
    {
        const fs::path path = f->path();
        ASSERT_EQ(f->close(), 0);
        file::AudioFile in;
        ASSERT_EQ(in.open(path), 0);
        const std::uint32_t channels = in.fileDataFormat().channelsPerFrame;
        std::int64_t length = 0;
        ASSERT_EQ(in.lengthInFrames(length), 0);
        std::vector<std::vector<float>> data(channels, std::vector<float>(std::size_t(length)));
        std::vector<korvo::AudioBuffer> buffers(channels);
        for (std::uint32_t c = 0; c < channels; ++c)
            buffers[c] = {1, std::uint32_t(length * 4), data[c].data()};
        std::uint32_t frames = std::uint32_t(length);
        korvo::BufferList list{channels, buffers.data()};
        if (length > 0) { // a take shorter than one cycle is empty
            ASSERT_EQ(in.read(frames, list), 0);
            ASSERT_EQ(frames, std::uint32_t(length));
        }
        in.close();
        fs::remove(path);

        mFrames += std::uint64_t(length);
        const double k = 2 * std::cos(2 * std::numbers::pi * 440.0 / 44100.0);
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::size_t n = 1; n + 1 < data[c].size(); ++n)
                ASSERT_NEAR(data[c][n + 1] + data[c][n - 1], k * data[c][n], 1e-4) << "channel " << c << ", frame " << n;
    }

    int mTakes = 0;
    std::uint64_t mFrames = 0;
};

TEST_F(CAEFileRecorderConcurrency, StopsWhileTheDeviceKeepsFeeding)
{
    ASSERT_EQ(CreateSession({2, 2}), 0);
    CAAudioUnit sine;
    ASSERT_EQ(mSession->AddNode(testunits::sine, sine), 0);
    ASSERT_EQ(sine.SetFormat(Scope::output, 0, korvo::canonicalFormat(44100, 4)), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(sine, 0, track, 0), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    for (std::uint32_t k = 0; k < 4; ++k)
        ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, 0.25f * float(k + 1)), 0);
    ASSERT_EQ(mSession->Start(), 0);

    CAESessionOutput* output = mSession->GetSessionOutput();
    std::unique_ptr<file::AudioFile> files[2];
    auto start = [&](std::uint32_t bus) {
        files[bus] = NewFile(2);
        ASSERT_EQ(output->CreateRecorder(bus, files[bus].get()), 0);
        ASSERT_EQ(output->StartRecording(bus, true), 0);
    };

    // Bus 0 records for long stretches; bus 1 starts and stops under it, so the
    // feed stays installed while bus 1's recorders come and go. Every few rounds
    // everything stops at once.
    start(0);
    for (int rounds = 1; rounds <= 24; ++rounds) {
        start(1);
        sessiontest::Pump(std::chrono::milliseconds(rounds % 3));
        if (rounds % 6 == 0) {
            ASSERT_EQ(output->StopAllRecordings(), 0);
            EXPECT_FALSE(output->IsAnyBusRecording());
            CheckAndRemove(std::move(files[0]));
            CheckAndRemove(std::move(files[1]));
            start(0);
        } else {
            ASSERT_EQ(output->StopRecording(1, true), 0);
            EXPECT_TRUE(output->IsAnyBusRecording());
            CheckAndRemove(std::move(files[1]));
        }
        if (HasFatalFailure())
            return;
    }
    ASSERT_EQ(output->StopRecording(0, true), 0);
    EXPECT_FALSE(output->IsAnyBusRecording());
    CheckAndRemove(std::move(files[0]));
    EXPECT_GT(mFrames, 0u);
    EXPECT_EQ(mSession->Stop(), 0);
}

} // namespace
