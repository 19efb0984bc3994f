// Audio files: formats written and read back (also before they are closed),
// seeking, exclusive creation, channel layouts and the refusals of the file layer.
#include "platform/audiofile/AudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>

namespace korvo::file {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test under the test run's private directory.
class AudioFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The string behind c_str() belongs to a temporary path that lives until the end of the
        // whole statement, so fs::path can still copy it there.
        const char* root = std::getenv("KORVO_TEST_TMPDIR");
        // The running test's name is the last part of the path, so tests of this fixture can use
        // the same file names, such as take.aif, without meeting each other's files.
        folder = fs::path(root ? root : fs::temp_directory_path().c_str()) / "audiofile" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Nothing deletes the folder after a test, so what an earlier run left is cleared here.
        // Several tests count the entries of the folder and would fail on leftovers.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    fs::path folder;
};

// Describes packed signed integer samples with one frame to a packet, so the frame and packet
// sizes are equal. Callers change single fields of the result to build variants, valid or refused.
StreamDescription pcm(double rate, std::uint32_t channels, std::uint32_t bits, bool bigEndian)
{
    StreamDescription d;
    d.sampleRate = rate;
    d.formatID = format::linearPCM;
    d.formatFlags = formatFlags::isSignedInteger | formatFlags::isPacked | (bigEndian ? formatFlags::isBigEndian : 0);
    d.bitsPerChannel = bits;
    d.framesPerPacket = 1;
    // For 2 channels of 24 bits this gives 2 * 24 / 8 = 6 bytes; with no channels it gives 0.
    d.bytesPerFrame = d.bytesPerPacket = channels * bits / 8;
    d.channelsPerFrame = channels;
    return d;
}

StreamDescription floatPCM(double rate, std::uint32_t channels)
{
    // The sizes come from 32-bit integer PCM, then the flags are replaced as a whole, as a sample
    // cannot be both signed integer and float. The result is little-endian unless the caller adds
    // isBigEndian.
    StreamDescription d = pcm(rate, channels, 32, false);
    d.formatFlags = formatFlags::isFloat | formatFlags::isPacked;
    return d;
}

// The byte and bit sizes keep their defaults, as compressed packets have no fixed frame size. The
// source flag stands for the resolution: the tests pair 1 with a step of 1/32768 and 3 with a step
// of 1/8388608.
StreamDescription alac(double rate, std::uint32_t channels, std::uint32_t sourceFlag)
{
    StreamDescription d;
    d.sampleRate = rate;
    d.formatID = format::appleLossless;
    d.formatFlags = sourceFlag;
    // Files are created with this packet length only as far as the tests go: the same description
    // with 1024 is expected to be refused.
    d.framesPerPacket = 4096;
    d.channelsPerFrame = channels;
    return d;
}

// Non-interleaved float channels with their buffer list.
struct Channels {
    // The list points to the buffers and each buffer points into this data. A copy of the struct
    // would still point into the original, so it is passed on by its list and not copied.
    std::vector<std::vector<float>> data;
    std::vector<AudioBuffer> buffers;
    BufferList list;

    Channels(std::uint32_t channels, std::uint32_t frames) : data(channels, std::vector<float>(frames, 0.0f))
    {
        // Each buffer carries one channel and its size in bytes: 10 frames make 40 bytes. The file
        // layer takes that size as the room it has, so it must match the vector.
        for (auto& d : data)
            buffers.push_back(AudioBuffer{1, std::uint32_t(frames * sizeof(float)), d.data()});
        // Taken only after the loop, because push_back may move the buffers while they are being
        // added.
        list = BufferList{channels, buffers.data()};
    }
};

// A test signal: a sine per channel, with full-scale and over-range samples in it.
float signal(std::uint32_t channel, std::uint32_t frame)
{
    // Positive full scale is one step beyond the largest integer sample, which is 32767/32768 with
    // 16 bits, so this frame already clips on integer files.
    if (frame == 7)
        return 1.0f;
    // Negative full scale has an integer sample of its own and must come back as exactly -1.
    if (frame == 8)
        return -1.0f;
    // Even channels go over the top and odd ones under the bottom, so a stereo file is tested at
    // both limits.
    if (frame == 9)
        return channel % 2 ? -1.5f : 1.5f; // clipped on integer files
    // Channel 0 has 220 Hz, channel 1 330 Hz and so on, so swapped channels show up as large
    // errors. The 44100 is fixed even for files of another rate, which does no harm because the
    // samples are compared with this same function. The factor 0.8 keeps the sine clear of
    // clipping.
    return float(0.8 * std::sin(2 * std::numbers::pi * (220.0 + 110.0 * channel) * frame / 44100.0));
}

// Writes the test signal in pieces and stops at the first write that fails, returning its status.
// Every call starts again at frame 0 of the signal, so a second call on the same file repeats the
// beginning instead of going on.
Status writeSignal(AudioFile& file, std::uint32_t channels, std::uint32_t frames, std::uint32_t chunk)
{
    for (std::uint32_t at = 0; at < frames; at += chunk) {
        // The last piece may be shorter: 10000 frames in chunks of 4096 are written as 4096, 4096
        // and 1808.
        const std::uint32_t n = std::min(chunk, frames - at);
        Channels c(channels, n);
        // The offset at + i keeps the signal running across the pieces, so the reader can compare
        // it as one stretch whatever the chunk size was.
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            for (std::uint32_t i = 0; i < n; ++i)
                c.data[ch][i] = signal(ch, at + i);
        if (Status s = file.write(n, c.list); s != status::ok)
            return s;
    }
    return status::ok;
}

