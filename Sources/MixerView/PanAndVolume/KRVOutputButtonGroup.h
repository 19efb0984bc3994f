#pragma once
// The output cells of a strip's volume section: one small numbered cell per
// output track of the document's output bus (at most 12), lit while the
// track's engine strip is routed to that output. A click toggles the routing
// in the engine; a click with the learn modifier starts a MIDI learn for the
// cell (the toggle of that output, CAEMIDIAction::kStripToggleOutputAssign + cell). Vertical groups are a numbered column of
// 10 x 14 cells; horizontal ones two rows of four 5 x 5 squares (at most
// eight outputs).
//
//   auto cells = std::make_shared<KRVOutputButtonGroup>(frame, "VerticalOrientation", track, console);
//   cells->setSupervisor(volumeSection);   // learn requests, refreshes
//   cells->setCellCount(outputs);          // 10 x 14n
//
// The group reads and changes the routing through KRVOutputRouting: over the
// track's engine strip and its bus's output bus normally, a stand-in in tests.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVImagePseudoView.h"
#include "platform/core/Status.h"
#include "platform/ui/Graphics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Track;
class KRVOutputButtonGroup;

// A track's routing to the output tracks of its output bus.
class KRVOutputRouting {
public:
    virtual ~KRVOutputRouting() = default;
    // The output bus's tracks, in order.
    virtual std::vector<Track*> outputTracks() const = 0;
    virtual bool isOutputInUse(std::uint32_t output) const = 0;
    virtual std::int64_t numOutputBusesInUse() const = 0;
    virtual std::int64_t maxOutputBusInUse() const = 0;
    virtual korvo::Status setOutputAssignment(std::uint32_t output, bool assigned) = 0;
    // Marks the track's document edited.
    virtual void dirtyDocument() = 0;
};

// The routing of a real track (its engine strip, its bus's output bus).
std::unique_ptr<KRVOutputRouting> makeTrackOutputRouting(Track* track);

// What the group asks of the volume section that owns it.
class KRVOutputButtonGroupSupervisor {
public:
    virtual ~KRVOutputButtonGroupSupervisor() = default;
    // Starts the learn of the group's lastHotMappedCell (toggle of that output).
    virtual void beginHotMap(KRVOutputButtonGroup& group) = 0;
    virtual void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* sender) = 0;
    virtual void updateOutputPopup() = 0;
    virtual void updateMeterDisplay() = 0;
};

class KRVOutputButtonGroup : public KRVImagePseudoView {
public:
    static constexpr double cellWidth = 10;
    static constexpr double cellHeight = 14;
    static constexpr std::int64_t maxCells = 12;

    // The vertical group.
    KRVOutputButtonGroup(const Rect& frame, Track* track, korvo::ui::View* owningView);
    // "VerticalOrientation" or "HorizontalOrientation" (the skin tag).
    KRVOutputButtonGroup(const Rect& frame, std::string_view orientation, Track* track, korvo::ui::View* owningView);

    void setRouting(std::unique_ptr<KRVOutputRouting> routing) { mRouting = std::move(routing); }
    KRVOutputRouting* routing() const { return mRouting.get(); }

    // At most 12; the group gets a fresh frame at its origin.
    void setCellCount(std::int64_t count);
    std::int64_t buttonCount() const { return mButtonCount; }
    void setVertical(bool vertical);
    bool isVertical() const { return mIsVertical; }
    void setNoneAllowed(bool allowed) { mCanSelectNone = allowed; }
    void setSupervisor(KRVOutputButtonGroupSupervisor* supervisor) { mSupervisor = supervisor; } // not owned
    std::int64_t lastHotMappedCell() const { return mLastHotMappedCell; }

    // The supervisor shows the learn look: nothing here.
    void beginHotMap() {}
    void endHotMap() {}
    void highlightMidiMappedControlForAction(std::uint32_t action, bool highlight);
    // The routing changed elsewhere: the supervisor refreshes, the group
    // redraws and every output track is told.
    void updateStateFromRemoteUIControllerForAction(double value);

    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;

    // The cell under the point, or -1 (no cell, a gap, an empty box, no output).
    std::int64_t cellAtPoint(Point p) const;

private:
    void drawVerticalRect(Graphics& g);
    void drawHorizontalRect(Graphics& g);
    std::int64_t outputCount() const;
    bool isLit(std::int64_t output) const;
    Rect cellRect(std::int64_t cell) const;
    void postTrackNeedsUpdate(Track* output) const;

    bool mIsVertical = true;
    Track* mTrack; // not owned
    std::int64_t mButtonCount = 1;
    bool mCanSelectNone = false;
    double mCellWidth;
    double mCellHeight;
    KRVOutputButtonGroupSupervisor* mSupervisor = nullptr;
    std::int64_t mLastHotMappedCell = 0;
    std::unique_ptr<KRVOutputRouting> mRouting;
};
