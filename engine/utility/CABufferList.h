#pragma once
// Owners of an audio buffer list with its sample memory, and free functions on
// plain buffer lists.
//
// An AudioBufferList is one block: the buffer count, then that many buffers
// (channels, byte size, data pointer). A list of n buffers takes 8 + 16 x n bytes.

#include "engine/utility/CAStreamBasicDescription.h"
#include "platform/core/AudioTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

struct AudioBufferList {
    std::uint32_t mNumberBuffers;
    korvo::AudioBuffer mBuffers[1]; // really mNumberBuffers entries
};
static_assert(offsetof(AudioBufferList, mBuffers) == 8 && sizeof(korvo::AudioBuffer) == 16);

// The list as the non-owning view that units render into.
inline korvo::BufferList AsBufferList(AudioBufferList& list) { return {list.mNumberBuffers, list.mBuffers}; }

// 8 + 16 x n
std::size_t AudioBufferListSize(std::uint32_t numberBuffers);
// A zero-filled list of n buffers with its count set (null when memory is short);
// release it with DestroyAudioBufferList.
AudioBufferList* CreateAudioBufferList(std::uint32_t numberBuffers);
void DestroyAudioBufferList(AudioBufferList* list);

std::uint32_t CountBufferListChannels(const AudioBufferList& list);
// Finds the buffer holding `channel` and its channel within that buffer; false
// when the channel lies beyond the list.
bool LocateBufferListChannel(const AudioBufferList& list, std::uint32_t channel, std::uint32_t& buffer,
                             std::uint32_t& channelInBuffer);
void ZeroBufferList(AudioBufferList& list);
// Copies the 32-bit samples of one channel of an interleaved buffer into one
// channel of another, for as many frames as the destination holds (bounded by
// the frames the source holds).
void CopyInterleavedChannel(const korvo::AudioBuffer& src, std::uint32_t srcChannel, korvo::AudioBuffer& dst,
                            std::uint32_t dstChannel);
// Adds the float samples of every source buffer into the matching destination buffer.
void MixBufferList(const AudioBufferList& src, AudioBufferList& dst);
bool BufferListHasSignal(const AudioBufferList& list);
// Copies channels from srcChannel on into dstChannel on while both lists have
// channels left; true when destination channels remain.
bool CopyBufferListChannels(const AudioBufferList& src, std::uint32_t srcChannel, AudioBufferList& dst,
                            std::uint32_t dstChannel);
// wordKind: 0 float, 2/-2 16-bit (byte-swapped / as stored), 3/-3 24-bit (most
// significant byte first / last), 4/-4 32-bit, anything else bytes.
void PrintAudioBufferList(FILE* file, const AudioBufferList* list, std::uint32_t frames, std::int32_t wordKind);

// A buffer list of a format's shape together with its sample memory: one buffer
// per channel for non-interleaved linear PCM, else one buffer carrying every
// channel. Each buffer's byte size is also its allocated size.
class OwnedBufferList {
public:
    // A list of the format's shape without sample memory (sizes 0, data null).
    static OwnedBufferList* Create(const char* name, const CAStreamBasicDescription& format);
    static std::unique_ptr<OwnedBufferList> Make(const char* name, const CAStreamBasicDescription& format)
    {
        return std::unique_ptr<OwnedBufferList>(Create(name, format));
    }
    ~OwnedBufferList();
    OwnedBufferList(const OwnedBufferList&) = delete;
    OwnedBufferList& operator=(const OwnedBufferList&) = delete;

    // Grows every buffer to at least `bytesPerBuffer`, keeping the contents; with
    // more than one buffer each size is rounded to an odd multiple of 16 bytes.
    // Nothing happens when the buffers are already large enough.
    void Allocate(std::uint32_t bytesPerBuffer);
    void Deallocate();

    // Copies each source buffer into this list's buffer (at most this buffer's
    // size), points `dst`'s buffers at the copies, and, when src and dst are
    // different lists, advances every source buffer past the copied bytes.
    void CopyAndConsume(AudioBufferList* src, AudioBufferList* dst);
    // As CopyAndConsume after growing this list's buffers to `bytes` when they are
    // smaller; nothing unless all three lists have the same number of buffers.
    void CopyAndConsumeGrowing(std::uint32_t bytes, AudioBufferList* src, AudioBufferList* dst);

    AudioBufferList& GetList() { return *mList; }
    const AudioBufferList& GetList() const { return *mList; }
    std::uint32_t GetNumberBuffers() const { return mList->mNumberBuffers; }
    const char* GetName() const { return mName; }

    // Points this list's buffers at the source's data with the source's channel
    // counts and the given byte size (no copy).
    void PointAtBuffer(const AudioBufferList& source, std::uint32_t bytes);
    // Copies the source's buffer records (count and per buffer channels, size and
    // data pointer); the source must not have more buffers than this list.
    void CopyListFrom(const AudioBufferList& source);

private:
    OwnedBufferList(const char* name, std::uint32_t numberBuffers, std::uint32_t channelsPerBuffer);

    const char* mName;
    std::byte* mMemory = nullptr;
    std::uint32_t mCapacityBuffers;
    AudioBufferList* mList;
};

// A buffer list for pulling audio out of a unit, optionally with its own memory.
class AUOutputBufferList {
public:
    // Sizes the list for the format; allocates no sample memory.
    AUOutputBufferList(const CAStreamBasicDescription& format, std::uint32_t frames);
    ~AUOutputBufferList();
    AUOutputBufferList(const AUOutputBufferList&) = delete;
    AUOutputBufferList& operator=(const AUOutputBufferList&) = delete;

    // 0 frees the memory; otherwise grows the memory to hold `frames` frames per
    // buffer (contents not kept).
    void Allocate(std::uint32_t frames);
    // Prepares the list for `frames` frames. Without memory, or when asked, every
    // buffer gets null data (the unit renders into its own buffers); otherwise the
    // buffers point into this list's memory. Throws -10874 (as an integer) when the
    // memory is too small.
    void Prepare(std::uint32_t frames, bool withoutMemory = false);

    AudioBufferList* GetBufferList() { return mList; }
    const CAStreamBasicDescription& GetFormat() const { return mFormat; }
    std::uint32_t GetNumberBuffers() const { return mNumberBuffers; }
    std::uint32_t GetAllocatedBytesPerBuffer() const { return mAllocatedBytes; }
    std::uint32_t GetAllocatedFrames() const { return mAllocatedFrames; }

private:
    CAStreamBasicDescription mFormat;
    std::byte* mMemory = nullptr;
    AudioBufferList* mList = nullptr;
    std::uint32_t mNumberBuffers = 0;
    std::uint32_t mAllocatedBytes = 0;
    std::uint32_t mAllocatedFrames = 0;
};