// Reads from the current position to the end and joins the pieces per channel. The end is a
// successful read that delivers 0 frames, so a file of 10000 frames read by 1000 takes eleven
// reads.
std::vector<std::vector<float>> readAll(AudioFile& file, std::uint32_t channels, std::uint32_t chunk)
{
    std::vector<std::vector<float>> out(channels);
    for (;;) {
        // The buffers are made anew for each read, because a read sets their byte size to what it
        // delivered and a short one would leave too little room for the next.
        Channels c(channels, chunk);
        // Goes in as the number of frames wanted and comes back as the number delivered.
        std::uint32_t frames = chunk;
        EXPECT_EQ(file.read(frames, c.list), status::ok);
        if (frames == 0)
            break;
        // The buffer must state the delivered bytes, at 4 bytes for each float, and not its full
        // room.
        EXPECT_EQ(c.buffers[0].byteSize, frames * 4);
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            out[ch].insert(out[ch].end(), c.data[ch].begin(), c.data[ch].begin() + frames);
    }
    return out;
}

// Each format is written, closed, opened again and compared with the signal, both in its
// description and in its samples.
TEST_F(AudioFileTest, FormatsAreWrittenAndReadBackWithinOneStep)
{
    // The AIFC float case needs big-endian samples; little-endian float in AIFC is among the
    // refused formats further down.
    StreamDescription bigEndianFloat = floatPCM(44100, 2);
    bigEndianFloat.formatFlags |= formatFlags::isBigEndian;
    struct Case {
        const char* name;
        FileType type;
        StreamDescription format;
        double step; // one step of the file's resolution; 0: exact
        // True for integer and ALAC files, which hold -1 to 1 - step. Float files keep the 1.5 of
        // the signal, so their expected value must not be clamped.
        bool clips;
    };
    const std::vector<Case> cases = {
        {"aiff16.aif", FileType::aiff, pcm(44100, 2, 16, true), 1.0 / 32768, true},
        {"aiff24.aif", FileType::aiff, pcm(44100, 2, 24, true), 1.0 / 8388608, true},
        {"caf16be.caf", FileType::caf, pcm(48000, 2, 16, true), 1.0 / 32768, true},
        {"caf24be.caf", FileType::caf, pcm(44100, 1, 24, true), 1.0 / 8388608, true},
        {"caf24le.caf", FileType::caf, pcm(44100, 2, 24, false), 1.0 / 8388608, true},
        {"alac16.caf", FileType::caf, alac(44100, 2, 1), 1.0 / 32768, true},
        {"alac24.caf", FileType::caf, alac(44100, 2, 3), 1.0 / 8388608, true},
        {"wave16.wav", FileType::wave, pcm(44100, 2, 16, false), 1.0 / 32768, true},
        {"wavefloat.wav", FileType::wave, floatPCM(96000, 3), 0, false},
        {"aifc16.aifc", FileType::aifc, pcm(44100, 2, 16, false), 1.0 / 32768, true},
        {"aifc16be.aifc", FileType::aifc, pcm(44100, 2, 16, true), 1.0 / 32768, true},
        {"aifcfloat.aifc", FileType::aifc, bigEndianFloat, 0, false},
    };
    // Not a multiple of 4096, so the last ALAC packet is only partly filled: two full packets hold
    // 8192 frames and 1808 remain. A length counted in whole packets would be 12288 and fail.
    constexpr std::uint32_t frames = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t channels = c.format.channelsPerFrame;
        {
            AudioFile file;
            ASSERT_EQ(file.create(folder, c.name, c.type, c.format), status::ok);
            EXPECT_TRUE(file.isWritable());
            EXPECT_EQ(file.path(), folder / c.name);
            // No client format has been set, so this is the one a new file starts with: float
            // channels in separate buffers, with the file's own rate and channel count.
            const StreamDescription client = file.clientDataFormat();
            EXPECT_EQ(client.formatFlags, formatFlags::canonicalNonInterleaved);
            EXPECT_EQ(client.channelsPerFrame, channels);
            EXPECT_EQ(client.sampleRate, c.format.sampleRate);
            ASSERT_EQ(writeSignal(file, channels, frames, 4096), status::ok);
            std::int64_t n = 0;
            // The length is asked for before closing and must already count every frame written,
            // for ALAC also those that do not fill a packet.
            ASSERT_EQ(file.lengthInFrames(n), status::ok);
            EXPECT_EQ(n, frames);
            ASSERT_EQ(file.tell(n), status::ok);
            EXPECT_EQ(n, frames);
            ASSERT_EQ(file.close(), status::ok);
            EXPECT_FALSE(file.isOpen());
        }
        AudioFile file;
        ASSERT_EQ(file.open(folder / c.name), status::ok);
        EXPECT_FALSE(file.isWritable());
        EXPECT_EQ(file.fileType(), c.type);
        const StreamDescription stored = file.fileDataFormat();
        EXPECT_EQ(stored.formatID, c.format.formatID);
        // The flags must come back unchanged, including the byte order and, for ALAC, the source
        // flag.
        EXPECT_EQ(stored.formatFlags, c.format.formatFlags);
        EXPECT_EQ(stored.bitsPerChannel, c.format.bitsPerChannel);
        EXPECT_EQ(stored.bytesPerFrame, c.format.bytesPerFrame);
        EXPECT_EQ(stored.framesPerPacket, c.format.framesPerPacket);
        EXPECT_EQ(stored.channelsPerFrame, channels);
        EXPECT_EQ(stored.sampleRate, c.format.sampleRate);
        std::int64_t length = 0;
        ASSERT_EQ(file.lengthInFrames(length), status::ok);
        EXPECT_EQ(length, frames);

        // Reading by 1000 what was written by 4096 makes reads begin and end inside ALAC packets,
        // so frames lost or doubled at a packet boundary would shift the signal and show.
        const auto back = readAll(file, channels, 1000);
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            ASSERT_EQ(back[ch].size(), frames);
            double worst = 0;
            for (std::uint32_t i = 0; i < frames; ++i) {
                double expected = signal(ch, i);
                // With 16 bits, frame 7 is expected as 32767/32768 instead of 1, and frame 9 of an
                // odd channel as -1 instead of -1.5.
                if (c.clips)
                    expected = std::clamp(expected, -1.0, 1.0 - c.step);
                worst = std::max(worst, std::fabs(double(back[ch][i]) - expected));
            }
            // A step of 0 leaves no tolerance, so float files must return exactly the values
            // written.
            EXPECT_LE(worst, c.step) << "channel " << ch;
        }
    }
}

