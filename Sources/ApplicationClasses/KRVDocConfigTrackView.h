#pragma once
// A list of track configurations drawn as a strip of device channels: the
// channels numbered across the top, max(N + 4, 10) columns for N channels in
// all, and one box per configuration spanning its channel count, laid end to
// end in list order. A click on a box selects that configuration and posts
// kDocConfigTrackSelectionChangedNotification (object: the strip); a click in
// the gap between boxes or in the header band selects nothing. The strip does
// not own the list: the page that shows it keeps it alive.
//
//   auto* strip = new KRVDocConfigTrackView({{20, 12}, {500, 64}}, page);
//   strip->setInitialTrackConfigurations(&outputs);   // selects the last configuration
//   strip->selectConfigurationAtIndex(-1);             // clears the selection
//
// Threads. Main thread.

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <optional>

class TrackConfigurationProfile;

inline constexpr const char* kDocConfigTrackSelectionChangedNotification =
    "KRVDocConfigTrackSelectionChangedNotification";

class KRVDocConfigTrackView : public korvo::ui::View {
public:
    KRVDocConfigTrackView(const korvo::core::Rect& frame, QWidget* parent = nullptr);

    bool isFlipped() const override { return true; }

    // Shows the list; selects its last configuration when it has any (no
    // notification).
    void setInitialTrackConfigurations(const TrackConfigurationProfile* configs);
    const TrackConfigurationProfile* trackConfigurations() const { return mTrackConfigs; }
    // An index below the number of configurations (-1 included) is selected
    // and the strip redrawn; any other changes nothing.
    void selectConfigurationAtIndex(std::int64_t index);
    std::int64_t selectedConfiguration() const { return selected_; }

    // --- geometry
    std::int64_t columnCount() const;
    double columnWidth() const;
    // The box of configuration i (empty for an index outside the list).
    korvo::core::Rect boxOfConfiguration(std::int64_t index) const;
    // Whether channel numbers are drawn (columns wider than 10 points).
    bool drawsNumbers() const { return columnWidth() > 10; }

protected:
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;
    void mouseDown(const korvo::ui::MouseEvent& e) override;

private:
    korvo::core::Rect insetBounds() const;

    const TrackConfigurationProfile* mTrackConfigs = nullptr; // not owned
    std::optional<korvo::ui::Path> viewOutline;              // built at the first drawing
    std::int64_t selected_ = -1;
};
