/*
 * Manages the sample memory behind AudioBufferLists and copies, mixes, inspects and prints what
 * they hold. The free functions number channels across a whole list, whether they are interleaved
 * in one buffer or spread over several. Two classes pair a list with one memory block split among
 * its buffers: OwnedBufferList takes samples from other lists or borrows their pointers, while
 * AUOutputBufferList lays its list out anew on each Prepare call. Both free the block in mMemory
 * and the list, not whatever else a data pointer may refer to.
 */
#include "engine/utility/CABufferList.h"

#include "platform/core/Status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool isNonInterleavedPCM(const CAStreamBasicDescription& format)
{
    return format.mFormatID == korvo::format::linearPCM &&
           (format.mFormatFlags & korvo::formatFlags::isNonInterleaved) != 0;
}

// The memory of several buffers lies in one block, each buffer's part an odd
// multiple of 16 bytes.
std::uint32_t roundOwned(std::uint32_t bytes) { return ((bytes + 15) & ~15u) | 16; }
// Strictly larger than its input, unlike roundOwned: 100 bytes give 112 in both, but 112 gives 144
// here and 112 there.
std::uint32_t roundOutput(std::uint32_t bytes) { return ((bytes & ~15u) + 16) | 16; }

// Asks for at least one byte, so a null result can only mean failure.
std::byte* allocateZeroed(std::size_t bytes)
{
    return static_cast<std::byte*>(std::calloc(bytes ? bytes : 1, 1));
}

} // namespace

std::size_t AudioBufferListSize(std::uint32_t numberBuffers)
{
    return offsetof(AudioBufferList, mBuffers) + sizeof(korvo::AudioBuffer) * numberBuffers;
}

// Leaves room for one entry even if numberBuffers is 0. The entries start zeroed, with no sample
// memory. The result is null on failure and is released with DestroyAudioBufferList, which frees
// the list alone.
AudioBufferList* CreateAudioBufferList(std::uint32_t numberBuffers)
{
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, AudioBufferListSize(std::max(numberBuffers, 1u))));
    if (list)
        list->mNumberBuffers = numberBuffers;
    return list;
}

void DestroyAudioBufferList(AudioBufferList* list) { std::free(list); }

std::uint32_t CountBufferListChannels(const AudioBufferList& list)
{
    std::uint32_t channels = 0;
    for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i)
        channels += list.mBuffers[i].channels;
    return channels;
}

// Walks the buffers, subtracting each one's channels: in a list of 2, 1 and 4 channels, channel 3
// is channel 0 of buffer 2. The outputs are left untouched when the channel lies past the end.
bool LocateBufferListChannel(const AudioBufferList& list, std::uint32_t channel, std::uint32_t& buffer,
                             std::uint32_t& channelInBuffer)
{
    for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i) {
        const std::uint32_t n = list.mBuffers[i].channels;
        if (channel < n) {
            buffer = i;
            channelInBuffer = channel;
            return true;
        }
        channel -= n;
    }
    return false;
}

void ZeroBufferList(AudioBufferList& list)
{
    for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i)
        if (list.mBuffers[i].data)
            std::memset(list.mBuffers[i].data, 0, list.mBuffers[i].byteSize);
}

// Copies one channel of 4-byte float samples by stepping over the others. Frames in dst beyond the
// source's length keep their old contents.
void CopyInterleavedChannel(const korvo::AudioBuffer& src, std::uint32_t srcChannel, korvo::AudioBuffer& dst,
                            std::uint32_t dstChannel)
{
    if (!src.data || !dst.data || src.channels == 0 || dst.channels == 0 || srcChannel >= src.channels ||
        dstChannel >= dst.channels)
        return;
    std::uint32_t frames = dst.byteSize / (dst.channels * 4);
    frames = std::min(frames, src.byteSize / (src.channels * 4)); // never read past the source
    const auto* s = static_cast<const float*>(src.data) + srcChannel;
    auto* d = static_cast<float*>(dst.data) + dstChannel;
    for (std::uint32_t f = 0; f < frames; ++f) {
        *d = *s;
        s += src.channels;
        d += dst.channels;
    }
}

// Adds float samples buffer by buffer, by position, without matching channel layouts. Extra
// buffers or samples on either side are left out.
void MixBufferList(const AudioBufferList& src, AudioBufferList& dst)
{
    const std::uint32_t n = std::min(src.mNumberBuffers, dst.mNumberBuffers);
    for (std::uint32_t i = 0; i < n; ++i) {
        korvo::AudioBuffer& d = dst.mBuffers[i];
        const korvo::AudioBuffer& s = src.mBuffers[i];
        if (!d.data || !s.data)
            continue;
        const std::uint32_t samples = std::min(d.byteSize, s.byteSize) / 4;
        auto* out = static_cast<float*>(d.data);
        const auto* in = static_cast<const float*>(s.data);
        for (std::uint32_t k = 0; k < samples; ++k)
            out[k] += in[k];
    }
}

