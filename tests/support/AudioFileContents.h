#pragma once
// The whole of an audio file as samples, channel by channel, read through the
// program's own audio-file layer (a failed open or read fails the test).

#include "platform/audiofile/AudioFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace korvo::test {

// Every frame of every channel; the file's data format in `format` when given.
inline std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path,
                                                     StreamDescription* format = nullptr)
{
    file::AudioFile f;
    EXPECT_EQ(f.open(path), 0);
    const StreamDescription dataFormat = f.fileDataFormat();
    if (format)
        *format = dataFormat;
    const std::uint32_t channels = dataFormat.channelsPerFrame;
    std::vector<std::vector<float>> out(channels);
    std::vector<std::vector<float>> block(channels, std::vector<float>(4096));
    std::vector<AudioBuffer> buffers(channels);
    for (;;) {
        for (std::uint32_t c = 0; c < channels; ++c)
            buffers[c] = {1, 4096 * 4, block[c].data()};
        BufferList list{channels, buffers.data()};
        std::uint32_t frames = 4096;
        EXPECT_EQ(f.read(frames, list), 0);
        if (frames == 0)
            break;
        for (std::uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + frames);
    }
    return out;
}

} // namespace korvo::test
