#pragma once
// The source section at the top of every strip: the strip's title (the
// track's name, edited in place) over a light body, and below it what the kind
// of strip shows about its source. On instrument, generator and side-chain
// buses the first column's section spans the whole bus and the others draw
// only their titles.
//
// KRVSendSourceView is the source section of a send bus's return strip: it
// lists the input tracks that send to the bus (colour swatch, position, name),
// "No Input Tracks" when there are none and "..." when they do not fit. It
// redraws when a send bus is renamed, its own track's source changes, a bus
// is switched on or off, or a strip is hidden.
//
// Threads. Main thread only.

#include "Sources/MixerView/Sections/KRVSectionView.h"

#include <functional>
#include <string>
#include <vector>

class Track;

class KRVSourceSectionView : public KRVSectionView {
public:
    KRVSourceSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);

    bool spansBus() const override { return mSpansBus; }
    void setSpansBus(bool spans) override { mSpansBus = spans; }
    void setDrawsTitleOnly(bool titleOnly) override { mDrawsTitleOnly = titleOnly; }
    bool drawsTitleOnly() const { return mDrawsTitleOnly; }

    void drawRect(Graphics& g, const Rect& dirty) override;
    void setFrame(const Rect& frame) override;
    void setCollapsed(bool collapsed) override;
    void setEnabled(bool enabled) override;

    // The title follows the strip's colour, staying legible on it: black or
    // white, whichever reads better on the title band over the strip's colour;
    // the same for the texts on the section's body.
    void colorChanged() override;
    korvo::core::Color titleColor() const;
    korvo::core::Color bodyTextColor() const;

    Track* track() const;

protected:
    korvo::core::Color legibleTextColor(const korvo::core::Color& veil) const;

    bool mSpansBus = false;
    bool mDrawsTitleOnly = false;
    bool mSectionEnabled = true;
};

class KRVSendSourceView : public KRVSourceSectionView {
public:
    KRVSendSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVSendSourceView() override;

    void updateLabel();
    void drawRect(Graphics& g, const Rect& dirty) override;

    // The lines the list shows now (tests): names, "No Input Tracks" or "...".
    std::vector<std::string> listedLines() const;
    // Where "No Input Tracks" goes for a list whose top is y: inside the strip,
    // two lines high for a strip too narrow for it on one.
    Rect noticeRect(double y) const;

private:
    // Walks the list; `row` gets each line's text and top.
    void walkList(const std::function<void(const Track* track, std::int64_t marker, double y)>& row,
                  const std::function<void(const std::string& text, double y)>& text) const;
};
