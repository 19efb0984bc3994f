#pragma once
// One section of a strip as the skin describes it: its title and short title,
// its type, how its height behaves in the layout and its height limits.
//
//   auto volume = SectionInfo::initWithTitle("Volume", SectionInfo::volume, 240, SectionInfo::fixed);
//   auto mine = SectionInfo::sectionInfoWithInfo(*volume); // a section's own copy
//
// Invariant: minHeight() <= height() <= maxHeight() after every setter. A new
// entry's minimum is 16 unless it is fixed (then its height).
//
// Threads. Main thread only.

#include "platform/core/Color.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class SectionInfo {
public:
    // Section types.
    static constexpr std::int64_t source = 0, inserts = 1, sends = 2, panner = 3, volume = 4;
    // Sizing options (the rules belong to the section layout).
    static constexpr std::int64_t fixed = 0, content = 1, flexible = 2, shrinkable = 3;

    static std::shared_ptr<SectionInfo> initWithTitle(std::string title, std::int64_t type, double initialSize,
                                                      std::int64_t sizingOption);
    // A separate entry equal to the given one.
    static std::shared_ptr<SectionInfo> sectionInfoWithInfo(const SectionInfo& info);

    void setTitle(std::string title) { mTitle = std::move(title); }
    const std::string& title() const { return mTitle; }
    void setAlternateTitle(std::optional<std::string> title) { mAlternateTitle = std::move(title); }
    const std::optional<std::string>& alternateTitle() const { return mAlternateTitle; }
    std::int64_t type() const { return mType; }
    void setSizingOption(std::int64_t option) { mSizingOption = option; }
    std::int64_t sizingOption() const { return mSizingOption; }

    // Each keeps the invariant by moving the other limits (see the .cpp).
    void setHeight(double height);
    void setMinHeight(double height);
    void setMaxHeight(double height);
    double height() const { return mHeight; }
    double minHeight() const { return mMinHeight; }
    double maxHeight() const { return mMaxHeight; }

    // "Source" ... "Volume"; nothing for other types.
    std::optional<std::string> typeString() const;
    // "Fixed", "Content", "Flexible"; nothing otherwise (shrinkable included).
    std::optional<std::string> sizingOptionString() const;
    // The fill of a section's body: black at alpha 0.2.
    static korvo::core::Color color();

private:
    SectionInfo() = default;
    std::string mTitle;
    std::optional<std::string> mAlternateTitle;
    std::int64_t mType = 0;
    std::int64_t mSizingOption = 0;
    double mMinHeight = 0;
    double mMaxHeight = 0;
    double mHeight = 0;
};
