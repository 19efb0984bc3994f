#pragma once
// The channel sub-editors: the panels that the add sheets, the side-chain
// editor and the generator and instrument bus editors place in their windows
// to edit one side of a unit. The user picks an element of the side (in its
// pop-up or by a click in the layout strip), its channel count (from the
// counts the owner allows), and what it is connected to: nothing, device input
// channels, a new track of the source, or (side-chain editing, output
// elements only) a side-chain track, and names the track. Edits go straight
// into the side's profile and into the owner's configuration data; the owner
// applies them when its sheet ends.
//
//   AUEditorViewController editors;                      // loads "AUEditorViews"
//   ChannelSubEditor* outputs = editors.getOutputEditorForProfile(*profile);
//   area->addSubview(outputs->editorView());             // at (25, 10)
//   outputs->configureAUEditorForProfile(profile, owner);
//   ...
//   outputs->editorClosing();                            // on OK: a typed name is stored
//   outputs->cleanup();                                  // before another unit
//
// The editors:
//   BasicAUChannelSubEditor     a side whose element layout is fixed
//   VariableAUChannelSubEditor  a dynamic side: elements can be added and removed
//   DLSSubEditor                the General MIDI instrument's outputs: mix (one
//                               element) or send (two) mode
//   the empty chain view        shown for a unit without side chains
//
// Posts "KRV_BasicChannelEditorChannelCountChangedNotification" (the
// sub-editor) when the user changes an element's channel count; observes
// "AudioTrackConfigChangedNotification" of its own channel selection view.
//
// Threads. Main thread.

#include "Sources/source_editors/editors/AUChannelLayoutView.h"
#include "platform/app/NotificationCenter.h"

#include <memory>
#include <string>

class AUConfigurationData;
class AudioChannelSelectionView;
class AudioDeviceProfile;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvo::ui {
class LoadedInterface;
class Window;
class Matrix;
class PopUpButton;
class TabView;
} // namespace korvo::ui

inline constexpr const char* kBasicChannelEditorChannelCountChangedNotification =
    "KRV_BasicChannelEditorChannelCountChangedNotification";

class BasicAUChannelSubEditor : public AUSubEditor {
public:
    BasicAUChannelSubEditor();
    ~BasicAUChannelSubEditor() override;

    void configureAUEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                     AUEditorDataSource* owner) override;
    void configureSideChainEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                            AUEditorDataSource* owner) override;
    void editorClosing() override;
    void awakeFromInterfaceFile() override;

    // --- layout view
    std::int64_t selectedElementInLayoutView(AUChannelLayoutView&) override { return mSelectedIndex; }
    void selectElementAtIndex(std::int64_t index, AUChannelLayoutView& view) override;

    // --- actions
    void trackSelectionChanged(const korvo::ui::Sender& sender);
    virtual void channelCountChanged(const korvo::ui::Sender& sender);
    void noneDestSelected(const korvo::ui::Sender& sender);
    void audioInputDestSelected(const korvo::ui::Sender& sender);
    void audioUnitDestSelected(const korvo::ui::Sender& sender);
    void trackDestSelected(const korvo::ui::Sender& sender);
    void trackSourceDestSelected(const korvo::ui::Sender& sender);
    // A name field ended editing: its text becomes the selected element's name.
    void controlTextDidEndEditing(QLineEdit* field);
    const korvo::ui::ActionTable* actionTable() const override;

    // Shows and stores the selected element's device input channels.
    void updateAudioInput();
    // The channel selection view moved the track.
    void updateAudioConfig();
    // Refills the channel-count pop-up (the add-instrument sheet calls it when
    // the other side's counts changed).
    void priv_populateChannelSelectionPopup();

    std::int64_t selectedIndex() const { return mSelectedIndex; }
    bool requiresOutput() const { return mRequireOutput; }
    bool viewingChain() const { return mViewingChain; }
    // Whether the selected element may give up its connection.
    bool priv_shouldAllowSelectedItemRemoval();
    // "Input n" or "Track n": n counts the elements up to k that have data.
    std::string priv_trackNameForElement(std::int64_t k);

    // Outlets (set by the interface file).
    QLabel* unitLabel = nullptr;
    AUChannelLayoutView* channelView = nullptr;
    QToolButton* sectionIcon = nullptr;
    QToolButton* sectionLabel = nullptr;
    QLabel* destinationLabel = nullptr;
    QLineEdit* destinationName = nullptr;
    korvo::ui::PopUpButton* selectedElementPopup = nullptr;
    korvo::ui::PopUpButton* channelPopup = nullptr;
    korvo::ui::Matrix* sourceMatrix = nullptr;
    QAbstractButton* trackRadioButton = nullptr;
    korvo::ui::TabView* sourceTabView = nullptr;
    AudioChannelSelectionView* audioChannelView = nullptr;
    QLabel* trackOutputDestLabel = nullptr;
    QLineEdit* trackSourceName = nullptr;
    QLabel* trackSourceUnitName = nullptr;

