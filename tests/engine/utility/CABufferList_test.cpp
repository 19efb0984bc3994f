/*
 * Tests the classes that own memory for audio buffer lists and the free functions that work on a
 * plain AudioBufferList. OwnedBufferList and AUOutputBufferList take their shape from a stream
 * format, get memory only through Allocate, and divide one block among their buffers. The free
 * functions create, measure, search, copy, mix, clear and print lists whose sample memory the
 * caller supplies. Lists from CreateAudioBufferList are released with DestroyAudioBufferList,
 * while the samples they point to in these tests are mostly local arrays.
 */
#include "engine/utility/CABufferList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Interleaved frames hold all channels, so two channels give 8 bytes per frame in one buffer.
// Otherwise a frame is 4 bytes in each of as many buffers as there are channels.
CAStreamBasicDescription floatFormat(std::uint32_t channels, bool interleaved)
{
    if (interleaved)
        return CAStreamBasicDescription(44100, korvo::format::linearPCM, 4 * channels, 1, 4 * channels, channels, 32,
                                        korvo::formatFlags::isFloat | korvo::formatFlags::isPacked);
    return CAStreamBasicDescription(44100, korvo::format::linearPCM, 4, 1, 4, channels, 32,
                                    korvo::formatFlags::canonicalNonInterleaved);
}

// Captures the printout as a string. The stream has to be closed before text and size are read,
// and the buffer it allocated is freed after the copy.
std::string printed(const AudioBufferList* list, std::uint32_t frames, std::int32_t kind)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    PrintAudioBufferList(f, list, frames, kind);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

} // namespace

// With several buffers the size is rounded up to a multiple of 16, and moved on by 16 if that
// multiple is even: 100 becomes 112 (7 * 16), 112 stays, and 128 (8 * 16) becomes 144 (9 * 16). A
// single buffer has no neighbour and keeps the size asked for.
TEST(OwnedBufferList, ShapeAndAllocationRounding)
{
    struct Case {
        bool interleaved;
        std::uint32_t request;
        std::uint32_t buffers;
        std::uint32_t channelsPerBuffer;
        std::uint32_t bytesPerBuffer;
    } cases[] = {
        {false, 100, 2, 1, 112}, // several buffers: an odd multiple of 16
        {false, 128, 2, 1, 144},
        {false, 112, 2, 1, 112},
        {true, 100, 1, 2, 100}, // one buffer: exactly the request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interleaved " << c.interleaved << " request " << c.request);
        auto list = OwnedBufferList::Make("", floatFormat(2, c.interleaved));
        ASSERT_EQ(list->GetNumberBuffers(), c.buffers);
        EXPECT_EQ(list->GetList().mBuffers[0].channels, c.channelsPerBuffer);
        // The shape is known from the format at once, but the data pointers stay null until
        // Allocate is called.
        EXPECT_EQ(list->GetList().mBuffers[0].data, nullptr);
        list->Allocate(c.request);
        const AudioBufferList& l = list->GetList();
        for (std::uint32_t i = 0; i < l.mNumberBuffers; ++i) {
            EXPECT_EQ(l.mBuffers[i].byteSize, c.bytesPerBuffer);
            // One block: each buffer's part follows the previous one.
            EXPECT_EQ(static_cast<std::byte*>(l.mBuffers[i].data),
                      static_cast<std::byte*>(l.mBuffers[0].data) + i * c.bytesPerBuffer);
        }
        // Remembered to show that a smaller request neither moves the block nor shrinks the
        // reported sizes.
        void* before = l.mBuffers[0].data;
        list->Allocate(50); // already large enough
        EXPECT_EQ(l.mBuffers[0].data, before);
        EXPECT_EQ(l.mBuffers[0].byteSize, c.bytesPerBuffer);
    }
}

