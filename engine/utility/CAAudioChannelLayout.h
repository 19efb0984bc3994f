#pragma once
// A cheap-to-copy value holding one channel layout block (korvo::ChannelLayout:
// tag, bitmap, description count, then 20-byte descriptions). Copies share one
// reference-counted holder; every change makes a new holder, so shared copies
// never see each other's changes and a holder's block is never modified once it
// is shared (copies may live on different threads).

#include "engine/utility/CAReferenceCounted.h"
#include "platform/core/AudioTypes.h"

#include <cstdint>
#include <cstdio>

class CAAudioChannelLayout {
public:
    // The shared, immutable holder of one layout block.
    class ACLRefCounter : public CAReferenceCounted {
    public:
        // The empty holder: no layout, size 0.
        ACLRefCounter() = default;
        // A zero-filled block of max(size, 12) bytes.
        explicit ACLRefCounter(std::uint32_t size);

        korvo::ChannelLayout* GetLayout() const { return mLayout; }
        std::uint32_t GetSize() const { return mSize; }

    private:
        ~ACLRefCounter() override;

        korvo::ChannelLayout* mLayout = nullptr;
        std::uint32_t mSize = 0;
    };

    // Tag 0, no descriptions (a 12-byte block).
    CAAudioChannelLayout();
    explicit CAAudioChannelLayout(korvo::ChannelLayoutTag tag);
    // The standard layout for a channel count (mono, stereo or binaural, quad or
    // B-format, ...); counts without a standard layout get tag 0 and that many
    // descriptions of the unknown label.
    CAAudioChannelLayout(std::uint32_t numberChannels, bool alternative);
    // A copy of the block, or the empty holder for null.
    explicit CAAudioChannelLayout(const korvo::ChannelLayout* layout);
    CAAudioChannelLayout(const CAAudioChannelLayout& other);
    CAAudioChannelLayout& operator=(const CAAudioChannelLayout& other);
    ~CAAudioChannelLayout();

    void SetWithTag(korvo::ChannelLayoutTag tag);
    void SetLayout(const korvo::ChannelLayout* layout);

    bool operator==(const CAAudioChannelLayout& other) const;
    std::uint32_t GetNumberChannels() const;
    void Print(FILE* file) const;

    // The stored block (null in an empty holder) and its byte size, for handing
    // the layout to a unit or a file.
    const korvo::ChannelLayout* GetLayout() const { return mLayoutHolder->GetLayout(); }
    std::uint32_t GetSize() const { return mLayoutHolder->GetSize(); }

    // Functions on raw layout blocks.
    static std::uint32_t CountChannels(const korvo::ChannelLayout& layout);
    // Same description count and equal bytes over the whole block; two null
    // layouts are equal, a null and a non-null one are not.
    static bool LayoutsEqual(const korvo::ChannelLayout* a, const korvo::ChannelLayout* b);
    static void PrintLayout(FILE* file, const korvo::ChannelLayout* layout);
    // A new block of n unknown-label descriptions (free with DestroyLayout); null
    // when memory is short.
    static korvo::ChannelLayout* CreateLayout(std::uint32_t numberDescriptions);
    static void DestroyLayout(korvo::ChannelLayout* layout);
    // Tag 0, bitmap 0, count n and n descriptions of the unknown label; the block
    // must hold n descriptions.
    static void FillUnknownDescriptions(korvo::ChannelLayout* layout, std::uint32_t numberDescriptions);

private:
    void ReplaceHolder(ACLRefCounter* holder);

    ACLRefCounter* mLayoutHolder;
};
