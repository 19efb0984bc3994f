/*
 * Builds and replaces variable-length channel layout blocks, each held by a reference-counted
 * holder that frees its block when it is destroyed. Constructors and setters finish a new holder
 * first, then ReplaceHolder swaps it in and lets go of the old one, so a failed allocation leaves
 * the previous layout in place. The static functions work on raw blocks, and the class uses them
 * for counting, comparing, printing and filling its own block.
 */
#include "engine/utility/CAAudioChannelLayout.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

using korvo::ChannelLayout;

namespace {

// Blocks are allocated at least as large as the ChannelLayout record itself, so
// that the record's type is never larger than its storage; the recorded byte
// size stays the block's real size.
void* AllocateBlock(std::size_t size)
{
    // The zero fill matters: SetWithTag writes only the tag and relies on bitmap and count being
    // 0, and LayoutsEqual compares raw bytes, so leftover memory would make equal layouts differ.
    return std::calloc(1, std::max(size, sizeof(ChannelLayout)));
}

// Byte size of a block with its descriptions, for example 12 + 2 * 20 = 52 for two of them. The
// sum is checked before it is narrowed to 32 bits; a wrapped size would give a block too small for
// the descriptions written into it.
std::uint32_t BlockSize(std::uint32_t descriptions)
{
    const std::size_t size = ChannelLayout::sizeFor(descriptions);
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("channel layout too large");
    return std::uint32_t(size);
}

// The alternative standard layouts of five to seven channels.
constexpr korvo::ChannelLayoutTag kFiveChannelAlternative = korvo::layoutTag::surround5_0;
constexpr korvo::ChannelLayoutTag kSixChannelAlternative = korvo::layoutTag::surround6_0;
constexpr korvo::ChannelLayoutTag kSevenChannel = korvo::layoutTag::surround7_0;

} // namespace

// ---------------------------------------------------------------------------
// ACLRefCounter

CAAudioChannelLayout::ACLRefCounter::ACLRefCounter(std::uint32_t size)
{
    // A smaller request, even 0, still gets the full header, so tag, bitmap and description count
    // can be accessed in any block made here.
    const std::uint32_t blockSize = std::max<std::uint32_t>(size, ChannelLayout::headerSize);
    mLayout = static_cast<ChannelLayout*>(AllocateBlock(blockSize));
    if (!mLayout)
        throw std::bad_alloc();
    mSize = blockSize;
}

CAAudioChannelLayout::ACLRefCounter::~ACLRefCounter()
{
    // Matches the calloc in AllocateBlock. The empty holder has a null pointer, which free
    // ignores.
    std::free(mLayout);
}

// ---------------------------------------------------------------------------
// CAAudioChannelLayout

CAAudioChannelLayout::CAAudioChannelLayout()
    : mLayoutHolder(new ACLRefCounter(ChannelLayout::headerSize))
{
}

CAAudioChannelLayout::CAAudioChannelLayout(korvo::ChannelLayoutTag tag)
    : mLayoutHolder(new ACLRefCounter(ChannelLayout::headerSize))
{
    mLayoutHolder->GetLayout()->tag = tag;
}

// Picks a tag by channel count; `alternative` makes a difference only for 2, 4, 5 and 6 channels.
// The block has room for one description per channel even when a standard tag is chosen, and those
// descriptions then stay zero-filled.
CAAudioChannelLayout::CAAudioChannelLayout(std::uint32_t numberChannels, bool alternative)
    : mLayoutHolder(new ACLRefCounter(BlockSize(numberChannels)))
{
    namespace tag = korvo::layoutTag;
    ChannelLayout* layout = mLayoutHolder->GetLayout();
    layout->descriptionCount = numberChannels;
    switch (numberChannels) {
    case 1: layout->tag = tag::mono; break;
    case 2: layout->tag = alternative ? tag::binaural : tag::stereo; break;
    case 4: layout->tag = alternative ? tag::ambisonicBFormat : tag::quadraphonic; break;
    case 5: layout->tag = alternative ? kFiveChannelAlternative : tag::pentagonal; break;
    case 6: layout->tag = alternative ? kSixChannelAlternative : tag::hexagonal; break;
    case 7: layout->tag = kSevenChannel; break;
    case 8: layout->tag = tag::octagonal; break;
    // Reached for 0, 3 and anything above 8. Three channels, for example, give three descriptions
    // of the unknown label, and CountChannels then takes the 3 from the description count.
    default: FillUnknownDescriptions(layout, numberChannels); break;
    }
}

// Starts with an empty holder because SetLayout compares against the current holder and releases
// it.
CAAudioChannelLayout::CAAudioChannelLayout(const ChannelLayout* layout)
    : mLayoutHolder(new ACLRefCounter())
{
    SetLayout(layout);
}

CAAudioChannelLayout::CAAudioChannelLayout(const CAAudioChannelLayout& other)
    : mLayoutHolder(other.mLayoutHolder)
{
    mLayoutHolder->Retain();
}

CAAudioChannelLayout& CAAudioChannelLayout::operator=(const CAAudioChannelLayout& other)
{
    if (mLayoutHolder != other.mLayoutHolder) {
        // ReplaceHolder takes over a reference without adding one, so this object's share has to
        // be retained first.
        other.mLayoutHolder->Retain();
        ReplaceHolder(other.mLayoutHolder);
    }
    return *this;
}