// Compares bit patterns, so a float of -0.0 counts as signal. Bytes after the last full 4-byte
// word are not looked at.
bool BufferListHasSignal(const AudioBufferList& list)
{
    for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i) {
        const korvo::AudioBuffer& b = list.mBuffers[i];
        if (!b.data)
            continue;
        const auto* words = static_cast<const std::uint32_t*>(b.data);
        for (std::uint32_t k = 0; k < b.byteSize / 4; ++k)
            if (words[k] != 0)
                return true;
    }
    return false;
}

// Copies successive channels until either list runs out, and returns true if channels of dst
// remain unfilled: 2 source channels into 6, both from 0, copy 2 and return true.
bool CopyBufferListChannels(const AudioBufferList& src, std::uint32_t srcChannel, AudioBufferList& dst,
                            std::uint32_t dstChannel)
{
    const std::uint32_t srcTotal = CountBufferListChannels(src);
    const std::uint32_t dstTotal = CountBufferListChannels(dst);
    while (srcChannel < srcTotal && dstChannel < dstTotal) {
        std::uint32_t sb = 0, sc = 0, db = 0, dc = 0;
        LocateBufferListChannel(src, srcChannel, sb, sc);
        LocateBufferListChannel(dst, dstChannel, db, dc);
        CopyInterleavedChannel(src.mBuffers[sb], sc, dst.mBuffers[db], dc);
        ++srcChannel;
        ++dstChannel;
    }
    return dstChannel < dstTotal;
}

