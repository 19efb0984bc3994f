#include "engine/utility/CAAudioFile.h"
#include "engine/utility/CAAudioFileStreamer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// A render thread records into a writer while the work thread writes, then the
// main thread stops it: the file holds every frame that was not dropped as an
// overrun, in order (the pushes wait for a free buffer, so none is dropped).
TEST(CAAudioFileWriterConcurrency, RenderThreadRecordsWhileTheWorkThreadWrites)
{
    const char* root = std::getenv("KORVO_TEST_TMPDIR");
    const fs::path folder = fs::path(root ? root : fs::temp_directory_path().string()) / "writer-concurrency";
    fs::create_directories(folder);
    constexpr std::uint32_t kCycles = 400;
    constexpr std::uint32_t kCycleFrames = 256;
    {
        CAAudioFileWriter writer(4, 1024);
        writer.CreateFile(folder, "recorded.caf", korvo::file::FileType::caf,
                          CAStreamBasicDescription(48000, korvo::format::linearPCM, 8, 1, 8, 2, 32,
                                                   korvo::formatFlags::isFloat | korvo::formatFlags::isPacked),
                          nullptr);
        writer.Start();
        std::thread render([&] {
            std::vector<float> left(kCycleFrames), right(kCycleFrames);
            AudioBufferList* list = CreateAudioBufferList(2);
            std::uint32_t frame = 0;
            for (std::uint32_t cycle = 0; cycle < kCycles; ++cycle) {
                for (std::uint32_t i = 0; i < kCycleFrames; ++i, ++frame) {
                    left[i] = float(frame % 1000) / 1000.0f;
                    right[i] = -left[i];
                }
                list->mBuffers[0] = {1, kCycleFrames * 4, left.data()};
                list->mBuffers[1] = {1, kCycleFrames * 4, right.data()};
                // Wait for a free buffer the way a test may; the render path itself never waits.
                while (writer.GetBuffer(writer.GetCurrentBufferIndex())->IsBusy())
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                writer.PushFrames(kCycleFrames, list);
            }
            DestroyAudioBufferList(list);
        });
        render.join();
        writer.Stop();
        EXPECT_EQ(writer.GetErrorCount(), 0u);
    }

    CAAudioFile file;
    file.Open(folder / "recorded.caf");
    file.SetClientFormat(StreamerClientFormat(file.GetFileDataFormat()), nullptr);
    ASSERT_EQ(file.GetNumberFrames(), std::int64_t(kCycles) * kCycleFrames);
    std::vector<float> left(kCycles * kCycleFrames), right(kCycles * kCycleFrames);
    AudioBufferList* list = CreateAudioBufferList(2);
    list->mBuffers[0] = {1, std::uint32_t(left.size() * 4), left.data()};
    list->mBuffers[1] = {1, std::uint32_t(right.size() * 4), right.data()};
    std::uint32_t frames = std::uint32_t(left.size());
    file.Read(frames, list);
    DestroyAudioBufferList(list);
    ASSERT_EQ(frames, left.size());
    for (std::uint32_t i = 0; i < frames; ++i) {
        ASSERT_EQ(left[i], float(i % 1000) / 1000.0f) << i;
        ASSERT_EQ(right[i], -left[i]) << i;
    }
}
