#include "platform/audiounit/ChannelLayouts.h"

namespace korvo::au::layouts {

std::uint32_t channelCount(const ChannelLayout& layout)
{
    if (layout.tag == layoutTag::useChannelDescriptions)
        return layout.descriptionCount;
    if (layout.tag == layoutTag::useChannelBitmap)
        return std::uint32_t(__builtin_popcount(layout.bitmap));
    return layoutTag::channelCountOf(layout.tag);
}
bool isKnownTag(ChannelLayoutTag) { return false; }
void setCoordinatesForLabel(ChannelDescription&) {}
Status descriptionsForTag(ChannelLayoutTag, std::vector<ChannelDescription>&) { return status::badArgument; }
Status descriptionsForLayout(const ChannelLayout&, std::vector<ChannelDescription>&) { return status::badArgument; }
Status matrixMixMap(const ChannelLayout&, const ChannelLayout&, std::vector<Float32>&) { return status::badArgument; }
LayoutBytes make(ChannelLayoutTag tag, std::span<const ChannelDescription> descriptions, std::uint32_t bitmap)
{
    LayoutBytes bytes(ChannelLayout::sizeFor(std::uint32_t(descriptions.size())) / 4, 0);
    ChannelLayout* l = view(bytes);
    l->tag = tag;
    l->bitmap = bitmap;
    l->descriptionCount = std::uint32_t(descriptions.size());
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        l->descriptions[i] = descriptions[i];
    return bytes;
}

} // namespace korvo::au::layouts
