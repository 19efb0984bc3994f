#pragma once
// One side (inputs or outputs) of a unit drawn as a strip of channel cells
// grouped into the unit's elements: each element a box as wide as its
// channels, named above the strip, shaded when connected, highlighted when
// selected, greyed and locked when it may not be edited. A click on an element
// reports it to the data source; the view keeps no selection of its own.
//
// The view knows nothing of units: it asks its data source
// (AUChannelLayoutViewDataSource). AUSubEditor, the base of the channel
// sub-editors, is that data source: it holds the side's channel configuration
// profile and the owner that answers for the unit (AUEditorDataSource: an add
// sheet, the side-chain editor or a bus editor).
//
//   auto* strip = new AUChannelLayoutView({{0, 0}, {300, 60}}, parent);
//   strip->setDataSource(editor);      // cells floor((300 - 5) / N) wide, at most 60
//
// Geometry (points, y up): N is the maximum channel count of a dynamic side
// (a side without a limit shows its total, at least 2) or the total of a fixed
// one; the strip (L, 0.5, N x w, 40) is centred; element boxes fill its lower
// band, channel numbers the upper one, names sit above it (y 44.5).
//
// Threads. Main thread.

#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AUChannelLayoutView;
class AUConfigurationData;
class CAAudioUnit;
class MasterBus;
class Track;

// What a layout view asks of its data source.
class AUChannelLayoutViewDataSource {
public:
    virtual ~AUChannelLayoutViewDataSource() = default;
    virtual bool layoutViewIsDynamic(AUChannelLayoutView& view) = 0;
    virtual std::int64_t totalChannelCountInLayoutView(AUChannelLayoutView& view) = 0;
    virtual std::int64_t maxChannelCountInLayoutView(AUChannelLayoutView& view) = 0;
    virtual std::int64_t numElementsInLayoutView(AUChannelLayoutView& view) = 0;
    virtual std::int64_t numChannelsForElementAtIndex(std::int64_t index, AUChannelLayoutView& view) = 0;
    virtual std::string nameOfElementAtIndex(std::int64_t index, AUChannelLayoutView& view) = 0;
    // The element's connection type (AUConfigurationData: 0 not connected).
    virtual std::int64_t typeOfElementAtIndex(std::int64_t index, AUChannelLayoutView& view) = 0;
    virtual bool elementIsEditableAtIndex(std::int64_t index, AUChannelLayoutView& view) = 0;
    virtual bool drawChainIconForElementAtIndex(std::int64_t index, AUChannelLayoutView& view) = 0;
    // -1 for none.
    virtual std::int64_t selectedElementInLayoutView(AUChannelLayoutView& view) = 0;
    // The user clicked the element.
    virtual void selectElementAtIndex(std::int64_t index, AUChannelLayoutView& view) = 0;
};

// What a channel sub-editor asks of its owner (an add sheet, the side-chain
// editor, a generator or instrument bus editor). isInput names the side.
class AUEditorDataSource {
public:
    virtual ~AUEditorDataSource() = default;
    // The configuration data being edited.
    virtual std::shared_ptr<AUConfigurationData> data() const = 0;
    // The unit, or null.
    virtual const CAAudioUnit* au() const = 0;
    virtual std::string auName() const = 0;
    // The document's output bus.
    virtual MasterBus* masterBus() const = 0;
    // The track whose insert is edited (side-chain editing), or null.
    virtual Track* track() const = 0;
    virtual std::int64_t typeOfElementAtIndex(std::int64_t index, bool isInput) = 0;
    virtual bool elementIsEditableAtIndex(std::int64_t index, bool isInput) = 0;
    virtual bool elementIsChainAtIndex(std::int64_t index, bool isInput) = 0;
    virtual bool numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput) = 0;
    // The channel counts the element may take (1, 2, then a larger one), or
    // nothing when none may be taken.
    virtual std::optional<std::vector<std::int64_t>> allowedChannelsOfElementAtIndex(std::int64_t index,
                                                                                     bool isInput) = 0;
    // Sets the element's count in the owner's profile of that side.
    virtual void setNumChannels(std::int64_t channels, std::int64_t index, bool isInput) = 0;
};

