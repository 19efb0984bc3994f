/*
 * Checks how a channel layout block is built, counted, compared, copied and printed, along with
 * the reference counter that deletes its own object. Raw blocks come from CreateLayout through
 * MakeRaw, and RawLayout hands them back to DestroyLayout. Tests change such a block directly,
 * pass it to a CAAudioChannelLayout and read the result through GetLayout, GetSize and
 * GetNumberChannels. Two empty states are kept apart: a holder given null has no block at all,
 * while a default one compares unequal to it although both report zero channels.
 */
#include "engine/utility/CAAudioChannelLayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvo::ChannelLayout;
// All bits set, which PrintLayout writes as the signed value -1.
constexpr std::uint32_t kUnknownLabel = 0xFFFFFFFFu;

// Pairs CreateLayout with DestroyLayout, so a failed assertion that leaves a test early still
// frees the block with the matching function.
struct LayoutDeleter {
    void operator()(ChannelLayout* p) const { CAAudioChannelLayout::DestroyLayout(p); }
};
using RawLayout = std::unique_ptr<ChannelLayout, LayoutDeleter>;

RawLayout MakeRaw(std::uint32_t descriptions)
{
    return RawLayout(CAAudioChannelLayout::CreateLayout(descriptions));
}

std::string Printed(const ChannelLayout* layout)
{
    char* text = nullptr;
    std::size_t size = 0;
    // Text and size are final only after fclose, so the string is built after it. The buffer comes
    // from malloc and must go to free once copied.
    FILE* f = open_memstream(&text, &size);
    CAAudioChannelLayout::PrintLayout(f, layout);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

TEST(CAReferenceCounted, DeletesItselfOnTheLastRelease)
{
    struct Counted : CAReferenceCounted {
        explicit Counted(bool& deleted) : mDeleted(deleted) {}
        ~Counted() override { mDeleted = true; }
        bool& mDeleted;
    };
    bool deleted = false;
    // A new object starts with one reference: Retain makes two, the first Release leaves one, and
    // the second reaches zero and deletes it. It must be on the heap for that, and the test writes
    // no delete of its own.
    auto* object = new Counted(deleted);
    object->Retain();
    object->Release();
    EXPECT_FALSE(deleted);
    object->Release();
    EXPECT_TRUE(deleted);
}

TEST(CAAudioChannelLayout, ChannelCountFromTagBitmapOrDescriptions)
{
    RawLayout fiveDescriptions = MakeRaw(5);
    RawLayout bitmap = MakeRaw(0);
    bitmap->tag = korvo::layoutTag::useChannelBitmap;
    // Six bits are set, one per channel, so the count is 6.
    bitmap->bitmap = 0x3F;

    struct Case {
        const char* name;
        CAAudioChannelLayout layout;
        std::uint32_t channels;
    };
    const std::vector<Case> cases = {
        {"stereo tag", CAAudioChannelLayout(korvo::layoutTag::stereo), 2},
        {"bitmap 0x3F", CAAudioChannelLayout(bitmap.get()), 6},
        {"five descriptions", CAAudioChannelLayout(fiveDescriptions.get()), 5},
        {"default", CAAudioChannelLayout(), 0},
        {"empty holder", CAAudioChannelLayout(static_cast<const ChannelLayout*>(nullptr)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layout.GetNumberChannels(), c.channels);
    }
}

TEST(CAAudioChannelLayout, StandardLayoutForEachChannelCount)
{
    struct Case {
        std::uint32_t channels;
        std::uint32_t tag;
        std::uint32_t alternativeTag;
    };
    // The low 16 bits of a tag hold its channel count, as in 0x6D0005 for five. The counts listed
    // with tag 0 get no standard layout, so their channel number can come only from the
    // descriptions.
    const std::vector<Case> cases = {
        {0, 0, 0},
        {1, 0x640001, 0x640001},
        {2, 0x650002, 0x6A0002},
        {3, 0, 0},
        {4, 0x6C0004, 0x6B0004},
        {5, 0x6D0005, 0x760005},
        {6, 0x6E0006, 0x8B0006},
        {7, 0x8C0007, 0x8C0007},
        {8, 0x6F0008, 0x6F0008},
        {9, 0, 0},
        {16, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool alternative : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.channels << " channels, alternative " << alternative);
            const CAAudioChannelLayout layout(c.channels, alternative);
            const ChannelLayout* raw = layout.GetLayout();
            ASSERT_NE(raw, nullptr);
            EXPECT_EQ(raw->tag, alternative ? c.alternativeTag : c.tag);
            EXPECT_EQ(raw->bitmap, 0u);
            EXPECT_EQ(raw->descriptionCount, c.channels);
            // The header is three 32-bit fields, 12 bytes, and a description is label, flags and
            // three floats, 20 bytes: six channels give 132.
            EXPECT_EQ(layout.GetSize(), 12u + 20u * c.channels);
            EXPECT_EQ(layout.GetNumberChannels(), c.channels);
            // Tagged layouts keep zeroed descriptions; the others name every channel unknown.
            const std::uint32_t label = raw->tag == 0 ? kUnknownLabel : 0;
            for (const korvo::ChannelDescription& d : raw->descriptionSpan()) {
                EXPECT_EQ(d.label, label);
                EXPECT_EQ(d.flags, 0u);
            }
        }
    }
}

TEST(CAAudioChannelLayout, EqualityIsBytewiseOverTheWholeBlock)
{
    const CAAudioChannelLayout stereoA(korvo::layoutTag::stereo);
    const CAAudioChannelLayout stereoB(korvo::layoutTag::stereo);
    EXPECT_TRUE(stereoA == stereoB);

    CAAudioChannelLayout byTag;
    byTag.SetWithTag(korvo::layoutTag::stereo);
    const CAAudioChannelLayout byCount(2, false); // carries two zeroed descriptions
    // Both report two channels, but the second block carries 40 more bytes of descriptions, so
    // layouts that mean the same can still compare unequal.
    EXPECT_EQ(byCount.GetNumberChannels(), byTag.GetNumberChannels());
    EXPECT_FALSE(byCount == byTag);

    RawLayout left = MakeRaw(2);
    RawLayout right = MakeRaw(2);
    // The last float of the last description is the final four bytes of the block, so a comparison
    // that stopped early would miss it.
    right->descriptions[1].coordinates[2] = 1.0f;
    EXPECT_FALSE(CAAudioChannelLayout(left.get()) == CAAudioChannelLayout(right.get()));
    right->descriptions[1].coordinates[2] = 0.0f;
    EXPECT_TRUE(CAAudioChannelLayout(left.get()) == CAAudioChannelLayout(right.get()));

    const CAAudioChannelLayout empty(static_cast<const ChannelLayout*>(nullptr));
    EXPECT_TRUE(empty == CAAudioChannelLayout(static_cast<const ChannelLayout*>(nullptr)));
    EXPECT_FALSE(empty == CAAudioChannelLayout());
    EXPECT_TRUE(CAAudioChannelLayout::LayoutsEqual(nullptr, nullptr));
    EXPECT_FALSE(CAAudioChannelLayout::LayoutsEqual(left.get(), nullptr));
}

TEST(CAAudioChannelLayout, CopiesShareTheHolderUntilOneChanges)
{
    CAAudioChannelLayout original(6, false);
    CAAudioChannelLayout copy(original);
    EXPECT_EQ(copy.GetLayout(), original.GetLayout());

    CAAudioChannelLayout assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetLayout(), original.GetLayout());

    // Each change must detach its own object from the shared holder; writing in place would turn
    // original into mono as well.
    copy.SetWithTag(korvo::layoutTag::mono);
    assigned.SetLayout(nullptr);
    EXPECT_EQ(original.GetNumberChannels(), 6u);
    EXPECT_EQ(original.GetLayout()->tag, korvo::layoutTag::hexagonal);
    EXPECT_EQ(copy.GetNumberChannels(), 1u);
    EXPECT_EQ(assigned.GetNumberChannels(), 0u);
}

