#pragma once
// The source sections of input strips: the top section, naming the strip and
// showing where its signal comes from. KRVInputSourceView writes the track's
// source description under the title (for a device input its device channels);
// KRVAudioSourceView adds one input level meter per channel of a device-input
// track, fed by the console's meter timer while the engine runs.
//
//   KRVInputSourceViews::registerClasses();     // the strips make them by bus kind
//
// In instrument, generator and side-chain buses the first column's source
// section spans the bus and the others draw their title only.
//
// A device-input source announces its meters ("KRVMeterGroupAddedNotification",
// object the section) when made while the engine runs, when the engine starts
// and when enabled, and withdraws them ("KRVMeterGroupRemovedNotification")
// when the engine stops, when disabled and when its track is about to go;
// after that last one it is inert.
//
// Threads. Main thread only.

#include "Sources/MixerView/Sections/KRVSourceSectionView.h"

#include <optional>
#include <string>
#include "platform/app/NotificationCenter.h"

#include <memory>
#include <vector>

class InputTrack;
class KRVButtonBase;
class KRVInputMeterGroup;
class StripInspectorManager;

class KRVInputSourceView : public KRVSourceSectionView {
public:
    // A source section (light body, the track's name as title, no top divider).
    KRVInputSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);

    InputTrack* inputTrack() const;
    // The rectangle of the source description.
    Rect sourceTextRect() const;
    // The title's font in the colour that reads on the section's body, for the source texts.
    korvo::ui::TextAttributes sourceTextAttributes() const;
    void drawRect(Graphics& g, const Rect& dirty) override;
};

class KRVAudioSourceView : public KRVInputSourceView {
public:
    KRVAudioSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVAudioSourceView() override;

    KRVInputMeterGroup* meters() const { return mMeters.get(); }
    // One meter step: every channel's level and peak, handed over only when
    // every channel could be read; nothing while folded, hidden or muted.
    void updateMeters() override;
    // Registers or withdraws the meters when the flag changes.
    void setEnabled(bool enabled) override;
    void setCollapsed(bool collapsed) override;
    void colorChanged() override;
    void clearMeters();

    // What the last meter step handed over (its length in doubles).
    std::size_t lastMeterDataLength() const { return mHandedOver; }

private:
    void announce(bool live);
    void trackWillBeRemoved();

    std::shared_ptr<KRVInputMeterGroup> mMeters;
    std::vector<double> mMeterData; // (level, peak) per channel
    std::size_t mHandedOver = 0;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;
};

// The source of a generator strip (and the base of instrument and side-chain
// sources): a skinned source button that opens the source unit's inspector,
// the unit's name beside it (spanning section only), and the whole source
// (unit and every track's chain) dragged out as a strip from the section's body
// (the drag leaves the document as it was: a drop on the console adds the
// strip there, and a drop elsewhere or nowhere changes nothing in it).
class KRVAUSourceView : public KRVInputSourceView {
public:
    KRVAUSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    // With the source button of another entry of the skin list (subclasses).
    KRVAUSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner, const std::string& typeTag);
    ~KRVAUSourceView() override;

    KRVButtonBase* sourceButton() const { return mSourceButton.get(); }
    // A column that draws its title only shows no source button (the
    // spanning section's own shows over the whole bus).
    void setDrawsTitleOnly(bool titleOnly) override;
    // The source button's action: the source unit's inspector (a further one
    // with Option held); the document is marked changed.
    void showSourceDeviceUI(KRVPseudoViewBase* sender);
    virtual std::string sourceName() const;
    // Where the spanning section writes the unit's name, and how (the small
    // font, truncated in the middle).
    Rect sourceNameRect() const;
    korvo::ui::TextAttributes sourceNameAttributes() const;
    virtual std::string sourceButtonTypeTag() const { return "AUSource"; }
    static constexpr const char* sourceButtonResourceName() { return "default_skin/SourceButtons.plist"; }

    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    bool isDragSource() const override { return true; }
    bool prepareForDragWithPasteboard(korvo::ui::Pasteboard& pasteboard, void* userData) override;
    std::optional<korvo::ui::Image> createDragImage() override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    void renderInRect(Graphics& g, const Rect& target) override;
    const ControlActionTable* controlActions() const override;

private:
    std::shared_ptr<KRVButtonBase> mSourceButton;
    std::shared_ptr<StripInspectorManager> mInspectorManager;
};

// The source of an instrument strip: the generator source with the
// instrument's button; it redraws when its bus's MIDI source changes.
class KRVMIDISourceView : public KRVAUSourceView {
public:
    KRVMIDISourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVMIDISourceView() override;

    std::string sourceButtonTypeTag() const override { return "MIDISource"; }
    void redraw() { invalidate(); }
};

// The source of a side-chain strip: the generator source with the side
// chain's button, named after the unit of the track's bus.
class KRVChainSourceView : public KRVAUSourceView {
public:
    KRVChainSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);

    std::string sourceButtonTypeTag() const override { return "ChainSource"; }
    std::string sourceName() const override;
};

namespace KRVInputSourceViews {
void registerClasses();
} // namespace KRVInputSourceViews