// Growing must move each buffer's samples to its new place in the block: buffer 1 starts at byte
// 16 after the first call and at byte 400 after the second. Sample 2 lies within the old 16 bytes
// and survives, while sample 50, at byte 200 of its buffer, is new space and must read as zero.
TEST(OwnedBufferList, GrowingKeepsContentsAndDeallocateClears)
{
    auto list = OwnedBufferList::Make("", floatFormat(2, false));
    list->Allocate(16);
    static_cast<float*>(list->GetList().mBuffers[1].data)[2] = 7.5f;
    list->Allocate(400);
    EXPECT_EQ(static_cast<float*>(list->GetList().mBuffers[1].data)[2], 7.5f);
    EXPECT_EQ(static_cast<float*>(list->GetList().mBuffers[1].data)[50], 0.0f);
    list->Deallocate();
    EXPECT_EQ(list->GetList().mBuffers[0].data, nullptr);
    EXPECT_EQ(list->GetList().mBuffers[1].byteSize, 0u);
}

// Moves data through the list's own memory: the source is copied in, the destination is pointed at
// the copy, and the source is moved past what was taken. The amount is capped by the capacity, so
// a large source is consumed in several calls.
TEST(OwnedBufferList, CopyAndConsumeAdvancesTheSourceAndNeverOverflows)
{
    auto own = OwnedBufferList::Make("", floatFormat(1, true));
    // Room for two floats, half of the four that the source offers.
    own->Allocate(8);
    float samples[4] = {1, 2, 3, 4};
    AudioBufferList* src = CreateAudioBufferList(1);
    AudioBufferList* dst = CreateAudioBufferList(1);
    src->mBuffers[0] = {1, sizeof samples, samples};
    own->CopyAndConsume(src, dst);
    // Only the 8 bytes this list holds are taken.
    EXPECT_EQ(dst->mBuffers[0].byteSize, 8u);
    EXPECT_EQ(static_cast<float*>(dst->mBuffers[0].data)[1], 2.0f);
    // The source now starts at its third sample with 8 of its 16 bytes left, ready for the next
    // call.
    EXPECT_EQ(src->mBuffers[0].data, samples + 2);
    EXPECT_EQ(src->mBuffers[0].byteSize, 8u);

    // Growing takes the rest in one go.
    own->CopyAndConsumeGrowing(64, src, dst);
    EXPECT_EQ(dst->mBuffers[0].byteSize, 8u);
    EXPECT_EQ(static_cast<float*>(dst->mBuffers[0].data)[0], 3.0f);
    EXPECT_EQ(src->mBuffers[0].byteSize, 0u);

    AudioBufferList* two = CreateAudioBufferList(2);
    // The destination's pointer from the previous call; it must still be there after the
    // mismatched call.
    void* untouched = dst->mBuffers[0].data;
    own->CopyAndConsumeGrowing(64, two, dst); // buffer counts differ: nothing
    EXPECT_EQ(dst->mBuffers[0].data, untouched);
    DestroyAudioBufferList(two);
    DestroyAudioBufferList(src);
    DestroyAudioBufferList(dst);
}