TEST(CAAudioChannelLayout, SelfAssignmentAndSettingTheStoredLayoutChangeNothing)
{
    // Three channels get tag 0, so the count depends on the descriptions and a lost block would
    // show up in the checks below.
    CAAudioChannelLayout layout(3, false);
    const ChannelLayout* stored = layout.GetLayout();
    CAAudioChannelLayout& alias = layout;
    layout = alias;
    EXPECT_EQ(layout.GetLayout(), stored);
    // The argument points at the layout's own block: releasing that block before looking at the
    // argument would leave it dangling.
    layout.SetLayout(layout.GetLayout());
    EXPECT_EQ(layout.GetLayout(), stored);
    EXPECT_EQ(layout.GetNumberChannels(), 3u);
    EXPECT_EQ(layout.GetLayout()->descriptions[2].label, kUnknownLabel);
}

TEST(CAAudioChannelLayout, SetLayoutCopiesTheBlockOrEmptiesTheHolder)
{
    RawLayout raw = MakeRaw(3);
    raw->descriptions[0].label = korvo::channelLabel::left;
    raw->descriptions[2].coordinates[0] = -30.0f;

    CAAudioChannelLayout layout;
    layout.SetLayout(raw.get());
    EXPECT_NE(layout.GetLayout(), raw.get());
    EXPECT_EQ(layout.GetSize(), 72u);
    raw->descriptions[0].label = korvo::channelLabel::right; // the copy is independent
    EXPECT_EQ(layout.GetLayout()->descriptions[0].label, korvo::channelLabel::left);
    EXPECT_EQ(layout.GetLayout()->descriptions[2].coordinates[0], -30.0f);

    // A layout taken from a copy that shares the holder is copied safely.
    CAAudioChannelLayout sharer(layout);
    layout.SetLayout(sharer.GetLayout());
    // The pointer passed is the one already stored, so nothing is replaced and both objects still
    // share the holder.
    EXPECT_EQ(layout.GetLayout(), sharer.GetLayout());
    CAAudioChannelLayout other;
    other.SetLayout(sharer.GetLayout());
    EXPECT_TRUE(other == sharer);

    layout.SetLayout(nullptr);
    EXPECT_EQ(layout.GetLayout(), nullptr);
    EXPECT_EQ(layout.GetSize(), 0u);
    EXPECT_EQ(layout.GetNumberChannels(), 0u);
}