// A take cut short (the program killed while it recorded) could not be opened:
// the header said the data was empty until the file was closed. The file is
// copied while it is open, as a kill leaves it on the disk.
TEST_F(AudioFileTest, AFileThatIsNeverClosedOpensWithTheFramesWrittenToIt)
{
    StreamDescription bigEndianFloat = floatPCM(44100, 2);
    bigEndianFloat.formatFlags |= formatFlags::isBigEndian;
    struct Case {
        const char* name;
        FileType type;
        StreamDescription format;
        double step; // one step of the file's resolution; 0: exact
    };
    // No case here is ALAC, so this test says nothing about an unclosed ALAC file.
    const std::vector<Case> cases = {
        {"aiff16.aif", FileType::aiff, pcm(44100, 2, 16, true), 1.0 / 32768},
        {"aiff24.aif", FileType::aiff, pcm(44100, 2, 24, true), 1.0 / 8388608},
        {"caf16be.caf", FileType::caf, pcm(44100, 2, 16, true), 1.0 / 32768},
        {"caf24be.caf", FileType::caf, pcm(48000, 1, 24, true), 1.0 / 8388608},
        {"caffloatbe.caf", FileType::caf, bigEndianFloat, 0},
        {"aifc16.aifc", FileType::aifc, pcm(44100, 2, 16, false), 1.0 / 32768},
        {"wave16.wav", FileType::wave, pcm(44100, 2, 16, false), 1.0 / 32768},
        {"wavefloat.wav", FileType::wave, floatPCM(96000, 3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t channels = c.format.channelsPerFrame;
        // Writes of a quarter of a second each, then a short one: the header
        // counts the first three and, a quarter of a second not being reached
        // since, not yet the last.
        const std::uint32_t quarter = std::uint32_t(c.format.sampleRate / 4);
        const std::uint32_t counted = 3 * quarter;
        AudioFile file;
        ASSERT_EQ(file.create(folder, c.name, c.type, c.format), status::ok);
        // Using the quarter as the chunk size splits the signal into three writes of a quarter and
        // a last one of 100 frames, which is what the expected count depends on.
        ASSERT_EQ(writeSignal(file, channels, counted + 100, quarter), status::ok);
        const fs::path copy = folder / (std::string("copy-") + c.name);
        // The copy freezes the file as it is now. The close further down completes the original
        // only, so the two can be checked separately.
        ASSERT_TRUE(fs::copy_file(folder / c.name, copy));

        // Every format is checked, whichever fails.
        [&] {
            // A failed ASSERT returns from the function it stands in, here the lambda, so the
            // close below and the remaining formats are still tested.
            AudioFile cut;
            ASSERT_EQ(cut.open(copy), status::ok);
            std::int64_t length = 0;
            ASSERT_EQ(cut.lengthInFrames(length), status::ok);
            EXPECT_EQ(length, counted);
            const auto back = readAll(cut, channels, 4096);
            ASSERT_EQ(back.size(), channels);
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                // readAll goes on until nothing comes, so this also shows that the 100 uncounted
                // frames are not handed out.
                ASSERT_EQ(back[ch].size(), counted);
                double worst = 0;
                for (std::uint32_t i = 0; i < counted; ++i) {
                    double expected = signal(ch, i);
                    // The step serves as the clipping flag here: the integer cases have one above
                    // 0, the float cases have 0.
                    if (c.step > 0)
                        expected = std::clamp(expected, -1.0, 1.0 - c.step);
                    worst = std::max(worst, std::fabs(double(back[ch][i]) - expected));
                }
                EXPECT_LE(worst, c.step) << "channel " << ch;
            }
        }();

        // Closed, the file holds every frame.
        ASSERT_EQ(file.close(), status::ok);
        AudioFile whole;
        ASSERT_EQ(whole.open(folder / c.name), status::ok);
        std::int64_t length = 0;
        ASSERT_EQ(whole.lengthInFrames(length), status::ok);
        EXPECT_EQ(length, counted + 100);
    }
}

TEST_F(AudioFileTest, ReadsFromWhereItSeeks)
{
    {
        AudioFile file;
        ASSERT_EQ(file.create(folder, "ramp.aif", FileType::aiff, pcm(44100, 1, 16, true)), status::ok);
        Channels c(1, 10000);
        // Each value is a whole number of 16-bit steps, so it is stored exactly and tells its own
        // frame number. The reads below can therefore compare for equality.
        for (std::uint32_t i = 0; i < 10000; ++i)
            c.data[0][i] = float(i) / 32768.0f;
        ASSERT_EQ(file.write(10000, c.list), status::ok);
        // The refusal must not harm the file: it is still closed with success and read below.
        EXPECT_EQ(file.seek(0), error::unsupportedProperty); // not while writing
        ASSERT_EQ(file.close(), status::ok);
    }
    AudioFile file;
    ASSERT_EQ(file.open(folder / "ramp.aif"), status::ok);
    struct Case {
        std::int64_t to;
        Status expected;
        std::uint32_t readable; // frames a read of 10 then gets
    };
    // The end itself, 10000, is a valid position from which nothing can be read; one frame further
    // is refused, as is a negative one. From 9995 only 5 of the 10 wanted frames remain.
    const std::vector<Case> cases = {
        {5000, status::ok, 10}, {0, status::ok, 10}, {9995, status::ok, 5},
        {10000, status::ok, 0}, {10001, error::invalidPacketOffset, 0}, {-1, error::invalidPacketOffset, 0},
    };
    // The cases share one open file, so they seek both forwards and back: after the read at 5000
    // the position is 5010 and the next case returns to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        ASSERT_EQ(file.seek(c.to), c.expected);
        if (c.expected != status::ok)
            continue;
        std::int64_t at = -1;
        ASSERT_EQ(file.tell(at), status::ok);
        EXPECT_EQ(at, c.to);
        Channels buf(1, 10);
        std::uint32_t frames = 10;
        // A read that meets the end is a success with fewer frames, not an error.
        ASSERT_EQ(file.read(frames, buf.list), status::ok);
        EXPECT_EQ(frames, c.readable);
        for (std::uint32_t i = 0; i < frames; ++i)
            EXPECT_EQ(buf.data[0][i], float(c.to + i) / 32768.0f);
        ASSERT_EQ(file.tell(at), status::ok);
        // The position moves by the frames delivered, not by those asked for: from 9995 it goes to
        // 10000, not 10005.
        EXPECT_EQ(at, c.to + frames);
    }
}

