#pragma once
// The edit sheets of an existing generator bus (AUSourceEditor,
// "EditAUSourceTrack") and instrument bus (MIDIDeviceEditor,
// "MIDIDeviceEditor"): the bus's name and colour and the unit's output
// elements, each named and sized in a channel sub-editor; for an instrument
// also its MIDI source (applied to the bus at once; Cancel puts back the source
// the bus had when the sheet opened), a button that opens the instrument's
// MIDI editor in an inspector, and its input elements fed from device inputs.
// The General MIDI instrument shows its mix/send editor instead.
//
//   SourceBusEditor::setFactory(SourceBusEditor::Kind::generator,
//                               [] { return std::make_unique<AUSourceEditor>(); });
//
// The bus views apply the results (data(), editedSourceProfile(), the names
// and colour) when the sheet ends with OK, then call cleanup(). A bus whose
// unit is not in the session's graph shows only its name and colour, and OK
// applies nothing.
//
// Threads. Main thread.

#include "Sources/source_editors/editors/AUChannelLayoutView.h"
#include "Sources/source_editors/editors/DeviceEditor.h"
#include "platform/app/NotificationCenter.h"
#include "platform/midi/MidiTypes.h"

#include <memory>
#include <optional>
#include <vector>

class AUConfigurationData;
class AUEditorViewController;
class AUInputBus;
class AUSourceProfile;
class MidiInputBus;
class StripInspectorManager;

namespace korvo::ui {
class PopUpButton;
}

class AUSourceEditor : public DeviceEditor, public AUEditorDataSource {
public:
    AUSourceEditor();
    ~AUSourceEditor() override;

    void displayDataForView(KRVBusView& view) override;
    void cmdOK(const korvo::ui::Sender& sender) override;
    void cleanup() override;
    const korvo::ui::ActionTable* actionTable() const override;

    std::shared_ptr<AUSourceProfile> editedProfile() const { return newProfile; }
    std::shared_ptr<AUSourceProfile> editedSourceProfile() const override { return newProfile; }
    std::shared_ptr<AUConfigurationData> data() const override { return mData; }

    // The data of a generator bus: every output element none, then type 3 with
    // the track's name for each element that feeds a track.
    static std::shared_ptr<AUConfigurationData> priv_createDataForBus(AUInputBus& bus,
                                                                      const AUChannelConfigurationProfile* outputs);

    // --- AUEditorDataSource
    const CAAudioUnit* au() const override;
    std::string auName() const override;
    MasterBus* masterBus() const override;
    Track* track() const override;
    std::int64_t typeOfElementAtIndex(std::int64_t index, bool isInput) override;
    bool elementIsEditableAtIndex(std::int64_t, bool) override { return true; }
    bool elementIsChainAtIndex(std::int64_t, bool) override { return false; }
    bool numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput) override;
    std::optional<std::vector<std::int64_t>> allowedChannelsOfElementAtIndex(std::int64_t index,
                                                                             bool isInput) override;
    void setNumChannels(std::int64_t channels, std::int64_t index, bool isInput) override;

    ChannelSubEditor* outputSubEditor() const { return outputEditor; }
    AUEditorViewController* editorViews() const { return subController.get(); }
    static constexpr const char* windowNibName() { return "EditAUSourceTrack"; }

    // Outlets.
    korvo::ui::View* configurationView = nullptr;

protected:
    explicit AUSourceEditor(std::string nibName);
    AUInputBus* editedBus() const;
    // The bus's unit is a node of the session's graph.
    bool unitIsInGraph() const;
    void forgetEditors();

    std::unique_ptr<AUEditorViewController> subController;
    ChannelSubEditor* outputEditor = nullptr;
    std::shared_ptr<AUConfigurationData> mData;
    std::shared_ptr<AUSourceProfile> newProfile;
};

class MIDIDeviceEditor : public AUSourceEditor {
public:
    MIDIDeviceEditor();
    ~MIDIDeviceEditor() override;

    void displayDataForView(KRVBusView& view) override;
    // The chosen source is applied to the bus at once.
    void selectInputSource(const korvo::ui::Sender& sender);
    void handleMidiSourceChange();
    // An extra inspector of the instrument, opened on its MIDI editor.
    void showThruParams(const korvo::ui::Sender& sender);
    void cmdOK(const korvo::ui::Sender& sender) override;
    // The bus takes MIDI from the source it had when the sheet opened again.
    void cmdCancel(const korvo::ui::Sender& sender) override;
    void cleanup() override;
    const korvo::ui::ActionTable* actionTable() const override;

    // The generator data, every input element none, then type 1 with its
    // device channels for each input element fed from the device.
    static std::shared_ptr<AUConfigurationData> priv_createDataForBus(MidiInputBus& bus,
                                                                      const AUChannelConfigurationProfile* inputs,
                                                                      const AUChannelConfigurationProfile* outputs);

    ChannelSubEditor* inputSubEditor() const { return inputEditor; }
    std::int64_t previousEndpointIndex() const { return mPreviousEndpointIndex; }
    static constexpr const char* windowNibName() { return "MIDIDeviceEditor"; }

    // Outlets.
    korvo::ui::PopUpButton* midiSourcePopup = nullptr;
    QPushButton* showParamsButton = nullptr;

private:
    MidiInputBus* editedInstrument() const;

    struct Source {
        bool any = false;
        korvo::midi::EndpointRef endpoint = 0;
    };
    std::shared_ptr<StripInspectorManager> mInspectorManager;
    ChannelSubEditor* inputEditor = nullptr;
    std::int64_t mPreviousEndpointIndex = 0;
    std::optional<Source> mSourceWhenShown;
    korvo::app::NotificationCenter::Observation sourceObservation_;
};