class AUChannelLayoutView : public korvo::ui::View {
public:
    using Rect = korvo::core::Rect;

    AUChannelLayoutView(const Rect& frame, QWidget* parent = nullptr);
    ~AUChannelLayoutView() override;

    // The view does not own its data source (its sub-editor owns the view).
    void setDataSource(AUChannelLayoutViewDataSource* dataSource);
    AUChannelLayoutViewDataSource* dataSource() const { return mDataSource; }

    // --- geometry
    double cellWidth() const { return mCellWidth; }
    // The channels the strip shows (N).
    std::int64_t shownChannels() const;
    // The strip's left edge (L) and the x and width of element j.
    double leftEdge() const;
    double elementX(std::int64_t element) const;
    double elementWidth(std::int64_t element) const;
    // What a click reports there: an element, or -1.
    std::int64_t elementAtPoint(korvo::core::Point p) const;

protected:
    void drawRect(korvo::ui::Graphics& g, const Rect& dirty) override;
    void mouseDown(const korvo::ui::MouseEvent& e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The cell width for the view's width and the strip's channels: the
    // largest whole number not above (width - 5) / N, at most 60; 0 for N <= 0.
    void updateCellWidth();

    AUChannelLayoutViewDataSource* mDataSource = nullptr;
    double mCellWidth = 0;
};

// What an owner asks of any channel sub-editor (AUChannelSubEditors.h; the
// General MIDI instrument's editor included).
class ChannelSubEditor : public korvo::ui::Responder {
public:
    virtual korvo::ui::View* editorView() const = 0;
    virtual void configureAUEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                             AUEditorDataSource* owner) = 0;
    // Forgets the profile.
    virtual void cleanup() = 0;
    // Stores what is still pending (a typed name).
    virtual void editorClosing() = 0;
};

// The base of the channel sub-editors: the data source of their layout view.
class AUSubEditor : public ChannelSubEditor, public AUChannelLayoutViewDataSource {
public:
    AUSubEditor();
    ~AUSubEditor() override;

    korvo::ui::View* editorView() const override { return itsView; }
    const std::shared_ptr<AUChannelConfigurationProfile>& profile() const { return itsProfile; }
    AUEditorDataSource* owner() const { return itsOwner; }

    // Keep the profile and the owner (not owned); subclasses add their set-up.
    void configureAUEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                     AUEditorDataSource* owner) override;
    virtual void configureSideChainEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                                    AUEditorDataSource* owner);
    // Forgets the profile (and the owner).
    void cleanup() override;
    // Stores pending edits (subclasses).
    void editorClosing() override {}

    // --- layout view data source
    bool layoutViewIsDynamic(AUChannelLayoutView& view) override;
    std::int64_t totalChannelCountInLayoutView(AUChannelLayoutView& view) override;
    std::int64_t maxChannelCountInLayoutView(AUChannelLayoutView& view) override;
    std::int64_t numElementsInLayoutView(AUChannelLayoutView& view) override;
    std::int64_t numChannelsForElementAtIndex(std::int64_t index, AUChannelLayoutView& view) override;
    // The unit's own name of the element, else "Input n" or "Output n" (from 1).
    std::string nameOfElementAtIndex(std::int64_t index, AUChannelLayoutView& view) override;
    std::int64_t typeOfElementAtIndex(std::int64_t index, AUChannelLayoutView& view) override;
    bool elementIsEditableAtIndex(std::int64_t index, AUChannelLayoutView& view) override;
    bool drawChainIconForElementAtIndex(std::int64_t index, AUChannelLayoutView& view) override;
    std::int64_t selectedElementInLayoutView(AUChannelLayoutView&) override { return -1; }
    void selectElementAtIndex(std::int64_t, AUChannelLayoutView&) override {}

    // The element's name as the layout view and the element pop-up show it.
    std::string nameOfElement(std::int64_t index) const;

    // Set by the interface file.
    korvo::ui::View* itsView = nullptr;

protected:
    bool isInputSide() const { return itsProfile && itsProfile->isInput(); }

    std::shared_ptr<AUChannelConfigurationProfile> itsProfile;
    AUEditorDataSource* itsOwner = nullptr;
};
