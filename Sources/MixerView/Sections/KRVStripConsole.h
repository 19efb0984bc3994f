#pragma once
// What a strip's sections and its bus view ask of the console that shows
// them: its bus views in the console's order, the view that shows a bus or a
// track, whether a group of buses is hidden, the selected bus view, the
// console's own background, and a new arrangement of its views when one
// changes. The console (MixerView) is one; sections and bus views find it
// through their owning view, so that they know the console only by this.
//
// The console posts "sendBusAddedNotification" (object: the send bus) once
// it shows a new send bus; the send sections of the strips offer it then.
//
//   if (KRVStripConsole* console = KRVStripConsole::of(_view()))
//       for (std::uint64_t b = 0; b < console->numBuses(); ++b)
//           visit(console->busAtIndex(b));
//
// Threads. Main thread only.

#include "platform/core/Geometry.h"

#include <cstdint>
#include <string_view>

class Bus;
class KRVBusView;
class KRVTrackView;
class Track;

namespace korvo::ui {
class Graphics;
class View;
}

inline constexpr std::string_view kSendBusAddedNotification = "sendBusAddedNotification";

class KRVStripConsole {
public:
    virtual ~KRVStripConsole() = default;

    // The console that a view is, or null when it is none (a section shown
    // alone, in a test).
    static KRVStripConsole* of(korvo::ui::View* view);

    virtual std::uint64_t numBuses() const = 0;
    // Null past the end.
    virtual KRVBusView* busAtIndex(std::uint64_t index) const = 0;
    // The view of a bus, the column of a track; null where the console shows none.
    virtual KRVBusView* viewForBus(const Bus* bus) = 0;
    virtual KRVTrackView* viewForTrack(const Track* track) = 0;

    // Whether the view filter hides buses of a group type (or the inactive ones).
    virtual bool isViewTypeHidden(std::int64_t type) const = 0;
    // Whether the mouse-down being handled is the second of a double click.
    virtual bool isLastEventDoubleClick() const = 0;
    virtual void selectBusView(KRVBusView* view) = 0;
    // Takes a bus's view off the console (the view may go with the call).
    virtual void removeView(KRVBusView* view) = 0;
    // Lays the bus views out again, after one was shown, hidden or resized.
    virtual void arrangeViews(bool resize) = 0;
    // The console's background behind a rectangle (source) drawn at target.
    virtual void renderBackgroundInRect(korvo::ui::Graphics& g, const korvo::core::Rect& target,
                                        const korvo::core::Rect& source) = 0;
};
