/*
 * Builds and copies section entries and keeps their height limits consistent. Each height setter
 * stores its value and then moves the other two where they conflict, so the latest call wins
 * instead of being clamped. Type and sizing option are stored codes, given names on request.
 */
#include "Sources/MixerView/Skin/SectionInfo.h"

std::shared_ptr<SectionInfo> SectionInfo::initWithTitle(std::string title, std::int64_t type, double initialSize,
                                                        std::int64_t sizingOption)
{
    std::shared_ptr<SectionInfo> info(new SectionInfo);
    info->mTitle = std::move(title);
    info->setHeight(initialSize);
    info->mMaxHeight = initialSize;
    info->mSizingOption = sizingOption;
    info->mMinHeight = sizingOption == fixed ? initialSize : 16;
    info->mType = type;
    return info;
}

std::shared_ptr<SectionInfo> SectionInfo::sectionInfoWithInfo(const SectionInfo& info)
{
    // The copy starts with its height in place, so neither limit moves it: a flexible 80 with
    // limits 40 and 200 starts as 16 to 80, then becomes 40 to 80, then 40 to 200.
    auto copy = initWithTitle(info.mTitle, info.mType, info.mHeight, info.mSizingOption);
    copy->setAlternateTitle(info.mAlternateTitle);
    copy->setMinHeight(info.mMinHeight);
    copy->setMaxHeight(info.mMaxHeight);
    return copy;
}

void SectionInfo::setHeight(double height)
{
    mHeight = height;
    if (height < mMinHeight)
        mMinHeight = height;
    if (height > mMaxHeight)
        mMaxHeight = height;
}

void SectionInfo::setMinHeight(double height)
{
    mMinHeight = height;
    if (height > mHeight)
        mHeight = height;
    // A minimum above the maximum is above the height too, so mHeight already holds it.
    if (height > mMaxHeight)
        mMaxHeight = mHeight;
}

void SectionInfo::setMaxHeight(double height)
{
    mMaxHeight = height;
    if (height < mHeight)
        mHeight = height;
    if (height < mMinHeight)
        mMinHeight = mHeight;
}

std::optional<std::string> SectionInfo::typeString() const
{
    switch (mType) {
    case source: return "Source";
    case inserts: return "Inserts";
    case sends: return "Sends";
    case panner: return "Panner";
    case volume: return "Volume";
    default: return std::nullopt;
    }
}

std::optional<std::string> SectionInfo::sizingOptionString() const
{
    switch (mSizingOption) {
    case fixed: return "Fixed";
    case content: return "Content";
    case flexible: return "Flexible";
    default: return std::nullopt;
    }
}

korvo::core::Color SectionInfo::color() { return korvo::core::colors::black().withAlpha(0.2); }
