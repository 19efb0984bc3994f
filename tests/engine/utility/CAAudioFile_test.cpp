/*
 * Records a computed signal through CAAudioFileWriter into real files and reads it back with
 * CAAudioFile or CAAudioFileReader to compare the samples. A shared work thread writes the filled
 * buffers, and Stop waits for them and then writes the rest; Blocker can occupy that thread so
 * that buffers pile up. The order is CreateFile, Start, pushes, Stop, and the writer goes out of
 * scope before its file is read. Failed steps are checked by the text and code in CAXException.
 * Files stay in the temporary folder, so tests use different names.
 */
#include "engine/utility/CAAudioFile.h"
#include "engine/utility/CAAudioFileStreamer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using korvo::fourcc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Creating a folder that already exists is no error, so each caller may simply ask for it again.
fs::path tempFolder()
{
    const char* root = std::getenv("KORVO_TEST_TMPDIR");
    fs::path dir = fs::path(root ? root : fs::temp_directory_path().string()) / "caaudiofile";
    fs::create_directories(dir);
    return dir;
}

CAStreamBasicDescription aiff16(double rate, std::uint32_t channels)
{
    return CAStreamBasicDescription(rate, korvo::format::linearPCM, 2 * channels, 1, 2 * channels, channels, 16,
                                    korvo::formatFlags::isBigEndian | korvo::formatFlags::isSignedInteger |
                                        korvo::formatFlags::isPacked);
}

CAStreamBasicDescription alac24(double rate, std::uint32_t channels)
{
    return CAStreamBasicDescription(rate, korvo::format::appleLossless, 0, 4096, 0, channels, 0, 3);
}

// One test signal per channel: a slow sine, different on every channel.
float sample(std::uint32_t channel, std::uint32_t frame)
{
    // The value depends only on channel and frame, so readers recompute it instead of keeping the
    // pushed data. The 0.8 peak stays clear of clipping, and the flipped sign on odd channels
    // makes swapped channels show.
    return 0.8f * std::sin(0.01f * float(frame) * float(channel + 1)) * (channel % 2 ? -1.0f : 1.0f);
}

// Pushes frames [from, from + n) of the signal, as the render thread would.
void pushSignal(CAAudioFileWriter& writer, std::uint32_t channels, std::uint32_t from, std::uint32_t n)
{
    std::vector<std::vector<float>> data(channels, std::vector<float>(n));
    AudioBufferList* list = CreateAudioBufferList(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < n; ++i)
            data[c][i] = sample(c, from + i);
        list->mBuffers[c] = {1, n * 4, data[c].data()};
    }
    // The list and its vectors are gone when this function returns, so PushFrames must have taken
    // the samples over by then.
    writer.PushFrames(n, list);
    DestroyAudioBufferList(list);
}

// Everything in the file, read back as non-interleaved float.
std::vector<std::vector<float>> readAll(const fs::path& path, std::int64_t* length = nullptr)
{
    CAAudioFile file;
    file.Open(path);
    const CAStreamBasicDescription client = StreamerClientFormat(file.GetFileDataFormat());
    file.SetClientFormat(client, nullptr);
    if (length)
        *length = file.GetNumberFrames();
    const std::uint32_t channels = client.mChannelsPerFrame;
    std::vector<std::vector<float>> out(channels);
    std::vector<std::vector<float>> chunk(channels, std::vector<float>(1000));
    AudioBufferList* list = CreateAudioBufferList(channels);
    for (;;) {
        // The sizes are set again for each pass, so a read that changed them cannot shorten the
        // next. The frame count goes in as the room available and comes out as the number read,
        // with 0 at the end: 1636 frames could arrive as 1000, 636 and 0.
        for (std::uint32_t c = 0; c < channels; ++c)
            list->mBuffers[c] = {1, 4000, chunk[c].data()};
        std::uint32_t frames = 1000;
        file.Read(frames, list);
        if (frames == 0)
            break;
        for (std::uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), chunk[c].begin(), chunk[c].begin() + frames);
    }
    DestroyAudioBufferList(list);
    return out;
}

