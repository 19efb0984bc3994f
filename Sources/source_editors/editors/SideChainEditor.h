#pragma once
// The side-chain sheet of an insert unit: how many side-chain elements it has
// and how many channels each carries, which device input channels feed each
// extra input element, and which extra output elements feed tracks of a
// side-chain bus, under which names. OK reconfigures the running unit in the
// engine (only the sides the user changed) and creates, extends or removes the
// side-chain bus through the document; Cancel changes nothing.
//
//   SideChainEditor editor;                           // "SideChainEditor", loaded at once
//   editor.displayDataForAU(*track->insertEffectAtIndex(0), *track);
//   ui::beginSheet(*editor.window(), documentWindow, done);
//
// SideChainBusEditor edits the same from the bus view of a side-chain bus and
// adds the bus's colour ("ChainBusEditor"); the console's side-chain bus views
// run it (SourceBusEditor::Kind::sideChain).
//
// The class also gives the channel-choice rule that every owner of a channel
// sub-editor uses to offer channel counts (allowedChannelsOfElementAtIndex).
//
// A change that fails in the engine is written to the system log; when the
// unit could not be put back as it was the user is told once after the sheet
// ends ("An error has occurred reconfiguring the side chains of ...").
//
// Threads. Main thread.

#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "Sources/source_editors/editors/AUChannelLayoutView.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AUEditorViewController;
class BasicAUChannelSubEditor;
class QLineEdit;
class QPushButton;
class TrackDocument;

namespace korvo::ui {
class ColorWell;
}

class SideChainEditor : public korvo::ui::WindowController, public AUEditorDataSource {
public:
    SideChainEditor();
    ~SideChainEditor() override;

    // Prepares the sheet for the insert unit on the track (the window follows
    // the sub-editors' height, keeping its top edge).
    void displayDataForAU(const CAAudioUnit& unit, Track& track);
    // Applies the edited sides and ends the sheet with 1.
    virtual void doOK(const korvo::ui::Sender& sender);
    // Ends the sheet with 0; nothing is applied.
    void doCancel(const korvo::ui::Sender& sender);
    const korvo::ui::ActionTable* actionTable() const override;
    static constexpr const char* windowNibName() { return "SideChainEditor"; }

    // The channel-choice rule: for element k of one side, the counts 1, 2 and
    // M (M only when above 2) that the side may take, in that order; nothing
    // when none. A dynamic side (total T, maximum X, element count c) takes a
    // count v when X >= T - c + v (any count without a limit); a fixed side
    // asks the unit's channel configurations with every element's count (the
    // profiles' counts over the unit's), element k set to the candidate. With
    // the first element locked, element 0 keeps its count.
    static std::optional<std::vector<std::int64_t>>
    allowedChannelsOfElementAtIndex(std::int64_t k, const AUChannelConfigurationProfile* inProfile,
                                    const AUChannelConfigurationProfile* outProfile, const CAAudioUnit* unit,
                                    std::int64_t maxCandidate, bool isInput, bool lockFirstElement);

    // --- AUEditorDataSource
    std::shared_ptr<AUConfigurationData> data() const override { return configData; }
    const CAAudioUnit* au() const override { return mAudioUnit.IsValid() ? &mAudioUnit : nullptr; }
    // "<track>:<the insert's slot text>".
    std::string auName() const override;
    MasterBus* masterBus() const override;
    Track* track() const override { return mTrack; }
    std::int64_t typeOfElementAtIndex(std::int64_t index, bool isInput) override;
    bool elementIsEditableAtIndex(std::int64_t index, bool) override { return index != 0; }
    bool elementIsChainAtIndex(std::int64_t index, bool isInput) override;
    bool numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput) override;
    std::optional<std::vector<std::int64_t>> allowedChannelsOfElementAtIndex(std::int64_t index,
                                                                             bool isInput) override;
    void setNumChannels(std::int64_t channels, std::int64_t index, bool isInput) override;

    BasicAUChannelSubEditor* inputSubEditor() const { return inputEditor; }
    BasicAUChannelSubEditor* outputSubEditor() const { return outputEditor; }
    AUEditorViewController* editorViews() const { return subController.get(); }

    // Outlets.
    korvo::ui::View* editorView = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

protected:
    explicit SideChainEditor(std::string nibName);
    void priv_processDataForInput(const AUChannelConfigurationProfile& profile);
    void priv_processDataForOutput(const AUChannelConfigurationProfile& profile);
    void priv_processDataForStaticInput();
    void priv_createDataForTrack(Track& track, std::shared_ptr<AUChannelConfigurationProfile> profile);
    void noteFailure(korvo::Status status);
    TrackDocument* document() const;
    // The output bus's sample rate (0 without one).
    double sampleRate() const;

    std::unique_ptr<AUEditorViewController> subController;
    BasicAUChannelSubEditor* inputEditor = nullptr;
    BasicAUChannelSubEditor* outputEditor = nullptr;
    CAAudioUnit mAudioUnit;
    Track* mTrack = nullptr;
    std::shared_ptr<AUConfigurationData> configData;
    // The first engine failure of an apply (0: none).
    korvo::Status mFailure = 0;
};

class KRVChainBusView;

class SideChainBusEditor : public SideChainEditor, public SourceBusEditor {
public:
    SideChainBusEditor();
    ~SideChainBusEditor() override;

    // The bus's name and colour, then the sheet for its owner unit on its owner track.
    void displayDataForView(KRVBusView& view) override;
    // The colour becomes the bus's custom colour (an untouched well, which
    // shows the bus's blended colour, leaves it as it was); a typed track name
    // is stored; then the base's OK.
    void doOK(const korvo::ui::Sender& sender) override;
    korvo::core::Color groupColor() const;
    static constexpr const char* windowNibName() { return "ChainBusEditor"; }

    // --- what the bus view reads
    korvo::ui::Window* window() override { return WindowController::window(); }
    std::string userString() const override;
    korvo::core::Color deviceColor() const override { return groupColor(); }
    std::shared_ptr<AUConfigurationData> data() const override { return configData; }

    // Outlets.
    korvo::ui::ColorWell* colorWell = nullptr;
    QLineEdit* groupNameField = nullptr;

private:
    KRVBusView* mView = nullptr; // weak
};
