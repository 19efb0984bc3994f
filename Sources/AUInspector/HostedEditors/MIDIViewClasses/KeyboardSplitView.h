#pragma once
// The keyboard of the MIDI-thru editor: all 128 MIDI notes drawn as one 405-point
// block centred in the view, and above it the key zones of the owner's zone
// list as coloured bars, one row per layer. The active zone is drawn across
// the whole bar area, its keys tinted, with a start and an end handle below
// the keyboard; dragging a handle moves the zone's low or high note, clicking
// a bar makes its zone active. Every change goes to the owner, which shows the
// note names and applies the range.
//
// The view is not flipped: y grows upwards from its bottom edge. Octave k
// starts 36 points after octave k - 1; within an octave the keys are laid out
// by shape, while selections advance by 3 points a semitone:
//
//   pitch class          C  C# D  D# E  F  F# G  G# A  A# B
//   leftEdgeOfNote       0  3  5  9  10 15 18 20 24 25 30 31
//   key width            5  3  5  3  5  5  3  5  3  6  3  5
//   leftEdgeOfSelection  0  3  6  9  12 15 18 21 24 27 30 33
//
//   KeyboardSplitView keyboard(parent);
//   keyboard.setEditor(&editor);            // zone 0 active
//   keyboard.noteForLocation({45, 0});      // 12 in a 405-point view
//
// Zone colours come from the colour list "Korvo MIDI Zones" (keys "A" to "H");
// the active zone's entry shows at alpha 0.75, the others at 0.5.
//
// Threads. Main thread.

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

#include <QColor>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MidiZoneList;

// What the keyboard asks of its owner (the MIDI-thru editor).
class KeyboardZoneOwner {
public:
    virtual ~KeyboardZoneOwner() = default;
    virtual std::shared_ptr<MidiZoneList> zoneList() const = 0;
    // A zone's bar was clicked.
    virtual void changeZone(std::int64_t index) = 0;
    // A handle moved zone `index`: show and apply it.
    virtual void displayValuesForZoneAtIndex(std::int64_t index) = 0;
};

class KeyboardSplitView : public korvo::ui::View {
public:
    static constexpr double kKeyboardWidth = 405;
    static constexpr double kOctaveWidth = 36;
    static constexpr const char* kZoneColorListName = "Korvo MIDI Zones";

    explicit KeyboardSplitView(QWidget* parent = nullptr);
    ~KeyboardSplitView() override;

    // The owner; zone 0 becomes active (the colours stay as they are).
    void setEditor(KeyboardZoneOwner* owner);
    KeyboardZoneOwner* editor() const { return mEditor; }
    // A profile kept for the owner (zone 0 becomes active).
    void editProfile(std::shared_ptr<void> profile);

    // Activation with the colour change: the old zone's colour goes back to
    // alpha 0.5, the new one's to 0.75; -1 leaves no zone active.
    void setActiveZoneIndex(std::int64_t index);
    std::int64_t getActiveZoneIndex() const { return activeZoneIndex; }

    // The note under a point (x only): 0 left of the keyboard, 127 right of it;
    // within its last 21 points the values pass 127 (the zones ignore them).
    std::int64_t noteForLocation(korvo::core::Point point) const;
    static std::int64_t noteForLocation(double x, double viewWidth);

    // Key geometry (relative to the first key).
    static double leftEdgeOfNote(std::int64_t note);
    static double rightEdgeOfNote(std::int64_t note);
    static double leftEdgeOfSelection(std::int64_t note);
    static double rightEdgeOfSelection(std::int64_t note);
    static bool isNoteSharp(std::int64_t note);

    // The colour of a zone label ("A".."H"); invalid for other labels.
    QColor colorForLabel(std::string_view label) const;

    // Outlines of keys and of runs of keys, in the drawing space.
    static korvo::ui::Path pathForNote(std::int64_t note, const korvo::core::Rect& keyboardRect);
    static korvo::ui::Path highlightRegionFromNote(std::int64_t from, std::int64_t to,
                                                   const korvo::core::Rect& rect);

    // What the last drawing made (hit areas in zone order, handles).
    const std::vector<korvo::ui::Path>& zoneHitAreas() const { return zoneRects; }
    const korvo::ui::Path& startHandlePath() const { return startHandle; }
    const korvo::ui::Path& endHandlePath() const { return endHandle; }

protected:
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;
    bool acceptsFirstMouse(const korvo::ui::MouseEvent&) const override { return true; }
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    void mouseDragged(const korvo::ui::MouseEvent& event) override;

private:
    struct ZoneColor {
        const char* key;
        QColor color;
    };

    void drawSplits(korvo::ui::Graphics& g, const korvo::core::Rect& rect);
    void drawStartHandle(korvo::ui::Graphics& g, const QColor& color, std::int64_t low);
    void drawEndHandle(korvo::ui::Graphics& g, const QColor& color, std::int64_t high);
    korvo::ui::Path drawHandle(korvo::ui::Graphics& g, const QColor& color, double hx, double d);
    ZoneColor* colorEntry(std::string_view label);

    KeyboardZoneOwner* mEditor = nullptr; // not owned
    std::shared_ptr<void> itsProfile;
    std::array<ZoneColor, 8> colorList;
    std::int64_t activeZoneIndex = -1;
    std::vector<korvo::ui::Path> zoneRects;
    korvo::ui::Path startHandle;
    korvo::ui::Path endHandle;
    bool draggingStart = false;
    bool draggingEnd = false;
};