TEST(AUOutputBufferList, AllocateAndPrepare)
{
    // The constructor is told 512 frames but allocates nothing, so the list can be prepared only
    // with null data until Allocate is called. The sizes are filled in regardless: 256 frames of 4
    // bytes give 1024.
    AUOutputBufferList list(floatFormat(2, false), 512);
    // Without memory every buffer is handed out with null data.
    list.Prepare(256);
    EXPECT_EQ(list.GetBufferList()->mNumberBuffers, 2u);
    EXPECT_EQ(list.GetBufferList()->mBuffers[1].data, nullptr);
    EXPECT_EQ(list.GetBufferList()->mBuffers[1].byteSize, 1024u);

    list.Allocate(512);
    EXPECT_EQ(list.GetAllocatedBytesPerBuffer(), 2064u); // ((2048 & ~15) + 16) | 16
    // Passing false asks for the list's own memory. The byte size then covers just the frames in
    // use, 512 * 4 = 2048, while the buffers lie 2064 bytes apart, so the step between them must
    // not be worked out from byteSize.
    list.Prepare(512, false);
    AudioBufferList* l = list.GetBufferList();
    EXPECT_EQ(l->mBuffers[0].channels, 1u);
    EXPECT_EQ(l->mBuffers[0].byteSize, 2048u);
    EXPECT_EQ(static_cast<std::byte*>(l->mBuffers[1].data), static_cast<std::byte*>(l->mBuffers[0].data) + 2064);

    // 600 frames need 2400 bytes per buffer, more than the 2064 allocated, so the request is
    // refused with a thrown status and not cut short.
    try {
        list.Prepare(600, false);
        ADD_FAILURE() << "no throw";
    } catch (std::int32_t status) {
        EXPECT_EQ(status, -10874);
    }

    // Passing true gives null data even though memory is available, with sizes still set for 100
    // frames. The pointer taken earlier shows the change because Prepare refills the same list.
    list.Prepare(100, true);
    EXPECT_EQ(l->mBuffers[0].data, nullptr);
    EXPECT_EQ(l->mBuffers[0].byteSize, 400u);

    // A request for zero frames gives the memory back and clears both recorded sizes.
    list.Allocate(0);
    EXPECT_EQ(list.GetAllocatedBytesPerBuffer(), 0u);
    EXPECT_EQ(list.GetAllocatedFrames(), 0u);

    AUOutputBufferList interleaved(floatFormat(2, true), 64);
    // Two interleaved channels take 8 bytes per frame, so 100 frames need 800 bytes, which also
    // exceeds the 64 frames named in the constructor.
    interleaved.Allocate(100);
    EXPECT_EQ(interleaved.GetAllocatedBytesPerBuffer(), 800u); // one buffer: not rounded
    interleaved.Prepare(100);
    EXPECT_EQ(interleaved.GetBufferList()->mNumberBuffers, 1u);
    EXPECT_EQ(interleaved.GetBufferList()->mBuffers[0].channels, 2u);
}

TEST(AudioBufferListFunctions, SizeLocateAndCount)
{
    // The count and its padding take 8 bytes and each buffer entry 16 where pointers are 8 bytes
    // wide, so three buffers need 8 + 3 * 16 = 56.
    EXPECT_EQ(AudioBufferListSize(0), 8u);
    EXPECT_EQ(AudioBufferListSize(3), 56u);

    AudioBufferList* list = CreateAudioBufferList(3);
    // With 2, 1 and 3 channels the buffers start at overall channels 0, 2 and 3. Channel 5 is
    // therefore the third one in the last buffer, and 6 is the first number past the end.
    list->mBuffers[0].channels = 2;
    list->mBuffers[1].channels = 1;
    list->mBuffers[2].channels = 3;
    EXPECT_EQ(CountBufferListChannels(*list), 6u);
    struct Case {
        std::uint32_t channel;
        bool found;
        std::uint32_t buffer, inBuffer;
    } cases[] = {{0, true, 0, 0}, {1, true, 0, 1}, {2, true, 1, 0}, {5, true, 2, 2}, {6, false, 0, 0}};
    for (const Case& c : cases) {
        // The positions are compared only when the channel is found, so the 99s matter only in
        // that a stale result cannot pass.
        std::uint32_t b = 99, k = 99;
        EXPECT_EQ(LocateBufferListChannel(*list, c.channel, b, k), c.found) << c.channel;
        if (c.found) {
            EXPECT_EQ(b, c.buffer) << c.channel;
            EXPECT_EQ(k, c.inBuffer) << c.channel;
        }
    }
    DestroyAudioBufferList(list);
}