TEST_F(AudioFileTest, CreatingNeverReplacesAFileSilently)
{
    // The first take is stereo and the replacement below mono, so the channel count tells which of
    // the two lies under the name.
    const StreamDescription format = pcm(44100, 2, 16, true);
    {
        AudioFile first;
        ASSERT_EQ(first.create(folder, "take.aif", FileType::aiff, format), status::ok);
        ASSERT_EQ(writeSignal(first, 2, 1000, 1000), status::ok);
        ASSERT_EQ(first.close(), status::ok);
    }
    const auto size = fs::file_size(folder / "take.aif");

    AudioFile again;
    // Called without a mode, create refuses a name that is taken. The size compared below shows
    // that the refusal did not truncate the file.
    EXPECT_EQ(again.create(folder, "take.aif", FileType::aiff, format), error::duplicateFileName);
    EXPECT_FALSE(again.isOpen());
    EXPECT_EQ(fs::file_size(folder / "take.aif"), size);

    // Replacing on purpose: the old file stays whole until the new one is closed.
    AudioFile replacement;
    // The null pointer means that no channel layout is given; it is passed only to reach the mode
    // that follows it.
    ASSERT_EQ(replacement.create(folder, "take.aif", FileType::aiff, pcm(44100, 1, 24, true), nullptr,
                                 CreateMode::replaceExisting),
              status::ok);
    ASSERT_EQ(writeSignal(replacement, 1, 300, 300), status::ok);
    {
        // Opens the name while its replacement is already written to, and must still find the
        // stereo take.
        AudioFile old;
        ASSERT_EQ(old.open(folder / "take.aif"), status::ok);
        EXPECT_EQ(old.fileDataFormat().channelsPerFrame, 2u);
    }
    // Closing is what puts the new file in place of the old one.
    ASSERT_EQ(replacement.close(), status::ok);
    AudioFile now;
    ASSERT_EQ(now.open(folder / "take.aif"), status::ok);
    EXPECT_EQ(now.fileDataFormat().channelsPerFrame, 1u);
    std::int64_t length = 0;
    ASSERT_EQ(now.lengthInFrames(length), status::ok);
    EXPECT_EQ(length, 300);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1); // no temporary left
}

