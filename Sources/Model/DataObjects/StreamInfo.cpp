#include "Sources/Model/DataObjects/StreamInfo.h"

std::shared_ptr<StreamInfo> StreamInfo::initWithStreamID(AudioStreamID stream)
{
    auto info = std::make_shared<StreamInfo>();
    info->mStreamID = stream;
    info->mRange.length = GetStreamChannelCount(stream);
    // The stream's starting channel counts from 1; 0 means it could not be read.
    const std::uint32_t start = GetStreamStartingChannel(stream);
    info->mRange.location = start > 0 ? start - 1 : 0;
    info->mName = GetStreamName(stream);
    return info;
}