// Holds the shared work thread busy until opened, so that posted buffers wait.
class Blocker : public CAPushBufferQueue {
public:
    Blocker() : CAPushBufferQueue(1, 1)
    {
        SetFormat(CAStreamBasicDescription(48000, korvo::format::linearPCM, 4, 1, 4, 1, 32, 0x29));
    }
    // Called here rather than left to the base destructor, which runs after the mutex and the
    // ProcessBuffer override are gone.
    ~Blocker() override { ReleaseBuffers(); }
    // Returns only once the work thread is inside ProcessBuffer, so buffers posted afterwards have
    // to queue. Without the wait, the thread might still take a writer's buffer first.
    void Hold()
    {
        float one = 1;
        AudioBufferList list{1, {{1, 4, &one}}};
        PushFrames(1, &list);
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [this] { return mHolding; });
    }
    void Open()
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

protected:
    Buffer* MakeBuffer(const CAStreamBasicDescription& f, std::uint32_t c) override { return new Buffer(this, f, c); }
    // Runs on the work thread and stays there until Open. Waiting gives up the mutex, which lets
    // Hold see mHolding and Open set mOpen; an Open that comes before the wait is not lost,
    // because the flag is tested first.
    void ProcessBuffer(Buffer* b) override
    {
        std::unique_lock lock(mMutex);
        mHolding = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
        b->SetFrames(0, 0);
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mHolding = false;
    bool mOpen = false;
};

} // namespace

TEST(CAXException, TextIsCutTo255Characters)
{
    const std::string long_(300, 'x');
    const CAXException cut(long_.c_str(), -50);
    EXPECT_EQ(std::string(cut.GetOperation()), std::string(255, 'x'));
    EXPECT_EQ(cut.GetError(), -50);
    // A null text becomes an empty string, so GetOperation can be read as a C string here too.
    EXPECT_STREQ(CAXException(nullptr, 1).GetOperation(), "");
    EXPECT_STREQ(CAXException("Couldn't write audio file", 1).what(), "Couldn't write audio file");
}

TEST(CAAudioFileWriter, ClientFormatAndBuffersFollowTheFile)
{
    CAAudioFileWriter writer(4, 100);
    writer.CreateFile(tempFolder(), "shape.aiff", korvo::file::FileType::aiff, aiff16(44100, 2), nullptr);
    ASSERT_NE(writer.GetFile(), nullptr);
    const CAStreamBasicDescription& client = writer.GetFile()->GetClientDataFormat();
    EXPECT_EQ(client.mSampleRate, 44100.0);
    EXPECT_EQ(client.mChannelsPerFrame, 2u);
    EXPECT_EQ(client.mFormatFlags, 41u);
    EXPECT_EQ(client.mBitsPerChannel, 32u);
    // Each channel has its own buffer, so a frame is one 4-byte float there, 4 bytes and not 8,
    // and 100 frames need 400.
    EXPECT_EQ(client.mBytesPerFrame, 4u);
    EXPECT_EQ(writer.GetBytesPerFrame(), 4u);
    const AudioBufferList& list = writer.GetBuffer(0)->GetBufferList().GetList();
    ASSERT_EQ(list.mNumberBuffers, 2u);
    EXPECT_GE(list.mBuffers[1].byteSize, 400u); // 4 bytes per frame per channel
    EXPECT_EQ(writer.GetBuffer(0)->GetCapacity(), 400u);
    EXPECT_FALSE(writer.IsRunning());
    writer.Start();
    EXPECT_TRUE(writer.IsRunning());
    writer.Stop();
    EXPECT_FALSE(writer.IsRunning());
}

