#pragma once
// The source section of an output strip: under the heading "Input Sources" it
// lists every visible input track routed to the strip's output (colour swatch,
// marker, name) and, under each, the sends of that track whose send bus
// returns into the same output (swatch, bus name, a connector to the track's
// row and a circle that is hollow while the send is muted). Inactive tracks
// and buses are drawn at half opacity. It only draws: the title is edited by
// the base section. It redraws when a track's colour changes, a track needs
// updating (a send muted among others), a send bus is renamed or a bus is
// switched on or off.
//
//   registerOutputBusViews();   // this section and the output and send bus views
//
// Threads. Main thread only.

#include "Sources/MixerView/Sections/KRVSourceSectionView.h"

#include <functional>
#include <string>
#include <vector>

class SendBus;

class KRVOutputSourceView : public KRVSourceSectionView {
public:
    KRVOutputSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVOutputSourceView() override;

    void update() { invalidate(); }
    void drawRect(Graphics& g, const Rect& dirty) override;

    // One line of the list as drawn now.
    struct Line {
        std::string text;        // the track's or the send bus's name
        bool isSend = false;
        double y = 0;            // top of the row
        double connectorTop = 0; // sends: where the connector starts
        bool muted = false;      // sends: hollow circle
        bool dimmed = false;     // half opacity (inactive track or bus)
        std::string marker;      // tracks: marker text, empty when left out
    };
    std::vector<Line> listedLines() const;

private:
    void walkList(const std::function<void(const Line&, const Track*, const SendBus*)>& visit) const;
};

// The colour the source lists write their labels in over the strip body of
// a bus of this colour: the dark label grey over light bus colours, the light
// one over dark colours, so the list stays legible on any bus colour.
korvo::core::Color sourceListLabelColor(const korvo::core::Color& busColor);

// Registers the output source section and the output and send bus views.
void registerOutputBusViews();