// wordKind picks the print form: 0 means floats, 2, 3 and 4 mean hex words of that many bytes with
// the first byte most significant, their negatives the reverse order, and other values single
// bytes. The bytes 12 34 print as 1234 for 2 and as 3412 for -2.
void PrintAudioBufferList(FILE* file, const AudioBufferList* list, std::uint32_t frames, std::int32_t wordKind)
{
    std::fprintf(file, "AudioBufferList @ %p:\n", static_cast<const void*>(list));
    if (!list)
        return;
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        const korvo::AudioBuffer& b = list->mBuffers[i];
        std::fprintf(file, "  [%2d]: %2dch, %5d bytes @ %8p", static_cast<int>(i), static_cast<int>(b.channels),
                     static_cast<int>(b.byteSize), b.data);
        if (frames > 0 && b.data) {
            std::fputc(':', file);
            const std::uint64_t words = std::uint64_t(frames) * b.channels;
            const auto* bytes = static_cast<const std::uint8_t*>(b.data);
            // Never read past the buffer.
            auto fits = [&](std::uint64_t k, unsigned size) { return (k + 1) * size <= b.byteSize; };
            for (std::uint64_t k = 0; k < words; ++k) {
                switch (wordKind) {
                case 0: {
                    // This break leaves only the switch; the loop runs on, printing nothing for
                    // words that do not fit.
                    if (!fits(k, 4))
                        break;
                    float v;
                    std::memcpy(&v, bytes + 4 * k, 4);
                    std::fprintf(file, " %6.3f", static_cast<double>(v));
                    break;
                }
                case 2:
                case -2: {
                    if (!fits(k, 2))
                        break;
                    const std::uint8_t* p = bytes + 2 * k;
                    const unsigned v = wordKind == 2 ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
                    std::fprintf(file, " %04X", v);
                    break;
                }
                case 3:
                case -3: {
                    if (!fits(k, 3))
                        break;
                    const std::uint8_t* p = bytes + 3 * k;
                    const unsigned v = wordKind == 3 ? (p[0] << 16 | p[1] << 8 | p[2])
                                                     : (p[2] << 16 | p[1] << 8 | p[0]);
                    std::fprintf(file, " %06X", v);
                    break;
                }
                case 4:
                case -4: {
                    if (!fits(k, 4))
                        break;
                    const std::uint8_t* p = bytes + 4 * k;
                    const unsigned v = wordKind == 4
                                           ? (unsigned(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                           : (unsigned(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
                    std::fprintf(file, " %08X", v);
                    break;
                }
                default:
                    if (!fits(k, 1))
                        break;
                    std::fprintf(file, " %02X", bytes[k]);
                    break;
                }
            }
        }
        std::fputc('\n', file);
    }
}

// ---------------------------------------------------------------------------

OwnedBufferList::OwnedBufferList(const char* name, std::uint32_t numberBuffers, std::uint32_t channelsPerBuffer)
    : mName(name ? name : ""), mCapacityBuffers(numberBuffers), mList(CreateAudioBufferList(numberBuffers))
{
    if (!mList)
        throw std::bad_alloc();
    for (std::uint32_t i = 0; i < numberBuffers; ++i)
        mList->mBuffers[i].channels = channelsPerBuffer;
}

// The caller owns the result. Non-interleaved PCM with 2 channels gets two mono buffers; other
// formats get one buffer holding all channels.
OwnedBufferList* OwnedBufferList::Create(const char* name, const CAStreamBasicDescription& format)
{
    if (isNonInterleavedPCM(format))
        return new OwnedBufferList(name, format.mChannelsPerFrame, 1);
    return new OwnedBufferList(name, 1, format.mChannelsPerFrame);
}

OwnedBufferList::~OwnedBufferList()
{
    std::free(mMemory);
    DestroyAudioBufferList(mList);
}

// Grows the buffers to at least bytesPerBuffer, keeping their contents and zeroing the rest; it
// never shrinks them. The size of buffer 0 stands for all in the test. If the allocation throws,
// the list is unchanged.
void OwnedBufferList::Allocate(std::uint32_t bytesPerBuffer)
{
    const std::uint32_t n = mList->mNumberBuffers;
    if (n == 0 || mList->mBuffers[0].byteSize >= bytesPerBuffer)
        return;
    const std::uint32_t size = n > 1 ? roundOwned(bytesPerBuffer) : bytesPerBuffer;
    std::byte* memory = allocateZeroed(std::size_t(size) * n);
    if (!memory)
        throw std::bad_alloc();
    for (std::uint32_t i = 0; i < n; ++i) {
        korvo::AudioBuffer& b = mList->mBuffers[i];
        std::byte* part = memory + std::size_t(size) * i;
        if (b.data && b.byteSize)
            std::memcpy(part, b.data, std::min(b.byteSize, size));
        b.data = part;
        b.byteSize = size;
    }
    // Free the old block only now, because the copy above may have read from it.
    std::free(mMemory);
    mMemory = memory;
}

void OwnedBufferList::Deallocate()
{
    for (std::uint32_t i = 0; i < mList->mNumberBuffers; ++i) {
        mList->mBuffers[i].data = nullptr;
        mList->mBuffers[i].byteSize = 0;
    }
    std::free(mMemory);
    mMemory = nullptr;
}

// Copies from src into this list's memory, points dst at the copy and moves src past what was
// taken. With 4096 bytes in each source buffer and room for 1024, dst gets 1024 and src keeps
// 3072. The pointers in dst last only until this list's memory is replaced or freed.
void OwnedBufferList::CopyAndConsume(AudioBufferList* src, AudioBufferList* dst)
{
    const std::uint32_t n = std::min({mList->mNumberBuffers, src->mNumberBuffers, dst->mNumberBuffers});
    if (n == 0)
        return;
    // Never copy more than this list holds.
    const std::uint32_t bytes = std::min(src->mBuffers[0].byteSize, mList->mBuffers[0].byteSize);
    for (std::uint32_t i = 0; i < n; ++i) {
        korvo::AudioBuffer& own = mList->mBuffers[i];
        korvo::AudioBuffer& s = src->mBuffers[i];
        const std::uint32_t count = std::min(bytes, s.byteSize);
        if (count && s.data && own.data)
            std::memcpy(own.data, s.data, count);
        dst->mBuffers[i].data = own.data;
        dst->mBuffers[i].byteSize = count;
        dst->mBuffers[i].channels = own.channels;
    }
    // If src is dst, its entries now describe the copy in this list and must not be advanced.
    if (src != dst) {
        for (std::uint32_t i = 0; i < n; ++i) {
            korvo::AudioBuffer& s = src->mBuffers[i];
            const std::uint32_t count = std::min(bytes, s.byteSize);
            if (s.data)
                s.data = static_cast<std::byte*>(s.data) + count;
            s.byteSize -= count;
        }
    }
}

// Does nothing, and reports nothing, unless all three lists have the same number of buffers.
void OwnedBufferList::CopyAndConsumeGrowing(std::uint32_t bytes, AudioBufferList* src, AudioBufferList* dst)
{
    const std::uint32_t n = mList->mNumberBuffers;
    if (src->mNumberBuffers != n || dst->mNumberBuffers != n)
        return;
    if (n > 0 && mList->mBuffers[0].byteSize < bytes) {
        Deallocate(); // the contents need not be kept
        Allocate(bytes);
    }
    CopyAndConsume(src, dst);
}

// Borrows the source's pointers without copying samples, so that memory must outlive its use here.
// Each buffer is given the size passed in, not its source size. Buffers past the capacity fixed at
// construction are dropped.
void OwnedBufferList::PointAtBuffer(const AudioBufferList& source, std::uint32_t bytes)
{
    const std::uint32_t n = std::min(source.mNumberBuffers, mCapacityBuffers);
    mList->mNumberBuffers = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        mList->mBuffers[i].channels = source.mBuffers[i].channels;
        mList->mBuffers[i].byteSize = bytes;
        mList->mBuffers[i].data = source.mBuffers[i].data;
    }
}

// Like PointAtBuffer, but each buffer keeps the source's own size.
void OwnedBufferList::CopyListFrom(const AudioBufferList& source)
{
    const std::uint32_t n = std::min(source.mNumberBuffers, mCapacityBuffers);
    mList->mNumberBuffers = n;
    for (std::uint32_t i = 0; i < n; ++i)
        mList->mBuffers[i] = source.mBuffers[i];
}

// ---------------------------------------------------------------------------

AUOutputBufferList::AUOutputBufferList(const CAStreamBasicDescription& format, std::uint32_t frames)
    : mFormat(format), mNumberBuffers(isNonInterleavedPCM(format) ? format.mChannelsPerFrame : 1),
      mAllocatedFrames(frames)
{
    mList = CreateAudioBufferList(mNumberBuffers);
    if (!mList)
        throw std::bad_alloc();
}

AUOutputBufferList::~AUOutputBufferList()
{
    std::free(mMemory);
    DestroyAudioBufferList(mList);
}

// Keeps a block that is already large enough; 0 frames frees it. Old samples are not carried over
// to a new block, and mList still holds the former pointers, so call Prepare before using the list
// again.
void AUOutputBufferList::Allocate(std::uint32_t frames)
{
    if (frames == 0) {
        std::free(mMemory);
        mMemory = nullptr;
        mAllocatedBytes = 0;
        mAllocatedFrames = 0;
        return;
    }
    const std::uint64_t needed = std::uint64_t(frames) * mFormat.mBytesPerFrame;
    // The cap leaves room for roundOutput to add its bytes without overflowing 32 bits.
    if (needed > 0xFFFF0000u)
        throw std::bad_alloc();
    if (needed <= mAllocatedBytes)
        return;
    std::uint32_t size = static_cast<std::uint32_t>(needed);
    // Two buffers of 512 frames at 4 bytes need 2048 bytes each; rounding gives 2064, so the
    // second starts at offset 2064.
    if (mNumberBuffers > 1)
        size = roundOutput(size);
    std::byte* memory = allocateZeroed(std::size_t(size) * std::max(mNumberBuffers, 1u));
    if (!memory)
        throw std::bad_alloc();
    std::free(mMemory);
    mMemory = memory;
    mAllocatedBytes = size;
    mAllocatedFrames = frames;
}

// Rewrites every entry of mList for the given number of frames. Without memory, or when told not
// to use it, data is null but byteSize still gives the size needed. Too many frames throw a status
// value, not a standard exception.
void AUOutputBufferList::Prepare(std::uint32_t frames, bool withoutMemory)
{
    const std::uint32_t channelsPerBuffer = isNonInterleavedPCM(mFormat) ? 1 : mFormat.mChannelsPerFrame;
    const std::uint64_t bytes = std::uint64_t(frames) * mFormat.mBytesPerFrame;
    mList->mNumberBuffers = mNumberBuffers;
    if (!mMemory || withoutMemory) {
        if (bytes > 0xFFFFFFFFu)
            throw korvo::status::tooManyFramesToProcess;
        for (std::uint32_t i = 0; i < mNumberBuffers; ++i) {
            mList->mBuffers[i].channels = channelsPerBuffer;
            mList->mBuffers[i].data = nullptr;
            mList->mBuffers[i].byteSize = static_cast<std::uint32_t>(bytes);
        }
        return;
    }
    if (bytes > mAllocatedBytes)
        throw korvo::status::tooManyFramesToProcess;
    for (std::uint32_t i = 0; i < mNumberBuffers; ++i) {
        mList->mBuffers[i].channels = channelsPerBuffer;
        // Buffers start mAllocatedBytes apart, while byteSize covers just the frames asked for.
        mList->mBuffers[i].data = mMemory + std::size_t(mAllocatedBytes) * i;
        mList->mBuffers[i].byteSize = static_cast<std::uint32_t>(bytes);
    }
}