// Copying pairs channels from the given start positions and steps through each buffer by its own
// channel count, so separate mono buffers end up alternating in the stereo one. The result tells
// whether destination channels were left without a source.
TEST(AudioBufferListFunctions, CopyChannelsMixZeroAndSignal)
{
    // Two mono buffers into one interleaved stereo buffer.
    float left[4] = {1, 2, 3, 4};
    float right[4] = {-1, -2, -3, -4};
    float stereo[8] = {};
    AudioBufferList* src = CreateAudioBufferList(2);
    src->mBuffers[0] = {1, sizeof left, left};
    src->mBuffers[1] = {1, sizeof right, right};
    AudioBufferList* dst = CreateAudioBufferList(1);
    dst->mBuffers[0] = {2, sizeof stereo, stereo};

    EXPECT_FALSE(CopyBufferListChannels(*src, 0, *dst, 0)); // both destination channels filled
    EXPECT_EQ(std::vector<float>(stereo, stereo + 8), (std::vector<float>{1, -1, 2, -2, 3, -3, 4, -4}));
    // Starting at source channel 1 leaves a single channel to copy. It replaces the first stereo
    // slot with the right-hand samples, and the second slot gets nothing, hence the true result.
    EXPECT_TRUE(CopyBufferListChannels(*src, 1, *dst, 0)); // one destination channel left over
    EXPECT_EQ(stereo[0], -1.0f);

    float sum[4] = {10, 10, 10, 10};
    AudioBufferList* mix = CreateAudioBufferList(1);
    mix->mBuffers[0] = {1, sizeof sum, sum};
    // Adds to what is already there and pairs channels one to one: 10 + 4 = 14 from the left
    // buffer. Were the right buffer added as well, its -4 would bring the sum back to 10.
    MixBufferList(*src, *mix);
    EXPECT_EQ(sum[3], 14.0f);

    EXPECT_TRUE(BufferListHasSignal(*mix));
    ZeroBufferList(*mix);
    EXPECT_FALSE(BufferListHasSignal(*mix));
    mix->mBuffers[0].data = nullptr; // buffers without data are skipped
    EXPECT_FALSE(BufferListHasSignal(*mix));
    // Must return without writing through the null pointer.
    ZeroBufferList(*mix);

    DestroyAudioBufferList(src);
    DestroyAudioBufferList(dst);
    DestroyAudioBufferList(mix);
}

// The size of the kind is the number of bytes per word and its sign the byte order: positive
// prints the bytes as they lie in memory, negative reverses them within each word. Thus 12 34 56
// prints as 123456 for 3 and as 563412 for -3.
TEST(AudioBufferListFunctions, PrintWordKinds)
{
    // Two frames of one channel print two words, at most 8 bytes, so the 12 here cover each kind.
    std::uint8_t bytes[12] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0};
    AudioBufferList* list = CreateAudioBufferList(1);
    list->mBuffers[0] = {1, sizeof bytes, bytes};
    struct Case {
        std::int32_t kind;
        const char* words;
    } cases[] = {
        {2, ": 1234 5678"},
        {-2, ": 3412 7856"},
        {3, ": 123456 789ABC"},
        {-3, ": 563412 BC9A78"},
        {4, ": 12345678 9ABC0000"},
        {-4, ": 78563412 0000BC9A"},
        {1, ": 12 34"},
    };
    for (const Case& c : cases) {
        const std::string text = printed(list, 2, c.kind);
        EXPECT_EQ(text.rfind("AudioBufferList @ ", 0), 0u) << c.kind;
        EXPECT_NE(text.find(std::string("1ch,    12 bytes @ ")), std::string::npos) << text;
        // The newline in the search text fixes the end of the line, so a third word would make the
        // check fail.
        EXPECT_NE(text.find(std::string(c.words) + "\n"), std::string::npos) << c.kind << ": " << text;
    }
    // Kind 0 reads the samples as floats. One frame of two channels gives two values, each with
    // three decimals.
    float f[2] = {0.5f, -1.25f};
    list->mBuffers[0] = {2, sizeof f, f};
    EXPECT_NE(printed(list, 1, 0).find(":  0.500 -1.250\n"), std::string::npos);
    // No frames: the buffer line alone.
    const std::string bare = printed(list, 0, 0);
    ASSERT_NE(bare.find("bytes @ "), std::string::npos);
    // The search starts behind the buffer's size text, so only a colon that introduces samples
    // could be found.
    EXPECT_EQ(bare.find(':', bare.find("bytes @ ")), std::string::npos);
    DestroyAudioBufferList(list);
}