CAAudioChannelLayout::~CAAudioChannelLayout()
{
    mLayoutHolder->Release();
}

// Takes over the caller's reference to `holder`. The member is switched before the release, so it
// never points at a holder that has just been destroyed.
void CAAudioChannelLayout::ReplaceHolder(ACLRefCounter* holder)
{
    ACLRefCounter* old = mLayoutHolder;
    mLayoutHolder = holder;
    old->Release();
}

void CAAudioChannelLayout::SetWithTag(korvo::ChannelLayoutTag tag)
{
    auto* holder = new ACLRefCounter(ChannelLayout::headerSize);
    holder->GetLayout()->tag = tag;
    ReplaceHolder(holder);
}

void CAAudioChannelLayout::SetLayout(const ChannelLayout* layout)
{
    // The layout is already this object's own block, so there is nothing to copy.
    if (layout && layout == mLayoutHolder->GetLayout())
        return;
    // The new holder is complete before the old one is let go, so a layout that
    // lives in the old block is still readable while it is copied.
    ACLRefCounter* holder;
    if (layout) {
        // The size follows from the description count alone, whatever the tag says, so the source
        // must really have that many descriptions behind its header.
        const std::uint32_t size = BlockSize(layout->descriptionCount);
        holder = new ACLRefCounter(size);
        std::memcpy(static_cast<void*>(holder->GetLayout()), layout, size);
    } else {
        holder = new ACLRefCounter();
    }
    ReplaceHolder(holder);
}

bool CAAudioChannelLayout::operator==(const CAAudioChannelLayout& other) const
{
    // Copies that share a holder are equal without looking at the bytes; two separate empty
    // holders are equal through the null case of LayoutsEqual.
    return mLayoutHolder == other.mLayoutHolder || LayoutsEqual(GetLayout(), other.GetLayout());
}

std::uint32_t CAAudioChannelLayout::GetNumberChannels() const
{
    const ChannelLayout* layout = GetLayout();
    return layout ? CountChannels(*layout) : 0;
}

void CAAudioChannelLayout::Print(FILE* file) const
{
    PrintLayout(file, GetLayout());
}

// The tag decides where the count comes from: the descriptions, the set bits of the bitmap (0x3F
// gives 6), or the tag itself. With a standard tag the description count is ignored.
std::uint32_t CAAudioChannelLayout::CountChannels(const ChannelLayout& layout)
{
    if (layout.tag == korvo::layoutTag::useChannelDescriptions)
        return layout.descriptionCount;
    if (layout.tag == korvo::layoutTag::useChannelBitmap)
        return std::uint32_t(std::popcount(layout.bitmap));
    return korvo::layoutTag::channelCountOf(layout.tag);
}

bool CAAudioChannelLayout::LayoutsEqual(const ChannelLayout* a, const ChannelLayout* b)
{
    if (!a || !b)
        return a == b;
    // Equal counts mean equal block sizes, which keeps the comparison below inside both blocks.
    // Since bytes are compared, coordinates of 0.0 and -0.0 count as different.
    if (a->descriptionCount != b->descriptionCount)
        return false;
    return std::memcmp(a, b, ChannelLayout::sizeFor(a->descriptionCount)) == 0;
}

void CAAudioChannelLayout::PrintLayout(FILE* file, const ChannelLayout* layout)
{
    if (!layout) {
        std::fprintf(file, "\tNULL layout\n");
        return;
    }
    std::fprintf(file, "\tTag=0x%X, ", unsigned(layout->tag));
    // A bitmap layout is fully described by its bits, so no descriptions are listed.
    if (layout->tag == korvo::layoutTag::useChannelBitmap) {
        std::fprintf(file, "Using Bitmap:0x%X\n", unsigned(layout->bitmap));
        return;
    }
    std::fprintf(file, "Num Chan Descs=%d\n", int(layout->descriptionCount));
    for (const korvo::ChannelDescription& desc : layout->descriptionSpan()) {
        std::fprintf(file, "\t\tLabel=%d, Flags=0x%X, ", int(desc.label), unsigned(desc.flags));
        std::fprintf(file, "[az=%f,el=%f,dist=%f]\n", double(desc.coordinates[0]), double(desc.coordinates[1]),
                     double(desc.coordinates[2]));
    }
}

ChannelLayout* CAAudioChannelLayout::CreateLayout(std::uint32_t numberDescriptions)
{
    // The caller owns this block; it belongs to no holder and is not reference-counted.
    auto* layout = static_cast<ChannelLayout*>(AllocateBlock(ChannelLayout::sizeFor(numberDescriptions)));
    if (layout)
        FillUnknownDescriptions(layout, numberDescriptions);
    return layout;
}

void CAAudioChannelLayout::DestroyLayout(ChannelLayout* layout)
{
    std::free(layout);
}

void CAAudioChannelLayout::FillUnknownDescriptions(ChannelLayout* layout, std::uint32_t numberDescriptions)
{
    layout->tag = korvo::layoutTag::useChannelDescriptions;
    layout->bitmap = 0;
    // The count must be set before the loop, because descriptionSpan takes its length from it.
    layout->descriptionCount = numberDescriptions;
    for (korvo::ChannelDescription& desc : layout->descriptionSpan()) {
        desc.label = korvo::channelLabel::unknown;
        desc.flags = 0;
        desc.coordinates[0] = desc.coordinates[1] = desc.coordinates[2] = 0;
    }
}