// Stop writes every pushed frame, in order, even while the work thread still has
// the full buffers queued: they go first, then the partly filled one.
TEST(CAAudioFileWriter, StopWritesEveryPushedFrameInOrder)
{
    struct Case {
        const char* name;
        AudioFileTypeID type;
        CAStreamBasicDescription format;
        // One step at the file's sample depth: 1/32768 for 16 bits, 1/8388608 for 24.
        double tolerance;
    } cases[] = {
        {"order16.aiff", korvo::file::FileType::aiff, aiff16(44100, 2), 1.0 / 32768},
        {"order24.caf", korvo::file::FileType::caf, alac24(44100, 2), 1.0 / 8388608},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This makes 1636 frames: three full buffers and 100 frames in the fourth, so all fit
        // while the work thread is held and no overrun occurs. Pushes of 100 do not line up with
        // buffers: the one at frame 500 puts 12 frames in the first and 88 in the second.
        constexpr std::uint32_t kFrames = 3 * 512 + 100;
        {
            CAAudioFileWriter writer(4, 512);
            writer.CreateFile(tempFolder(), c.name, c.type, c.format, nullptr);
            writer.Start();
            Blocker blocker;
            blocker.Hold(); // the work thread is busy elsewhere
            for (std::uint32_t done = 0; done < kFrames; done += 100)
                pushSignal(writer, 2, done, std::min(100u, kFrames - done));
            EXPECT_EQ(writer.GetErrorCount(), 0u);
            // Stop runs on another thread because it blocks until the queued buffers are written,
            // and this thread still has to open the blocker. Called directly, it would never
            // return.
            auto stopped = std::async(std::launch::async, [&] { writer.Stop(); });
            EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout); // waits for the queued buffers
            blocker.Open();
            stopped.get();
            writer.GetFile()->Close();
        }
        std::int64_t length = 0;
        const auto back = readAll(tempFolder() / c.name, &length);
        EXPECT_EQ(length, kFrames);
        ASSERT_EQ(back.size(), 2u);
        ASSERT_EQ(back[0].size(), kFrames);
        double worst = 0;
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t i = 0; i < kFrames; ++i)
                worst = std::max(worst, std::abs(double(back[ch][i]) - sample(ch, i)));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(CAAudioFileWriter, PartialBuffersAndEmptyStops)
{
    struct Case {
        std::vector<std::uint32_t> pushes; // frames per push, the signal continuing
        // Buffers hold 8 frames: 10 leaves 2 over, 8 fills one exactly, no push leaves nothing to
        // write, and 3 + 5 + 2 reaches the boundary at the end of a push.
        std::uint32_t expected;
    } cases[] = {{{10}, 10}, {{8}, 8}, {{}, 0}, {{3, 5, 2}, 10}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "partial" + std::to_string(n++) + ".aiff";
        {
            CAAudioFileWriter writer(4, 8);
            writer.CreateFile(tempFolder(), name, korvo::file::FileType::aiff, aiff16(48000, 1), nullptr);
            writer.Start();
            std::uint32_t done = 0;
            for (std::uint32_t frames : c.pushes) {
                pushSignal(writer, 1, done, frames);
                done += frames;
            }
            writer.Stop();
            writer.Stop(); // nothing left: writes nothing more
        }
        const auto back = readAll(tempFolder() / name);
        ASSERT_EQ(back[0].size(), c.expected) << name;
        for (std::uint32_t i = 0; i < c.expected; ++i)
            EXPECT_NEAR(back[0][i], sample(0, i), 1.0 / 32768) << name << " frame " << i;
    }
}

// A disk that refuses writes (a file-size limit): the work thread survives, the
// writer reports the failure from Stop, and the next recording writes again.
TEST(CAAudioFileWriter, AWriteErrorIsReportedAndALaterRecordingStillWrites)
{
    // While the limit is in force nothing is checked or printed: the test's own
    // output may go to a file too.
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    std::fflush(stdout);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write call return an error instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    // Only the soft limit drops, so the process may raise it again afterwards. Ten buffers of 4096
    // frames at 4 bytes come to 163840 bytes, well past 65536.
    small.rlim_cur = 64 * 1024;
    const bool limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
    // The starting values would fail the checks below, so a step that never ran cannot pass
    // unnoticed.
    std::uint32_t overruns = 99;
    korvo::Status recorded = 0;
    bool threw = false;
    std::string operation;
    korvo::Status thrownError = 0;
    bool runningAfterStop = true;
    {
        CAAudioFileWriter writer(4, 4096);
        writer.CreateFile(tempFolder(), "full.aiff", korvo::file::FileType::aiff, aiff16(44100, 2), nullptr);
        writer.Start();
        for (std::uint32_t done = 0; done < 10 * 4096; done += 4096) {
            pushSignal(writer, 2, done, 4096);
            // Waiting after each full buffer keeps a free one available, so the failing writes do
            // not also cause overruns, which GetErrorCount reports separately.
            writer.WaitForPostedBuffers();
        }
        overruns = writer.GetErrorCount();
        recorded = writer.GetWriteError();
        try {
            writer.Stop();
        } catch (const CAXException& e) {
            threw = true;
            operation = e.GetOperation();
            thrownError = e.GetError();
        }
        runningAfterStop = writer.IsRunning();
    }
    // The limit and handler are restored before the next assertion, since a failing ASSERT returns
    // at once and would leave them in force for later tests.
    const bool restored = setrlimit(RLIMIT_FSIZE, &original) == 0;
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(limited);
    ASSERT_TRUE(restored);
    EXPECT_EQ(overruns, 0u);
    EXPECT_NE(recorded, 0);
    EXPECT_TRUE(threw);
    EXPECT_EQ(operation, "Couldn't write audio file");
    EXPECT_EQ(thrownError, recorded);
    EXPECT_FALSE(runningAfterStop);

    {
        CAAudioFileWriter writer(4, 4096);
        writer.CreateFile(tempFolder(), "after.aiff", korvo::file::FileType::aiff, aiff16(44100, 2), nullptr);
        writer.Start();
        pushSignal(writer, 2, 0, 3 * 4096 + 7);
        EXPECT_NO_THROW(writer.Stop());
        EXPECT_EQ(writer.GetWriteError(), 0);
    }
    EXPECT_EQ(readAll(tempFolder() / "after.aiff")[1].size(), 3u * 4096 + 7);
}