protected:
    virtual void priv_configureEditorForProfile();
    void priv_populateSelectedTrackPopup();
    void priv_updateSelectedTrackPopupSelection();
    void priv_updateSourceMatrix();
    // Selects an element (from a click or the pop-up), storing the name typed for the one left.
    void selectElement(std::int64_t index, bool fromClick);
    void storeTypedName();
    // The output bus whose device the audio-input page shows.
    MasterBus* editedMasterBus() const;
    bool deviceHasInput() const;
    // The channel view shows a copy of the output bus's device with one input track.
    void showInputChannels(std::int64_t start, std::int64_t count);
    // The side-chain track's name for the selected element, and the unit's.
    void showTrackSourceName(AUConfigurationData& data);
    // The count chosen in the channel pop-up; 0 when none.
    std::int64_t chosenChannelCount() const;
    void redrawStrip();

    std::int64_t mSelectedIndex = -1;
    bool mRequireOutput = true;
    bool mViewingChain = false;

private:
    korvo::app::NotificationCenter::Observation configObservation_;
};

class VariableAUChannelSubEditor : public BasicAUChannelSubEditor {
public:
    void trackAdded(const korvo::ui::Sender& sender);
    void trackRemoved(const korvo::ui::Sender& sender);
    void channelCountChanged(const korvo::ui::Sender& sender) override;
    const korvo::ui::ActionTable* actionTable() const override;

    // Outlets.
    QPushButton* addTrackButton = nullptr;
    QPushButton* removeTrackButton = nullptr;
    QLabel* secondaryDestinationLabel = nullptr;
    QLabel* trackCountLabel = nullptr;

protected:
    void priv_configureEditorForProfile() override;
    void priv_configureTrackButtons();
};

class DLSSubEditor : public ChannelSubEditor {
public:
    korvo::ui::View* editorView() const override { return itsView; }
    void configureAUEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                     AUEditorDataSource* owner) override;
    void cleanup() override { mProfile.reset(); }
    void editorClosing() override {}
    // Mix mode: one output element (the reverb inside); send mode: a second
    // element of the first one's channel count carries the reverb send.
    void setMixMode(const korvo::ui::Sender& sender);
    void setSendMode(const korvo::ui::Sender& sender);
    const korvo::ui::ActionTable* actionTable() const override;
    const std::shared_ptr<AUChannelConfigurationProfile>& profile() const { return mProfile; }

    // Outlets.
    korvo::ui::Matrix* synthConfigMatrix = nullptr;
    korvo::ui::View* itsView = nullptr;

private:
    std::shared_ptr<AUChannelConfigurationProfile> mProfile;
};

// Owner of "AUEditorViews": the sub-editors, kept for its lifetime. Each sheet
// makes its own.
class AUEditorViewController : public korvo::ui::Responder {
public:
    AUEditorViewController();
    ~AUEditorViewController() override;

    // The variable editor for a dynamic profile, else the fixed one.
    BasicAUChannelSubEditor* getOutputEditorForProfile(const AUChannelConfigurationProfile& profile) const;
    BasicAUChannelSubEditor* getInputEditorForProfile(const AUChannelConfigurationProfile& profile) const;
    DLSSubEditor* getDLSEditor() const { return dlsEditor; }
    korvo::ui::View* getEmptyChainEditorView() const { return emptyChainEditorView; }

    static constexpr const char* interfaceFileName() { return "AUEditorViews"; }

    // Outlets.
    BasicAUChannelSubEditor* fixedInputEditor = nullptr;
    BasicAUChannelSubEditor* fixedOutputEditor = nullptr;
    VariableAUChannelSubEditor* variableInputEditor = nullptr;
    VariableAUChannelSubEditor* variableOutputEditor = nullptr;
    DLSSubEditor* dlsEditor = nullptr;
    korvo::ui::View* emptyChainEditorView = nullptr;

private:
    std::unique_ptr<korvo::ui::LoadedInterface> loaded_;
};

// Removes every sub-editor view from an area (last first) without destroying
// them: they belong to their AUEditorViewController.
void removeEditorViews(korvo::ui::View& area);
// Places a sub-editor view in an area at a point (the area's coordinates,
// from its bottom edge: size the area first).
void placeEditorView(korvo::ui::View& area, korvo::ui::View& view, korvo::core::Point origin);
// The area takes that height, its top edge kept; the window grows (or
// shrinks) by the difference, keeping its top edge, and the widget below the
// area (the buttons) moves with the area's bottom edge.
void resizeEditorArea(korvo::ui::Window& window, korvo::ui::View& area, QWidget* below, double height);