// A take dropped before anything was recorded (stopped in its count-in)
// leaves the folder as it was: no file of its own, and the file it was to
// replace whole.
TEST_F(AudioFileTest, ADiscardedTakeLeavesTheFolderAsItWas)
{
    const struct {
        const char* what;
        bool present; // a take of that name is there before
        CreateMode mode;
    } cases[] = {
        {"a new name", false, CreateMode::exclusive},
        {"a free name chosen in the panel", false, CreateMode::replaceExisting},
        {"replacing a take", true, CreateMode::replaceExisting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases use the same file name, so each starts from an empty folder; otherwise a take
        // left by one would change what the next one finds.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.present) {
            AudioFile old;
            // The old take has 2 channels and 1000 frames, the new one 1 channel and no frames, so
            // the checks at the end can tell which file survived.
            ASSERT_EQ(old.create(folder, "take.caf", FileType::caf, pcm(44100, 2, 16, true)), status::ok);
            ASSERT_EQ(writeSignal(old, 2, 1000, 1000), status::ok);
            ASSERT_EQ(old.close(), status::ok);
        }
        AudioFile take;
        ASSERT_EQ(take.create(folder, "take.caf", FileType::caf, pcm(44100, 1, 24, true), nullptr, c.mode),
                  status::ok);
        // Called in place of close, which would keep the file. Afterwards the object counts as
        // closed.
        ASSERT_EQ(take.discard(), status::ok);
        EXPECT_FALSE(take.isOpen());
        // Counting every entry also catches a temporary file left behind, which a look at take.caf
        // alone would miss.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.present ? 1 : 0);
        if (c.present) {
            AudioFile old;
            ASSERT_EQ(old.open(folder / "take.caf"), status::ok);
            std::int64_t length = 0;
            ASSERT_EQ(old.lengthInFrames(length), status::ok);
            EXPECT_EQ(length, 1000);
            EXPECT_EQ(old.fileDataFormat().channelsPerFrame, 2u);
        }
    }
}