TEST(CAAudioFileReader, PullsTheFileAndSeeksByFraction)
{
    constexpr std::uint32_t kFrames = 1001;
    {
        CAAudioFileWriter writer(4, 512);
        writer.CreateFile(tempFolder(), "read.aiff", korvo::file::FileType::aiff, aiff16(44100, 1), nullptr);
        writer.Start();
        pushSignal(writer, 1, 0, kFrames);
        EXPECT_EQ(writer.GetErrorCount(), 0u);
        writer.Stop();
    }
    CAAudioFileReader reader(3, 100);
    reader.SetFile(tempFolder() / "read.aiff");
    reader.SetCurrentPosition(0.5);
    EXPECT_FALSE(reader.IsRunning());
    // Half of 1001 is 500.5, and the frame is rounded up to 501.
    EXPECT_EQ(reader.GetCurrentFrame(), 501);
    reader.SetCurrentPosition(0);

    reader.Start();
    std::vector<float> got;
    std::vector<float> chunk(64);
    AudioBufferList list{1, {{1, 256, chunk.data()}}};
    // Pulls of 64 frames cross the 100-frame buffers, as the second covers frames 64 to 127. The
    // guard ends the loop if the reader stalls, and the size check then fails instead of the test
    // hanging.
    for (int guard = 0; guard < 10000 && !reader.IsEndOfStream(); ++guard) {
        // Goes in as the frames wanted and comes out as the frames delivered; only those are kept.
        // Zero can just mean that nothing is read ahead yet, so the end is asked from
        // IsEndOfStream.
        std::uint32_t frames = 64;
        reader.PullFrames(frames, &list);
        got.insert(got.end(), chunk.begin(), chunk.begin() + frames);
        if (frames == 0)
            std::this_thread::sleep_for(1ms); // the work thread is reading ahead
    }
    ASSERT_EQ(got.size(), kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        ASSERT_NEAR(got[i], sample(0, i), 1.0 / 32768) << i;
    EXPECT_EQ(reader.GetCurrentFrame(), kFrames);
    EXPECT_DOUBLE_EQ(reader.GetCurrentPosition(), 1.0);
    reader.Stop();
}

TEST(CAAudioFile, FailuresCarryTheirStep)
{
    CAAudioFile file;
    try {
        file.Open(tempFolder() / "does-not-exist.aiff");
        ADD_FAILURE() << "no throw";
    } catch (const CAXException& e) {
        EXPECT_STREQ(e.GetOperation(), "ExtAudioFileOpen failed");
        EXPECT_NE(e.GetError(), 0);
    }
    EXPECT_FALSE(file.IsOpen());
    try {
        // The missing folder is not created on the way, so making the file fails and the exception
        // names that step.
        file.CreateNew(tempFolder() / "no-such-folder", "x.aiff", korvo::file::FileType::aiff, aiff16(44100, 1), nullptr);
        ADD_FAILURE() << "no throw";
    } catch (const CAXException& e) {
        EXPECT_STREQ(e.GetOperation(), "ExtAudioFileCreateNew failed");
    }
}