TEST(CAAudioChannelLayout, CreateAndFillUnknownDescriptions)
{
    for (std::uint32_t n : {0u, 1u, 4u}) {
        SCOPED_TRACE(n);
        RawLayout raw = MakeRaw(n);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->tag, 0u);
        EXPECT_EQ(raw->bitmap, 0u);
        EXPECT_EQ(raw->descriptionCount, n);
        for (const korvo::ChannelDescription& d : raw->descriptionSpan()) {
            EXPECT_EQ(d.label, kUnknownLabel);
            EXPECT_EQ(d.flags, 0u);
            EXPECT_EQ(d.coordinates[1], 0.0f);
        }
    }

    // Tag, bitmap, flags and a coordinate are all changed first, so the bytewise comparison with a
    // fresh block fails if the fill leaves one of them behind.
    RawLayout raw = MakeRaw(2);
    raw->tag = korvo::layoutTag::stereo;
    raw->bitmap = 3;
    raw->descriptions[1].flags = 7;
    raw->descriptions[1].coordinates[0] = 5.0f;
    CAAudioChannelLayout::FillUnknownDescriptions(raw.get(), 2);
    EXPECT_TRUE(CAAudioChannelLayout::LayoutsEqual(raw.get(), MakeRaw(2).get()));
}

TEST(CAAudioChannelLayout, PrintTexts)
{
    RawLayout bitmap = MakeRaw(0);
    bitmap->tag = korvo::layoutTag::useChannelBitmap;
    bitmap->bitmap = 0x3F;
    RawLayout described = MakeRaw(2);
    described->descriptions[0] = {korvo::channelLabel::left, korvo::channelFlags::sphericalCoordinates,
                                  {-30.0f, 0.0f, 1.0f}};

    EXPECT_EQ(Printed(nullptr), "\tNULL layout\n");
    EXPECT_EQ(Printed(bitmap.get()), "\tTag=0x10000, Using Bitmap:0x3F\n");
    // The temporary owns the block until the full expression ends, so the pointer stays valid
    // while Printed runs.
    EXPECT_EQ(Printed(CAAudioChannelLayout(korvo::layoutTag::stereo).GetLayout()),
              "\tTag=0x650002, Num Chan Descs=0\n");
    EXPECT_EQ(Printed(described.get()), "\tTag=0x0, Num Chan Descs=2\n"
                                        "\t\tLabel=1, Flags=0x2, [az=-30.000000,el=0.000000,dist=1.000000]\n"
                                        "\t\tLabel=-1, Flags=0x0, [az=0.000000,el=0.000000,dist=0.000000]\n");

    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    CAAudioChannelLayout(static_cast<const ChannelLayout*>(nullptr)).Print(f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, size), "\tNULL layout\n");
    std::free(text);
}

} // namespace