// A take named in the save panel is created replacing: where its name was
// free it was still written under a hidden temporary name until closed, so a
// take cut short by a kill lay in a hidden file, not where it was asked for.
TEST_F(AudioFileTest, ATakeWhoseNameWasFreeWasWrittenUnderAHiddenNameUntilClosed)
{
    AudioFile file;
    // The checks below require the file to have its own name from the start: replacing needs a
    // temporary name only where there is a file to protect.
    ASSERT_EQ(file.create(folder, "take.caf", FileType::caf, pcm(48000, 2, 16, true), nullptr,
                          CreateMode::replaceExisting),
              status::ok);
    // One write of a full second, more than the quarter second after which the header is brought
    // up to date, so the file opened below already counts all 48000 frames.
    ASSERT_EQ(writeSignal(file, 2, 48000, 48000), status::ok);
    std::vector<std::string> names;
    // The iterator also returns hidden files, leaving out only the dot and dot-dot entries. Its
    // order is not fixed, which does not matter as a single name is expected.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"take.caf"});
    {
        AudioFile meanwhile; // what a kill now would leave
        ASSERT_EQ(meanwhile.open(folder / "take.caf"), status::ok);
        std::int64_t length = 0;
        ASSERT_EQ(meanwhile.lengthInFrames(length), status::ok);
        EXPECT_EQ(length, 48000);
    }
    ASSERT_EQ(file.close(), status::ok);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A take written into a folder that was deleted while it recorded took every
// write and closed as a success, though nothing of it was left; a replacing
// take could not be put in place and said so.
TEST_F(AudioFileTest, ATakeWhoseFolderWentAwayDoesNotCloseAsASuccess)
{
    // Both modes must give the same error on closing, although a replacing take may have a
    // different way of reaching its final name.
    for (const CreateMode mode : {CreateMode::exclusive, CreateMode::replaceExisting}) {
        SCOPED_TRACE(mode == CreateMode::exclusive ? "exclusive" : "replacing");
        const fs::path takes = folder / "takes";
        // Made again in each round, because the round before deleted it.
        fs::create_directories(takes);
        AudioFile file;
        ASSERT_EQ(file.create(takes, "take.aif", FileType::aiff, pcm(44100, 2, 16, true), nullptr, mode), status::ok);
        ASSERT_EQ(writeSignal(file, 2, 1000, 1000), status::ok);
        // The file is still open here. On POSIX systems an open file stays writable after its name
        // is removed, so the writes alone cannot reveal the loss.
        fs::remove_all(takes);
        EXPECT_EQ(writeSignal(file, 2, 1000, 1000), status::ok);
        // Closing is where the caller learns that the take is gone, so its status must not be
        // ignored even when every write succeeded.
        EXPECT_EQ(file.close(), error::fileNotFound);
        // A close that fails still ends the file; it is not left open for another try.
        EXPECT_FALSE(file.isOpen());
    }
}

// The replacing take's temporary name is longer than its own: a valid name
// near the longest a folder takes was refused as too long.
TEST_F(AudioFileTest, ATakeWithANameNearTheLongestAFolderTakesReplacesItsFile)
{
    // The character takes 3 bytes in UTF-8, so the name has 80 * 3 + 4 = 244 bytes, close to the
    // 255 that common file systems allow. A temporary name made by adding more than 11 bytes to it
    // would not fit.
    std::string name;
    for (int i = 0; i < 80; ++i)
        name += "\u8A9E";
    name += ".aif";
    // The first round finds the name free, the second finds the file of the first and has to
    // replace it, which is where a temporary name is needed.
    for (int take = 0; take < 2; ++take) {
        AudioFile file;
        ASSERT_EQ(file.create(folder, name, FileType::aiff, pcm(44100, 2, 16, true), nullptr,
                              CreateMode::replaceExisting),
                  status::ok);
        ASSERT_EQ(writeSignal(file, 2, 100, 100), status::ok);
        EXPECT_EQ(file.close(), status::ok);
    }
    EXPECT_TRUE(fs::is_regular_file(folder / name));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(AudioFileTest, NamesAndFoldersAreChecked)
{
    const StreamDescription format = pcm(44100, 2, 16, true);
    struct Case {
        std::string name;
        Status expected;
    };
    // The last name is built with its length, 8, because a plain literal would end at the zero
    // byte and become the valid name "nul". Names with a slash are refused whether they lead out
    // of the folder or below it.
    const std::vector<Case> cases = {
        {"", error::badArgument},
        {".", error::badArgument},
        {"..", error::badArgument},
        {"../escape.aif", error::badArgument},
        {"sub/take.aif", error::badArgument},
        {std::string("nul\0.aif", 8), error::badArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile file;
        EXPECT_EQ(file.create(folder, c.name, FileType::aiff, format), c.expected);
        EXPECT_FALSE(file.isOpen());
    }
    AudioFile file;
    // A missing folder is reported and not created, which the count of 0 entries below confirms.
    EXPECT_EQ(file.create(folder / "missing", "take.aif", FileType::aiff, format), error::fileNotFound);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
    // This file would lie beside the folder and not in it, so the count above could not notice it.
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.aif"));
}

TEST_F(AudioFileTest, UnsupportedFormatsAreRefused)
{
    StreamDescription twelveBits = pcm(44100, 2, 16, true);
    // Only the bit depth is changed; the frame size stays at the 4 bytes of two 16-bit samples.
    twelveBits.bitsPerChannel = 12;
    StreamDescription fractionalRate = pcm(44100.5, 2, 16, true);
    StreamDescription noChannels = pcm(44100, 0, 16, true);
    StreamDescription nonInterleaved = floatPCM(44100, 2);
    nonInterleaved.formatFlags |= formatFlags::isNonInterleaved;
    StreamDescription alacOddPackets = alac(44100, 2, 1);
    // Differs from an accepted ALAC description in the packet length alone, so the refusal can
    // have no other cause.
    alacOddPackets.framesPerPacket = 1024;
    // Rate and channels are filled in so that the format ID left at its default is not the only
    // field given no value by accident; the sizes stay at their defaults too.
    StreamDescription noFormat;
    noFormat.sampleRate = 44100;
    noFormat.channelsPerFrame = 2;
    struct Case {
        const char* what;
        FileType type;
        StreamDescription format;
        Status expected;
    };
    // Several descriptions are valid in another file type: little-endian PCM is accepted in WAVE
    // and CAF, big-endian PCM in AIFF and CAF. The check must therefore look at type and format
    // together.
    const std::vector<Case> cases = {
        {"ALAC in AIFF", FileType::aiff, alac(44100, 2, 1), error::unsupportedDataFormat},
        {"ALAC flags 0", FileType::caf, alac(44100, 2, 0), error::unsupportedDataFormat},
        {"ALAC 1024 frames", FileType::caf, alacOddPackets, error::unsupportedDataFormat},
        {"little-endian AIFF", FileType::aiff, pcm(44100, 2, 16, false), error::unsupportedDataFormat},
        {"float AIFF", FileType::aiff, floatPCM(44100, 2), error::unsupportedDataFormat},
        {"little-endian float AIFC", FileType::aifc, floatPCM(44100, 2), error::unsupportedDataFormat},
        {"big-endian WAVE", FileType::wave, pcm(44100, 2, 16, true), error::unsupportedDataFormat},
        {"12-bit PCM", FileType::caf, twelveBits, error::unsupportedDataFormat},
        {"fractional rate", FileType::caf, fractionalRate, error::unsupportedDataFormat},
        {"no channels", FileType::caf, noChannels, error::unsupportedDataFormat},
        {"non-interleaved", FileType::caf, nonInterleaved, error::unsupportedDataFormat},
        {"no format", FileType::caf, noFormat, error::unsupportedDataFormat},
        {"unknown type", FileType(fourcc("MPG3")), pcm(44100, 2, 16, true), error::unsupportedFileType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioFile file;
        EXPECT_EQ(file.create(folder, "refused", c.type, c.format), c.expected);
        EXPECT_FALSE(file.isOpen());
        // A refused format must leave no empty file, so the next case also finds the name free.
        EXPECT_FALSE(fs::exists(folder / "refused"));
    }
}

// Views the bytes as a layout without copying. The pointer holds only as long as the vector lives
// and is not resized.
ChannelLayout* asLayout(std::vector<std::uint8_t>& bytes) { return reinterpret_cast<ChannelLayout*>(bytes.data()); }

// Builds a layout that names each channel by a label. A layout varies in size with its number of
// descriptions, so it is kept in a byte vector of the size that sizeFor gives and not in a plain
// ChannelLayout.
std::vector<std::uint8_t> descriptions(const std::vector<ChannelLabel>& labels)
{
    std::vector<std::uint8_t> bytes(ChannelLayout::sizeFor(std::uint32_t(labels.size())), 0);
    ChannelLayout* l = asLayout(bytes);
    l->tag = layoutTag::useChannelDescriptions;
    l->descriptionCount = std::uint32_t(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        l->descriptions[i].label = labels[i];
    return bytes;
}

// Gives an empty list for a null layout and for one that is described by its tag alone. Comparing
// it with a list that is not empty therefore also checks that a layout is present.
std::vector<ChannelLabel> labelsOf(const ChannelLayout* l)
{
    std::vector<ChannelLabel> labels;
    if (l && l->tag == layoutTag::useChannelDescriptions)
        for (const auto& d : l->descriptionSpan())
            labels.push_back(d.label);
    return labels;
}

TEST_F(AudioFileTest, SixChannelLayoutsAreStoredWhereTheFileCanHoldThem)
{
    using namespace channelLabel;
    const std::vector<ChannelLabel> surround = {left, right, center, lfeScreen, leftSurround, rightSurround};
    auto layout = descriptions(surround);
    // This layout consists of a tag without descriptions, so it needs only the size for 0 of them.
    std::vector<std::uint8_t> hexagonal(ChannelLayout::sizeFor(0), 0);
    asLayout(hexagonal)->tag = layoutTag::hexagonal;

    struct Case {
        const char* name;
        FileType type;
        StreamDescription format;
        std::vector<std::uint8_t>* layout;
        // Where this is false, the file must open without a layout, though it was created with
        // one.
        bool storedInFile;
    };
    const std::vector<Case> cases = {
        {"surround.caf", FileType::caf, pcm(48000, 6, 24, true), &layout, true},
        {"surround-alac.caf", FileType::caf, alac(48000, 6, 3), &layout, true},
        {"surround.wav", FileType::wave, pcm(48000, 6, 24, false), &layout, true},
        {"surround.aif", FileType::aiff, pcm(48000, 6, 24, true), &layout, true},
        {"surround.aifc", FileType::aifc, pcm(48000, 6, 16, false), &layout, true},
        {"hexagonal.caf", FileType::caf, pcm(48000, 6, 16, true), &hexagonal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelLayout* given = asLayout(*c.layout);
        {
            AudioFile file;
            ASSERT_EQ(file.create(folder, c.name, c.type, c.format, given), status::ok);
            // While the file is open its layout is the one given, whatever the file can hold.
            ASSERT_NE(file.channelLayout(), nullptr);
            EXPECT_EQ(file.channelLayoutSize(), c.layout->size());
            // The layout must be kept byte for byte while the file is open; after reopening, only
            // the labels are compared.
            EXPECT_EQ(std::memcmp(file.channelLayout(), given, c.layout->size()), 0);
            ASSERT_EQ(writeSignal(file, 6, 5000, 4096), status::ok);
            ASSERT_EQ(file.close(), status::ok);
        }
        AudioFile file;
        ASSERT_EQ(file.open(folder / c.name), status::ok);
        EXPECT_EQ(file.fileDataFormat().channelsPerFrame, 6u);
        if (c.storedInFile)
            EXPECT_EQ(labelsOf(file.channelLayout()), surround);
        else
            EXPECT_EQ(file.channelLayout(), nullptr);
        // Reading the samples too shows that a stored layout does not disturb the audio data or
        // the order of the channels.
        const auto back = readAll(file, 6, 4096);
        ASSERT_EQ(back[5].size(), 5000u);
        // The last channel is checked at a frame of its 770 Hz sine, away from the special frames
        // 7 to 9. The tolerance is one 16-bit step, the coarsest resolution among the cases.
        EXPECT_NEAR(back[5][100], signal(5, 100), 1.0 / 32768);
    }
}

TEST_F(AudioFileTest, AClientLayoutBecomesTheLayoutOfAFileWithoutOne)
{
    using namespace channelLabel;
    auto surround = descriptions({left, right, center, lfeScreen, leftSurround, rightSurround});
    auto quad = descriptions({left, right, leftSurround, rightSurround});
    {
        AudioFile file;
        ASSERT_EQ(file.create(folder, "bus.caf", FileType::caf, pcm(44100, 6, 24, true)), status::ok);
        EXPECT_EQ(file.channelLayout(), nullptr);
        // A layout must describe as many channels as the file has. The refused one must not be
        // kept, which the null check after it shows.
        EXPECT_EQ(file.setClientChannelLayout(*asLayout(quad)), error::badArgument); // 4 channels for 6
        EXPECT_EQ(file.clientChannelLayout(), nullptr);
        ASSERT_EQ(file.setClientChannelLayout(*asLayout(surround)), status::ok);
        ASSERT_NE(file.clientChannelLayout(), nullptr);
        // The file was created without a layout, so the one set for the client is now reported as
        // the file's own too, and after closing it is found in the file.
        EXPECT_EQ(labelsOf(file.channelLayout()), labelsOf(asLayout(surround)));
        ASSERT_EQ(file.setClientDataFormat(canonicalFormat(44100, 6)), status::ok);
        ASSERT_EQ(writeSignal(file, 6, 100, 100), status::ok);
        ASSERT_EQ(file.close(), status::ok);
    }
    AudioFile file;
    ASSERT_EQ(file.open(folder / "bus.caf"), status::ok);
    EXPECT_EQ(labelsOf(file.channelLayout()), labelsOf(asLayout(surround)));

    AudioFile mismatched;
    // The same count is checked for a layout given to create, and before anything is left on the
    // disk, as the missing file below shows.
    EXPECT_EQ(mismatched.create(folder, "mismatch.caf", FileType::caf, pcm(44100, 6, 24, true), asLayout(quad)),
              error::badArgument);
    EXPECT_FALSE(fs::exists(folder / "mismatch.caf"));
}

TEST_F(AudioFileTest, TheClientFormatIsFloatNonInterleavedOnly)
{
    AudioFile file;
    ASSERT_EQ(file.create(folder, "client.caf", FileType::caf, pcm(44100, 2, 16, true)), status::ok);
    StreamDescription interleaved = canonicalFormat(44100, 2);
    interleaved.formatFlags = formatFlags::isFloat | formatFlags::isPacked;
    // Two floats of 4 bytes share a frame, so the size is 8. The description is consistent in
    // itself and is refused for being interleaved, not for a wrong size.
    interleaved.bytesPerFrame = interleaved.bytesPerPacket = 8;
    struct Case {
        const char* what;
        StreamDescription format;
        Status expected;
    };
    // The other rate and channel count are refused because the client must use those of the file:
    // nothing here converts between them.
    const std::vector<Case> cases = {
        {"canonical", canonicalFormat(44100, 2), status::ok},
        {"interleaved", interleaved, error::unsupportedDataFormat},
        {"other rate", canonicalFormat(48000, 2), error::unsupportedDataFormat},
        {"other channel count", canonicalFormat(44100, 3), error::unsupportedDataFormat},
        {"file's own format", pcm(44100, 2, 16, true), error::unsupportedDataFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(file.setClientDataFormat(c.format), c.expected);
    }
}

TEST_F(AudioFileTest, MisuseIsReported)
{
    AudioFile closed;
    std::int64_t n = 0;
    std::uint32_t frames = 10;
    Channels two(2, 10), one(1, 10);
    EXPECT_EQ(closed.close(), error::notOpen);
    EXPECT_EQ(closed.tell(n), error::notOpen);
    EXPECT_EQ(closed.read(frames, two.list), error::notOpen);
    EXPECT_EQ(closed.write(10, two.list), error::notOpen);
    EXPECT_EQ(closed.lengthInFrames(n), error::notOpen);

    AudioFile writing;
    ASSERT_EQ(writing.create(folder, "w.caf", FileType::caf, pcm(44100, 2, 16, true)), status::ok);
    EXPECT_EQ(writing.write(10, one.list), error::badArgument); // one buffer for two channels
    // 11 frames need 44 bytes in each buffer and there are 40, so the write must be refused before
    // it reads past the end.
    EXPECT_EQ(writing.write(11, two.list), error::badArgument); // buffers hold 10 frames
    EXPECT_EQ(writing.read(frames, two.list), error::unsupportedProperty);
    // The refused calls before this one must have left the file, and the sizes in these buffers,
    // as they were for this write to succeed.
    ASSERT_EQ(writing.write(10, two.list), status::ok);
    ASSERT_EQ(writing.close(), status::ok);
    EXPECT_EQ(writing.close(), error::notOpen);

    AudioFile reading;
    ASSERT_EQ(reading.open(folder / "w.caf"), status::ok);
    EXPECT_EQ(reading.write(10, two.list), error::permissions);
    // Set again because the count is also an output, and the refused reads above may have changed
    // it.
    frames = 10;
    EXPECT_EQ(reading.read(frames, one.list), error::badArgument);
    // A refused read reports 0 frames, so a caller that looks only at the count does not take the
    // buffer for filled.
    EXPECT_EQ(frames, 0u);

    AudioFile missing;
    EXPECT_EQ(missing.open(folder / "nothing.aif"), error::fileNotFound);
    // The stream is a temporary that closes at the end of the statement, so the text is on the
    // disk before the file is opened.
    std::ofstream(folder / "text.aif") << "this is not an audio file, only some text that is long enough";
    AudioFile text;
    const Status s = text.open(folder / "text.aif");
    // Either status is accepted: the extension suggests AIFF but the content does not, and the
    // test does not fix which of the two is reported.
    EXPECT_TRUE(s == error::unsupportedFileType || s == error::invalidFile) << s;
    EXPECT_FALSE(text.isOpen());

    // Each of these codes must have a text of its own and not fall back to the one for a general
    // failure.
    for (Status code : {error::duplicateFileName, error::fileNotFound, error::unsupportedDataFormat,
                        error::unsupportedFileType, error::invalidPacketOffset, error::notOpen})
        EXPECT_NE(errorText(code), errorText(status::generalFailure)) << code;
}

} // namespace
} // namespace korvo::file
